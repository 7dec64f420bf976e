// Shared internals of the Linux platform layer (not for system code).
#pragma once

#include <cstdint>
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

// UTF-16 text of the W functions to and from UTF-8 (text.cpp). A null pointer gives the empty text.
std::string narrow(const char16_t* text);
std::string narrow(std::u16string_view text);
// Appends the UTF-8 form of text to out; false when it held an unpaired surrogate (written as U+FFFD).
bool appendUtf8(std::u16string_view text, std::string& out);
std::u16string widen(std::string_view text);

}  // namespace stor::platform::detail
