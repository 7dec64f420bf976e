// Device I/O control codes and the records the system exchanges with storage devices. Linux only;
// included through platform/win32.h. The layouts are the ones the SDK gives on Windows.
#pragma once

#include "platform/linux/wintypes.h"

using DEVICE_TYPE = DWORD;

// Packs four fields into one 32-bit number: method in bits 0-1, function in bits 2-13, access in
// bits 14-15, device type from bit 16. Nothing is masked, so a function above 0xFFF would spill
// into the access bits.
#define CTL_CODE(DeviceType, Function, Method, Access) \
    (((DWORD)(DeviceType) << 16) | ((DWORD)(Access) << 14) | ((DWORD)(Function) << 2) | (DWORD)(Method))

#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3

#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002

#define FILE_DEVICE_CONTROLLER 0x00000004
#define FILE_DEVICE_DISK 0x00000007
#define FILE_DEVICE_MASS_STORAGE 0x0000002d

#define IOCTL_STORAGE_BASE FILE_DEVICE_MASS_STORAGE
#define IOCTL_SCSI_BASE FILE_DEVICE_CONTROLLER
#define IOCTL_DISK_BASE FILE_DEVICE_DISK

#define IOCTL_STORAGE_GET_DEVICE_NUMBER CTL_CODE(IOCTL_STORAGE_BASE, 0x0420, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Read and write access together are 3 and fill both access bits: 0x40000 | 0xC000 | 0x1008 gives
// 0x4D008.
#define IOCTL_SCSI_MINIPORT CTL_CODE(IOCTL_SCSI_BASE, 0x0402, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)
#define IOCTL_SCSI_GET_ADDRESS CTL_CODE(IOCTL_SCSI_BASE, 0x0406, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_SCSI_RESCAN_BUS CTL_CODE(IOCTL_SCSI_BASE, 0x0407, METHOD_BUFFERED, FILE_ANY_ACCESS)

struct STORAGE_DEVICE_NUMBER {
    DEVICE_TYPE DeviceType;
    DWORD DeviceNumber;
    DWORD PartitionNumber;
};
using PSTORAGE_DEVICE_NUMBER = STORAGE_DEVICE_NUMBER*;
// These records are exchanged as raw bytes, so a changed field type or order must stop the build
// here, not shift the fields at run time.
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);

struct SCSI_ADDRESS {
    ULONG Length;
    UCHAR PortNumber;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
};
using PSCSI_ADDRESS = SCSI_ADDRESS*;
static_assert(sizeof(SCSI_ADDRESS) == 8);
static_assert(offsetof(SCSI_ADDRESS, PathId) == 5 && offsetof(SCSI_ADDRESS, TargetId) == 6);

// The header is 4 + 8 + 4 * 4 = 28 bytes, so data placed straight behind it starts at an offset
// that is not a multiple of 8. Signature is a fixed 8-byte field; an 8-character text leaves no
// room for a terminator.
struct SRB_IO_CONTROL {
    ULONG HeaderLength;
    UCHAR Signature[8];
    ULONG Timeout;
    ULONG ControlCode;
    ULONG ReturnCode;
    ULONG Length;
};
using PSRB_IO_CONTROL = SRB_IO_CONTROL*;
static_assert(sizeof(SRB_IO_CONTROL) == 28);
static_assert(offsetof(SRB_IO_CONTROL, Timeout) == 12 && offsetof(SRB_IO_CONTROL, Length) == 24);

// What a disk tells about itself: the storage property query (device property, standard query answers a
// STORAGE_DEVICE_DESCRIPTOR whose texts follow its fixed part at the offsets it gives) and the extended
// geometry with the partition information behind it.
#define IOCTL_STORAGE_QUERY_PROPERTY CTL_CODE(IOCTL_STORAGE_BASE, 0x0500, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_DISK_GET_DRIVE_GEOMETRY_EX CTL_CODE(IOCTL_DISK_BASE, 0x0028, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Worked through CTL_CODE: 0x2D << 16 with 0x500 << 2 = 0x1400 gives 0x2D1400, and 7 << 16 with
// 0x28 << 2 = 0xA0 gives 0x700A0.
static_assert(IOCTL_STORAGE_QUERY_PROPERTY == 0x2D1400 && IOCTL_DISK_GET_DRIVE_GEOMETRY_EX == 0x700A0);

enum STORAGE_PROPERTY_ID { StorageDeviceProperty = 0, StorageAdapterProperty = 1, StorageDeviceIdProperty = 2 };
enum STORAGE_QUERY_TYPE { PropertyStandardQuery = 0, PropertyExistsQuery = 1 };

// The last array is one byte at offset 8, and alignment rounds the size up from 9 to 12.
struct STORAGE_PROPERTY_QUERY {
    STORAGE_PROPERTY_ID PropertyId;
    STORAGE_QUERY_TYPE QueryType;
    BYTE AdditionalParameters[1];
};
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);

