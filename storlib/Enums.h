// The enumerations shared by the libraries, the tools and the XML they write. Their numbers cross
// deliverables (inside specs and progress records, as kyxx arguments, as decimal XML attributes), so every
// value here is fixed. Each is a signed 32-bit integer; 0x7FFFFFFF means "not set" where a field may be
// unset. Values without an enumerator are not assigned but may still be carried as plain numbers.
#pragma once

#include <cstdint>

constexpr int32_t kEnumUnset = 0x7FFFFFFF;

enum EnumRaidLevel : int32_t {
    RAID_LEVEL_0 = 0,
    RAID_LEVEL_1 = 1,
    RAID_LEVEL_1E = 2,
    RAID_LEVEL_5 = 5,
    RAID_LEVEL_5E = 6,
    RAID_LEVEL_5EE = 7,
    RAID_LEVEL_00 = 8,
    RAID_LEVEL_10 = 9,
    RAID_LEVEL_1E0 = 10,
    RAID_LEVEL_50 = 11,
    RAID_LEVEL_5E0 = 12,
    RAID_LEVEL_SPANNED_VOLUME = 13,
    RAID_LEVEL_RAID_VOLUME = 14,  // a logical drive built from logical drives
    RAID_LEVEL_SIMPLE_VOLUME = 15,
    RAID_LEVEL_6 = 16,
    RAID_LEVEL_60 = 17,
    RAID_LEVEL_UNSET = kEnumUnset,
};

// The stripe size in kilobytes; 1 asks for no particular size.
enum EnumStripeSize : int32_t {
    STRIPE_SIZE_DEFAULT = 1,
    STRIPE_SIZE_16K = 16,
    STRIPE_SIZE_32K = 32,
    STRIPE_SIZE_64K = 64,
};

enum EnumChunkType : int32_t {
    CHUNK_TYPE_NORMAL = 0,
    CHUNK_TYPE_DATA = 3,  // the data chunk attached to a hard drive in use
};

enum EnumLogicalDeviceState : int32_t {
    LD_STATE_NOT_EXISTING = 0,
    LD_STATE_OFFLINE = 1,
    LD_STATE_OKAY = 2,
    LD_STATE_CRITICAL = 3,
    LD_STATE_MIGRATION = 4,
    LD_STATE_SYSTEM = 5,
    LD_STATE_CRITICAL_MIGRATION = 6,
    LD_STATE_CRITICAL_SYSTEM = 7,
    LD_STATE_DEGRADED = 8,
    LD_STATE_DEGRADED_MIGRATION = 9,
    LD_STATE_DEGRADED_SYSTEM = 10,
};

enum EnumLogicalDeviceSubState : int32_t {
    LD_SUBSTATE_UNINITIALISED = 5,
    LD_SUBSTATE_CLEARING = 6,
    LD_SUBSTATE_IMPACTED = 7,
    LD_SUBSTATE_QUICK_INITIALISED = 8,
    LD_SUBSTATE_ARRAY_STATUS_6 = 9,
    LD_SUBSTATE_NONE = kEnumUnset,
};

enum EnumPhysicalDeviceState : int32_t {
    PD_STATE_READY = 0,
    PD_STATE_ONLINE = 1,
    PD_STATE_DEFUNCT = 2,
    PD_STATE_STANDBY = 3,
    PD_STATE_HOT_SPARE = 4,
    PD_STATE_REBUILDING = 5,
    PD_STATE_PARTITIONED = 6,
    PD_STATE_EMPTY = 7,
};

// The SCSI peripheral device type of the device's INQUIRY data.
enum EnumPhysicalDeviceType : int32_t {
    PD_TYPE_HARD_DRIVE = 0,
    PD_TYPE_TAPE_DRIVE = 1,
    PD_TYPE_ENCLOSURE = 3,
    PD_TYPE_CDROM = 5,
    PD_TYPE_OPTICAL_DRIVE = 7,
    PD_TYPE_MEDIA_CHANGER = 8,
    PD_TYPE_ARRAY_CONTROLLER = 12,
    PD_TYPE_ENCLOSURE_SERVICES = 13,
};

enum EnumChannelType : int32_t {
    CHANNEL_TYPE_SCSI = 0,
    CHANNEL_TYPE_SATA = 1,
    CHANNEL_TYPE_SAS = 4,
    CHANNEL_TYPE_NONE = kEnumUnset,  // an empty member entry
};

enum EnumSpeed : int32_t {
    SPEED_SCSI = 1,
    SPEED_SCSI2 = 2,
    SPEED_FAST_SCSI2 = 3,
    SPEED_ULTRA_SCSI = 4,
    SPEED_ULTRA2_SCSI = 5,
    SPEED_ULTRA160 = 6,
    SPEED_ULTRA320 = 7,
    SPEED_SATA_1_5G = 300,
    SPEED_SATA_3_0G = 301,
    SPEED_SATA_6_0G = 302,
    SPEED_SAS_1_5G = 400,
    SPEED_SAS_3_0G = 401,
    SPEED_SAS_6_0G = 402,
    SPEED_UNDETERMINED = kEnumUnset,
};

