// The device path by which a Tarn controller names its objects: a length, a word carried along unchanged
// and 48 path bytes of which the first `length` are meaningful. Held and passed by value, compared
// bytewise. The length comes from controllers, events and stored files, so every function here reads and
// writes at most the 48 path bytes whatever it says.
#pragma once

#include <cstddef>
#include <cstdint>

struct LDPath {
    static constexpr uint16_t kMaxLength = 48;

    uint16_t length;
    uint16_t reserved;
    uint8_t path[kMaxLength];
};
static_assert(sizeof(LDPath) == 52);
static_assert(offsetof(LDPath, reserved) == 2);
static_assert(offsetof(LDPath, path) == 4);

// base with tail's meaningful bytes appended; base comes back unchanged when the two lengths together
// would pass 48 bytes.
LDPath extendLDPath(LDPath base, LDPath tail);
// Each meaningful byte as "%x", then a line feed, to the trace stream.
void printLDPath(LDPath path);
// Zero-fills out (size bytes) and appends each meaningful byte as "%x" while it still fits with its
// terminator; pieces that do not fit are skipped. Returns out.
char* formatLDPath(LDPath path, char* out, uint32_t size);
// All 52 bytes equal.
bool isSameLDPath(LDPath a, LDPath b);
