// The one header through which the system reaches the Windows API.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#error "the Linux implementation of the Windows API subset is not written yet"
#endif
