// Compiled, never run: takes the address of every Windows function the platform layer declares, with the
// exact signature ours has, and checks the records and constants the system relies on. Built against the
// SDK in the Windows flavour and against our declarations on Linux, so the two cannot drift apart.
#include "platform/win32.h"
#include "platform/vds.h"

#include <cstddef>
#include <cstdio>
#include <new>
#include <type_traits>

namespace {


// kernel32
[[maybe_unused]] DWORD(WINAPI* const checkGetLastError)() = &GetLastError;
// Each check is a constant pointer initialised with a function's address. A different result type
// or parameter, or a different calling convention where WINAPI is part of the type, stops the
// build. Nothing reads the pointers, hence maybe_unused. The comparison sees through aliases, so
// LPDWORD and PDWORD count as the same type, while two parameters of one type can be swapped
// without the check noticing. To add a function to the platform layer, add its pointer here with
// the SDK's parameter list.
[[maybe_unused]] void(WINAPI* const checkSetLastError)(DWORD) = &SetLastError;
[[maybe_unused]] BOOL(WINAPI* const checkCloseHandle)(HANDLE) = &CloseHandle;
[[maybe_unused]] HANDLE(WINAPI* const checkCreateMutexA)(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR) = &CreateMutexA;
[[maybe_unused]] HANDLE(WINAPI* const checkOpenMutexA)(DWORD, BOOL, LPCSTR) = &OpenMutexA;
[[maybe_unused]] BOOL(WINAPI* const checkReleaseMutex)(HANDLE) = &ReleaseMutex;
[[maybe_unused]] DWORD(WINAPI* const checkWaitForSingleObject)(HANDLE, DWORD) = &WaitForSingleObject;
// This call takes the buffer first and its size as a UINT. GetTempPathA below takes the size
// first, as a DWORD. Keep each order as it stands when copying a line for a new function.
[[maybe_unused]] UINT(WINAPI* const checkGetWindowsDirectoryA)(LPSTR, UINT) = &GetWindowsDirectoryA;
[[maybe_unused]] DWORD(WINAPI* const checkGetTempPathA)(DWORD, LPSTR) = &GetTempPathA;
[[maybe_unused]] HANDLE(WINAPI* const checkCreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                                        HANDLE) = &CreateFileA;
[[maybe_unused]] BOOL(WINAPI* const checkDeviceIoControl)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD,
                                                          LPOVERLAPPED) = &DeviceIoControl;
[[maybe_unused]] HMODULE(WINAPI* const checkLoadLibraryA)(LPCSTR) = &LoadLibraryA;
[[maybe_unused]] FARPROC(WINAPI* const checkGetProcAddress)(HMODULE, LPCSTR) = &GetProcAddress;
[[maybe_unused]] BOOL(WINAPI* const checkFreeLibrary)(HMODULE) = &FreeLibrary;
[[maybe_unused]] BOOL(WINAPI* const checkGetModuleHandleExA)(DWORD, LPCSTR, HMODULE*) = &GetModuleHandleExA;
// A thread running code from a library needs this single call: after a plain FreeLibrary of the
// last reference, the instructions the thread would return to may no longer be mapped.
[[maybe_unused]] VOID(WINAPI* const checkFreeLibraryAndExitThread)(HMODULE, DWORD) = &FreeLibraryAndExitThread;
[[maybe_unused]] void(WINAPI* const checkSleep)(DWORD) = &Sleep;
[[maybe_unused]] DWORD(WINAPI* const checkGetTickCount)() = &GetTickCount;
[[maybe_unused]] HANDLE(WINAPI* const checkCreateThread)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID,
                                                         DWORD, LPDWORD) = &CreateThread;
[[maybe_unused]] BOOL(WINAPI* const checkGetExitCodeThread)(HANDLE, LPDWORD) = &GetExitCodeThread;
[[maybe_unused]] DWORD(WINAPI* const checkGetCurrentThreadId)() = &GetCurrentThreadId;
[[maybe_unused]] DWORD(WINAPI* const checkGetCurrentProcessId)() = &GetCurrentProcessId;
[[maybe_unused]] DWORD(WINAPI* const checkGetModuleFileNameA)(HMODULE, LPSTR, DWORD) = &GetModuleFileNameA;
[[maybe_unused]] DWORD(WINAPI* const checkGetEnvironmentVariableA)(LPCSTR, LPSTR, DWORD) = &GetEnvironmentVariableA;
[[maybe_unused]] BOOL(WINAPI* const checkSetEnvironmentVariableA)(LPCSTR, LPCSTR) = &SetEnvironmentVariableA;
[[maybe_unused]] DWORD(WINAPI* const checkFormatMessageA)(DWORD, LPCVOID, DWORD, DWORD, LPSTR, DWORD, va_list*) =
    &FormatMessageA;
// HLOCAL is both what LocalAlloc returns and what LocalFree takes and returns. LocalFree answers
// null on success, so its result reads the opposite way from a BOOL.
[[maybe_unused]] HLOCAL(WINAPI* const checkLocalAlloc)(UINT, SIZE_T) = &LocalAlloc;
[[maybe_unused]] HLOCAL(WINAPI* const checkLocalFree)(HLOCAL) = &LocalFree;
[[maybe_unused]] BOOL(WINAPI* const checkBeep)(DWORD, DWORD) = &Beep;
[[maybe_unused]] BOOL(WINAPI* const checkSetConsoleCtrlHandler)(PHANDLER_ROUTINE, BOOL) = &SetConsoleCtrlHandler;
[[maybe_unused]] HANDLE(WINAPI* const checkFindFirstFileA)(LPCSTR, LPWIN32_FIND_DATAA) = &FindFirstFileA;
[[maybe_unused]] BOOL(WINAPI* const checkFindNextFileA)(HANDLE, LPWIN32_FIND_DATAA) = &FindNextFileA;
// A search handle has a closing function of its own. It is typed HANDLE like the others, so the
// compiler cannot tell when CloseHandle is used on it by mistake.
[[maybe_unused]] BOOL(WINAPI* const checkFindClose)(HANDLE) = &FindClose;
// The name offset is the sum of what precedes it: attributes 4, three FILETIMEs 24, two size words
// 8 and two reserved words 8, which gives 44. The 260-byte name and the 14-byte short name bring
// it to 318, and 4-byte alignment rounds that up to 320.
static_assert(offsetof(WIN32_FIND_DATAA, cFileName) == 44 && sizeof(WIN32_FIND_DATAA) == 320);
// The control events are consecutive codes, not bits, so a handler compares them with == or a
// switch. Logoff is 5, not 2.
static_assert(CTRL_C_EVENT == 0 && CTRL_BREAK_EVENT == 1 && CTRL_LOGOFF_EVENT == 5);
// These two are bits that are combined, here to 0x1200. Without the second one, a system message
// holding an insert such as %1 would make FormatMessageA look for arguments in its va_list.
static_assert(FORMAT_MESSAGE_FROM_SYSTEM == 0x1000 && FORMAT_MESSAGE_IGNORE_INSERTS == 0x200);

// newdev
[[maybe_unused]] BOOL(WINAPI* const checkUpdateDriverForPlugAndPlayDevicesA)(HWND, LPCSTR, LPCSTR, DWORD, PBOOL) =
    &UpdateDriverForPlugAndPlayDevicesA;
static_assert(INSTALLFLAG_FORCE == 1);

// advapi32
[[maybe_unused]] LSTATUS(WINAPI* const checkRegOpenKeyExA)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY) = &RegOpenKeyExA;
// The registry functions return the error code itself as LSTATUS instead of a BOOL, so callers
// compare the result with ERROR_SUCCESS, as readDriver does, and do not ask GetLastError.
[[maybe_unused]] LSTATUS(WINAPI* const checkRegCreateKeyExA)(HKEY, LPCSTR, DWORD, LPSTR, DWORD, REGSAM,
                                                             LPSECURITY_ATTRIBUTES, PHKEY,
                                                             LPDWORD) = &RegCreateKeyExA;
[[maybe_unused]] LSTATUS(WINAPI* const checkRegQueryValueExA)(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE,
                                                              LPDWORD) = &RegQueryValueExA;
// The data goes in as const BYTE* whatever the value's type is, and the last DWORD counts bytes.
// That matters most for the wide form further down, where each character takes two.
[[maybe_unused]] LSTATUS(WINAPI* const checkRegSetValueExA)(HKEY, LPCSTR, DWORD, DWORD, const BYTE*,
                                                            DWORD) = &RegSetValueExA;
