// kernel32: unnamed events and critical sections, within one process.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/linux/internal.h"
#include "platform/seam_control.h"

namespace stor::platform::detail {
namespace {

// A finite wait for `ready` under `lock`: real time on the real clock; on the virtual clock the clock moves
// by the time-out at once when the condition does not already hold.
template <class Ready>
bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, DWORD milliseconds,
             Ready ready) {
    // A condition that already holds wins over any time-out, so no clock moves in that case.
    if (ready()) return true;
    // A zero time-out is a pure poll.
    if (milliseconds == 0) return false;
    if (milliseconds == INFINITE) {
        changed.wait(lock, ready);
        return true;
    }
    if (stor::seam::isVirtualClock()) {
        // The mutex is released while the clock moves, so another thread can change the condition
        // in the meantime; it is then tested again under the lock, which the caller expects to
        // hold on return.
        lock.unlock();
        sleepMilliseconds(milliseconds);
        lock.lock();
        return ready();
    }
    return changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
}

class EventObject : public KernelObject {
public:
    EventObject(bool manualReset, bool initial) : manualReset_(manualReset), set_(initial) {}
    DWORD wait(DWORD milliseconds) override {
        std::unique_lock lock(mutex_);
        if (!waitFor(lock, changed_, milliseconds, [this] { return set_; })) return WAIT_TIMEOUT;
        // An auto-reset event is consumed by the wait it satisfies. The lock is still held from
        // the test, so one set releases a single waiter.
        if (!manualReset_) set_ = false;
        return WAIT_OBJECT_0;
    }
    void set(bool value) {
        {
            std::lock_guard lock(mutex_);
            set_ = value;
        }
        // All waiters are woken in both modes. With auto-reset the first to get the lock clears
        // the flag, and the others find it false and go on waiting.
        if (value) changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool manualReset_;
    bool set_;
};

}  // namespace
}  // namespace stor::platform::detail

using namespace stor::platform::detail;

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    // A null or empty name both mean an unnamed event.
    if (lpName && *lpName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Callers commonly check for ERROR_ALREADY_EXISTS after a successful creation, so an older
    // error must not linger.
    SetLastError(ERROR_SUCCESS);
    return addHandle(std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE));
}

namespace {
BOOL setEvent(HANDLE handle, bool value) {
    // The shared pointer keeps the event alive during the call, even if another thread closes the
    // handle.
    auto event = lookupHandleAs<EventObject>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->set(value);
    return TRUE;
}
}  // namespace

BOOL WINAPI SetEvent(HANDLE hEvent) { return setEvent(hEvent, true); }
BOOL WINAPI ResetEvent(HANDLE hEvent) { return setEvent(hEvent, false); }

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
    *section = CRITICAL_SECTION{};
    // The LockSemaphore field carries the mutex. It is recursive because a thread may enter a
    // section it already owns, and it lives until DeleteCriticalSection, so each initialised
    // section needs that call.
    section->LockSemaphore = new std::recursive_mutex;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
    static_cast<std::recursive_mutex*>(section->LockSemaphore)->lock();
    // The count is changed only while the mutex is held, here after locking and in
    // LeaveCriticalSection before unlocking, so it needs no protection of its own.
    ++section->RecursionCount;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
    --section->RecursionCount;
    static_cast<std::recursive_mutex*>(section->LockSemaphore)->unlock();
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
    // No thread may hold or wait for the section now, and it must be initialised again before any
    // further use.
    delete static_cast<std::recursive_mutex*>(section->LockSemaphore);
    section->LockSemaphore = nullptr;
}
