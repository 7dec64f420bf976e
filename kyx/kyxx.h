// The kyxx function interface of storkyx: the XML command entry kyxExecute, the shutdown entry kyxFinish,
// the name lookup kyxxGetFnAddr and the typed kyxx functions, each over one operation of the process-wide
// library object. Programs that drive Kyx controllers without the Java bridge load storkyx by file name and
// bind these names; this header is the one declaration of them, for storkyx and its callers alike.
//
// Types that cross the interface: `Ret` returned by value, `Addr`, `AddrCollection`, `SCSICommand`,
// `LogicalDriveSpec`, `ChunkSpec`, `DISK_DIAGNOSTIC_STATE` and the enumerations by reference; caller and
// storkyx are built from one tree, so both see one layout. Every count, length and number the interface
// carries is a 32-bit unsigned value (`KyxxULong`) on every platform, as the Windows `unsigned long` is.
//
// Results: -11 no library object (kyxExecute's int result or a typed function's return code), -14 a caller
// buffer too small, otherwise the library object's codes (see kyx/core/StorLibC.h). Text results are
// written into buffers the caller owns and sizes; storkyx never hands out memory here.
//
// Every entry point takes one process-wide lock, so calls from several threads run one at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "kyx/api/kyxapi.h"
#include "kyx/core/DiagnosticTypes.h"
#include "storlib/Addr.h"
#include "storlib/Enums.h"
#include "storlib/LogicalDriveSpec.h"
#include "storlib/Ret.h"
#include "storlib/SCSICommand.h"


using KyxxULong = uint32_t;

// The least length kyxxGetEvents takes: an event the controller hands over can never be read again, so the
// event log's opening and closing lines and the longest line one event can give must fit before it polls.
inline constexpr KyxxULong kKyxxMinEventsLength = 2427;

// Inside storkyx the definitions are exported; callers bind the names at run time.
#if defined(STORKYX_BUILD) && defined(_WIN32)
#define KYXX_ENTRY __declspec(dllexport)
#elif defined(STORKYX_BUILD)
#define KYXX_ENTRY __attribute__((visibility("default")))
#else
#define KYXX_ENTRY
#endif

