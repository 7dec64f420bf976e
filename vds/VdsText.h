// Copies of the properties texts for the caller, in the task allocator (the caller frees them).
#pragma once

#include <cstring>

#include "platform/win32.h"
#include "vds/VdsHandler.h"

namespace vds {

// A copy of a wide text (null stays null). Out of memory: the answer becomes E_OUTOFMEMORY, which is thrown.
inline LPWSTR duplicateText(const WCHAR* text, Answer& answer) {
    if (!text) return nullptr;
    size_t chars = 0;
    while (text[chars]) ++chars;
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((chars + 1) * sizeof(WCHAR)));
    if (!copy) {
        answer = E_OUTOFMEMORY;
        throw static_cast<HRESULT>(E_OUTOFMEMORY);
    }
    std::memcpy(copy, text, (chars + 1) * sizeof(WCHAR));
    return copy;
}

// A copy of a narrow text, as duplicateText.
inline char* duplicateBytes(const char* text, Answer& answer) {
    if (!text) return nullptr;
    size_t bytes = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(CoTaskMemAlloc(bytes));
    if (!copy) {
        answer = E_OUTOFMEMORY;
        throw static_cast<HRESULT>(E_OUTOFMEMORY);
    }
    std::memcpy(copy, text, bytes);
    return copy;
}

// Copies a wide text into a buffer of `chars` characters, cut to fit and always terminated.
inline void copyText(WCHAR* buffer, size_t chars, const WCHAR* text) {
    size_t i = 0;
    for (; text && text[i] && i + 1 < chars; ++i) buffer[i] = text[i];
    buffer[i] = 0;
}

}  // namespace vds
