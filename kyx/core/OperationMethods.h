// One abstract method class per operation: execute reads the operation's parameters from a request and
// calls the typed operation, which the controller-specific subclasses implement. Every typed operation
// returns 0 on success and takes the status writer last.
//
// Letters used below for what execute does first:
//   E  the data writer is emptied;
//   D  a data writer without a buffer answers -14;
//   R  a reader without a request text answers -2 (R+: also a request without any token).
// "first x" stops the scan at the first param attribute x; "last x" reads the whole request and the last
// one counts. A missing parameter that is required writes the status element badParam with the message
// shown and answers -2.
#pragma once

#include <cstdint>
#include <vector>

#include "kyx/core/ApiMethod.h"
#include "kyx/core/DiagnosticTypes.h"
#include "storlib/Enums.h"

class Addr;
class AddrCollection;
class ChunkSpec;
class LogicalDriveSpec;
class SCSICommand;
class TaskCollection;
struct DISK_DIAGNOSTIC_STATE;


// "buildConfig". execute: Typed only: execute calls buildConfig.
class BuildConfigMethod : public ApiMethod {
public:
    explicit BuildConfigMethod(StorObjectC* owner);
    ~BuildConfigMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int buildConfig(ApiXmlWriter& status) = 0;
};

// "getControllerCount". execute: D; count 0, a failed call leaves it 0; E; param line controllerCount;
// answers the result.
class GetControllerCountMethod : public ApiMethod {
public:
    explicit GetControllerCountMethod(StorObjectC* owner);
    ~GetControllerCountMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int getControllerCount(unsigned long& count, ApiXmlWriter& status) = 0;
};

// "synchronizeLogicalDrive". execute: D, E, R; first fix (false for "false" and "0"); none: badParam "Must
// pass in fix variable".
class SynchronizeLogicalDriveMethod : public ApiMethod {
public:
    explicit SynchronizeLogicalDriveMethod(StorObjectC* owner);
    ~SynchronizeLogicalDriveMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int synchronizeLogicalDrive(bool fix, ApiXmlWriter& status) = 0;
};

// "deleteLogicalDrive". execute: D; result of the call; E; answers the result.
class DeleteLogicalDriveMethod : public ApiMethod {
public:
    explicit DeleteLogicalDriveMethod(StorObjectC* owner);
    ~DeleteLogicalDriveMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int deleteLogicalDrive(ApiXmlWriter& status) = 0;
};

// "setLogicalDriveName". execute: R; first name (text); without it the name is null.
class SetLogicalDriveNameMethod : public ApiMethod {
public:
    explicit SetLogicalDriveNameMethod(StorObjectC* owner);
    ~SetLogicalDriveNameMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int setLogicalDriveName(const char* name, ApiXmlWriter& status) = 0;
};

// "createLogicalDrive". execute: R; a LogicalDriveSpec read from the whole request.
class CreateLogicalDriveMethod : public ApiMethod {
public:
    explicit CreateLogicalDriveMethod(StorObjectC* owner);
    ~CreateLogicalDriveMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int createLogicalDrive(const LogicalDriveSpec& spec, ApiXmlWriter& status) = 0;
};

// "getEvents". execute: E; the event XML into data.
class GetEventsMethod : public ApiMethod {
public:
    explicit GetEventsMethod(StorObjectC* owner);
    ~GetEventsMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int getEvents(ApiXmlWriter& data, ApiXmlWriter& status) = 0;
};

// "getTasks". execute: E; the task XML into data.
class GetTasksMethod : public ApiMethod {
public:
    explicit GetTasksMethod(StorObjectC* owner);
    ~GetTasksMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int getTasks(TaskCollection& tasks, ApiXmlWriter& status) = 0;
    virtual int getTasks(ApiXmlWriter& data, ApiXmlWriter& status) = 0;
};

// "setTaskPriority". execute: R; last taskID and taskPriority; badParam "Must pass in taskID variable" or
// "Must pass in priorityLevel variable".
class SetTaskPriorityMethod : public ApiMethod {
public:
    explicit SetTaskPriorityMethod(StorObjectC* owner);
    ~SetTaskPriorityMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int setTaskPriority(unsigned long taskID, unsigned long priority, ApiXmlWriter& status) = 0;
};

