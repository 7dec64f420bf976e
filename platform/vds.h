// Our own declarations of the Virtual Disk Service (VDS) records, enumerations, result codes and the
// interfaces a hardware provider serves and calls, written from the public reference of the service. Used
// by both flavours: on Windows over the COM base of the SDK (objbase.h), on Linux over our ole32
// declarations. Field order and types follow the reference; the layouts are pinned against
// platform/vds_layout.h below, and in the Windows cross builds the same numbers are checked against the
// mingw-w64 declarations (platform/wincheck/vds_mingw*.cpp).
//
// Interface methods use the COM calling convention (stdcall on 32-bit Windows, nothing on Linux) and
// appear in the documented vtable order. LONG is 32 bits and ULONGLONG 64 on every flavour.
//
// Identifiers: every interface identifier and CLSID_VdsLoader is an external constant. Six interface
// identifiers are published with the service's protocol and carry their published values; the others are
// not published (the SDK supplies them from its uuid library). platform/vds_ids.cpp defines all of them
// for Linux and the mingw cross build, the unpublished ones with stand-in values of our own: a Windows
// build with the SDK must take them from the SDK's uuid library instead (platform/README.md).
#pragma once

#include <cstddef>

#include "platform/vds_layout.h"
#include "platform/win32.h"

// ---- Result codes ----

#define VDS_E_NOT_SUPPORTED (static_cast<HRESULT>(0x80042400))
// The sign bit of each code is set, so FAILED() is true for it. The literal 0x80042403 does not
// fit a signed 32-bit number and is therefore unsigned; the cast turns it into the signed HRESULT
// that methods return, so comparisons don't mix signed and unsigned.
#define VDS_E_ALREADY_REGISTERED (static_cast<HRESULT>(0x80042403))
#define VDS_E_OBJECT_NOT_FOUND (static_cast<HRESULT>(0x80042405))
// This is a failure code by its sign although nothing has gone wrong yet. Code that polls an
// operation must test for it before a general FAILED() check, or a running operation counts as
// failed.
#define VDS_E_OPERATION_PENDING (static_cast<HRESULT>(0x80042409))
#define VDS_E_OBJECT_DELETED (static_cast<HRESULT>(0x8004240B))
#define VDS_E_CANCEL_TOO_LATE (static_cast<HRESULT>(0x8004240C))
#define VDS_E_OPERATION_CANCELED (static_cast<HRESULT>(0x8004240D))
#define VDS_E_NOT_ENOUGH_SPACE (static_cast<HRESULT>(0x8004240F))
#define VDS_E_NOT_ENOUGH_DRIVE (static_cast<HRESULT>(0x80042410))

// ---- Enumerations ----

using VDS_OBJECT_ID = GUID;

// The hardware kinds 30 to 33 carry the same numbers as the matching VDS_NTT_ targets, but a plex
// (34) has no target of its own there. The two are separate enumerations, so going from one to the
// other needs a cast or a switch.
enum VDS_OBJECT_TYPE {
    VDS_OT_UNKNOWN = 0,
    VDS_OT_PROVIDER = 1,
    VDS_OT_SUB_SYSTEM = 30,
    VDS_OT_CONTROLLER = 31,
    VDS_OT_DRIVE = 32,
    VDS_OT_LUN = 33,
    VDS_OT_LUN_PLEX = 34,
    VDS_OT_ASYNC = 100,
    VDS_OT_ENUM = 101,
};

enum VDS_PROVIDER_TYPE {
    VDS_PT_UNKNOWN = 0,
    VDS_PT_SOFTWARE = 1,
    VDS_PT_HARDWARE = 2,
};

enum VDS_HWPROVIDER_TYPE {
    VDS_HWT_UNKNOWN = 0,
    VDS_HWT_PCI_RAID = 1,
    VDS_HWT_FIBRE_CHANNEL = 2,
    VDS_HWT_ISCSI = 3,
};

// These are bits to be combined in VDS_PROVIDER_PROP.ulFlags. Both together give 0x3, which no
// enumerator names, and that is why the field is a ULONG and not this type.
enum VDS_PROVIDER_FLAG {
    VDS_PF_DYNAMIC = 0x1,
    VDS_PF_INTERNAL_HARDWARE_PROVIDER = 0x2,
};

enum VDS_SUB_SYSTEM_FLAG {
    VDS_SF_DRIVE_EXTENT_CAPABLE = 0x8,
    VDS_SF_WRITE_THROUGH_CACHING_CAPABLE = 0x80,
};

// There is no 3. Drives, LUNs and plexes use the same five numbers (0, 1, 2, 4, 5) in enumerations
// of their own, so a status carried from one kind of object to another needs an explicit
// conversion even though the number stays the same.
enum VDS_SUB_SYSTEM_STATUS {
    VDS_SSS_UNKNOWN = 0,
    VDS_SSS_ONLINE = 1,
    VDS_SSS_NOT_READY = 2,
    VDS_SSS_OFFLINE = 4,
    VDS_SSS_FAILED = 5,
};

// Health is reported beside the status, in a field of its own, so neither can be derived from the
// other. The layout table pins 0 to 4 and 8; the numbers 5 to 7 rest on this declaration alone.
enum VDS_HEALTH {
    VDS_H_UNKNOWN = 0,
    VDS_H_HEALTHY = 1,
    VDS_H_REBUILDING = 2,
    VDS_H_STALE = 3,
    VDS_H_FAILING = 4,
    VDS_H_FAILING_REDUNDANCY = 5,
    VDS_H_FAILED_REDUNDANCY = 6,
    VDS_H_FAILED_REDUNDANCY_FAILING = 7,
    VDS_H_FAILED = 8,
};

enum VDS_TRANSITION_STATE {
    VDS_TS_UNKNOWN = 0,
    VDS_TS_STABLE = 1,
    VDS_TS_EXTENDING = 2,
    VDS_TS_SHRINKING = 3,
    VDS_TS_RECONFIGING = 4,
};

enum VDS_DRIVE_STATUS {
    VDS_DRS_UNKNOWN = 0,
    VDS_DRS_ONLINE = 1,
    VDS_DRS_NOT_READY = 2,
    VDS_DRS_OFFLINE = 4,
    VDS_DRS_FAILED = 5,
};

