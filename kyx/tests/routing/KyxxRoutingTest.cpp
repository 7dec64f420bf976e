// The kyxx functions over a library object that records what reaches it: every typed function routed to its
// operation with its arguments in order, the answers without a library object, the caller-buffer rules and
// the name lookup. This program compiles storkyx's entry points in, so it can put its own library object
// behind them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "kyx/StorKyxLibrary.h"
#include "kyx/core/StorLibC.h"
#include "kyx/kyxx.h"
#include "storlib/LogicalDriveSpec.h"
#include "storlib/SCSICommand.h"

namespace {

// What reached the library object, one line per call; "created" when one was made.
std::vector<std::string> calls;
// Names for the objects a test passes by reference, so a line shows that the caller's own object arrived.
std::map<const void*, std::string> names;
// The Ret every operation answers; text operations write textOut first.
Ret answer;
std::string textOut;
// Makes makeRecordingLibrary answer null before anything is constructed, so a failed creation
// leaves no "created" line.
bool creationFails = false;

// Joins the six parts with dots in the order adapter, array, logical drive, channel, device,
// chunk. Addr(1, 2, 3, 4, 5) with chunk 6 becomes "1.2.3.4.5.6", so two parts swapped on the way
// would change the line.
std::string text(const Addr& a) {
    return std::to_string(a.getAdapterID()) + "." + std::to_string(a.getArrayID()) + "." +
           std::to_string(a.getLogicalDriveID()) + "." + std::to_string(a.getChannelID()) + "." +
           std::to_string(a.getDeviceID()) + "." + std::to_string(a.getChunkID());
}
// Passes a ready-made piece through unquoted. The operations hand record an address already turned
// into text, and this overload keeps it from being altered again.
std::string text(const std::string& s) { return s; }
// Turns an object's address into the name the fixture registered for it. A copy of the caller's
// object has another address and comes out as "?", so the expected line no longer matches.
// Pointers such as LogicalDriveSpec* or bool* land here rather than in the bool overload, because
// C++ ranks a conversion to void* above one to bool.
std::string text(const void* object) {
    if (object == nullptr) return "null";
    const auto found = names.find(object);
    return found != names.end() ? found->second : "?";
}
// The quotes keep an empty string, written as '', apart from a null pointer, written as null. They
// also set caller text apart from object names: 'data' against spec.
std::string text(const char* s) { return s != nullptr ? "'" + std::string(s) + "'" : "null"; }
// A plain function, so it wins over the template below for a bool; without it true would be
// written as 1.
std::string text(bool b) { return b ? "true" : "false"; }
// Takes the integers and enums. The constraint keeps pointers and classes out of the template, so
// those go to the overloads above.
template <class T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
std::string text(T value) {
    // Widening to long long gives enums a printable number and keeps large unsigned 32-bit values
    // positive: 0xFFFFFFFF is written as 4294967295, not -1.
    return std::to_string(static_cast<long long>(value));
}

// Builds one line from the operation's name and its arguments, stores it and answers the shared
// Ret. The text overloads have to be declared above this template: for built-in types, pointers
// and std::string, lookup from inside it finds only what was declared before it.
template <class... Args>
Ret record(const char* operation, const Args&... args) {
    // The fold after this runs over the comma operator, which works left to right, so the
    // arguments stand in the line in the order they were given, with one space before each:
    // "abortTask 1.2.3.4.5.6 7".
    std::string line = operation;
    ((line += " " + text(args)), ...);
    // Stored only once complete, so a call is one element of calls and a test can compare the
    // whole vector, which also catches calls made twice or not at all.
    calls.push_back(line);
    return answer;
}

// Stands in for the real library behind the entry points. An override does no work of its own: it
// notes the call, fills an output cell where a test looks at one, and answers the shared Ret.
// Objects taken by reference are recorded by address, so the line tells whether the caller's own
// object arrived or a copy.
class RecordingLibrary : public KyxStorLibC {
public:
    // The line is added during construction, so it precedes the line of the operation for which
    // the object was made. Tests rely on that order, for example "created" and then
    // "getControllerCount".
    RecordingLibrary() : KyxStorLibC(nullptr, nullptr) { calls.push_back("created"); }

