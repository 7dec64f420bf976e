// kyxapi: the Kyx controller library's interface, as storkyx calls it and as sim/kyxapi serves it.
//
// One header for both sides and both flavours. On Windows storkyx links kyxapi.dll through an import library
// that the build makes from kyxapi.def (beside this header); on Linux it is linked against libkyxapi.so.
//
// Conventions
// - Every function answers a KYX_STATUS; KYX_STS_SUCCESS (1) is success. KyxOpenAdapter2A may also answer
//   KYX_STS_OPEN_SUCCESS (418), KyxContainer's restore KYX_STS_RESTORED (405), both successes;
//   KyxGetTaskList answers KYX_STS_BUFFER_TOO_SMALL (5) with the needed count in its count cell;
//   KyxPollForEvent answers KYX_STS_NO_EVENT (336) when no event is queued. The other failures are listed
//   below, one meaning each.
// - Records are caller-owned buffers of the sizes pinned below. `long` in the controller's documentation is
//   32 bits (LONG/DWORD here). A record that carries a buffer address keeps the address in an 8-byte slot,
//   so every record has one size in both flavours.
// - Enumerations call back once per record with the record's status, the record and the caller's context;
//   the callback answers non-zero to go on, 0 to stop.
// - Handles come in pairs from KyxOpenAdapter2A: the first is the one later calls take; the second (null
//   when the controller has no cluster partner) answers only KyxGetOwnerId, the general information and
//   KyxCloseAdapter. A handle opened read-only is refused every call that changes the controller
//   (KYX_STS_ACCESS_DENIED).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