enum EnumControllerStatus : int32_t {
    CONTROLLER_STATUS_OK = 0,
    CONTROLLER_STATUS_FAILED = 1,
    CONTROLLER_STATUS_PASSIVE = 2,
    CONTROLLER_STATUS_REMOVED = 3,
    CONTROLLER_STATUS_SIGNATURE_ERROR = 4,
    CONTROLLER_STATUS_INACCESSIBLE = 5,
    CONTROLLER_STATUS_DOWN = 7,
};

enum EnumTaskType : int32_t {
    TASK_TYPE_NONE = 0,
    TASK_TYPE_CLEAR = 1,
    TASK_TYPE_FORMAT = 2,
    TASK_TYPE_VERIFY_FIX = 3,
    TASK_TYPE_VERIFY_SCRUB = 4,  // a data scrub when the task's address has no logical drive id
    TASK_TYPE_VERIFY = 5,
    TASK_TYPE_REBUILD = 6,
    TASK_TYPE_MIGRATE = 7,
    TASK_TYPE_SNAPSHOT = 8,
    TASK_TYPE_COPYBACK = 9,
    TASK_TYPE_COMPACTING = 10,
    TASK_TYPE_EXPANDING = 11,
    TASK_TYPE_BACKUP_SNAPSHOT = 12,
};

enum EnumTaskState : int32_t {
    TASK_STATE_NONE = 0,
    TASK_STATE_COMPLETE = 1,
    TASK_STATE_IN_PROGRESS = 2,
};

enum EnumPriorityLevel : int32_t {
    PRIORITY_LOW = 0,
    PRIORITY_MEDIUM = 1,
    PRIORITY_HIGH = 2,
};

enum EnumInitMethod : int32_t {
    INIT_METHOD_NORMAL = 0,
    INIT_METHOD_CLEAR = 1,
    INIT_METHOD_QUICK = 2,
    INIT_METHOD_NONE = 3,
};

enum EnumLogicalDriveCacheMode : int32_t {
    LD_CACHE_NOT_SUPPORTED = 0,
    LD_CACHE_OFF = 1,
    LD_CACHE_ON = 2,
    LD_CACHE_WHEN_PROTECTED = 3,
    LD_CACHE_NO_CHANGE = 4,
};

enum EnumHardDriveCacheMode : int32_t {
    HD_CACHE_WRITE_BACK = 0,
    HD_CACHE_WRITE_THROUGH = 1,
    HD_CACHE_NOT_SUPPORTED = 4,
};

enum EnumAlarmState : int32_t {
    ALARM_STATE_ENABLED = 1,
    ALARM_STATE_DISABLED = 2,
    ALARM_STATE_QUIET = 3,
    ALARM_STATE_SOUND = 4,
};

// 0 starts identifying (blinking); every other value stops it.
enum EnumIdentifyOption : int32_t {
    IDENTIFY_START = 0,
    IDENTIFY_STOP = 1,
};

enum EnumConfigurationSource : int32_t {
    CONFIG_SOURCE_BUFFER = 2,  // a configuration image held in a Buffer
};

enum EnumClusterState : int32_t {
    CLUSTER_STATE_UNOWNED = 0,
    CLUSTER_STATE_OWNER_1 = 1,
    CLUSTER_STATE_OWNER_2 = 2,
};

enum EnumLogTypeRequest : int32_t {
    LOG_TYPE_DRIVE_ERRORS = 0,
    LOG_TYPE_DEAD_DRIVES = 5,
    LOG_TYPE_NVRAM_EVENTS = 6,
    LOG_TYPE_READ_ONLY_7 = 7,  // accepted by the read operation only
};

enum EnumHardDriveTask : int32_t {
    HD_TASK_NONE = 0,
    HD_TASK_1 = 1,
    HD_TASK_2 = 2,
    HD_TASK_3 = 3,
};

// Data direction of a SCSICommand.
enum EnumDirection : int32_t {
    DIRECTION_IN = 0,               // data from the device
    DIRECTION_OUT = 1,              // data to the device
    DIRECTION_BOTH = 2,             // data in both directions
    DIRECTION_OUT_WITH_SENSE = 3,   // data to the device, sense data wanted back
    DIRECTION_IN_WITH_SENSE = 4,    // data from the device, sense data wanted back
    DIRECTION_NONE_WITH_SENSE = 5,  // no data, sense data wanted back
};

// Carried as plain numbers by the tree classes; only the values the system produces are named.
enum EnumSpareType : int32_t {
    SPARE_TYPE_NONE = 0,
    SPARE_TYPE_GLOBAL = 1,
};

enum EnumSnapshotType : int32_t {
    SNAPSHOT_TYPE_NONE = 0,
};

enum EnumBiosMode : int32_t {
    BIOS_MODE_DEFAULT = 0,
};

enum EnumBatteryStatus : int32_t {
    BATTERY_STATUS_DEFAULT = 1,
};

enum EnumCodeVersionStatus : int32_t {
    CODE_VERSION_STATUS_DEFAULT = 2,
};

static_assert(sizeof(EnumRaidLevel) == 4 && sizeof(EnumDirection) == 4 && sizeof(EnumTaskType) == 4);
