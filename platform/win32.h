// The one header through which the system reaches the Windows API.
//
// On Windows it includes the SDK headers. Everywhere else it includes our own declarations of the subset
// the system uses, grouped by the Windows library that exports each function (platform/linux/kernel32.h,
// advapi32.h, setupapi.h, ole32.h, rpcrt4.h, user32.h, ws2_32.h, snmpapi.h; winioctl.h for device I/O
// records; crt.h for the C run-time names), implemented in platform/linux/*.cpp. The Virtual Disk Service
// declarations are ours on both flavours: include platform/vds.h for them.
//
// Windows Sockets: on Linux a source file that uses the Linux socket API itself defines STOR_LINUX_SOCKETS
// before including this header, and then sees none of the Windows socket names (see linux/ws2_32.h).
//
// Wide text: WCHAR is 16 bits on every flavour (wchar_t on Windows, char16_t on Linux). Write wide
// literals as STOR_WIDE("text"), which is L"text" on Windows and u"text" on Linux.
//
// String table: on Windows the program's resource script carries it. On Linux a program (or library)
// declares it once, at global namespace scope, and LoadStringW answers from it:
//
//     STOR_STRING_TABLE({100, u"VykHwPrv"}, {101, u"The provider was installed successfully."})
//
// The macro expands to nothing on Windows.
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
//
// Hosted programs (Linux: platform/hosted.h): a program that a service's ImagePath or a COM class's
// LocalServer32 names declares its entry once, at global namespace scope, so that a host process can run
// it as a simulated process of its own:
//
//     int hostedMain(HINSTANCE instance, LPSTR commandLine);   // the body of WinMain
//     STOR_HOSTED_PROGRAM("vykhwprv", hostedMain)
//
// Program entry: a Windows program names its WinMain once, at global namespace scope:
//
//     int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int show) { ... }
//     STOR_WINMAIN_ENTRY(WinMain)
//
// On Windows the macro expands to nothing. On Linux it defines main(), which calls WinMain with the
// program's module and its arguments as one command line (a word with blanks quoted) and ends the process
// with WinMain's answer; an answer above 255, which a Linux exit status cannot hold, is recorded under the
// machine root for the process that started it with CreateProcessA, so GetExitCodeProcess there answers all
// 32 bits (a shell sees the low 8). ExitProcess records its code the same way.
//
// Such a program writes its console lines to STOR_STDOUT and STOR_STDERR: stdout and stderr on Windows and
// when it runs alone; the hosted process's own capture files when it runs hosted. Both macros are plain on
// Windows (STOR_HOSTED_PROGRAM expands to nothing).
#pragma once

#include <cstdio>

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
#include <objbase.h>
#include <rpc.h>
#include <process.h>

#define STOR_DLL_ENTRY_POINT(fn)
#define STOR_WIDE(text) L##text
#define STOR_STRING_TABLE(...)
#define STOR_HOSTED_PROGRAM(name, entry)
#define STOR_WINMAIN_ENTRY(fn)
#define STOR_STDOUT stdout
#define STOR_STDERR stderr

#else

#include "platform/linux/wintypes.h"
#include "platform/linux/winioctl.h"
#include "platform/linux/kernel32.h"
#include "platform/linux/advapi32.h"
#include "platform/linux/setupapi.h"
#include "platform/linux/newdev.h"
#include "platform/linux/user32.h"
#include "platform/linux/ole32.h"
#include "platform/linux/rpcrt4.h"
#include "platform/linux/crt.h"
#include "platform/linux/snmpapi.h"
#ifndef STOR_LINUX_SOCKETS
#include "platform/linux/ws2_32.h"
#endif

namespace stor::platform {
// The base address of the shared library (or program) that holds `anchor`.
HINSTANCE moduleOfAddress(const void* anchor);

// One string of a module's string table (STOR_STRING_TABLE).
struct StringResource {
    UINT id;
    const char16_t* text;
};
// Adds the strings to the table of `module`; a later entry with the same id replaces an earlier one.
void registerStringTable(HINSTANCE module, const StringResource* strings, size_t count);

// The standard output (1) or error (2) of the program the calling thread belongs to (platform/hosted.h).
FILE* programStream(int which);
// Registers a hosted program declared in the module that holds `anchor` (STOR_HOSTED_PROGRAM).
void declareHostedProgram(const char* name, int (*entry)(HINSTANCE, LPSTR), const void* anchor);
// Records `code` as the code the process ends with, for the process that started it (an exit status holds
// only the low 8 bits), and answers it. STOR_WINMAIN_ENTRY calls it as WinMain returns.
int recordExitCode(int code);
// The body of main() for STOR_WINMAIN_ENTRY.
int runWinMain(int(WINAPI* winMain)(HINSTANCE, HINSTANCE, LPSTR, int), int argc, char** argv);
}  // namespace stor::platform

#define STOR_WINMAIN_ENTRY(fn) \
    int main(int argc, char** argv) { return ::stor::platform::runWinMain(&fn, argc, argv); }

#define STOR_STDOUT (::stor::platform::programStream(1))
#define STOR_STDERR (::stor::platform::programStream(2))

// One constructor per declaration, named after the line it stands on.
#define STOR_HOSTED_CONCAT_(a, b) a##b
#define STOR_HOSTED_NAME_(line) STOR_HOSTED_CONCAT_(storDeclareHostedProgram_, line)
#define STOR_HOSTED_PROGRAM(name, entry) STOR_HOSTED_PROGRAM_AT_(name, entry, STOR_HOSTED_NAME_(__LINE__))
#define STOR_HOSTED_PROGRAM_AT_(name, entry, fn)                                                     \
    namespace {                                                                                      \
    __attribute__((constructor)) void fn() {                                                         \
        ::stor::platform::declareHostedProgram(name, entry, reinterpret_cast<const void*>(&fn));     \
    }                                                                                                \
    }

#define STOR_WIDE(text) u##text

#define STOR_STRING_TABLE(...)                                                                        \
    namespace {                                                                                       \
    const ::stor::platform::StringResource storStringTable_[] = {__VA_ARGS__};                        \
    __attribute__((constructor)) void storRegisterStringTable_() {                                    \
        ::stor::platform::registerStringTable(::stor::platform::moduleOfAddress(storStringTable_),    \
                                              storStringTable_,                                       \
                                              sizeof storStringTable_ / sizeof storStringTable_[0]);  \
    }                                                                                                 \
    }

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