// Repeats the first two fields of STORAGE_DEVICE_DESCRIPTOR, so a caller can read these 8 bytes
// first, take Size from them and then provide a buffer for the whole descriptor.
struct STORAGE_DESCRIPTOR_HEADER {
    DWORD Version;
    DWORD Size;
};
static_assert(sizeof(STORAGE_DESCRIPTOR_HEADER) == 8);

enum STORAGE_BUS_TYPE {
    BusTypeUnknown = 0, BusTypeScsi = 1, BusTypeAtapi = 2, BusTypeAta = 3, BusType1394 = 4, BusTypeSsa = 5,
    BusTypeFibre = 6, BusTypeUsb = 7, BusTypeRAID = 8, BusTypeiScsi = 9, BusTypeSas = 10, BusTypeSata = 11
};

// The variable part begins at offset 36, while sizeof is 40 because of three bytes of tail
// padding. Size calculations for what follows the fixed part need offsetof(RawDeviceProperties),
// not sizeof.
struct STORAGE_DEVICE_DESCRIPTOR {
    DWORD Version;
    DWORD Size;
    BYTE DeviceType;
    BYTE DeviceTypeModifier;
    BOOLEAN RemovableMedia;
    BOOLEAN CommandQueueing;
    DWORD VendorIdOffset;  // each text offset counts from the descriptor's start; 0: no such text
    DWORD ProductIdOffset;
    DWORD ProductRevisionOffset;
    DWORD SerialNumberOffset;
    STORAGE_BUS_TYPE BusType;
    DWORD RawPropertiesLength;
    BYTE RawDeviceProperties[1];
};
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, CommandQueueing) == 11 &&
              offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset) == 12 &&
              offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) == 24 &&
              offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28 &&
              offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties) == 36);

enum MEDIA_TYPE { FixedMedia = 12 };

// The product of the four counts is the capacity and needs 64-bit arithmetic: with 255 tracks, 63
// sectors and 512 bytes a cylinder holds 8225280 bytes, so a DWORD overflows at 523 cylinders.
struct DISK_GEOMETRY {
    LARGE_INTEGER Cylinders;
    MEDIA_TYPE MediaType;
    DWORD TracksPerCylinder;
    DWORD SectorsPerTrack;
    DWORD BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);

// sizeof covers only the first bytes of Data. With both records behind the geometry the buffer
// takes 32 + 24 + 56 = 112 bytes, the detection record starting at offset 56.
struct DISK_GEOMETRY_EX {
    DISK_GEOMETRY Geometry;
    LARGE_INTEGER DiskSize;
    BYTE Data[1];  // a DISK_PARTITION_INFO, then a DISK_DETECTION_INFO
};
static_assert(sizeof(DISK_GEOMETRY_EX) == 40 && offsetof(DISK_GEOMETRY_EX, Data) == 32);

enum PARTITION_STYLE { PARTITION_STYLE_MBR = 0, PARTITION_STYLE_GPT = 1, PARTITION_STYLE_RAW = 2 };

// PartitionStyle decides which union member may be read. The size is 24 for either style, because
// the 16-byte GUID sets the size of the union.
struct DISK_PARTITION_INFO {
    DWORD SizeOfPartitionInfo;
    PARTITION_STYLE PartitionStyle;
    union {
        struct {
            DWORD Signature;
            DWORD CheckSum;
        } Mbr;
        struct {
            GUID DiskId;
        } Gpt;
    };
};
static_assert(sizeof(DISK_PARTITION_INFO) == 24 && offsetof(DISK_PARTITION_INFO, Mbr) == 8);

enum DETECTION_TYPE { DetectNone = 0, DetectInt13 = 1, DetectExInt13 = 2 };

// Two padding bytes follow DriveSelect to align MaxCylinders at 4, and two more at the end bring
// 14 up to 16.
struct DISK_INT13_INFO {
    WORD DriveSelect;
    DWORD MaxCylinders;
    WORD SectorsPerTrack;
    WORD MaxHeads;
    WORD NumberDrives;
};
static_assert(sizeof(DISK_INT13_INFO) == 16);

// The 64-bit sector count at offset 16 forces 8-byte alignment, so the 28 bytes of fields are
// rounded up to 32.
struct DISK_EX_INT13_INFO {
    WORD ExBufferSize;
    WORD ExFlags;
    DWORD ExCylinders;
    DWORD ExHeads;
    DWORD ExSectorsPerTrack;
    DWORD64 ExSectorsPerDrive;
    WORD ExSectorSize;
    WORD ExReserved;
};
static_assert(sizeof(DISK_EX_INT13_INFO) == 32);

// Int13 and ExInt13 sit in one struct inside the union, so they lie one after the other, at
// offsets 8 and 24, and do not overlap: 8 + 16 + 32 = 56.
struct DISK_DETECTION_INFO {
    DWORD SizeOfDetectInfo;
    DETECTION_TYPE DetectionType;
    union {
        struct {
            DISK_INT13_INFO Int13;
            DISK_EX_INT13_INFO ExInt13;
        };
    };
};
static_assert(sizeof(DISK_DETECTION_INFO) == 56);