// The drive flags (VDS_DF_ names belong to the flags of disks, with other values).
enum VDS_DRIVE_FLAG {
    // Assigned and unassigned are two separate bits, so clearing one does not set the other. An
    // unassigned hot spare, for example, is 0x1 | 0x4 = 0x5.
    VDS_DRF_HOTSPARE = 0x1,
    VDS_DRF_ASSIGNED = 0x2,
    VDS_DRF_UNASSIGNED = 0x4,
    VDS_DRF_HOTSPARE_IN_USE = 0x8,
    VDS_DRF_HOTSPARE_STANDBY = 0x10,
};

// Values 1 to 3 leave the layout open, while 10 to 14 name one. The named layouts share their
// numbers with VDS_LUN_PLEX_TYPE, except for the mirror (13), which has no counterpart there.
enum VDS_LUN_TYPE {
    VDS_LT_UNKNOWN = 0,
    VDS_LT_DEFAULT = 1,
    VDS_LT_FAULT_TOLERANT = 2,
    VDS_LT_NON_FAULT_TOLERANT = 3,
    VDS_LT_SIMPLE = 10,
    VDS_LT_SPAN = 11,
    VDS_LT_STRIPE = 12,
    VDS_LT_MIRROR = 13,
    VDS_LT_PARITY = 14,
};

enum VDS_LUN_STATUS {
    VDS_LS_UNKNOWN = 0,
    VDS_LS_ONLINE = 1,
    VDS_LS_NOT_READY = 2,
    VDS_LS_OFFLINE = 4,
    VDS_LS_FAILED = 5,
};

// The hints describe the same four features with other bits: remap is 0x1 here and 0x20 as a hint,
// read-back verify 0x2 and 0x10, write-through 0x4 and 0x40, checksum 0x8 and 0x80. Translate them
// one by one; a copied mask or a single shift gives wrong settings.
enum VDS_LUN_FLAG {
    VDS_LF_LBN_REMAP_ENABLED = 0x1,
    VDS_LF_READ_BACK_VERIFY_ENABLED = 0x2,
    VDS_LF_WRITE_THROUGH_CACHING_ENABLED = 0x4,
    VDS_LF_HARDWARE_CHECKSUM_ENABLED = 0x8,
};

// No mirror here: a mirrored LUN is made of several plexes, and each plex has one of these
// layouts.
enum VDS_LUN_PLEX_TYPE {
    VDS_LPT_UNKNOWN = 0,
    VDS_LPT_SIMPLE = 10,
    VDS_LPT_SPAN = 11,
    VDS_LPT_STRIPE = 12,
    VDS_LPT_PARITY = 14,
};

enum VDS_LUN_PLEX_STATUS {
    VDS_LPS_UNKNOWN = 0,
    VDS_LPS_ONLINE = 1,
    VDS_LPS_NOT_READY = 2,
    VDS_LPS_OFFLINE = 4,
    VDS_LPS_FAILED = 5,
};

// The enumeration is unscoped, so short names such as Ping land in the global namespace of every
// file that includes this header. Zero is not an operation, so a zeroed variable holds no valid
// request.
enum VDS_MAINTENANCE_OPERATION {
    BlinkLight = 1,
    BeepAlarm = 2,
    SpinDown = 3,
    SpinUp = 4,
    Ping = 5,
};
// The same operations under names that say which enumeration they belong to.
constexpr VDS_MAINTENANCE_OPERATION VDS_MO_BLINK_LIGHT = BlinkLight;
// Each alias has the enumeration's type and the same value, so either name works in a call or a
// case label, but using both in one switch is a duplicate case. A constexpr at namespace scope has
// internal linkage, so the header can be included in many files.
constexpr VDS_MAINTENANCE_OPERATION VDS_MO_BEEP_ALARM = BeepAlarm;
constexpr VDS_MAINTENANCE_OPERATION VDS_MO_SPIN_DOWN = SpinDown;
constexpr VDS_MAINTENANCE_OPERATION VDS_MO_SPIN_UP = SpinUp;
constexpr VDS_MAINTENANCE_OPERATION VDS_MO_PING = Ping;

enum VDS_LOADBALANCE_POLICY_ENUM {
    VDS_LBP_UNKNOWN = 0,
    VDS_LBP_FAILOVER = 1,
    VDS_LBP_ROUND_ROBIN = 2,
    VDS_LBP_ROUND_ROBIN_WITH_SUBSET = 3,
    VDS_LBP_DYN_LEAST_QUEUE_DEPTH = 4,
    VDS_LBP_WEIGHTED_PATHS = 5,
    VDS_LBP_LEAST_BLOCKS = 6,
    VDS_LBP_VENDOR_SPECIFIC = 7,
};

enum VDS_PATH_STATUS {
    VDS_MPS_UNKNOWN = 0,
    VDS_MPS_ONLINE = 1,
    VDS_MPS_FAILED = 5,
    VDS_MPS_STANDBY = 7,
};

// Unknown is 1 here, and also in VDS_HBAPORT_STATUS, unlike the enumerations whose unknown is 0. A
// zero-filled VDS_HBAPORT_PROP therefore holds numbers without a name in both fields, and whoever
// fills it must set them explicitly.
enum VDS_HBAPORT_TYPE {
    VDS_HPT_UNKNOWN = 1,
    VDS_HPT_OTHER = 2,
    VDS_HPT_NOTPRESENT = 3,
    VDS_HPT_NPORT = 5,
    VDS_HPT_NLPORT = 6,
    VDS_HPT_FLPORT = 7,
    VDS_HPT_FPORT = 8,
    VDS_HPT_EPORT = 9,
    VDS_HPT_GPORT = 10,
    VDS_HPT_LPORT = 20,
    VDS_HPT_PTP = 21,
};

enum VDS_HBAPORT_STATUS {
    VDS_HPS_UNKNOWN = 1,
    VDS_HPS_ONLINE = 2,
    VDS_HPS_OFFLINE = 3,
    VDS_HPS_BYPASSED = 4,
    VDS_HPS_DIAGNOSTICS = 5,
    VDS_HPS_LINKDOWN = 6,
    VDS_HPS_ERROR = 7,
    VDS_HPS_LOOPBACK = 8,
};