[[maybe_unused]] LSTATUS(WINAPI* const checkRegEnumValueA)(HKEY, DWORD, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE,
                                                           LPDWORD) = &RegEnumValueA;
[[maybe_unused]] LSTATUS(WINAPI* const checkRegEnumKeyExA)(HKEY, DWORD, LPSTR, LPDWORD, LPDWORD, LPSTR, LPDWORD,
                                                           PFILETIME) = &RegEnumKeyExA;
[[maybe_unused]] LSTATUS(WINAPI* const checkRegQueryInfoKeyA)(HKEY, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD,
                                                              LPDWORD, LPDWORD, LPDWORD, LPDWORD, LPDWORD,
                                                              PFILETIME) = &RegQueryInfoKeyA;
[[maybe_unused]] LSTATUS(WINAPI* const checkRegDeleteValueA)(HKEY, LPCSTR) = &RegDeleteValueA;
[[maybe_unused]] LSTATUS(WINAPI* const checkRegDeleteKeyA)(HKEY, LPCSTR) = &RegDeleteKeyA;
[[maybe_unused]] LSTATUS(WINAPI* const checkRegCloseKey)(HKEY) = &RegCloseKey;

// advapi32: service control manager and event log
[[maybe_unused]] SC_HANDLE(WINAPI* const checkOpenSCManagerA)(LPCSTR, LPCSTR, DWORD) = &OpenSCManagerA;
// The A and W forms are pinned separately because they differ only in the character type of their
// strings. A declaration copied from one to the other with one LPCSTR left in place fails here.
[[maybe_unused]] SC_HANDLE(WINAPI* const checkOpenSCManagerW)(LPCWSTR, LPCWSTR, DWORD) = &OpenSCManagerW;
[[maybe_unused]] SC_HANDLE(WINAPI* const checkCreateServiceA)(SC_HANDLE, LPCSTR, LPCSTR, DWORD, DWORD, DWORD, DWORD,
                                                               LPCSTR, LPCSTR, LPDWORD, LPCSTR, LPCSTR,
                                                               LPCSTR) = &CreateServiceA;
[[maybe_unused]] SC_HANDLE(WINAPI* const checkCreateServiceW)(SC_HANDLE, LPCWSTR, LPCWSTR, DWORD, DWORD, DWORD,
                                                               DWORD, LPCWSTR, LPCWSTR, LPDWORD, LPCWSTR, LPCWSTR,
                                                               LPCWSTR) = &CreateServiceW;
[[maybe_unused]] SC_HANDLE(WINAPI* const checkOpenServiceA)(SC_HANDLE, LPCSTR, DWORD) = &OpenServiceA;
[[maybe_unused]] SC_HANDLE(WINAPI* const checkOpenServiceW)(SC_HANDLE, LPCWSTR, DWORD) = &OpenServiceW;
[[maybe_unused]] BOOL(WINAPI* const checkStartServiceA)(SC_HANDLE, DWORD, LPCSTR*) = &StartServiceA;
[[maybe_unused]] BOOL(WINAPI* const checkStartServiceW)(SC_HANDLE, DWORD, LPCWSTR*) = &StartServiceW;
// Control and status calls fill the same SERVICE_STATUS record that a service hands to
// SetServiceStatus, so its size, checked below, matters to both sides.
[[maybe_unused]] BOOL(WINAPI* const checkControlService)(SC_HANDLE, DWORD, LPSERVICE_STATUS) = &ControlService;
[[maybe_unused]] BOOL(WINAPI* const checkQueryServiceStatus)(SC_HANDLE, LPSERVICE_STATUS) = &QueryServiceStatus;
[[maybe_unused]] BOOL(WINAPI* const checkDeleteService)(SC_HANDLE) = &DeleteService;
[[maybe_unused]] BOOL(WINAPI* const checkCloseServiceHandle)(SC_HANDLE) = &CloseServiceHandle;
// The table pointer is const, so a program can keep its service table in constant storage. A
// non-const declaration of ours would still accept an ordinary table, and only this exact
// comparison would show the difference.
[[maybe_unused]] BOOL(WINAPI* const checkStartServiceCtrlDispatcherA)(const SERVICE_TABLE_ENTRYA*) =
    &StartServiceCtrlDispatcherA;
[[maybe_unused]] BOOL(WINAPI* const checkStartServiceCtrlDispatcherW)(const SERVICE_TABLE_ENTRYW*) =
    &StartServiceCtrlDispatcherW;
[[maybe_unused]] SERVICE_STATUS_HANDLE(WINAPI* const checkRegisterServiceCtrlHandlerA)(LPCSTR, LPHANDLER_FUNCTION) =
    &RegisterServiceCtrlHandlerA;
[[maybe_unused]] SERVICE_STATUS_HANDLE(WINAPI* const checkRegisterServiceCtrlHandlerW)(LPCWSTR,
                                                                                     LPHANDLER_FUNCTION) =
    &RegisterServiceCtrlHandlerW;
[[maybe_unused]] BOOL(WINAPI* const checkSetServiceStatus)(SERVICE_STATUS_HANDLE, LPSERVICE_STATUS) =
    &SetServiceStatus;
[[maybe_unused]] HANDLE(WINAPI* const checkRegisterEventSourceA)(LPCSTR, LPCSTR) = &RegisterEventSourceA;
[[maybe_unused]] HANDLE(WINAPI* const checkRegisterEventSourceW)(LPCWSTR, LPCWSTR) = &RegisterEventSourceW;
// An event source is typed HANDLE but is closed with this call, not with CloseHandle, and the
// types do not enforce it.
[[maybe_unused]] BOOL(WINAPI* const checkDeregisterEventSource)(HANDLE) = &DeregisterEventSource;
[[maybe_unused]] BOOL(WINAPI* const checkReportEventA)(HANDLE, WORD, WORD, DWORD, PSID, WORD, DWORD, LPCSTR*,
                                                       LPVOID) = &ReportEventA;
[[maybe_unused]] BOOL(WINAPI* const checkReportEventW)(HANDLE, WORD, WORD, DWORD, PSID, WORD, DWORD, LPCWSTR*,
                                                       LPVOID) = &ReportEventW;
// Seven DWORDs without padding: 7 * 4 = 28 in 32-bit and 64-bit builds alike.
static_assert(sizeof(SERVICE_STATUS) == 28);
static_assert(SERVICE_WIN32_OWN_PROCESS == 0x10 && SERVICE_INTERACTIVE_PROCESS == 0x100);
static_assert(SERVICE_AUTO_START == 2 && SERVICE_ERROR_NORMAL == 1);
// The states are numbers, not flags. Their order is not the order of a service's life: stop
// pending (3) is below running (4), so a test such as "state >= 3" would not mean "started".
static_assert(SERVICE_STOPPED == 1 && SERVICE_START_PENDING == 2 && SERVICE_STOP_PENDING == 3 &&
              SERVICE_RUNNING == 4);
// Two kinds of value stand side by side here. The SERVICE_CONTROL_ values are codes that arrive
// one at a time, while SERVICE_ACCEPT_STOP is a bit in the mask of accepted controls. That stop is
// 1 in both does not make them interchangeable.
static_assert(SERVICE_CONTROL_STOP == 1 && SERVICE_CONTROL_INTERROGATE == 4 && SERVICE_ACCEPT_STOP == 1);
static_assert(EVENTLOG_ERROR_TYPE == 1 && EVENTLOG_WARNING_TYPE == 2 && EVENTLOG_INFORMATION_TYPE == 4);

// setupapi
[[maybe_unused]] HDEVINFO(WINAPI* const checkSetupDiGetClassDevsA)(const GUID*, PCSTR, HWND,
                                                                   DWORD) = &SetupDiGetClassDevsA;
[[maybe_unused]] BOOL(WINAPI* const checkSetupDiEnumDeviceInterfaces)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*,
                                                                      DWORD, PSP_DEVICE_INTERFACE_DATA) =
    &SetupDiEnumDeviceInterfaces;
[[maybe_unused]] BOOL(WINAPI* const checkSetupDiGetDeviceInterfaceDetailA)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA,
                                                                           PSP_DEVICE_INTERFACE_DETAIL_DATA_A,
                                                                           DWORD, PDWORD, PSP_DEVINFO_DATA) =
    &SetupDiGetDeviceInterfaceDetailA;
// The device list has its own release function. firstDiskNumber below calls it on each path after
// the list has been obtained.
[[maybe_unused]] BOOL(WINAPI* const checkSetupDiDestroyDeviceInfoList)(HDEVINFO) = &SetupDiDestroyDeviceInfoList;