    Ret buildSystemConfig() override { return record("buildSystemConfig"); }
    Ret getSystemConfig(ApiXmlWriter& writer) override { return writeText("getSystemConfig", writer); }
    // The count cell is left out of the line; that it gets back to the caller is checked through
    // the value 3 instead.
    Ret getControllerCount(unsigned long& count) override {
        count = 3;
        return record("getControllerCount");
    }
    // Records the address of the output cell, so the line reads "flag" only when the caller's own
    // bool is passed all the way down.
    Ret supportsMethod(const Addr& addr, const char* methodName, bool& supported) override {
        supported = true;
        return record("supportsMethod", text(addr), methodName, &supported);
    }
    Ret createLogicalDrive(const Addr& addr, const LogicalDriveSpec& spec) override {
        return record("createLogicalDrive", text(addr), &spec);
    }
    // Records its line here, since writeText can add a bare name but no arguments, and then passes
    // a null name so that the call is not noted twice.
    Ret getEvents(const Addr& addr, unsigned long first, ApiXmlWriter& data) override {
        calls.push_back("getEvents " + text(addr) + " " + text(first));
        return writeText(nullptr, data);
    }
    Ret setAlarmState(const Addr& addr, EnumAlarmState state) override {
        return record("setAlarmState", text(addr), state);
    }
    Ret syncRescan(const Addr& addr) override { return record("syncRescan", text(addr)); }
    Ret asyncRescan(const Addr& addr) override { return record("asyncRescan", text(addr)); }
    Ret setControllerDataScrubbing(const Addr& addr, bool verify) override {
        return record("setControllerDataScrubbing", text(addr), verify);
    }
    Ret setControllerDataScrubbingRate(const Addr& addr, EnumPriorityLevel priority) override {
        return record("setControllerDataScrubbingRate", text(addr), priority);
    }
    Ret testAllSpares(const Addr& addr) override { return record("testAllSpares", text(addr)); }
    // Two entry points end here and differ only in the last argument:
    // kyxxUpgradeControllerFirmware arrives with true, kyxxUpgradeControllerFirmware2 with false.
    Ret upgradeControllerFirmware(const Addr& addr, const char* fileName, bool oemCheck) override {
        return record("upgradeControllerFirmware", text(addr), fileName, oemCheck);
    }
    Ret setCopybackEnabled(const Addr& addr, bool enable) override {
        return record("setCopybackEnabled", text(addr), enable);
    }
    Ret isControllerPaused(const Addr& addr, bool& paused) override {
        paused = true;
        return record("isControllerPaused", text(addr), &paused);
    }
    Ret startControllerDiagnostic(const Addr& addr, EnumAdapterDiagType type) override {
        return record("startControllerDiagnostic", text(addr), type);
    }
    Ret setLogicalDriveName(const Addr& addr, const char* name) override {
        return record("setLogicalDriveName", text(addr), name);
    }
    // Both modes have the same type, so the compiler would accept them swapped. The table passes 1
    // and 2 to make the order visible.
    Ret setLogicalDriveCache(const Addr& addr, EnumLogicalDriveCacheMode readMode,
                             EnumLogicalDriveCacheMode writeMode) override {
        return record("setLogicalDriveCache", text(addr), readMode, writeMode);
    }
    Ret synchronizeLogicalDrive(const Addr& addr, bool fix) override {
        return record("synchronizeLogicalDrive", text(addr), fix);
    }
    Ret deleteLogicalDrive(const Addr& addr) override { return record("deleteLogicalDrive", text(addr)); }
    Ret setStripeSize(const Addr& addr, EnumStripeSize size) override {
        return record("setStripeSize", text(addr), size);
    }
    Ret increaseLogicalDriveSize(const Addr& addr, const std::vector<ChunkSpec>& chunks,
                                 EnumPriorityLevel priority) override {
        return record("increaseLogicalDriveSize", text(addr), &chunks, priority);
    }
    Ret modifyLogicalDrive(const Addr& addr, const LogicalDriveSpec& spec) override {
        return record("modifyLogicalDrive", text(addr), &spec);
    }
    // Five neighbouring numbers of one type. The table gives them five different values, so any
    // exchange shows, and two of them (4294967295 and 2147483648) have the top bit of 32 set, so a
    // sign extension on the way would show as well.
    Ret initializeLogicalDrive(const Addr& addr, unsigned long highBlocks, unsigned long lowBlocks,
                               unsigned long highOffset, unsigned long lowOffset,
                               unsigned long blockMultiplier) override {
        return record("initializeLogicalDrive", text(addr), highBlocks, lowBlocks, highOffset, lowOffset,
                      blockMultiplier);
    }
    Ret restartLogicalDriveMigration(const Addr& addr) override {
        return record("restartLogicalDriveMigration", text(addr));
    }
    // The second address is written out in full like the first. The table gives it only an
    // adapter, 9, and its unset parts are written as 2147483647.
    Ret createSnapshot(const Addr& addr, const Addr& second, bool flag) override {
        return record("createSnapshot", text(addr), text(second), flag);
    }
    Ret removeSnapshot(const Addr& addr) override { return record("removeSnapshot", text(addr)); }
    Ret createDiskSet(const Addr& addr, const AddrCollection& drives, const char* label) override {
        return record("createDiskSet", text(addr), &drives, label);
    }
    Ret addDrivesToDiskSet(const Addr& addr, const AddrCollection& drives) override {
        return record("addDrivesToDiskSet", text(addr), &drives);
    }
    Ret removeDrivesFromDiskSet(const Addr& addr, const AddrCollection& drives) override {
        return record("removeDrivesFromDiskSet", text(addr), &drives);
    }
    Ret setDiskSetOwnership(const Addr& addr, EnumClusterState owner) override {
        return record("setDiskSetOwnership", text(addr), owner);
    }
    Ret setDiskSetName(const Addr& addr, const char* name) override {
        return record("setDiskSetName", text(addr), name);
    }
    Ret deleteDiskSet(const Addr& addr) override { return record("deleteDiskSet", text(addr)); }
    Ret setDiskSetSpareEnabled(const Addr& addr, bool enabled) override {
        return record("setDiskSetSpareEnabled", text(addr), enabled);
    }
    // No row of the table expects this line: kyxxDeleteArray is expected at deleteDiskSet.
    // Recording it under its own name makes a call that came here instead stand out.
    Ret deleteArray(const Addr& addr) override { return record("deleteArray", text(addr)); }
    Ret deleteAllArrays(const Addr& addr) override { return record("deleteAllArrays", text(addr)); }
    Ret setDeviceState(const Addr& addr, EnumPhysicalDeviceState state) override {
        return record("setDeviceState", text(addr), state);
    }
    Ret createGlobalSpare(const Addr& addr) override { return record("createGlobalSpare", text(addr)); }
    Ret createDedicatedSpare(const Addr& addr, const AddrCollection& logicalDrives) override {
        return record("createDedicatedSpare", text(addr), &logicalDrives);
    }
    Ret deleteSpare(const Addr& addr) override { return record("deleteSpare", text(addr)); }
    Ret identifyDevice(const Addr& addr, EnumIdentifyOption option) override {
        return record("identifyDevice", text(addr), option);
    }
    Ret downHardDrive(const Addr& addr, bool force) override { return record("downHardDrive", text(addr), force); }
    Ret createCandidateSpare(const Addr& addr) override { return record("createCandidateSpare", text(addr)); }
    Ret startDiskDiagnostic(const Addr& addr, EnumDiskDiagType type) override {
        return record("startDiskDiagnostic", text(addr), type);
    }
    Ret abortDiskDiagnostic(const Addr& addr) override { return record("abortDiskDiagnostic", text(addr)); }
    Ret getDiskDiagnosticProgress(const Addr& addr, DISK_DIAGNOSTIC_STATE& state) override {
        return record("getDiskDiagnosticProgress", text(addr), &state);
    }
    Ret getDiskDiagnosticResults(const Addr& addr, DISK_DIAGNOSTIC_STATE& state) override {
        return record("getDiskDiagnosticResults", text(addr), &state);
    }
    // Carries a different name from the overload below, so a typed function that picked the
    // collection form instead of the text form would fail its row. The collection is left as it
    // came.
    Ret getTasks(const Addr& addr, TaskCollection&) override { return record("getTasks(collection)", text(addr)); }
    // The form kyxxGetTasks is expected to reach. As in getEvents, the line is recorded here and
    // writeText gets a null name.
    Ret getTasks(const Addr& addr, ApiXmlWriter& data) override {
        calls.push_back("getTasks " + text(addr));
        return writeText(nullptr, data);
    }
    Ret setTaskPriority(const Addr& addr, unsigned long taskID, EnumPriorityLevel priority) override {
        return record("setTaskPriority", text(addr), taskID, priority);
    }
    Ret abortTask(const Addr& addr, unsigned long taskID) override {
        return record("abortTask", text(addr), taskID);
    }
    Ret startBatteryCalibration(const Addr& addr) override {
        return record("startBatteryCalibration", text(addr));
    }
    Ret startHardDriveTask(const Addr& addr, EnumHardDriveTask task) override {
        return record("startHardDriveTask", text(addr), task);
    }
    Ret initializeHardDrive(const Addr& addr) override { return record("initializeHardDrive", text(addr)); }
    // Records the length as it came in and only then overwrites it, so the line shows the caller's
    // value (600) while the caller sees the new one. The cast to const void* picks the overload
    // that looks up names; a plain char* would go to the const char* one and the buffer's content
    // would be written into the line.
    Ret getControllerLog(const Addr& addr, EnumLogTypeRequest type, char* buffer, unsigned long& length) override {
        const Ret ret = record("getControllerLog", text(addr), type, static_cast<const void*>(buffer), length);
        // An arbitrary value unlike the lengths the tests pass in, so a test can tell that the
        // write came back through the entry point.
        length = 17;
        return ret;
    }
    Ret clearControllerLog(const Addr& addr, EnumLogTypeRequest type) override {
        return record("clearControllerLog", text(addr), type);
    }
    Ret scsiPassThru(const Addr& addr, SCSICommand& command) override {
        return record("scsiPassThru", text(addr), &command);
    }
    Ret pauseResumeIO(const Addr& addr, unsigned long timeout) override {
        return record("pauseResumeIO", text(addr), timeout);
    }
    Ret setLogicalDriveState(const Addr& addr, EnumLogicalDeviceState state) override {
        return record("setLogicalDriveState", text(addr), state);
    }

private:
    // The text goes into the writer the entry point put over the caller's buffer.
    Ret writeText(const char* operation, ApiXmlWriter& writer) {
        // A null name means that the caller has already recorded a line with its arguments.
        if (operation != nullptr) calls.push_back(operation);
        // Written whatever answer holds, so with a failing answer the operation has produced text
        // all the same, and the test can check that the entry point reports length 0 regardless.
        writer.getStream().writeString(textOut.c_str());
        // The tests read the caller's buffer back as a C string, so the text is closed before
        // returning.
        writer.getStream().terminate();
        return answer;
    }
};

// The maker the fixture installs. It is called through storkyx when a creating function finds no
// library object, and covers the failure by null; throwInstead covers the failure by exception.
KyxStorLibC* makeRecordingLibrary() {
    if (creationFails) return nullptr;
    return new RecordingLibrary;
}

// Fails by exception, to check that the entry points turn it into -11 instead of letting it out to
// their caller.
KyxStorLibC* throwInstead() { throw std::bad_alloc(); }

// One typed function, called with the fixture's arguments, and the line its operation must record.
struct Routed {
    // Used for the trace message of a failing row and compared with the entry point list, so it
    // has to be spelled exactly like the function.
    const char* function;
    // Holds the call with its arguments bound, so functions with different signatures can be run
    // in one loop. Some of these refer to fixture members and must not outlive the fixture.
    std::function<Ret()> call;
    std::string line;
    // Makes the library object when there is none.
    bool creates = false;
};

// Installs the recording library and resets the shared globals for a test. The library object
// itself lives in storkyx, not in the fixture, so it would carry over to the next test if TearDown
// did not finish it.
class KyxxRouting : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps the maker found here so that TearDown can put it back.
        previousMaker = storkyx::setLibraryMaker(&makeRecordingLibrary);
        calls.clear();
        // Rebuilt for every test, because the names belong to the members of the current fixture
        // object and their addresses can differ from one test to the next. A member whose address
        // is to appear in a line must be listed here, or it is written as "?".
        names = {{&spec, "spec"},     {&chunks, "chunks"}, {&drives, "drives"}, {&command, "command"},
                 {&diagnostic, "diagnostic"}, {&flag, "flag"}, {logBuffer, "logBuffer"}};
        // Success as the return code, with distinct values in the other fields, so that what a
        // typed function hands back can be compared with a Ret that is more than a bare 0.
        answer = Ret(0);
        answer.setAPIReturn(1234);
        answer.setSignedReturn(-77);
        answer.setSenseCodeQualifier(9);
        textOut = "<event/>";
        creationFails = false;
    }
    // Finishes first, while the recording maker is still installed, and then restores the earlier
    // one. The next test therefore starts with no library object.
    void TearDown() override {
        kyxFinish();
        storkyx::setLibraryMaker(previousMaker);
    }

    // Makes the recording library object and forgets that it was made.
    void makeLibrary() {
        // Any of the three creating functions would do. The clear afterwards drops the "created"
        // and "buildSystemConfig" lines, so a test sees only its own calls. A failed ASSERT leaves
        // this helper, not the test that called it.
        ASSERT_EQ(kyxxBuildSystemConfig(), answer);
        calls.clear();
    }

    // One row for each typed function, in the order of KYXX_ENTRY_POINTS, since the first test
    // compares the two lists element by element. A new entry point needs its row at the same
    // place. The rows capturing this work on the fixture's own objects, which is what lets their
    // names appear in the lines; the others need only a copy of the address.
    std::vector<Routed> table() {
        // Only a short name for the rows: capturing a by value copies the Addr it refers to.
        const Addr& a = addr;
        return {
            {"kyxxBuildSystemConfig", [] { return kyxxBuildSystemConfig(); }, "buildSystemConfig", true},
            {"kyxxGetSystemConfig", [this] { return kyxxGetSystemConfig(buffer, 64); }, "getSystemConfig", true},
            {"kyxxGetControllerCount", [this] { return kyxxGetControllerCount(count); }, "getControllerCount",
             true},
            {"kyxxDeleteLogicalDrive", [a] { return kyxxDeleteLogicalDrive(a); }, "deleteLogicalDrive 1.2.3.4.5.6"},
            {"kyxxSetLogicalDriveName", [a] { return kyxxSetLogicalDriveName(a, "data"); },
             "setLogicalDriveName 1.2.3.4.5.6 'data'"},
            {"kyxxCreateLogicalDrive", [this] { return kyxxCreateLogicalDrive(addr, spec); },
             "createLogicalDrive 1.2.3.4.5.6 spec"},
            {"kyxxGetEvents", [this] { return kyxxGetEvents(addr, 42, buffer, length = 64); },
             "getEvents 1.2.3.4.5.6 42"},
            {"kyxxGetTasks", [this] { return kyxxGetTasks(addr, buffer, length = 64); }, "getTasks 1.2.3.4.5.6"},
            {"kyxxSetTaskPriority", [a] { return kyxxSetTaskPriority(a, 0xFFFFFFFFu, EnumPriorityLevel(3)); },
             "setTaskPriority 1.2.3.4.5.6 4294967295 3"},
            {"kyxxAbortTask", [a] { return kyxxAbortTask(a, 7); }, "abortTask 1.2.3.4.5.6 7"},
            {"kyxxSetStripeSize", [a] { return kyxxSetStripeSize(a, EnumStripeSize(5)); },
             "setStripeSize 1.2.3.4.5.6 5"},
            {"kyxxIncreaseLogicalDriveSize",
             [this] { return kyxxIncreaseLogicalDriveSize(addr, chunks, EnumPriorityLevel(2)); },
             "increaseLogicalDriveSize 1.2.3.4.5.6 chunks 2"},
            {"kyxxModifyLogicalDrive", [this] { return kyxxModifyLogicalDrive(addr, spec); },
             "modifyLogicalDrive 1.2.3.4.5.6 spec"},
            {"kyxxCreateGlobalSpare", [a] { return kyxxCreateGlobalSpare(a); }, "createGlobalSpare 1.2.3.4.5.6"},
            {"kyxxCreateDedicatedSpare", [this] { return kyxxCreateDedicatedSpare(addr, drives); },
             "createDedicatedSpare 1.2.3.4.5.6 drives"},
            {"kyxxDeleteSpare", [a] { return kyxxDeleteSpare(a); }, "deleteSpare 1.2.3.4.5.6"},
            {"kyxxSetDeviceState", [a] { return kyxxSetDeviceState(a, EnumPhysicalDeviceState(4)); },
             "setDeviceState 1.2.3.4.5.6 4"},
            {"kyxxIdentifyDevice", [a] { return kyxxIdentifyDevice(a, EnumIdentifyOption(1)); },
             "identifyDevice 1.2.3.4.5.6 1"},
            {"kyxxSetAlarmState", [a] { return kyxxSetAlarmState(a, EnumAlarmState(2)); },
             "setAlarmState 1.2.3.4.5.6 2"},
            {"kyxxSynchronizeLogicalDrive", [a] { return kyxxSynchronizeLogicalDrive(a, true); },
             "synchronizeLogicalDrive 1.2.3.4.5.6 true"},
            {"kyxxSetLogicalDriveCache",
             [a] { return kyxxSetLogicalDriveCache(a, EnumLogicalDriveCacheMode(1), EnumLogicalDriveCacheMode(2)); },
             "setLogicalDriveCache 1.2.3.4.5.6 1 2"},
            {"kyxxSyncRescan", [a] { return kyxxSyncRescan(a); }, "syncRescan 1.2.3.4.5.6"},
            {"kyxxAsyncRescan", [a] { return kyxxAsyncRescan(a); }, "asyncRescan 1.2.3.4.5.6"},
            {"kyxxSupportsMethod", [this] { return kyxxSupportsMethod(addr, "syncRescan", flag); },
             "supportsMethod 1.2.3.4.5.6 'syncRescan' flag"},
            {"kyxxInitializeLogicalDrive",
             [a] { return kyxxInitializeLogicalDrive(a, 1, 0xFFFFFFFFu, 3, 4, 0x80000000u); },
             "initializeLogicalDrive 1.2.3.4.5.6 1 4294967295 3 4 2147483648"},
            {"kyxxStartBatteryCalibration", [a] { return kyxxStartBatteryCalibration(a); },
             "startBatteryCalibration 1.2.3.4.5.6"},
            {"kyxxSetControllerDataScrubbing", [a] { return kyxxSetControllerDataScrubbing(a, false); },
             "setControllerDataScrubbing 1.2.3.4.5.6 false"},
            {"kyxxSetControllerDataScrubbingRate",
             [a] { return kyxxSetControllerDataScrubbingRate(a, EnumPriorityLevel(1)); },
             "setControllerDataScrubbingRate 1.2.3.4.5.6 1"},
            {"kyxxStartHardDriveTask", [a] { return kyxxStartHardDriveTask(a, EnumHardDriveTask(3)); },
             "startHardDriveTask 1.2.3.4.5.6 3"},
            {"kyxxRestartLogicalDriveMigration", [a] { return kyxxRestartLogicalDriveMigration(a); },
             "restartLogicalDriveMigration 1.2.3.4.5.6"},
            {"kyxxCreateDiskSet", [this] { return kyxxCreateDiskSet(addr, drives, "set one"); },
             "createDiskSet 1.2.3.4.5.6 drives 'set one'"},
            {"kyxxAddDrivesToDiskSet", [this] { return kyxxAddDrivesToDiskSet(addr, drives); },
             "addDrivesToDiskSet 1.2.3.4.5.6 drives"},
            {"kyxxRemoveDrivesFromDiskSet", [this] { return kyxxRemoveDrivesFromDiskSet(addr, drives); },
             "removeDrivesFromDiskSet 1.2.3.4.5.6 drives"},
            {"kyxxSetDiskSetOwnership", [a] { return kyxxSetDiskSetOwnership(a, EnumClusterState(2)); },
             "setDiskSetOwnership 1.2.3.4.5.6 2"},
            {"kyxxSetDiskSetName", [a] { return kyxxSetDiskSetName(a, "name"); },
             "setDiskSetName 1.2.3.4.5.6 'name'"},
            {"kyxxSetDiskSetSpareEnabled", [a] { return kyxxSetDiskSetSpareEnabled(a, true); },
             "setDiskSetSpareEnabled 1.2.3.4.5.6 true"},
            // An array is a disk set: the same operation as kyxxDeleteDiskSet.
            {"kyxxDeleteArray", [a] { return kyxxDeleteArray(a); }, "deleteDiskSet 1.2.3.4.5.6"},
            {"kyxxDeleteDiskSet", [a] { return kyxxDeleteDiskSet(a); }, "deleteDiskSet 1.2.3.4.5.6"},
            {"kyxxDeleteAllArrays", [a] { return kyxxDeleteAllArrays(a); }, "deleteAllArrays 1.2.3.4.5.6"},
            {"kyxxInitializeHardDrive", [a] { return kyxxInitializeHardDrive(a); },
             "initializeHardDrive 1.2.3.4.5.6"},
            {"kyxxGetControllerLog",
             [this] { return kyxxGetControllerLog(addr, EnumLogTypeRequest(2), logBuffer, length = 600); },
             "getControllerLog 1.2.3.4.5.6 2 logBuffer 600"},
            {"kyxxClearControllerLog", [a] { return kyxxClearControllerLog(a, EnumLogTypeRequest(1)); },
             "clearControllerLog 1.2.3.4.5.6 1"},
            {"kyxxScsiPassThru", [this] { return kyxxScsiPassThru(addr, command); },
             "scsiPassThru 1.2.3.4.5.6 command"},
            {"kyxxPauseResumeIO", [a] { return kyxxPauseResumeIO(a, 30); }, "pauseResumeIO 1.2.3.4.5.6 30"},
            {"kyxxTestAllSpares", [a] { return kyxxTestAllSpares(a); }, "testAllSpares 1.2.3.4.5.6"},
            {"kyxxDownHardDrive", [a] { return kyxxDownHardDrive(a, true); }, "downHardDrive 1.2.3.4.5.6 true"},
            {"kyxxUpgradeControllerFirmware", [a] { return kyxxUpgradeControllerFirmware(a, "image.ufi"); },
             "upgradeControllerFirmware 1.2.3.4.5.6 'image.ufi' true"},
            {"kyxxSetCopybackEnabled", [a] { return kyxxSetCopybackEnabled(a, false); },
             "setCopybackEnabled 1.2.3.4.5.6 false"},
            {"kyxxCreateCandidateSpare", [a] { return kyxxCreateCandidateSpare(a); },
             "createCandidateSpare 1.2.3.4.5.6"},
            {"kyxxSetLogicalDriveState", [a] { return kyxxSetLogicalDriveState(a, EnumLogicalDeviceState(6)); },
             "setLogicalDriveState 1.2.3.4.5.6 6"},
            {"kyxxCreateSnapshot", [this] { return kyxxCreateSnapshot(addr, second, true); },
             "createSnapshot 1.2.3.4.5.6 9.2147483647.2147483647.2147483647.2147483647.2147483647 true"},
            {"kyxxRemoveSnapshot", [a] { return kyxxRemoveSnapshot(a); }, "removeSnapshot 1.2.3.4.5.6"},
            {"kyxxUpgradeControllerFirmware2", [a] { return kyxxUpgradeControllerFirmware2(a, "image.ufi"); },
             "upgradeControllerFirmware 1.2.3.4.5.6 'image.ufi' false"},
            {"kyxxIsControllerPaused", [this] { return kyxxIsControllerPaused(addr, flag); },
             "isControllerPaused 1.2.3.4.5.6 flag"},
            {"kyxxStartDiskDiagnostic", [a] { return kyxxStartDiskDiagnostic(a, DISK_DIAG_FULL); },
             "startDiskDiagnostic 1.2.3.4.5.6 2"},
            {"kyxxAbortDiskDiagnostic", [a] { return kyxxAbortDiskDiagnostic(a); },
             "abortDiskDiagnostic 1.2.3.4.5.6"},
            {"kyxxGetDiskDiagnosticProgress", [this] { return kyxxGetDiskDiagnosticProgress(addr, diagnostic); },
             "getDiskDiagnosticProgress 1.2.3.4.5.6 diagnostic"},
            {"kyxxGetDiskDiagnosticResults", [this] { return kyxxGetDiskDiagnosticResults(addr, diagnostic); },
             "getDiskDiagnosticResults 1.2.3.4.5.6 diagnostic"},
            {"kyxxStartControllerDiagnostic",
             [a] { return kyxxStartControllerDiagnostic(a, ADAPTER_DIAG_ONLINE); },
             "startControllerDiagnostic 1.2.3.4.5.6 1"},
        };
    }

    storkyx::LibraryMaker previousMaker = nullptr;
    // All six parts differ, so a part lost or exchanged on the way changes the recorded line.
    Addr addr = chunkAddr();
    // Only the adapter is given; the other parts keep their unset value and are written as
    // 2147483647.
    Addr second{9};
    LogicalDriveSpec spec;
    std::vector<ChunkSpec> chunks{ChunkSpec()};
    AddrCollection drives;
    SCSICommand command;
    DISK_DIAGNOSTIC_STATE diagnostic{};
    // Shared by the supportsMethod and isControllerPaused rows, which record its address and not
    // its value.
    bool flag = false;
    // Exactly the smallest size the text functions accept: 64 bytes pass and 63 are refused.
    char buffer[64] = {};
    char logBuffer[600] = {};
    // The rows write length = 64 or length = 600 inside the argument list. The assignment yields
    // the variable itself, so it is set afresh and passed by reference in one step, whatever an
    // earlier row left in it.
    KyxxULong length = 0;
    KyxxULong count = 0;

