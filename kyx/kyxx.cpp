// The typed kyxx functions that need an existing library object, and the name lookup. Each typed function
// holds the entry lock for its whole run, answers -11 when there is no library object (calling nothing),
// and otherwise hands its arguments, in order, to the library object's operation of the same name.
#include <climits>
#include <cstring>

#include "kyx/StorKyxLibrary.h"
#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/StorLibC.h"
#include "kyx/kyxx.h"

namespace {

// Answered without calling the library object. In both helpers below, this result leaves the
// caller's length cell and output arguments as they were.
constexpr int kNoLibrary = -11;
// Covers a null buffer as well as a short one. It is decided before the lock and the library
// lookup, so a short buffer gets -14 even when there is no library object and -11 would also
// apply.
constexpr int kBufferTooSmall = -14;
// The smallest caller buffer a text result is written into.
constexpr KyxxULong kMinimumBuffer = 64;

// Runs one operation under the entry lock. The callable is a template parameter, so each typed
// function passes a lambda holding just its own library call, while the lock and the -11 answer
// stay in one place. The callable finishes before this returns, which is why the lambdas can
// capture the caller's arguments by reference.
template <class Call>
Ret onLibrary(Call call) {
    // Must come before the pointer is fetched. kyxFinish deletes the library object, and holding
    // the lock from the lookup to the end of the call keeps the pointer valid while it is used.
    storkyx::EntryGuard guard(storkyx::entryLock());
    KyxStorLibC* library = storkyx::library();
    if (library == nullptr) return Ret(kNoLibrary);
    // The return value is built before the guard is destroyed, so the operation has fully ended
    // when the next thread gets in.
    return call(*library);
}

// A text result written into the caller's buffer: the length cell gives its capacity and receives the bytes
// written when the operation succeeded, 0 when it failed, and stays as it was when there is no library
// object. A null buffer or one below the minimum is refused before anything is touched.
template <class Call>
Ret intoCallerBuffer(char* buffer, KyxxULong& length, Call call) {
    // Checked without the lock, so a refused call never waits for another thread's operation. A
    // length of 63 is refused and 64 passes; on refusal the length cell keeps its value.
    if (buffer == nullptr || length < kMinimumBuffer) return Ret(kBufferTooSmall);
    storkyx::EntryGuard guard(storkyx::entryLock());
    // The writer counts in 32-bit signed sizes; a larger buffer is used up to that.
    ApiXmlWriter writer(buffer, length > KyxxULong(INT32_MAX) ? INT32_MAX : int32_t(length));
    // Looked up under the guard, as in onLibrary, and for the same reason.
    KyxStorLibC* library = storkyx::library();
    if (library == nullptr) return Ret(kNoLibrary);
    // Kept in a local because the length cell has to be settled from both the return code and the
    // writer before the function returns.
    const Ret ret = call(*library, writer);
    // The cell no longer holds the capacity after this, so a caller must set it again before each
    // call. With a capacity of 4096 and 900 bytes written it comes back as 900, and reusing it
    // would offer only 900 bytes; after a failure it is 0, and reusing it would be refused with
    // -14.
    length = ret.getReturn() == 0 ? KyxxULong(writer.getStream().getLength()) : 0;
    return ret;
}

}  // namespace

