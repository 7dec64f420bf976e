// A scratch stream for tests that capture what code writes to a FILE*.
#pragma once

#include <cstdio>

#ifdef _WIN32
#include <atomic>

#include "platform/win32.h"
#endif

namespace stor_test {

// Opens a new empty read-write stream that disappears when closed. The Windows C library's tmpfile() names
// its files from a counter of its own process in one shared folder, so test programs running side by side
// would open each other's files; there the name carries the process id.
inline FILE* scratchFile() {
#ifdef _WIN32
    static std::atomic<unsigned> next{0};
    char folder[MAX_PATH];
    DWORD length = GetTempPathA(MAX_PATH, folder);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    char name[MAX_PATH + 64];
    std::snprintf(name, sizeof name, "%sstor-test-%lu-%u.tmp", folder, GetCurrentProcessId(), next++);
    return std::fopen(name, "w+bD");  // D: removed when the last handle closes
#else
    return std::tmpfile();
#endif
}

}  // namespace stor_test