private:
    // The constructor call gives five parts and the chunk needs its setter, so a function is used
    // to give the member its complete value at initialization.
    static Addr chunkAddr() {
        Addr a(1, 2, 3, 4, 5);
        a.setChunkID(6);
        return a;
    }
};

TEST_F(KyxxRouting, TheTableHoldsEveryTypedFunctionOnce) {
    std::vector<std::string> listed;
// Turns every entry point name in the list into a string, so the expected list comes from the same
// macro as the entry points and not from a second hand-written copy.
#define KYXX_LISTED(name) listed.push_back(#name);
    KYXX_ENTRY_POINTS(KYXX_LISTED)
#undef KYXX_LISTED
    // kyxExecute and kyxFinish are not typed functions.
    listed.erase(listed.begin(), listed.begin() + 2);
    std::vector<std::string> tabled;
    for (const Routed& row : table()) tabled.push_back(row.function);
    // Comparing the vectors as a whole catches a missing row, a doubled one and one out of order.
    EXPECT_EQ(tabled, listed);
}

// The library object is made once up front, so the creating functions find it there and record
// their operation alone, without "created".
TEST_F(KyxxRouting, EveryTypedFunctionReachesItsOperationWithItsArgumentsAndAnswersItsRet) {
    makeLibrary();
    for (const Routed& row : table()) {
        SCOPED_TRACE(row.function);
        calls.clear();
        EXPECT_EQ(row.call(), answer);
        // Exactly one line is expected, so an extra call to the library fails the row just as a
        // wrong argument does.
        EXPECT_EQ(calls, std::vector<std::string>{row.line});
    }
}

