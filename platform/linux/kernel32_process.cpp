// kernel32: threads, the module path, the environment, system messages, the speaker and console control
// handlers.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <link.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/internal.h"
#include "platform/seam_control.h"
#include "platform/sim_services.h"

namespace {

using namespace stor::platform::detail;

// A kernel object for one thread started by CreateThread. It is shared by the handle table and by
// the thread itself: the thread calls finish() once at its very end, and waiters and
// GetExitCodeThread read the result under the same lock.
class ThreadObject : public KernelObject {
public:
    DWORD wait(DWORD milliseconds) override {
        std::unique_lock guard(lock_);
        // An endless wait stays on real time whatever clock is in use, because only finish() can
        // end it. The predicate covers both a thread that ended before the wait began and a
        // spurious wake-up.
        if (milliseconds == INFINITE) {
            ended_.wait(guard, [&] { return done_; });
            return WAIT_OBJECT_0;
        }
        // A running thread takes real time: on the virtual clock wait a little real time at most, then let
        // the clock move by the rest of the time-out, as for a child process.
        const bool virtualClock = stor::seam::isVirtualClock();
        // With a time-out of 5000 and a real limit of 100, for example, the virtual clock case
        // waits up to 100 ms of real time here and lets the clock move by the other 4900 below. A
        // time-out under the limit is waited in full.
        const DWORD realLimit = virtualClock ? std::min(milliseconds, realWaitLimit()) : milliseconds;
        ended_.wait_for(guard, std::chrono::milliseconds(realLimit), [&] { return done_; });
        if (done_) return WAIT_OBJECT_0;
        if (virtualClock && milliseconds > realLimit) {
            // The lock must be released before the sleep, or finish() and exitCode() would block
            // for as long as it lasts.
            guard.unlock();
            sleepMilliseconds(milliseconds - realLimit);
        }
        return WAIT_TIMEOUT;
    }
    void finish(DWORD code) {
        std::lock_guard guard(lock_);
        // The code is stored before the flag and under the same lock, so whoever sees done_ set
        // also reads the final exit code.
        exitCode_ = code;
        done_ = true;
        ended_.notify_all();
    }
    DWORD exitCode() {
        std::lock_guard guard(lock_);
        return exitCode_;
    }

private:
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;
    // Until finish() runs, exitCode() reports STILL_ACTIVE, which is how a caller of
    // GetExitCodeThread sees that the thread is still running.
    DWORD exitCode_ = STILL_ACTIVE;
};

// One counter serves both CreateThread and GetCurrentThreadId, so threads of either kind draw
// their ids from the same sequence, starting at 1000.
std::atomic<DWORD> nextThreadId{1000};
// Zero means that this thread has no id yet. CreateThread fills it in for its own threads; for
// others GetCurrentThreadId does so on the first call.
thread_local DWORD threadId = 0;

// FreeLibraryAndExitThread on a thread of CreateThread: back to the thread's start in the layer, with the
// library still to release and the exit code.
struct ThreadExit {
    // Filled by setjmp in the thread's start routine. It is valid only while that routine's frame
    // is alive, so the jump must come from the same thread, below that frame.
    jmp_buf jump;
    HMODULE release = nullptr;
    DWORD code = 0;
};
// Points at the ThreadExit on the stack of the current thread's start routine. It is null on
// threads not made by CreateThread, and this is what FreeLibraryAndExitThread uses to choose
// between jumping back and ending the thread directly.
thread_local ThreadExit* threadExit = nullptr;

// ---- system messages ----

const std::map<DWORD, const char*>& systemMessages() {
    // Built once, on first use. The texts carry no line end, since FormatMessageA adds it; a code
    // without an entry here makes that call fail with ERROR_MR_MID_NOT_FOUND.
    static const std::map<DWORD, const char*> messages = {
        {ERROR_SUCCESS, "The operation completed successfully."},
        {ERROR_INVALID_FUNCTION, "Incorrect function."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_HANDLE, "The handle is invalid."},
        {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
        {ERROR_NO_MORE_FILES, "There are no more files."},
        {ERROR_NOT_SUPPORTED, "The request is not supported."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
        {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
        {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
        {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
        {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
        {ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was entered."},
        {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
        {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
        {ERROR_SERVICE_DISABLED, "The service cannot be started because it is disabled."},
        {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this time."},
        {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
        {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
         "The service process could not connect to the service controller."},
        {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
        {ERROR_SERVICE_EXISTS, "The specified service already exists."},
        {ERROR_SERVICE_NOT_IN_EXE,
         "The executable program that this service is configured to run in does not implement the service."},
    };
    return messages;
}

// ---- console control ----

std::mutex consoleLock;
std::vector<PHANDLER_ROUTINE>& consoleHandlers() {
    // Allocated on the heap and never deleted, so the detached signal threads can still read the
    // list while static objects are being destroyed at exit.
    static auto* handlers = new std::vector<PHANDLER_ROUTINE>;
    return *handlers;
}
bool ignoreCtrlC = false;
// The signal handler writes one byte per event to end 1, and the watching thread reads from end 0.
int signalPipe[2] = {-1, -1};

void onConsoleSignal(int signal) {
    // Only a write to the pipe happens in the signal handler: taking a lock or running the console
    // handlers is not allowed there, as the signal may have interrupted code in the middle of the
    // same work. SIGINT becomes Ctrl+C, and SIGQUIT, the only other signal installed, becomes
    // Ctrl+Break.
    char event = signal == SIGINT ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &event, 1);
}

// Returns TRUE when a handler took the event or when Ctrl+C is being ignored, and FALSE when
// nobody handled it. What follows from FALSE is left to the caller: the signal thread ends the
// process, while raiseConsoleCtrlEvent just passes the result on.
BOOL dispatchConsoleEvent(DWORD event) {
    std::vector<PHANDLER_ROUTINE> handlers;
    {
        std::lock_guard guard(consoleLock);
        // The ignore flag covers Ctrl+C alone; Ctrl+Break and other events still reach the
        // handlers.
        if (event == CTRL_C_EVENT && ignoreCtrlC) return TRUE;
        // The handlers run on a copy, after the lock is released. A handler may therefore call
        // SetConsoleCtrlHandler, which takes the same lock, without a deadlock.
        handlers = consoleHandlers();
    }
    // The handler added last is asked first, and the first one to return TRUE stops the search.
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
        if ((*it)(event)) return TRUE;
    return FALSE;
}

// Signals become console events on a thread of their own, as the console delivers them.
void watchConsoleSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The pipe must exist before the signal handlers are installed, as they write to it at
        // once. If it cannot be made, the signals keep the action they had.
        if (::pipe2(signalPipe, O_CLOEXEC) != 0) return;
        struct sigaction action {};
        action.sa_handler = onConsoleSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets interrupted system calls such as read resume where possible, so that a
        // console signal does not surface as EINTR in unrelated code.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGQUIT, &action, nullptr);
        std::thread([] {
            char event;
            while (::read(signalPipe[0], &event, 1) == 1) {
                // Each event gets its own thread, so a handler that runs for long does not keep
                // the reading loop from delivering the next event.
                std::thread([e = static_cast<DWORD>(event)] {
                    if (!dispatchConsoleEvent(e)) ::_exit(0x3A);  // the low byte of STATUS_CONTROL_C_EXIT
                }).detach();
            }
        }).detach();
    });
}

}  // namespace

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (!lpStartAddress) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (dwCreationFlags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // The thread keeps its own reference to the object, so closing the handle early does not take
    // the object away before finish() is called.
    auto object = std::make_shared<ThreadObject>();
    DWORD id = nextThreadId++;
    // The id is written before the thread starts, so the new thread may already read it through
    // the caller's variable.
    if (lpThreadId) *lpThreadId = id;
    HANDLE handle = addHandle(object);
    try {
        // The thread belongs to the (hosted) process of the thread that starts it.
        std::thread([object, lpStartAddress, lpParameter, id, process = currentProcess()] {
            // Makes the creator's process the current one for the life of this thread, so that
            // calls depending on currentProcess(), such as GetModuleFileNameA, answer for the
            // right program.
            ProcessScope scope(process);
            threadId = id;
            ThreadExit ending;
            threadExit = &ending;
            // setjmp returns 0 on the first pass, and the thread routine runs and gives its exit
            // code. After a longjmp it returns 1, the routine is not called again, and the code
            // stored by FreeLibraryAndExitThread stands.
            if (setjmp(ending.jump) == 0) ending.code = lpStartAddress(lpParameter);
            threadExit = nullptr;
            // The library is released here, in the layer's own code, because the thread may have
            // been running code of that very library, which could be unmapped by the call.
            if (ending.release) FreeLibrary(ending.release);
            // This comes last, so a waiter that sees the thread ended can also rely on the library
            // having been released by it.
            object->finish(ending.code);
        }).detach();
    } catch (const std::system_error&) {
        // The handle was registered before the thread was started, so it has to be taken back when
        // the system cannot create the thread.
        removeHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return handle;
}

VOID WINAPI FreeLibraryAndExitThread(HMODULE hLibModule, DWORD dwExitCode) {
    if (ThreadExit* ending = threadExit) {
        // Both values must be stored before the jump, since the start routine picks them up right
        // after it lands. Nothing after longjmp runs in this branch.
        ending->release = hLibModule;
        ending->code = dwExitCode;
        longjmp(ending->jump, 1);
    }
    FreeLibrary(hLibModule);
    ::pthread_exit(nullptr);
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto object = lookupHandleAs<ThreadObject>(hThread);
    if (!object || !lpExitCode) {
        // A bad handle is reported ahead of a null result pointer when both are wrong.
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpExitCode = object->exitCode();
    return TRUE;
}

DWORD WINAPI GetCurrentThreadId() {
    if (!threadId) threadId = nextThreadId++;
    return threadId;
}

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

// The path comes from one of four sources: the hosted program, /proc/self/exe, the layer's own
// table of modules, or the loaded object whose segment starts at the given address. The shared
// tail then copies it or cuts it to size.
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path;
    if (!hModule && currentProcess()->id != 0) {
        path = currentProcess()->path;  // a hosted program's own path
    } else if (!hModule) {
        char buffer[4096];
        ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
        // readlink adds no terminator and cuts silently, so a completely filled buffer may hold a
        // shortened path and counts as a failure.
        if (n <= 0 || n == sizeof buffer) {
            SetLastError(ERROR_GEN_FAILURE);
            return 0;
        }
        path.assign(buffer, static_cast<size_t>(n));
    } else if (!moduleFileName(hModule, path)) {
        // A library's own base address, as its entry point receives it.
        struct Search {
            uintptr_t base;
            std::string path;
        } search{reinterpret_cast<uintptr_t>(hModule), {}};
        ::dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) {
                auto* s = static_cast<Search*>(data);
                // A module matches when one of its loadable segments starts exactly at the wanted
                // address: a load offset of 0x10000 and a segment at 0x2000 match a base of
                // 0x12000. Returning 1 ends the iteration, 0 goes on to the next object.
                for (int i = 0; i < info->dlpi_phnum; ++i)
                    if (info->dlpi_phdr[i].p_type == PT_LOAD &&
                        info->dlpi_addr + info->dlpi_phdr[i].p_vaddr == s->base) {
                        s->path = info->dlpi_name;
                        return 1;
                    }
                return 0;
            },
            &search);
        path = search.path;
        // Empty means that no object matched, or that the one that did has no name, as is usual
        // for the main program.
        if (path.empty()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
    }
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The terminator needs room too. A path of 10 characters fits in 11 bytes; with nSize 10 the
    // caller gets 9 characters and a terminator, and the return value 10 equals nSize as the sign
    // of truncation.
    if (path.size() >= nSize) {  // truncated, still terminated
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    // Clears any older error, so the last error tells a full copy from a truncated one.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
    const char* value = lpName ? std::getenv(lpName) : nullptr;
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    size_t length = std::strlen(value);
    // The two results differ by the terminator: for the value "abc", nSize 3 gives 4, the size to
    // allocate, with nothing written, while nSize 4 copies it and gives 3, the length.
    if (!lpBuffer || length >= nSize) return static_cast<DWORD>(length + 1);
    std::memcpy(lpBuffer, value, length + 1);
    return static_cast<DWORD>(length);
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
    if (!lpName || !*lpName || std::strchr(lpName, '=')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A null value removes the variable, and removing one that does not exist succeeds too. The
    // name was checked above, so what remains to fail is memory.
    int result = lpValue ? ::setenv(lpName, lpValue, 1) : ::unsetenv(lpName);
    if (result != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
    if (!lpSrc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string out;
    const char* p = lpSrc;
    while (*p) {
        const char* end = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
        // For "%%" only the first sign is copied and the second is looked at afresh, so in "%%A%"
        // it opens the name A.
        if (!end || end == p + 1) {
            // A lone percent sign, or "%%": kept as written.
            out += *p++;
            continue;
        }
        std::string name(p + 1, end);
        const char* value = std::getenv(name.c_str());
        if (!value) {
            // Windows names are not case-sensitive: "%SystemRoot%" finds SYSTEMROOT.
            for (char** env = environ; *env && !value; ++env) {
                const char* eq = std::strchr(*env, '=');
                // Comparing the length up to the equals sign first keeps PATH from matching
                // PATHEXT. This search runs only after the exact lookup failed, so an exact match
                // wins.
                if (eq && static_cast<size_t>(eq - *env) == name.size() &&
                    ::strncasecmp(*env, name.c_str(), name.size()) == 0)
                    value = eq + 1;
            }
        }
        if (value) {
            // The value goes in as it is; percent signs inside it are not expanded again.
            out += value;
            p = end + 1;
        } else {
            // The closing sign is consumed with the name, so it cannot open another one: with A
            // unset, "%A%B%" comes out unchanged, even when B is set.
            out.append(p, end + 1);  // left as written
            p = end + 1;
        }
    }
    // The size includes the terminator and is returned whether or not the text fits. A result
    // above nSize tells the caller that nothing was written and how much to allocate.
    DWORD needed = static_cast<DWORD>(out.size() + 1);
    if (lpDst && nSize >= needed) std::memcpy(lpDst, out.c_str(), needed);
    return needed;
}

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD, LPSTR lpBuffer,
                            DWORD nSize, va_list*) {
    std::string text;
    // Text from the caller takes precedence when both source flags are set, and the message id is
    // then not used.
    if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
        if (!lpSource) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        text = static_cast<const char*>(lpSource);
    } else if (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) {
        auto it = systemMessages().find(dwMessageId);
        if (it == systemMessages().end()) {
            SetLastError(ERROR_MR_MID_NOT_FOUND);
            return 0;
        }
        // System messages end in a line break that counts in the length: "Access is denied." has
        // 17 characters, so 19 is returned and a buffer of 20 is needed.
        text = std::string(it->second) + "\r\n";
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!(dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS) && text.find('%') != std::string::npos) {
        SetLastError(ERROR_NOT_SUPPORTED);  // inserts are never needed by the system
        return 0;
    }
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With this flag lpBuffer is really the address of a pointer, which receives the new block.
    // nSize then acts as a minimum size, not a limit, and the caller owns the block and releases
    // it with LocalFree.
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        auto* block = static_cast<char*>(LocalAlloc(LPTR, std::max<size_t>(nSize, text.size() + 1)));
        if (!block) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(block, text.c_str(), text.size() + 1);
        *reinterpret_cast<LPSTR*>(lpBuffer) = block;
    } else {
        if (text.size() + 1 > nSize) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(lpBuffer, text.c_str(), text.size() + 1);
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(text.size());
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    // A request for zero bytes is raised to one, so that null can only mean that memory ran out.
    void* block =
        (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
    if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    // Freeing null does nothing, and the null result is the sign of success.
    std::free(hMem);
    return nullptr;
}

BOOL WINAPI Beep(DWORD dwFreq, DWORD dwDuration) {
    if (dwFreq < 37 || dwFreq > 32767) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        // The same lock file is taken by readBeeps, so a reader does not meet a half-written line.
        // The stream is declared after the lock and so is flushed and closed before the lock is
        // given up.
        FileLock lock(rootFolder("sound") + "/beeps.lock");
        std::ofstream out(rootFolder("sound") + "/beeps.log", std::ios::app);
        out << dwFreq << ' ' << dwDuration << '\n';
    }
    // The duration is spent after the lock is released, so a long beep does not hold up other
    // writers or readers of the log.
    Sleep(dwDuration);
    return TRUE;
}

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
    {
        std::lock_guard guard(consoleLock);
        // A null routine names no handler: it switches the ignoring of Ctrl+C on or off and leaves
        // the list alone.
        if (!HandlerRoutine) {
            ignoreCtrlC = Add != FALSE;
            return TRUE;
        }
        auto& handlers = consoleHandlers();
        if (Add) {
            // Duplicates are kept, so a routine added twice must also be removed twice.
            handlers.push_back(HandlerRoutine);
        } else {
            auto it = std::find(handlers.rbegin(), handlers.rend(), HandlerRoutine);
            if (it == handlers.rend()) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            // Converts the reverse iterator to a forward one on the same element. In the list A,
            // B, A, removing A finds index 2 first, and next(it).base() points at index 2, so the
            // latest addition goes.
            handlers.erase(std::next(it).base());
            return TRUE;
        }
    }
    // Signals are taken over only once the handler is in the list, so the first event already
    // finds it. Later calls do nothing here.
    watchConsoleSignals();
    return TRUE;
}

namespace stor::platform {

// Returns the whole log in the order written, one pair of frequency and duration per line. A
// missing file gives an empty list, and reading stops at the first pair that does not parse.
std::vector<BeepRecord> readBeeps() {
    FileLock lock(rootFolder("sound") + "/beeps.lock");
    std::vector<BeepRecord> beeps;
    std::ifstream in(rootFolder("sound") + "/beeps.log");
    BeepRecord beep;
    while (in >> beep.frequency >> beep.duration) beeps.push_back(beep);
    return beeps;
}

// Runs the handlers directly on the calling thread, without the signal pipe, and does not end the
// process when none of them takes the event.
BOOL raiseConsoleCtrlEvent(DWORD event) { return dispatchConsoleEvent(event); }

}  // namespace stor::platform