// "abortTask". execute: R+; last taskID; none: -2.
class AbortTaskMethod : public ApiMethod {
public:
    explicit AbortTaskMethod(StorObjectC* owner);
    ~AbortTaskMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int abortTask(unsigned long taskID, ApiXmlWriter& status) = 0;
};

// "createGlobalSpare". execute: R.
class CreateGlobalSpareMethod : public ApiMethod {
public:
    explicit CreateGlobalSpareMethod(StorObjectC* owner);
    ~CreateGlobalSpareMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int createGlobalSpare(ApiXmlWriter& status) = 0;
};

// "createDedicatedSpare". execute: R; logical drives from adapterID and logicalDriveID; none: -2.
class CreateDedicatedSpareMethod : public ApiMethod {
public:
    explicit CreateDedicatedSpareMethod(StorObjectC* owner);
    ~CreateDedicatedSpareMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int createDedicatedSpare(const AddrCollection& logicalDrives, ApiXmlWriter& status) = 0;
};

// "deleteSpare". execute: R.
class DeleteSpareMethod : public ApiMethod {
public:
    explicit DeleteSpareMethod(StorObjectC* owner);
    ~DeleteSpareMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int deleteSpare(ApiXmlWriter& status) = 0;
};

// "setDeviceState". execute: R; last deviceState; none: badParam "Must pass in deviceState variable".
class SetDeviceStateMethod : public ApiMethod {
public:
    explicit SetDeviceStateMethod(StorObjectC* owner);
    ~SetDeviceStateMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int setDeviceState(EnumPhysicalDeviceState state, ApiXmlWriter& status) = 0;
};

// "identifyDevice". execute: R; last enumOption; none: badParam "Must pass in enumOption variable".
class IdentifyDeviceMethod : public ApiMethod {
public:
    explicit IdentifyDeviceMethod(StorObjectC* owner);
    ~IdentifyDeviceMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int identifyDevice(EnumIdentifyOption option, ApiXmlWriter& status) = 0;
};

// "setStripeSize". execute: R; first stripeSize (signed); 1 or none: -2.
class SetStripeSizeMethod : public ApiMethod {
public:
    explicit SetStripeSizeMethod(StorObjectC* owner);
    ~SetStripeSizeMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int setStripeSize(EnumStripeSize size, ApiXmlWriter& status) = 0;
};

// "increaseLogicalDriveSize". execute: R; ChunkSpec elements; last taskPriority (signed), 2 without it.
class IncreaseLogicalDriveSizeMethod : public ApiMethod {
public:
    explicit IncreaseLogicalDriveSizeMethod(StorObjectC* owner);
    ~IncreaseLogicalDriveSizeMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int increaseLogicalDriveSize(const std::vector<ChunkSpec>& chunks, EnumPriorityLevel priority,
                                         ApiXmlWriter& status) = 0;
};

// "modifyLogicalDrive". execute: R; a LogicalDriveSpec read from the whole request.
class ModifyLogicalDriveMethod : public ApiMethod {
public:
    explicit ModifyLogicalDriveMethod(StorObjectC* owner);
    ~ModifyLogicalDriveMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int modifyLogicalDrive(const LogicalDriveSpec& spec, ApiXmlWriter& status) = 0;
};

// "setAlarmState". execute: R; first alarmStateIN: ALARM_ENABLED 1, ALARM_DISABLED 2, ALARM_QUIET 3,
// ALARM_SOUND 4; else -2.
class SetAlarmStateMethod : public ApiMethod {
public:
    explicit SetAlarmStateMethod(StorObjectC* owner);
    ~SetAlarmStateMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int setAlarmState(EnumAlarmState state, ApiXmlWriter& status) = 0;
};

