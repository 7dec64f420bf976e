// The identity texts the device factories cut out of INQUIRY answers: at most a given number of bytes of a
// field that need not be terminated, kept terminated.
#pragma once

#include <cstddef>
#include <cstring>

#include "tarn/TarnHardDrive.h"

class DeviceText {
public:
    static constexpr size_t kCapacity = 255;

    DeviceText() = default;
    explicit DeviceText(const char* text) { assign(text, kCapacity); }

    // Copies at most count bytes of source (fewer at a zero byte); a missing source gives an empty text.
    void assign(const char* source, size_t count) {
        std::memset(text, 0, sizeof text);
        if (source == nullptr) return;
        if (count > kCapacity) count = kCapacity;
        for (size_t i = 0; i < count && source[i] != '\0'; ++i) text[i] = source[i];
    }
    void trim() { trimDeviceText(text); }
    const char* c_str() const { return text; }

private:
    char text[kCapacity + 1] = {};
};
