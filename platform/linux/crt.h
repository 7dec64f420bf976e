// C runtime names the system uses on Windows that the Linux C library spells differently or lacks. Linux
// only.
//
// Wide text: the Windows wide-character functions take 16-bit WCHAR text; here they are overloads on
// WCHAR (char16_t), never Linux's 32-bit wchar_t. The formatting functions follow the Windows run time:
// in a wide format %s and %ls take wide text and %hs and %S narrow text.
#pragma once

#include <strings.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/linux/wintypes.h"

inline int _stricmp(const char* a, const char* b) { return ::strcasecmp(a, b); }
inline int _strnicmp(const char* a, const char* b, size_t n) { return ::strncasecmp(a, b, n); }

size_t wcslen(const WCHAR* text);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, size_t n);
const WCHAR* wcschr(const WCHAR* text, WCHAR c);
WCHAR* wcschr(WCHAR* text, WCHAR c);
// Copies at most n characters and fills the rest of the n with zeros; like the C function it does not
// terminate a text of n characters or more.
WCHAR* wcsncpy(WCHAR* destination, const WCHAR* source, size_t n);
// Compares without regard to the case of the letters A-Z (the "C" locale of the Windows run time).
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n);
// Writes at most `count` characters. Answers the characters written without the terminator; when the
// text (with its terminator) does not fit, the buffer holds the first `count` characters unterminated and
// the answer is -1 (exactly `count` characters: no terminator, answer `count`). Conversions: d i u x X o c
// s S p % with the flags - + space # 0, width, precision (or *) and the sizes h l ll I64.
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);

// The run time's thread creation (a kernel handle as an integer, closed with CloseHandle; 0 and errno
// on failure); its exit code is what the procedure answers. Write the procedure as
// `unsigned WINAPI proc(void*)`: WINAPI is the convention the run time expects on every flavour.
uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned(WINAPI* start_address)(void*),
                         void* arglist, unsigned initflag, unsigned* thrdaddr);