extern "C" {

typedef LONG KYX_STATUS;
typedef void* KYX_HANDLE;

// ---- Status values ------------------------------------------------------------------------------------

#define KYX_STS_SUCCESS 1
#define KYX_STS_FAILURE 2            // the controller could not carry out the request
#define KYX_STS_INVALID_HANDLE 3     // a closed, unknown or other process's handle
#define KYX_STS_BUFFER_TOO_SMALL 5   // a count or capacity too small; the count out holds what is needed
#define KYX_STS_INVALID_PARAMETER 6  // a null pointer, an unknown operation or sub-code, a bad value
#define KYX_STS_NO_SUCH_OBJECT 7     // no such adapter, device, container, enclosure, page or set; also
                                     // the end of an iteration by previous record
#define KYX_STS_ACCESS_DENIED 8      // a change asked on a read-only handle, or credentials refused
#define KYX_STS_BUSY 9               // the object is in use by a running task
#define KYX_STS_NO_EVENT 336
#define KYX_STS_RESTORED 405
#define KYX_STS_OPEN_SUCCESS 418

// ---- Opening ------------------------------------------------------------------------------------------

// The fixed value KyxOpenAdapter2A takes as its third argument; any other value is refused.
#define KYX_OPEN_VALUE 0x4B595802u
#define KYX_ACC_READ_ONLY 0
#define KYX_ACC_READ_WRITE 1

// Sizes of the two texts the credentials callback fills (user name, password), terminator included.
#define KYX_CREDENTIAL_TEXT_SIZE 64

// A container or device argument that names none.
#define KYX_NO_CONTAINER 0xFFFFFFFFu

// ---- Operation and sub-code constants -----------------------------------------------------------------

// KyxContainer operations.
#define KYX_CO_SET_DELAY 4
#define KYX_CO_ZERO_ALWAYS 7
#define KYX_CO_DELETE_UNCONDITIONAL 13
#define KYX_CO_SCRUB 21             // verify with repair (synchronise)
#define KYX_CO_SET_LABEL 22
#define KYX_CO_SCRUB_NO_FIX 23      // verify without repair
#define KYX_CO_RESTART_MORPH 25
#define KYX_CO_RESTORE_CONTAINER 26
#define KYX_CO_GET_SNAPSHOT_TARGETS 30  // answers a ULONGLONG (read-only handle accepted)

// KyxFailoverSpace operations.
#define KYX_FF_ADDFAILOVER 0
#define KYX_FF_REMOVEFAILOVER 1
#define KYX_FF_GETFAILOVER 2
#define KYX_FF_ADD_GLOBAL_SPARE 3
#define KYX_FF_REMOVE_GLOBAL_SPARE 4
#define KYX_FF_GET_GLOBAL_SPARE 5
#define KYX_FF_ADD_CANDIDATE_SPARE 7
#define KYX_FF_REMOVE_CANDIDATE_SPARE 8

// KyxDiskSet operations.
#define KYX_DS_CREATE 0
#define KYX_DS_DELETE 1
#define KYX_DS_ADD 2
#define KYX_DS_REMOVE 3
#define KYX_DS_TAKEOWNERSHIP 5
#define KYX_DS_RELEASEOWNERSHIP 7
#define KYX_DS_RENAME 8
#define KYX_DS_CHANGE_SPARE_POOL 9
#define KYX_DS_ONLINE 10

// KyxStorageDevice operations.
#define KYX_SDO_ZERO 0
#define KYX_SDO_VERIFY_REPLACE 1
#define KYX_SDO_EXERCISE 5
#define KYX_SDO_BLINK_DRIVE 7
#define KYX_SDO_DOWN_DRIVE 10
#define KYX_SDO_UP_DRIVE 11

// KyxNvram operations.
#define KYX_NVO_START_BATT_RECONDITION 2

// KyxVerifyContainer2 operations.
#define KYX_BG_VERIFY_ADJUST_PRIORITY 2

// KyxAlarm operations.
#define KYX_ALARM_READ 0
#define KYX_ALARM_SET_ENABLE 1
#define KYX_ALARM_SET_SOUND 2

// KyxBattery information level.
#define KYX_BATTERY_INFO_LEVEL 2

// KyxSnapshot operations.
#define KYX_SO_CREATE 0
#define KYX_SO_REMOVE 2
#define KYX_SO_CREATE_BACKUP 8

// KyxTask operations.
#define KYX_TASK_ABORT 2

// KyxOnlineDiskDiagnostic operations.
#define KYX_DD_ABORT 1
#define KYX_DD_START_QUICK 2
#define KYX_DD_START_FULL 3
#define KYX_DD_GET_PROGRESS 4
#define KYX_DD_GET_RESULTS 5
#define KYX_DD_START_OTHER 6

// KyxEnclosureMgt operations and sub-codes.
#define KYX_EM_OP_COUNT 1           // answer: enclosureCount
#define KYX_EM_OP_SAFTE 2           // SAF-TE reads and enclosure-wide controls
#define KYX_EM_OP_SLOT 3            // slot controls (enclosureIndex, slotNumber)
#define KYX_EM_OP_INFO 7            // answer: enclosureType, channel, target, lun
#define KYX_EM_OP_SES 100           // SES diagnostic pages (pageCode, buffer, bufferLength)
#define KYX_EM_SUB_ALARM_SOUND 256
#define KYX_EM_SUB_ALARM_QUIET 257
#define KYX_EM_SUB_READ_CONFIG 576   // data: the 136-byte configuration block
#define KYX_EM_SUB_READ_STATUS 640   // data: the 332-byte status block
#define KYX_EM_SUB_IDENTIFY_ON 645
#define KYX_EM_SUB_IDENTIFY_OFF 646
#define KYX_EM_SUB_SLOT_IDENTIFY_ON 1026
#define KYX_EM_SUB_SLOT_IDENTIFY_OFF 1027
#define KYX_EM_SUB_SES_SEND_PAGE 8192
#define KYX_EM_SUB_SES_READ_PAGE 8194
#define KYX_ENCLOSURE_TYPE_SAFTE 1
#define KYX_ENCLOSURE_TYPE_SES 80

// KyxSendScsiCommand data direction and answered SCSI status.
#define KYX_DIR_NONE 0
#define KYX_DIR_IN 1
#define KYX_DIR_OUT 2
#define KYX_SCSI_STS_GOOD 1
#define KYX_SCSI_STS_CHECK_CONDITION 2  // sense data returned when asked for
#define KYX_SCSI_STS_UNDERRUN 18        // good, fewer bytes moved than the buffer holds
#define KYX_SCSI_STS_SELECTION_TIMEOUT 20
#define KYX_SCSI_STS_OVERRUN 35         // good, the device had more bytes than the buffer holds

// ---- Records ------------------------------------------------------------------------------------------

// Adapter enumeration record.
typedef struct KYX_ADAPTER_INFO {
    WCHAR name[18];      // 0   the adapter name that KyxOpenAdapter2A takes (zero-terminated, at most 17)
    WCHAR product[20];   // 36  product text, e.g. vendor and model separated by a blank (at most 19)
    DWORD serialNumber;  // 76
    LONG adapterType;    // 80
    DWORD pciBus;        // 84
    DWORD pciSlot;       // 88
    BYTE reserved[36];   // 92
} KYX_ADAPTER_INFO;

typedef struct KYX_VERSION {
    DWORD version;  // top byte major, second byte minor, lowest byte release
    DWORD build;
} KYX_VERSION;

// General information (KyxGetGeneralInformation, KyxGetGeneralInformation2Ex).
typedef struct KYX_GENERAL_INFO {
    DWORD serialNumber;             // 0
    DWORD serialNumber2;            // 4
    LONG adapterType;               // 8
    LONG processorType;             // 12
    DWORD processorSpeed;           // 16
    DWORD executionMemSize;         // 20
    DWORD numBuses;                 // 24
    DWORD devsPerBus;               // 28
    DWORD maxPerContainer;          // 32
    DWORD maxPerVolSet;             // 36
    DWORD maxPerStripeSet;          // 40
    DWORD maxPerRaid5Set;           // 44
    DWORD maxFailoverPerSet;        // 48
    DWORD maxGlobalFailover;        // 52
    LONG deadDrive;                 // 56
    DWORD minChunk;                 // 60  bytes
    DWORD maxChunk;                 // 64  bytes
    DWORD chunkGranularity;         // 68
    DWORD spaceAlignment;           // 72
    DWORD maxContainerNum;          // 76
    DWORD maxAccessibleContainers;  // 80
    DWORD maxPartsPerDisk;          // 84
    LONG os;                        // 88
    SHORT pciBusId;                 // 92
    SHORT pciSlotNum;               // 94
    LONG expansionSupported;        // 96
    DWORD oem;                      // 100
    DWORD clusterEnabled;           // 104
    LONG clusterChanMask;           // 108
    LONG accessType;                // 112
    LONG batteryPlatform;           // 116
    DWORD supportedOptions;         // 120
    DWORD supportedOptions2;        // 124
    DWORD supportedOptions3;        // 128 top byte: the most snapshots
    DWORD expansionOptions;         // 132 expansion and migration abilities, bit n of byte n / 8
    LONG alarmState;                // 136
    DWORD oemId;                    // 140
    DWORD maxNumPorts;              // 144
    WORD pciPhysicalSlot;           // 148
    WORD reserved0;                 // 150
    DWORD numSasPorts;              // 152
    DWORD reserved1;                // 156
    KYX_VERSION apiVersion;         // 160
    KYX_VERSION serviceVersion;     // 168
    KYX_VERSION fileSysDriverVersion;  // 176
    KYX_VERSION miniportDriverVersion; // 184
    KYX_VERSION firmwareVersion;    // 192
    KYX_VERSION monitorVersion;     // 200
    KYX_VERSION hardwareVersion;    // 208
    KYX_VERSION biosVersion;        // 216
    KYX_VERSION stagedFirmwareVersion;  // 224
    CHAR vpdAssemblyPn[8];          // 232 vital product data, blank-padded, not terminated
    CHAR vpdFruPn[8];               // 240
    CHAR vpdBatteryFruPn[8];        // 248
    CHAR vpdECVersion[8];           // 256
    WCHAR computerName[52];         // 264 the host the handle reaches (zero-terminated, at most 51)
    WCHAR adapterName[16];          // 368 (zero-terminated when shorter than 16)
    BYTE reserved[432];             // 400
} KYX_GENERAL_INFO;

// Battery (KyxBattery, information level 2).
typedef struct KYX_BATTERY_INFO {
    DWORD validMask;          // 0  which fields and status bits are valid; bit 0: a battery is fitted
    DWORD reserved0;          // 4
    DWORD statusMask;         // 8
    DWORD currentDraw;        // 12
    DWORD fullCapacity;       // 16
    DWORD remainingCapacity;  // 20
    DWORD temperature;        // 24
    DWORD voltage;            // 28
    DWORD cycleCount;         // 32
    DWORD reserved[6];        // 36
} KYX_BATTERY_INFO;

typedef struct KYX_PCI_IDS {
    WORD vendor;
    WORD device;
    WORD subVendor;
    WORD subDevice;
} KYX_PCI_IDS;

// KyxAlarm: word 0 the state (read: 1 enabled; set: 1 enable or sound, 0 disable or quiet), word 1 the
// sound duration (0xFFFFFFFF continuous), word 2 reserved.
typedef struct KYX_ALARM_REQUEST {
    DWORD words[3];
} KYX_ALARM_REQUEST;

typedef struct KYX_CONTAINER_OPTIONS {
    DWORD maxRaid1EMembers;  // 0
    DWORD maxRaid6Members;   // 4
    DWORD reserved[6];       // 8
} KYX_CONTAINER_OPTIONS;

// One RAID-6 options entry; entry i describes a RAID-6 container of i drives.
typedef struct KYX_RAID6_ENTRY {
    BYTE first;   // 0
    BYTE second;  // 1 parity drives' share
    WORD value;   // 2 data drives' share
} KYX_RAID6_ENTRY;

#define KYX_RAID6_MAX_ENTRIES 32
typedef struct KYX_RAID6_OPTIONS {
    DWORD maxMajorCycle;                              // 0
    DWORD entryCount;                                 // 4
    KYX_RAID6_ENTRY entries[KYX_RAID6_MAX_ENTRIES];   // 8
} KYX_RAID6_OPTIONS;

// Controller SAS phy (KyxGetAdapterSasPhyInfo).
typedef struct KYX_ADAPTER_SAS_PHY {
    BYTE portNumber;                  // 0
    BYTE reserved0;                   // 1
    BYTE initiatorProtocols;          // 2
    BYTE targetProtocols;             // 3
    BYTE reserved1[8];                // 4
    BYTE sasAddress[8];               // 12
    BYTE phyId;                       // 20
    BYTE reserved2[8];                // 21
    BYTE negotiatedLinkRate;          // 29
    BYTE hwMinLinkRate;               // 30
    BYTE hwMaxLinkRate;               // 31
    BYTE phyChangeCount;              // 32
    BYTE reserved3[3];                // 33
    BYTE attachedDeviceType;          // 36
    BYTE reserved4;                   // 37
    BYTE attachedInitiatorProtocols;  // 38
    BYTE attachedTargetProtocols;     // 39
    BYTE reserved5[8];                // 40
    BYTE attachedSasAddress[8];       // 48
    BYTE attachedPhyId;               // 56
    BYTE reserved6[7];                // 57
} KYX_ADAPTER_SAS_PHY;

// Channel record (KyxEnumChannels).
typedef struct KYX_CHANNEL_INFO {
    DWORD channelNumber;     // 0
    DWORD channelType;       // 4
    DWORD speed;             // 8
    DWORD initiatorId;       // 12
    DWORD shared;            // 16
    DWORD numPortsMapped;    // 20
    DWORD targetsAvailable;  // 24
    LONG physicalType;       // 28
    LONG maxUsageType;       // 32
    DWORD partnerChanNum;    // 36
    DWORD partnerScsiId;     // 40
    LONG channelStatus;      // 44
    BYTE reserved[36];       // 48
} KYX_CHANNEL_INFO;

// Device location: the first 12 bytes of a storage-device record; names a drive in member lists,
// failover requests and disk-set requests. A failover entry is one location.
typedef struct KYX_DEVICE_LOCATION {
    DWORD type;      // 0
    BYTE channel;    // 4
    BYTE target;     // 5
    BYTE lun;        // 6
    BYTE reserved0;  // 7
    DWORD reserved1; // 8
} KYX_DEVICE_LOCATION;
typedef KYX_DEVICE_LOCATION KYX_FAILOVER_ENTRY;

// Storage-device record (KyxGetStorageDeviceInfo).
typedef struct KYX_STORAGE_DEVICE {
    KYX_DEVICE_LOCATION location;  // 0
    DWORD peripheralType;          // 12 the INQUIRY peripheral device type
    LONG usage;                    // 16 0 free, 1 in use by the controller, 2 foreign, 3 failed, 4 unknown
    DWORD transferSpeed;           // 20 MB/s
    DWORD protocol;                // 24 1 SAS, 2 SATA, 0 other
    DWORD blockSize;               // 28
    ULONGLONG numBlocks;           // 32
    ULONGLONG maxUsableBlocks;     // 40
    ULONGLONG numUsableBlocks;     // 48
    ULONGLONG wwn;                 // 56
    ULONGLONG diskSetId;           // 64
    DWORD failoverSpaceUsage;      // 72
    DWORD isBlinking;              // 76
    DWORD isCandidateSpare;        // 80
    DWORD taskInProgress;          // 84
    DWORD sharedBus;               // 88
    DWORD adapterManaged;          // 92
    CHAR vendor[8];                // 96  INQUIRY texts, blank-padded, not terminated
    CHAR product[16];              // 104
    CHAR revision[4];              // 120
    BYTE reserved[260];            // 124
} KYX_STORAGE_DEVICE;

// SMART record (KyxGetSmartDeviceInfo).
typedef struct KYX_SMART_INFO {
    KYX_DEVICE_LOCATION location;  // 0
    DWORD supported;               // 12
    DWORD enabled;                 // 16
    DWORD errorCount;              // 20
    DWORD mrie;                    // 24
    DWORD perf;                    // 28
    DWORD intervalTimer;           // 32
    DWORD reportCount;             // 36
    BYTE reserved[36];             // 40
} KYX_SMART_INFO;

// Disk SAS phy (KyxGetDiskSasPhyInfo; two per call).
typedef struct KYX_DISK_SAS_PHY {
    BYTE reserved0;                   // 0
    BYTE phyId;                       // 1
    BYTE reserved1[2];                // 2
    BYTE attachedDeviceType;          // 4  bits 4-6
    BYTE negotiatedLinkRate;          // 5  bits 0-3
    BYTE attachedInitiatorProtocols;  // 6
    BYTE attachedTargetProtocols;     // 7
    BYTE sasAddress[8];               // 8
    BYTE attachedSasAddress[8];       // 16
    BYTE attachedPhyId;               // 24
    BYTE reserved2[7];                // 25
    BYTE minLinkRates;                // 32 bits 4-7 programmed, 0-3 hardware
    BYTE maxLinkRates;                // 33 bits 4-7 programmed, 0-3 hardware
    BYTE reserved3[14];               // 34
} KYX_DISK_SAS_PHY;

// SAF-TE configuration block (KyxEnclosureMgt 2/576).
typedef struct KYX_SAFTE_CONFIG {
    BYTE numFans;           // 0
    BYTE numPowerSupplies;  // 1
    BYTE numSlots;          // 2
    BYTE doorLockPresent;   // 3
    BYTE numTempSensors;    // 4
    BYTE speakerPresent;    // 5
    BYTE reserved[130];     // 6
} KYX_SAFTE_CONFIG;

typedef struct KYX_SAFTE_SLOT {
    DWORD scsiId;  // 0
    DWORD status;  // 4 the slot state in the top byte
} KYX_SAFTE_SLOT;

#define KYX_SAFTE_MAX_FANS 32
#define KYX_SAFTE_MAX_SUPPLIES 32
#define KYX_SAFTE_MAX_SENSORS 32
#define KYX_SAFTE_MAX_SLOTS 24

// SAF-TE status block (KyxEnclosureMgt 2/640).
typedef struct KYX_SAFTE_STATUS {
    BYTE fanStatus[KYX_SAFTE_MAX_FANS];                 // 0
    BYTE powerSupplyStatus[KYX_SAFTE_MAX_SUPPLIES];     // 32
    BYTE doorLockStatus;                                // 64
    BYTE speakerStatus;                                 // 65
    BYTE tempOutOfRange;                                // 66
    BYTE reserved0;                                     // 67
    DWORD overTempMask;                                 // 68 bit i: sensor i
    SHORT temperatures[KYX_SAFTE_MAX_SENSORS];          // 72
    KYX_SAFTE_SLOT slots[KYX_SAFTE_MAX_SLOTS];          // 136
    DWORD reserved1;                                    // 328
} KYX_SAFTE_STATUS;

// Enclosure-management request (KyxEnclosureMgt): the caller fills the first 32 bytes, the answer fields
// and the data area are the controller's.
typedef struct KYX_ENCLOSURE_REQUEST {
    DWORD operation;        // 0
    DWORD subCode;          // 4
    DWORD enclosureIndex;   // 8
    DWORD slotNumber;       // 12
    DWORD pageCode;         // 16 SES page (operation 100)
    DWORD bufferLength;     // 20
    union {
        void* buffer;       // 24 SES page buffer (operation 100)
        ULONGLONG bufferSlot;
    };
    DWORD enclosureCount;   // 32 answer of operation 1
    DWORD enclosureType;    // 36 answer of operation 7 (80: SES)
    BYTE channel;           // 40 answer of operation 7
    BYTE target;            // 41
    BYTE lun;               // 42
    BYTE reserved;          // 43
    union {                 // 44 answer of operation 2 reads
        BYTE data[332];
        KYX_SAFTE_CONFIG config;
        KYX_SAFTE_STATUS status;
    };
} KYX_ENCLOSURE_REQUEST;

// Container key: the first 12 bytes of a container record; names a container in member lists.
typedef struct KYX_CONTAINER_KEY {
    DWORD number;    // 0
    DWORD uid;       // 4
    DWORD reserved;  // 8
} KYX_CONTAINER_KEY;

// Partition entry of a container record. A container on drives (diskLevel non-zero) lists disk
// partitions; a container of containers lists member containers in memberContainer.
typedef struct KYX_PARTITION_ENTRY {
    DWORD status;           // 0  1: the partition's drive is missing
    BYTE channel;           // 4
    BYTE target;            // 5
    BYTE lun;               // 6
    BYTE reserved0;         // 7
    DWORD memberContainer;  // 8
    DWORD reserved1;        // 12
    ULONGLONG start;        // 16 bytes
    ULONGLONG length;       // 24 bytes
} KYX_PARTITION_ENTRY;

// Partition entry of a create request.
typedef struct KYX_PARTITION_SPEC {
    KYX_DEVICE_LOCATION location;  // 0
    DWORD reserved;                // 12
    ULONGLONG start;               // 16 bytes
    ULONGLONG length;              // 24 bytes
} KYX_PARTITION_SPEC;

#define KYX_CONTAINER_HEADER_SIZE 536
#define KYX_CONTAINER_MAX_PARTITIONS 128
#define KYX_CONTAINER_INFO_SIZE(partitions) (KYX_CONTAINER_HEADER_SIZE + 32 * (partitions))

// Container record (KyxGetContainerInfo2): 536 bytes and 32 per partition; the whole record holds 128.
typedef struct KYX_CONTAINER_INFO {
    KYX_CONTAINER_KEY key;          // 0
    DWORD type;                     // 12
    DWORD extendedType;             // 16
    LONG mirrorStatus;              // 20
    LONG usage;                     // 24
    LONG notConfigured;             // 28
    LONG readOnly;                  // 32
    LONG locked;                    // 36
    BYTE driveLetter;               // 40 0: none, see driveText
    BYTE reserved0[3];              // 41
    LONG diskNumber;                // 44
    DWORD delay;                    // 48
    DWORD creationSerial0;          // 52
    DWORD creationSerial1;          // 56
    DWORD creationMonth;            // 60
    DWORD creationDay;              // 64
    DWORD creationYear;             // 68
    DWORD creationHour;             // 72
    DWORD creationMinute;           // 76
    DWORD creationSecond;           // 80
    DWORD creationMethod;           // 84
    DWORD creationBuild;            // 88
    DWORD chunkSize;                // 92 bytes
    LONG morphStatus;               // 96
    DWORD morphRefs[5];             // 100 original, source, destination, temp, copy (0xFFFFFFFF: none)
    DWORD partnerContainer;         // 120 0xFFFFFFFF: none
    LONG taskInProgress;            // 124
    LONG raid5NotRedundant;         // 128
    LONG bootContainer;             // 132
    LONG fileSysExpandable;         // 136
    LONG partitionNotFullDisk;      // 140
    LONG raid5InitiallyRedundant;   // 144
    LONG orphanMorph;               // 148
    LONG systemContainer;           // 152
    LONG quickInit;                 // 156
    LONG unconfigured;              // 160
    DWORD snapshotPartner;          // 164
    DWORD flags;                    // 168
    DWORD diskLevel;                // 172 non-zero: the partitions lie on drives
    ULONGLONG size;                 // 176 bytes
    CHAR name[16];                  // 184 blank-padded, not terminated
    CHAR driveText[16];             // 200 zero-terminated
    DWORD partitionCount;           // 216
    DWORD pairRefs[3];              // 220 the three containers of a pair container (type 16)
    BYTE reserved1[304];            // 232
    KYX_PARTITION_ENTRY partitions[KYX_CONTAINER_MAX_PARTITIONS];  // 536
} KYX_CONTAINER_INFO;

typedef struct KYX_CACHE_PARAMS {
    DWORD readFlags;   // bit 0: read cache on
    DWORD writeFlags;  // bit 0: write back when protected, bit 1: write back always
} KYX_CACHE_PARAMS;

// Partition record (KyxGetKyxPartitionInfo).
typedef struct KYX_PARTITION_INFO {
    KYX_PARTITION_ENTRY entry;  // 0  the partition asked for
    DWORD containerNumber;      // 32
    LONG state;                 // 36
    DWORD badBlocks;            // 40
    LONG partitionType;         // 44
    LONG primaryType;           // 48
    DWORD primaryUID;           // 52
    LONG secondaryType;         // 56
    DWORD secondaryUID;         // 60
    LONG readOnly;              // 64
    LONG mirrorSlaveSpace;      // 68
    BYTE reserved[48];          // 72
} KYX_PARTITION_INFO;

// Disk-set record (KyxEnumDiskSets, KyxGetDiskSetInfo).
typedef struct KYX_DISK_SET {
    ULONGLONG id;         // 0
    ULONGLONG creatorId;  // 8
    ULONGLONG ownerId;    // 16 0: unowned
    DWORD memberCount;    // 24
    LONG sparePool;       // 28
    LONG online;          // 32
    LONG osManaged;       // 36
    CHAR label[32];       // 40 zero-terminated
    BYTE reserved[80];    // 72
} KYX_DISK_SET;

#define KYX_DISK_SET_MAX_MEMBERS 64
// Disk-set request (KyxDiskSet): three operation words, the members and a name.
typedef struct KYX_DISK_SET_REQUEST {
    DWORD words[3];                                         // 0
    DWORD memberCount;                                      // 12
    KYX_DEVICE_LOCATION members[KYX_DISK_SET_MAX_MEMBERS];  // 16
    CHAR name[32];                                          // 784 zero-terminated
} KYX_DISK_SET_REQUEST;

// Task list entry (KyxGetTaskList).
typedef struct KYX_TASK_ENTRY {
    DWORD taskId;           // 0
    DWORD function;         // 4
    DWORD containerNumber;  // 8
    BYTE channel;           // 12 the device of a device task
    BYTE target;            // 13
    BYTE lun;               // 14
    BYTE reserved0;         // 15
    DWORD containerUID;     // 16
    LONG state;             // 20
    DWORD progress;         // 24 tenths of a percent
    DWORD reserved1[2];     // 28
} KYX_TASK_ENTRY;

// Task details (KyxGetTaskDetails).
typedef struct KYX_TASK_DETAILS {
    DWORD taskId;                // 0
    DWORD function;              // 4
    LONG state;                  // 8
    DWORD progress;              // 12 tenths of a percent
    DWORD furtherInformation;    // 16
    DWORD containerNumber;       // 20 0xFFFFFFFF: none
    DWORD containerUID;          // 24
    KYX_DEVICE_LOCATION device;  // 28
    BYTE reserved[24];           // 40
} KYX_TASK_DETAILS;

// Event record (KyxPollForEvent): the kind in the first word, the kind's data after it.
typedef struct KYX_EVENT_RECORD {
    DWORD kind;      // 0
    BYTE data[324];  // 4
} KYX_EVENT_RECORD;

// Event kinds (the record's first word) and the layouts of the kinds' data. Words not named are 0.
#define KYX_EM_CONFIG_CHANGE 4u
#define KYX_EM_DISK_FAILURE 8u
#define KYX_EM_CONTAINER_CHANGE 32u
#define KYX_EM_CONTAINER_EVENT 256u
#define KYX_EM_ADAPTER_PAUSED 1024u
#define KYX_EM_ADAPTER_RESUMED 2048u
#define KYX_EM_FAILOVER_CHANGE 4096u
#define KYX_EM_ENCLOSURE_MANAGEMENT 8192u
#define KYX_EM_BATTERY_CHANGE 0x4000u
#define KYX_EM_JOB_PROGRESS 0x8000u
#define KYX_EM_CONTAINER_ADD 0x20000u
#define KYX_EM_CONTAINER_DELETE 0x40000u
#define KYX_EM_DISK_SET 0x400000u
#define KYX_EM_EXPANDED_EVENT 0x10000000u
// Container kinds (32, 64, 128, 256, 4096, 0x20000, 0x40000, 0x200000): the container number at offset 4;
// kind 256 its code at 8. Disk failure and SMART: channel byte 12, target 13, LUN 14; SMART, enclosure and
// battery codes at 4; battery prior state at 8, current state at 12. Expanded events: group word at 4,
// subtype at 8, priority at 12, container word at 16, SCSI channel, target and LUN bytes 20-22.
#define KYX_EVENT_CONTAINER_AT 4
#define KYX_EVENT_CODE_AT 4
#define KYX_EVENT_CONTAINER_CODE_AT 8
#define KYX_EVENT_CHANNEL_AT 12
#define KYX_EVENT_GROUP_AT 4
#define KYX_EVENT_SUBTYPE_AT 8

// Job progress event (kind 0x8000): sent when a task starts and when it ends.
typedef struct KYX_JOB_PROGRESS_EVENT {
    DWORD kind;             // 0  KYX_EM_JOB_PROGRESS
    DWORD containerFlag;    // 4  1: a container task
    DWORD containerNumber;  // 8
    BYTE channel;           // 12 the device of a device task
    BYTE target;            // 13
    BYTE lun;               // 14
    BYTE reserved0;         // 15
    DWORD function;         // 16 task function code
    DWORD taskId;           // 20
    LONG state;             // 24 as KYX_TASK_DETAILS.state
    DWORD progress;         // 28 tenths of a percent
    DWORD specific1;        // 32
    DWORD specific2;        // 36
    BYTE reserved[288];     // 40
} KYX_JOB_PROGRESS_EVENT;

// Disk-set event (kind 0x400000).
typedef struct KYX_DISK_SET_EVENT {
    DWORD kind;           // 0
    DWORD code;           // 4 1 created, 2 deleted, 3 changed, 4 ownership
    ULONGLONG diskSetId;  // 8
    ULONGLONG creatorId;  // 16
    BYTE reserved[304];   // 24
} KYX_DISK_SET_EVENT;

// Event kinds whose data is laid out below. Enclosure and SMART codes at 4 (SMART channel, target and LUN
// bytes 12-14); the other kinds' data are named above.
#define KYX_EM_ADAPTER_TEXT 16u
#define KYX_EM_SMART 0x100000u
#define KYX_EM_CONTAINER_SCSI_EVENT 0x4000000u
#define KYX_EM_ENHANCED_BATTERY_CHANGE 0x8000000u
#define KYX_EM_UNRECOGNIZED_FW_EVENT 0x80000000u

// Adapter text event (kind 16): the controller's message, NUL-terminated unless it fills the record.
typedef struct KYX_ADAPTER_TEXT_EVENT {
    DWORD kind;      // 0
    CHAR text[324];  // 4
} KYX_ADAPTER_TEXT_EVENT;

// Enhanced battery event (kind 0x8000000): the battery's readings when its state changed.
typedef struct KYX_ENHANCED_BATTERY_EVENT {
    DWORD kind;                         // 0
    DWORD capabilities_bits;            // 4
    DWORD event_bits;                   // 8
    DWORD status_bits;                  // 12
    DWORD temperature;                  // 16
    DWORD current;                      // 20
    DWORD designCapacity;               // 24
    DWORD fullCapacity;                 // 28
    DWORD remainingCapacity;            // 32
    DWORD DramCurrentDraw;              // 36
    DWORD nextReconDate;                // 40
    DWORD lastReconDate;                // 44
    DWORD tabStatusRegisterBits;        // 48
    DWORD tabControlRegisterBits;       // 52
    DWORD rombStatusRegisterBits;       // 56
    DWORD rombControlRegisterBits;      // 60
    DWORD max_temperature;              // 64
    DWORD voltage;                      // 68
    DWORD batSubSysColdStartedDays;     // 72
    DWORD batSubSysColdStartedHours;    // 76
    DWORD batSubSysColdStartedMinutes;  // 80
    DWORD batSubSysColdStartedSeconds;  // 84
    BYTE reserved[240];                 // 88
} KYX_ENHANCED_BATTERY_EVENT;

// Expanded event (kind 0x10000000): a common head, then the group's and subtype's data from byte 24.
//   group 0..6 (unknown, firmware, SCSI, container, cluster, enclosure, generic); subtype 1 of every group
//   is a generic text message: the text at 28 (to the end of the record), except the firmware group, whose
//   generic message is the source line at 24, the file name at 28 (64 bytes) and the text at 92.
//   SCSI group: word 24 the command count (10); words 28, 32, 36, 40 the subtype's values (sense key, ASC and
//   ASCQ bytes 28-30 for 11; the CDB at 28 and sense data at 40 for 12 and 13; actual and expected I/O
//   bytes at 28 and 32 for 7).
//   Container group: word 24 the subtype's first value (error count, age, replace or metadata code,
//   reason, total target chunks); replace and metadata events: the drive's bus, id, LUN bytes 28-30 and
//   the dedicated flag byte 31; snapshot space: used target chunks at 28, chunk size at 32.
typedef struct KYX_EXPANDED_EVENT {
    DWORD kind;             // 0  KYX_EM_EXPANDED_EVENT
    DWORD group;            // 4
    DWORD subtype;          // 8
    DWORD priority;         // 12
    DWORD container;        // 16
    BYTE channel;           // 20 (also a bus number or flag, by subtype)
    BYTE target;            // 21
    BYTE lun;               // 22
    BYTE reserved0;         // 23
    BYTE data[304];         // 24
} KYX_EXPANDED_EVENT;
#define KYX_EXPANDED_TEXT_AT 28
#define KYX_EXPANDED_FW_LINE_AT 24
#define KYX_EXPANDED_FW_FILE_AT 28
#define KYX_EXPANDED_FW_FILE_SIZE 64
#define KYX_EXPANDED_FW_TEXT_AT 92

// Unrecognised firmware event (kind 0x80000000): the firmware's raw parameters.
#define KYX_FW_EVENT_MAX_PARAMS 80
typedef struct KYX_FW_PARAM_EVENT {
    DWORD kind;                              // 0
    DWORD count;                             // 4
    LONG params[KYX_FW_EVENT_MAX_PARAMS];    // 8
} KYX_FW_PARAM_EVENT;

// Task states (KYX_TASK_DETAILS.state, job progress events).
#define KYX_TASK_RUNNING 0
#define KYX_TASK_DONE 1
#define KYX_TASK_ABORTED 3

typedef struct KYX_NVRAM_LOG_ENTRY {
    DWORD time;              // 0 seconds since 1970
    DWORD reserved;          // 4
    KYX_EVENT_RECORD event;  // 8
} KYX_NVRAM_LOG_ENTRY;

#define KYX_NVRAM_LOG_MAX_ENTRIES 59
// NVRAM event log (KyxGetNvramEventLog).
typedef struct KYX_NVRAM_LOG {
    BYTE count;                                               // 0
    BYTE reserved0[7];                                        // 1
    KYX_NVRAM_LOG_ENTRY entries[KYX_NVRAM_LOG_MAX_ENTRIES];   // 8
    BYTE reserved1[328];                                      // 19832
} KYX_NVRAM_LOG;

// Dead-drive log entry (KyxGetDeadDriveLog).
typedef struct KYX_DEAD_DRIVE_ENTRY {
    BYTE reserved0;              // 0
    BYTE deviceId;               // 1
    BYTE channelId;              // 2
    BYTE entryType;              // 3
    BYTE reserved1;              // 4
    BYTE rtcSeconds;             // 5
    BYTE rtcMinutes;             // 6
    BYTE rtcHours;               // 7
    BYTE rtcDay;                 // 8
    BYTE rtcMonth;               // 9
    WORD rtcYear;                // 10
    CHAR serialNumber[8];        // 12
    CHAR vendorProductId[16];    // 20
    DWORD failureReasonCode;     // 36 major reason in the top byte
    ULONGLONG deviceAddress;     // 40
} KYX_DEAD_DRIVE_ENTRY;

// Drive error table entry (KyxGetDriveErrorTable).
typedef struct KYX_DRIVE_ERROR_ENTRY {
    DWORD location;         // 0 bits 0-3 target, 4-6 LUN, 7-12 channel
    BYTE numParityErrors;   // 4
    BYTE linkFailures;      // 5
    BYTE hwErrors;          // 6
    BYTE reserved0;         // 7
    DWORD reserved1;        // 8
} KYX_DRIVE_ERROR_ENTRY;

// KyxStorageDevice argument: word 0 the operation, word 2 the blink time in seconds (0 stops).
typedef struct KYX_SD_ARGUMENT {
    DWORD words[12];
} KYX_SD_ARGUMENT;

// KyxVerifyContainer2 request: word 0 the priority (1 low, 2 medium, 3 high).
typedef struct KYX_VERIFY_REQUEST {
    DWORD words[33];
} KYX_VERIFY_REQUEST;

typedef struct KYX_SNAPSHOT_OPTIONS {
    DWORD words[10];
} KYX_SNAPSHOT_OPTIONS;

// KyxNvram scratch record.
typedef struct KYX_NVRAM_REQUEST {
    DWORD words[16];
} KYX_NVRAM_REQUEST;

// Disk diagnostic state (KyxOnlineDiskDiagnostic progress and results).
typedef struct DISK_DIAGNOSTIC_STATE {
    DWORD type;               // 0
    DWORD state;              // 4
    DWORD percentComplete;    // 8
    DWORD result;             // 12
    DWORD errorCount;         // 16
    DWORD reserved;           // 20
    ULONGLONG firstErrorLba;  // 24
} DISK_DIAGNOSTIC_STATE;

// Size of the image buffer KyxCreateUFIfromFile fills and KyxUpdateFlashImages takes.
#define KYX_UFI_IMAGE_SIZE 0x440000

// The firmware image file KyxCreateUFIfromFile reads (little-endian): this header, then the payload;
// the whole file at most KYX_UFI_IMAGE_SIZE bytes. The controller takes only an image whose PCI vendor
// and device are its own.
#define KYX_UFI_MAGIC "KYXUFI01"
typedef struct KYX_UFI_HEADER {
    CHAR magic[8];         // 0  KYX_UFI_MAGIC, not terminated
    WORD pciVendor;        // 8
    WORD pciDevice;        // 10
    DWORD version;         // 12 as KYX_VERSION.version
    DWORD build;           // 16
    DWORD payloadLength;   // 20 bytes after the header
} KYX_UFI_HEADER;

// ---- Callbacks ----------------------------------------------------------------------------------------

typedef int(WINAPI* KYX_ADAPTER_CALLBACK)(KYX_STATUS status, const KYX_ADAPTER_INFO* record, void* context);
typedef int(WINAPI* KYX_CHANNEL_CALLBACK)(KYX_STATUS status, const KYX_CHANNEL_INFO* record, void* context);
typedef int(WINAPI* KYX_DISK_SET_CALLBACK)(KYX_STATUS status, const KYX_DISK_SET* record, void* context);
typedef int(WINAPI* KYX_MEMBER_CALLBACK)(KYX_STATUS status, const KYX_DEVICE_LOCATION* member,
                                         void* context);
// Fills the user name and password (each of the given size, zero-terminated); answers 1 to go on.
typedef int(WINAPI* KYX_CREDENTIALS_CALLBACK)(void* context, CHAR* user, DWORD userSize, CHAR* password,
                                              DWORD passwordSize);

// ---- Functions ----------------------------------------------------------------------------------------

KYX_STATUS WINAPI KyxEnumAdaptersA(DWORD reserved, const CHAR* filter, KYX_ADAPTER_CALLBACK callback,
                                   void* context);
KYX_STATUS WINAPI KyxOpenAdapter2A(const CHAR* adapterName, DWORD reserved, DWORD openValue, DWORD access,
                                   DWORD one, KYX_CREDENTIALS_CALLBACK credentials, void* context,
                                   KYX_HANDLE* handle, KYX_HANDLE* secondHandle);
KYX_STATUS WINAPI KyxCloseAdapter(KYX_HANDLE handle);
KYX_STATUS WINAPI KyxGetOwnerId(KYX_HANDLE handle, ULONGLONG* ownerId);
KYX_STATUS WINAPI KyxGetGeneralInformation(KYX_HANDLE handle, KYX_GENERAL_INFO* info);
KYX_STATUS WINAPI KyxGetGeneralInformation2Ex(KYX_HANDLE handle, DWORD level, KYX_GENERAL_INFO* info);
// Answers 1 when the installed components' versions match, 0 when they do not.
KYX_STATUS WINAPI KyxGetVersionStatus(KYX_HANDLE handle, DWORD* versionStatus);
KYX_STATUS WINAPI KyxGetPCIIds(KYX_HANDLE handle, KYX_PCI_IDS* ids);
KYX_STATUS WINAPI KyxVerifyContainerGetInfo(KYX_HANDLE handle, DWORD* enabled);
// rate: 1 low, 2 medium, 3 high.
KYX_STATUS WINAPI KyxVerifyContainerGetInfo2(KYX_HANDLE handle, DWORD* enabled, DWORD* rate);
KYX_STATUS WINAPI KyxAlarm(KYX_HANDLE handle, DWORD operation, KYX_ALARM_REQUEST* request);
KYX_STATUS WINAPI KyxBattery(KYX_HANDLE handle, DWORD level, KYX_BATTERY_INFO* info);
KYX_STATUS WINAPI KyxGetCopyback(KYX_HANDLE handle, DWORD* enabled);
KYX_STATUS WINAPI KyxGetContainerOptions(KYX_HANDLE handle, KYX_CONTAINER_OPTIONS* options);
KYX_STATUS WINAPI KyxGetRaid6Options(KYX_HANDLE handle, KYX_RAID6_OPTIONS* options);
KYX_STATUS WINAPI KyxGetAdapterSasPhyInfo(KYX_HANDLE handle, DWORD port, KYX_ADAPTER_SAS_PHY* phy);
KYX_STATUS WINAPI KyxEnumChannels(KYX_HANDLE handle, KYX_CHANNEL_CALLBACK callback, void* context);
KYX_STATUS WINAPI KyxEnclosureMgt(KYX_HANDLE handle, KYX_ENCLOSURE_REQUEST* request);
// previous null: the first device; otherwise the one after it. KYX_STS_NO_SUCH_OBJECT after the last.
KYX_STATUS WINAPI KyxGetStorageDeviceInfo(KYX_HANDLE handle, DWORD level, const KYX_STORAGE_DEVICE* previous,
                                          KYX_STORAGE_DEVICE* device);
KYX_STATUS WINAPI KyxGetSmartDeviceInfo(KYX_HANDLE handle, DWORD level, const KYX_STORAGE_DEVICE* device,
                                        KYX_SMART_INFO* smart);
KYX_STATUS WINAPI KyxGetDiskSasPhyInfo(KYX_HANDLE handle, const KYX_STORAGE_DEVICE* device,
                                       KYX_DISK_SAS_PHY* first, KYX_DISK_SAS_PHY* second);
// container null: the controller's global lists. count: in, the entries the buffer holds; out, the
// entries answered (or needed, with KYX_STS_BUFFER_TOO_SMALL).
KYX_STATUS WINAPI KyxFailoverSpace(KYX_HANDLE handle, const KYX_CONTAINER_INFO* container, DWORD operation,
                                   DWORD* count, KYX_FAILOVER_ENTRY* entries);
// level 1: previous null for the first container, else the one after it (KYX_STS_NO_SUCH_OBJECT after
// the last); level 0: the container that previous names. size: the bytes the caller's record holds.
KYX_STATUS WINAPI KyxGetContainerInfo2(KYX_HANDLE handle, DWORD level, const KYX_CONTAINER_INFO* previous,
                                       KYX_CONTAINER_INFO* container, DWORD size);
KYX_STATUS WINAPI KyxContainerGetCacheParams(KYX_HANDLE handle, const KYX_CONTAINER_INFO* container,
                                             KYX_CACHE_PARAMS* params);
KYX_STATUS WINAPI KyxContainerSetCacheParams(KYX_HANDLE handle, const KYX_CONTAINER_INFO* container,
                                             const KYX_CACHE_PARAMS* params);
KYX_STATUS WINAPI KyxGetKyxPartitionInfo(KYX_HANDLE handle, DWORD level, const KYX_PARTITION_ENTRY* partition,
                                         KYX_PARTITION_INFO* info);
KYX_STATUS WINAPI KyxEnumDiskSets(KYX_HANDLE handle, DWORD level, KYX_DISK_SET_CALLBACK callback,
                                  void* context);
KYX_STATUS WINAPI KyxEnumDiskSetMembers(KYX_HANDLE handle, ULONGLONG diskSetId, KYX_MEMBER_CALLBACK callback,
                                        void* context);
KYX_STATUS WINAPI KyxGetDiskSetInfo(KYX_HANDLE handle, ULONGLONG diskSetId, KYX_DISK_SET* diskSet);
KYX_STATUS WINAPI KyxGetNextDiskSetName(KYX_HANDLE handle, DWORD length, CHAR* name);
// diskSetId: in, the set acted on; out, the new set's id (KYX_DS_CREATE).
KYX_STATUS WINAPI KyxDiskSet(KYX_HANDLE handle, ULONGLONG* diskSetId, DWORD operation,
                             KYX_DISK_SET_REQUEST* request);
KYX_STATUS WINAPI KyxContainer(KYX_HANDLE handle, const KYX_CONTAINER_INFO* container, DWORD operation,
                               void* argument);
KYX_STATUS WINAPI KyxCreatePrimaryContainer(KYX_HANDLE handle, DWORD* containerNumber, DWORD type,
                                            const CHAR* name, DWORD memberCount,
                                            const KYX_PARTITION_SPEC* partitions, DWORD stripeBytes,
                                            const KYX_CACHE_PARAMS* cache);
KYX_STATUS WINAPI KyxCreateSecondaryContainer(KYX_HANDLE handle, DWORD* containerNumber, DWORD type,
                                              const CHAR* name, DWORD memberCount,
                                              const KYX_CONTAINER_KEY* members, DWORD stripeBytes);
KYX_STATUS WINAPI KyxCreateRAID50(KYX_HANDLE handle, DWORD* containerNumber, DWORD type, const CHAR* name,
                                  DWORD membersPerGroup, DWORD memberCount, const KYX_PARTITION_SPEC* partitions,
                                  DWORD stripeBytes, const KYX_CACHE_PARAMS* cache);
KYX_STATUS WINAPI KyxCreateRAID60(KYX_HANDLE handle, DWORD* containerNumber, DWORD type, const CHAR* name,
                                  DWORD membersPerGroup, DWORD memberCount, const KYX_PARTITION_SPEC* partitions,
                                  DWORD stripeBytes, const KYX_CACHE_PARAMS* cache);
KYX_STATUS WINAPI KyxMorphContainer(KYX_HANDLE handle, const KYX_CONTAINER_INFO* container, DWORD newType,
                                    DWORD memberCount, const KYX_DEVICE_LOCATION* members, DWORD stripeBytes,
                                    ULONGLONG newSize, DWORD reserved);
KYX_STATUS WINAPI KyxInitStorageDeviceForKyx(KYX_HANDLE handle, DWORD one, const KYX_STORAGE_DEVICE* device,
                                             DWORD one2);
KYX_STATUS WINAPI KyxStorageDevice(KYX_HANDLE handle, const KYX_STORAGE_DEVICE* device, DWORD operation,
                                   KYX_SD_ARGUMENT* argument);
KYX_STATUS WINAPI KyxFailPartition(KYX_HANDLE handle, DWORD one, const KYX_PARTITION_INFO* partition);
KYX_STATUS WINAPI KyxSnapshot(KYX_HANDLE handle, DWORD operation, const KYX_CONTAINER_INFO* source,
                              const KYX_CONTAINER_INFO* target, KYX_SNAPSHOT_OPTIONS* options, DWORD reserved);
// device null and container KYX_NO_CONTAINER: every task of the controller. count: out, the entries
// answered (or needed, with KYX_STS_BUFFER_TOO_SMALL); capacity: the entries the buffer holds.
KYX_STATUS WINAPI KyxGetTaskList(KYX_HANDLE handle, const KYX_STORAGE_DEVICE* device, DWORD container,
                                 KYX_TASK_ENTRY* entries, DWORD* count, DWORD capacity);
KYX_STATUS WINAPI KyxGetTaskDetails(KYX_HANDLE handle, DWORD taskId, KYX_TASK_DETAILS* details);
KYX_STATUS WINAPI KyxTask(KYX_HANDLE handle, DWORD taskId, DWORD operation);
KYX_STATUS WINAPI KyxPollForEvent(KYX_HANDLE handle, DWORD capacity, KYX_EVENT_RECORD* event);
KYX_STATUS WINAPI KyxGetNvramEventLog(KYX_HANDLE handle, DWORD size, KYX_NVRAM_LOG* log);
KYX_STATUS WINAPI KyxResetNvramEventLog(KYX_HANDLE handle);
KYX_STATUS WINAPI KyxGetDeadDriveLog(KYX_HANDLE handle, DWORD* count, KYX_DEAD_DRIVE_ENTRY* entries);
KYX_STATUS WINAPI KyxClearDeadDriveLog(KYX_HANDLE handle);
KYX_STATUS WINAPI KyxGetDriveErrorTable(KYX_HANDLE handle, DWORD* count, KYX_DRIVE_ERROR_ENTRY* entries);
KYX_STATUS WINAPI KyxClearDriveErrorTable(KYX_HANDLE handle);
// dataLength: in, the buffer's size; out, the bytes moved. scsiStatus: KYX_SCSI_STS_*.
KYX_STATUS WINAPI KyxSendScsiCommand(KYX_HANDLE handle, const KYX_STORAGE_DEVICE* device, const BYTE* cdb,
                                     DWORD cdbLength, void* data, DWORD* dataLength, DWORD direction,
                                     DWORD wantSense, BYTE* sense, DWORD senseSize, DWORD* scsiStatus);
// timeout 0 resumes I/O; otherwise pauses it for at most that many seconds.
KYX_STATUS WINAPI KyxPauseResumeIo(KYX_HANDLE handle, DWORD timeout);
KYX_STATUS WINAPI KyxIsAdapterPausedEx(KYX_HANDLE handle, DWORD* paused);
KYX_STATUS WINAPI KyxVerifyContainer(KYX_HANDLE handle, DWORD enable);
KYX_STATUS WINAPI KyxVerifyContainer2(KYX_HANDLE handle, DWORD operation, KYX_VERIFY_REQUEST* request);
KYX_STATUS WINAPI KyxNvram(KYX_HANDLE handle, DWORD operation, KYX_NVRAM_REQUEST* request);
KYX_STATUS WINAPI KyxSetCopyback(KYX_HANDLE handle, DWORD enable);
// image: KYX_UFI_IMAGE_SIZE bytes.
KYX_STATUS WINAPI KyxCreateUFIfromFile(KYX_HANDLE handle, const CHAR* fileName, void* image);
KYX_STATUS WINAPI KyxUpdateFlashImages(void* image, DWORD one, KYX_HANDLE handle);
KYX_STATUS WINAPI KyxOnlineDiskDiagnostic(KYX_HANDLE handle, const KYX_STORAGE_DEVICE* device, DWORD operation,
                                          DISK_DIAGNOSTIC_STATE* state);
KYX_STATUS WINAPI KyxOnlineControllerDiagnostic(KYX_HANDLE handle);
KYX_STATUS WINAPI KyxUnloadAPI(void);

}  // extern "C"

