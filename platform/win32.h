// The one header through which the system reaches the Windows API.
//
// On Windows it includes the SDK headers. Everywhere else it includes our own declarations of the subset
// the system uses, grouped by the Windows library that exports each function (platform/linux/kernel32.h,
// advapi32.h, setupapi.h, ws2_32.h, snmpapi.h; winioctl.h for device I/O records), implemented in
// platform/linux/*.cpp.
//
// Windows Sockets: on Linux a source file that uses the Linux socket API itself defines STOR_LINUX_SOCKETS
// before including this header, and then sees none of the Windows socket names (see linux/ws2_32.h).
//
// Library entry point: a shared library names its entry function once, at namespace scope:
//
//     BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) { ... }
//     STOR_DLL_ENTRY_POINT(DllMain)
//
// On Windows the macro expands to nothing: the loader calls DllMain itself. On Linux it registers a load
// constructor that calls fn(instance, DLL_PROCESS_ATTACH, nullptr) and an unload destructor that calls
// fn(instance, DLL_PROCESS_DETACH, nullptr); instance is the base address of the loaded library. It also
// exports stor_dll_process_attach/detach, through which FreeLibrary of the last reference runs the detach
// at once (a C++ library may stay mapped after dlclose) and a later LoadLibraryA attaches again. Each is
// reported once per load. Thread attach and detach are never reported on Linux. Use the macro once per
// shared library, at global namespace scope.
#pragma once

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
#include <initguid.h>
#include <winioctl.h>
#include <devguid.h>
#include <setupapi.h>
#include <ntddscsi.h>
#include <newdev.h>
#include <snmp.h>

#define STOR_DLL_ENTRY_POINT(fn)

#else

#include "platform/linux/wintypes.h"
#include "platform/linux/winioctl.h"
#include "platform/linux/kernel32.h"
#include "platform/linux/advapi32.h"
#include "platform/linux/setupapi.h"
#include "platform/linux/newdev.h"
#include "platform/linux/user32.h"
#include "platform/linux/crt.h"
#include "platform/linux/snmpapi.h"
#ifndef STOR_LINUX_SOCKETS
#include "platform/linux/ws2_32.h"
#endif

namespace stor::platform {
// The base address of the shared library (or program) that holds `anchor`.
HINSTANCE moduleOfAddress(const void* anchor);
}  // namespace stor::platform

#define STOR_DLL_ENTRY_POINT(fn)                                                                     \
    namespace {                                                                                      \
    bool storDllAttached_ = false;                                                                   \
    HINSTANCE storDllInstance_() {                                                                   \
        return ::stor::platform::moduleOfAddress(reinterpret_cast<const void*>(&storDllInstance_));  \
    }                                                                                                \
    __attribute__((constructor)) void storDllProcessAttach_() {                                      \
        if (!storDllAttached_) {                                                                     \
            storDllAttached_ = true;                                                                 \
            fn(storDllInstance_(), DLL_PROCESS_ATTACH, nullptr);                                     \
        }                                                                                            \
    }                                                                                                \
    __attribute__((destructor)) void storDllProcessDetach_() {                                       \
        if (storDllAttached_) {                                                                      \
            storDllAttached_ = false;                                                                \
            fn(storDllInstance_(), DLL_PROCESS_DETACH, nullptr);                                     \
        }                                                                                            \
    }                                                                                                \
    }                                                                                                \
    extern "C" __attribute__((visibility("default"))) void stor_dll_process_attach() {               \
        storDllProcessAttach_();                                                                     \
    }                                                                                                \
    extern "C" __attribute__((visibility("default"))) void stor_dll_process_detach() {               \
        storDllProcessDetach_();                                                                     \
    }

#endif