// The value picks the union member of VDS_NOTIFICATION to read: VDS_NTT_LUN goes with Lun,
// VDS_NTT_DRIVE_LETTER with Letter. A mismatch isn't detected; the reader would take the id from
// the wrong record.
enum VDS_NOTIFICATION_TARGET_TYPE {
    VDS_NTT_UNKNOWN = 0,
    VDS_NTT_PACK = 10,
    VDS_NTT_VOLUME = 11,
    VDS_NTT_DISK = 13,
    VDS_NTT_PARTITION = 60,
    VDS_NTT_DRIVE_LETTER = 61,
    VDS_NTT_FILE_SYSTEM = 62,
    VDS_NTT_MOUNT_POINT = 63,
    VDS_NTT_SUB_SYSTEM = 30,
    VDS_NTT_CONTROLLER = 31,
    VDS_NTT_DRIVE = 32,
    VDS_NTT_LUN = 33,
    VDS_NTT_PORT = 35,
    VDS_NTT_PORTAL = 36,
    VDS_NTT_TARGET = 37,
    VDS_NTT_PORTAL_GROUP = 38,
    VDS_NTT_SERVICE = 200,
};

// Notification event codes of the hardware objects.
#define VDS_NF_SUB_SYSTEM_ARRIVE 101
// The code goes into ulEvent, and objectType must agree with it: 108 to 110 belong with
// VDS_NTT_LUN, 105 to 107 with VDS_NTT_DRIVE. Only drives and LUNs have a modify event in this
// list.
#define VDS_NF_SUB_SYSTEM_DEPART 102
#define VDS_NF_CONTROLLER_ARRIVE 103
#define VDS_NF_CONTROLLER_DEPART 104
#define VDS_NF_DRIVE_ARRIVE 105
#define VDS_NF_DRIVE_DEPART 106
#define VDS_NF_DRIVE_MODIFY 107
#define VDS_NF_LUN_ARRIVE 108
#define VDS_NF_LUN_DEPART 109
#define VDS_NF_LUN_MODIFY 110

// The value says which operation finished. Creating a LUN is the case that hands back an object,
// in the cl member of VDS_ASYNC_OUTPUT.
enum VDS_ASYNC_OUTPUT_TYPE {
    VDS_ASYNCOUT_UNKNOWN = 0,
    VDS_ASYNCOUT_CREATELUN = 50,
    VDS_ASYNCOUT_ADDLUNPLEX = 52,
    VDS_ASYNCOUT_REMOVELUNPLEX = 53,
    VDS_ASYNCOUT_EXTENDLUN = 54,
    VDS_ASYNCOUT_SHRINKLUN = 55,
    VDS_ASYNCOUT_RECOVERLUN = 56,
};

// Hint bits of VDS_HINTS.ullHintMask.
#define VDS_HINT_FASTCRASHRECOVERYREQUIRED 0x0000000000000001ULL
// The ULL suffix matters when a bit is cleared: ~0x2ULL keeps the upper 32 bits of the mask,
// whereas ~0x2U widens to 0x00000000FFFFFFFD and would clear them. Nine bits stand for the nine
// BOOL fields of VDS_HINTS, but not in field order: read-back verify is bit 0x10 and remap 0x20,
// while bRemapEnabled comes first in the record.
#define VDS_HINT_MOSTLYREADS 0x0000000000000002ULL
#define VDS_HINT_OPTIMIZEFORSEQUENTIALREADS 0x0000000000000004ULL
#define VDS_HINT_OPTIMIZEFORSEQUENTIALWRITES 0x0000000000000008ULL
#define VDS_HINT_READBACKVERIFYENABLED 0x0000000000000010ULL
#define VDS_HINT_REMAPENABLED 0x0000000000000020ULL
#define VDS_HINT_WRITETHROUGHCACHINGENABLED 0x0000000000000040ULL
#define VDS_HINT_HARDWARECHECKSUMENABLED 0x0000000000000080ULL
#define VDS_HINT_ISYANKABLE 0x0000000000000100ULL

// The numbers are those of the Windows STORAGE_BUS_TYPE for the same buses, so a bus type read
// from a disk keeps its value here.
enum VDS_STORAGE_BUS_TYPE {
    VDSBusTypeUnknown = 0,
    VDSBusTypeScsi = 0x1,
    VDSBusTypeAtapi = 0x2,
    VDSBusTypeAta = 0x3,
    VDSBusType1394 = 0x4,
    VDSBusTypeSsa = 0x5,
    VDSBusTypeFibre = 0x6,
    VDSBusTypeUsb = 0x7,
    VDSBusTypeRAID = 0x8,
    VDSBusTypeiScsi = 0x9,
    VDSBusTypeSas = 0xa,
    VDSBusTypeSata = 0xb,
    VDSBusTypeMaxReserved = 0x7f,
};

// Code set and identifier type use the numbers of the SCSI device identification page (0x83), so
// values taken from that page need no translation table.
enum VDS_STORAGE_IDENTIFIER_CODE_SET {
    VDSStorageIdCodeSetReserved = 0,
    VDSStorageIdCodeSetBinary = 1,
    VDSStorageIdCodeSetAscii = 2,
};

enum VDS_STORAGE_IDENTIFIER_TYPE {
    VDSStorageIdTypeVendorSpecific = 0,
    VDSStorageIdTypeVendorId = 1,
    VDSStorageIdTypeEUI64 = 2,
    VDSStorageIdTypeFCPHName = 3,
    VDSStorageIdTypeSCSINameString = 8,
};

enum VDS_INTERCONNECT_ADDRESS_TYPE {
    VDS_IA_UNKNOWN = 0,
    VDS_IA_FCFS = 1,
    VDS_IA_FCPH = 2,
    VDS_IA_FCPH3 = 3,
    VDS_IA_MAC = 4,
    VDS_IA_SCSI = 5,
};

enum VDS_RECOVER_ACTION {
    VDS_RA_UNKNOWN = 0,
    VDS_RA_REFRESH = 1,
    VDS_RA_RESTART = 2,
};