// ---- Pinned layouts -----------------------------------------------------------------------------------

#define KYX_PIN(type, size) static_assert(sizeof(type) == (size), #type " size")
#define KYX_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

KYX_PIN(KYX_ADAPTER_INFO, 128);
KYX_AT(KYX_ADAPTER_INFO, product, 36);
KYX_AT(KYX_ADAPTER_INFO, serialNumber, 76);

KYX_PIN(KYX_GENERAL_INFO, 832);
KYX_AT(KYX_GENERAL_INFO, maxContainerNum, 76);
KYX_AT(KYX_GENERAL_INFO, pciBusId, 92);
KYX_AT(KYX_GENERAL_INFO, supportedOptions, 120);
KYX_AT(KYX_GENERAL_INFO, supportedOptions2, 124);
KYX_AT(KYX_GENERAL_INFO, supportedOptions3, 128);
KYX_AT(KYX_GENERAL_INFO, expansionOptions, 132);
KYX_AT(KYX_GENERAL_INFO, pciPhysicalSlot, 148);
KYX_AT(KYX_GENERAL_INFO, numSasPorts, 152);
KYX_AT(KYX_GENERAL_INFO, apiVersion, 160);
KYX_AT(KYX_GENERAL_INFO, stagedFirmwareVersion, 224);
KYX_AT(KYX_GENERAL_INFO, vpdAssemblyPn, 232);
KYX_AT(KYX_GENERAL_INFO, vpdECVersion, 256);
KYX_AT(KYX_GENERAL_INFO, computerName, 264);
KYX_AT(KYX_GENERAL_INFO, adapterName, 368);

