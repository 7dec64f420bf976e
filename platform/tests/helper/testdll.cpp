// A library for the loader tests: records its entry-point calls in the file named by STOR_TEST_DLL_LOG.
#include <cstdio>
#include <cstdlib>

#include "platform/win32.h"

namespace {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (const char* log = std::getenv("STOR_TEST_DLL_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s %d\n", reason == DLL_PROCESS_ATTACH ? "attach" : "detach", instance != nullptr);
            std::fclose(f);
        }
    }
    return TRUE;
}

}  // namespace

STOR_DLL_ENTRY_POINT(DllMain)

extern "C" int storTestAnswer() { return 42; }