// kernel32: events, critical sections, pipes, child processes
[[maybe_unused]] HANDLE(WINAPI* const checkCreateEventA)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR) = &CreateEventA;
[[maybe_unused]] BOOL(WINAPI* const checkSetEvent)(HANDLE) = &SetEvent;
[[maybe_unused]] BOOL(WINAPI* const checkResetEvent)(HANDLE) = &ResetEvent;
// The four critical section calls return nothing, so code written against them has no result to
// test, unlike the mutex calls above.
[[maybe_unused]] void(WINAPI* const checkInitializeCriticalSection)(LPCRITICAL_SECTION) = &InitializeCriticalSection;
[[maybe_unused]] void(WINAPI* const checkEnterCriticalSection)(LPCRITICAL_SECTION) = &EnterCriticalSection;
[[maybe_unused]] void(WINAPI* const checkLeaveCriticalSection)(LPCRITICAL_SECTION) = &LeaveCriticalSection;
[[maybe_unused]] void(WINAPI* const checkDeleteCriticalSection)(LPCRITICAL_SECTION) = &DeleteCriticalSection;
[[maybe_unused]] BOOL(WINAPI* const checkCreatePipe)(PHANDLE, PHANDLE, LPSECURITY_ATTRIBUTES, DWORD) = &CreatePipe;
[[maybe_unused]] BOOL(WINAPI* const checkReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) = &ReadFile;
[[maybe_unused]] BOOL(WINAPI* const checkWriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = &WriteFile;
// The second parameter, the command line, is a writable LPSTR, so callers need a buffer of their
// own and cannot pass a string literal. The first is the constant LPCSTR.
[[maybe_unused]] BOOL(WINAPI* const checkCreateProcessA)(LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                                                         BOOL, DWORD, LPVOID, LPCSTR, LPSTARTUPINFOA,
                                                         LPPROCESS_INFORMATION) = &CreateProcessA;
[[maybe_unused]] BOOL(WINAPI* const checkTerminateProcess)(HANDLE, UINT) = &TerminateProcess;
// The exit code is read back through a DWORD pointer, though TerminateProcess and ExitProcess take
// it as a UINT. Both are 32 bits wide, but in the SDK they are distinct types, so the signatures
// must not be evened out.
[[maybe_unused]] BOOL(WINAPI* const checkGetExitCodeProcess)(HANDLE, LPDWORD) = &GetExitCodeProcess;
[[maybe_unused]] VOID(WINAPI* const checkExitProcess)(UINT) = &ExitProcess;

// user32: modeless dialogs and thread message queues
[[maybe_unused]] HWND(WINAPI* const checkCreateDialogParamA)(HINSTANCE, LPCSTR, HWND, DLGPROC,
                                                             LPARAM) = &CreateDialogParamA;
[[maybe_unused]] BOOL(WINAPI* const checkShowWindow)(HWND, int) = &ShowWindow;
[[maybe_unused]] BOOL(WINAPI* const checkDestroyWindow)(HWND) = &DestroyWindow;
[[maybe_unused]] BOOL(WINAPI* const checkIsDialogMessageA)(HWND, LPMSG) = &IsDialogMessageA;
// The result is declared BOOL but has three outcomes on Windows: nonzero for a message, 0 for
// WM_QUIT and -1 for an error. A loop that tests only for nonzero treats the error as a message.
[[maybe_unused]] BOOL(WINAPI* const checkGetMessageA)(LPMSG, HWND, UINT, UINT) = &GetMessageA;
[[maybe_unused]] BOOL(WINAPI* const checkPeekMessageA)(LPMSG, HWND, UINT, UINT, UINT) = &PeekMessageA;
[[maybe_unused]] BOOL(WINAPI* const checkTranslateMessage)(const MSG*) = &TranslateMessage;
[[maybe_unused]] LRESULT(WINAPI* const checkDispatchMessageA)(const MSG*) = &DispatchMessageA;
[[maybe_unused]] BOOL(WINAPI* const checkPostThreadMessageA)(DWORD, UINT, WPARAM, LPARAM) = &PostThreadMessageA;
[[maybe_unused]] void(WINAPI* const checkPostQuitMessage)(int) = &PostQuitMessage;
// The offsets are compared in 32-bit builds only; elsewhere the first operand is true and the line
// checks nothing. With 4-byte pointers, cb takes 4, three pointers 12 and seven DWORDs 28, so
// dwFlags is at 44 and wShowWindow follows at 48.
static_assert(sizeof(void*) != 4 || (offsetof(STARTUPINFOA, dwFlags) == 44 && offsetof(STARTUPINFOA, wShowWindow) == 48));
// SW_HIDE is 0, the same as a zeroed wShowWindow field, so the STARTF_USESHOWWINDOW bit is what
// tells "hide the window" from "field not set".
static_assert(STARTF_USESTDHANDLES == 0x100 && STARTF_USESHOWWINDOW == 1 && SW_HIDE == 0 && SW_SHOW == 5);
static_assert(WM_INITDIALOG == 0x110 && WM_QUIT == 0x12);
// On Windows, 109 is how ReadFile reports that the writing end of a pipe has been closed, so a
// reader treats it as the end of output. 1444 is what PostThreadMessageA reports for a thread that
// has no message queue.
static_assert(ERROR_BROKEN_PIPE == 109 && ERROR_INVALID_THREAD_ID == 1444);

// kernel32: environment
[[maybe_unused]] DWORD(WINAPI* const checkExpandEnvironmentStringsA)(LPCSTR, LPSTR, DWORD) = &ExpandEnvironmentStringsA;

// ws2_32
[[maybe_unused]] int(WINAPI* const checkWSAStartup)(WORD, LPWSADATA) = &WSAStartup;
[[maybe_unused]] int(WINAPI* const checkWSACleanup)() = &WSACleanup;
[[maybe_unused]] int(WINAPI* const checkWSAGetLastError)() = &WSAGetLastError;
[[maybe_unused]] void(WINAPI* const checkWSASetLastError)(int) = &WSASetLastError;
[[maybe_unused]] SOCKET(WINAPI* const checkSocket)(int, int, int) = &socket;
[[maybe_unused]] int(WINAPI* const checkClosesocket)(SOCKET) = &closesocket;
// Winsock passes address lengths as int, where the Linux socket API uses socklen_t. The same goes
// for the int* lengths in accept, getsockname and getsockopt, so these declarations cannot be
// taken over from the Linux headers.
[[maybe_unused]] int(WINAPI* const checkConnect)(SOCKET, const sockaddr*, int) = &connect;
[[maybe_unused]] int(WINAPI* const checkBind)(SOCKET, const sockaddr*, int) = &bind;
[[maybe_unused]] int(WINAPI* const checkListen)(SOCKET, int) = &listen;
[[maybe_unused]] SOCKET(WINAPI* const checkAccept)(SOCKET, sockaddr*, int*) = &accept;
[[maybe_unused]] int(WINAPI* const checkGetsockname)(SOCKET, sockaddr*, int*) = &getsockname;
[[maybe_unused]] int(WINAPI* const checkSend)(SOCKET, const char*, int, int) = &send;
[[maybe_unused]] int(WINAPI* const checkRecv)(SOCKET, char*, int, int) = &recv;
[[maybe_unused]] int(WINAPI* const checkShutdown)(SOCKET, int) = &shutdown;
[[maybe_unused]] int(WINAPI* const checkSetsockopt)(SOCKET, int, int, const char*, int) = &setsockopt;
[[maybe_unused]] int(WINAPI* const checkGetsockopt)(SOCKET, int, int, char*, int*) = &getsockopt;
[[maybe_unused]] int(WINAPI* const checkIoctlsocket)(SOCKET, LONG, u_long*) = &ioctlsocket;
// The first parameter has to be there for the signature, but Windows ignores it. Its sets are
// counted arrays of sockets, as the fd_set checks below show, not bit masks bounded by a highest
// descriptor.
[[maybe_unused]] int(WINAPI* const checkSelect)(int, fd_set*, fd_set*, fd_set*, TIMEVAL*) = &select;
// The FD_ISSET macro expands to a call of this function, so code that uses only the macro still
// needs the function declared and exported.
[[maybe_unused]] int(WINAPI* const checkWSAFDIsSet)(SOCKET, fd_set*) = &__WSAFDIsSet;
[[maybe_unused]] u_short(WINAPI* const checkHtons)(u_short) = &htons;
[[maybe_unused]] u_short(WINAPI* const checkNtohs)(u_short) = &ntohs;
[[maybe_unused]] u_long(WINAPI* const checkHtonl)(u_long) = &htonl;
[[maybe_unused]] u_long(WINAPI* const checkNtohl)(u_long) = &ntohl;
[[maybe_unused]] u_long(WINAPI* const checkInetAddr)(const char*) = &inet_addr;
// Linux's own unsigned long has 8 bytes in 64-bit builds, so u_long must be a 32-bit type of ours
// there, or htonl and the address fields would change size. SOCKET is as wide as a pointer and
// does not fit an int in 64-bit builds.
static_assert(sizeof(u_long) == 4 && sizeof(SOCKET) == sizeof(void*));
static_assert(sizeof(sockaddr) == 16 && sizeof(sockaddr_in) == 16 && sizeof(in_addr) == 4);
static_assert(offsetof(sockaddr_in, sin_port) == 2 && offsetof(sockaddr_in, sin_addr) == 4);
// A 32-bit count precedes the array. In 64-bit builds 4 bytes of padding follow it, so the array
// starts at 8 there and at 4 in 32-bit builds, which is sizeof(SOCKET) in both cases.
static_assert(FD_SETSIZE == 64 && offsetof(fd_set, fd_array) == sizeof(SOCKET));
// The whole record is 8 + 64 * 8 = 520 bytes with 8-byte sockets and 4 + 64 * 4 = 260 with 4-byte
// ones.
static_assert(sizeof(fd_set) == sizeof(SOCKET) + 64 * sizeof(SOCKET));
static_assert(AF_INET == 2 && SOCK_STREAM == 1 && IPPROTO_TCP == 6 && SOL_SOCKET == 0xffff);
// These are Winsock's option numbers. Linux gives the same names other values, for example 2 for
// SO_REUSEADDR and 4 for SO_ERROR, so an option has to be translated before it reaches the Linux
// setsockopt. Passing 4 through unchanged would select a different option.
static_assert(SO_RCVTIMEO == 0x1006 && SO_SNDTIMEO == 0x1005 && SO_REUSEADDR == 4 && SO_ERROR == 0x1007);
static_assert(SD_RECEIVE == 0 && SD_SEND == 1 && SD_BOTH == 2 && SOCKET_ERROR == -1);
// Both sides are cast to LONG because ioctlsocket takes its command as a signed LONG, while
// 0x8004667E exceeds the signed range and is an unsigned literal. The cast makes it the same
// negative number on both sides, whatever type the macro has.
static_assert(static_cast<LONG>(FIONBIO) == static_cast<LONG>(0x8004667EU));
static_assert(static_cast<LONG>(FIONREAD) == static_cast<LONG>(0x4004667FU));
static_assert(INADDR_NONE == 0xffffffff && INADDR_LOOPBACK == 0x7f000001 && INADDR_ANY == 0);
// SOCKET is unsigned, so a test for a negative value never detects a failed socket or accept call.
// Compare with INVALID_SOCKET instead.
static_assert(INVALID_SOCKET == static_cast<SOCKET>(~static_cast<SOCKET>(0)));
// The codes are not 10000 plus the Linux errno. WSAEINTR happens to fit that, as 10004 and 4, but
// would-block is 10035 here and 11 on Linux, so errors need a mapping table.
static_assert(WSAEINTR == 10004 && WSAEFAULT == 10014 && WSAEINVAL == 10022 && WSAEWOULDBLOCK == 10035);
static_assert(WSAEALREADY == 10037 && WSAENOTSOCK == 10038 && WSAENOPROTOOPT == 10042);
static_assert(WSAEAFNOSUPPORT == 10047 && WSAEADDRINUSE == 10048 && WSAECONNABORTED == 10053);
static_assert(WSAECONNRESET == 10054 && WSAEISCONN == 10056 && WSAENOTCONN == 10057 && WSAESHUTDOWN == 10058);
static_assert(WSAETIMEDOUT == 10060 && WSAECONNREFUSED == 10061 && WSANOTINITIALISED == 10093);

// snmpapi and the extension-agent interface
[[maybe_unused]] LPVOID(WINAPI* const checkSnmpUtilMemAlloc)(UINT) = &SnmpUtilMemAlloc;
[[maybe_unused]] LPVOID(WINAPI* const checkSnmpUtilMemReAlloc)(LPVOID, UINT) = &SnmpUtilMemReAlloc;
[[maybe_unused]] VOID(WINAPI* const checkSnmpUtilMemFree)(LPVOID) = &SnmpUtilMemFree;
// Destination and source have the same type in the copy functions, so these checks cannot notice
// if the two are swapped. The destination comes first.
[[maybe_unused]] INT(WINAPI* const checkSnmpUtilOidCpy)(AsnObjectIdentifier*, AsnObjectIdentifier*) = &SnmpUtilOidCpy;
[[maybe_unused]] INT(WINAPI* const checkSnmpUtilOidAppend)(AsnObjectIdentifier*, AsnObjectIdentifier*) =
    &SnmpUtilOidAppend;
[[maybe_unused]] INT(WINAPI* const checkSnmpUtilOidCmp)(AsnObjectIdentifier*, AsnObjectIdentifier*) = &SnmpUtilOidCmp;
// The extra UINT limits how many sub-identifiers are compared, which is how an agent tests whether
// a name lies under its own prefix.
[[maybe_unused]] INT(WINAPI* const checkSnmpUtilOidNCmp)(AsnObjectIdentifier*, AsnObjectIdentifier*, UINT) =
    &SnmpUtilOidNCmp;
[[maybe_unused]] VOID(WINAPI* const checkSnmpUtilOidFree)(AsnObjectIdentifier*) = &SnmpUtilOidFree;
[[maybe_unused]] INT(WINAPI* const checkSnmpUtilOctetsCpy)(AsnOctetString*, AsnOctetString*) = &SnmpUtilOctetsCpy;
[[maybe_unused]] VOID(WINAPI* const checkSnmpUtilOctetsFree)(AsnOctetString*) = &SnmpUtilOctetsFree;
[[maybe_unused]] INT(WINAPI* const checkSnmpUtilAsnAnyCpy)(AsnAny*, AsnAny*) = &SnmpUtilAsnAnyCpy;
[[maybe_unused]] VOID(WINAPI* const checkSnmpUtilAsnAnyFree)(AsnAny*) = &SnmpUtilAsnAnyFree;
[[maybe_unused]] INT(WINAPI* const checkSnmpUtilVarBindCpy)(SnmpVarBind*, SnmpVarBind*) = &SnmpUtilVarBindCpy;
[[maybe_unused]] VOID(WINAPI* const checkSnmpUtilVarBindFree)(SnmpVarBind*) = &SnmpUtilVarBindFree;
[[maybe_unused]] INT(WINAPI* const checkSnmpUtilVarBindListCpy)(SnmpVarBindList*, SnmpVarBindList*) =
    &SnmpUtilVarBindListCpy;
[[maybe_unused]] VOID(WINAPI* const checkSnmpUtilVarBindListFree)(SnmpVarBindList*) = &SnmpUtilVarBindListFree;
[[maybe_unused]] DWORD(WINAPI* const checkSnmpSvcGetUptime)() = &SnmpSvcGetUptime;
// The four extension entry points are exported by an agent library and called by the SNMP service,
// so there is no function here whose address could be taken. The checks compare the pointer types
// instead.
static_assert(std::is_same_v<PFNSNMPEXTENSIONINIT, BOOL(WINAPI*)(DWORD, HANDLE*, AsnObjectIdentifier*)>);
static_assert(std::is_same_v<PFNSNMPEXTENSIONQUERY, BOOL(WINAPI*)(BYTE, SnmpVarBindList*, AsnInteger32*,
                                                                  AsnInteger32*)>);
static_assert(std::is_same_v<PFNSNMPEXTENSIONTRAP, BOOL(WINAPI*)(AsnObjectIdentifier*, AsnInteger32*,
                                                                 AsnInteger32*, AsnTimeticks*, SnmpVarBindList*)>);
static_assert(std::is_same_v<PFNSNMPEXTENSIONCLOSE, VOID(WINAPI*)()>);
static_assert(sizeof(AsnInteger32) == 4 && sizeof(AsnUnsigned32) == 4 && sizeof(AsnCounter64) == 8);
// One pointer and two 4-byte fields: 8 + 4 + 4 = 16, or 4 + 4 + 4 = 12 in 32-bit builds.
static_assert(sizeof(AsnOctetString) == (sizeof(void*) == 8 ? 16 : 12));
static_assert(offsetof(AsnOctetString, length) == sizeof(void*));
static_assert(offsetof(AsnOctetString, dynamic) == sizeof(void*) + 4);
// This is where the 4-byte packing of the SNMP records shows. With natural alignment a 64-bit
// build would put ids at 8 and make the record 16 bytes; packed, it is 4 + 8 = 12. If our
// declarations lost the packing, this line would fail.
static_assert(sizeof(AsnObjectIdentifier) == (sizeof(void*) == 8 ? 12 : 8) && offsetof(AsnObjectIdentifier, ids) == 4);
// The one-byte type is padded to 4 and the value union follows. Its largest member is the octet
// string, so the size is 4 + 16 = 20, or 4 + 12 = 16 in 32-bit builds.
static_assert(sizeof(AsnAny) == (sizeof(void*) == 8 ? 20 : 16) && offsetof(AsnAny, asnValue) == 4);
// A binding is a name followed by a value: 12 + 20 = 32, or 8 + 16 = 24. The value therefore
// starts at 12 or 8, as the next line checks. An array of bindings is walked with this stride, so
// a wrong size would spoil each element after the first.
static_assert(sizeof(SnmpVarBind) == (sizeof(void*) == 8 ? 32 : 24));
static_assert(offsetof(SnmpVarBind, value) == (sizeof(void*) == 8 ? 12 : 8));
// The list is a pointer and a count. Packed, it is 12 bytes in 64-bit builds, where natural
// alignment would round it up to 16.
static_assert(sizeof(SnmpVarBindList) == (sizeof(void*) == 8 ? 12 : 8) && offsetof(SnmpVarBindList, len) == sizeof(void*));
static_assert(ASN_INTEGER == 0x02 && ASN_OCTETSTRING == 0x04 && ASN_NULL == 0x05 && ASN_OBJECTIDENTIFIER == 0x06);
// A sequence is universal tag 0x10 with the constructed bit 0x20. The SNMP types use the
// application class, 0x40 plus a number, so a counter is 0x41 and a gauge 0x42.
static_assert(ASN_SEQUENCE == 0x30 && ASN_IPADDRESS == 0x40 && ASN_COUNTER32 == 0x41 && ASN_GAUGE32 == 0x42);
static_assert(ASN_TIMETICKS == 0x43 && ASN_OPAQUE == 0x44 && ASN_COUNTER64 == 0x46 && ASN_UNSIGNED32 == 0x47);
// Request types are context tags with the constructed bit: 0x80 + 0x20 + number. Set is number 3,
// so it is 0xA3, not 0xA2.
static_assert(SNMP_PDU_GET == 0xA0 && SNMP_PDU_GETNEXT == 0xA1 && SNMP_PDU_SET == 0xA3);
static_assert(SNMP_ERRORSTATUS_NOERROR == 0 && SNMP_ERRORSTATUS_NOSUCHNAME == 2 && SNMP_ERRORSTATUS_READONLY == 4);
static_assert(SNMP_ERRORSTATUS_GENERR == 5 && SNMP_GENERICTRAP_ENTERSPECIFIC == 6);
// The utility functions answer TRUE for success, so here 0 means failure. That is the reverse of
// the HRESULT and registry calls, where 0 is success.
static_assert(SNMPAPI_NOERROR == TRUE && SNMPAPI_ERROR == FALSE);
// ole32
[[maybe_unused]] HRESULT(WINAPI* const checkCoInitializeEx)(LPVOID, DWORD) = &CoInitializeEx;
[[maybe_unused]] void(WINAPI* const checkCoUninitialize)() = &CoUninitialize;
[[maybe_unused]] HRESULT(WINAPI* const checkCoCreateGuid)(GUID*) = &CoCreateGuid;
// Memory that passes between a COM caller and a server comes from this allocator, so the side that
// receives it can release it with CoTaskMemFree without knowing who allocated it.
[[maybe_unused]] LPVOID(WINAPI* const checkCoTaskMemAlloc)(SIZE_T) = &CoTaskMemAlloc;
[[maybe_unused]] LPVOID(WINAPI* const checkCoTaskMemRealloc)(LPVOID, SIZE_T) = &CoTaskMemRealloc;
[[maybe_unused]] void(WINAPI* const checkCoTaskMemFree)(LPVOID) = &CoTaskMemFree;
[[maybe_unused]] int(WINAPI* const checkStringFromGUID2)(REFGUID, LPOLESTR, int) = &StringFromGUID2;
[[maybe_unused]] HRESULT(WINAPI* const checkCLSIDFromString)(LPCOLESTR, LPCLSID) = &CLSIDFromString;
[[maybe_unused]] HRESULT(WINAPI* const checkCoInitializeSecurity)(PSECURITY_DESCRIPTOR, LONG,
                                                                 SOLE_AUTHENTICATION_SERVICE*, void*, DWORD, DWORD,
                                                                 void*, DWORD, void*) = &CoInitializeSecurity;
// The last parameter receives a registration cookie, and that DWORD is what CoRevokeClassObject
// takes below. A server has to keep it for as long as the class is registered.
[[maybe_unused]] HRESULT(WINAPI* const checkCoRegisterClassObject)(REFCLSID, LPUNKNOWN, DWORD, DWORD, LPDWORD) =
    &CoRegisterClassObject;
[[maybe_unused]] HRESULT(WINAPI* const checkCoRevokeClassObject)(DWORD) = &CoRevokeClassObject;
[[maybe_unused]] HRESULT(WINAPI* const checkCoSuspendClassObjects)() = &CoSuspendClassObjects;
[[maybe_unused]] HRESULT(WINAPI* const checkCoResumeClassObjects)() = &CoResumeClassObjects;
[[maybe_unused]] ULONG(WINAPI* const checkCoAddRefServerProcess)() = &CoAddRefServerProcess;
[[maybe_unused]] ULONG(WINAPI* const checkCoReleaseServerProcess)() = &CoReleaseServerProcess;
[[maybe_unused]] HRESULT(WINAPI* const checkCoGetClassObject)(REFCLSID, DWORD, LPVOID, REFIID, LPVOID*) =
    &CoGetClassObject;
[[maybe_unused]] HRESULT(WINAPI* const checkCoCreateInstance)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*) =
    &CoCreateInstance;