TEST_F(KyxxRouting, WithoutALibraryObjectOnlyTheCreatingFunctionsCallAnything) {
    for (const Routed& row : table()) {
        SCOPED_TRACE(row.function);
        // Repeated for every row, because a creating row leaves an object behind that would let
        // the next row succeed.
        kyxFinish();
        calls.clear();
        const Ret ret = row.call();
        if (row.creates) {
            EXPECT_EQ(ret, answer);
            // The object is made first, and the same call then goes on to the operation; the
            // caller does not have to call twice.
            EXPECT_EQ(calls, (std::vector<std::string>{"created", row.line}));
        } else {
            // The other functions answer -11 without making an object and without reaching an
            // operation.
            EXPECT_EQ(ret, Ret(-11));
            EXPECT_TRUE(calls.empty());
        }
    }
}

TEST_F(KyxxRouting, ACreationThatFailsOrThrowsIsMinusElevenAndLeavesNoLibraryObject) {
    // Runs the same checks for both ways of failing: the recording maker answers null because
    // creationFails is set, and throwInstead throws regardless of the flag.
    for (const storkyx::LibraryMaker maker : {storkyx::LibraryMaker(&makeRecordingLibrary), &throwInstead}) {
        storkyx::setLibraryMaker(maker);
        creationFails = true;
        for (const Routed& row : table()) {
            // Only the creating functions call the maker, so the other rows have nothing to show
            // here.
            if (!row.creates) continue;
            SCOPED_TRACE(row.function);
            calls.clear();
            EXPECT_EQ(row.call(), Ret(-11));
            EXPECT_TRUE(calls.empty());
        }
        // Still no library object: a typed function that needs one calls nothing.
        EXPECT_EQ(kyxxSyncRescan(addr), Ret(-11));
        // The command interface answers the same -11, as a plain int. 27 is the length of the
        // command text without its terminator, and the four output pointers may be null on this
        // path.
        EXPECT_EQ(kyxExecute("<exec method=\"syncRescan\"/>", 27, "", 0, nullptr, nullptr, nullptr, nullptr), -11);
    }
    // A working maker does not bring an object by itself: the rescan still answers -11 until
    // kyxxBuildSystemConfig has made one, and then the same rescan succeeds.
    storkyx::setLibraryMaker(&makeRecordingLibrary);
    creationFails = false;
    EXPECT_EQ(kyxxSyncRescan(addr), Ret(-11));
    EXPECT_EQ(kyxxBuildSystemConfig(), answer);
    EXPECT_EQ(kyxxSyncRescan(addr), answer);
}

