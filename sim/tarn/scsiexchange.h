// One SCSI command as a simulated device behind the Tarn controller sees it, and the answer it gives.
// The enclosure, port-mode-page and other device models of the simulator take a ScsiRequest and answer a
// ScsiReply; the controller front end copies the reply into the Quorin packet (status, sense) and the
// data area (data in).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnsim {

// Packet status values the controller writes back: 0 good, 2 check condition (fixed-format sense follows).
inline constexpr uint16_t kStatusGood = 0;
inline constexpr uint16_t kStatusCheckCondition = 2;

// Sense keys and additional sense codes the device models use.
namespace sense {
inline constexpr uint8_t kNotReady = 0x02;
inline constexpr uint8_t kIllegalRequest = 0x05;
inline constexpr uint8_t kParameterListLength = 0x1A;
inline constexpr uint8_t kInvalidOpcode = 0x20;
inline constexpr uint8_t kInvalidFieldInCdb = 0x24;
inline constexpr uint8_t kInvalidFieldInParameters = 0x26;
inline constexpr uint8_t kEnclosureServices = 0x35;  // with qualifier 0x01: unsupported enclosure function
}  // namespace sense

struct ScsiRequest {
    std::span<const uint8_t> cdb;      // the CDB bytes (6, 10 or 12)
    std::span<const uint8_t> dataOut;  // what the host sent (data-out commands); empty otherwise
    uint32_t dataInRoom = 0;           // room the host gave for data in (the packet's data length)
};

struct ScsiReply {
    uint16_t status = kStatusGood;
    std::vector<uint8_t> data;      // data in, at most the request's dataInRoom bytes
    std::array<uint8_t, 18> sense{};  // fixed-format sense, meaningful with check condition

    bool ok() const { return status == kStatusGood; }

    static ScsiReply good() { return {}; }
    // Answer with the data, cut to what the host's allocation and its data area can take.
    static ScsiReply withData(std::vector<uint8_t> bytes, uint32_t allocation, uint32_t room) {
        ScsiReply r;
        size_t n = bytes.size();
        if (n > allocation) n = allocation;
        if (n > room) n = room;
        bytes.resize(n);
        r.data = std::move(bytes);
        return r;
    }
    static ScsiReply check(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
        ScsiReply r;
        r.status = kStatusCheckCondition;
        r.sense[0] = 0x70;  // current error, fixed format
        r.sense[2] = key;
        r.sense[7] = 10;  // additional sense length
        r.sense[12] = asc;
        r.sense[13] = ascq;
        return r;
    }
    static ScsiReply illegal(uint8_t asc, uint8_t ascq = 0) { return check(sense::kIllegalRequest, asc, ascq); }
};

// Big-endian field helpers for pages and CDBs.
inline uint32_t be16(std::span<const uint8_t> b, size_t at) { return (uint32_t(b[at]) << 8) | b[at + 1]; }
inline uint32_t be24(std::span<const uint8_t> b, size_t at) {
    return (uint32_t(b[at]) << 16) | (uint32_t(b[at + 1]) << 8) | b[at + 2];
}
inline uint32_t be32(std::span<const uint8_t> b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
inline void putBe16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
inline void putBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
inline void putBe64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (56 - 8 * i));
}

}  // namespace tarnsim
