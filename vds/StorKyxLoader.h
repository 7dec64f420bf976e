// The binding of storkyx: the process-wide table of its 62 entry points, the loader that fills it by name,
// and the one way the provider calls through it.
//
// vykhwprv does not link storkyx. At start-up StorKyxLoader loads "storkyx.dll" (libstorkyx.so found
// through the loader's search on Linux), binds kyxxGetFnAddr through the operating system's loader and the
// 61 other names through kyxxGetFnAddr, in slot order; the server does not start when one is missing. The
// declarations of the entry points are storkyx's own (kyx/kyxx.h): the slots carry their types from there.
//
// Every call goes through callKyxx, which holds the process-wide kyxx lock around the call alone: storkyx
// keeps one library object and one tree for the whole process, and the provider calls it from COM threads,
// subsystem workers and refreshes at once. The kyxx lock is the innermost lock of the provider: nothing
// else is locked while it is held, so it can never take part in a deadlock. The table itself is written
// only while loading and unloading, and read without a lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>

#include "kyx/kyxx.h"
#include "platform/win32.h"
#include "vds/VdsException.h"

// The slots after kyxxGetFnAddr (slot 0), in table order.
#define VDS_KYXX_SLOTS(X)                                                                                      \
    X(kyxExecute) X(kyxFinish) X(kyxxBuildSystemConfig) X(kyxxGetSystemConfig) X(kyxxGetControllerCount)       \
    X(kyxxCreateLogicalDrive) X(kyxxDeleteLogicalDrive) X(kyxxSetLogicalDriveName) X(kyxxGetEvents)           \
    X(kyxxGetTasks) X(kyxxSetTaskPriority) X(kyxxAbortTask) X(kyxxSetStripeSize) X(kyxxIncreaseLogicalDriveSize) \
    X(kyxxModifyLogicalDrive) X(kyxxCreateGlobalSpare) X(kyxxCreateDedicatedSpare) X(kyxxDeleteSpare)         \
    X(kyxxSetDeviceState) X(kyxxIdentifyDevice) X(kyxxSetAlarmState) X(kyxxSynchronizeLogicalDrive)           \
    X(kyxxSetLogicalDriveCache) X(kyxxSyncRescan) X(kyxxAsyncRescan) X(kyxxSupportsMethod)                    \
    X(kyxxInitializeLogicalDrive) X(kyxxStartBatteryCalibration) X(kyxxSetControllerDataScrubbing)            \
    X(kyxxSetControllerDataScrubbingRate) X(kyxxStartHardDriveTask) X(kyxxRestartLogicalDriveMigration)       \
    X(kyxxCreateDiskSet) X(kyxxAddDrivesToDiskSet) X(kyxxRemoveDrivesFromDiskSet) X(kyxxSetDiskSetOwnership) \
    X(kyxxSetDiskSetName) X(kyxxSetDiskSetSpareEnabled) X(kyxxDeleteArray) X(kyxxDeleteDiskSet)               \
    X(kyxxDeleteAllArrays) X(kyxxInitializeHardDrive) X(kyxxGetControllerLog) X(kyxxClearControllerLog)       \
    X(kyxxScsiPassThru) X(kyxxPauseResumeIO) X(kyxxTestAllSpares) X(kyxxDownHardDrive)                        \
    X(kyxxUpgradeControllerFirmware) X(kyxxSetCopybackEnabled) X(kyxxCreateCandidateSpare)                    \
    X(kyxxSetLogicalDriveState) X(kyxxCreateSnapshot) X(kyxxRemoveSnapshot) X(kyxxUpgradeControllerFirmware2) \
    X(kyxxIsControllerPaused) X(kyxxStartDiskDiagnostic) X(kyxxAbortDiskDiagnostic)                           \
    X(kyxxGetDiskDiagnosticProgress) X(kyxxGetDiskDiagnosticResults) X(kyxxStartControllerDiagnostic)

// The slot numbers: KyxxSlot::kyxxGetSystemConfig is 4.
enum class KyxxSlot : int {
    kyxxGetFnAddr = 0,
#define VDS_KYXX_ENUM(name) name,
    VDS_KYXX_SLOTS(VDS_KYXX_ENUM)
#undef VDS_KYXX_ENUM
        count
};
inline constexpr size_t kKyxxSlotCount = static_cast<size_t>(KyxxSlot::count);
static_assert(kKyxxSlotCount == 62);
static_assert(kKyxxSlotCount == 1 + kKyxxEntryPointCount, "one slot per name storkyx answers, and slot 0");

// The function type of each slot, from storkyx's own declaration.
template <KyxxSlot S>
struct KyxxSlotType;
template <>
struct KyxxSlotType<KyxxSlot::kyxxGetFnAddr> {
    using type = decltype(&::kyxxGetFnAddr);
};
#define VDS_KYXX_TYPE(name)                  \
    template <>                              \
    struct KyxxSlotType<KyxxSlot::name> {    \
        using type = decltype(&::name);      \
    };
VDS_KYXX_SLOTS(VDS_KYXX_TYPE)
#undef VDS_KYXX_TYPE

// The name of a slot ("kyxxGetSystemConfig"), or null past the end.
const char* kyxxSlotName(KyxxSlot slot);

// Binding failed: the last error at the moment it failed, and the name that was not answered (null when
// the library itself could not be loaded or had no kyxxGetFnAddr).
class StorKyxLoaderException {
public:
    StorKyxLoaderException(DWORD lastError, const char* missingName) : lastError(lastError), missingName(missingName) {}
    DWORD getLastError() const { return lastError; }
    const char* getMissingName() const { return missingName; }

private:
    DWORD lastError;
    const char* missingName;
};

class StorKyxLoader {
public:
    StorKyxLoader() = default;
    StorKyxLoader(const StorKyxLoader&) = delete;
    StorKyxLoader& operator=(const StorKyxLoader&) = delete;
    // Frees storkyx when it was loaded (even by a load that failed later) and empties the table, so that a
    // call after this fails instead of running unloaded code. kyxFinish is not called here: the server loop
    // calls it before its loader goes, once no provider is left to use storkyx's library object.
    ~StorKyxLoader();

    // Loads storkyx (after unloading what an earlier load of this loader left) and fills the table in slot order; the first unanswered name raises
    // StorKyxLoaderException and leaves the later slots unset. The module stays with the loader either way.
    void load();

    HMODULE getModule() const { return module; }

    // The slot's current pointer (null when unset).
    static void* slot(KyxxSlot s) { return table()[static_cast<size_t>(s)].load(std::memory_order_acquire); }

private:
    static std::atomic<void*>* table();
    void unload();

    HMODULE module = nullptr;
};

namespace vds {

// The process-wide kyxx lock. Hold it around one call into storkyx and nothing else.
std::mutex& kyxxLock();

// Calls the entry point of slot S under the kyxx lock: callKyxx<KyxxSlot::kyxxSyncRescan>(addr). An unset
// slot (storkyx not loaded) raises VdsException(E_UNEXPECTED) instead of calling through a null pointer.
template <KyxxSlot S, class... Args>
auto callKyxx(Args&&... args) {
    auto function = reinterpret_cast<typename KyxxSlotType<S>::type>(StorKyxLoader::slot(S));
    if (function == nullptr) throw VdsException("StorKyxLoader::call()", "kyxx function not bound", E_UNEXPECTED);
    std::lock_guard<std::mutex> hold(kyxxLock());
    return function(std::forward<Args>(args)...);
}

}  // namespace vds
