// kernel32: anonymous pipes and child processes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/internal.h"
#include "platform/seam_control.h"
#include "platform/sim_processes.h"

extern char** environ;

namespace stor::platform::detail {
namespace {

// STOR_REAL_WAIT_LIMIT (milliseconds) sets the limit for a whole process, such as a program a test starts.
DWORD initialRealWaitLimit() {
    const char* text = std::getenv("STOR_REAL_WAIT_LIMIT");
    if (!text || !*text) return 3000;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    return *end == '\0' && value < INFINITE ? static_cast<DWORD>(value) : 3000;
}

std::atomic<DWORD> childRealWaitLimit{initialRealWaitLimit()};

class PipeEnd : public KernelObject {
public:
    explicit PipeEnd(int fd) : fd_(fd) {}
    ~PipeEnd() override { ::close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

class ProcessObject : public KernelObject {
public:
    // Called before the child can have been reaped, so `pid` is still the child's.
    explicit ProcessObject(pid_t pid) : pid_(pid), identity_(processIdentity(static_cast<DWORD>(pid))) {}
    ~ProcessObject() override { reap(); }  // a child still running is left to run

    DWORD wait(DWORD milliseconds) override {
        // A real child takes real time: on the virtual clock wait a few real seconds at most, then let the
        // clock move by the whole time-out.
        const bool virtualClock = stor::seam::isVirtualClock();
        const DWORD realLimit = virtualClock ? std::min<DWORD>(milliseconds, realWaitLimit()) : milliseconds;
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            if (ended()) return WAIT_OBJECT_0;
            auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            if (realLimit != INFINITE && waited.count() >= realLimit) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (virtualClock && milliseconds > realLimit) sleepMilliseconds(milliseconds - realLimit);
        return WAIT_TIMEOUT;
    }

    bool ended() { return reap(); }
    DWORD exitCode() { return ended() ? exitCode_ : STILL_ACTIVE; }
    bool terminate(UINT code) {
        std::lock_guard lock(mutex_);
        if (done_) return false;
        ::kill(pid_, SIGKILL);
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0)
            discardRecordedExitCode(pid());  // whatever it recorded, it ends with the code given here
        int status = 0;
        ::waitpid(pid_, &status, 0);
        done_ = true;
        exitCode_ = code;
        return true;
    }
    DWORD pid() const { return static_cast<DWORD>(pid_); }

private:
    bool reap() {
        std::lock_guard lock(mutex_);
        if (done_) return true;
        // Looked at first without reaping: while the ended child is not reaped its id is not reused, so the
        // exit code it recorded under that id is surely its own.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) return false;
            done_ = true;  // no longer our child to wait for
            return true;
        }
        if (info.si_pid != pid_) return false;  // still running
        if (info.si_code == CLD_EXITED) {
            exitCode_ = static_cast<DWORD>(info.si_status);
            DWORD recorded = 0;
            if (takeRecordedExitCode(pid(), identity_, info.si_status, recorded)) exitCode_ = recorded;
        } else {
            exitCode_ = 1;  // killed by a signal
            discardRecordedExitCode(pid());
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        done_ = true;
        return true;
    }
    std::mutex mutex_;
    pid_t pid_;
    std::string identity_;
    bool done_ = false;
    DWORD exitCode_ = 0;
};

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A program or folder path: a host path that exists is kept, anything else is a Windows path of the machine.
std::string hostPath(const std::string& path, bool folder) {
    if (!path.empty() && path[0] == '/' && (folder ? isFolder(path) : isRegularFile(path))) return path;
    return stor::platform::resolvePath(path.c_str());
}

// Splits the arguments after the program the way the C runtime does for simple command lines: blanks
// separate words, double quotes group them.
std::vector<std::string> splitArguments(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size()) break;
        std::string word;
        bool quoted = false;
        for (; i < text.size(); ++i) {
            char c = text[i];
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            if (!quoted && (c == ' ' || c == '\t')) break;
            word += c;
        }
        words.push_back(word);
    }
    return words;
}

// The program and its arguments. An unquoted first word that holds blanks is tried as Windows does:
// the shortest run of words naming an existing file wins.
bool splitCommandLine(const char* application, const char* commandLine, std::string& program,
                      std::vector<std::string>& arguments) {
    std::string_view line = commandLine ? commandLine : "";
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        line = {};
    else
        line.remove_prefix(start);
    std::string_view rest;
    if (application) {
        program = hostPath(application, false);
        rest = line;
        // The command line repeats the program as its first word.
        auto words = splitArguments(rest);
        if (!words.empty()) words.erase(words.begin());
        arguments = std::move(words);
        return isRegularFile(program);
    }
    if (line.empty()) return false;
    if (line[0] == '"') {
        size_t close = line.find('"', 1);
        if (close == std::string_view::npos) return false;
        program = hostPath(std::string(line.substr(1, close - 1)), false);
        arguments = splitArguments(line.substr(close + 1));
        return isRegularFile(program);
    }
    size_t end = 0;
    for (;;) {
        end = line.find_first_of(" \t", end);
        std::string candidate(line.substr(0, end));
        std::string path = hostPath(candidate, false);
        if (isRegularFile(path)) {
            program = path;
            arguments =
                end == std::string_view::npos ? std::vector<std::string>{} : splitArguments(line.substr(end));
            return true;
        }
        if (end == std::string_view::npos) return false;
        ++end;
    }
}

int pipeFd(HANDLE handle) {
    if (!handle || handle == INVALID_HANDLE_VALUE) return -1;
    auto end = lookupHandleAs<PipeEnd>(handle);
    return end ? end->fd() : -1;
}

}  // namespace
}  // namespace stor::platform::detail

