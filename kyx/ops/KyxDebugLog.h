// The Kyx side's debug file, /var/log/stordbg.txt under the machine root: written only when someone created
// it, each message appended at its end; a file that cannot be written changes nothing.
#pragma once

namespace kyx {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void debugLog(const char* format, ...);

}  // namespace kyx
