// The cross-process lock over a named system mutex. Every library object serialises its controller work
// through one, so the command-line tool and the agent's process never talk to a controller at once.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// The mutex is only opened here, never created: while no process has created it (the agent's library does
// so when it loads) lock and unlock do nothing and the work runs unguarded. The class is final because its
// destructor is not virtual: an owner deletes it through its own type only.
class StorLock final {
public:
    // The mutex name is "StorLock" followed by the suffix (none when null), cut to 63 characters. The
    // number is accepted for the callers' sake and not used.
    StorLock(int number, const char* suffix);
    ~StorLock();
    StorLock(const StorLock&) = delete;
    StorLock& operator=(const StorLock&) = delete;

    // Waits without time-out; answers the wait result (WAIT_FAILED when no mutex could be opened).
    virtual DWORD lock();
    // Releases the mutex once; FALSE when there is no mutex or the caller does not own it.
    virtual BOOL unlock();

    // The mutex name this lock was built for, and whether the mutex could be opened.
    const char* getName() const { return name; }
    bool isOpen() const { return mutex != nullptr; }

    static constexpr size_t kMaxNameLength = 63;

private:
    HANDLE mutex = nullptr;
    char name[kMaxNameLength + 1] = {};
};