KYX_PIN(KYX_BATTERY_INFO, 60);
KYX_AT(KYX_BATTERY_INFO, statusMask, 8);
KYX_PIN(KYX_PCI_IDS, 8);
KYX_PIN(KYX_ALARM_REQUEST, 12);
KYX_PIN(KYX_CONTAINER_OPTIONS, 32);
KYX_PIN(KYX_RAID6_ENTRY, 4);
KYX_PIN(KYX_RAID6_OPTIONS, 136);

KYX_PIN(KYX_ADAPTER_SAS_PHY, 64);
KYX_AT(KYX_ADAPTER_SAS_PHY, initiatorProtocols, 2);
KYX_AT(KYX_ADAPTER_SAS_PHY, targetProtocols, 3);
KYX_AT(KYX_ADAPTER_SAS_PHY, sasAddress, 12);
KYX_AT(KYX_ADAPTER_SAS_PHY, phyId, 20);
KYX_AT(KYX_ADAPTER_SAS_PHY, negotiatedLinkRate, 29);
KYX_AT(KYX_ADAPTER_SAS_PHY, hwMinLinkRate, 30);
KYX_AT(KYX_ADAPTER_SAS_PHY, hwMaxLinkRate, 31);
KYX_AT(KYX_ADAPTER_SAS_PHY, phyChangeCount, 32);
KYX_AT(KYX_ADAPTER_SAS_PHY, attachedDeviceType, 36);
KYX_AT(KYX_ADAPTER_SAS_PHY, attachedInitiatorProtocols, 38);
KYX_AT(KYX_ADAPTER_SAS_PHY, attachedTargetProtocols, 39);
KYX_AT(KYX_ADAPTER_SAS_PHY, attachedSasAddress, 48);
KYX_AT(KYX_ADAPTER_SAS_PHY, attachedPhyId, 56);