// "setLogicalDriveCache". execute: D, E, R; last readCacheSetting and writeCacheSetting (unsigned); badParam
// when one is missing.
class SetLogicalDriveCacheMethod : public ApiMethod {
public:
    explicit SetLogicalDriveCacheMethod(StorObjectC* owner);
    ~SetLogicalDriveCacheMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int setLogicalDriveCache(EnumLogicalDriveCacheMode readMode, EnumLogicalDriveCacheMode writeMode,
                                     ApiXmlWriter& status) = 0;
};

// "syncRescan". execute: E.
class SyncRescanMethod : public ApiMethod {
public:
    explicit SyncRescanMethod(StorObjectC* owner);
    ~SyncRescanMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int syncRescan(ApiXmlWriter& status) = 0;
};

// "asyncRescan". execute: E.
class AsyncRescanMethod : public ApiMethod {
public:
    explicit AsyncRescanMethod(StorObjectC* owner);
    ~AsyncRescanMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int asyncRescan(ApiXmlWriter& status) = 0;
};

// "initializeLogicalDrive". execute: E, R; last highBlocks, lowBlocks, highOffset, lowOffset,
// blockMultiplier; the first missing one: badParam.
class InitializeLogicalDriveMethod : public ApiMethod {
public:
    explicit InitializeLogicalDriveMethod(StorObjectC* owner);
    ~InitializeLogicalDriveMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int initializeLogicalDrive(unsigned long highBlocks, unsigned long lowBlocks,
                                       unsigned long highOffset, unsigned long lowOffset,
                                       unsigned long blockMultiplier, ApiXmlWriter& status) = 0;
};

// "startBatteryCalibration". execute: E.
class StartBatteryCalibrationMethod : public ApiMethod {
public:
    explicit StartBatteryCalibrationMethod(StorObjectC* owner);
    ~StartBatteryCalibrationMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int startBatteryCalibration(ApiXmlWriter& status) = 0;
};

// "setControllerDataScrubbing". execute: E, R; first verify, true only for "true"; none: badParam "Must pass
// in verify variable".
class SetControllerDataScrubbingMethod : public ApiMethod {
public:
    explicit SetControllerDataScrubbingMethod(StorObjectC* owner);
    ~SetControllerDataScrubbingMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int setControllerDataScrubbing(bool verify, ApiXmlWriter& status) = 0;
};

// "setControllerDataScrubbingRate". execute: E, R; first taskPriority (signed), 0 without it.
class SetControllerDataScrubbingRateMethod : public ApiMethod {
public:
    explicit SetControllerDataScrubbingRateMethod(StorObjectC* owner);
    ~SetControllerDataScrubbingRateMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int setControllerDataScrubbingRate(EnumPriorityLevel priority, ApiXmlWriter& status) = 0;
};

// "startHardDriveTask". execute: E, R; first hdtask (signed); 0 or none: badParam "No task specified".
class StartHardDriveTaskMethod : public ApiMethod {
public:
    explicit StartHardDriveTaskMethod(StorObjectC* owner);
    ~StartHardDriveTaskMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int startHardDriveTask(EnumHardDriveTask task, ApiXmlWriter& status) = 0;
};

// "restartLogicalDriveMigration". execute: E, R.
class RestartLogicalDriveMigrationMethod : public ApiMethod {
public:
    explicit RestartLogicalDriveMigrationMethod(StorObjectC* owner);
    ~RestartLogicalDriveMigrationMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int restartLogicalDriveMigration(ApiXmlWriter& status) = 0;
};

// "createDiskSet". execute: E, R; drives from adapterID, channelID and deviceID (the list may be empty); last
// label.
class CreateDiskSetMethod : public ApiMethod {
public:
    explicit CreateDiskSetMethod(StorObjectC* owner);
    ~CreateDiskSetMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int createDiskSet(const AddrCollection& drives, const char* label, ApiXmlWriter& status) = 0;
};

// "addDrivesToDiskSet". execute: E, R; drives from adapterID, channelID and deviceID.
class AddDrivesToDiskSetMethod : public ApiMethod {
public:
    explicit AddDrivesToDiskSetMethod(StorObjectC* owner);
    ~AddDrivesToDiskSetMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int addDrivesToDiskSet(const AddrCollection& drives, ApiXmlWriter& status) = 0;
};