DWORD stor::platform::detail::realWaitLimit() { return childRealWaitLimit.load(); }

using namespace stor::platform::detail;

void stor::platform::setChildRealWaitLimit(DWORD milliseconds) { childRealWaitLimit = milliseconds; }

DWORD stor::platform::pipeCapacity(HANDLE pipeEnd) {
    int fd = pipeFd(pipeEnd);
    int size = fd < 0 ? -1 : ::fcntl(fd, F_GETPIPE_SZ);
    return size < 0 ? 0 : static_cast<DWORD>(size);
}

BOOL WINAPI CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe, LPSECURITY_ATTRIBUTES, DWORD nSize) {
    if (!hReadPipe || !hWritePipe) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // The size asked for, as Windows gives it (0: the system's default), so a writer blocks where it would
    // there. The host rounds it up to whole pages; a size beyond what it allows keeps its default.
    if (nSize > 0) ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(std::min<DWORD>(nSize, 1u << 30)));
    *hReadPipe = addHandle(std::make_shared<PipeEnd>(fds[0]));
    *hWritePipe = addHandle(std::make_shared<PipeEnd>(fds[1]));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED) {
    auto end = lookupHandleAs<PipeEnd>(hFile);
    if (!end) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((!lpBuffer && nNumberOfBytesToRead) || !lpNumberOfBytesRead) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpNumberOfBytesRead = 0;
    if (nNumberOfBytesToRead == 0) return TRUE;
    ssize_t n;
    do {
        n = ::read(end->fd(), lpBuffer, nNumberOfBytesToRead);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (n == 0) {
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    *lpNumberOfBytesRead = static_cast<DWORD>(n);
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED) {
    auto end = lookupHandleAs<PipeEnd>(hFile);
    if (!end) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((!lpBuffer && nNumberOfBytesToWrite) || !lpNumberOfBytesWritten) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const char* data = static_cast<const char*>(lpBuffer);
    DWORD written = 0;
    while (written < nNumberOfBytesToWrite) {
        ssize_t n = ::write(end->fd(), data + written, nNumberOfBytesToWrite - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *lpNumberOfBytesWritten = written;
            SetLastError(ERROR_BROKEN_PIPE);
            return FALSE;
        }
        written += static_cast<DWORD>(n);
    }
    *lpNumberOfBytesWritten = written;
    return TRUE;
}

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR lpCurrentDirectory,
                           LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
    if (!lpStartupInfo || !lpProcessInformation || (!lpApplicationName && !lpCommandLine)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string program;
    std::vector<std::string> arguments;
    if (!splitCommandLine(lpApplicationName, lpCommandLine, program, arguments)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES) {
        const HANDLE handles[3] = {lpStartupInfo->hStdInput, lpStartupInfo->hStdOutput,
                                   lpStartupInfo->hStdError};
        for (int target = 0; target < 3; ++target) {
            int fd = pipeFd(handles[target]);
            if (fd >= 0)
                posix_spawn_file_actions_adddup2(&actions, fd, target);
            else
                posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target ? O_WRONLY : O_RDONLY,
                                                 0);
        }
    }
    if (lpCurrentDirectory) {
        std::string folder = hostPath(lpCurrentDirectory, true);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        SetLastError(error == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
        return FALSE;
    }
    auto process = std::make_shared<ProcessObject>(pid);
    lpProcessInformation->dwProcessId = process->pid();
    lpProcessInformation->dwThreadId = process->pid();
    lpProcessInformation->hProcess = addHandle(process);
    lpProcessInformation->hThread = addHandle(process);  // waits like the process: its only thread
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    auto process = lookupHandleAs<ProcessObject>(hProcess);
    if (!process) {
        // A hosted program is a thread of this process, which cannot be killed.
        SetLastError(isHostedProcessHandle(hProcess) ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!process->terminate(uExitCode)) {
        SetLastError(ERROR_ACCESS_DENIED);  // already ended
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    DWORD hostedCode = 0;
    if (lpExitCode && hostedExitCode(hProcess, hostedCode)) {
        *lpExitCode = hostedCode;
        return TRUE;
    }
    auto process = lookupHandleAs<ProcessObject>(hProcess);
    if (!process || !lpExitCode) {
        SetLastError(process ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpExitCode = process->exitCode();
    return TRUE;
}
