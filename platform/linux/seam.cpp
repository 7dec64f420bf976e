// The time seam: real or virtual clock, Sleep, the tick count and the C library's rand/srand.
#include "platform/seam.h"

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/linux/internal.h"
#include "platform/seam_control.h"

namespace {

// Time and random numbers for the program come from one shared state behind one mutex. In real
// mode the readers ask the system clocks. In virtual mode they return two stored counters, which
// move only when sleepMilliseconds or advanceClock adds to both, or when a start time is set. The
// first reader to arrive settles the mode from the environment, unless useVirtualClock or
// useRealClock has already chosen.
struct Clock {
    std::mutex lock;
    bool initialised = false;
    bool virtualMode = false;
    uint64_t virtualTickMs = 0;       // tick count of the virtual clock
    int64_t virtualEpochMs = 0;       // wall time of the virtual clock, in ms since the epoch
    uint64_t slept = 0;
    uint32_t randState = 1;
};

Clock& seamClock() {
    static Clock* c = new Clock;  // never destroyed: used by detach code at exit
    return *c;
}

uint64_t realTickMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

int64_t realEpochMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Called with the lock held. Entering virtual mode copies both real clocks, so the tick count
// carries on from its present value. When already virtual, the counters are kept and only a
// non-zero startTime changes the wall time.
void switchToVirtual(Clock& c, time_t startTime) {
    if (!c.virtualMode) {
        c.virtualTickMs = realTickMs();
        c.virtualEpochMs = realEpochMs();
    }
    // Zero means no start time was asked for. A startTime of 1000 gives 1000000 ms; the tick count
    // is left alone, so measured intervals don't jump.
    if (startTime != 0) c.virtualEpochMs = static_cast<int64_t>(startTime) * 1000;
    c.virtualMode = true;
}

// Under the clock's lock.
void initialise(Clock& c) {
    if (c.initialised) return;
    c.initialised = true;
    const char* env = std::getenv("STOR_VIRTUAL_CLOCK");
    if (env && std::strcmp(env, "1") == 0) switchToVirtual(c, 0);
}

}  // namespace

namespace stor::seam {

time_t time() {
    Clock& c = seamClock();
    std::lock_guard guard(c.lock);
    initialise(c);
    if (c.virtualMode) return static_cast<time_t>(c.virtualEpochMs / 1000);
    return ::time(nullptr);
}

int rand() {
    Clock& c = seamClock();
    std::lock_guard guard(c.lock);
    // Unsigned arithmetic wraps modulo 2^32. From state 1 the new state is 1103527590, whose bits
    // 16 to 30 give 16838.
    c.randState = c.randState * 1103515245u + 12345u;
    return static_cast<int>((c.randState >> 16) & 0x7FFF);
}

void srand(unsigned seed) {
    Clock& c = seamClock();
    std::lock_guard guard(c.lock);
    c.randState = seed;
}

void useVirtualClock(time_t startTime) {
    Clock& c = seamClock();
    std::lock_guard guard(c.lock);
    // Marks the choice as made, so a later initialise doesn't let the environment variable
    // override it.
    c.initialised = true;
    switchToVirtual(c, startTime);
}

void useRealClock() {
    Clock& c = seamClock();
    std::lock_guard guard(c.lock);
    c.initialised = true;
    // The virtual counters go stale here, which is harmless: the next switchToVirtual sees
    // virtualMode false and copies the real clocks again.
    c.virtualMode = false;
}

bool isVirtualClock() {
    Clock& c = seamClock();
    std::lock_guard guard(c.lock);
    initialise(c);
    return c.virtualMode;
}

void advanceClock(uint64_t milliseconds) {
    Clock& c = seamClock();
    std::lock_guard guard(c.lock);
    initialise(c);
    if (!c.virtualMode) return;
    c.virtualTickMs += milliseconds;
    c.virtualEpochMs += static_cast<int64_t>(milliseconds);
}

uint64_t sleepTotal() {
    Clock& c = seamClock();
    std::lock_guard guard(c.lock);
    return c.slept;
}

void resetSleepTotal() {
    Clock& c = seamClock();
    std::lock_guard guard(c.lock);
    c.slept = 0;
}

}  // namespace stor::seam

namespace stor::platform::detail {

uint64_t tickMilliseconds() {
    Clock& c = seamClock();
    std::lock_guard guard(c.lock);
    initialise(c);
    return c.virtualMode ? c.virtualTickMs : realTickMs();
}

void sleepMilliseconds(DWORD milliseconds) {
    // Handled before the lock and the counters, so an endless wait neither blocks other clock
    // users nor adds to the slept total.
    if (milliseconds == INFINITE) {  // never returns, on either clock
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    Clock& c = seamClock();
    {
        std::lock_guard guard(c.lock);
        initialise(c);
        // Counted on both clocks, as the requested time rather than the time that really passed.
        c.slept += milliseconds;
        if (c.virtualMode) {
            c.virtualTickMs += milliseconds;
            c.virtualEpochMs += milliseconds;
        }
    }
    // isVirtualClock takes the same non-recursive mutex, so the guard above must have ended or
    // this would deadlock. The real sleep below also runs unlocked, leaving the clock usable by
    // other threads.
    if (stor::seam::isVirtualClock()) {
        std::this_thread::yield();  // lets a polled thread run, as a real sleep would
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace stor::platform::detail
