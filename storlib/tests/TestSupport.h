// Helpers shared by the storlib tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "storlib/Debug.h"

// Runs fn with a memory stream and returns what it wrote.
inline std::string captureStream(const std::function<void(FILE*)>& fn) {
    char* data = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&data, &len);
    fn(f);
    fclose(f);
    std::string text(data, len);
    free(data);
    return text;
}

// Sets the debug mask for one scope and puts back the old one.
class DebugMaskScope {
public:
    explicit DebugMaskScope(uint32_t mask) : old(getDebugMask()) { setDebugMaskValue(mask); }
    ~DebugMaskScope() { setDebugMaskValue(old); }

private:
    uint32_t old;
};
