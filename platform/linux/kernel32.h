// The kernel32 subset: last error, handles, named mutexes, devices, folders, the loader, Sleep and the tick
// count, text conversion and interlocked operations. Linux only; included through platform/win32.h. Implemented in platform/linux/kernel32.cpp.
#pragma once

#include <cstdarg>

#include "platform/linux/wintypes.h"

// Access rights, sharing, creation dispositions and file attributes.
#define DELETE 0x00010000
#define READ_CONTROL 0x00020000
#define SYNCHRONIZE 0x00100000
#define STANDARD_RIGHTS_REQUIRED 0x000F0000
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000
#define GENERIC_READ 0x80000000U
#define GENERIC_WRITE 0x40000000U
#define GENERIC_EXECUTE 0x20000000U
#define GENERIC_ALL 0x10000000U
#define MUTANT_QUERY_STATE 0x0001
#define MUTEX_MODIFY_STATE MUTANT_QUERY_STATE
#define MUTEX_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | MUTANT_QUERY_STATE)

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_OVERLAPPED 0x40000000

// Waits.
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000U
#define WAIT_ABANDONED 0x00000080U
#define WAIT_ABANDONED_0 WAIT_ABANDONED
#define WAIT_TIMEOUT 258U
#define WAIT_FAILED 0xFFFFFFFFU

// Library entry-point reasons.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// Last error: one value per thread.
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);

BOOL WINAPI CloseHandle(HANDLE hObject);

// Named mutexes across the processes of one machine root; unnamed ones within the process.
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
HANDLE WINAPI OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
BOOL WINAPI ReleaseMutex(HANDLE hMutex);
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// The machine's Windows folder ("C:\WINDOWS") and temporary folder ("C:\WINDOWS\TEMP\"). Files below them
// live under the machine root: open them through stor::platform::resolvePath (platform/machine_root.h).
UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);

// Devices: "\\.\Name" (or "\\?\path" of a device interface) reaches the device served under that name in
// this process or by a simulator under the machine root (platform/device_server.h).
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                            LPOVERLAPPED lpOverlapped);

// The loader. "name.dll" is found as "libname.so" (lower case), see platform/linux/kernel32.cpp.
HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// A reference to the loaded library that holds an address (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, which
// is required here; with GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT no reference is added). Only
// libraries loaded through LoadLibraryA are found; anything else fails with ERROR_MOD_NOT_FOUND.
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004
BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule);

// Time: through the seam (platform/seam_control.h can switch to a virtual clock).
void WINAPI Sleep(DWORD dwMilliseconds);
DWORD WINAPI GetTickCount();

// ---- Threads, the module path, the environment, system messages, the speaker and the console
//      (platform/linux/kernel32_process.cpp) ----

using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID lpThreadParameter);
using PHANDLER_ROUTINE = BOOL(WINAPI*)(DWORD dwCtrlType);
using HLOCAL = HANDLE;

#define CREATE_SUSPENDED 0x00000004
#define STILL_ACTIVE 259

#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

#define ERROR_NO_MORE_FILES 18
#define ERROR_ENVVAR_NOT_FOUND 203
#define ERROR_MR_MID_NOT_FOUND 317

// A thread whose handle can be waited on (signalled when the thread ends). The stack size is what the
// thread commits at first; every thread reserves the default stack, as on Windows.
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                           LPDWORD lpThreadId);
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
// Drops one reference to a library and ends the calling thread, without returning into the library's code,
// so a thread can release the library that holds its own code. On a thread of CreateThread the thread's
// frames are left as they are (call it where nothing needing destruction is alive) and the library is
// released once the thread is back in the layer; on any other thread it is released and the thread ends
// through pthread_exit.
[[noreturn]] VOID WINAPI FreeLibraryAndExitThread(HMODULE hLibModule, DWORD dwExitCode);
DWORD WINAPI GetCurrentThreadId();
DWORD WINAPI GetCurrentProcessId();

// The path of the running program (hModule null) or of a loaded library, as the file system names it.
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);
// Replaces each %NAME% of lpSrc by the variable's value (a name not set stays as written, with its percent
// signs). Answers the characters of the result with its terminating NUL; when that is more than nSize,
// nothing is written and the answer is the size needed.
DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize);

// System messages (FORMAT_MESSAGE_FROM_SYSTEM) for the error numbers the system reports, each ending in
// "\r\n"; FORMAT_MESSAGE_ALLOCATE_BUFFER hands back a LocalAlloc block.
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, va_list* Arguments);
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL WINAPI LocalFree(HLOCAL hMem);

