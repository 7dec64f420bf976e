// Takes the address of every function of kyxapi.h, so linking this file against the import library (or
// the Linux library) proves that each declared name, with its argument size, is exported.
#include "kyx/api/kyxapi.h"

namespace {

using AnyFunction = void (*)();

template <typename F>
AnyFunction erase(F f) {
    // The cast only gives functions of different signatures one common pointer type so they fit in
    // one table. The result is compared with null and must never be called, since a call through
    // the wrong function type is undefined.
    return reinterpret_cast<AnyFunction>(f);
}

}  // namespace

// C linkage keeps the symbol name unmangled, so C code or another file can refer to it by this
// plain name.
extern "C" int kyxapiLinkCheck() {
    // Each entry refers to its function's symbol, so the link fails when one cannot be resolved.
    // That link step is the real test; the count made at run time only uses the table.
    static const AnyFunction all[] = {
        erase(&KyxEnumAdaptersA), erase(&KyxOpenAdapter2A), erase(&KyxCloseAdapter), erase(&KyxGetOwnerId),
        erase(&KyxGetGeneralInformation), erase(&KyxGetGeneralInformation2Ex), erase(&KyxGetVersionStatus),
        erase(&KyxGetPCIIds), erase(&KyxVerifyContainerGetInfo), erase(&KyxVerifyContainerGetInfo2),
        erase(&KyxAlarm), erase(&KyxBattery), erase(&KyxGetCopyback), erase(&KyxGetContainerOptions),
        erase(&KyxGetRaid6Options), erase(&KyxGetAdapterSasPhyInfo), erase(&KyxEnumChannels),
        erase(&KyxEnclosureMgt), erase(&KyxGetStorageDeviceInfo), erase(&KyxGetSmartDeviceInfo),
        erase(&KyxGetDiskSasPhyInfo), erase(&KyxFailoverSpace), erase(&KyxGetContainerInfo2),
        erase(&KyxContainerGetCacheParams), erase(&KyxContainerSetCacheParams), erase(&KyxGetKyxPartitionInfo),
        erase(&KyxEnumDiskSets), erase(&KyxEnumDiskSetMembers), erase(&KyxGetDiskSetInfo),
        erase(&KyxGetNextDiskSetName), erase(&KyxDiskSet), erase(&KyxContainer),
        erase(&KyxCreatePrimaryContainer), erase(&KyxCreateSecondaryContainer), erase(&KyxCreateRAID50),
        erase(&KyxCreateRAID60), erase(&KyxMorphContainer), erase(&KyxInitStorageDeviceForKyx),
        erase(&KyxStorageDevice), erase(&KyxFailPartition), erase(&KyxSnapshot), erase(&KyxGetTaskList),
        erase(&KyxGetTaskDetails), erase(&KyxTask), erase(&KyxPollForEvent), erase(&KyxGetNvramEventLog),
        erase(&KyxResetNvramEventLog), erase(&KyxGetDeadDriveLog), erase(&KyxClearDeadDriveLog),
        erase(&KyxGetDriveErrorTable), erase(&KyxClearDriveErrorTable), erase(&KyxSendScsiCommand),
        erase(&KyxPauseResumeIo), erase(&KyxIsAdapterPausedEx), erase(&KyxVerifyContainer),
        erase(&KyxVerifyContainer2), erase(&KyxNvram), erase(&KyxSetCopyback), erase(&KyxCreateUFIfromFile),
        erase(&KyxUpdateFlashImages), erase(&KyxOnlineDiskDiagnostic), erase(&KyxOnlineControllerDiagnostic),
        erase(&KyxUnloadAPI),
    };
    int present = 0;
    // The comparison yields a bool, which adds 1 for a non-null address and 0 for a null one.
    for (AnyFunction f : all) present += f != nullptr;
    return present;
}

// The 63 must equal the number of table entries. With a 64th entry added and this number left
// alone, the count is 64 and the program exits with 1.
int main() { return kyxapiLinkCheck() == 63 ? 0 : 1; }
