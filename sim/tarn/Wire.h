// Byte layouts of what travels on the wire between the host library and a Tarn controller, as the
// controller sees them. Every record is fixed-width, little-endian on the wire, and pinned with static
// asserts; the simulator reads and writes them only through memcpy so that alignment never matters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tarnsim {

// IOCTL that carries every vendor packet and CSMI request to the SCSI port device.
constexpr uint32_t kIoctlScsiMiniport = 0x4D008;

#pragma pack(push, 1)

// The header in front of every miniport request.
struct SrbIoControl {
    uint32_t headerLength;  // 28
    uint8_t signature[8];   // "KVNT" + 4 zero bytes for vendor packets; "CSMI..." for CSMI requests
    uint32_t timeout;
    uint32_t controlCode;
    uint32_t returnCode;
    uint32_t length;  // buffer size - 28
};
static_assert(sizeof(SrbIoControl) == 28);
static_assert(offsetof(SrbIoControl, signature) == 4);
static_assert(offsetof(SrbIoControl, timeout) == 12);
static_assert(offsetof(SrbIoControl, controlCode) == 16);
static_assert(offsetof(SrbIoControl, returnCode) == 20);
static_assert(offsetof(SrbIoControl, length) == 24);

// A device path: how the controller names its objects.
struct WirePath {
    uint16_t length;  // meaningful bytes of `bytes`, at most 48
    uint16_t word;    // carried along unchanged
    uint8_t bytes[48];
};
static_assert(sizeof(WirePath) == 52);

// The vendor packet that follows the header.
struct QuorinPacket {
    uint32_t reserved0;
    WirePath target;
    uint8_t direction;    // 0 data in, 1 data out or none, 2 both ways
    uint8_t requestKind;  // 3
    uint8_t pad58[2];
    uint8_t cdb[12];
    uint16_t cdbLength;
    uint16_t timeout;
    uint16_t constant;  // 16 (8 for set priority)
    uint16_t status;    // written by the controller: 0 or 12 success, 2 check condition, 128 generated
    uint16_t segmentCount;
    uint8_t pad82[14];
    uint64_t dataAddress;
    uint32_t dataLength;
    uint8_t pad108[500];
    uint8_t sense[48];  // fixed-format sense written by the controller
};
static_assert(sizeof(QuorinPacket) == 656);
static_assert(offsetof(QuorinPacket, target) == 4);
static_assert(offsetof(QuorinPacket, direction) == 56);
static_assert(offsetof(QuorinPacket, requestKind) == 57);
static_assert(offsetof(QuorinPacket, cdb) == 60);
static_assert(offsetof(QuorinPacket, cdbLength) == 72);
static_assert(offsetof(QuorinPacket, timeout) == 74);
static_assert(offsetof(QuorinPacket, constant) == 76);
static_assert(offsetof(QuorinPacket, status) == 78);
static_assert(offsetof(QuorinPacket, segmentCount) == 80);
static_assert(offsetof(QuorinPacket, dataAddress) == 96);
static_assert(offsetof(QuorinPacket, dataLength) == 104);
static_assert(offsetof(QuorinPacket, sense) == 608);

constexpr size_t kPacketOffset = 28;
constexpr size_t kDataOffset = 684;
static_assert(kPacketOffset + sizeof(QuorinPacket) == kDataOffset);

