/*
 * Holds the debug mask in one atomic variable and filters trace output through it. Relaxed
 * ordering keeps each load or store of the mask race-free but orders no other memory between
 * threads.
 */
#include "storlib/Debug.h"

#include <atomic>
#include <cstdarg>

namespace {
std::atomic<uint32_t> g_debugMask{0};
}

uint32_t getDebugMask() { return g_debugMask.load(std::memory_order_relaxed); }

void setDebugMaskValue(uint32_t mask) { g_debugMask.store(mask, std::memory_order_relaxed); }

bool debugEnabled(uint32_t bits) { return (getDebugMask() & bits) != 0; }

FILE* traceStream() { return stderr; }

void trace(uint32_t bits, const char* format, ...) {
    // Testing the mask first means a disabled trace formats nothing.
    if (!debugEnabled(bits)) return;
    va_list args;
    va_start(args, format);
    vfprintf(traceStream(), format, args);
    va_end(args);
}

void traceConstruct(const char* what) { trace(kDebugConstruct, "Constructing %s\n", what); }

void traceDestruct(const char* what) { trace(kDebugDestruct, "Destructing %s\n", what); }
