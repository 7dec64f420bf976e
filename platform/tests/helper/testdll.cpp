// A library for the loader tests: records its entry-point calls in the file named by STOR_TEST_DLL_LOG, and
// through the platform in the Windows files "<STOR_TEST_DLL_MACHINE_LOG>.attach" and ".detach" (under the
// machine root), as a library's entry point may use the system while the process ends.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/machine_root.h"
#include "platform/win32.h"

namespace {

// Writes "<prefix>.<what>" (a Windows path, opened through the platform) holding `what`.
void recordThroughThePlatform(const char* prefix, const char* what) {
    if (FILE* f = stor::platform::fopen((std::string(prefix) + "." + what).c_str(), "w")) {
        std::fputs(what, f);
        std::fclose(f);
    }
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    const char* what = reason == DLL_PROCESS_ATTACH ? "attach" : "detach";
    if (const char* log = std::getenv("STOR_TEST_DLL_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s %d\n", what, instance != nullptr);
            std::fclose(f);
        }
    }
    if (const char* prefix = std::getenv("STOR_TEST_DLL_MACHINE_LOG")) recordThroughThePlatform(prefix, what);
    return TRUE;
}

}  // namespace

STOR_DLL_ENTRY_POINT(DllMain)

extern "C" int storTestAnswer() { return 42; }