// Failure codes have the top bit set, so the hexadecimal literals are unsigned. The cast turns
// them into the signed HRESULT, where failures are negative; that is how FAILED recognises them.
// S_FALSE is 1 and thus a success that differs from S_OK.
static_assert(S_OK == 0 && S_FALSE == 1 && E_FAIL == static_cast<HRESULT>(0x80004005));
// Both embed a Win32 code under 0x8007: 0x57 is 87, the ERROR_INVALID_PARAMETER checked further
// down, and 0x0E is 14.
static_assert(E_INVALIDARG == static_cast<HRESULT>(0x80070057) && E_OUTOFMEMORY == static_cast<HRESULT>(0x8007000E));
static_assert(E_POINTER == static_cast<HRESULT>(0x80004003) && E_UNEXPECTED == static_cast<HRESULT>(0x8000FFFF));
static_assert(E_NOINTERFACE == static_cast<HRESULT>(0x80004002));
static_assert(CLASS_E_NOAGGREGATION == static_cast<HRESULT>(0x80040110));
static_assert(REGDB_E_CLASSNOTREG == static_cast<HRESULT>(0x80040154));
static_assert(RPC_E_TOO_LATE == static_cast<HRESULT>(0x80010119));
static_assert(CO_E_SERVER_EXEC_FAILURE == static_cast<HRESULT>(0x80080005));
static_assert(CO_E_SERVER_STOPPING == static_cast<HRESULT>(0x80080008));
static_assert(COM_RIGHTS_EXECUTE == 1);
static_assert(REGCLS_SUSPENDED == 4 && CLSCTX_LOCAL_SERVER == 4);
static_assert(RPC_E_CHANGED_MODE == static_cast<HRESULT>(0x80010106));
static_assert(CO_E_NOTINITIALIZED == static_cast<HRESULT>(0x800401F0) && CO_E_CLASSSTRING == static_cast<HRESULT>(0x800401F3));
// The multithreaded choice is 0, so it is the absence of the apartment bit and cannot be tested
// with &.
static_assert(COINIT_MULTITHREADED == 0 && COINIT_APARTMENTTHREADED == 2);
static_assert(CLSCTX_INPROC_SERVER == 1 && CLSCTX_LOCAL_SERVER == 4 && CLSCTX_REMOTE_SERVER == 16);
// 4 | 16 = 20. Single use is 0, so leaving the registration flags empty selects it; a server that
// should serve several clients must name REGCLS_MULTIPLEUSE.
static_assert((CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER) == 20 && REGCLS_MULTIPLEUSE == 1 && REGCLS_SINGLEUSE == 0);
static_assert(RPC_C_AUTHN_LEVEL_PKT_PRIVACY == 6 && RPC_C_IMP_LEVEL_IDENTIFY == 2);
static_assert((EOAC_NO_CUSTOM_MARSHAL | EOAC_SECURE_REFS) == 0x2002 && EOAC_APPID == 8 && EOAC_ACCESS_CONTROL == 4);
// Two DWORDs, a pointer and an HRESULT: 4 + 4 + 4 + 4 = 16 in 32-bit builds. In 64-bit builds 4 +
// 4 + 8 + 4 = 20 is rounded up to 24 for the pointer's alignment.
static_assert(sizeof(SOLE_AUTHENTICATION_SERVICE) == (sizeof(void*) == 4 ? 16 : 24));
// The macro puts the code under failure facility 7: error 5 becomes 0x80070005. Its use inside
// static_assert also requires our version to be a constant expression.
static_assert(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) == static_cast<HRESULT>(0x80070005));

