// storage_vykconf: the disk-status plug-in that baywarden loads. Its three exports take plain C calls.
#include "hotplug/VykconfTool.h"
#include "platform/win32.h"

#ifdef _WIN32
#define STOR_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define STOR_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

STOR_PLUGIN_EXPORT int GetDiskStatus(DiskStatus* record, int size) {
    return vykconf::getDiskStatus(record, size);
}

// Blocks for at least 20 seconds: rescanDisk sleeps before it enters the critical section, so a
// status query can still run meanwhile.
STOR_PLUGIN_EXPORT int RescanDisk() { return vykconf::rescanDisk(); }

STOR_PLUGIN_EXPORT int ParseResult(DiskStatus* record, int size, const char* text, int length) {
    return vykconf::parseResult(record, size, text, length);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // The exports that run the tool enter the critical section attach() creates, so it must exist
    // before their first call.
    if (reason == DLL_PROCESS_ATTACH)
        vykconf::attach();
    else if (reason == DLL_PROCESS_DETACH)
        vykconf::detach();
    return TRUE;
}
STOR_DLL_ENTRY_POINT(DllMain)
