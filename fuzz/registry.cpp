// The registry hive file as the platform layer loads it: every key walked, every value enumerated and
// read, then one value written back.
#include <string>

#include "fuzz/FuzzSupport.h"

namespace {

// Reads the values of a key first, then recurses into its subkeys. A key reached at depth 0 still
// has its values read, so a start depth of 4 covers the root and four levels below it.
void walk(HKEY key, int depth) {
    char name[256];
    BYTE value[1024];
    // The cap bounds the work per key; any enumeration error, not just the end of the list, stops
    // the loop earlier.
    for (DWORD i = 0; i < 64; ++i) {
        DWORD nameLength = sizeof name, type = 0, valueLength = sizeof value;
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, value, &valueLength) != ERROR_SUCCESS) break;
        // The enumeration call overwrote this with the size of the data, so the full capacity is
        // restored before the buffer is reused.
        valueLength = sizeof value;
        RegQueryValueExA(key, name, nullptr, &type, value, &valueLength);
    }
    if (depth == 0) return;
    for (DWORD i = 0; i < 64; ++i) {
        DWORD nameLength = sizeof name;
        if (RegEnumKeyExA(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY child = nullptr;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &child) == ERROR_SUCCESS) {
            walk(child, depth - 1);
            RegCloseKey(child);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::machineRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string hive = fuzzing::machineRoot() + "/registry/hklm.reg";
    std::filesystem::create_directories(fuzzing::machineRoot() + "/registry");
    // The temporary stream closes at the end of this statement, so the whole hive is on disk
    // before the walk begins.
    std::ofstream(hive, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    walk(HKEY_LOCAL_MACHINE, 4);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        const DWORD one = 1;
        RegSetValueExA(key, "Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
        RegCloseKey(key);
    }
    return 0;
}