TEST_F(KyxxRouting, FinishThenMinusElevenUntilACreatingCall) {
    makeLibrary();
    EXPECT_EQ(kyxxDeleteSpare(addr), answer);
    kyxFinish();
    // A second finish in a row finds no object and must do no harm.
    kyxFinish();
    EXPECT_EQ(kyxxDeleteSpare(addr), Ret(-11));
    EXPECT_EQ(kyxxGetControllerCount(count), answer);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(kyxxDeleteSpare(addr), answer);
    // "created" stands once, between the two deletions: the refused call in the middle left no
    // line, and the new object came from kyxxGetControllerCount.
    EXPECT_EQ(calls, (std::vector<std::string>{"deleteSpare 1.2.3.4.5.6", "created", "getControllerCount",
                                               "deleteSpare 1.2.3.4.5.6"}));
}

// The text functions over the caller's buffer: what is refused before anything is touched, and what the
// length cell holds afterwards.
TEST_F(KyxxRouting, TextResultsIntoTheCallersBuffer) {
    using TextCall = std::function<Ret(char*, KyxxULong&)>;
    // Gives both functions one signature, buffer and length cell, so the same steps can run over
    // each.
    const struct {
        const char* function;
        TextCall call;
    } functions[] = {
        {"kyxxGetEvents", [this](char* b, KyxxULong& l) { return kyxxGetEvents(addr, 0, b, l); }},
        {"kyxxGetTasks", [this](char* b, KyxxULong& l) { return kyxxGetTasks(addr, b, l); }},
    };
    for (const auto& f : functions) {
        SCOPED_TRACE(f.function);
        // Needed in every round, since the previous one ends with kyxFinish. The refusals that
        // follow are thus about the buffer and not about a missing object.
        makeLibrary();
        std::vector<char> bytes(200, 'x');

        // Refused at once: null, or below 64 bytes (the buffer untouched, nothing called).
        KyxxULong length = 100;
        EXPECT_EQ(f.call(nullptr, length), Ret(-14));
        EXPECT_EQ(length, 100u);
        length = 63;
        // One byte below the minimum. The length cell keeps 63 and all 200 bytes are still 'x', so
        // a refused call writes neither to the buffer nor to the cell.
        EXPECT_EQ(f.call(bytes.data(), length), Ret(-14));
        EXPECT_EQ(length, 63u);
        EXPECT_EQ(std::string(bytes.data(), bytes.size()), std::string(200, 'x'));
        EXPECT_TRUE(calls.empty());

        // 64 bytes and success: the length of the text written.
        length = 64;
        textOut = "<event a=\"1\"/>\n";
        EXPECT_EQ(f.call(bytes.data(), length), answer);
        // The length does not count the terminator: this text has 15 characters, so the cell goes
        // from 64 to 15.
        EXPECT_EQ(length, textOut.size());
        EXPECT_EQ(std::string(bytes.data()), textOut);

        // A failure of the operation: its Ret, and length 0.
        length = 64;
        // The operation still writes its text, yet the caller gets length 0. The code is set back
        // to 0 afterwards, because the next function's success step needs a succeeding answer.
        answer.setReturn(-5);
        EXPECT_EQ(f.call(bytes.data(), length), answer);
        EXPECT_EQ(length, 0u);
        answer.setReturn(0);

        // No library object: -11, and the length stays.
        kyxFinish();
        calls.clear();
        length = 150;
        EXPECT_EQ(f.call(bytes.data(), length), Ret(-11));
        // 150 staying in place tells this case from a failed operation, which sets the cell to 0.
        EXPECT_EQ(length, 150u);
        EXPECT_TRUE(calls.empty());
    }
}

