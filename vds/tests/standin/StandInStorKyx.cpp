// A stand-in storkyx for the loader and fetch tests: answers kyxxGetFnAddr for every name but a chosen one,
// serves a configuration of a chosen size (-14 to any smaller buffer) or a chosen failure, and records what
// it sees in /var/log/standin.txt under the machine root: "attach"/"detach" of the library, every
// configuration request with the size offered, and "overlap" when two calls ran inside it at once.
//
// Steered through the environment, read on every call:
//   STANDIN_MISSING        the name kyxxGetFnAddr answers null for
//   STANDIN_MISSING_ERROR  the last error it sets then (none when unset)
//   STANDIN_CONFIG_SIZE    the configuration's length in bytes, without its NUL (default 200)
//   STANDIN_CONTROLLERS    how many Controller elements it holds (default 1)
//   STANDIN_CONFIG_RESULT  a return code kyxxGetSystemConfig answers instead of serving
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "kyx/kyxx.h"
#include "platform/machine_root.h"
#include "platform/win32.h"

namespace {

void record(const std::string& line) {
    if (FILE* file = stor::platform::fopen("/var/log/standin.txt", "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

long setting(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 0) : fallback;
}

std::atomic<int> inside{0};
long plainCounter = 0;  // unguarded on purpose: only the caller's lock keeps it race-free

Ret busy() {
    if (inside.fetch_add(1) != 0) record("overlap");
    for (int i = 0; i < 50; ++i) {
        ++plainCounter;
        std::this_thread::yield();
    }
    inside.fetch_sub(1);
    return Ret(0);
}

// Entry points the tests never call still need an address to answer.
void unused() {}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) record("attach");
    if (reason == DLL_PROCESS_DETACH) record("detach");
    return TRUE;
}
STOR_DLL_ENTRY_POINT(DllMain)

extern "C" {

Ret kyxxGetSystemConfig(char* buffer, KyxxULong capacity) {
    record("kyxxGetSystemConfig " + std::to_string(capacity));
    const long result = setting("STANDIN_CONFIG_RESULT", 0);
    if (result != 0) return Ret(static_cast<int32_t>(result));
    const auto size = static_cast<size_t>(setting("STANDIN_CONFIG_SIZE", 200));
    const long controllers = setting("STANDIN_CONTROLLERS", 1);
    if (buffer == nullptr || capacity < size + 1) return Ret(-14);
    std::string text = "<System>";
    for (long i = 0; i < controllers; ++i) text += "<Controller controllerID=\"" + std::to_string(i) + "\"/>";
    const std::string end = "</System>";
    if (text.size() + end.size() > size) return Ret(-5);  // a test asked for the impossible
    text.append(size - text.size() - end.size(), ' ');
    text += end;
    std::memcpy(buffer, text.c_str(), size + 1);
    return Ret(0);
}

Ret kyxxSyncRescan(const Addr&) { return busy(); }

Ret kyxxSetDeviceState(const Addr&, EnumPhysicalDeviceState) { return busy(); }

void* kyxxGetFnAddr(const char* name) {
    if (name == nullptr) return nullptr;
    const char* missing = std::getenv("STANDIN_MISSING");
    if (missing && std::strcmp(name, missing) == 0) {
        const long error = setting("STANDIN_MISSING_ERROR", 0);
        if (error != 0) SetLastError(static_cast<DWORD>(error));
        return nullptr;
    }
    if (std::strcmp(name, "kyxxGetSystemConfig") == 0) return reinterpret_cast<void*>(&kyxxGetSystemConfig);
    if (std::strcmp(name, "kyxxSyncRescan") == 0) return reinterpret_cast<void*>(&kyxxSyncRescan);
    if (std::strcmp(name, "kyxxSetDeviceState") == 0) return reinterpret_cast<void*>(&kyxxSetDeviceState);
    return reinterpret_cast<void*>(&unused);
}

}  // extern "C"