KYX_PIN(KYX_CHANNEL_INFO, 84);

KYX_PIN(KYX_DEVICE_LOCATION, 12);
KYX_AT(KYX_DEVICE_LOCATION, channel, 4);
KYX_AT(KYX_DEVICE_LOCATION, target, 5);
KYX_AT(KYX_DEVICE_LOCATION, lun, 6);
KYX_PIN(KYX_FAILOVER_ENTRY, 12);

KYX_PIN(KYX_STORAGE_DEVICE, 384);
KYX_AT(KYX_STORAGE_DEVICE, peripheralType, 12);
KYX_AT(KYX_STORAGE_DEVICE, numBlocks, 32);
KYX_AT(KYX_STORAGE_DEVICE, wwn, 56);
KYX_AT(KYX_STORAGE_DEVICE, vendor, 96);
KYX_AT(KYX_STORAGE_DEVICE, revision, 120);

KYX_PIN(KYX_SMART_INFO, 76);

KYX_PIN(KYX_DISK_SAS_PHY, 48);
KYX_AT(KYX_DISK_SAS_PHY, phyId, 1);
KYX_AT(KYX_DISK_SAS_PHY, attachedDeviceType, 4);
KYX_AT(KYX_DISK_SAS_PHY, negotiatedLinkRate, 5);
KYX_AT(KYX_DISK_SAS_PHY, attachedInitiatorProtocols, 6);
KYX_AT(KYX_DISK_SAS_PHY, attachedTargetProtocols, 7);
KYX_AT(KYX_DISK_SAS_PHY, sasAddress, 8);
KYX_AT(KYX_DISK_SAS_PHY, attachedSasAddress, 16);
KYX_AT(KYX_DISK_SAS_PHY, attachedPhyId, 24);
KYX_AT(KYX_DISK_SAS_PHY, minLinkRates, 32);
KYX_AT(KYX_DISK_SAS_PHY, maxLinkRates, 33);