// "removeDrivesFromDiskSet". execute: E, R; drives from adapterID, channelID and deviceID.
class RemoveDrivesFromDiskSetMethod : public ApiMethod {
public:
    explicit RemoveDrivesFromDiskSetMethod(StorObjectC* owner);
    ~RemoveDrivesFromDiskSetMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int removeDrivesFromDiskSet(const AddrCollection& drives, ApiXmlWriter& status) = 0;
};

// "setDiskSetOwnership". execute: E, R+; last owner; none: -2.
class SetDiskSetOwnershipMethod : public ApiMethod {
public:
    explicit SetDiskSetOwnershipMethod(StorObjectC* owner);
    ~SetDiskSetOwnershipMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int setDiskSetOwnership(EnumClusterState owner, ApiXmlWriter& status) = 0;
};

// "setDiskSetName". execute: E, R+; last name; none: -2.
class SetDiskSetNameMethod : public ApiMethod {
public:
    explicit SetDiskSetNameMethod(StorObjectC* owner);
    ~SetDiskSetNameMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int setDiskSetName(const char* name, ApiXmlWriter& status) = 0;
};

// "setDiskSetSpareEnabled". execute: E, R+; last spareEnabled (non-zero is true); none: -2.
class SetDiskSetSpareEnabledMethod : public ApiMethod {
public:
    explicit SetDiskSetSpareEnabledMethod(StorObjectC* owner);
    ~SetDiskSetSpareEnabledMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int setDiskSetSpareEnabled(bool enabled, ApiXmlWriter& status) = 0;
};

// "deleteDiskSet". execute: E, R.
class DeleteDiskSetMethod : public ApiMethod {
public:
    explicit DeleteDiskSetMethod(StorObjectC* owner);
    ~DeleteDiskSetMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int deleteDiskSet(ApiXmlWriter& status) = 0;
};

// "deleteAllArrays". execute: E, R.
class DeleteAllArraysMethod : public ApiMethod {
public:
    explicit DeleteAllArraysMethod(StorObjectC* owner);
    ~DeleteAllArraysMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int deleteAllArrays(ApiXmlWriter& status) = 0;
};

// "initializeHardDrive". execute: E, R.
class InitializeHardDriveMethod : public ApiMethod {
public:
    explicit InitializeHardDriveMethod(StorObjectC* owner);
    ~InitializeHardDriveMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int initializeHardDrive(ApiXmlWriter& status) = 0;
};

// "getControllerLog". execute: E; not offered through requests: -1, or -2 without a request text.
class GetControllerLogMethod : public ApiMethod {
public:
    explicit GetControllerLogMethod(StorObjectC* owner);
    ~GetControllerLogMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int getControllerLog(EnumLogTypeRequest type, char* buffer, unsigned long& length,
                                 ApiXmlWriter& status) = 0;
};

// "clearControllerLog". execute: E, R; first logType (signed), 7 without it.
class ClearControllerLogMethod : public ApiMethod {
public:
    explicit ClearControllerLogMethod(StorObjectC* owner);
    ~ClearControllerLogMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int clearControllerLog(EnumLogTypeRequest type, ApiXmlWriter& status) = 0;
};

// "scsiPassThru". execute: E; not offered through requests: -1, or -2 without a request text.
class ScsiPassThruMethod : public ApiMethod {
public:
    explicit ScsiPassThruMethod(StorObjectC* owner);
    ~ScsiPassThruMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int scsiPassThru(SCSICommand& command, ApiXmlWriter& status) = 0;
};

// "pauseResumeIO". execute: E, R; first timeout, 0 without it.
class PauseResumeIOMethod : public ApiMethod {
public:
    explicit PauseResumeIOMethod(StorObjectC* owner);
    ~PauseResumeIOMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int pauseResumeIO(unsigned long timeout, ApiXmlWriter& status) = 0;
};

