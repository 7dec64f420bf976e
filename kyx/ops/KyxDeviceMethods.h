// Operations on devices behind a Kyx controller: device state, hot spares (global, dedicated, candidate),
// identify, drive tasks, initialisation, taking a drive down, disk diagnostics, SCSI pass-through and the
// alarm of an enclosure.
//
// Every state-changing operation opens a read-write handle of its own for the call and closes it on every
// path (-6, with an "api" element, when it cannot be opened); a refusal of the controller library is an
// "api" element with the call's text and status, and -5. A target of the wrong kind or a device without its
// controller-library record answers -2.
#pragma once

#include <cstdint>

#include "kyx/api/kyxapi.h"
#include "kyx/core/OperationMethods.h"

class ApiXmlWriter;
class KyxPhysicalDeviceAttach;
class SCSICommand;

// "setDeviceState": 5 verifies and replaces the drive, 2 fails it through the first partition of a logical
// drive that lies on it (-2 when none does); any other state -2 before anything is opened.
class KyxSetDeviceStateMethod : public SetDeviceStateMethod {
public:
    explicit KyxSetDeviceStateMethod(StorObjectC* owner);
    ~KyxSetDeviceStateMethod() override;
    int setDeviceState(EnumPhysicalDeviceState state, ApiXmlWriter& status) override;
};

// "createGlobalSpare": the drive (prepared for the controller first when it is not) becomes a global spare.
class KyxCreateGlobalSpareMethod : public CreateGlobalSpareMethod {
public:
    explicit KyxCreateGlobalSpareMethod(StorObjectC* owner);
    ~KyxCreateGlobalSpareMethod() override;
    int createGlobalSpare(ApiXmlWriter& status) override;
};

// "createDedicatedSpare": the drive becomes a dedicated spare of each logical drive named, in order; the
// first refusal stops. An address that names no logical drive of the drive's controller answers -2; an
// empty list 0.
class KyxCreateDedicatedSpareMethod : public CreateDedicatedSpareMethod {
public:
    explicit KyxCreateDedicatedSpareMethod(StorObjectC* owner);
    ~KyxCreateDedicatedSpareMethod() override;
    int createDedicatedSpare(const AddrCollection& logicalDrives, ApiXmlWriter& status) override;
};

// "deleteSpare": removes every spare role the drive has: candidate, global, then dedicated for each logical
// drive it serves; the first refusal stops.
class KyxDeleteSpareMethod : public DeleteSpareMethod {
public:
    explicit KyxDeleteSpareMethod(StorObjectC* owner);
    ~KyxDeleteSpareMethod() override;
    int deleteSpare(ApiXmlWriter& status) override;
};

// "createCandidateSpare".
class KyxCreateCandidateSpareMethod : public CreateCandidateSpareMethod {
public:
    explicit KyxCreateCandidateSpareMethod(StorObjectC* owner);
    ~KyxCreateCandidateSpareMethod() override;
    int createCandidateSpare(ApiXmlWriter& status) override;
};

// "identifyDevice" (option 0 starts, any other value stops) on a hard drive, a logical drive (the drives of
// its data chunks), an enclosure, or any node above drives (a channel, a controller: every hard drive below
// it). A drive outside enclosures blinks through the controller; a drive in an SES enclosure through its
// element of the enclosure's control page; a drive in a SAF-TE enclosure through its slot. Every drive is
// tried; the result is the last failure, else 0. The SES control page sent is never longer than the page
// buffer the enclosure read.
class KyxIdentifyDeviceMethod : public IdentifyDeviceMethod {
public:
    // Blink time of a drive identified through the controller.
    static constexpr DWORD kBlinkSeconds = 3600;

    explicit KyxIdentifyDeviceMethod(StorObjectC* owner);
    ~KyxIdentifyDeviceMethod() override;
    int identifyDevice(EnumIdentifyOption option, ApiXmlWriter& status) override;
};

