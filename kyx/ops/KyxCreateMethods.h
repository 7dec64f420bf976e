// Creating a Kyx logical drive and changing an existing one's RAID level, members, size or stripe size (a
// migration, "morph" in the controller library's terms). Each change goes through a read-write handle opened
// for the call and closed on every path; a request the controller refuses is reported as an "api" element,
// a request refused before that as a "badParam" element.
#pragma once

#include <vector>

#include "kyx/core/OperationMethods.h"

class LogicalDriveSpec;
class ChunkSpec;

// "createLogicalDrive" on a controller. Every member is checked (found, a hard drive or logical drive, with
// a Kyx attachment, free or the controller's, in contiguous groups of equal size for RAID 50 and 60) before
// any drive is prepared for the controller, so a refused request changes nothing. The status gets a "misc"
// element with the new container number after the create call (0 when the call was refused).
// 0, -1 (RAID level not supported by the controller), -2 (bad request), -5 (refused), -6 (no read-write
// handle), -9 (not a Kyx controller).
class KyxCreateLogicalDriveMethod : public CreateLogicalDriveMethod {
public:
    explicit KyxCreateLogicalDriveMethod(StorObjectC* owner);
    ~KyxCreateLogicalDriveMethod() override;
    int createLogicalDrive(const LogicalDriveSpec& spec, ApiXmlWriter& status) override;
};

// "modifyLogicalDrive" on a logical drive: a migration to the spec's RAID level, members and stripe size.
// 0, -2, -5, -6.
class KyxModifyLogicalDriveMethod : public ModifyLogicalDriveMethod {
public:
    explicit KyxModifyLogicalDriveMethod(StorObjectC* owner);
    ~KyxModifyLogicalDriveMethod() override;
    int modifyLogicalDrive(const LogicalDriveSpec& spec, ApiXmlWriter& status) override;
};

// "increaseLogicalDriveSize" on a logical drive: a migration to more space (the first chunk's size per
// member), with new member drives where the chunks name them. 0, -2, -5, -6.
class KyxIncreaseLogicalDriveSizeMethod : public IncreaseLogicalDriveSizeMethod {
public:
    explicit KyxIncreaseLogicalDriveSizeMethod(StorObjectC* owner);
    ~KyxIncreaseLogicalDriveSizeMethod() override;
    int increaseLogicalDriveSize(const std::vector<ChunkSpec>& chunks, EnumPriorityLevel priority,
                                 ApiXmlWriter& status) override;
};

// "setStripeSize" on a logical drive: a migration to another stripe size. 0, -2, -5, -6.
class KyxSetStripeSizeMethod : public SetStripeSizeMethod {
public:
    explicit KyxSetStripeSizeMethod(StorObjectC* owner);
    ~KyxSetStripeSizeMethod() override;
    int setStripeSize(EnumStripeSize size, ApiXmlWriter& status) override;
};
