// Test-side request builder: writes miniport requests byte by byte as the host library sends them, and
// reads the answers at their offsets. Written from the layouts, independent of the simulator's structs.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/tarn/Machine.h"

namespace simtest {

// Writes a request into a byte buffer, passes it to the simulated machine's ioctl and reads the
// answer back by offset. Request::build fills in the fields and appends the data area at byte 684;
// sendRaw submits the bytes and picks out the status and sense bytes; Answer counts its data
// offsets from 684. Multi-byte fields go through le and rle, least significant byte first, and
// at() throws on an offset outside the buffer.
inline void le(std::vector<uint8_t>& b, size_t off, size_t n, uint64_t v) {
    for (size_t i = 0; i < n; ++i) b.at(off + i) = uint8_t(v >> (8 * i));
}
inline uint32_t rle(const std::vector<uint8_t>& b, size_t off, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint32_t(b.at(off + i)) << (8 * i);
    return v;
}

struct Answer {
    uint32_t error = 0;
    uint16_t status = 0;
    uint8_t key = 0, asc = 0;
    std::vector<uint8_t> buffer;  // the whole answered buffer
    // Needs an answer of at least 684 bytes; a shorter one gives an invalid iterator range.
    std::vector<uint8_t> data() const { return {buffer.begin() + 684, buffer.end()}; }
    uint32_t u(size_t dataOff, size_t n) const { return rle(buffer, 684 + dataOff, n); }
    uint8_t b(size_t dataOff) const { return buffer.at(684 + dataOff); }
    bool ok() const { return error == 0 && (status == 0 || status == 12); }
};

struct Request {
    std::vector<uint8_t> path{0};
    uint8_t direction = 0;
    std::vector<uint8_t> cdb;
    uint32_t dataSize = 2048;
    std::vector<uint8_t> dataOut;
    bool noData = false;

    std::vector<uint8_t> build() const {
        uint32_t n = noData ? 0 : dataSize;
        std::vector<uint8_t> b(684 + n, 0);
        le(b, 0, 4, 28);
        std::memcpy(b.data() + 4, "KVNT", 4);
        le(b, 12, 4, 60);
        // Counts everything after the first 28 bytes: with the default 2048 data bytes, 684 + 2048
        // - 28 = 2704.
        le(b, 24, 4, b.size() - 28);
        size_t p = 28;
        le(b, p + 4, 2, path.size());
        std::memcpy(b.data() + p + 8, path.data(), path.size());
        b[p + 56] = direction;
        b[p + 57] = 3;
        // The CDB has 12 bytes of room, since its length field follows at p + 72.
        std::memcpy(b.data() + p + 60, cdb.data(), cdb.size());
        le(b, p + 72, 2, cdb.size());
        le(b, p + 74, 2, 60);
        le(b, p + 76, 2, 16);
        le(b, p + 80, 2, noData ? 0 : 1);
        le(b, p + 104, 4, n);
        if (!dataOut.empty())
            std::memcpy(b.data() + 684, dataOut.data(), std::min<size_t>(dataOut.size(), n));
        return b;
    }
};

inline Answer sendRaw(tarnsim::Machine& m, int port, std::vector<uint8_t> in, uint32_t code = 0x4D008) {
    Answer a;
    // The answer buffer starts as a copy of the request, so its size sets the room for the answer.
    a.buffer = in;
    auto r = m.ioctl(port, code, in, a.buffer);
    a.error = r.error;
    if (a.buffer.size() >= 684) {
        a.status = uint16_t(rle(a.buffer, 28 + 78, 2));
        a.key = a.buffer[28 + 608 + 2] & 0x0F;
        a.asc = a.buffer[28 + 608 + 12];
    }
    return a;
}

inline Answer send(tarnsim::Machine& m, int port, const Request& r) { return sendRaw(m, port, r.build()); }

// CDB of a vendor page read (MODE SENSE(10) 0x5A, allocation 2048).
inline std::vector<uint8_t> pageCdb(uint8_t b2, uint8_t b3, uint16_t alloc = 2048) {
    // The allocation length is big-endian, unlike the fields le writes: 2048 becomes 8, 0.
    return {0x5A, 0, b2, b3, 0, 0, 0, uint8_t(alloc >> 8), uint8_t(alloc), 0};
}

inline std::vector<uint8_t> drivePath(int channel, int id) {
    return {0, uint8_t(channel), 0, 0, uint8_t(id)};
}
inline std::vector<uint8_t> arrayPath(int k) { return {0, 1, uint8_t(k)}; }

}  // namespace simtest