// Starts without a library object on purpose, so that the order of the steps can be seen: the
// buffer is checked first, then emptied, and only then is the object made. The size goes in by
// value, so no length comes back.
TEST_F(KyxxRouting, SystemConfigurationIntoTheCallersBuffer) {
    std::vector<char> bytes(100, 'x');
    EXPECT_EQ(kyxxGetSystemConfig(nullptr, 100), Ret(-14));
    EXPECT_EQ(kyxxGetSystemConfig(bytes.data(), 63), Ret(-14));
    EXPECT_EQ(std::string(bytes.data(), bytes.size()), std::string(100, 'x'));
    EXPECT_TRUE(calls.empty());  // not even created

    // A creation that fails still leaves the buffer empty rather than holding what was there.
    creationFails = true;
    EXPECT_EQ(kyxxGetSystemConfig(bytes.data(), 64), Ret(-11));
    EXPECT_EQ(bytes[0], '\0');
    // Only the first byte is cleared, which is enough to make the buffer an empty C string; the
    // rest keeps its old content.
    EXPECT_EQ(bytes[1], 'x');

    creationFails = false;
    textOut = "<System/>\n";
    // The same call with a working maker creates the object and writes the text, with no separate
    // build call before it.
    EXPECT_EQ(kyxxGetSystemConfig(bytes.data(), 64), answer);
    EXPECT_EQ(std::string(bytes.data()), textOut);
}

