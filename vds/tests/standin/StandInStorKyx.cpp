// A stand-in storkyx for the loader and fetch tests: answers kyxxGetFnAddr for every name but a chosen one,
// serves a configuration of a chosen size (-14 to any smaller buffer) or a chosen failure, and records what
// it sees in /var/log/standin.txt under the machine root: "attach"/"detach" of the library, every
// configuration request with the size offered, "kyxFinish", and "overlap" when two calls ran inside it at
// once.
//
// Steered through the environment, read on every call:
//   STANDIN_MISSING        the name kyxxGetFnAddr answers null for
//   STANDIN_MISSING_ERROR  the last error it sets then (none when unset)
//   STANDIN_CONFIG_SIZE    the configuration's length in bytes, without its NUL (default 200)
//   STANDIN_CONTROLLERS    how many Controller elements it holds (default 1)
//   STANDIN_CONFIG_RESULT  a return code kyxxGetSystemConfig answers instead of serving
//   STANDIN_CONFIG_FILE    a file whose text kyxxGetSystemConfig serves instead of the made-up one
//   STANDIN_CONFIG_API     an API return the Ret of a served configuration carries beside its return 0,
//                          as storkyx reports a controller library call that failed while it read
//
// The operations the provider calls (rescan, alarm, spares, device state, identify, logical drives) write
// one line each with their arguments to /var/log/standin-calls.txt and answer STANDIN_KYXX_RESULT (default
// 0). A logical drive creation answers STANDIN_CREATED_ID as its unsigned return value; after any operation
// that succeeds, STANDIN_CONFIG_AFTER (when set) becomes the configuration file, as the controller would
// show the change.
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

// Stays inside a while, giving the processor away a few times, so that a call from another thread that is not
// held back by the caller's lock lands inside too. A few times are enough for that, even with two cores and a
// busy machine; each one costs a whole time slice on a loaded machine, where fifty made the caller's test last
// a minute and a half.
Ret busy() {
    if (inside.fetch_add(1) != 0) record("overlap");
    for (int i = 0; i < 5; ++i) {
        ++plainCounter;
        std::this_thread::yield();
    }
    inside.fetch_sub(1);
    return Ret(0);
}

std::string addrText(const Addr& a) {
    auto id = [](uint32_t v) { return v == Addr::kUnset ? std::string("-") : std::to_string(v); };
    return id(a.getAdapterID()) + "/" + id(a.getLogicalDriveID()) + "/" + id(a.getChannelID()) + "/" +
           id(a.getDeviceID());
}

