// The command interpreter: stor::platform::system runs one command line as the C runtime's system() does
// on Windows and answers the command's exit code.
//
// On Windows it is ::system itself. On Linux the simulated machine has no command interpreter of its own:
// every command line is recorded under the machine root and answered by the simulated programs below
// (platform/sim_services.h reads and steers them); any other command fails as an unknown one does (1).
//   "ping <host>"  0 while the network answers, 1 while it does not (see setPingFailures)
#pragma once

#ifdef _WIN32
#include <cstdlib>
namespace stor::platform {
inline int system(const char* command) { return ::system(command); }
}  // namespace stor::platform
#else
namespace stor::platform {
int system(const char* command);
}  // namespace stor::platform
#endif