// ---- Records ----

struct VDS_PROVIDER_PROP {
    // The record mixes fixed-size fields with pointers, so offsets drift apart after the first
    // pointer: guidVersionId is at 20 with 32-bit pointers and at 24 with 64-bit ones. By the COM
    // rule for output data the strings come from CoTaskMemAlloc and the caller frees them.
    VDS_OBJECT_ID id;
    LPWSTR pwszName;
    GUID guidVersionId;
    LPWSTR pwszVersion;
    VDS_PROVIDER_TYPE type;
    ULONG ulFlags;
    ULONG ulStripeSizeFlags;
    SHORT sRebuildPriority;
};

// The four SHORT fields fill exactly eight bytes, so the record has no padding at its end.
// Widening one of them moves those after it and the size.
struct VDS_SUB_SYSTEM_PROP {
    VDS_OBJECT_ID id;
    LPWSTR pwszFriendlyName;
    LPWSTR pwszIdentification;
    ULONG ulFlags;
    ULONG ulStripeSizeFlags;
    VDS_SUB_SYSTEM_STATUS status;
    VDS_HEALTH health;
    SHORT sNumberOfInternalBuses;
    SHORT sMaxNumberOfSlotsEachBus;
    SHORT sMaxNumberOfControllers;
    SHORT sRebuildPriority;
};

// sInternalBusNumber and sSlotNumber are the pair that IVdsSubSystem::GetDrive takes to find a
// drive by its place, so both must use the same numbering.
struct VDS_DRIVE_PROP {
    VDS_OBJECT_ID id;
    ULONGLONG ullSize;
    LPWSTR pwszFriendlyName;
    LPWSTR pwszIdentification;
    ULONG ulFlags;
    VDS_DRIVE_STATUS status;
    VDS_HEALTH health;
    SHORT sInternalBusNumber;
    SHORT sSlotNumber;
};

// Used by the extent queries of both drives and plexes, which hand out arrays of it. The fields
// end at 44 and the record is rounded up to 48 because of ullSize, so the second element starts at
// 48.
struct VDS_DRIVE_EXTENT {
    VDS_OBJECT_ID id;
    VDS_OBJECT_ID LunId;
    ULONGLONG ullSize;
    BOOL bUsed;
};

// With 32-bit pointers the last field ends at 58 and the record is 64 bytes, which holds only
// where ULONGLONG is aligned to 8 inside a record. Aligned to 4 it would end at 60 and the checks
// below would stop the build.
struct VDS_LUN_PROP {
    VDS_OBJECT_ID id;
    ULONGLONG ullSize;
    LPWSTR pwszFriendlyName;
    LPWSTR pwszIdentification;
    LPWSTR pwszUnmaskingList;
    ULONG ulFlags;
    VDS_LUN_TYPE type;
    VDS_LUN_STATUS status;
    VDS_HEALTH health;
    VDS_TRANSITION_STATE TransitionState;
    SHORT sRebuildPriority;
};

// No pointers, so the layout is the same for both pointer sizes. ulFlags comes after
// TransitionState here but before type in VDS_LUN_PROP, so the tails of the two records can't be
// copied as a block.
struct VDS_LUN_PLEX_PROP {
    VDS_OBJECT_ID id;
    ULONGLONG ullSize;
    VDS_LUN_PLEX_TYPE type;
    VDS_LUN_PLEX_STATUS status;
    VDS_HEALTH health;
    VDS_TRANSITION_STATE TransitionState;
    ULONG ulFlags;
    ULONG ulStripeSize;
    SHORT sRebuildPriority;
};

// BOOL is four bytes wide; nine of them run from offset 40 to 76. A C++ bool would shrink the
// record and move every field after the first one. ullHintMask has bits for the BOOL fields only;
// the sizes, the drive count and the rebuild priority have none.
struct VDS_HINTS {
    ULONGLONG ullHintMask;
    ULONGLONG ullExpectedMaximumSize;
    ULONG ulOptimalReadSize;
    ULONG ulOptimalReadAlignment;
    ULONG ulOptimalWriteSize;
    ULONG ulOptimalWriteAlignment;
    ULONG ulMaximumDriveCount;
    ULONG ulStripeSize;
    BOOL bFastCrashRecoveryRequired;
    BOOL bMostlyReads;
    BOOL bOptimizeForSequentialReads;
    BOOL bOptimizeForSequentialWrites;
    BOOL bRemapEnabled;
    BOOL bReadBackVerifyEnabled;
    BOOL bWriteThroughCachingEnabled;
    BOOL bHardwareChecksumEnabled;
    BOOL bIsYankable;
    SHORT sRebuildPriority;
};

// What an asynchronous operation hands back; the member that counts is chosen by `type`.
struct VDS_ASYNC_OUTPUT {
    // The union starts at 8 even with 32-bit pointers, because cp and sv hold a ULONGLONG and so
    // force its alignment. The members that a hardware provider has no use for must therefore
    // stay.
    VDS_ASYNC_OUTPUT_TYPE type;
    union {
        struct {
            // The largest member: 8 bytes of offset and 16 of id make 24, and with the 8 bytes
            // before the union that gives the pinned size of 32.
            ULONGLONG ullOffset;
            VDS_OBJECT_ID volumeId;
        } cp;
        struct {
            IUnknown* pVolumeUnk;
        } cv;
        struct {
            ULONG ulMemberIndex;
        } bvp;
        struct {
            ULONGLONG ullReclaimedBytes;
        } sv;
        struct {
            // An interface pointer handed out carries a reference under the COM rules. The
            // receiver asks it for IVdsLun through QueryInterface and releases it when done.
            IUnknown* pLunUnk;
        } cl;
        struct {
            IUnknown* pTargetUnk;
        } ct;
        struct {
            IUnknown* pPortalGroupUnk;
        } cpg;
    };
};