// "testAllSpares". execute: E; answers the result; the count is not written.
class TestAllSparesMethod : public ApiMethod {
public:
    explicit TestAllSparesMethod(StorObjectC* owner);
    ~TestAllSparesMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int testAllSpares(unsigned long& count, ApiXmlWriter& status) = 0;
};

// "downHardDrive". execute: E, R; first forceDown (signed, non-zero is true), false without it.
class DownHardDriveMethod : public ApiMethod {
public:
    explicit DownHardDriveMethod(StorObjectC* owner);
    ~DownHardDriveMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int downHardDrive(bool force, ApiXmlWriter& status) = 0;
};

// "upgradeControllerFirmware". execute: E, R; file name "" and OEM check true; the scan stops at the first
// baseFilename (sets the name) or doOemCheck (false for "false" and "0").
class UpgradeControllerFirmwareMethod : public ApiMethod {
public:
    explicit UpgradeControllerFirmwareMethod(StorObjectC* owner);
    ~UpgradeControllerFirmwareMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int upgradeControllerFirmware(const char* fileName, bool oemCheck, ApiXmlWriter& status) = 0;
};

// "setCopybackEnabled". execute: E, R; first bEnable (signed, non-zero is true), false without it.
class SetCopybackEnabledMethod : public ApiMethod {
public:
    explicit SetCopybackEnabledMethod(StorObjectC* owner);
    ~SetCopybackEnabledMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int setCopybackEnabled(bool enable, ApiXmlWriter& status) = 0;
};

// "isControllerPaused". execute: E, R; param line isControllerPaused; answers the result.
class IsControllerPausedMethod : public ApiMethod {
public:
    explicit IsControllerPausedMethod(StorObjectC* owner);
    ~IsControllerPausedMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int isControllerPaused(bool& paused, ApiXmlWriter& status) = 0;
};

// "createCandidateSpare". execute: E, R.
class CreateCandidateSpareMethod : public ApiMethod {
public:
    explicit CreateCandidateSpareMethod(StorObjectC* owner);
    ~CreateCandidateSpareMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int createCandidateSpare(ApiXmlWriter& status) = 0;
};

// "setLogicalDriveState". execute: E, R; first state (signed), 2 without it.
class SetLogicalDriveStateMethod : public ApiMethod {
public:
    explicit SetLogicalDriveStateMethod(StorObjectC* owner);
    ~SetLogicalDriveStateMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int setLogicalDriveState(EnumLogicalDeviceState state, ApiXmlWriter& status) = 0;
};

// "snapshot". execute: E; not offered through requests: -1.
class SnapshotMethod : public ApiMethod {
public:
    explicit SnapshotMethod(StorObjectC* owner);
    ~SnapshotMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int createSnapshot(const Addr& target, const Addr& second, bool flag, ApiXmlWriter& status) = 0;
    virtual int removeSnapshot(const Addr& target, ApiXmlWriter& status) = 0;
};

// "diskDiagnostic". execute: E; not offered through requests: -1.
class DiskDiagnosticMethod : public ApiMethod {
public:
    explicit DiskDiagnosticMethod(StorObjectC* owner);
    ~DiskDiagnosticMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int startDiskDiagnostic(EnumDiskDiagType type, ApiXmlWriter& status) = 0;
    virtual int abortDiskDiagnostic(ApiXmlWriter& status) = 0;
    virtual int getDiskDiagnosticProgress(DISK_DIAGNOSTIC_STATE& state, ApiXmlWriter& status) = 0;
    virtual int getDiskDiagnosticResults(DISK_DIAGNOSTIC_STATE& state, ApiXmlWriter& status) = 0;
};

// "controllerDiagnostic". execute: E; not offered through requests: -1.
class ControllerDiagnosticMethod : public ApiMethod {
public:
    explicit ControllerDiagnosticMethod(StorObjectC* owner);
    ~ControllerDiagnosticMethod() override;
    int execute(ApiParameterReader& reader, ApiXmlWriter& data, ApiXmlWriter& status) override;
    virtual int startControllerDiagnostic(EnumAdapterDiagType type, ApiXmlWriter& status) = 0;
};