// One 108-byte entry of the controller configuration page (data offset 4 + 108 i).
struct ConfigEntry {
    uint16_t entryType;  // 1 object, 2 adapter
    uint16_t pad2;
    WirePath path;       // relative to the controller path
    uint32_t uniqueId;   // 56
    uint8_t objectKind;  // 60: 1 drive, 2/3/4 RAID 0/1/10 array, 7 spare, 8/12 other device
    uint8_t pad61[3];
    uint16_t stateCode;    // 64 (adapter entry: byte 64 is the adapter status)
    uint8_t subState;      // 66 (u16 on object entries; byte 67 doubles as the controller entry's
    uint8_t reservedEnd8;  // 67  reserved-at-end count)
    uint8_t pad68[3];
    uint8_t reservedStart;  // 71
    uint16_t pciVendor;     // 72
    uint16_t pciDevice;     // 74
    uint8_t pciFunction;    // 76
    uint8_t pad77;
    uint8_t pciBus;          // 78
    uint8_t pciSlot;         // 79
    uint8_t field80;         // 80: low byte of the controller entry's reserved-at-end u32
    uint8_t portCount;       // 81: adapter entry (SATA port count); byte 1 of the reserved-at-end u32
    uint16_t pciSubVendor;   // 82: adapter entry; bytes 2-3 of the reserved-at-end u32
    uint16_t pciSubDevice;   // 84: adapter entry; low half of the object entries' size u32
    uint16_t interfaceType;  // 86: adapter entry; high half of the object entries' size u32
    uint16_t maxPortsLow;    // 88: adapter entry u32 (SATA: maximum id + 1); overlaps `channel`
    uint16_t channel;        // 90: object entries
    uint16_t targetId;       // 92
    uint16_t lun;            // 94
    uint8_t pad96[4];
    uint32_t speedCode;  // 100: adapter entry
    uint8_t pad104[4];
};
static_assert(sizeof(ConfigEntry) == 108);
static_assert(offsetof(ConfigEntry, path) == 4);
static_assert(offsetof(ConfigEntry, uniqueId) == 56);
static_assert(offsetof(ConfigEntry, objectKind) == 60);
static_assert(offsetof(ConfigEntry, stateCode) == 64);
static_assert(offsetof(ConfigEntry, reservedEnd8) == 67);
static_assert(offsetof(ConfigEntry, reservedStart) == 71);
static_assert(offsetof(ConfigEntry, pciVendor) == 72);
static_assert(offsetof(ConfigEntry, pciDevice) == 74);
static_assert(offsetof(ConfigEntry, pciFunction) == 76);
static_assert(offsetof(ConfigEntry, pciBus) == 78);
static_assert(offsetof(ConfigEntry, pciSlot) == 79);
static_assert(offsetof(ConfigEntry, field80) == 80);
static_assert(offsetof(ConfigEntry, portCount) == 81);
static_assert(offsetof(ConfigEntry, pciSubVendor) == 82);
static_assert(offsetof(ConfigEntry, pciSubDevice) == 84);
static_assert(offsetof(ConfigEntry, interfaceType) == 86);
static_assert(offsetof(ConfigEntry, maxPortsLow) == 88);
static_assert(offsetof(ConfigEntry, channel) == 90);
static_assert(offsetof(ConfigEntry, targetId) == 92);
static_assert(offsetof(ConfigEntry, lun) == 94);
static_assert(offsetof(ConfigEntry, speedCode) == 100);

// Physical-device record, short layout (parallel SCSI and SATA controllers), 24 bytes.
struct ShortDeviceRecord {
    uint16_t targetId;
    uint16_t lun;
    uint32_t blocks;
    uint16_t deviceType;
    uint8_t attributes;  // 10: bit 2 PFA supported
    uint8_t pad11;
    uint32_t requestedRate;   // 12: tenths of MHz
    uint32_t negotiatedRate;  // 16
    uint8_t byte20;
    uint8_t busWidth;  // 21: bits
    uint8_t flags;     // 22: bit 0 configured single, bit 1 PFA error, bit 2 write cache on
    uint8_t pad23;
};
static_assert(sizeof(ShortDeviceRecord) == 24);
static_assert(offsetof(ShortDeviceRecord, blocks) == 4);
static_assert(offsetof(ShortDeviceRecord, deviceType) == 8);
static_assert(offsetof(ShortDeviceRecord, attributes) == 10);
static_assert(offsetof(ShortDeviceRecord, requestedRate) == 12);
static_assert(offsetof(ShortDeviceRecord, negotiatedRate) == 16);
static_assert(offsetof(ShortDeviceRecord, busWidth) == 21);
static_assert(offsetof(ShortDeviceRecord, flags) == 22);

