// Test control of child processes on the simulated machine (Linux only).
#pragma once

#include "platform/win32.h"

namespace stor::platform {

// On the virtual clock a finite wait on a running child process or thread (which take real time) waits
// this many real milliseconds at most (3000 by default, or STOR_REAL_WAIT_LIMIT of the process's
// environment) before the clock moves by the rest of the time-out. A test of a child that never ends
// lowers it.
void setChildRealWaitLimit(DWORD milliseconds);

// The capacity in bytes of the pipe behind a handle of CreatePipe; 0 for any other handle.
DWORD pipeCapacity(HANDLE pipeEnd);

}  // namespace stor::platform