KYX_PIN(KYX_SAFTE_CONFIG, 136);
KYX_PIN(KYX_SAFTE_SLOT, 8);
KYX_PIN(KYX_SAFTE_STATUS, 332);
KYX_AT(KYX_SAFTE_STATUS, overTempMask, 68);
KYX_AT(KYX_SAFTE_STATUS, temperatures, 72);
KYX_AT(KYX_SAFTE_STATUS, slots, 136);

KYX_PIN(KYX_ENCLOSURE_REQUEST, 376);
KYX_AT(KYX_ENCLOSURE_REQUEST, subCode, 4);
KYX_AT(KYX_ENCLOSURE_REQUEST, enclosureIndex, 8);
KYX_AT(KYX_ENCLOSURE_REQUEST, pageCode, 16);
KYX_AT(KYX_ENCLOSURE_REQUEST, bufferLength, 20);
KYX_AT(KYX_ENCLOSURE_REQUEST, buffer, 24);
KYX_AT(KYX_ENCLOSURE_REQUEST, enclosureCount, 32);
KYX_AT(KYX_ENCLOSURE_REQUEST, enclosureType, 36);
KYX_AT(KYX_ENCLOSURE_REQUEST, channel, 40);
KYX_AT(KYX_ENCLOSURE_REQUEST, data, 44);

