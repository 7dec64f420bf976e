// Test control of child processes on the simulated machine (Linux only).
#pragma once

#include "platform/win32.h"

namespace stor::platform {

// On the virtual clock a finite wait on a running child waits this many real milliseconds at most (3000 by
// default) before the clock moves by the whole time-out. A test of a child that never ends lowers it.
void setChildRealWaitLimit(DWORD milliseconds);

}  // namespace stor::platform
