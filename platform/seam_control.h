// Test and simulator control of the time seam (Linux only).
//
// Real clock (the default): stor::seam::time() is the system time, GetTickCount the monotonic clock in
// milliseconds, Sleep sleeps. Virtual clock: time stands still until Sleep or advanceClock moves it; Sleep
// returns at once after advancing it by its argument, so a 900-second timer or 30 polls of one second run
// instantly. time() and GetTickCount follow the virtual clock. A process whose environment holds
// STOR_VIRTUAL_CLOCK=1 starts on the virtual clock.
//
// rand() answers 0..32767 (RAND_MAX of the Windows C runtime) from a sequence that srand() restarts, one
// per process, the same for the same seed.
#pragma once

#include <cstdint>
#include <ctime>

namespace stor::seam {

// Switches to the virtual clock, starting at `startTime` (seconds since the epoch; 0 keeps the current
// time) with the tick count where it stands.
void useVirtualClock(time_t startTime = 0);
void useRealClock();
bool isVirtualClock();

// Moves the virtual clock forward (no effect on the real clock).
void advanceClock(uint64_t milliseconds);

// Milliseconds passed to Sleep since the process started or resetSleepTotal(); counted on both clocks.
uint64_t sleepTotal();
void resetSleepTotal();

}  // namespace stor::seam