// The speaker: every beep is recorded under the machine root (platform/sim_services.h) and lasts its
// duration on the time seam.
BOOL WINAPI Beep(DWORD dwFreq, DWORD dwDuration);

// Console control handlers, called last-added first on a thread of their own until one answers TRUE.
// Ctrl+C is SIGINT and Ctrl+Break SIGQUIT; a test raises any event with stor::platform::raiseConsoleCtrlEvent.
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);

// ---- File search (platform/linux/kernel32_find.cpp) ----
//
// "folder\pattern" with * and ? in the last part, matched without regard to case; the folder resolves
// under the machine root. Entries come in name order, "." and ".." first (except at a drive's root).

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using PWIN32_FIND_DATAA = WIN32_FIND_DATAA*;
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
BOOL WINAPI FindClose(HANDLE hFindFile);

// ---- Events and critical sections (platform/linux/kernel32_sync.cpp) ----

// Unnamed events only (a name fails with ERROR_NOT_SUPPORTED). On the virtual clock a finite wait on an
// event that is not set advances the clock by the time-out and answers WAIT_TIMEOUT.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCSTR lpName);
BOOL WINAPI SetEvent(HANDLE hEvent);
BOOL WINAPI ResetEvent(HANDLE hEvent);

struct CRITICAL_SECTION {
    PVOID DebugInfo;
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;
    HANDLE LockSemaphore;  // Linux: the recursive mutex behind the section
    ULONG_PTR SpinCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// ---- Anonymous pipes and child processes (platform/linux/kernel32_pipes.cpp) ----

BOOL WINAPI CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe, LPSECURITY_ATTRIBUTES lpPipeAttributes,
                       DWORD nSize);
// On pipe handles. A read answers what is there (waiting for at least one byte); a read from a pipe whose
// writers are all gone fails with ERROR_BROKEN_PIPE.
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);

#define STARTF_USESHOWWINDOW 0x00000001
#define STARTF_USESTDHANDLES 0x00000100
#define CREATE_NO_WINDOW 0x08000000
#define NORMAL_PRIORITY_CLASS 0x00000020

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Starts a program of the machine: the command line's first word (quoted, or the shortest run of words
// naming an existing file, as Windows tries them) is a Windows path resolved under the machine root or a
// host path; the rest are its arguments. With STARTF_USESTDHANDLES the child's standard handles are the
// given pipe ends (a null one reads/writes nothing). The environment and the machine root are inherited.
// A process handle is signalled when the child has ended. On the virtual clock a finite wait on a running
// child waits at most a few real seconds (platform/sim_processes.h), then advances the clock by the time-out.
// The child's exit code is all 32 bits of what it ended with when it ended through ExitProcess or a
// returning entry (STOR_WINMAIN_ENTRY, win32.h), which record it under the machine root; otherwise the low
// 8 bits the host keeps, and 1 for a child killed by a signal (TerminateProcess: the code it was given).
BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                           BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation);
BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode);
BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// Ends the process with all 32 bits of the code recorded for the process that started it (a shell sees the
// low 8 bits). The C runtime's exit runs as after main (static destructors, atexit); other threads are not
// stopped first. In a hosted program it ends the host (platform/hosted.h).
[[noreturn]] VOID WINAPI ExitProcess(UINT uExitCode);

// ---- Wide forms, text conversion and interlocked operations (platform/linux/kernel32_text.cpp) ----

// As their narrow forms, with the name converted from UTF-16: LoadLibraryW("storkyx.dll") finds
// libstorkyx.so where LoadLibraryA would.
HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
// The path as GetModuleFileNameA gives it, in UTF-16; cut to nSize - 1 characters and terminated when the
// buffer is too small (the answer is then nSize, with ERROR_INSUFFICIENT_BUFFER).
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080
#define ERROR_INVALID_FLAGS 1004
#define ERROR_NO_UNICODE_TRANSLATION 1113

using LPCCH = const CHAR*;
using LPCWCH = const WCHAR*;

// CP_ACP and CP_UTF8 only: the ANSI code page of the simulated machine is UTF-8, the text every narrow
// function of this layer takes. A length of -1 includes the terminator; an output size of 0 asks for the
// size needed. Malformed input becomes U+FFFD, or fails with ERROR_NO_UNICODE_TRANSLATION under
// MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS; an output too small fails with ERROR_INSUFFICIENT_BUFFER.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);

// Full barriers, as on Windows; each answers the new value (InterlockedExchange the old one).
inline LONG InterlockedIncrement(LONG volatile* Addend) { return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* Addend) { return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