// The per-target records of a notification: the event code and the object it concerns.
struct VDS_PACK_NOTIFICATION {
    // A GUID is aligned to 4, so the id follows the event code directly at offset 4 and the record
    // takes 20 bytes. The other records made of just an event and an id have the same shape.
    ULONG ulEvent;
    VDS_OBJECT_ID packId;
};
struct VDS_DISK_NOTIFICATION {
    ULONG ulEvent;
    VDS_OBJECT_ID diskId;
};
struct VDS_VOLUME_NOTIFICATION {
    // The largest of the notification records: 4 + 16 + 16 + 4 = 40 bytes, which sets the size of
    // the union below.
    ULONG ulEvent;
    VDS_OBJECT_ID volumeId;
    VDS_OBJECT_ID plexId;
    ULONG ulPercentCompleted;
};
struct VDS_PARTITION_NOTIFICATION {
    // The id ends at 20 and ullOffset is aligned up to 24. This 64-bit field also gives the whole
    // union its alignment of 8.
    ULONG ulEvent;
    VDS_OBJECT_ID diskId;
    ULONGLONG ullOffset;
};
struct VDS_DRIVE_LETTER_NOTIFICATION {
    // The letter sits between event and id, so the id starts at 8 here and not at 4 as in the
    // plain records.
    ULONG ulEvent;
    WCHAR wcLetter;
    VDS_OBJECT_ID volumeId;
};
struct VDS_FILE_SYSTEM_NOTIFICATION {
    ULONG ulEvent;
    VDS_OBJECT_ID volumeId;
    DWORD dwPercentCompleted;
};
struct VDS_MOUNT_POINT_NOTIFICATION {
    ULONG ulEvent;
    VDS_OBJECT_ID volumeId;
};
struct VDS_SUB_SYSTEM_NOTIFICATION {
    ULONG ulEvent;
    VDS_OBJECT_ID subSystemId;
};
struct VDS_CONTROLLER_NOTIFICATION {
    ULONG ulEvent;
    VDS_OBJECT_ID controllerId;
};
struct VDS_DRIVE_NOTIFICATION {
    ULONG ulEvent;
    VDS_OBJECT_ID driveId;
};
struct VDS_LUN_NOTIFICATION {
    ULONG ulEvent;
    VDS_OBJECT_ID LunId;
};
struct VDS_PORT_NOTIFICATION {
    ULONG ulEvent;
    VDS_OBJECT_ID portId;
};
struct VDS_PORTAL_NOTIFICATION {
    ULONG ulEvent;
    VDS_OBJECT_ID portalId;
};
struct VDS_TARGET_NOTIFICATION {
    ULONG ulEvent;
    VDS_OBJECT_ID targetId;
};
struct VDS_PORTAL_GROUP_NOTIFICATION {
    ULONG ulEvent;
    VDS_OBJECT_ID portalGroupId;
};
struct VDS_SERVICE_NOTIFICATION {
    // The one record of the group without an object id: the service itself is the target, and the
    // action takes the place of the id.
    ULONG ulEvent;
    VDS_RECOVER_ACTION action;
};

// One notification; the member that counts is chosen by `objectType`. The union's size (and so the stride
// of an array of notifications) is set by the largest per-target record of the service, not only by the
// hardware ones.
struct VDS_NOTIFICATION {
    // Four bytes of padding follow objectType, so the union starts at 8 and an id behind an event
    // code at 12. With the 40 bytes of Volume the record takes 48.
    VDS_NOTIFICATION_TARGET_TYPE objectType;
    union {
        VDS_PACK_NOTIFICATION Pack;
        VDS_DISK_NOTIFICATION Disk;
        VDS_VOLUME_NOTIFICATION Volume;
        VDS_PARTITION_NOTIFICATION Partition;
        VDS_DRIVE_LETTER_NOTIFICATION Letter;
        VDS_FILE_SYSTEM_NOTIFICATION FileSystem;
        VDS_MOUNT_POINT_NOTIFICATION MountPoint;
        VDS_SUB_SYSTEM_NOTIFICATION SubSystem;
        VDS_CONTROLLER_NOTIFICATION Controller;
        VDS_DRIVE_NOTIFICATION Drive;
        VDS_LUN_NOTIFICATION Lun;
        VDS_PORT_NOTIFICATION Port;
        VDS_PORTAL_NOTIFICATION Portal;
        VDS_TARGET_NOTIFICATION Target;
        VDS_PORTAL_GROUP_NOTIFICATION PortalGroup;
        VDS_SERVICE_NOTIFICATION Service;
    };
};

// The identification of a LUN as the operating system sees the disk.
struct VDS_STORAGE_IDENTIFIER {
    // The length is in bytes and has to be used: a binary identifier may contain zero bytes, so
    // the data can't be treated as a terminated string.
    VDS_STORAGE_IDENTIFIER_CODE_SET m_CodeSet;
    VDS_STORAGE_IDENTIFIER_TYPE m_Type;
    ULONG m_cbIdentifier;
    BYTE* m_rgbIdentifier;
};

struct VDS_STORAGE_DEVICE_ID_DESCRIPTOR {
    ULONG m_version;
    ULONG m_cIdentifiers;
    VDS_STORAGE_IDENTIFIER* m_rgIdentifiers;
};

struct VDS_INTERCONNECT {
    // Port and address are two independent buffers, each with its own byte count in front. With
    // 64-bit pointers there is padding after m_cbAddress, which makes the record 32 bytes and not
    // 28.
    VDS_INTERCONNECT_ADDRESS_TYPE m_addressType;
    ULONG m_cbPort;
    BYTE* m_pbPort;
    ULONG m_cbAddress;
    BYTE* m_pbAddress;
};

struct VDS_LUN_INFORMATION {
    // Unlike the property records, the strings here are 8-bit characters. Freeing a filled record
    // means going inwards first: the bytes of each identifier and the port and address of each
    // interconnect, then the two arrays, then the four strings. Freeing an array first loses the
    // pointers kept in its elements.
    ULONG m_version;
    BYTE m_DeviceType;
    BYTE m_DeviceTypeModifier;
    BOOL m_bCommandQueueing;
    VDS_STORAGE_BUS_TYPE m_BusType;
    char* m_szVendorId;
    char* m_szProductId;
    char* m_szProductRevision;
    char* m_szSerialNumber;
    GUID m_diskSignature;
    VDS_STORAGE_DEVICE_ID_DESCRIPTOR m_deviceIdDescriptor;
    ULONG m_cInterconnects;
    VDS_INTERCONNECT* m_rgInterconnects;
};
// The value for m_version, which whoever fills the record sets so that the reader knows its shape.
#define VER_VDS_LUN_INFORMATION 1

