// The operations on one Kyx logical drive besides creation and migration: delete, rename, cache settings,
// verify, initialise, restart of an interrupted migration, forcing the state back to OKAY, and snapshots.
// Each change goes through a read-write handle opened for the call and closed on every path (-6 when it
// cannot be opened); a call the controller library refuses is reported as an "api" element and -5.
#pragma once

#include <cstddef>

#include "kyx/core/OperationMethods.h"

// "deleteLogicalDrive": the container goes, whatever it holds. -9 on a node that is no Kyx logical drive.
class KyxDeleteLogicalDriveMethod : public DeleteLogicalDriveMethod {
public:
    explicit KyxDeleteLogicalDriveMethod(StorObjectC* owner);
    ~KyxDeleteLogicalDriveMethod() override;
    int deleteLogicalDrive(ApiXmlWriter& status) override;
};

// "setLogicalDriveName": at most 16 characters (-8 for a longer or missing name, before anything is asked).
class KyxSetLogicalDriveNameMethod : public SetLogicalDriveNameMethod {
public:
    static constexpr size_t kMaxName = 16;

    explicit KyxSetLogicalDriveNameMethod(StorObjectC* owner);
    ~KyxSetLogicalDriveNameMethod() override;
    int setLogicalDriveName(const char* name, ApiXmlWriter& status) override;
};

// "setLogicalDriveCache": read cache off or on, write cache off, always or only while protected; "no
// change" keeps a setting (not both). Settings the controller cannot take are refused with a "badParam"
// element before anything is asked.
class KyxSetLogicalDriveCacheMethod : public SetLogicalDriveCacheMethod {
public:
    explicit KyxSetLogicalDriveCacheMethod(StorObjectC* owner);
    ~KyxSetLogicalDriveCacheMethod() override;
    int setLogicalDriveCache(EnumLogicalDriveCacheMode readMode, EnumLogicalDriveCacheMode writeMode,
                             ApiXmlWriter& status) override;
};

// "synchronizeLogicalDrive": a verify that repairs (fix) or only reports.
class KyxSynchronizeLogicalDriveMethod : public SynchronizeLogicalDriveMethod {
public:
    explicit KyxSynchronizeLogicalDriveMethod(StorObjectC* owner);
    ~KyxSynchronizeLogicalDriveMethod() override;
    int synchronizeLogicalDrive(bool fix, ApiXmlWriter& status) override;
};

// "initializeLogicalDrive": clears the whole drive (the block range asked for is not used).
class KyxInitializeLogicalDriveMethod : public InitializeLogicalDriveMethod {
public:
    explicit KyxInitializeLogicalDriveMethod(StorObjectC* owner);
    ~KyxInitializeLogicalDriveMethod() override;
    int initializeLogicalDrive(unsigned long highBlocks, unsigned long lowBlocks, unsigned long highOffset,
                               unsigned long lowOffset, unsigned long blockMultiplier, ApiXmlWriter& status) override;
};

// "restartLogicalDriveMigration": an interrupted migration runs on.
class KyxRestartLogicalDriveMigrationMethod : public RestartLogicalDriveMigrationMethod {
public:
    explicit KyxRestartLogicalDriveMigrationMethod(StorObjectC* owner);
    ~KyxRestartLogicalDriveMigrationMethod() override;
    int restartLogicalDriveMigration(ApiXmlWriter& status) override;
};

// "setLogicalDriveState": only back to OKAY (2), container by container for a multi-level drive; a
// container that was not failed counts as restored.
class KyxSetLogicalDriveStateMethod : public SetLogicalDriveStateMethod {
public:
    explicit KyxSetLogicalDriveStateMethod(StorObjectC* owner);
    ~KyxSetLogicalDriveStateMethod() override;
    int setLogicalDriveState(EnumLogicalDeviceState state, ApiXmlWriter& status) override;
};

// "snapshot": this logical drive's contents taken onto a target logical drive (a backup snapshot with the
// flag), and the relation removed again from either side.
class KyxSnapshotMethod : public SnapshotMethod {
public:
    explicit KyxSnapshotMethod(StorObjectC* owner);
    ~KyxSnapshotMethod() override;
    // The source is this logical drive; target names the drive the snapshot goes to (source is its own
    // address, as the library object routes it).
    int createSnapshot(const Addr& source, const Addr& target, bool flag, ApiXmlWriter& status) override;
    int removeSnapshot(const Addr& source, ApiXmlWriter& status) override;
};
