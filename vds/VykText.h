// Texts of the Vyk back end: configuration attributes (UTF-8) into the wide property buffers.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/win32.h"
#include "vds/VdsText.h"

namespace vds::vyk {

using WideText = std::basic_string<WCHAR>;

// Appends the UTF-8 text converted to UTF-16. A null or empty text adds nothing, and so does a text that
// does not convert: the rest of the property stays as it was.
inline void appendUtf8(WideText& target, const char* text) {
    if (!text || !*text) return;
    const int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (chars <= 1) return;
    WideText converted(static_cast<size_t>(chars), WCHAR(0));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, converted.data(), chars) != chars) return;
    converted.resize(static_cast<size_t>(chars - 1));
    target += converted;
}

inline WideText wideOf(const char* text) {
    WideText result;
    appendUtf8(result, text);
    return result;
}

// printf into a std::string.
inline std::string format(const char* pattern, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
inline std::string format(const char* pattern, ...) {
    char buffer[512];
    va_list args;
    va_start(args, pattern);
    const int length = std::vsnprintf(buffer, sizeof(buffer), pattern, args);
    va_end(args);
    if (length < 0) return std::string();
    return std::string(buffer, static_cast<size_t>(length) < sizeof(buffer) ? static_cast<size_t>(length) : sizeof(buffer) - 1);
}

// Into a property buffer of kVdsTextChars characters, cut to fit.
inline void setProperty(WCHAR* buffer, const WideText& text) { copyText(buffer, kVdsTextChars, text.c_str()); }

}  // namespace vds::vyk