// One operation: its line in the call record, and the answer the test chose.
Ret operation(const std::string& line) {
    if (FILE* file = stor::platform::fopen("/var/log/standin-calls.txt", "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
    Ret ret(static_cast<int32_t>(setting("STANDIN_KYXX_RESULT", 0)));
    if (ret.getReturn() == 0) {
        const char* after = std::getenv("STANDIN_CONFIG_AFTER");
        if (after && *after) {
            ::setenv("STANDIN_CONFIG_FILE", after, 1);
            ::unsetenv("STANDIN_CONFIG_AFTER");
        }
    }
    return ret;
}

std::string specText(const LogicalDriveSpec& spec) {
    std::string text = "level=" + std::to_string(spec.raidLevel) + " stripe=" + std::to_string(spec.stripeSize) +
                       " read=" + std::to_string(spec.readCache) + " write=" + std::to_string(spec.writeCache) +
                       " init=" + std::to_string(spec.initMethod) + " priority=" + std::to_string(spec.taskPriority);
    for (const ChunkSpec& c : spec.getChunks())
        text += " " + std::to_string(c.getChannelID()) + ":" + std::to_string(c.getDeviceID()) + "@" +
                std::to_string(c.getStartBlock()) + "+" + std::to_string(c.getNumBlocks());
    return text;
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
    Ret served(0);
    served.setAPIReturn(static_cast<int32_t>(setting("STANDIN_CONFIG_API", 0)));
    if (const char* path = std::getenv("STANDIN_CONFIG_FILE"); path && *path) {
        std::string text;
        if (FILE* file = std::fopen(path, "rb")) {
            char chunk[4096];
            size_t got = 0;
            while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
            std::fclose(file);
        }
        if (buffer == nullptr || capacity < text.size() + 1) return Ret(-14);
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return served;
    }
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
    return served;
}

Ret kyxxSyncRescan(const Addr& a) {
    busy();
    return operation("kyxxSyncRescan " + addrText(a));
}

Ret kyxxSetDeviceState(const Addr& a, EnumPhysicalDeviceState state) {
    busy();
    return operation("kyxxSetDeviceState " + addrText(a) + " " + std::to_string(state));
}

Ret kyxxSetAlarmState(const Addr& a, EnumAlarmState state) {
    return operation("kyxxSetAlarmState " + addrText(a) + " " + std::to_string(state));
}
Ret kyxxCreateGlobalSpare(const Addr& a) { return operation("kyxxCreateGlobalSpare " + addrText(a)); }
Ret kyxxDeleteSpare(const Addr& a) { return operation("kyxxDeleteSpare " + addrText(a)); }
Ret kyxxIdentifyDevice(const Addr& a, EnumIdentifyOption option) {
    return operation("kyxxIdentifyDevice " + addrText(a) + " " + std::to_string(option));
}
Ret kyxxCreateLogicalDrive(const Addr& a, const LogicalDriveSpec& spec) {
    Ret ret = operation("kyxxCreateLogicalDrive " + addrText(a) + " " + specText(spec));
    ret.setUnsignedReturn(static_cast<uint32_t>(setting("STANDIN_CREATED_ID", 0)));
    return ret;
}
Ret kyxxModifyLogicalDrive(const Addr& a, const LogicalDriveSpec& spec) {
    return operation("kyxxModifyLogicalDrive " + addrText(a) + " " + specText(spec));
}
Ret kyxxDeleteLogicalDrive(const Addr& a) { return operation("kyxxDeleteLogicalDrive " + addrText(a)); }
Ret kyxxSetLogicalDriveCache(const Addr& a, EnumLogicalDriveCacheMode read, EnumLogicalDriveCacheMode write) {
    return operation("kyxxSetLogicalDriveCache " + addrText(a) + " " + std::to_string(read) + " " +
                     std::to_string(write));
}
Ret kyxxSetLogicalDriveState(const Addr& a, EnumLogicalDeviceState state) {
    return operation("kyxxSetLogicalDriveState " + addrText(a) + " " + std::to_string(state));
}
Ret kyxxSetLogicalDriveName(const Addr& a, const char* name) {
    return operation("kyxxSetLogicalDriveName " + addrText(a) + " \"" + (name ? name : "(null)") + "\"");
}

void kyxFinish() { record("kyxFinish"); }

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
#define STANDIN_ANSWER(entry) \
    if (std::strcmp(name, #entry) == 0) return reinterpret_cast<void*>(&entry);
    STANDIN_ANSWER(kyxFinish)
    STANDIN_ANSWER(kyxxSetDeviceState)
    STANDIN_ANSWER(kyxxSetAlarmState)
    STANDIN_ANSWER(kyxxCreateGlobalSpare)
    STANDIN_ANSWER(kyxxDeleteSpare)
    STANDIN_ANSWER(kyxxIdentifyDevice)
    STANDIN_ANSWER(kyxxCreateLogicalDrive)
    STANDIN_ANSWER(kyxxModifyLogicalDrive)
    STANDIN_ANSWER(kyxxDeleteLogicalDrive)
    STANDIN_ANSWER(kyxxSetLogicalDriveCache)
    STANDIN_ANSWER(kyxxSetLogicalDriveState)
    STANDIN_ANSWER(kyxxSetLogicalDriveName)
#undef STANDIN_ANSWER
    return reinterpret_cast<void*>(&unused);
}

}  // extern "C"
