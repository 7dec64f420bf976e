// Recording subclasses of every operation method: each typed call appends its name and arguments to the
// shared Calls log, writes the configured status text and answers the configured result. Out arguments
// get fixed values: counts 7, flags true, data writers "<data/>".
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/OperationMethods.h"
#include "kyx/core/Task.h"
#include "storlib/Addr.h"
#include "storlib/LogicalDriveSpec.h"

namespace recording {

// One Calls object is shared by reference among the recording methods, so it must outlive them
// all. The settings are read afresh on each typed call, which lets a test change result, status or
// raise between two operations without registering anything again.
struct Calls {
    // Entries stand in call order with ";" between them and none at the end, for example
    // "deleteSpare();syncRescan()". Nothing here clears the text, so a test that wants to see just
    // its next call has to empty it first.
    std::string log;
    // The same number is returned whichever operation was called. A throwing call never reaches
    // it.
    int result = 0;
    std::string status;  // written raw into the status writer by every call
    bool raise = false;  // every call throws instead
};

// A bool is also an integral type and fits the template below, but on an equal match overload
// resolution prefers the plain function. Without this overload, flags would be logged as 1 and 0.
inline std::string show(bool v) { return v ? "true" : "false"; }
// Null is tested first because std::string must not be built from a null pointer. The quotes keep
// a null pointer, logged as null, apart from an empty string, logged as ''. Quotes inside the text
// are not escaped.
inline std::string show(const char* v) { return v == nullptr ? "null" : "'" + std::string(v) + "'"; }
// The constraint keeps this template to integers and enums, so a type with no overload of its own
// fails to compile instead of being logged in some converted form.
template <class T>
requires(std::is_integral_v<T> || std::is_enum_v<T>) std::string show(T v) {
    // The cast gives std::to_string one definite overload and also accepts scoped enums, which do
    // not convert by themselves. Enums therefore appear as their numeric value, and renumbering an
    // enumerator changes the expected log text. An unsigned value above the long long range comes
    // out negative.
    return std::to_string(static_cast<long long>(v));
}
// Six ids in a fixed order: adapter, array, logical drive, channel, device, chunk. An address with
// just adapter 0, channel 0 and device 4 set reads "0.-.-.0.4.-", so an id that is unset cannot be
// mistaken for an id of 0.
inline std::string show(const Addr& a) {
    auto id = [](uint32_t v) { return v == Addr::kUnset ? std::string("-") : std::to_string(v); };
    return id(a.getAdapterID()) + "." + id(a.getArrayID()) + "." + id(a.getLogicalDriveID()) + "." +
           id(a.getChannelID()) + "." + id(a.getDeviceID()) + "." + id(a.getChunkID());
}
// The list keeps its own order and is not sorted, so a test sees a changed order of addresses. An
// empty list reads "[]" and still leaves a visible argument in the log.
inline std::string show(const AddrCollection& list) {
    std::string s = "[";
    // The text starts as "[", of length 1, so a length above 1 means an entry has already been
    // written and a space is due. The first entry gets none.
    for (const Addr& a : list) s += (s.size() > 1 ? " " : "") + show(a);
    return s + "]";
}
// Each chunk reads channel:device:start+blocks/type. Channel 0, device 4, start block 128, 1000
// blocks and type 1 give "0:4:128+1000/1". Chunks are separated by a space with the same length
// test as the address list.
inline std::string show(const std::vector<ChunkSpec>& chunks) {
    std::string s = "[";
    for (const ChunkSpec& c : chunks)
        s += (s.size() > 1 ? " " : "") + std::to_string(c.getChannelID()) + ":" +
             std::to_string(c.getDeviceID()) + ":" + std::to_string(c.getStartBlock()) + "+" +
             std::to_string(c.getNumBlocks()) + "/" + std::to_string(static_cast<int>(c.getChunkType()));
    return s + "]";
}
// RAID level, stripe size, name and chunks go into the text, and anything else the spec holds does
// not reach the log. The overloads used here have to be declared above this function, since it is
// not a template and looks them up at this point.
inline std::string show(const LogicalDriveSpec& spec) {
    return "raid " + show(spec.raidLevel) + " stripe " + show(spec.stripeSize) + " name " +
           show(spec.getName()) + " chunks " + show(spec.getChunks());
}

// Common tail of every typed method in this namespace. The caller has built the call text and set
// its out arguments before coming here, so those arguments hold their values whether this function
// returns or throws.
inline int finish(Calls& calls, const std::string& call, ApiXmlWriter& status) {
    // Logging comes before the throw, so a test can still see which operation was reached when
    // raise is set. The separator is added just when the log already has text.
    calls.log += (calls.log.empty() ? "" : ";") + call;
    // The exception leaves through the typed method to its caller, as nothing here catches it. A
    // raising call thus adds a log entry but writes no status text and gives no result.
    if (calls.raise) throw std::runtime_error("typed operation failed");
    // The text goes to the underlying stream as it stands, without building an element through the
    // writer. A test that wants well-formed output must configure well-formed text.
    status.getStream().writeString(calls.status.c_str());
    return calls.result;
}

// This class shows the pattern the others follow: the override turns its arguments into text and
// hands over to finish, with no operation carried out. The override keyword makes a changed
// signature in the base class a compile error here.
class RecBuildConfigMethod : public BuildConfigMethod {
public:
    // The owner goes straight to the base class and is not stored here. The log is kept as a
    // reference, so the object has no copy of the settings and depends on the lifetime of the
    // caller's Calls.
    RecBuildConfigMethod(StorObjectC* owner, Calls& calls) : BuildConfigMethod(owner), calls(calls) {}
    int buildConfig(ApiXmlWriter& status) override {
        // The first literal is wrapped in std::string because two plain literals cannot be joined
        // with +. An operation without arguments is logged with empty parentheses, here
        // "buildConfig()".
        return finish(calls, std::string("buildConfig(") + ")", status);
    }
    Calls& calls;
};

class RecGetControllerCountMethod : public GetControllerCountMethod {
public:
    RecGetControllerCountMethod(StorObjectC* owner, Calls& calls)
        : GetControllerCountMethod(owner), calls(calls) {}
    int getControllerCount(unsigned long& count, ApiXmlWriter& status) override {
        // The count is set before finish, so the caller finds 7 even when the call throws or
        // answers a failing result.
        count = 7;
        // The argument is logged as the word out instead of a number, which keeps the entry
        // "getControllerCount(out)" whatever value the caller's variable held beforehand.
        return finish(calls, std::string("getControllerCount(") + "out" + ")", status);
    }
    Calls& calls;
};

class RecSynchronizeLogicalDriveMethod : public SynchronizeLogicalDriveMethod {
public:
    RecSynchronizeLogicalDriveMethod(StorObjectC* owner, Calls& calls)
        : SynchronizeLogicalDriveMethod(owner), calls(calls) {}
    // The flag is written as a word, so the two forms of the call are
    // "synchronizeLogicalDrive(true)" and "synchronizeLogicalDrive(false)".
    int synchronizeLogicalDrive(bool fix, ApiXmlWriter& status) override {
        return finish(calls, std::string("synchronizeLogicalDrive(") + show(fix) + ")", status);
    }
    Calls& calls;
};

class RecDeleteLogicalDriveMethod : public DeleteLogicalDriveMethod {
public:
    RecDeleteLogicalDriveMethod(StorObjectC* owner, Calls& calls)
        : DeleteLogicalDriveMethod(owner), calls(calls) {}
    // The entry names the operation but not the object it was registered on. If several owners
    // share one Calls, their entries cannot be told apart, so a test needing that should use a
    // Calls for each owner.
    int deleteLogicalDrive(ApiXmlWriter& status) override {
        return finish(calls, std::string("deleteLogicalDrive(") + ")", status);
    }
    Calls& calls;
};

class RecSetLogicalDriveNameMethod : public SetLogicalDriveNameMethod {
public:
    RecSetLogicalDriveNameMethod(StorObjectC* owner, Calls& calls)
        : SetLogicalDriveNameMethod(owner), calls(calls) {}
    // A missing name and an empty name stay distinct in the log: "setLogicalDriveName(null)"
    // against "setLogicalDriveName('')".
    int setLogicalDriveName(const char* name, ApiXmlWriter& status) override {
        return finish(calls, std::string("setLogicalDriveName(") + show(name) + ")", status);
    }
    Calls& calls;
};

class RecCreateLogicalDriveMethod : public CreateLogicalDriveMethod {
public:
    RecCreateLogicalDriveMethod(StorObjectC* owner, Calls& calls)
        : CreateLogicalDriveMethod(owner), calls(calls) {}
    // The whole spec becomes one argument. A spec with RAID level 5, stripe size 7, name a and one
    // chunk is logged as "createLogicalDrive(raid 5 stripe 7 name 'a' chunks [0:1:0+100/0])", the
    // two leading numbers being enum or integer values.
    int createLogicalDrive(const LogicalDriveSpec& spec, ApiXmlWriter& status) override {
        return finish(calls, std::string("createLogicalDrive(") + show(spec) + ")", status);
    }
    Calls& calls;
};

class RecGetEventsMethod : public GetEventsMethod {
public:
    RecGetEventsMethod(StorObjectC* owner, Calls& calls) : GetEventsMethod(owner), calls(calls) {}
    // Data and status are separate writers. The data text is written first and finish writes the
    // status, so with raise set the data writer already holds its element while the status writer
    // gets nothing.
    int getEvents(ApiXmlWriter& data, ApiXmlWriter& status) override {
        data.getStream().writeString("<data/>");
        return finish(calls, std::string("getEvents(") + "data" + ")", status);
    }
    Calls& calls;
};

class RecGetTasksMethod : public GetTasksMethod {
public:
    RecGetTasksMethod(StorObjectC* owner, Calls& calls) : GetTasksMethod(owner), calls(calls) {}
    // Overload that takes a task collection. The collection is left as the caller passed it, so a
    // test cannot expect tasks from it. The entry is "getTasks(out)".
    int getTasks(TaskCollection& tasks, ApiXmlWriter& status) override {
        (void)tasks;
        return finish(calls, std::string("getTasks(") + "out" + ")", status);
    }
    // Overload that writes the tasks as text. Its entry "getTasks(data)" differs from that of the
    // collection overload, so the log shows which of the two was chosen.
    int getTasks(ApiXmlWriter& data, ApiXmlWriter& status) override {
        data.getStream().writeString("<data/>");
        return finish(calls, std::string("getTasks(") + "data" + ")", status);
    }
    Calls& calls;
};

class RecSetTaskPriorityMethod : public SetTaskPriorityMethod {
public:
    RecSetTaskPriorityMethod(StorObjectC* owner, Calls& calls) : SetTaskPriorityMethod(owner), calls(calls) {}
    // Both numbers have the same type, so exchanging them would still compile. The log keeps them
    // in parameter order, task first: task 12 with priority 3 reads "setTaskPriority(12, 3)".
    int setTaskPriority(unsigned long taskID, unsigned long priority, ApiXmlWriter& status) override {
        return finish(calls, std::string("setTaskPriority(") + show(taskID) + ", " + show(priority) + ")",
                      status);
    }
    Calls& calls;
};

class RecAbortTaskMethod : public AbortTaskMethod {
public:
    RecAbortTaskMethod(StorObjectC* owner, Calls& calls) : AbortTaskMethod(owner), calls(calls) {}
    // The task id is logged as given and is not looked up, so an id of a task that does not exist
    // is recorded and answered like any other.
    int abortTask(unsigned long taskID, ApiXmlWriter& status) override {
        return finish(calls, std::string("abortTask(") + show(taskID) + ")", status);
    }
    Calls& calls;
};

class RecCreateGlobalSpareMethod : public CreateGlobalSpareMethod {
public:
    RecCreateGlobalSpareMethod(StorObjectC* owner, Calls& calls)
        : CreateGlobalSpareMethod(owner), calls(calls) {}
    int createGlobalSpare(ApiXmlWriter& status) override {
        return finish(calls, std::string("createGlobalSpare(") + ")", status);
    }
    Calls& calls;
};

class RecCreateDedicatedSpareMethod : public CreateDedicatedSpareMethod {
public:
    RecCreateDedicatedSpareMethod(StorObjectC* owner, Calls& calls)
        : CreateDedicatedSpareMethod(owner), calls(calls) {}
    // The drives appear as one bracketed argument. Logical drive 1 on adapter 0 gives
    // "createDedicatedSpare([0.-.1.-.-.-])", and an empty collection gives
    // "createDedicatedSpare([])".
    int createDedicatedSpare(const AddrCollection& logicalDrives, ApiXmlWriter& status) override {
        return finish(calls, std::string("createDedicatedSpare(") + show(logicalDrives) + ")", status);
    }
    Calls& calls;
};

class RecDeleteSpareMethod : public DeleteSpareMethod {
public:
    RecDeleteSpareMethod(StorObjectC* owner, Calls& calls) : DeleteSpareMethod(owner), calls(calls) {}
    int deleteSpare(ApiXmlWriter& status) override {
        return finish(calls, std::string("deleteSpare(") + ")", status);
    }
    Calls& calls;
};

class RecSetDeviceStateMethod : public SetDeviceStateMethod {
public:
    RecSetDeviceStateMethod(StorObjectC* owner, Calls& calls) : SetDeviceStateMethod(owner), calls(calls) {}
    // The state is logged as its number, so an expected entry has to be built from the
    // enumerator's value and not from its name.
    int setDeviceState(EnumPhysicalDeviceState state, ApiXmlWriter& status) override {
        return finish(calls, std::string("setDeviceState(") + show(state) + ")", status);
    }
    Calls& calls;
};

class RecIdentifyDeviceMethod : public IdentifyDeviceMethod {
public:
    RecIdentifyDeviceMethod(StorObjectC* owner, Calls& calls) : IdentifyDeviceMethod(owner), calls(calls) {}
    int identifyDevice(EnumIdentifyOption option, ApiXmlWriter& status) override {
        return finish(calls, std::string("identifyDevice(") + show(option) + ")", status);
    }
    Calls& calls;
};

class RecSetStripeSizeMethod : public SetStripeSizeMethod {
public:
    RecSetStripeSizeMethod(StorObjectC* owner, Calls& calls) : SetStripeSizeMethod(owner), calls(calls) {}
    int setStripeSize(EnumStripeSize size, ApiXmlWriter& status) override {
        return finish(calls, std::string("setStripeSize(") + show(size) + ")", status);
    }
    Calls& calls;
};

class RecIncreaseLogicalDriveSizeMethod : public IncreaseLogicalDriveSizeMethod {
public:
    RecIncreaseLogicalDriveSizeMethod(StorObjectC* owner, Calls& calls)
        : IncreaseLogicalDriveSizeMethod(owner), calls(calls) {}
    // The chunk list comes first and the priority's number second, as in
    // "increaseLogicalDriveSize([0:4:128+1000/1], 2)". The brackets mark where the list ends,
    // which the comma alone would not make plain.
    int increaseLogicalDriveSize(const std::vector<ChunkSpec>& chunks, EnumPriorityLevel priority,
                                 ApiXmlWriter& status) override {
        return finish(calls,
                      std::string("increaseLogicalDriveSize(") + show(chunks) + ", " + show(priority) + ")",
                      status);
    }
    Calls& calls;
};

class RecModifyLogicalDriveMethod : public ModifyLogicalDriveMethod {
public:
    RecModifyLogicalDriveMethod(StorObjectC* owner, Calls& calls)
        : ModifyLogicalDriveMethod(owner), calls(calls) {}
    // The spec is written exactly as for createLogicalDrive, so equal specs give equal argument
    // text and the two entries differ just in the operation name.
    int modifyLogicalDrive(const LogicalDriveSpec& spec, ApiXmlWriter& status) override {
        return finish(calls, std::string("modifyLogicalDrive(") + show(spec) + ")", status);
    }
    Calls& calls;
};

class RecSetAlarmStateMethod : public SetAlarmStateMethod {
public:
    RecSetAlarmStateMethod(StorObjectC* owner, Calls& calls) : SetAlarmStateMethod(owner), calls(calls) {}
    int setAlarmState(EnumAlarmState state, ApiXmlWriter& status) override {
        return finish(calls, std::string("setAlarmState(") + show(state) + ")", status);
    }
    Calls& calls;
};

class RecSetLogicalDriveCacheMethod : public SetLogicalDriveCacheMethod {
public:
    RecSetLogicalDriveCacheMethod(StorObjectC* owner, Calls& calls)
        : SetLogicalDriveCacheMethod(owner), calls(calls) {}
    // Read mode and write mode share one enum type, so the compiler would not notice a swap. The
    // log has the read mode first, and a test shows a swap when it uses two different values.
    int setLogicalDriveCache(EnumLogicalDriveCacheMode readMode, EnumLogicalDriveCacheMode writeMode,
                             ApiXmlWriter& status) override {
        return finish(calls,
                      std::string("setLogicalDriveCache(") + show(readMode) + ", " + show(writeMode) + ")",
                      status);
    }
    Calls& calls;
};

class RecSyncRescanMethod : public SyncRescanMethod {
public:
    RecSyncRescanMethod(StorObjectC* owner, Calls& calls) : SyncRescanMethod(owner), calls(calls) {}
    // This method and asyncRescan have the same shape, without arguments. The operation name in
    // the entry is what tells a test which kind of rescan was asked for.
    int syncRescan(ApiXmlWriter& status) override {
        return finish(calls, std::string("syncRescan(") + ")", status);
    }
    Calls& calls;
};

class RecAsyncRescanMethod : public AsyncRescanMethod {
public:
    RecAsyncRescanMethod(StorObjectC* owner, Calls& calls) : AsyncRescanMethod(owner), calls(calls) {}
    int asyncRescan(ApiXmlWriter& status) override {
        return finish(calls, std::string("asyncRescan(") + ")", status);
    }
    Calls& calls;
};

class RecInitializeLogicalDriveMethod : public InitializeLogicalDriveMethod {
public:
    RecInitializeLogicalDriveMethod(StorObjectC* owner, Calls& calls)
        : InitializeLogicalDriveMethod(owner), calls(calls) {}
    // Five numbers of one type, logged in parameter order: high blocks, low blocks, high offset,
    // low offset, multiplier. The high and low parts are not joined, so values 0, 2048, 0, 64 and
    // 1 read "initializeLogicalDrive(0, 2048, 0, 64, 1)".
    int initializeLogicalDrive(unsigned long highBlocks, unsigned long lowBlocks, unsigned long highOffset,
                               unsigned long lowOffset, unsigned long blockMultiplier,
                               ApiXmlWriter& status) override {
        return finish(calls,
                      std::string("initializeLogicalDrive(") + show(highBlocks) + ", " + show(lowBlocks) +
                          ", " + show(highOffset) + ", " + show(lowOffset) + ", " + show(blockMultiplier) +
                          ")",
                      status);
    }
    Calls& calls;
};

class RecStartBatteryCalibrationMethod : public StartBatteryCalibrationMethod {
public:
    RecStartBatteryCalibrationMethod(StorObjectC* owner, Calls& calls)
        : StartBatteryCalibrationMethod(owner), calls(calls) {}
    int startBatteryCalibration(ApiXmlWriter& status) override {
        return finish(calls, std::string("startBatteryCalibration(") + ")", status);
    }
    Calls& calls;
};

class RecSetControllerDataScrubbingMethod : public SetControllerDataScrubbingMethod {
public:
    RecSetControllerDataScrubbingMethod(StorObjectC* owner, Calls& calls)
        : SetControllerDataScrubbingMethod(owner), calls(calls) {}
    // The argument is a flag and is logged as a word. The rate has its own operation and its own
    // class, so setting both leaves two entries.
    int setControllerDataScrubbing(bool verify, ApiXmlWriter& status) override {
        return finish(calls, std::string("setControllerDataScrubbing(") + show(verify) + ")", status);
    }
    Calls& calls;
};

class RecSetControllerDataScrubbingRateMethod : public SetControllerDataScrubbingRateMethod {
public:
    RecSetControllerDataScrubbingRateMethod(StorObjectC* owner, Calls& calls)
        : SetControllerDataScrubbingRateMethod(owner), calls(calls) {}
    int setControllerDataScrubbingRate(EnumPriorityLevel priority, ApiXmlWriter& status) override {
        return finish(calls, std::string("setControllerDataScrubbingRate(") + show(priority) + ")", status);
    }
    Calls& calls;
};

class RecStartHardDriveTaskMethod : public StartHardDriveTaskMethod {
public:
    RecStartHardDriveTaskMethod(StorObjectC* owner, Calls& calls)
        : StartHardDriveTaskMethod(owner), calls(calls) {}
    // One typed operation covers the different drive tasks, and the number in parentheses is what
    // separates one from another in the log.
    int startHardDriveTask(EnumHardDriveTask task, ApiXmlWriter& status) override {
        return finish(calls, std::string("startHardDriveTask(") + show(task) + ")", status);
    }
    Calls& calls;
};

class RecRestartLogicalDriveMigrationMethod : public RestartLogicalDriveMigrationMethod {
public:
    RecRestartLogicalDriveMigrationMethod(StorObjectC* owner, Calls& calls)
        : RestartLogicalDriveMigrationMethod(owner), calls(calls) {}
    int restartLogicalDriveMigration(ApiXmlWriter& status) override {
        return finish(calls, std::string("restartLogicalDriveMigration(") + ")", status);
    }
    Calls& calls;
};

class RecCreateDiskSetMethod : public CreateDiskSetMethod {
public:
    RecCreateDiskSetMethod(StorObjectC* owner, Calls& calls) : CreateDiskSetMethod(owner), calls(calls) {}
    // The bracketed drives are followed by the label, quoted or null. One drive at adapter 0,
    // channel 0, device 4 with label A gives "createDiskSet([0.-.-.0.4.-], 'A')".
    int createDiskSet(const AddrCollection& drives, const char* label, ApiXmlWriter& status) override {
        return finish(calls, std::string("createDiskSet(") + show(drives) + ", " + show(label) + ")", status);
    }
    Calls& calls;
};

class RecAddDrivesToDiskSetMethod : public AddDrivesToDiskSetMethod {
public:
    RecAddDrivesToDiskSetMethod(StorObjectC* owner, Calls& calls)
        : AddDrivesToDiskSetMethod(owner), calls(calls) {}
    int addDrivesToDiskSet(const AddrCollection& drives, ApiXmlWriter& status) override {
        return finish(calls, std::string("addDrivesToDiskSet(") + show(drives) + ")", status);
    }
    Calls& calls;
};

class RecRemoveDrivesFromDiskSetMethod : public RemoveDrivesFromDiskSetMethod {
public:
    RecRemoveDrivesFromDiskSetMethod(StorObjectC* owner, Calls& calls)
        : RemoveDrivesFromDiskSetMethod(owner), calls(calls) {}
    // The argument text matches that of addDrivesToDiskSet for the same drives, so the operation
    // name alone shows whether drives were added or removed.
    int removeDrivesFromDiskSet(const AddrCollection& drives, ApiXmlWriter& status) override {
        return finish(calls, std::string("removeDrivesFromDiskSet(") + show(drives) + ")", status);
    }
    Calls& calls;
};

class RecSetDiskSetOwnershipMethod : public SetDiskSetOwnershipMethod {
public:
    RecSetDiskSetOwnershipMethod(StorObjectC* owner, Calls& calls)
        : SetDiskSetOwnershipMethod(owner), calls(calls) {}
    // Here owner is the cluster state to be set, not the StorObjectC of the same name that the
    // constructor receives. It is logged as a number.
    int setDiskSetOwnership(EnumClusterState owner, ApiXmlWriter& status) override {
        return finish(calls, std::string("setDiskSetOwnership(") + show(owner) + ")", status);
    }
    Calls& calls;
};

class RecSetDiskSetNameMethod : public SetDiskSetNameMethod {
public:
    RecSetDiskSetNameMethod(StorObjectC* owner, Calls& calls) : SetDiskSetNameMethod(owner), calls(calls) {}
    // Uses the same quoting as setLogicalDriveName, so a null name and an empty one remain
    // distinguishable here as well.
    int setDiskSetName(const char* name, ApiXmlWriter& status) override {
        return finish(calls, std::string("setDiskSetName(") + show(name) + ")", status);
    }
    Calls& calls;
};

class RecSetDiskSetSpareEnabledMethod : public SetDiskSetSpareEnabledMethod {
public:
    RecSetDiskSetSpareEnabledMethod(StorObjectC* owner, Calls& calls)
        : SetDiskSetSpareEnabledMethod(owner), calls(calls) {}
    int setDiskSetSpareEnabled(bool enabled, ApiXmlWriter& status) override {
        return finish(calls, std::string("setDiskSetSpareEnabled(") + show(enabled) + ")", status);
    }
    Calls& calls;
};

class RecDeleteDiskSetMethod : public DeleteDiskSetMethod {
public:
    RecDeleteDiskSetMethod(StorObjectC* owner, Calls& calls) : DeleteDiskSetMethod(owner), calls(calls) {}
    int deleteDiskSet(ApiXmlWriter& status) override {
        return finish(calls, std::string("deleteDiskSet(") + ")", status);
    }
    Calls& calls;
};

class RecDeleteAllArraysMethod : public DeleteAllArraysMethod {
public:
    RecDeleteAllArraysMethod(StorObjectC* owner, Calls& calls) : DeleteAllArraysMethod(owner), calls(calls) {}
    // No arguments and no list of what would be removed: the entry is "deleteAllArrays()" whatever
    // objects the owner has.
    int deleteAllArrays(ApiXmlWriter& status) override {
        return finish(calls, std::string("deleteAllArrays(") + ")", status);
    }
    Calls& calls;
};

class RecInitializeHardDriveMethod : public InitializeHardDriveMethod {
public:
    RecInitializeHardDriveMethod(StorObjectC* owner, Calls& calls)
        : InitializeHardDriveMethod(owner), calls(calls) {}
    int initializeHardDrive(ApiXmlWriter& status) override {
        return finish(calls, std::string("initializeHardDrive(") + ")", status);
    }
    Calls& calls;
};

class RecGetControllerLogMethod : public GetControllerLogMethod {
public:
    RecGetControllerLogMethod(StorObjectC* owner, Calls& calls)
        : GetControllerLogMethod(owner), calls(calls) {}
    // The buffer is neither read nor written, so null can be passed for it. Buffer and length are
    // both logged as out, which makes the entry for log type 1 "getControllerLog(1, out, out)".
    int getControllerLog(EnumLogTypeRequest type, char* buffer, unsigned long& length,
                         ApiXmlWriter& status) override {
        (void)buffer;
        // The incoming length is overwritten without being compared with anything. The 7 does not
        // mean that seven bytes were placed in the buffer, so a test that reads them sees its own
        // earlier contents.
        length = 7;
        return finish(
            calls, std::string("getControllerLog(") + show(type) + ", " + "out" + ", " + "out" + ")", status);
    }
    Calls& calls;
};

class RecClearControllerLogMethod : public ClearControllerLogMethod {
public:
    RecClearControllerLogMethod(StorObjectC* owner, Calls& calls)
        : ClearControllerLogMethod(owner), calls(calls) {}
    int clearControllerLog(EnumLogTypeRequest type, ApiXmlWriter& status) override {
        return finish(calls, std::string("clearControllerLog(") + show(type) + ")", status);
    }
    Calls& calls;
};

class RecScsiPassThruMethod : public ScsiPassThruMethod {
public:
    RecScsiPassThruMethod(StorObjectC* owner, Calls& calls) : ScsiPassThruMethod(owner), calls(calls) {}
    // The command block is not inspected or changed, and its contents do not reach the log. A test
    // can see that the call arrived, but not which command it carried.
    int scsiPassThru(SCSICommand& command, ApiXmlWriter& status) override {
        (void)command;
        return finish(calls, std::string("scsiPassThru(") + "out" + ")", status);
    }
    Calls& calls;
};

class RecPauseResumeIOMethod : public PauseResumeIOMethod {
public:
    RecPauseResumeIOMethod(StorObjectC* owner, Calls& calls) : PauseResumeIOMethod(owner), calls(calls) {}
    int pauseResumeIO(unsigned long timeout, ApiXmlWriter& status) override {
        return finish(calls, std::string("pauseResumeIO(") + show(timeout) + ")", status);
    }
    Calls& calls;
};

class RecTestAllSparesMethod : public TestAllSparesMethod {
public:
    RecTestAllSparesMethod(StorObjectC* owner, Calls& calls) : TestAllSparesMethod(owner), calls(calls) {}
    int testAllSpares(unsigned long& count, ApiXmlWriter& status) override {
        // Set before finish, as in getControllerCount, so the value also stands after a throwing
        // call.
        count = 7;
        return finish(calls, std::string("testAllSpares(") + "out" + ")", status);
    }
    Calls& calls;
};

class RecDownHardDriveMethod : public DownHardDriveMethod {
public:
    RecDownHardDriveMethod(StorObjectC* owner, Calls& calls) : DownHardDriveMethod(owner), calls(calls) {}
    int downHardDrive(bool force, ApiXmlWriter& status) override {
        return finish(calls, std::string("downHardDrive(") + show(force) + ")", status);
    }
    Calls& calls;
};

class RecUpgradeControllerFirmwareMethod : public UpgradeControllerFirmwareMethod {
public:
    RecUpgradeControllerFirmwareMethod(StorObjectC* owner, Calls& calls)
        : UpgradeControllerFirmwareMethod(owner), calls(calls) {}
    // The name is just recorded and no file is opened, so it need not exist. A name fw.bin with
    // the check on reads "upgradeControllerFirmware('fw.bin', true)".
    int upgradeControllerFirmware(const char* fileName, bool oemCheck, ApiXmlWriter& status) override {
        return finish(
            calls, std::string("upgradeControllerFirmware(") + show(fileName) + ", " + show(oemCheck) + ")",
            status);
    }
    Calls& calls;
};

class RecSetCopybackEnabledMethod : public SetCopybackEnabledMethod {
public:
    RecSetCopybackEnabledMethod(StorObjectC* owner, Calls& calls)
        : SetCopybackEnabledMethod(owner), calls(calls) {}
    int setCopybackEnabled(bool enable, ApiXmlWriter& status) override {
        return finish(calls, std::string("setCopybackEnabled(") + show(enable) + ")", status);
    }
    Calls& calls;
};

class RecIsControllerPausedMethod : public IsControllerPausedMethod {
public:
    RecIsControllerPausedMethod(StorObjectC* owner, Calls& calls)
        : IsControllerPausedMethod(owner), calls(calls) {}
    int isControllerPaused(bool& paused, ApiXmlWriter& status) override {
        // The answer is true whatever calls came before: pauseResumeIO leaves no state behind that
        // this method would look at.
        paused = true;
        return finish(calls, std::string("isControllerPaused(") + "out" + ")", status);
    }
    Calls& calls;
};

class RecCreateCandidateSpareMethod : public CreateCandidateSpareMethod {
public:
    RecCreateCandidateSpareMethod(StorObjectC* owner, Calls& calls)
        : CreateCandidateSpareMethod(owner), calls(calls) {}
    int createCandidateSpare(ApiXmlWriter& status) override {
        return finish(calls, std::string("createCandidateSpare(") + ")", status);
    }
    Calls& calls;
};

class RecSetLogicalDriveStateMethod : public SetLogicalDriveStateMethod {
public:
    RecSetLogicalDriveStateMethod(StorObjectC* owner, Calls& calls)
        : SetLogicalDriveStateMethod(owner), calls(calls) {}
    int setLogicalDriveState(EnumLogicalDeviceState state, ApiXmlWriter& status) override {
        return finish(calls, std::string("setLogicalDriveState(") + show(state) + ")", status);
    }
    Calls& calls;
};

// A single object answers both snapshot operations, so creating and removing go through the same
// registered method and the same log.
class RecSnapshotMethod : public SnapshotMethod {
public:
    RecSnapshotMethod(StorObjectC* owner, Calls& calls) : SnapshotMethod(owner), calls(calls) {}
    // Both addresses have the same type and are logged in parameter order, target first. Logical
    // drives 1 and 2 on adapter 0 without the flag give "createSnapshot(0.-.1.-.-.-, 0.-.2.-.-.-,
    // false)".
    int createSnapshot(const Addr& target, const Addr& second, bool flag, ApiXmlWriter& status) override {
        return finish(
            calls,
            std::string("createSnapshot(") + show(target) + ", " + show(second) + ", " + show(flag) + ")",
            status);
    }
    int removeSnapshot(const Addr& target, ApiXmlWriter& status) override {
        return finish(calls, std::string("removeSnapshot(") + show(target) + ")", status);
    }
    Calls& calls;
};

// A single object answers four operations: start, abort, progress and results. They keep no state
// between them, so results can be asked for without a start and each call gets the configured
// answer.
class RecDiskDiagnosticMethod : public DiskDiagnosticMethod {
public:
    RecDiskDiagnosticMethod(StorObjectC* owner, Calls& calls) : DiskDiagnosticMethod(owner), calls(calls) {}
    int startDiskDiagnostic(EnumDiskDiagType type, ApiXmlWriter& status) override {
        return finish(calls, std::string("startDiskDiagnostic(") + show(type) + ")", status);
    }
    int abortDiskDiagnostic(ApiXmlWriter& status) override {
        return finish(calls, std::string("abortDiskDiagnostic(") + ")", status);
    }
    // The state structure stays as the caller passed it and is logged as out. A test that reads it
    // afterwards should have initialized it.
    int getDiskDiagnosticProgress(DISK_DIAGNOSTIC_STATE& state, ApiXmlWriter& status) override {
        (void)state;
        return finish(calls, std::string("getDiskDiagnosticProgress(") + "out" + ")", status);
    }
    // Takes the same argument as the progress call and leaves it untouched too. The two entries
    // differ by name: "getDiskDiagnosticResults(out)" against "getDiskDiagnosticProgress(out)".
    int getDiskDiagnosticResults(DISK_DIAGNOSTIC_STATE& state, ApiXmlWriter& status) override {
        (void)state;
        return finish(calls, std::string("getDiskDiagnosticResults(") + "out" + ")", status);
    }
    Calls& calls;
};

class RecControllerDiagnosticMethod : public ControllerDiagnosticMethod {
public:
    RecControllerDiagnosticMethod(StorObjectC* owner, Calls& calls)
        : ControllerDiagnosticMethod(owner), calls(calls) {}
    int startControllerDiagnostic(EnumAdapterDiagType type, ApiXmlWriter& status) override {
        return finish(calls, std::string("startControllerDiagnostic(") + show(type) + ")", status);
    }
    Calls& calls;
};

// Every recording method registered on the owner.
inline void registerAll(StorObjectC* owner, Calls& calls) {
    // Each recording class above is created once, and all get the same owner and the same Calls.
    // The pointers are not kept here, so the owner given to the base constructors is the way back
    // to the objects. A new recording class needs its own line in this function, or owners set up
    // through it will not have that operation.
    new RecBuildConfigMethod(owner, calls);
    new RecGetControllerCountMethod(owner, calls);
    new RecSynchronizeLogicalDriveMethod(owner, calls);
    new RecDeleteLogicalDriveMethod(owner, calls);
    new RecSetLogicalDriveNameMethod(owner, calls);
    new RecCreateLogicalDriveMethod(owner, calls);
    new RecGetEventsMethod(owner, calls);
    // One registration serves both getTasks overloads.
    new RecGetTasksMethod(owner, calls);
    new RecSetTaskPriorityMethod(owner, calls);
    new RecAbortTaskMethod(owner, calls);
    new RecCreateGlobalSpareMethod(owner, calls);
    new RecCreateDedicatedSpareMethod(owner, calls);
    new RecDeleteSpareMethod(owner, calls);
    new RecSetDeviceStateMethod(owner, calls);
    new RecIdentifyDeviceMethod(owner, calls);
    new RecSetStripeSizeMethod(owner, calls);
    new RecIncreaseLogicalDriveSizeMethod(owner, calls);
    new RecModifyLogicalDriveMethod(owner, calls);
    new RecSetAlarmStateMethod(owner, calls);
    new RecSetLogicalDriveCacheMethod(owner, calls);
    new RecSyncRescanMethod(owner, calls);
    new RecAsyncRescanMethod(owner, calls);
    new RecInitializeLogicalDriveMethod(owner, calls);
    new RecStartBatteryCalibrationMethod(owner, calls);
    new RecSetControllerDataScrubbingMethod(owner, calls);
    new RecSetControllerDataScrubbingRateMethod(owner, calls);
    new RecStartHardDriveTaskMethod(owner, calls);
    new RecRestartLogicalDriveMigrationMethod(owner, calls);
    new RecCreateDiskSetMethod(owner, calls);
    new RecAddDrivesToDiskSetMethod(owner, calls);
    new RecRemoveDrivesFromDiskSetMethod(owner, calls);
    new RecSetDiskSetOwnershipMethod(owner, calls);
    new RecSetDiskSetNameMethod(owner, calls);
    new RecSetDiskSetSpareEnabledMethod(owner, calls);
    new RecDeleteDiskSetMethod(owner, calls);
    new RecDeleteAllArraysMethod(owner, calls);
    new RecInitializeHardDriveMethod(owner, calls);
    new RecGetControllerLogMethod(owner, calls);
    new RecClearControllerLogMethod(owner, calls);
    new RecScsiPassThruMethod(owner, calls);
    new RecPauseResumeIOMethod(owner, calls);
    new RecTestAllSparesMethod(owner, calls);
    new RecDownHardDriveMethod(owner, calls);
    new RecUpgradeControllerFirmwareMethod(owner, calls);
    new RecSetCopybackEnabledMethod(owner, calls);
    new RecIsControllerPausedMethod(owner, calls);
    new RecCreateCandidateSpareMethod(owner, calls);
    new RecSetLogicalDriveStateMethod(owner, calls);
    new RecSnapshotMethod(owner, calls);
    new RecDiskDiagnosticMethod(owner, calls);
    new RecControllerDiagnosticMethod(owner, calls);
}

}  // namespace recording