extern "C" {

// Runs the method the exec text names on the node it addresses. The length cells give the capacities of
// the data and status buffers and receive the bytes written (0 on every failure of the library itself).
KYXX_ENTRY int kyxExecute(const char* execText, KyxxULong execLength, const char* paramText,
                          KyxxULong paramLength, char* dataBuffer, KyxxULong* dataLength, char* statusBuffer,
                          KyxxULong* statusLength);
// Deletes the library object (its tree, closing every controller handle) and unloads the controller
// library; does nothing when there is no library object.
KYXX_ENTRY void kyxFinish();
// The entry point of that exact name, or null.
KYXX_ENTRY void* kyxxGetFnAddr(const char* name);

KYXX_ENTRY Ret kyxxBuildSystemConfig();
// The buffer receives the configuration XML, NUL-terminated; -14 when it is null, below 64 bytes or too small.
KYXX_ENTRY Ret kyxxGetSystemConfig(char* buffer, KyxxULong capacity);
KYXX_ENTRY Ret kyxxGetControllerCount(KyxxULong& count);
KYXX_ENTRY Ret kyxxDeleteLogicalDrive(const Addr& addr);
KYXX_ENTRY Ret kyxxSetLogicalDriveName(const Addr& addr, const char* name);
KYXX_ENTRY Ret kyxxCreateLogicalDrive(const Addr& addr, const LogicalDriveSpec& spec);
// kyxxGetEvents, kyxxGetTasks: a null buffer or a length below 64 answers -14; the length cell gives the
// capacity and receives the bytes written when the return code is 0, else 0. kyxxGetEvents needs at least
// kKyxxMinEventsLength (2,427) bytes: with less it answers -14 before it takes any event from the controller;
// with more it takes only as many as the buffer can still deliver, and the rest wait for the next call.
KYXX_ENTRY Ret kyxxGetEvents(const Addr& addr, KyxxULong from, char* buffer, KyxxULong& length);
KYXX_ENTRY Ret kyxxGetTasks(const Addr& addr, char* buffer, KyxxULong& length);
KYXX_ENTRY Ret kyxxSetTaskPriority(const Addr& addr, KyxxULong taskId, EnumPriorityLevel priority);
KYXX_ENTRY Ret kyxxAbortTask(const Addr& addr, KyxxULong taskId);
KYXX_ENTRY Ret kyxxSetStripeSize(const Addr& addr, EnumStripeSize size);
KYXX_ENTRY Ret kyxxIncreaseLogicalDriveSize(const Addr& addr, const std::vector<ChunkSpec>& chunks,
                                            EnumPriorityLevel priority);
KYXX_ENTRY Ret kyxxModifyLogicalDrive(const Addr& addr, const LogicalDriveSpec& spec);
KYXX_ENTRY Ret kyxxCreateGlobalSpare(const Addr& addr);
KYXX_ENTRY Ret kyxxCreateDedicatedSpare(const Addr& addr, const AddrCollection& logicalDrives);
KYXX_ENTRY Ret kyxxDeleteSpare(const Addr& addr);
KYXX_ENTRY Ret kyxxSetDeviceState(const Addr& addr, EnumPhysicalDeviceState state);
KYXX_ENTRY Ret kyxxIdentifyDevice(const Addr& addr, EnumIdentifyOption option);
KYXX_ENTRY Ret kyxxSetAlarmState(const Addr& addr, EnumAlarmState state);
KYXX_ENTRY Ret kyxxSynchronizeLogicalDrive(const Addr& addr, bool fix);
KYXX_ENTRY Ret kyxxSetLogicalDriveCache(const Addr& addr, EnumLogicalDriveCacheMode readMode,
                                        EnumLogicalDriveCacheMode writeMode);
KYXX_ENTRY Ret kyxxSyncRescan(const Addr& addr);
KYXX_ENTRY Ret kyxxAsyncRescan(const Addr& addr);
KYXX_ENTRY Ret kyxxSupportsMethod(const Addr& addr, const char* methodName, bool& answer);
KYXX_ENTRY Ret kyxxInitializeLogicalDrive(const Addr& addr, KyxxULong highBlocks, KyxxULong lowBlocks,
                                          KyxxULong highOffset, KyxxULong lowOffset, KyxxULong blockMultiplier);
KYXX_ENTRY Ret kyxxStartBatteryCalibration(const Addr& addr);
KYXX_ENTRY Ret kyxxSetControllerDataScrubbing(const Addr& addr, bool enable);
KYXX_ENTRY Ret kyxxSetControllerDataScrubbingRate(const Addr& addr, EnumPriorityLevel rate);
KYXX_ENTRY Ret kyxxStartHardDriveTask(const Addr& addr, EnumHardDriveTask task);
KYXX_ENTRY Ret kyxxRestartLogicalDriveMigration(const Addr& addr);
KYXX_ENTRY Ret kyxxCreateDiskSet(const Addr& addr, const AddrCollection& drives, const char* label);
KYXX_ENTRY Ret kyxxAddDrivesToDiskSet(const Addr& addr, const AddrCollection& drives);
KYXX_ENTRY Ret kyxxRemoveDrivesFromDiskSet(const Addr& addr, const AddrCollection& drives);
KYXX_ENTRY Ret kyxxSetDiskSetOwnership(const Addr& addr, EnumClusterState owner);
KYXX_ENTRY Ret kyxxSetDiskSetName(const Addr& addr, const char* name);
KYXX_ENTRY Ret kyxxSetDiskSetSpareEnabled(const Addr& addr, bool enabled);
// The same as kyxxDeleteDiskSet.
KYXX_ENTRY Ret kyxxDeleteArray(const Addr& addr);
KYXX_ENTRY Ret kyxxDeleteDiskSet(const Addr& addr);
KYXX_ENTRY Ret kyxxDeleteAllArrays(const Addr& addr);
KYXX_ENTRY Ret kyxxInitializeHardDrive(const Addr& addr);
// The buffer and length pass through unchanged; the operation needs at least 512 bytes.
KYXX_ENTRY Ret kyxxGetControllerLog(const Addr& addr, EnumLogTypeRequest type, char* buffer, KyxxULong& length);
KYXX_ENTRY Ret kyxxClearControllerLog(const Addr& addr, EnumLogTypeRequest type);
KYXX_ENTRY Ret kyxxScsiPassThru(const Addr& addr, SCSICommand& command);
KYXX_ENTRY Ret kyxxPauseResumeIO(const Addr& addr, KyxxULong timeout);
KYXX_ENTRY Ret kyxxTestAllSpares(const Addr& addr);
KYXX_ENTRY Ret kyxxDownHardDrive(const Addr& addr, bool force);
// With the image's controller check.
KYXX_ENTRY Ret kyxxUpgradeControllerFirmware(const Addr& addr, const char* fileName);
KYXX_ENTRY Ret kyxxSetCopybackEnabled(const Addr& addr, bool enable);
KYXX_ENTRY Ret kyxxCreateCandidateSpare(const Addr& addr);
KYXX_ENTRY Ret kyxxSetLogicalDriveState(const Addr& addr, EnumLogicalDeviceState state);
KYXX_ENTRY Ret kyxxCreateSnapshot(const Addr& source, const Addr& target, bool backup);
KYXX_ENTRY Ret kyxxRemoveSnapshot(const Addr& addr);
// Without the image's controller check.
KYXX_ENTRY Ret kyxxUpgradeControllerFirmware2(const Addr& addr, const char* fileName);
KYXX_ENTRY Ret kyxxIsControllerPaused(const Addr& addr, bool& paused);
KYXX_ENTRY Ret kyxxStartDiskDiagnostic(const Addr& addr, EnumDiskDiagType type);
KYXX_ENTRY Ret kyxxAbortDiskDiagnostic(const Addr& addr);
KYXX_ENTRY Ret kyxxGetDiskDiagnosticProgress(const Addr& addr, DISK_DIAGNOSTIC_STATE& state);
KYXX_ENTRY Ret kyxxGetDiskDiagnosticResults(const Addr& addr, DISK_DIAGNOSTIC_STATE& state);
KYXX_ENTRY Ret kyxxStartControllerDiagnostic(const Addr& addr, EnumAdapterDiagType type);

}  // extern "C"