KYX_PIN(KYX_CONTAINER_KEY, 12);
KYX_PIN(KYX_PARTITION_ENTRY, 32);
KYX_AT(KYX_PARTITION_ENTRY, channel, 4);
KYX_AT(KYX_PARTITION_ENTRY, target, 5);
KYX_AT(KYX_PARTITION_ENTRY, lun, 6);
KYX_AT(KYX_PARTITION_ENTRY, start, 16);
KYX_AT(KYX_PARTITION_ENTRY, length, 24);
KYX_PIN(KYX_PARTITION_SPEC, 32);
KYX_AT(KYX_PARTITION_SPEC, start, 16);
KYX_PIN(KYX_CONTAINER_INFO, 4632);
KYX_AT(KYX_CONTAINER_INFO, size, 176);
KYX_AT(KYX_CONTAINER_INFO, name, 184);
KYX_AT(KYX_CONTAINER_INFO, partitionCount, 216);
KYX_AT(KYX_CONTAINER_INFO, partitions, KYX_CONTAINER_HEADER_SIZE);
static_assert(KYX_CONTAINER_INFO_SIZE(KYX_CONTAINER_MAX_PARTITIONS) == 4632, "container record");
KYX_PIN(KYX_CACHE_PARAMS, 8);

KYX_PIN(KYX_PARTITION_INFO, 120);
KYX_AT(KYX_PARTITION_INFO, state, 36);
KYX_AT(KYX_PARTITION_INFO, badBlocks, 40);

