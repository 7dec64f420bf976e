// Shared internals of the Linux platform layer (not for system code).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine_root.h"
#include "platform/win32.h"

namespace stor::platform::detail {

// A kernel object behind a HANDLE. The handle table holds one reference per open handle; an operation in
// progress on another thread holds its own, so CloseHandle never frees an object under a running call.
class KernelObject {
public:
    virtual ~KernelObject() = default;
    // WaitForSingleObject on this object; objects that cannot be waited on fail with ERROR_INVALID_HANDLE.
    virtual DWORD wait(DWORD milliseconds);
};

HANDLE addHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> lookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(lookupHandle(handle));
}
std::shared_ptr<KernelObject> removeHandle(HANDLE handle);

// A name made safe as one file name: [a-z0-9._-] kept, other bytes as %XX; names longer than `maxLength`
// become a prefix and a hash of the whole name.
std::string encodeFileName(std::string_view name, size_t maxLength = 200);

// The current root with a sub-folder created (e.g. "registry", "devices", "mutex").
std::string rootFolder(const char* sub);

// An exclusive advisory lock on a file (created when missing), held for the object's life.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The names of every subkey of `subKey` under `key` (advapi32.cpp), in the order RegEnumKeyExA gives them,
// from one read of the hive; false when the key cannot be opened.
bool registrySubKeyNames(HKEY key, const char* subKey, std::vector<std::string>& names);

// Device client side (device_server.cpp): opens a device by its name ("\\.\Scsi2:" and the like).
// Answers nullptr with `error` set when nobody serves it or the handler refuses the open.
std::shared_ptr<KernelObject> openDevice(std::string_view name, DWORD& error);
// One IOCTL on an object from openDevice; false when `object` is no device.
bool deviceIoControl(KernelObject& object, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD& bytesReturned, DWORD& error);
// True for "\\.\x" and "\\?\x" names; `key` receives the lower-case name without the prefix.
bool deviceKey(std::string_view name, std::string& key);

// Seam internals (seam.cpp).
uint64_t tickMilliseconds();
void sleepMilliseconds(DWORD milliseconds);
// On the virtual clock, the most real time a finite wait on a running child process or thread takes before
// the clock moves by the rest of its time-out (sim_processes.h).
DWORD realWaitLimit();

// Named mutexes (named_mutex.cpp).
HANDLE createMutex(bool initialOwner, const char* name);
HANDLE openMutex(const char* name);
BOOL releaseMutex(HANDLE handle);

// Loader (loader.cpp).
HMODULE loadLibrary(const char* name);
FARPROC getProcAddress(HMODULE module, const char* name);
BOOL freeLibrary(HMODULE module);
// The loaded library holding `address`, with one more reference when `addReference`; nullptr when none.
HMODULE moduleOfLoadedAddress(const void* address, bool addReference);
// The file a module returned by LoadLibraryA was loaded from; false for built-in and unknown modules.
bool moduleFileName(HMODULE module, std::string& path);

// The base address of the program itself, the first object the dynamic linker reports (user32.cpp).
HINSTANCE programModule();

// UTF-16 text of the W functions to and from UTF-8 (text.cpp). A null pointer gives the empty text.
std::string narrow(const char16_t* text);
std::string narrow(std::u16string_view text);
// Appends the UTF-8 form of text to out; false when it held an unpaired surrogate (written as U+FFFD).
bool appendUtf8(std::u16string_view text, std::string& out);
std::u16string widen(std::string_view text);

// ---- Exit codes of child processes (kernel32_exit.cpp) ----

// "<boot id> <start time>" of a live or not yet reaped process, which no later process with its id shares;
// empty when the host does not tell.
std::string processIdentity(DWORD pid);
// Records the calling process's exit code under the root when its exit status cannot hold it.
void recordOwnExitCode(DWORD code);
// The code a child recorded, taken while the ended child is not yet reaped (its id not yet free): true when
// the record is the child's (`identity` from processIdentity at its start) and agrees with its exit status.
// Removes the record either way.
bool takeRecordedExitCode(DWORD pid, const std::string& identity, int exitStatus, DWORD& code);
void discardRecordedExitCode(DWORD pid);

// ---- Simulated processes (kernel32_hosted.cpp; platform/hosted.h) ----

// The host process (id 0) or a hosted program's process. What Windows keeps per process and the layer
// keeps here: the program's module and path, its standard streams, its exit, and the COM state that is
// process-wide on Windows (ole32.cpp).
struct SimProcess {
    DWORD id = 0;
    std::string program;  // registered name; empty for the host
    std::string path;     // GetModuleFileNameA(NULL)
    HINSTANCE module = nullptr;
    std::string commandLine;
    FILE* out = nullptr;  // null: the host's stdout / stderr
    FILE* err = nullptr;

    // COM (ole32.cpp)
    std::atomic<int> mtaThreads{0};
    std::atomic<bool> comSecurity{false};
    std::atomic<LONG> serverLocks{0};
    std::atomic<bool> registeredClass{false};  // it registered a class object at least once

    std::mutex mutex;
    std::condition_variable endedSignal;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
};
// The process the calling thread belongs to (the host when it belongs to none).
std::shared_ptr<SimProcess> currentProcess();
std::shared_ptr<SimProcess> hostProcess();
// Sets the calling thread's process for the life of the object (null: the host).
class ProcessScope {
public:
    explicit ProcessScope(std::shared_ptr<SimProcess> process);
    ~ProcessScope();
    ProcessScope(const ProcessScope&) = delete;
    ProcessScope& operator=(const ProcessScope&) = delete;

private:
    std::shared_ptr<SimProcess> previous_;
};
// The exit code of a hosted process behind a process handle; false when the handle is no hosted process.
bool hostedExitCode(HANDLE handle, DWORD& code);
bool isHostedProcessHandle(HANDLE handle);
// The hosted process of a program's file name (path or bare name), started with `commandLine`; null when
// no such program is registered.
std::shared_ptr<SimProcess> startHosted(const std::string& program, const std::string& commandLine, HANDLE* handle);
// A program's file name without folder and extension, in lower case ("C:\X\VykHwPrv.exe" -> "vykhwprv").
std::string programKey(const std::string& path);
// The program of a command line and the rest after the blanks that follow it: a quoted path, or unquoted the
// shortest text up to a blank that names a hosted program (else the first word).
void splitCommandLine(const std::string& line, std::string& program, std::string& arguments);

// The process startHosted last started on this thread.
std::shared_ptr<SimProcess> lastHostedStart();
// The newest running hosted process whose program's module is `module` (never the host's own module).
std::shared_ptr<SimProcess> runningProcessOfModule(HINSTANCE module);

// Called by ole32 when a hosted process's entry returned: its class objects go (comProcessEnded); once it
// is marked ended, activations waiting on it wake (comProcessEndedNotify).
void comProcessEnded(SimProcess& process);
void comProcessEndedNotify();

}  // namespace stor::platform::detail