// Physical-device record, long layout (SAS and SATA-behind-SAS controllers), 32 bytes.
struct LongDeviceRecord {
    uint8_t channel;
    uint8_t targetId;
    uint8_t lun;
    uint8_t deviceType;
    uint8_t attributes;  // 4
    uint8_t pad5;
    uint8_t requestedRate;   // 6: 0 = 150, 1 = 300 MB/s
    uint8_t negotiatedRate;  // 7
    uint8_t flags;           // 8: bits 0-2 as the short layout, bit 3 SATA device
    uint8_t phy;             // 9
    uint8_t pad10[6];
    uint32_t blocks;  // 16
    uint8_t pad20[4];
    uint8_t sasAddress[8];  // 24: the address bytes, most significant first
};
static_assert(sizeof(LongDeviceRecord) == 32);
static_assert(offsetof(LongDeviceRecord, flags) == 8);
static_assert(offsetof(LongDeviceRecord, phy) == 9);
static_assert(offsetof(LongDeviceRecord, blocks) == 16);
static_assert(offsetof(LongDeviceRecord, sasAddress) == 24);

// One 88-byte controller event entry of the LOG SENSE answer (data offset 4 + 88 i).
struct EventEntry {
    WirePath path;      // relative to the controller path
    uint8_t status;     // 52: 2 check condition, 128 generated by the controller
    uint8_t qualifier;  // 53
    uint8_t pad54[4];
    uint8_t senseKey;  // 58
    uint8_t lba[4];    // 59: big-endian
    uint8_t pad63[5];
    uint8_t asc;  // 68
    uint8_t pad69[2];
    uint8_t senseBytes[17];  // 71
};
static_assert(sizeof(EventEntry) == 88);
static_assert(offsetof(EventEntry, status) == 52);
static_assert(offsetof(EventEntry, qualifier) == 53);
static_assert(offsetof(EventEntry, senseKey) == 58);
static_assert(offsetof(EventEntry, lba) == 59);
static_assert(offsetof(EventEntry, asc) == 68);
static_assert(offsetof(EventEntry, senseBytes) == 71);

#pragma pack(pop)

// Array metadata record offsets (record size 128 + 20 m, m = member slots of the controller).
namespace meta {
constexpr size_t kSignature = 0;
constexpr size_t kSpareRecord = 18;  // 1 in a spare's own record
constexpr size_t kFlags = 19;
constexpr size_t kName = 20;
constexpr size_t kUniqueId = 36;
constexpr size_t kCreated = 40;
constexpr size_t kDataSize = 44;
constexpr size_t kMemberIndex = 60;
constexpr size_t kMemberCount = 62;
constexpr size_t kStripe = 70;
constexpr size_t kRebuildMarker = 73;
constexpr size_t kSpareCount = 74;
constexpr size_t kPriority = 75;
constexpr size_t kStripe2 = 84;
constexpr size_t kMirror = 86;
constexpr size_t kMembers = 92;
constexpr size_t kMemberSize = 20;
// within a member entry
constexpr size_t kMStatus = 0;
constexpr size_t kMBlocks = 4;
constexpr size_t kMStart = 8;
constexpr size_t kMLast = 12;
constexpr size_t kMChannel = 16;
constexpr size_t kMDevice = 18;
inline constexpr char kSignatureText[] = "CORVANE ARRAY";
}  // namespace meta

// Little-endian and big-endian accessors over byte spans; out-of-range accesses read 0 / write nothing.
inline uint32_t getLE(std::span<const uint8_t> b, size_t off, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= off + i < b.size() ? uint32_t(b[off + i]) << (8 * i) : 0u;
    return v;
}
inline void putLE(std::span<uint8_t> b, size_t off, size_t n, uint32_t v) {
    for (size_t i = 0; i < n; ++i)
        if (off + i < b.size()) b[off + i] = uint8_t(v >> (8 * i));
}
inline uint32_t getBE(std::span<const uint8_t> b, size_t off, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | (off + i < b.size() ? b[off + i] : 0u);
    return v;
}
inline void putBE(std::span<uint8_t> b, size_t off, size_t n, uint32_t v) {
    for (size_t i = 0; i < n; ++i)
        if (off + i < b.size()) b[off + i] = uint8_t(v >> (8 * (n - 1 - i)));
}

}  // namespace tarnsim