KYX_PIN(KYX_DISK_SET, 152);
KYX_AT(KYX_DISK_SET, label, 40);
KYX_PIN(KYX_DISK_SET_REQUEST, 816);
KYX_AT(KYX_DISK_SET_REQUEST, members, 16);
KYX_AT(KYX_DISK_SET_REQUEST, name, 784);

KYX_PIN(KYX_TASK_ENTRY, 36);
KYX_AT(KYX_TASK_ENTRY, channel, 12);
KYX_AT(KYX_TASK_ENTRY, target, 13);
KYX_AT(KYX_TASK_ENTRY, lun, 14);
KYX_PIN(KYX_TASK_DETAILS, 64);

KYX_PIN(KYX_EVENT_RECORD, 328);
KYX_PIN(KYX_JOB_PROGRESS_EVENT, 328);
KYX_PIN(KYX_DISK_SET_EVENT, 328);
KYX_PIN(KYX_ADAPTER_TEXT_EVENT, 328);
KYX_PIN(KYX_ENHANCED_BATTERY_EVENT, 328);
KYX_PIN(KYX_EXPANDED_EVENT, 328);
KYX_PIN(KYX_FW_PARAM_EVENT, 328);
KYX_PIN(KYX_UFI_HEADER, 24);
KYX_PIN(KYX_NVRAM_LOG_ENTRY, 336);
KYX_PIN(KYX_NVRAM_LOG, 20160);
KYX_AT(KYX_NVRAM_LOG, entries, 8);

KYX_PIN(KYX_DEAD_DRIVE_ENTRY, 48);
KYX_AT(KYX_DEAD_DRIVE_ENTRY, rtcYear, 10);
KYX_AT(KYX_DEAD_DRIVE_ENTRY, serialNumber, 12);
KYX_AT(KYX_DEAD_DRIVE_ENTRY, vendorProductId, 20);
KYX_AT(KYX_DEAD_DRIVE_ENTRY, failureReasonCode, 36);
KYX_AT(KYX_DEAD_DRIVE_ENTRY, deviceAddress, 40);
KYX_PIN(KYX_DRIVE_ERROR_ENTRY, 12);

KYX_PIN(KYX_SD_ARGUMENT, 48);
KYX_PIN(KYX_VERIFY_REQUEST, 132);
KYX_PIN(KYX_SNAPSHOT_OPTIONS, 40);
KYX_PIN(KYX_NVRAM_REQUEST, 64);
KYX_PIN(DISK_DIAGNOSTIC_STATE, 32);

#undef KYX_PIN
#undef KYX_AT