// rpcrt4
// UuidToString takes a const UUID in the reference and ours; mingw-w64 declares it without const, so it is
// checked by a call that suits both.
[[maybe_unused]] RPC_STATUS uuidText(UUID* uuid) {
    // Both strings start as null because the two frees at the end run on each path, including the
    // one where the first conversion fails and the second is skipped.
    RPC_WSTR wide = nullptr;
    RPC_CSTR narrowText = nullptr;
    RPC_STATUS status = UuidToStringW(uuid, &wide);
    // The narrow conversion is tried only after the wide one succeeded, so the status returned is
    // that of the first failure, or RPC_S_OK when both worked.
    if (status == RPC_S_OK) status = UuidToStringA(uuid, &narrowText);
    RpcStringFreeW(&wide);
    RpcStringFreeA(&narrowText);
    return status;
}
[[maybe_unused]] RPC_STATUS(RPC_ENTRY* const checkRpcStringFreeW)(RPC_WSTR*) = &RpcStringFreeW;
[[maybe_unused]] RPC_STATUS(RPC_ENTRY* const checkRpcStringFreeA)(RPC_CSTR*) = &RpcStringFreeA;
// The expression under sizeof is not evaluated, so the null pointer is never dereferenced. Only
// the character width is taken from it, which must be 16 bits.
static_assert(RPC_S_OK == 0 && sizeof(*RPC_WSTR{}) == 2);

