// Hosted programs: a program started as a simulated process inside the process that hosts it (Linux only).
//
// Windows starts a COM local server or a service as a process of its own. Here there is no cross-process
// COM, so such a program runs hosted: its entry (the body of its WinMain from the command-line scan onward)
// runs on a thread of the host as if the program had been started, with
//   - its own command line (what WinMain receives: the arguments, without the program's name);
//   - its own module: GetModuleFileNameA(NULL) names the program's path and LoadStringW(NULL, ...) answers
//     from the string table of the module that declared it;
//   - its own standard output and error, captured to files under the machine root
//     (processes/<id>.out and processes/<id>.err), so its console lines never mix with the host's; the
//     program writes them through STOR_STDOUT and STOR_STDERR (win32.h), which are stdout and stderr on
//     Windows and in a program that is not hosted;
//   - its exit code recorded as a process's is (all 32 bits), read with GetExitCodeProcess on the handle
//     that startHostedProgram answers, which WaitForSingleObject waits on;
//   - what COM keeps per process: the apartments' multithreaded-apartment count, CoInitializeSecurity
//     (once per hosted program; the host's own call is the host's), the class objects it registers (all
//     revoked when its entry returns, as when a process ends), and its server lock count
//     (CoAddRefServerProcess / CoReleaseServerProcess).
// Threads the program starts with CreateThread or _beginthreadex belong to it, as does the thread the
// service control manager's dispatcher runs its ServiceMain on. A call into one of its COM objects runs on
// the caller's thread, as the caller's: there is no marshalling, so a method that asks for "its" module or
// writes to "its" standard output sees the caller's.
//
// What a hosted program shares with its host and must not assume is its own:
//   - the address space and the allocator: memory handed across stays valid for both (a real cross-process
//     call would copy it), and a wild write corrupts the host;
//   - the kernel32 handle table and the last error slot of each thread;
//   - global and static variables: two instances of one program, one after the other, see the same ones,
//     so an entry initialises every global it relies on instead of trusting the loader to;
//   - the environment, the current folder, signals, GetCurrentProcessId (the host's) and exit(): a hosted
//     program that calls exit(), ExitProcess or abort() ends the host.
// TerminateProcess cannot end a hosted program (a thread cannot be killed): it fails with
// ERROR_NOT_SUPPORTED.
//
// A program makes itself hostable with STOR_HOSTED_PROGRAM("name", entry) (win32.h) in one of its own
// source files; the host links that source or loads a shared library built from it (loadHostedPrograms).
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace stor::platform {

// A program's entry: instance is its module, commandLine what WinMain would receive. The answer is the
// process's exit code.
using HostedEntry = int (*)(HINSTANCE instance, LPSTR commandLine);

// Makes a program known to this process. `name` is matched without regard to case against the file name,
// without folder and extension, of the program a service's ImagePath or a class's LocalServer32 names.
// `path` is what GetModuleFileNameA(NULL) answers inside it. A later registration of the same name
// replaces an earlier one.
void registerHostedProgram(const std::string& name, HostedEntry entry, HINSTANCE module, const std::string& path);
// Loads a shared library whose STOR_HOSTED_PROGRAM declarations register its programs; false with the
// loader's message in `error`.
bool loadHostedPrograms(const std::string& sharedLibrary, std::string& error);
// True when `program` (a path or a bare name, with or without extension) names a registered program.
bool isHostedProgram(const std::string& program);

// Starts a registered program hosted: `program` as isHostedProgram takes it, `commandLine` what its entry
// receives. Answers a process handle (close it with CloseHandle), or null with ERROR_FILE_NOT_FOUND in the
// last error when no such program is registered.
HANDLE startHostedProgram(const std::string& program, const std::string& commandLine, DWORD* processId = nullptr);

// A new handle to a hosted process this process started (null with ERROR_INVALID_PARAMETER for an unknown id).
HANDLE openHostedProcess(DWORD processId);

// Every hosted process this process started, oldest first.
struct HostedProcessRecord {
    DWORD id = 0;
    std::string program;      // the registered name
    std::string commandLine;  // as its entry received it
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
};
std::vector<HostedProcessRecord> hostedProcesses();
// The files that hold a hosted process's standard output and standard error (under the current root).
std::string hostedOutputPath(DWORD processId);
std::string hostedErrorPath(DWORD processId);

// The hosted process the calling thread belongs to, 0 in the host.
DWORD currentHostedProcess();

}  // namespace stor::platform