struct VDS_WWN {
    // Bytes and not a 64-bit number, so the byte order of the machine plays no part and two names
    // can be compared with memcmp.
    UCHAR rguchWwn[8];
};

struct VDS_HBAPORT_PROP {
    VDS_OBJECT_ID id;
    VDS_WWN wwnNode;
    VDS_WWN wwnPort;
    VDS_HBAPORT_TYPE type;
    VDS_HBAPORT_STATUS status;
    ULONG ulPortSpeed;
    ULONG ulSupportedPortSpeed;
};

struct VDS_PATH_ID {
    ULONGLONG ullSourceId;
    ULONGLONG ullPathId;
};

struct VDS_IPADDRESS;  // an iSCSI initiator portal's address; only pointed to here

struct VDS_PATH_INFO {
    // `type` also decides which side of the three unions counts: for Fibre Channel the controller
    // port, the HBA port and its properties, for iSCSI the target portal, the initiator adapter
    // and its address. Reading the other side takes one id for another or follows a pointer of the
    // wrong type.
    VDS_PATH_ID pathId;
    VDS_HWPROVIDER_TYPE type;
    VDS_PATH_STATUS status;
    union {
        VDS_OBJECT_ID controllerPortId;
        VDS_OBJECT_ID targetPortalId;
    };
    union {
        VDS_OBJECT_ID hbaPortId;
        VDS_OBJECT_ID initiatorAdapterId;
    };
    union {
        VDS_HBAPORT_PROP* pHbaPortProp;
        VDS_IPADDRESS* pInitiatorPortalIpAddr;
    };
};

struct VDS_PATH_POLICY {
    // pathId has to match one from VDS_PATH_INFO, since it is the record's only link to a path.
    // The weight has a meaning just under a policy that uses weights.
    VDS_PATH_ID pathId;
    BOOL bPrimaryPath;
    ULONG ulWeight;
};

// The layouts, checked against the pinned numbers on every flavour.
#define STOR_VDS_CHECK_RECORD(record, size32, size64) \
    static_assert(sizeof(record) == STOR_VDS_PICK(size32, size64), "size of " #record);
// The macro brings its own semicolon, because the rows of the tables have no separator. `field`
// may be a nested name such as cl.pLunUnk, which offsetof accepts and # turns into the text of the
// message.
#define STOR_VDS_CHECK_FIELD(record, field, offset32, offset64) \
    static_assert(offsetof(record, field) == STOR_VDS_PICK(offset32, offset64), "offset of " #record "." #field);
// Works for enumerators and for #define names alike. The # operator takes the name before it is
// expanded, so a failing row still reports the name and not its number.
#define STOR_VDS_CHECK_CONSTANT(name, value) static_assert((name) == (value), "value of " #name);
// The checks come after the last record because sizeof and offsetof need complete types. On a
// 64-bit build the first row becomes a static_assert that sizeof(VDS_PROVIDER_PROP) is 64; a
// mismatch stops the build in every file that includes this header.
STOR_VDS_RECORDS(STOR_VDS_CHECK_RECORD)
STOR_VDS_FIELDS(STOR_VDS_CHECK_FIELD)
STOR_VDS_PATH_RECORDS(STOR_VDS_CHECK_RECORD)
STOR_VDS_PATH_FIELDS(STOR_VDS_CHECK_FIELD)
STOR_VDS_LUN_RECORDS(STOR_VDS_CHECK_RECORD)
STOR_VDS_LUN_FIELDS(STOR_VDS_CHECK_FIELD)
STOR_VDS_CONSTANTS(STOR_VDS_CHECK_CONSTANT)
STOR_VDS_LUN_CONSTANTS(STOR_VDS_CHECK_CONSTANT)
#undef STOR_VDS_CHECK_RECORD
#undef STOR_VDS_CHECK_FIELD
#undef STOR_VDS_CHECK_CONSTANT

// ---- Identifiers ----

extern "C" {
// Published with the service's protocol.
extern const IID IID_IVdsProvider;
// `extern` is needed because a const at namespace scope is otherwise private to each file, and C
// linkage makes the symbol names match those of the uuid library. Exactly one definition of each
// identifier in use must be linked.
extern const IID IID_IVdsHwProvider;
extern const IID IID_IVdsAsync;
extern const IID IID_IEnumVdsObject;
extern const IID IID_IVdsAdviseSink;
extern const IID IID_IVdsServiceLoader;
// From the SDK's uuid library on Windows; stand-ins of our own elsewhere (platform/vds_ids.cpp).
extern const IID IID_IVdsHwProviderType;
// A wrong value for one of these still compiles and links. It shows at run time only, when
// QueryInterface doesn't recognise the identifier and the interface seems to be missing.
extern const IID IID_IVdsProviderPrivate;
extern const IID IID_IVdsHwProviderPrivate;
extern const IID IID_IVdsHwProviderPrivateMpio;
extern const IID IID_IVdsSubSystem;
extern const IID IID_IVdsSubSystemNaming;
extern const IID IID_IVdsMaintenance;
extern const IID IID_IVdsDrive;
extern const IID IID_IVdsLun;
extern const IID IID_IVdsLunNaming;
extern const IID IID_IVdsLunControllerPorts;
extern const IID IID_IVdsLunMpio;
extern const IID IID_IVdsLunPlex;
extern const IID IID_IVdsAdmin;
// This names a class and not an interface: it goes to CoCreateInstance as the object to create,
// together with IID_IVdsServiceLoader as the interface wanted from it.
extern const CLSID CLSID_VdsLoader;
}

// ---- Interfaces, in documented method order ----

struct IEnumVdsObject;
// The interfaces refer to each other in circles: a subsystem hands out drives and a drive hands
// out its subsystem. The pointers need only these names, so the definitions can follow in one
// order.
struct IVdsAsync;
struct IVdsProvider;
struct IVdsSubSystem;
struct IVdsDrive;
struct IVdsLun;

// The three methods of IUnknown take slots 0 to 2 of the vtable, so Next is slot 3. Next hands out
// plain IUnknown pointers, each with a reference to release, and the caller asks for the interface
// it needs. A batch shorter than asked gives S_FALSE, which SUCCEEDED() accepts, so a loop must
// look at *pcFetched or compare with S_OK.
struct IEnumVdsObject : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, IUnknown** ppObjectArray, ULONG* pcFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumVdsObject** ppEnum) = 0;
};

