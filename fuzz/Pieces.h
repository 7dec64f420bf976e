// Splits one fuzz input into several pieces: each piece is a 2-byte little-endian length and that many
// bytes; the last piece takes whatever is left.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fuzzing {

inline std::vector<std::vector<uint8_t>> pieces(const uint8_t* data, size_t size, size_t count) {
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i + 1 == count || size - at < 2) {
            out.emplace_back(data + at, data + size);
            at = size;
            continue;
        }
        const size_t length = std::min<size_t>(size_t(data[at]) | size_t(data[at + 1]) << 8, size - at - 2);
        out.emplace_back(data + at + 2, data + at + 2 + length);
        at += 2 + length;
    }
    return out;
}

}  // namespace fuzzing