// advapi32: security descriptors
[[maybe_unused]] BOOL(WINAPI* const checkAllocateAndInitializeSid)(PSID_IDENTIFIER_AUTHORITY, BYTE, DWORD, DWORD,
                                                                   DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                                                   PSID*) = &AllocateAndInitializeSid;
// The result is a PVOID, not a BOOL: Windows returns null on success. An SID made by
// AllocateAndInitializeSid is released with this call.
[[maybe_unused]] PVOID(WINAPI* const checkFreeSid)(PSID) = &FreeSid;
[[maybe_unused]] DWORD(WINAPI* const checkGetLengthSid)(PSID) = &GetLengthSid;
[[maybe_unused]] BOOL(WINAPI* const checkIsValidSid)(PSID) = &IsValidSid;
[[maybe_unused]] BOOL(WINAPI* const checkInitializeAcl)(PACL, DWORD, DWORD) = &InitializeAcl;
[[maybe_unused]] BOOL(WINAPI* const checkAddAccessAllowedAce)(PACL, DWORD, DWORD, PSID) = &AddAccessAllowedAce;
[[maybe_unused]] BOOL(WINAPI* const checkInitializeSecurityDescriptor)(PSECURITY_DESCRIPTOR, DWORD) =
    &InitializeSecurityDescriptor;
[[maybe_unused]] BOOL(WINAPI* const checkSetSecurityDescriptorDacl)(PSECURITY_DESCRIPTOR, BOOL, PACL, BOOL) =
    &SetSecurityDescriptorDacl;
[[maybe_unused]] BOOL(WINAPI* const checkSetSecurityDescriptorOwner)(PSECURITY_DESCRIPTOR, PSID, BOOL) =
    &SetSecurityDescriptorOwner;
[[maybe_unused]] BOOL(WINAPI* const checkSetSecurityDescriptorGroup)(PSECURITY_DESCRIPTOR, PSID, BOOL) =
    &SetSecurityDescriptorGroup;
[[maybe_unused]] BOOL(WINAPI* const checkIsValidSecurityDescriptor)(PSECURITY_DESCRIPTOR) = &IsValidSecurityDescriptor;
// The access entry has a 4-byte header and a 4-byte mask, and the SID begins at 8 in place of the
// SidStart field. An entry therefore needs 8 bytes plus the SID's length. For a 16-byte SID with
// two sub-authorities that is 24, and an ACL holding just that entry needs 8 + 24 = 32 bytes.
static_assert(sizeof(ACL) == 8 && sizeof(ACE_HEADER) == 4 && offsetof(ACCESS_ALLOWED_ACE, SidStart) == 8);
// Four bytes of revision, filler and control precede four pointers: 4 + 16 = 20. In 64-bit builds
// the pointers start at 8, so the size is 8 + 32 = 40.
static_assert(sizeof(SECURITY_DESCRIPTOR) == (sizeof(void*) == 4 ? 20 : 40));
static_assert(ACL_REVISION == 2 && ACL_REVISION_DS == 4 && SECURITY_DESCRIPTOR_REVISION == 1);
static_assert(ACCESS_ALLOWED_ACE_TYPE == 0 && SE_DACL_PRESENT == 4 && SE_SELF_RELATIVE == 0x8000);
// The first value is the domain part and the other two are group numbers within it, so a group's
// SID takes two sub-authorities: 32 followed by 544 for administrators, or by 551 for backup
// operators.
static_assert(SECURITY_BUILTIN_DOMAIN_RID == 32 && DOMAIN_ALIAS_RID_ADMINS == 544 && DOMAIN_ALIAS_RID_BACKUP_OPS == 551);
static_assert(SECURITY_LOCAL_SYSTEM_RID == 18 && ERROR_ALLOTTED_SPACE_EXCEEDED == 1344);

// advapi32: the wide registry calls
[[maybe_unused]] LSTATUS(WINAPI* const checkRegOpenKeyExW)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY) = &RegOpenKeyExW;
[[maybe_unused]] LSTATUS(WINAPI* const checkRegCreateKeyExW)(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM,
                                                             LPSECURITY_ATTRIBUTES, PHKEY,
                                                             LPDWORD) = &RegCreateKeyExW;
[[maybe_unused]] LSTATUS(WINAPI* const checkRegQueryValueExW)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE,
                                                              LPDWORD) = &RegQueryValueExW;
// The size is still in bytes. A wide string of 5 characters with its terminator is (5 + 1) * 2 =
// 12, not 6.
[[maybe_unused]] LSTATUS(WINAPI* const checkRegSetValueExW)(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*,
                                                            DWORD) = &RegSetValueExW;
[[maybe_unused]] LSTATUS(WINAPI* const checkRegDeleteValueW)(HKEY, LPCWSTR) = &RegDeleteValueW;
[[maybe_unused]] LSTATUS(WINAPI* const checkRegDeleteKeyW)(HKEY, LPCWSTR) = &RegDeleteKeyW;
[[maybe_unused]] LSTATUS(WINAPI* const checkRegEnumKeyExW)(HKEY, DWORD, LPWSTR, LPDWORD, LPDWORD, LPWSTR, LPDWORD,
                                                           PFILETIME) = &RegEnumKeyExW;
// This removes a key together with its subkeys, whereas RegDeleteKeyW refuses a key that still has
// some. The two have the same signature, so a mix-up compiles.
[[maybe_unused]] LSTATUS(WINAPI* const checkRegDeleteTreeW)(HKEY, LPCWSTR) = &RegDeleteTreeW;

// kernel32: wide forms and text conversion
[[maybe_unused]] HMODULE(WINAPI* const checkLoadLibraryW)(LPCWSTR) = &LoadLibraryW;
[[maybe_unused]] DWORD(WINAPI* const checkGetModuleFileNameW)(HMODULE, LPWSTR, DWORD) = &GetModuleFileNameW;
[[maybe_unused]] HANDLE(WINAPI* const checkCreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                                        HANDLE) = &CreateFileW;
[[maybe_unused]] int(WINAPI* const checkMultiByteToWideChar)(UINT, DWORD, LPCCH, int, LPWSTR, int) =
    &MultiByteToWideChar;
