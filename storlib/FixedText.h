// Fixed-width text fields of the tree nodes (versions, vendor, model, serial number ...): always terminated.
#pragma once

#include <cstddef>
#include <cstring>

// Copies at most width - 1 bytes of src (null gives an empty text) and terminates the field.
inline void copyFixedText(char* dst, size_t width, const char* src) {
    if (width == 0) return;
    size_t n = 0;
    if (src != nullptr) {
        while (n + 1 < width && src[n] != '\0') ++n;
        std::memcpy(dst, src, n);
    }
    std::memset(dst + n, 0, width - n);
}

template <size_t N>
inline void copyFixedText(char (&dst)[N], const char* src) {
    copyFixedText(dst, N, src);
}
