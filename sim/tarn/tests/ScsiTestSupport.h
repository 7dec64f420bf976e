// Builders for the CDBs and buffers the host sends, laid out as the host's commands build them, and
// readers for what comes back, so the device models are checked against the wire layout, not themselves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/tarn/scsiexchange.h"

namespace tarnsim::test {

struct Call {
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> dataOut;
    uint32_t room = 2048;
    ScsiRequest request() const { return ScsiRequest{cdb, dataOut, room}; }
};

inline Call readBuffer(uint8_t bufferId, uint32_t length, uint32_t room = 2048) {
    Call c{std::vector<uint8_t>(10, 0), {}, room};
    c.cdb[0] = 0x3C;
    c.cdb[1] = 0x01;
    c.cdb[2] = bufferId;
    c.cdb[6] = uint8_t(length >> 16);
    c.cdb[7] = uint8_t(length >> 8);
    c.cdb[8] = uint8_t(length);
    return c;
}

inline Call writeBuffer(std::vector<uint8_t> data, uint32_t length) {
    Call c{std::vector<uint8_t>(10, 0), std::move(data), 0};
    c.cdb[0] = 0x3B;
    c.cdb[1] = 0x01;
    c.cdb[8] = uint8_t(length);
    return c;
}

inline Call receiveDiagnostic(uint8_t page, uint32_t length, uint32_t room = 2048) {
    Call c{std::vector<uint8_t>(6, 0), {}, room};
    c.cdb[0] = 0x1C;
    c.cdb[1] = 0x01;
    c.cdb[2] = page;
    c.cdb[3] = uint8_t(length >> 8);
    c.cdb[4] = uint8_t(length);
    return c;
}

inline Call sendDiagnostic(std::vector<uint8_t> page) {
    Call c{std::vector<uint8_t>(6, 0), std::move(page), 0};
    c.cdb[0] = 0x1D;
    c.cdb[1] = 0x10;
    c.cdb[3] = uint8_t(c.dataOut.size() >> 8);
    c.cdb[4] = uint8_t(c.dataOut.size());
    return c;
}

inline uint32_t rdBe16(const std::vector<uint8_t>& b, size_t at) { return (uint32_t(b.at(at)) << 8) | b.at(at + 1); }
inline uint32_t rdBe32(const std::vector<uint8_t>& b, size_t at) { return (rdBe16(b, at) << 16) | rdBe16(b, at + 2); }
inline uint32_t rdLe16(const std::vector<uint8_t>& b, size_t at) { return b.at(at) | (uint32_t(b.at(at + 1)) << 8); }
inline uint32_t rdLe32(const std::vector<uint8_t>& b, size_t at) { return rdLe16(b, at) | (rdLe16(b, at + 2) << 16); }

// Sixteen upper-case hex digits of eight bytes in order, as the host turns a SAS address into text.
inline std::string hex8(const std::vector<uint8_t>& b, size_t at) {
    char text[17];
    for (int i = 0; i < 8; ++i) snprintf(text + 2 * i, 3, "%02X", b.at(at + i));
    return text;
}

inline void expectRejected(const ScsiReply& r, uint8_t asc) {
    EXPECT_EQ(r.status, kStatusCheckCondition);
    EXPECT_EQ(r.sense[0] & 0x7F, 0x70);
    EXPECT_EQ(r.sense[2] & 0x0F, sense::kIllegalRequest);
    EXPECT_EQ(r.sense[12], asc);
    EXPECT_TRUE(r.data.empty());
}

}  // namespace tarnsim::test