// Compared with the opposite conversion this one has two more parameters, the default character
// and the flag that says it was used. Windows requires both to be null when the code page is
// CP_UTF8.
[[maybe_unused]] int(WINAPI* const checkWideCharToMultiByte)(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL) =
    &WideCharToMultiByte;
// The flag that rejects malformed input is 8 in one direction and 0x80 in the other, so the two
// are not interchangeable.
static_assert(CP_ACP == 0 && CP_UTF8 == 65001 && MB_ERR_INVALID_CHARS == 8 && WC_ERR_INVALID_CHARS == 0x80);
static_assert(ERROR_NO_UNICODE_TRANSLATION == 1113 && ERROR_RESOURCE_NAME_NOT_FOUND == 1814);

// The interlocked operations are compiler intrinsics on Windows: checked by calling them.
[[maybe_unused]] LONG interlockedRoundTrip(LONG volatile* counter) {
    // Increment and decrement return the new value, while InterlockedExchange returns the old one.
    // With a counter of 7 and no other thread touching it, up is 8, down is 7, 15 is stored and 7
    // is returned.
    LONG up = InterlockedIncrement(counter);
    LONG down = InterlockedDecrement(counter);
    return InterlockedExchange(counter, up + down);
}

// The C run time: thread creation and the wide text helpers.
[[maybe_unused]] uintptr_t(* const checkBeginThreadEx)(void*, unsigned, unsigned(WINAPI*)(void*), void*, unsigned,
                                                       unsigned*) = &_beginthreadex;
// The results of the calls are added up so that each one is used; the sum has no meaning. Both
// strings must be non-null and terminated, and buffer must have room for count characters.
[[maybe_unused]] int wideText(WCHAR* buffer, size_t count, const WCHAR* a, const WCHAR* b) {
    // For wide formats the Windows run time reads %s as a wide string. With a as "disk-1" the text
    // is "disk-1 5 0x00002002", 19 characters, so a count of 20 leaves room for the terminator.
    int n = _snwprintf(buffer, count, STOR_WIDE("%s %d 0x%08x"), a, 5, 0x2002u);
    WCHAR copy[8];
    // wcsncpy adds no terminator when the source has 8 or more characters. Only copy[0] is read
    // afterwards, so copy is never used as a string.
    wcsncpy(copy, a, 8);
    // The comparisons cover each variant the run-time layer offers: whole and limited length, with
    // and without regard to case. wcschr gets a wide character literal through STOR_WIDE, which
    // works for characters as well as strings.
    return n + _wcsicmp(a, b) + _wcsnicmp(a, b, 3) + wcscmp(a, b) + wcsncmp(a, b, 2) +
           static_cast<int>(wcslen(a)) + (wcschr(a, STOR_WIDE('-')) ? 1 : 0) + copy[0];
}

// user32: message boxes, wide message loop, string resources
[[maybe_unused]] int(WINAPI* const checkMessageBoxW)(HWND, LPCWSTR, LPCWSTR, UINT) = &MessageBoxW;
[[maybe_unused]] BOOL(WINAPI* const checkGetMessageW)(LPMSG, HWND, UINT, UINT) = &GetMessageW;
[[maybe_unused]] LRESULT(WINAPI* const checkDispatchMessageW)(const MSG*) = &DispatchMessageW;
[[maybe_unused]] BOOL(WINAPI* const checkPostThreadMessageW)(DWORD, UINT, WPARAM, LPARAM) = &PostThreadMessageW;
// The module comes first, because string tables belong to a module. On Linux the answer comes from
// what STOR_STRING_TABLE registered for it.
[[maybe_unused]] int(WINAPI* const checkLoadStringW)(HINSTANCE, UINT, LPWSTR, int) = &LoadStringW;
static_assert(MB_OK == 0 && MB_SERVICE_NOTIFICATION == 0x00200000 && IDOK == 1);

// The Virtual Disk Service: a provider-style use of our interfaces and records, on both flavours.
[[maybe_unused]] HRESULT vdsStyle(IUnknown* callback, IVdsHwProviderPrivate* provider) {
    // Both arguments must be valid interface pointers, since they are used without a null test.
    // The function compiles a provider's typical sequence: find the sink, notify it, ask about a
    // LUN, reach the service.
    IVdsAdviseSink* sink = nullptr;
    HRESULT hr = callback->QueryInterface(IID_IVdsAdviseSink, reinterpret_cast<void**>(&sink));
    if (FAILED(hr)) return hr;
    VDS_NOTIFICATION notification{};
    // objectType tells the receiver which member of the notification is meaningful, so it must
    // match the Lun member filled on the next line. The record was zeroed first, so fields not set
    // here are 0.
    notification.objectType = VDS_NTT_LUN;
    notification.Lun.ulEvent = VDS_NF_LUN_ARRIVE;
    // The first argument is the number of records behind the pointer, here the single local one.
    hr = sink->OnNotify(1, &notification);
    // QueryInterface returned a counted reference, so it is released once, whatever OnNotify
    // answered. That answer stays in hr and decides whether the later steps run.
    sink->Release();
    VDS_LUN_INFORMATION info{};
    info.m_version = VER_VDS_LUN_INFORMATION;
    info.m_BusType = VDSBusTypeRAID;
    VDS_OBJECT_ID id{};
    // With its escapes resolved, the text is \\.\PhysicalDrive1. It is a local array, not a
    // pointer to a literal, so the call receives modifiable text.
    WCHAR path[] = STOR_WIDE("\\\\.\\PhysicalDrive1");
    // From here on each step runs only if the previous one succeeded, so hr ends up holding the
    // first failure.
    if (SUCCEEDED(hr)) hr = provider->QueryIfCreatedLun(path, &info, &id);
    IVdsAdmin* admin = nullptr;
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_VdsLoader, nullptr, CLSCTX_LOCAL_SERVER, IID_IVdsAdmin,
                              reinterpret_cast<void**>(&admin));
    // admin is still null when an earlier step failed or the object could not be created, hence
    // the test.
    if (admin) admin->Release();
    // "Not found" is turned into S_FALSE, a success code, so a caller using FAILED does not see it
    // as an error; one that must tell the cases apart compares with S_OK. Other results pass
    // unchanged.
    return hr == VDS_E_OBJECT_NOT_FOUND ? S_FALSE : hr;
}
// These codes use facility 4, which COM leaves to each interface to define, so 0x80042400 and its
// neighbours have this meaning only as answers from these interfaces.
static_assert(VDS_E_NOT_SUPPORTED == static_cast<HRESULT>(0x80042400));
static_assert(VDS_E_ALREADY_REGISTERED == static_cast<HRESULT>(0x80042403));
static_assert(VDS_E_OBJECT_NOT_FOUND == static_cast<HRESULT>(0x80042405));
static_assert(VDS_E_OPERATION_PENDING == static_cast<HRESULT>(0x80042409));
static_assert(VDS_E_OBJECT_DELETED == static_cast<HRESULT>(0x8004240B));
static_assert(VDS_E_CANCEL_TOO_LATE == static_cast<HRESULT>(0x8004240C));
static_assert(VDS_E_OPERATION_CANCELED == static_cast<HRESULT>(0x8004240D));
static_assert(VDS_E_NOT_ENOUGH_SPACE == static_cast<HRESULT>(0x8004240F));
static_assert(VDS_E_NOT_ENOUGH_DRIVE == static_cast<HRESULT>(0x80042410));

// Types.
static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(WORD) == 2);
// BOOL is a 4-byte integer, not the one-byte C++ bool, and WCHAR is 2 bytes although wchar_t on
// Linux has 4. Records and text buffers depend on both.
static_assert(sizeof(BOOL) == 4 && sizeof(BYTE) == 1 && sizeof(WCHAR) == 2 && sizeof(CHAR) == 1);
// Handles are as wide as pointers, so they must not be stored in a DWORD: a 64-bit build would
// lose the upper half.
static_assert(sizeof(HANDLE) == sizeof(void*) && sizeof(HKEY) == sizeof(void*) && sizeof(ULONG_PTR) == sizeof(void*));
static_assert(sizeof(GUID) == 16 && sizeof(FILETIME) == 8);