// The names kyxxGetFnAddr answers, in this order: kyxExecute, kyxFinish, then the typed functions.
// X(name) is expanded once per name; callers use it to build their slot tables and check them against
// the declarations above (decltype(&name)).
#define KYXX_ENTRY_POINTS(X)                                                                            \
    X(kyxExecute) X(kyxFinish) X(kyxxBuildSystemConfig) X(kyxxGetSystemConfig) X(kyxxGetControllerCount) \
    X(kyxxDeleteLogicalDrive) X(kyxxSetLogicalDriveName) X(kyxxCreateLogicalDrive) X(kyxxGetEvents)     \
    X(kyxxGetTasks) X(kyxxSetTaskPriority) X(kyxxAbortTask) X(kyxxSetStripeSize)                        \
    X(kyxxIncreaseLogicalDriveSize) X(kyxxModifyLogicalDrive) X(kyxxCreateGlobalSpare)                  \
    X(kyxxCreateDedicatedSpare) X(kyxxDeleteSpare) X(kyxxSetDeviceState) X(kyxxIdentifyDevice)          \
    X(kyxxSetAlarmState) X(kyxxSynchronizeLogicalDrive) X(kyxxSetLogicalDriveCache) X(kyxxSyncRescan)   \
    X(kyxxAsyncRescan) X(kyxxSupportsMethod) X(kyxxInitializeLogicalDrive) X(kyxxStartBatteryCalibration) \
    X(kyxxSetControllerDataScrubbing) X(kyxxSetControllerDataScrubbingRate) X(kyxxStartHardDriveTask)   \
    X(kyxxRestartLogicalDriveMigration) X(kyxxCreateDiskSet) X(kyxxAddDrivesToDiskSet)                  \
    X(kyxxRemoveDrivesFromDiskSet) X(kyxxSetDiskSetOwnership) X(kyxxSetDiskSetName)                     \
    X(kyxxSetDiskSetSpareEnabled) X(kyxxDeleteArray) X(kyxxDeleteDiskSet) X(kyxxDeleteAllArrays)        \
    X(kyxxInitializeHardDrive) X(kyxxGetControllerLog) X(kyxxClearControllerLog) X(kyxxScsiPassThru)    \
    X(kyxxPauseResumeIO) X(kyxxTestAllSpares) X(kyxxDownHardDrive) X(kyxxUpgradeControllerFirmware)     \
    X(kyxxSetCopybackEnabled) X(kyxxCreateCandidateSpare) X(kyxxSetLogicalDriveState)                   \
    X(kyxxCreateSnapshot) X(kyxxRemoveSnapshot) X(kyxxUpgradeControllerFirmware2)                       \
    X(kyxxIsControllerPaused) X(kyxxStartDiskDiagnostic) X(kyxxAbortDiskDiagnostic)                     \
    X(kyxxGetDiskDiagnosticProgress) X(kyxxGetDiskDiagnosticResults) X(kyxxStartControllerDiagnostic)

// How many names that is.
#define KYXX_COUNT_ONE(name) +1
inline constexpr int kKyxxEntryPointCount = 0 KYXX_ENTRY_POINTS(KYXX_COUNT_ONE);
#undef KYXX_COUNT_ONE
static_assert(kKyxxEntryPointCount == 61);
