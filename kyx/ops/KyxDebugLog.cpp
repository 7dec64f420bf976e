/*
 * Formats a printf-style message onto the end of an existing file; mode "r+" does not create one,
 * so without the file the message is dropped.
 */
#include "kyx/ops/KyxDebugLog.h"

#include <cstdarg>
#include <cstdio>

#include "platform/machine_root.h"

namespace kyx {

void debugLog(const char* format, ...) {
    FILE* file = stor::platform::fopen("/var/log/stordbg.txt", "r+");
    if (file == nullptr) return;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        va_list args;
        va_start(args, format);
        std::vfprintf(file, format, args);
        va_end(args);
    }
    std::fclose(file);
}

}  // namespace kyx
