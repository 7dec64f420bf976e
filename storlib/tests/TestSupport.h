// Helpers shared by the storlib tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "storlib/Debug.h"
#include "storlib/tests/ScratchFile.h"

// Runs fn with a stream of its own and returns what it wrote. A scratch file rather than a memory stream, so
// the same tests run in the Windows flavour.
inline std::string captureStream(const std::function<void(FILE*)>& fn) {
    FILE* f = stor_test::scratchFile();
    if (!f) return "<no temporary file>";
    fn(f);
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
    std::fclose(f);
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
