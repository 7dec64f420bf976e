// The provider's lock: a critical section (re-enterable by the thread that holds it) that lives exactly as
// long as its owner, entered and left only through VdsLockGuard so that every exit path leaves it.
#pragma once

#include "platform/win32.h"

class VdsLock {
public:
    VdsLock() { InitializeCriticalSection(&section); }
    ~VdsLock() { DeleteCriticalSection(&section); }
    VdsLock(const VdsLock&) = delete;
    VdsLock& operator=(const VdsLock&) = delete;

private:
    friend class VdsLockGuard;
    void enter() { EnterCriticalSection(&section); }
    void leave() { LeaveCriticalSection(&section); }

    CRITICAL_SECTION section;
};

// Holds a VdsLock for its scope: entered on construction, left on destruction (return or exception).
class VdsLockGuard {
public:
    explicit VdsLockGuard(VdsLock& lock) : lock(lock) { lock.enter(); }
    ~VdsLockGuard() { lock.leave(); }
    VdsLockGuard(const VdsLockGuard&) = delete;
    VdsLockGuard& operator=(const VdsLockGuard&) = delete;

private:
    VdsLock& lock;
};
