/*
 * Joins, prints and compares controller device paths held by value. The printing functions take
 * their byte count from a clamped length, while joining relies on its own bound check.
 */
#include "storlib/LDPath.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "storlib/Debug.h"

namespace {
// A stored length of 60 yields 48 here, so loops stay inside the path array.
uint16_t meaningful(const LDPath& p) { return std::min(p.length, LDPath::kMaxLength); }
}  // namespace

LDPath extendLDPath(LDPath base, LDPath tail) {
    // The sum is formed in 32 bits, so two large 16-bit lengths cannot wrap below the limit.
    // Lengths 40 and 9 give 49 and return base untouched.
    if (static_cast<uint32_t>(base.length) + tail.length > LDPath::kMaxLength) return base;
    std::memcpy(base.path + base.length, tail.path, tail.length);
    base.length = static_cast<uint16_t>(base.length + tail.length);
    return base;
}

void printLDPath(LDPath path) {
    FILE* out = traceStream();
    for (uint16_t i = 0; i < meaningful(path); ++i) fprintf(out, "%x", path.path[i]);
    fprintf(out, "\n");
}

char* formatLDPath(LDPath path, char* out, uint32_t size) {
    if (out == nullptr || size == 0) return out;
    std::memset(out, 0, size);
    size_t used = 0;
    for (uint16_t i = 0; i < meaningful(path); ++i) {
        char piece[4];
        const int n = snprintf(piece, sizeof piece, "%x", path.path[i]);
        if (used + static_cast<size_t>(n) + 1 < size) {
            std::memcpy(out + used, piece, static_cast<size_t>(n));
            used += static_cast<size_t>(n);
        }
    }
    return out;
}

bool isSameLDPath(LDPath a, LDPath b) { return std::memcmp(&a, &b, sizeof(LDPath)) == 0; }