// Two results travel side by side: the return value tells whether the call itself worked, and
// *pHrResult how the operation ended. Both have to be checked, since a successful Wait can report
// a failed operation.
struct IVdsAsync : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE Wait(HRESULT* pHrResult, VDS_ASYNC_OUTPUT* pAsyncOut) = 0;
    // Returns without waiting. While the operation runs, *pHrResult is VDS_E_OPERATION_PENDING and
    // the percentage shows its progress.
    virtual HRESULT STDMETHODCALLTYPE QueryStatus(HRESULT* pHrResult, ULONG* pulPercentCompleted) = 0;
};

// The array belongs to the caller and is valid during the call only; a sink that works on it later
// must copy the records first.
struct IVdsAdviseSink : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnNotify(LONG lNumberOfNotifications, VDS_NOTIFICATION* pNotificationArray) = 0;
};

// The provider interfaces derive from IUnknown one by one and not from each other. A class that
// serves several of them contains several IUnknown bases, so a conversion to IUnknown must name
// one of them, and QueryInterface must return that same one each time.
struct IVdsProvider : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetProperties(VDS_PROVIDER_PROP* pProviderProp) = 0;
};

// Reenumerate and Refresh have the same signature, so swapping them would compile and silently
// exchange their slots.
struct IVdsHwProvider : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QuerySubSystems(IEnumVdsObject** ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reenumerate() = 0;
    virtual HRESULT STDMETHODCALLTYPE Refresh() = 0;
};

struct IVdsHwProviderType : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetProviderType(VDS_HWPROVIDER_TYPE* pType) = 0;
};

// On Windows, <windows.h> turns GetObject into GetObjectA or GetObjectW; the method's name follows the macro
// in every translation unit alike, so declarations, overrides and calls still meet in the same slot.
struct IVdsProviderPrivate : public IUnknown {
    // The id is passed by value, 16 bytes. Turning it into a pointer or a reference would change
    // the calling convention seen by the other side. `type` tells the provider which kind of
    // object to look for.
    virtual HRESULT STDMETHODCALLTYPE GetObject(VDS_OBJECT_ID ObjectId, VDS_OBJECT_TYPE type,
                                                IUnknown** ppObjectUnk) = 0;
    // The callback object is the caller's; a provider that keeps it beyond this call needs a
    // reference of its own, which it gives back at the latest in OnUnload.
    virtual HRESULT STDMETHODCALLTYPE OnLoad(LPWSTR pwszMachineName, IUnknown* pCallbackObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnUnload(BOOL bForceUnload) = 0;
};

// The caller describes a disk it sees, and the provider answers with the id of its LUN. The match
// only works if IVdsLun::GetIdentificationData reports the same identifying data as the disk
// itself.
struct IVdsHwProviderPrivate : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryIfCreatedLun(LPWSTR pwszDevicePath,
                                                        VDS_LUN_INFORMATION* pVdsLunInformation,
                                                        VDS_OBJECT_ID* pLunId) = 0;
};

struct IVdsHwProviderPrivateMpio : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetAllPathStatusesFromHbaPort(VDS_HBAPORT_PROP hbaPortProp,
                                                                    VDS_PATH_STATUS status) = 0;
};