extern "C" {

// The pattern of most functions below: the lambda refers to the caller's own objects, makes no
// copy and checks no argument, so whatever judgement is made of an address or value is the
// operation's.
KYXX_ENTRY Ret kyxxDeleteLogicalDrive(const Addr& addr) {
    return onLibrary([&](KyxStorLibC& library) { return library.deleteLogicalDrive(addr); });
}

KYXX_ENTRY Ret kyxxSetLogicalDriveName(const Addr& addr, const char* name) {
    return onLibrary([&](KyxStorLibC& library) { return library.setLogicalDriveName(addr, name); });
}

KYXX_ENTRY Ret kyxxCreateLogicalDrive(const Addr& addr, const LogicalDriveSpec& spec) {
    return onLibrary([&](KyxStorLibC& library) { return library.createLogicalDrive(addr, spec); });
}

// Two different checks can answer -14 here. A length of 50 is refused by intoCallerBuffer and the
// cell stays 50. A length of 1000 passes that check but is below kKyxxMinEventsLength, so the
// refusal comes from the operation and the cell becomes 0.
KYXX_ENTRY Ret kyxxGetEvents(const Addr& addr, KyxxULong from, char* buffer, KyxxULong& length) {
    return intoCallerBuffer(buffer, length, [&](KyxStorLibC& library, ApiXmlWriter& data) {
        return library.getEvents(addr, from, data);
    });
}

// Shares the buffer rules of kyxxGetEvents, but the only minimum applied on this side is the 64
// bytes of intoCallerBuffer.
KYXX_ENTRY Ret kyxxGetTasks(const Addr& addr, char* buffer, KyxxULong& length) {
    return intoCallerBuffer(buffer, length,
                            [&](KyxStorLibC& library, ApiXmlWriter& data) { return library.getTasks(addr, data); });
}

KYXX_ENTRY Ret kyxxSetTaskPriority(const Addr& addr, KyxxULong taskId, EnumPriorityLevel priority) {
    return onLibrary([&](KyxStorLibC& library) { return library.setTaskPriority(addr, taskId, priority); });
}

KYXX_ENTRY Ret kyxxAbortTask(const Addr& addr, KyxxULong taskId) {
    return onLibrary([&](KyxStorLibC& library) { return library.abortTask(addr, taskId); });
}

KYXX_ENTRY Ret kyxxSetStripeSize(const Addr& addr, EnumStripeSize size) {
    return onLibrary([&](KyxStorLibC& library) { return library.setStripeSize(addr, size); });
}

// extern "C" fixes only the exported name. The vector reference still needs caller and storkyx to
// agree on the layout of std::vector and ChunkSpec.
KYXX_ENTRY Ret kyxxIncreaseLogicalDriveSize(const Addr& addr, const std::vector<ChunkSpec>& chunks,
                                            EnumPriorityLevel priority) {
    return onLibrary([&](KyxStorLibC& library) { return library.increaseLogicalDriveSize(addr, chunks, priority); });
}

KYXX_ENTRY Ret kyxxModifyLogicalDrive(const Addr& addr, const LogicalDriveSpec& spec) {
    return onLibrary([&](KyxStorLibC& library) { return library.modifyLogicalDrive(addr, spec); });
}

KYXX_ENTRY Ret kyxxCreateGlobalSpare(const Addr& addr) {
    return onLibrary([&](KyxStorLibC& library) { return library.createGlobalSpare(addr); });
}

KYXX_ENTRY Ret kyxxCreateDedicatedSpare(const Addr& addr, const AddrCollection& logicalDrives) {
    return onLibrary([&](KyxStorLibC& library) { return library.createDedicatedSpare(addr, logicalDrives); });
}

KYXX_ENTRY Ret kyxxDeleteSpare(const Addr& addr) {
    return onLibrary([&](KyxStorLibC& library) { return library.deleteSpare(addr); });
}

KYXX_ENTRY Ret kyxxSetDeviceState(const Addr& addr, EnumPhysicalDeviceState state) {
    return onLibrary([&](KyxStorLibC& library) { return library.setDeviceState(addr, state); });
}

KYXX_ENTRY Ret kyxxIdentifyDevice(const Addr& addr, EnumIdentifyOption option) {
    return onLibrary([&](KyxStorLibC& library) { return library.identifyDevice(addr, option); });
}

KYXX_ENTRY Ret kyxxSetAlarmState(const Addr& addr, EnumAlarmState state) {
    return onLibrary([&](KyxStorLibC& library) { return library.setAlarmState(addr, state); });
}

KYXX_ENTRY Ret kyxxSynchronizeLogicalDrive(const Addr& addr, bool fix) {
    return onLibrary([&](KyxStorLibC& library) { return library.synchronizeLogicalDrive(addr, fix); });
}

// Both modes have the same enumeration type, so swapping them would compile without complaint; the
// read mode goes first here and in the operation.
KYXX_ENTRY Ret kyxxSetLogicalDriveCache(const Addr& addr, EnumLogicalDriveCacheMode readMode,
                                        EnumLogicalDriveCacheMode writeMode) {
    return onLibrary([&](KyxStorLibC& library) { return library.setLogicalDriveCache(addr, readMode, writeMode); });
}

KYXX_ENTRY Ret kyxxSyncRescan(const Addr& addr) {
    return onLibrary([&](KyxStorLibC& library) { return library.syncRescan(addr); });
}

KYXX_ENTRY Ret kyxxAsyncRescan(const Addr& addr) {
    return onLibrary([&](KyxStorLibC& library) { return library.asyncRescan(addr); });
}

// The operation writes the answer straight into the caller's variable. With -11 it is never
// written, so the return code must be looked at before the answer.
KYXX_ENTRY Ret kyxxSupportsMethod(const Addr& addr, const char* methodName, bool& answer) {
    return onLibrary([&](KyxStorLibC& library) { return library.supportsMethod(addr, methodName, answer); });
}

// Five neighbouring arguments of one type: the compiler cannot notice a changed order, so this
// list and the call below must be kept in step by hand.
KYXX_ENTRY Ret kyxxInitializeLogicalDrive(const Addr& addr, KyxxULong highBlocks, KyxxULong lowBlocks,
                                          KyxxULong highOffset, KyxxULong lowOffset, KyxxULong blockMultiplier) {
    return onLibrary([&](KyxStorLibC& library) {
        return library.initializeLogicalDrive(addr, highBlocks, lowBlocks, highOffset, lowOffset, blockMultiplier);
    });
}

KYXX_ENTRY Ret kyxxStartBatteryCalibration(const Addr& addr) {
    return onLibrary([&](KyxStorLibC& library) { return library.startBatteryCalibration(addr); });
}

KYXX_ENTRY Ret kyxxSetControllerDataScrubbing(const Addr& addr, bool enable) {
    return onLibrary([&](KyxStorLibC& library) { return library.setControllerDataScrubbing(addr, enable); });
}

KYXX_ENTRY Ret kyxxSetControllerDataScrubbingRate(const Addr& addr, EnumPriorityLevel rate) {
    return onLibrary([&](KyxStorLibC& library) { return library.setControllerDataScrubbingRate(addr, rate); });
}

KYXX_ENTRY Ret kyxxStartHardDriveTask(const Addr& addr, EnumHardDriveTask task) {
    return onLibrary([&](KyxStorLibC& library) { return library.startHardDriveTask(addr, task); });
}

KYXX_ENTRY Ret kyxxRestartLogicalDriveMigration(const Addr& addr) {
    return onLibrary([&](KyxStorLibC& library) { return library.restartLogicalDriveMigration(addr); });
}

KYXX_ENTRY Ret kyxxCreateDiskSet(const Addr& addr, const AddrCollection& drives, const char* label) {
    return onLibrary([&](KyxStorLibC& library) { return library.createDiskSet(addr, drives, label); });
}

KYXX_ENTRY Ret kyxxAddDrivesToDiskSet(const Addr& addr, const AddrCollection& drives) {
    return onLibrary([&](KyxStorLibC& library) { return library.addDrivesToDiskSet(addr, drives); });
}

KYXX_ENTRY Ret kyxxRemoveDrivesFromDiskSet(const Addr& addr, const AddrCollection& drives) {
    return onLibrary([&](KyxStorLibC& library) { return library.removeDrivesFromDiskSet(addr, drives); });
}

KYXX_ENTRY Ret kyxxSetDiskSetOwnership(const Addr& addr, EnumClusterState owner) {
    return onLibrary([&](KyxStorLibC& library) { return library.setDiskSetOwnership(addr, owner); });
}

KYXX_ENTRY Ret kyxxSetDiskSetName(const Addr& addr, const char* name) {
    return onLibrary([&](KyxStorLibC& library) { return library.setDiskSetName(addr, name); });
}

KYXX_ENTRY Ret kyxxSetDiskSetSpareEnabled(const Addr& addr, bool enabled) {
    return onLibrary([&](KyxStorLibC& library) { return library.setDiskSetSpareEnabled(addr, enabled); });
}

// An array of this controller family is its disk set.
KYXX_ENTRY Ret kyxxDeleteArray(const Addr& addr) { return kyxxDeleteDiskSet(addr); }

// Also does the work of kyxxDeleteArray, which forwards here without taking the lock itself, so
// the lock is taken once on either path.
KYXX_ENTRY Ret kyxxDeleteDiskSet(const Addr& addr) {
    return onLibrary([&](KyxStorLibC& library) { return library.deleteDiskSet(addr); });
}

KYXX_ENTRY Ret kyxxDeleteAllArrays(const Addr& addr) {
    return onLibrary([&](KyxStorLibC& library) { return library.deleteAllArrays(addr); });
}

KYXX_ENTRY Ret kyxxInitializeHardDrive(const Addr& addr) {
    return onLibrary([&](KyxStorLibC& library) { return library.initializeHardDrive(addr); });
}

// Does not go through intoCallerBuffer: no writer is set up, and a null or short buffer reaches
// the operation as it is.
KYXX_ENTRY Ret kyxxGetControllerLog(const Addr& addr, EnumLogTypeRequest type, char* buffer, KyxxULong& length) {
    return onLibrary([&](KyxStorLibC& library) {
        // The operation counts in the platform's unsigned long; the interface's cell is 32 bits.
        unsigned long passed = length;
        // The operation gets a local because an unsigned long reference cannot bind to the 32-bit
        // cell; unsigned long is 64 bits wide on 64-bit Linux.
        const Ret ret = library.getControllerLog(addr, type, buffer, passed);
        // Copied back whatever the return code, unlike the text results, which report 0 on
        // failure. With no library object this lambda does not run and the cell is unchanged.
        length = KyxxULong(passed);
        return ret;
    });
}

KYXX_ENTRY Ret kyxxClearControllerLog(const Addr& addr, EnumLogTypeRequest type) {
    return onLibrary([&](KyxStorLibC& library) { return library.clearControllerLog(addr, type); });
}

// The command is passed by non-const reference, so the operation works on the caller's own object,
// not on a copy.
KYXX_ENTRY Ret kyxxScsiPassThru(const Addr& addr, SCSICommand& command) {
    return onLibrary([&](KyxStorLibC& library) { return library.scsiPassThru(addr, command); });
}

KYXX_ENTRY Ret kyxxPauseResumeIO(const Addr& addr, KyxxULong timeout) {
    return onLibrary([&](KyxStorLibC& library) { return library.pauseResumeIO(addr, timeout); });
}

KYXX_ENTRY Ret kyxxTestAllSpares(const Addr& addr) {
    return onLibrary([&](KyxStorLibC& library) { return library.testAllSpares(addr); });
}

KYXX_ENTRY Ret kyxxDownHardDrive(const Addr& addr, bool force) {
    return onLibrary([&](KyxStorLibC& library) { return library.downHardDrive(addr, force); });
}

// Differs from kyxxUpgradeControllerFirmware2 only in the last argument: true here asks for the
// image's controller check, false there leaves it out.
KYXX_ENTRY Ret kyxxUpgradeControllerFirmware(const Addr& addr, const char* fileName) {
    return onLibrary([&](KyxStorLibC& library) { return library.upgradeControllerFirmware(addr, fileName, true); });
}

KYXX_ENTRY Ret kyxxSetCopybackEnabled(const Addr& addr, bool enable) {
    return onLibrary([&](KyxStorLibC& library) { return library.setCopybackEnabled(addr, enable); });
}

KYXX_ENTRY Ret kyxxCreateCandidateSpare(const Addr& addr) {
    return onLibrary([&](KyxStorLibC& library) { return library.createCandidateSpare(addr); });
}

KYXX_ENTRY Ret kyxxSetLogicalDriveState(const Addr& addr, EnumLogicalDeviceState state) {
    return onLibrary([&](KyxStorLibC& library) { return library.setLogicalDriveState(addr, state); });
}

// Source and target have the same type, so only their order tells them apart.
KYXX_ENTRY Ret kyxxCreateSnapshot(const Addr& source, const Addr& target, bool backup) {
    return onLibrary([&](KyxStorLibC& library) { return library.createSnapshot(source, target, backup); });
}

KYXX_ENTRY Ret kyxxRemoveSnapshot(const Addr& addr) {
    return onLibrary([&](KyxStorLibC& library) { return library.removeSnapshot(addr); });
}

// The same operation as kyxxUpgradeControllerFirmware, with the controller check turned off by the
// final false.
KYXX_ENTRY Ret kyxxUpgradeControllerFirmware2(const Addr& addr, const char* fileName) {
    return onLibrary([&](KyxStorLibC& library) { return library.upgradeControllerFirmware(addr, fileName, false); });
}

// As with kyxxSupportsMethod, the flag means nothing after -11, since nothing has set it.
KYXX_ENTRY Ret kyxxIsControllerPaused(const Addr& addr, bool& paused) {
    return onLibrary([&](KyxStorLibC& library) { return library.isControllerPaused(addr, paused); });
}

KYXX_ENTRY Ret kyxxStartDiskDiagnostic(const Addr& addr, EnumDiskDiagType type) {
    return onLibrary([&](KyxStorLibC& library) { return library.startDiskDiagnostic(addr, type); });
}

KYXX_ENTRY Ret kyxxAbortDiskDiagnostic(const Addr& addr) {
    return onLibrary([&](KyxStorLibC& library) { return library.abortDiskDiagnostic(addr); });
}

// The state is not cleared here first; after -11 it still holds what the caller had in it. The
// same goes for kyxxGetDiskDiagnosticResults, which takes the same type.
KYXX_ENTRY Ret kyxxGetDiskDiagnosticProgress(const Addr& addr, DISK_DIAGNOSTIC_STATE& state) {
    return onLibrary([&](KyxStorLibC& library) { return library.getDiskDiagnosticProgress(addr, state); });
}

KYXX_ENTRY Ret kyxxGetDiskDiagnosticResults(const Addr& addr, DISK_DIAGNOSTIC_STATE& state) {
    return onLibrary([&](KyxStorLibC& library) { return library.getDiskDiagnosticResults(addr, state); });
}

KYXX_ENTRY Ret kyxxStartControllerDiagnostic(const Addr& addr, EnumAdapterDiagType type) {
    return onLibrary([&](KyxStorLibC& library) { return library.startControllerDiagnostic(addr, type); });
}

// Case-sensitive and in full; kyxxGetFnAddr itself is not among the names, since a caller can only have
// reached it through the operating system's loader.
KYXX_ENTRY void* kyxxGetFnAddr(const char* name) {
    // The address is kept untyped so that functions of different signatures fit one table; a
    // caller must cast it back to the exact type declared in the header before calling.
    struct Entry {
        const char* name;
        void* address;
    };
// Makes the text and the address from one token, so they cannot drift apart: kyxFinish becomes
// Entry{"kyxFinish", reinterpret_cast<void*>(&kyxFinish)}. The trailing comma separates the
// entries and is allowed after the last one.
#define KYXX_ADDRESS_OF(entry) Entry{#entry, reinterpret_cast<void*>(&entry)},
    // Sized by KYXX_ENTRY_POINTS, so a name added to that list is found here with no further edit,
    // provided it is declared and defined.
    static const Entry entries[] = {KYXX_ENTRY_POINTS(KYXX_ADDRESS_OF)};
#undef KYXX_ADDRESS_OF
    // Needed because strcmp must not be given a null pointer.
    if (name == nullptr) return nullptr;
    // A linear search in list order: "kyxxGetTasks" matches at the tenth entry, while
    // "kyxxGetTask" runs through the whole table and gets null. It takes no lock and needs no
    // library object, as it reads only the constant table.
    for (const Entry& entry : entries)
        if (std::strcmp(entry.name, name) == 0) return entry.address;
    return nullptr;
}

}  // extern "C"
