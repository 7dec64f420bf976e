/*
 * Carries out storage operations on a tree of nodes, each call taking an address to a node, that
 * node's method object and back to a result code. The typed calls share route(), which finds the
 * node, checks the type of the method object, runs it and turns the XML status it wrote into
 * fields of the returned Ret. They also share statusWriter, which each call resets first, so a
 * status lasts only until the next call. execute() is the text way in: it reads method name and
 * address from a request and writes to the caller's buffers instead of the shared writers. The
 * library-level calls look up their methods on the library object itself, where KyxStorLibC's
 * constructor has them registered.
 */
#include "kyx/core/StorLibC.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "kyx/core/ApiParameterReader.h"
#include "kyx/core/AttributeWriter.h"
#include "kyx/core/SimpleXmlReader.h"
#include "kyx/core/SystemC.h"
#include "platform/machine_root.h"
#include "platform/seam.h"
#include "storlib/Debug.h"

namespace {

// getEvents writes the first log, the getTasks overload with a writer the second, and
// getSystemConfig the third.
const char* const kEventLog = "/var/log/storevt.txt";
const char* const kTaskLog = "/var/log/stortsk.txt";
const char* const kConfigLog = "/var/log/storcfg.txt";

// A private copy of a request with the NUL the reader needs behind it: the reader cuts its text in place
// and the caller's text stays as it was.
std::vector<char> copyOf(const char* text, size_t length) {
    // The vector is one byte longer than the text and filled with NULs, so the terminator is there
    // without a further write. A text of 5 bytes gives 6, and the reader is then given length 5,
    // with text[5] as the NUL. A null text gives NULs only, whatever the length says.
    std::vector<char> copy(length + 1, '\0');
    if (text != nullptr && length > 0) std::memcpy(copy.data(), text, length);
    return copy;
}

// The writers take a 32-bit signed capacity, so a larger one is cut to INT32_MAX instead of
// turning negative: 3000000000 becomes 2147483647, while 4096 passes unchanged. The rest of such a
// buffer is simply not used.
int32_t capacityOf(unsigned long capacity) {
    return capacity > static_cast<unsigned long>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(capacity);
}

// Copies by length, so it does not depend on the stream being terminated. The null check is needed
// because a std::string must not be built from a null pointer.
std::string textOf(ApiXmlWriter& writer) {
    const VStream& stream = writer.getStream();
    return stream.getText() == nullptr ? std::string() : std::string(stream.getText(), stream.getLength());
}

// The diagnostic logs are kept only where someone created the file; a log that cannot be written never
// changes a result.
FILE* openLog(const char* path) {
    // "r+" opens an existing file for writing and fails if there is none, which is what makes the
    // file's presence the switch; "a" would create it.
    FILE* file = stor::platform::fopen(path, "r+");
    if (file == nullptr) return nullptr;
    // "r+" starts at offset 0, so without this seek a new entry would overwrite the oldest ones.
    // The caller closes the file that is returned.
    if (std::fseek(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

void writeText(FILE* file, const std::string& text) {
    // Written as raw bytes, not as a format string, because the text may hold percent signs.
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), file);
}

}  // namespace

StorLibC::StorLibC() : dataWriter(32768), statusWriter(4096) { traceConstruct("StorLibC"); }

// The system is among the children deleted here, so the pointer is cleared first; nothing that
// runs during the deletion can then reach a half-destroyed system through it.
StorLibC::~StorLibC() {
    traceDestruct("StorLibC");
    system = nullptr;
    deleteAllChildren();
}

// Answers for this class and hands any other name up to the base, so an object matches the names
// of its whole chain of classes.
bool StorLibC::isInstanceOf(const char* name) const {
    return sameName(name, "StorLib") || StorObjectC::isInstanceOf(name);
}

const char* StorLibC::typeName() const { return "StorLib"; }

// The base attributes come first. A missing version is still written, as an empty value, so the
// attribute is present either way.
void StorLibC::writeAttributes(AttributeWriter& writer) const {
    StorObjectC::writeAttributes(writer);
    writer.writeText("version", version != nullptr ? version : "");
}

// Replaces the system and deletes the previous one, so a caller must not go on using the old
// pointer. Null is allowed and leaves the library without a system.
void StorLibC::setSystem(SystemC* newSystem) {
    // Setting the same system again must stop here: going on would delete the very object that is
    // about to be added.
    if (newSystem == system) return;
    SystemC* old = system;
    // The member is switched before the old child is deleted, so it never points to a deleted
    // system.
    system = newSystem;
    if (old != nullptr) deleteChild(old);
    if (newSystem != nullptr) addChild(newSystem, true);
}

// ---- status ---------------------------------------------------------------------------------------------

Ret StorLibC::statusToRet(Ret ret) {
    // Fills the status fields of ret from the XML that the last method wrote to statusWriter.
    // Fields with no matching attribute keep what the caller of this function put there, and an
    // empty status returns ret as it came.
    VStream& stream = statusWriter.getStream();
    stream.terminate();
    if (stream.getLength() == 0 || stream.getText() == nullptr) return ret;
    // The reader cuts up the copy, so the stream keeps its full text and getEvents and getTasks
    // can still log it after this has run.
    std::vector<char> text = copyOf(stream.getText(), stream.getLength());
    try {
        SimpleXmlReader reader(text.data(), text.size() - 1);
        while (reader.next()) {
            const char* element = reader.getElementName();
            const char* name = reader.getAttributeName();
            // Only tokens that carry an attribute matter; a bare start tag or an end tag has no
            // attribute name and is passed over.
            if (element == nullptr || name == nullptr) continue;
            // Element and attribute must both match, since the same attribute name means different
            // things in different elements: "returnCode" occurs in api and in ioctl, "status" in
            // ioctl and in scsi.
            auto is = [&](const char* e, const char* a) { return sameName(element, e) && sameName(name, a); };
            // Return codes, s32 and the retry number are read as signed, the rest as unsigned. An
            // ioctl returnCode of "-5" arrives as -5, and a scsi status of "0x10" as 16. An
            // attribute without a value gives 0, and where one is repeated the later setter call
            // comes last.
            if (is("api", "returnCode"))
                ret.setAPIReturn(reader.toSigned());
            else if (is("misc", "u32"))
                ret.setUnsignedReturn(reader.toUnsigned());
            else if (is("misc", "s32"))
                ret.setSignedReturn(reader.toSigned());
            else if (is("ioctl", "returnCode"))
                ret.setIOCTLReturn(reader.toSigned());
            else if (is("ioctl", "status"))
                ret.setIOCStatus(reader.toUnsigned());
            else if (is("ioctl", "logInfo"))
                ret.setIOCLogInfo(reader.toUnsigned());
            else if (is("retry", "number"))
                ret.setRetryNumber(reader.toSigned());
            else if (is("scsi", "state"))
                ret.setSCSIState(reader.toUnsigned());
            else if (is("scsi", "status"))
                ret.setSCSIStatus(reader.toUnsigned());
            else if (is("requestSense", "dataErrorCode"))
                ret.setSenseDataError(reader.toUnsigned());
            else if (is("requestSense", "key"))
                ret.setSenseKey(reader.toUnsigned());
            else if (is("requestSense", "code"))
                ret.setSenseCode(reader.toUnsigned());
            else if (is("requestSense", "codeQualifier"))
                ret.setSenseCodeQualifier(reader.toUnsigned());
        }
    } catch (...) {
        // A malformed status ends the reading; what was read stays.
    }
    return ret;
}

// ---- routing --------------------------------------------------------------------------------------------

template <class M, class Call>
Ret StorLibC::route(const Addr& addr, const char* methodName, Call call, Reached* reached) {
    // Runs one typed operation. M is the interface that the method object must implement, and call
    // gets that object and returns its result code. The optional reached tells the caller how far
    // the routing came, which the code alone cannot: a method may itself return a code equal to
    // kNoObject or kNoMethod.
    Ret ret(kNoMethod);
    // The reset comes before the lookup, so a call that finds no node or method leaves an empty
    // status and not that of the call before.
    statusWriter.getStream().reset();
    if (reached != nullptr) *reached = Reached::NoNode;
    try {
        StorObjectC* node = findObject(addr, true);
        if (node == nullptr) return Ret(kNoObject);
        // A method object registered under the right name but of another type ends as null here,
        // the same as a name that is not registered, and both give kNoMethod.
        M* method = dynamic_cast<M*>(node->findMethod(methodName));
        if (method == nullptr) {
            if (reached != nullptr) *reached = Reached::NoMethod;
            return Ret(kNoMethod);
        }
        // Set before the call, so a method that throws still counts as called and its failure gets
        // logged. An exception from the lookup itself leaves NoNode or, with the result,
        // kException.
        if (reached != nullptr) *reached = Reached::Called;
        ret.setReturn(call(*method));
    } catch (...) {
        ret.setReturn(kException);
    }
    // The status is read after an exception too, so details written before the throw still reach
    // the caller.
    return statusToRet(ret);
}

// The lambda may capture everything by reference because route() runs it before returning and does
// not keep it. The same holds for the calls below.
Ret StorLibC::createLogicalDrive(const Addr& addr, const LogicalDriveSpec& spec) {
    return route<CreateLogicalDriveMethod>(addr, "createLogicalDrive", [&](CreateLogicalDriveMethod& m) {
        return m.createLogicalDrive(spec, statusWriter);
    });
}

// Collects the events of a node in data and logs the outcome. The unnamed number plays no part in
// the result.
Ret StorLibC::getEvents(const Addr& addr, unsigned long, ApiXmlWriter& data) {
    // Emptied before routing, so data holds nothing old when the node or the method is not found.
    data.getStream().reset();
    Reached reached;
    bool overflow = false;
    Ret ret = route<GetEventsMethod>(
        addr, "getEvents",
        [&](GetEventsMethod& m) {
            const int result = m.getEvents(data, statusWriter);
            data.getStream().terminate();
            overflow = data.getStream().isOverflow();
            // The condition is (result == 0 && overflow), so overflow replaces only a success: 0
            // with a full stream becomes kDataOverflow, while a method that returned 5 keeps its
            // 5.
            return result == 0 && overflow ? kDataOverflow : result;
        },
        &reached);
    // Without a method call there is nothing to log. This also guarantees that an entry stands for
    // a request that reached a method object.
    if (reached != Reached::Called) return ret;
    if (FILE* log = openLog(kEventLog)) {
        std::fprintf(log, "\n\nctlrNum=%lu", static_cast<unsigned long>(addr.getAdapterID()));
        // A failure logs the code and the status text, a success the event data itself.
        if (ret.getReturn() != 0)
            std::fprintf(log, "ret.getReturn()==%lu, %s", static_cast<unsigned long>(ret.getReturn()),
                         statusWriter.getStream().terminate());
        else
            writeText(log, textOf(data));
        std::fclose(log);
    }
    return ret;
}

// Works like getEvents, with the tasks written as XML to data and the entry going to the task log.
Ret StorLibC::getTasks(const Addr& addr, ApiXmlWriter& data) {
    data.getStream().reset();
    Reached reached;
    Ret ret = route<GetTasksMethod>(
        addr, "getTasks",
        [&](GetTasksMethod& m) {
            const int result = m.getTasks(data, statusWriter);
            data.getStream().terminate();
            // As with events, a failing method's own code takes precedence over the overflow.
            return result == 0 && data.getStream().isOverflow() ? kDataOverflow : result;
        },
        &reached);
    if (reached != Reached::Called) return ret;
    if (FILE* log = openLog(kTaskLog)) {
        std::fprintf(log, "\n\nctlrNum=%lu", static_cast<unsigned long>(addr.getAdapterID()));
        // Notes how narrow the request was. A logical drive ID wins over a channel, and with
        // neither set only the controller is named. Controller 0, channel 1, device 4 gives
        // "ctlrNum=0, busNum=1, devId=4".
        if (addr.getLogicalDriveID() != Addr::kUnset) {
            std::fprintf(log, ", logicalId=%lu", static_cast<unsigned long>(addr.getLogicalDriveID()));
        } else if (addr.getChannelID() != Addr::kUnset) {
            std::fprintf(log, ", busNum=%lu", static_cast<unsigned long>(addr.getChannelID()));
            std::fprintf(log, ", devId=%lu", static_cast<unsigned long>(addr.getDeviceID()));
        }
        if (ret.getReturn() != 0)
            std::fprintf(log, "ret.getReturn()==%ld, %s", static_cast<long>(ret.getReturn()),
                         statusWriter.getStream().terminate());
        else
            writeText(log, textOf(data));
        std::fclose(log);
    }
    return ret;
}

// Uses the same method object as the overload above but fills a collection, so there is no
// overflow to check, and it writes no log entry.
Ret StorLibC::getTasks(const Addr& addr, TaskCollection& tasks) {
    return route<GetTasksMethod>(addr, "getTasks",
                                 [&](GetTasksMethod& m) { return m.getTasks(tasks, statusWriter); });
}

Ret StorLibC::setAlarmState(const Addr& addr, EnumAlarmState state) {
    return route<SetAlarmStateMethod>(
        addr, "setAlarmState", [&](SetAlarmStateMethod& m) { return m.setAlarmState(state, statusWriter); });
}

Ret StorLibC::syncRescan(const Addr& addr) {
    return route<SyncRescanMethod>(addr, "syncRescan",
                                   [&](SyncRescanMethod& m) { return m.syncRescan(statusWriter); });
}

Ret StorLibC::asyncRescan(const Addr& addr) {
    return route<AsyncRescanMethod>(addr, "asyncRescan",
                                    [&](AsyncRescanMethod& m) { return m.asyncRescan(statusWriter); });
}

Ret StorLibC::setControllerDataScrubbing(const Addr& addr, bool verify) {
    return route<SetControllerDataScrubbingMethod>(
        addr, "setControllerDataScrubbing", [&](SetControllerDataScrubbingMethod& m) {
            return m.setControllerDataScrubbing(verify, statusWriter);
        });
}

Ret StorLibC::setControllerDataScrubbingRate(const Addr& addr, EnumPriorityLevel priority) {
    return route<SetControllerDataScrubbingRateMethod>(
        addr, "setControllerDataScrubbingRate", [&](SetControllerDataScrubbingRateMethod& m) {
            return m.setControllerDataScrubbingRate(priority, statusWriter);
        });
}

// Repeats the steps of route() because the count has to go into the result between the method call
// and the reading of the status, a point that route() does not open to its callers.
Ret StorLibC::testAllSpares(const Addr& addr) {
    // Starts at 0, so a method that fails or throws before setting it reports 0.
    unsigned long count = 0;
    Ret ret(kNoMethod);
    statusWriter.getStream().reset();
    try {
        StorObjectC* node = findObject(addr, true);
        if (node == nullptr) return Ret(kNoObject);
        auto* method = dynamic_cast<TestAllSparesMethod*>(node->findMethod("testAllSpares"));
        if (method == nullptr) return Ret(kNoMethod);
        ret.setReturn(method->testAllSpares(count, statusWriter));
    } catch (...) {
        ret.setReturn(kException);
    }
    // Must come before statusToRet: a "u32" attribute of a misc element in the status is applied
    // afterwards and so has the last word over the count.
    ret.setUnsignedReturn(static_cast<uint32_t>(count));
    return statusToRet(ret);
}

Ret StorLibC::upgradeControllerFirmware(const Addr& addr, const char* fileName, bool oemCheck) {
    return route<UpgradeControllerFirmwareMethod>(
        addr, "upgradeControllerFirmware", [&](UpgradeControllerFirmwareMethod& m) {
            return m.upgradeControllerFirmware(fileName, oemCheck, statusWriter);
        });
}

Ret StorLibC::setCopybackEnabled(const Addr& addr, bool enable) {
    return route<SetCopybackEnabledMethod>(addr, "setCopybackEnabled", [&](SetCopybackEnabledMethod& m) {
        return m.setCopybackEnabled(enable, statusWriter);
    });
}

// paused is written by the method object alone. When no node or method is found it keeps the
// caller's value, so look at the returned Ret before using it.
Ret StorLibC::isControllerPaused(const Addr& addr, bool& paused) {
    return route<IsControllerPausedMethod>(addr, "isControllerPaused", [&](IsControllerPausedMethod& m) {
        return m.isControllerPaused(paused, statusWriter);
    });
}

// The method object is registered as "controllerDiagnostic", not under the name of this function;
// the lookup string must match the registration.
Ret StorLibC::startControllerDiagnostic(const Addr& addr, EnumAdapterDiagType type) {
    return route<ControllerDiagnosticMethod>(
        addr, "controllerDiagnostic",
        [&](ControllerDiagnosticMethod& m) { return m.startControllerDiagnostic(type, statusWriter); });
}

Ret StorLibC::setLogicalDriveName(const Addr& addr, const char* name) {
    return route<SetLogicalDriveNameMethod>(addr, "setLogicalDriveName", [&](SetLogicalDriveNameMethod& m) {
        return m.setLogicalDriveName(name, statusWriter);
    });
}

Ret StorLibC::setLogicalDriveCache(const Addr& addr, EnumLogicalDriveCacheMode readMode,
                                   EnumLogicalDriveCacheMode writeMode) {
    return route<SetLogicalDriveCacheMethod>(
        addr, "setLogicalDriveCache", [&](SetLogicalDriveCacheMethod& m) {
            return m.setLogicalDriveCache(readMode, writeMode, statusWriter);
        });
}

Ret StorLibC::synchronizeLogicalDrive(const Addr& addr, bool fix) {
    return route<SynchronizeLogicalDriveMethod>(
        addr, "synchronizeLogicalDrive",
        [&](SynchronizeLogicalDriveMethod& m) { return m.synchronizeLogicalDrive(fix, statusWriter); });
}

Ret StorLibC::deleteLogicalDrive(const Addr& addr) {
    return route<DeleteLogicalDriveMethod>(addr, "deleteLogicalDrive", [&](DeleteLogicalDriveMethod& m) {
        return m.deleteLogicalDrive(statusWriter);
    });
}

Ret StorLibC::setStripeSize(const Addr& addr, EnumStripeSize size) {
    return route<SetStripeSizeMethod>(
        addr, "setStripeSize", [&](SetStripeSizeMethod& m) { return m.setStripeSize(size, statusWriter); });
}

Ret StorLibC::increaseLogicalDriveSize(const Addr& addr, const std::vector<ChunkSpec>& chunks,
                                       EnumPriorityLevel priority) {
    return route<IncreaseLogicalDriveSizeMethod>(
        addr, "increaseLogicalDriveSize", [&](IncreaseLogicalDriveSizeMethod& m) {
            return m.increaseLogicalDriveSize(chunks, priority, statusWriter);
        });
}

Ret StorLibC::modifyLogicalDrive(const Addr& addr, const LogicalDriveSpec& spec) {
    return route<ModifyLogicalDriveMethod>(addr, "modifyLogicalDrive", [&](ModifyLogicalDriveMethod& m) {
        return m.modifyLogicalDrive(spec, statusWriter);
    });
}

Ret StorLibC::initializeLogicalDrive(const Addr& addr, unsigned long highBlocks, unsigned long lowBlocks,
                                     unsigned long highOffset, unsigned long lowOffset,
                                     unsigned long blockMultiplier) {
    return route<InitializeLogicalDriveMethod>(
        addr, "initializeLogicalDrive", [&](InitializeLogicalDriveMethod& m) {
            return m.initializeLogicalDrive(highBlocks, lowBlocks, highOffset, lowOffset, blockMultiplier,
                                            statusWriter);
        });
}

Ret StorLibC::restartLogicalDriveMigration(const Addr& addr) {
    return route<RestartLogicalDriveMigrationMethod>(
        addr, "restartLogicalDriveMigration",
        [&](RestartLogicalDriveMigrationMethod& m) { return m.restartLogicalDriveMigration(statusWriter); });
}

// Creating and removing share the one object registered as "snapshot". The address serves twice:
// it selects the node and is passed on to the method.
Ret StorLibC::createSnapshot(const Addr& addr, const Addr& second, bool flag) {
    return route<SnapshotMethod>(addr, "snapshot", [&](SnapshotMethod& m) {
        return m.createSnapshot(addr, second, flag, statusWriter);
    });
}

Ret StorLibC::removeSnapshot(const Addr& addr) {
    return route<SnapshotMethod>(addr, "snapshot",
                                 [&](SnapshotMethod& m) { return m.removeSnapshot(addr, statusWriter); });
}

Ret StorLibC::createDiskSet(const Addr& addr, const AddrCollection& drives, const char* label) {
    return route<CreateDiskSetMethod>(addr, "createDiskSet", [&](CreateDiskSetMethod& m) {
        return m.createDiskSet(drives, label, statusWriter);
    });
}

Ret StorLibC::addDrivesToDiskSet(const Addr& addr, const AddrCollection& drives) {
    return route<AddDrivesToDiskSetMethod>(addr, "addDrivesToDiskSet", [&](AddDrivesToDiskSetMethod& m) {
        return m.addDrivesToDiskSet(drives, statusWriter);
    });
}

Ret StorLibC::removeDrivesFromDiskSet(const Addr& addr, const AddrCollection& drives) {
    return route<RemoveDrivesFromDiskSetMethod>(
        addr, "removeDrivesFromDiskSet",
        [&](RemoveDrivesFromDiskSetMethod& m) { return m.removeDrivesFromDiskSet(drives, statusWriter); });
}

Ret StorLibC::setDiskSetOwnership(const Addr& addr, EnumClusterState owner) {
    return route<SetDiskSetOwnershipMethod>(addr, "setDiskSetOwnership", [&](SetDiskSetOwnershipMethod& m) {
        return m.setDiskSetOwnership(owner, statusWriter);
    });
}

Ret StorLibC::setDiskSetName(const Addr& addr, const char* name) {
    return route<SetDiskSetNameMethod>(addr, "setDiskSetName", [&](SetDiskSetNameMethod& m) {
        return m.setDiskSetName(name, statusWriter);
    });
}

Ret StorLibC::deleteDiskSet(const Addr& addr) {
    return route<DeleteDiskSetMethod>(addr, "deleteDiskSet",
                                      [&](DeleteDiskSetMethod& m) { return m.deleteDiskSet(statusWriter); });
}

Ret StorLibC::setDiskSetSpareEnabled(const Addr& addr, bool enabled) {
    return route<SetDiskSetSpareEnabledMethod>(
        addr, "setDiskSetSpareEnabled",
        [&](SetDiskSetSpareEnabledMethod& m) { return m.setDiskSetSpareEnabled(enabled, statusWriter); });
}

// Another name for deleteDiskSet: the lookup is for "deleteDiskSet", and no "deleteArray" method
// object is needed.
Ret StorLibC::deleteArray(const Addr& addr) { return deleteDiskSet(addr); }

Ret StorLibC::deleteAllArrays(const Addr& addr) {
    return route<DeleteAllArraysMethod>(
        addr, "deleteAllArrays", [&](DeleteAllArraysMethod& m) { return m.deleteAllArrays(statusWriter); });
}

Ret StorLibC::setDeviceState(const Addr& addr, EnumPhysicalDeviceState state) {
    return route<SetDeviceStateMethod>(addr, "setDeviceState", [&](SetDeviceStateMethod& m) {
        return m.setDeviceState(state, statusWriter);
    });
}

Ret StorLibC::createGlobalSpare(const Addr& addr) {
    return route<CreateGlobalSpareMethod>(addr, "createGlobalSpare", [&](CreateGlobalSpareMethod& m) {
        return m.createGlobalSpare(statusWriter);
    });
}

Ret StorLibC::createDedicatedSpare(const Addr& addr, const AddrCollection& logicalDrives) {
    return route<CreateDedicatedSpareMethod>(
        addr, "createDedicatedSpare",
        [&](CreateDedicatedSpareMethod& m) { return m.createDedicatedSpare(logicalDrives, statusWriter); });
}

Ret StorLibC::deleteSpare(const Addr& addr) {
    return route<DeleteSpareMethod>(addr, "deleteSpare",
                                    [&](DeleteSpareMethod& m) { return m.deleteSpare(statusWriter); });
}

Ret StorLibC::identifyDevice(const Addr& addr, EnumIdentifyOption option) {
    return route<IdentifyDeviceMethod>(addr, "identifyDevice", [&](IdentifyDeviceMethod& m) {
        return m.identifyDevice(option, statusWriter);
    });
}

Ret StorLibC::downHardDrive(const Addr& addr, bool force) {
    return route<DownHardDriveMethod>(
        addr, "downHardDrive", [&](DownHardDriveMethod& m) { return m.downHardDrive(force, statusWriter); });
}

Ret StorLibC::createCandidateSpare(const Addr& addr) {
    return route<CreateCandidateSpareMethod>(
        addr, "createCandidateSpare",
        [&](CreateCandidateSpareMethod& m) { return m.createCandidateSpare(statusWriter); });
}

// Starting, aborting, progress and results all go to the one object registered as
// "diskDiagnostic", so a node that supports one must implement the interface for all four.
Ret StorLibC::startDiskDiagnostic(const Addr& addr, EnumDiskDiagType type) {
    return route<DiskDiagnosticMethod>(addr, "diskDiagnostic", [&](DiskDiagnosticMethod& m) {
        return m.startDiskDiagnostic(type, statusWriter);
    });
}

Ret StorLibC::abortDiskDiagnostic(const Addr& addr) {
    return route<DiskDiagnosticMethod>(
        addr, "diskDiagnostic", [&](DiskDiagnosticMethod& m) { return m.abortDiskDiagnostic(statusWriter); });
}

Ret StorLibC::getDiskDiagnosticProgress(const Addr& addr, DISK_DIAGNOSTIC_STATE& state) {
    return route<DiskDiagnosticMethod>(addr, "diskDiagnostic", [&](DiskDiagnosticMethod& m) {
        return m.getDiskDiagnosticProgress(state, statusWriter);
    });
}

Ret StorLibC::getDiskDiagnosticResults(const Addr& addr, DISK_DIAGNOSTIC_STATE& state) {
    return route<DiskDiagnosticMethod>(addr, "diskDiagnostic", [&](DiskDiagnosticMethod& m) {
        return m.getDiskDiagnosticResults(state, statusWriter);
    });
}

// The interface takes the priority as a plain number, so the numeric values of the enum are part
// of the agreement with the method objects.
Ret StorLibC::setTaskPriority(const Addr& addr, unsigned long taskID, EnumPriorityLevel priority) {
    return route<SetTaskPriorityMethod>(addr, "setTaskPriority", [&](SetTaskPriorityMethod& m) {
        return m.setTaskPriority(taskID, static_cast<unsigned long>(priority), statusWriter);
    });
}

Ret StorLibC::abortTask(const Addr& addr, unsigned long taskID) {
    return route<AbortTaskMethod>(addr, "abortTask",
                                  [&](AbortTaskMethod& m) { return m.abortTask(taskID, statusWriter); });
}

Ret StorLibC::startBatteryCalibration(const Addr& addr) {
    return route<StartBatteryCalibrationMethod>(
        addr, "startBatteryCalibration",
        [&](StartBatteryCalibrationMethod& m) { return m.startBatteryCalibration(statusWriter); });
}

Ret StorLibC::startHardDriveTask(const Addr& addr, EnumHardDriveTask task) {
    return route<StartHardDriveTaskMethod>(addr, "startHardDriveTask", [&](StartHardDriveTaskMethod& m) {
        return m.startHardDriveTask(task, statusWriter);
    });
}

Ret StorLibC::initializeHardDrive(const Addr& addr) {
    return route<InitializeHardDriveMethod>(addr, "initializeHardDrive", [&](InitializeHardDriveMethod& m) {
        return m.initializeHardDrive(statusWriter);
    });
}

Ret StorLibC::getControllerLog(const Addr& addr, EnumLogTypeRequest type, char* buffer,
                               unsigned long& length) {
    return route<GetControllerLogMethod>(addr, "getControllerLog", [&](GetControllerLogMethod& m) {
        // The inner try is needed because route() also catches everything but knows nothing of
        // buffer and length. It deals with exceptions only; after an ordinary error code both stay
        // as the method left them.
        try {
            return m.getControllerLog(type, buffer, length, statusWriter);
        } catch (...) {
            // The caller must not read a half-written log.
            if (buffer != nullptr) buffer[0] = '\0';
            length = 0;
            // Passed on so that route() turns it into kException; swallowing it here would leave
            // the lambda without a result code.
            throw;
        }
    });
}

Ret StorLibC::clearControllerLog(const Addr& addr, EnumLogTypeRequest type) {
    return route<ClearControllerLogMethod>(addr, "clearControllerLog", [&](ClearControllerLogMethod& m) {
        return m.clearControllerLog(type, statusWriter);
    });
}

Ret StorLibC::scsiPassThru(const Addr& addr, SCSICommand& command) {
    return route<ScsiPassThruMethod>(
        addr, "scsiPassThru", [&](ScsiPassThruMethod& m) { return m.scsiPassThru(command, statusWriter); });
}

Ret StorLibC::pauseResumeIO(const Addr& addr, unsigned long timeout) {
    return route<PauseResumeIOMethod>(addr, "pauseResumeIO", [&](PauseResumeIOMethod& m) {
        return m.pauseResumeIO(timeout, statusWriter);
    });
}

Ret StorLibC::setLogicalDriveState(const Addr& addr, EnumLogicalDeviceState state) {
    return route<SetLogicalDriveStateMethod>(
        addr, "setLogicalDriveState",
        [&](SetLogicalDriveStateMethod& m) { return m.setLogicalDriveState(state, statusWriter); });
}

// ---- library-level operations ---------------------------------------------------------------------------

Ret StorLibC::buildSystemConfig() {
    // Stays kNoMethod when this object has no "buildConfig" method, or has one of another type.
    // The lookup is on the library itself, so no address is involved.
    Ret ret(kNoMethod);
    statusWriter.getStream().reset();
    try {
        if (auto* method = dynamic_cast<BuildConfigMethod*>(findMethod("buildConfig")))
            ret.setReturn(method->buildConfig(statusWriter));
    } catch (...) {
        ret.setReturn(kException);
    }
    return statusToRet(ret);
}

// Rebuilds the configuration and then writes the object tree to writer, so the tree is that of the
// fresh build.
Ret StorLibC::getSystemConfig(ApiXmlWriter& writer) {
    Ret ret(kNoMethod);
    statusWriter.getStream().reset();
    writer.getStream().reset();
    try {
        auto* build = dynamic_cast<BuildConfigMethod*>(findMethod("buildConfig"));
        auto* tree = dynamic_cast<GetObjectMethod*>(findMethod("getObjectTree"));
        // Both methods are looked up before either runs. If one is missing, the configuration is
        // not rebuilt and the result stays kNoMethod.
        if (build != nullptr && tree != nullptr) {
            const int built = build->buildConfig(statusWriter);
            // A failed build ends the work with its own code, and no tree is written from it.
            if (built != 0) {
                ret.setReturn(built);
            } else {
                const int result = tree->getObject(writer, statusWriter);
                // Overflow turns only a success into kDataOverflow; any other code of the tree
                // method is kept.
                ret.setReturn(result == 0 && writer.getStream().isOverflow() ? kDataOverflow : result);
                writer.getStream().terminate();
            }
        }
    } catch (...) {
        ret.setReturn(kException);
    }
    // Unlike the event and task logs, this one gets an entry on every outcome, including a missing
    // method or an exception.
    if (FILE* log = openLog(kConfigLog)) {
        std::fprintf(log, "\ntime=%lu", static_cast<unsigned long>(stor::seam::time()));
        if (ret.getReturn() != 0)
            std::fprintf(log, "ret.getReturn()==%lu, %s", static_cast<unsigned long>(ret.getReturn()),
                         statusWriter.getStream().terminate());
        else
            writeText(log, textOf(writer));
        std::fclose(log);
    }
    return statusToRet(ret);
}

Ret StorLibC::getControllerCount(unsigned long& count) {
    Ret ret(kNoMethod);
    statusWriter.getStream().reset();
    try {
        if (auto* method = dynamic_cast<GetControllerCountMethod*>(findMethod("getControllerCount"))) {
            ret.setReturn(method->getControllerCount(count, statusWriter));
            // A number set by a method that then reports failure is discarded, as it is after an
            // exception, so a failed count reads as 0.
            if (ret.getReturn() != 0) count = 0;
        }
    } catch (...) {
        count = 0;
        ret.setReturn(kException);
    }
    return statusToRet(ret);
}

// Tells only whether the address leads to a node: kNoObject if not, kNoMethod if so. The method
// name is not looked at and the bool is not written.
Ret StorLibC::supportsMethod(const Addr& addr, const char*, bool&) {
    statusWriter.getStream().reset();
    // No node of this system carries a "supportsMethod" method object, so a found node never answers.
    if (findObject(addr, true) == nullptr) return Ret(kNoObject);
    return Ret(kNoMethod);
}

// Creates a logical drive from an XML request instead of a LogicalDriveSpec. It goes through the
// general execute() of the method object, so no particular interface type is asked for.
Ret StorLibC::createLogicalDriveFromXml(const Addr& addr, const char* text) {
    statusWriter.getStream().reset();
    if (text == nullptr) {
        // The bad parameter is described in statusWriter, and kBadRequest is returned at once
        // without reading that status back into the result.
        statusWriter.writeBadParam("NULL xml buffer (pXmlBuffer)", 0);
        return Ret(kBadRequest);
    }
    Ret ret(kNoMethod);
    try {
        // The copy has to outlive the reader, which works inside it up to the end of execute().
        // size() - 1 leaves out the added NUL.
        std::vector<char> request = copyOf(text, std::strlen(text));
        ApiParameterReader reader(request.data(), request.size() - 1);
        StorObjectC* node = findObject(addr, true);
        if (node == nullptr) return Ret(kNoObject);
        if (ApiMethod* method = node->findMethod("createLogicalDrive"))
            ret.setReturn(method->execute(reader, dataWriter, statusWriter));
    } catch (...) {
        // A malformed request ends here as well and gives kException, whereas StorLibC::execute
        // reports it as kBadRequest.
        ret.setReturn(kException);
    }
    return statusToRet(ret);
}

// ---- execute --------------------------------------------------------------------------------------------

int StorLibC::execute(const char* execText, unsigned long execLength, const char* paramText,
                      unsigned long paramLength, char* dataBuffer, unsigned long* dataLength,
                      char* statusBuffer, unsigned long* statusLength) {
    // The lengths are in-out: capacity on entry, bytes written on return. They must be read before
    // they are zeroed below, and the zeroing means that each early return reports no output.
    const unsigned long dataCapacity = dataLength != nullptr ? *dataLength : 0;
    const unsigned long statusCapacity = statusLength != nullptr ? *statusLength : 0;
    if (dataLength != nullptr) *dataLength = 0;
    if (statusLength != nullptr) *statusLength = 0;
    if (execText == nullptr) return kNoExec;
    try {
        std::vector<char> exec = copyOf(execText, execLength);
        // The reader cuts up this copy and not the caller's request. It is set over the parameters
        // only after the method has been looked up, since the name and address come from the first
        // text.
        ApiParameterReader reader(exec.data(), execLength);
        Addr addr;
        const char* methodName = reader.readExec(&addr);
        if (methodName == nullptr) return kNoExec;

        ApiMethod* method = nullptr;
        // With a valid address the method is looked up only on the addressed node. Without one the
        // library itself is asked first and then the system, so a library method hides a system
        // method of the same name.
        if (addr.isValid()) {
            if (system == nullptr) return kNoMethod;
            StorObjectC* target = system->findObject(addr, true);
            if (target == nullptr) return kNoObject;
            method = target->findMethod(methodName);
        } else {
            method = findMethod(methodName);
            if (method == nullptr) {
                if (system == nullptr) return kNoMethod;
                method = system->findMethod(methodName);
            }
        }
        if (method == nullptr) return kNoMethod;

        // A buffer that holds nothing gets a writer of its own, and any output to it counts as overflow.
        const bool dataNone = dataBuffer == nullptr || dataCapacity == 0;
        const bool statusNone = statusBuffer == nullptr || statusCapacity == 0;
        ApiXmlWriter data(dataNone ? nullptr : dataBuffer, dataNone ? 0 : capacityOf(dataCapacity));
        ApiXmlWriter status(statusNone ? nullptr : statusBuffer, statusNone ? 0 : capacityOf(statusCapacity));
        // Declared outside the call so that it lives until execute() has returned, as the method
        // reads its parameters out of it.
        std::vector<char> param = copyOf(paramText, paramText != nullptr ? paramLength : 0);
        // Missing parameters stay distinct from empty ones: a null paramText sets the reader over
        // null, while an empty text gives it a valid pointer with length 0.
        reader.init(paramText != nullptr ? param.data() : nullptr, paramText != nullptr ? paramLength : 0);

        const int result = method->execute(reader, data, status);

        const VStream& dataStream = data.getStream();
        const VStream& statusStream = status.getStream();
        // Overflow outranks the method's own result, and data outranks status, so if both overflow
        // the answer is kDataOverflow. With no data buffer, 12 bytes of output already count. Both
        // lengths are still 0 on these returns.
        if (dataStream.isOverflow() || (dataNone && dataStream.getLength() > 0)) return kDataOverflow;
        if (statusStream.isOverflow() || (statusNone && statusStream.getLength() > 0)) return kStatusOverflow;
        if (!dataNone) data.getStream().terminate();
        if (!statusNone) status.getStream().terminate();
        // The lengths are set for any result of the method, not only for 0, so a caller can read
        // the status text of a failed operation.
        if (statusLength != nullptr) *statusLength = statusStream.getLength();
        if (dataLength != nullptr) *dataLength = dataStream.getLength();
        return result;
    } catch (const SimpleXmlException&) {
        // Covers malformed XML in the request and in the parameters, since the method reads the
        // latter inside this try.
        return kBadRequest;
    } catch (...) {
        return kException;
    }
}

// ---- KyxStorLibC ----------------------------------------------------------------------------------------

KyxStorLibC::KyxStorLibC(const BuildConfigMaker& buildConfig, const ControllerCountMaker& controllerCount) {
    // By the time this body runs the StorLibC part is complete, so the makers can register on it.
    // An empty maker is skipped, and the matching call, such as buildSystemConfig or
    // getControllerCount, then returns kNoMethod.
    traceConstruct("KyxStorLibC");
    // The method objects register themselves on this object.
    if (buildConfig) buildConfig(this);
    if (controllerCount) controllerCount(this);
}

// The children are deleted afterwards by StorLibC's destructor, when the KyxStorLibC part no
// longer exists, so they must not rely on it while being destroyed.
KyxStorLibC::~KyxStorLibC() { traceDestruct("KyxStorLibC"); }

// Accepts its own name and, through the base, "StorLib" too, so code that asks for a StorLib also
// takes this class.
bool KyxStorLibC::isInstanceOf(const char* name) const {
    return sameName(name, "KyxStorLib") || StorLibC::isInstanceOf(name);
}

const char* KyxStorLibC::typeName() const { return "KyxStorLib"; }

// Differs from typeName() on purpose of the return value alone: the serialized name is that of the
// base class, "StorLib", and "KyxStorLib" does not appear in it.
const char* KyxStorLibC::serializedName() const { return "StorLib"; }