TEST_F(KyxxRouting, ControllerLogBufferAndLengthPassThrough) {
    makeLibrary();
    KyxxULong length = 600;
    EXPECT_EQ(kyxxGetControllerLog(addr, EnumLogTypeRequest(1), logBuffer, length), answer);
    EXPECT_EQ(length, 17u);  // what the operation wrote back
    EXPECT_EQ(calls, std::vector<std::string>{"getControllerLog 1.2.3.4.5.6 1 logBuffer 600"});

    // Below the minimum of the other text functions it still reaches the operation, which judges it.
    calls.clear();
    // A length of 10 with a null buffer would be refused with -14 by kyxxGetEvents or
    // kyxxGetTasks; here both values are handed on unchanged.
    length = 10;
    EXPECT_EQ(kyxxGetControllerLog(addr, EnumLogTypeRequest(1), nullptr, length), answer);
    EXPECT_EQ(calls, std::vector<std::string>{"getControllerLog 1.2.3.4.5.6 1 null 10"});

    kyxFinish();
    length = 600;
    EXPECT_EQ(kyxxGetControllerLog(addr, EnumLogTypeRequest(1), logBuffer, length), Ret(-11));
    // Still 600 and not 17, since without an object nothing reaches the operation that writes the
    // cell.
    EXPECT_EQ(length, 600u);
}