// "startHardDriveTask": task 1 clears the drive, 2 verifies and replaces, 3 exercises it.
class KyxStartHardDriveTaskMethod : public StartHardDriveTaskMethod {
public:
    explicit KyxStartHardDriveTaskMethod(StorObjectC* owner);
    ~KyxStartHardDriveTaskMethod() override;
    int startHardDriveTask(EnumHardDriveTask task, ApiXmlWriter& status) override;
};

// "initializeHardDrive": prepares the drive for the controller.
class KyxInitializeHardDriveMethod : public InitializeHardDriveMethod {
public:
    explicit KyxInitializeHardDriveMethod(StorObjectC* owner);
    ~KyxInitializeHardDriveMethod() override;
    int initializeHardDrive(ApiXmlWriter& status) override;
};

// "downHardDrive": true takes the drive down, false brings it up again.
class KyxDownHardDriveMethod : public DownHardDriveMethod {
public:
    explicit KyxDownHardDriveMethod(StorObjectC* owner);
    ~KyxDownHardDriveMethod() override;
    int downHardDrive(bool force, ApiXmlWriter& status) override;
};

// "diskDiagnostic": start (type 1 quick, 2 full, any other the controller's other test), abort, and the
// progress and results into the caller's record, which is left to the caller to read.
class KyxDiskDiagnosticMethod : public DiskDiagnosticMethod {
public:
    explicit KyxDiskDiagnosticMethod(StorObjectC* owner);
    ~KyxDiskDiagnosticMethod() override;
    int startDiskDiagnostic(EnumDiskDiagType type, ApiXmlWriter& status) override;
    int abortDiskDiagnostic(ApiXmlWriter& status) override;
    int getDiskDiagnosticProgress(DISK_DIAGNOSTIC_STATE& state, ApiXmlWriter& status) override;
    int getDiskDiagnosticResults(DISK_DIAGNOSTIC_STATE& state, ApiXmlWriter& status) override;

private:
    int run(DWORD operation, DISK_DIAGNOSTIC_STATE& state, const char* refusal, ApiXmlWriter& status);
};

// "scsiPassThru": one SCSI command to the device through the controller's primary handle. 0 when the
// device answered good (also with fewer or more data bytes than the buffer holds); -2 not a physical device
// or no attachment; -5 the controller library refused (an "api" element with its status); -4 any other
// SCSI status (an "api" element with it).
class KyxScsiPassThruMethod : public ScsiPassThruMethod {
public:
    explicit KyxScsiPassThruMethod(StorObjectC* owner);
    ~KyxScsiPassThruMethod() override;
    int scsiPassThru(SCSICommand& command, ApiXmlWriter& status) override;
    // The same, also giving the data bytes the device moved (0 when nothing was sent).
    int passThrough(SCSICommand& command, ApiXmlWriter& status, uint32_t& moved);
};

// "setAlarmState" of an enclosure: 3 silences its alarm, 4 sounds it; any other state -2.
class KyxSetEnclosureAlarmStateMethod : public SetAlarmStateMethod {
public:
    explicit KyxSetEnclosureAlarmStateMethod(StorObjectC* owner);
    ~KyxSetEnclosureAlarmStateMethod() override;
    int setAlarmState(EnumAlarmState state, ApiXmlWriter& status) override;
};

namespace kyx {

// Runs a node's own "scsiPassThru" method, its status elements discarded. -1 when the node has none.
int passThrough(StorObjectC* node, SCSICommand& command, uint32_t& moved);

// The drive's device attachment with its controller-library record, or null after writing the "badParam"
// element that says what is missing.
KyxPhysicalDeviceAttach* driveAttachment(StorObjectC* drive, ApiXmlWriter& status);

// A drive the controller does not use yet (usage free, foreign or unknown) is prepared for it first: 0, or
// -5 after writing the refusal.
int prepareIfNeeded(KYX_HANDLE handle, const KyxPhysicalDeviceAttach& attach, ApiXmlWriter& status);

}  // namespace kyx
