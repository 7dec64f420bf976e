// The process-wide debug mask and the small trace helpers every class of the storage model uses.
// The mask is 0 when the process starts; library objects reset it and StorLib::setDebugMask sets it.
// Trace output goes to standard error.
#pragma once

#include <cstdint>
#include <cstdio>

// Bits of the debug mask shared by the storage model and the controller libraries.
constexpr uint32_t kDebugBuilder = 0x01;      // "new <class>" lines of the node factories
constexpr uint32_t kDebugConstruct = 0x10;    // "Constructing <class>" lines
constexpr uint32_t kDebugDestruct = 0x20;     // "Destructing <class>" lines
constexpr uint32_t kDebugInputDump = 0x100;   // command buffers before sending
constexpr uint32_t kDebugOutputDump = 0x200;  // data returned by a command
constexpr uint32_t kDebugResult = 0x400;      // result lines
constexpr uint32_t kDebugEvents = 0x2000;     // event descriptions

uint32_t getDebugMask();
void setDebugMaskValue(uint32_t mask);
// True when any of the given bits is set in the mask.
bool debugEnabled(uint32_t bits);

// The stream every trace line goes to (standard error).
FILE* traceStream();

// printf-style line written to the trace stream when any of `bits` is set.
void trace(uint32_t bits, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// "Constructing <what>\n" under kDebugConstruct, "Destructing <what>\n" under kDebugDestruct.
void traceConstruct(const char* what);
void traceDestruct(const char* what);