// Needs neither the fixture nor a library object: the lookup is asked for names and addresses
// only, and no function it finds is called.
TEST(KyxxGetFnAddr, AnswersExactlyTheEntryPointsByTheirFullName) {
#define KYXX_EXPECT_ADDRESS(name) \
    EXPECT_EQ(kyxxGetFnAddr(#name), reinterpret_cast<void*>(&name)) << #name;
    // Expands to one check per entry point: the name as a string must give the address of the
    // function of that name in this program.
    KYXX_ENTRY_POINTS(KYXX_EXPECT_ADDRESS)
#undef KYXX_EXPECT_ADDRESS
    for (const char* name : {"kyxxgetsystemconfig", "KYXEXECUTE", "kyxxGetSystemconfig", "kyxxGetSystemConfig ",
                             "kyxxGetSystemConfi", "kyxxGetSystemConfigX", "", "kyxxGetFnAddr", "kyxx",
                             "Java_com_vek_sysmgt_tolvino_dataproc_MordaDataProc_constructDLL"}) {
        // The names that must miss include ones with different case, a trailing space, one letter
        // too few and one too many, so neither a case-blind nor a prefix comparison would pass.
        // The lookup function does not answer for its own name either.
        EXPECT_EQ(kyxxGetFnAddr(name), nullptr) << "'" << name << "'";
    }
    // A null name is answered like an unknown one.
    EXPECT_EQ(kyxxGetFnAddr(nullptr), nullptr);
}

}  // namespace