// Records.
static_assert(sizeof(SRB_IO_CONTROL) == 28);
// The record holds no pointers, so one set of offsets suits both widths: header length 4,
// signature 8, then four 4-byte fields, 4 + 8 + 16 = 28 in all. The caller's data follows the
// header directly.
static_assert(offsetof(SRB_IO_CONTROL, Signature) == 4 && offsetof(SRB_IO_CONTROL, Timeout) == 12);
static_assert(offsetof(SRB_IO_CONTROL, ControlCode) == 16 && offsetof(SRB_IO_CONTROL, ReturnCode) == 20);
static_assert(offsetof(SRB_IO_CONTROL, Length) == 24);
// A 4-byte length is followed by four single bytes: port, path, target and LUN at 4, 5, 6 and 7.
static_assert(sizeof(SCSI_ADDRESS) == 8 && offsetof(SCSI_ADDRESS, PortNumber) == 4);
static_assert(offsetof(SCSI_ADDRESS, PathId) == 5 && offsetof(SCSI_ADDRESS, TargetId) == 6);
static_assert(offsetof(SCSI_ADDRESS, Lun) == 7);
// Three 4-byte fields, with the device number in the middle. That is the field firstDiskNumber
// returns.
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12 && offsetof(STORAGE_DEVICE_NUMBER, DeviceNumber) == 4);
#if defined(_WIN64) || defined(__x86_64__) || defined(__aarch64__)
// Size 4, GUID 16 and flags 4 come to 24, and the pointer-sized reserved field adds 8. The 32-bit
// branch gets 24 + 4 = 28.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
// The fixed part is a 4-byte size and one path character. It is padded to 8 here but packed to 5
// in 32-bit builds. This matters because cbSize must hold exactly this number for the detail call
// to accept the buffer.
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8);
#else
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 5);
#endif
// The path starts at 4 in both builds, so the padding that makes the 64-bit record 8 bytes long
// lies after the first path character, not before it.
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == 4);

// Constants.
static_assert(IOCTL_SCSI_MINIPORT == 0x4D008);
// A control code is device type << 16, access << 14, function << 2 and method, combined. Type 4
// and function 0x406 with access and method 0 give 0x40000 + 0x1018 = 0x41018.
static_assert(IOCTL_SCSI_GET_ADDRESS == 0x41018);
// Device type 0x2D and function 0x420 give 0x2D0000 + 0x1080.
static_assert(IOCTL_STORAGE_GET_DEVICE_NUMBER == 0x2D1080);
static_assert(ERROR_FILE_NOT_FOUND == 2 && ERROR_ACCESS_DENIED == 5 && ERROR_INVALID_HANDLE == 6);
static_assert(ERROR_GEN_FAILURE == 31 && ERROR_INVALID_PARAMETER == 87 && ERROR_INSUFFICIENT_BUFFER == 122);
static_assert(ERROR_MOD_NOT_FOUND == 126 && ERROR_PROC_NOT_FOUND == 127 && ERROR_ALREADY_EXISTS == 183);
// ERROR_NO_MORE_ITEMS is the normal end of an enumeration and not a failure; ERROR_MORE_DATA says
// the caller's buffer was too small.
static_assert(ERROR_MORE_DATA == 234 && ERROR_NO_MORE_ITEMS == 259 && ERROR_NOT_OWNER == 288);
// 1784 is what the interface detail call reports when cbSize does not hold the record's fixed
// size.
static_assert(ERROR_IO_DEVICE == 1117 && ERROR_INVALID_USER_BUFFER == 1784);
// WAIT_OBJECT_0 is 0, so a successful wait is "false" in a condition and must be compared
// explicitly. WAIT_ABANDONED also means the mutex is now owned, but its previous owner ended
// without releasing it.
static_assert(WAIT_OBJECT_0 == 0 && WAIT_ABANDONED == 0x80 && WAIT_TIMEOUT == 258 && WAIT_FAILED == 0xFFFFFFFF);
static_assert(INFINITE == 0xFFFFFFFF && SYNCHRONIZE == 0x00100000L && MAX_PATH == 260);
static_assert(GENERIC_READ == 0x80000000UL && GENERIC_WRITE == 0x40000000UL);
static_assert(FILE_SHARE_READ == 1 && FILE_SHARE_WRITE == 2 && OPEN_EXISTING == 3);
static_assert(REG_SZ == 1 && REG_EXPAND_SZ == 2 && REG_BINARY == 3 && REG_DWORD == 4 && REG_MULTI_SZ == 7);
// The masks are sums of rights: reading is 0x20000 with query 1, enumerate 8 and notify 0x10,
// which gives 0x20019; writing is 0x20000 with set 2 and create 4.
static_assert(KEY_READ == 0x20019 && KEY_WRITE == 0x20006 && KEY_ALL_ACCESS == 0xF003F);
static_assert(REG_CREATED_NEW_KEY == 1 && REG_OPENED_EXISTING_KEY == 2);
static_assert(DIGCF_PRESENT == 2 && DIGCF_DEVICEINTERFACE == 0x10);
static_assert(DLL_PROCESS_ATTACH == 1 && DLL_PROCESS_DETACH == 0);

// System-style code: the disk lookup pattern, compiled against both sets of declarations.
[[maybe_unused]] int firstDiskNumber() {
    // The GUID names an interface class, so DIGCF_DEVICEINTERFACE is required; DIGCF_PRESENT
    // leaves out devices that are not attached at the moment.
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_DISK, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // This call signals failure with INVALID_HANDLE_VALUE, not with null. The function answers -1
    // for failure because 0 is a valid disk number.
    if (set == INVALID_HANDLE_VALUE) return -1;
    SP_DEVICE_INTERFACE_DATA data{};
    // cbSize must be set before the call: the API uses it to recognise the record's version and
    // rejects a wrong value.
    data.cbSize = sizeof data;
    int number = -1;
    // Only index 0 is asked for, so the function looks at the first interface in the list and does
    // not move on if that one cannot be opened.
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_DISK, 0, &data)) {
        DWORD size = 0;
        // The first of two calls passes no buffer and is expected to fail, leaving the required
        // byte count in size. GetLastError has to come right after it, since another API call
        // could overwrite the code.
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
        if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            // The record ends in a path of variable length, so raw memory of the reported size is
            // used instead of the declared type. A path of n characters takes 4 + n + 1 bytes. The
            // matching ::operator delete below releases it.
            auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(::operator new(size));
            // This is the size of the fixed record, 8 or 5, not the allocated size.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr)) {
                // Sharing both read and write is needed because a disk is normally already open
                // elsewhere, and OPEN_EXISTING because a device cannot be created.
                HANDLE h = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
                if (h != INVALID_HANDLE_VALUE) {
                    STORAGE_DEVICE_NUMBER sdn{};
                    SCSI_ADDRESS address{};
                    DWORD returned = 0;
                    // Both queries must succeed before number is set, so a disk that gives its
                    // number but no SCSI address still yields -1. The address itself is not used.
                    // returned must be supplied because no OVERLAPPED is passed.
                    if (DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &sdn, sizeof sdn, &returned,
                                        nullptr) &&
                        DeviceIoControl(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address, &returned,
                                        nullptr))
                        number = static_cast<int>(sdn.DeviceNumber);
                    CloseHandle(h);
                }
            }
            ::operator delete(detail);
        }
    }
    // Reached whether or not a disk was found. The device handle and the detail buffer have been
    // released in the inner blocks by then, so only the list is left.
    SetupDiDestroyDeviceInfoList(set);
    return number;
}

// Answers the size in bytes of the port's Driver value, or 0 when the key cannot be opened.
[[maybe_unused]] DWORD readDriver(int port) {
    char name[64];
    HKEY key = nullptr;
    // For port 2 the key is HARDWARE\DEVICEMAP\SCSI\SCSI PORT 2. The fixed part is 34 characters
    // and an int prints as at most 11, so 45 and a terminator fit in the 64 bytes.
    std::snprintf(name, sizeof name, "HARDWARE\\DEVICEMAP\\SCSI\\SCSI PORT %d", port);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    // size starts at 0, so a missing Driver value gives the same answer as a missing key.
    DWORD type = 0, size = 0;
    // With a null data pointer the call only reports the type and the byte count. Stored with its
    // terminator, the text "abc" counts as 4.
    RegQueryValueExA(key, "Driver", nullptr, &type, nullptr, &size);
    RegCloseKey(key);
    HANDLE mutex = CreateMutexA(nullptr, TRUE, "StorLock");
    if (mutex && WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0) ReleaseMutex(mutex);
    return size;
}

// Has the exact form of a library entry function so that STOR_DLL_ENTRY_POINT can be compiled with
// it. It ignores its arguments and reports success.
[[maybe_unused]] BOOL WINAPI checkEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // namespace

// Stands outside the unnamed namespace because on Linux the macro also defines two exported extern
// "C" functions, which belong at global scope. checkEntry is still found by its plain name, since
// the unnamed namespace's members are visible in the rest of this source file. A second use in one
// library would define the exported names twice.
STOR_DLL_ENTRY_POINT(checkEntry)
