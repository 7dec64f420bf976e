// The time, sleep and random-number seam. The system takes the C library's time/rand/srand through these
// functions (Win32 Sleep and GetTickCount go through the seam inside the Linux platform layer), so tests can
// run a 900-second timer or a 30-poll wait in microseconds. On Windows they are the C library's own.
#pragma once

#include <cstdint>
#include <ctime>

namespace stor::seam {

time_t time();         // seconds since the epoch, as time(NULL)
int rand();            // as rand()
void srand(unsigned);  // as srand()

}  // namespace stor::seam

#ifdef _WIN32
#include <cstdlib>

// On Windows the seam is the C library itself.
namespace stor::seam {
inline time_t time() { return ::time(nullptr); }
inline int rand() { return ::rand(); }
inline void srand(unsigned seed) { ::srand(seed); }
}  // namespace stor::seam
#endif
