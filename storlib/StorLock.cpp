#include "storlib/StorLock.h"

#include <cstring>

StorLock::StorLock(int number, const char* suffix) {
    (void)number;
    static const char kPrefix[] = "StorLock";
    size_t len = sizeof(kPrefix) - 1;
    std::memcpy(name, kPrefix, len);
    if (suffix != nullptr) {
        size_t extra = std::strlen(suffix);
        if (len + extra > kMaxNameLength) extra = kMaxNameLength - len;
        std::memcpy(name + len, suffix, extra);
        len += extra;
    }
    name[len] = '\0';

    // A library that loads creates the main mutex owned by its loading thread; give that ownership up here,
    // unless the creation found the mutex already there (then the thread owns nothing). The creation's
    // last error is still the thread's last error when this runs on the loading thread; it is taken before
    // the open so that the open cannot hide it.
    const DWORD creationError = GetLastError();
    mutex = OpenMutexA(SYNCHRONIZE, TRUE, name);
    if (mutex != nullptr && creationError != ERROR_ALREADY_EXISTS) {
        ReleaseMutex(mutex);
    }
}

StorLock::~StorLock() {
    if (mutex != nullptr) CloseHandle(mutex);
}

DWORD StorLock::lock() {
    if (mutex == nullptr) return WAIT_FAILED;
    return WaitForSingleObject(mutex, INFINITE);
}

BOOL StorLock::unlock() {
    if (mutex == nullptr) return FALSE;
    return ReleaseMutex(mutex);
}