// QueryControllers, QueryLuns and QueryDrives have the same signature, so only their order keeps
// them apart; swapped, a caller would get drives where it asked for LUNs.
struct IVdsSubSystem : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetProperties(VDS_SUB_SYSTEM_PROP* pSubSystemProp) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProvider(IVdsProvider** ppProvider) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryControllers(IEnumVdsObject** ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryLuns(IEnumVdsObject** ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryDrives(IEnumVdsObject** ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDrive(SHORT sBusNumber, SHORT sSlotNumber, IVdsDrive** ppDrive) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reenumerate() = 0;
    // Two arrays, each with its own count: one lists the controllers to be online, the other those
    // to be offline.
    virtual HRESULT STDMETHODCALLTYPE SetControllerStatus(VDS_OBJECT_ID* pOnlineControllerIdArray,
                                                          LONG lNumberOfOnlineControllers,
                                                          VDS_OBJECT_ID* pOfflineControllerIdArray,
                                                          LONG lNumberOfOfflineControllers) = 0;
    // The size is in bytes. The call only starts the work: the new LUN comes out of Wait on
    // *ppAsync, as cl.pLunUnk.
    virtual HRESULT STDMETHODCALLTYPE CreateLun(VDS_LUN_TYPE type, ULONGLONG ullSizeInBytes,
                                                VDS_OBJECT_ID* pDriveIdArray, LONG lNumberOfDrives,
                                                LPWSTR pwszUnmaskingList, VDS_HINTS* pHints,
                                                IVdsAsync** ppAsync) = 0;
    // Both parameters have the same type, so the compiler can't notice swapped drives; the one to
    // be replaced comes first.
    virtual HRESULT STDMETHODCALLTYPE ReplaceDrive(VDS_OBJECT_ID DriveToBeReplaced,
                                                   VDS_OBJECT_ID ReplacementDrive) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStatus(VDS_SUB_SYSTEM_STATUS status) = 0;
    // Takes the type, drives and hints that CreateLun takes. Ask with the same values as the later
    // creation, or the maximum belongs to another layout.
    virtual HRESULT STDMETHODCALLTYPE QueryMaxLunCreateSize(VDS_LUN_TYPE type, VDS_OBJECT_ID* pDriveIdArray,
                                                            LONG lNumberOfDrives, VDS_HINTS* pHints,
                                                            ULONGLONG* pullMaxLunSize) = 0;
};

struct IVdsSubSystemNaming : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFriendlyName(LPWSTR pwszFriendlyName) = 0;
};

// Start and stop form a pair for a lasting operation, while a pulse carries a count and needs no
// stop.
struct IVdsMaintenance : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE StartMaintenance(VDS_MAINTENANCE_OPERATION operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopMaintenance(VDS_MAINTENANCE_OPERATION operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE PulseMaintenance(VDS_MAINTENANCE_OPERATION operation, ULONG ulCount) = 0;
};

struct IVdsDrive : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetProperties(VDS_DRIVE_PROP* pDriveProp) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSubSystem(IVdsSubSystem** ppSubSystem) = 0;
    // The provider allocates the array and the caller frees it with CoTaskMemFree; the records
    // hold no pointers, so one call is enough.
    virtual HRESULT STDMETHODCALLTYPE QueryExtents(VDS_DRIVE_EXTENT** ppExtentArray, LONG* plNumberOfExtents) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFlags(ULONG ulFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearFlags(ULONG ulFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStatus(VDS_DRIVE_STATUS status) = 0;
};

struct IVdsLun : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetProperties(VDS_LUN_PROP* pLunProp) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSubSystem(IVdsSubSystem** ppSubSystem) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIdentificationData(VDS_LUN_INFORMATION* pLunInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryActiveControllers(IEnumVdsObject** ppEnum) = 0;
    // The number is the growth and not the new size: to take a LUN from 10 GiB to 15 GiB, pass 5
    // GiB. Shrink likewise takes the part to remove.
    virtual HRESULT STDMETHODCALLTYPE Extend(ULONGLONG ullNumberOfBytesToAdd, VDS_OBJECT_ID* pDriveIdArray,
                                             LONG lNumberOfDrives, IVdsAsync** ppAsync) = 0;
    virtual HRESULT STDMETHODCALLTYPE Shrink(ULONGLONG ullNumberOfBytesToRemove, IVdsAsync** ppAsync) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryPlexes(IEnumVdsObject** ppEnum) = 0;
    // Takes the id of another LUN, which becomes the plex, whereas RemovePlex takes the id of a
    // plex.
    virtual HRESULT STDMETHODCALLTYPE AddPlex(VDS_OBJECT_ID lunId, IVdsAsync** ppAsync) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemovePlex(VDS_OBJECT_ID plexId, IVdsAsync** ppAsync) = 0;
    virtual HRESULT STDMETHODCALLTYPE Recover(IVdsAsync** ppAsync) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMask(LPWSTR pwszUnmaskingList) = 0;
    virtual HRESULT STDMETHODCALLTYPE Delete() = 0;
    virtual HRESULT STDMETHODCALLTYPE AssociateControllers(VDS_OBJECT_ID* pActiveControllerIdArray,
                                                           LONG lNumberOfActiveControllers,
                                                           VDS_OBJECT_ID* pInactiveControllerIdArray,
                                                           LONG lNumberOfInactiveControllers) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHints(VDS_HINTS* pHints) = 0;
    virtual HRESULT STDMETHODCALLTYPE ApplyHints(VDS_HINTS* pHints) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStatus(VDS_LUN_STATUS status) = 0;
    // Returns the bytes that can be added, not the largest total, so the result can go straight
    // into Extend with the same drives.
    virtual HRESULT STDMETHODCALLTYPE QueryMaxLunExtendSize(VDS_OBJECT_ID* pDriveIdArray, LONG lNumberOfDrives,
                                                            ULONGLONG* pullMaxBytesToBeAdded) = 0;
};

// The same single method as IVdsSubSystemNaming, but another identifier; the two can't stand in
// for each other in QueryInterface.
struct IVdsLunNaming : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFriendlyName(LPWSTR pwszFriendlyName) = 0;
};

// Works on ports where IVdsLun::AssociateControllers works on whole controllers, so the ids in
// these arrays are port ids.
struct IVdsLunControllerPorts : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AssociateControllerPorts(VDS_OBJECT_ID* pActiveControllerPortIdArray,
                                                               LONG lNumberOfActiveControllerPorts,
                                                               VDS_OBJECT_ID* pInactiveControllerPortIdArray,
                                                               LONG lNumberOfInactiveControllerPorts) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryActiveControllerPorts(IEnumVdsObject** ppEnum) = 0;
};

struct IVdsLunMpio : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPathInfo(VDS_PATH_INFO** ppPaths, LONG* plNumberOfPaths) = 0;
    // The getter returns an array allocated by the provider, which the caller frees; the setter
    // reads one that stays the caller's. Hence the extra level of pointer here.
    virtual HRESULT STDMETHODCALLTYPE GetLoadBalancePolicy(VDS_LOADBALANCE_POLICY_ENUM* pPolicy,
                                                           VDS_PATH_POLICY** ppPaths, LONG* plNumberOfPaths) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLoadBalancePolicy(VDS_LOADBALANCE_POLICY_ENUM policy,
                                                           VDS_PATH_POLICY* pPaths, LONG lNumberOfPaths) = 0;
    // Returns a set of flags and not a VDS_LOADBALANCE_POLICY_ENUM value, so it must not be
    // compared with those numbers.
    virtual HRESULT STDMETHODCALLTYPE GetSupportedLbPolicies(ULONG* pulLbFlags) = 0;
};

struct IVdsLunPlex : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetProperties(VDS_LUN_PLEX_PROP* pPlexProp) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLun(IVdsLun** ppLun) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryExtents(VDS_DRIVE_EXTENT** ppExtentArray, LONG* plNumberOfExtents) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHints(VDS_HINTS* pHints) = 0;
    virtual HRESULT STDMETHODCALLTYPE ApplyHints(VDS_HINTS* pHints) = 0;
};

// The provider id is the key of a registration and the class id says what to create for it;
// UnregisterProvider needs the first of them only. The three GUID parameters have the same
// underlying type, so the compiler doesn't notice when they are mixed up.
struct IVdsAdmin : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterProvider(VDS_OBJECT_ID providerId, CLSID providerClsid,
                                                       LPWSTR pwszName, VDS_PROVIDER_TYPE type,
                                                       LPWSTR pwszMachineName, LPWSTR pwszVersion,
                                                       GUID guidVersionId) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterProvider(VDS_OBJECT_ID providerId) = 0;
};
