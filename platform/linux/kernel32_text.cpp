// kernel32: the wide forms of the loader, module path and file calls, and text conversion between the
// narrow text of this layer (UTF-8, the ANSI code page of the simulated machine) and UTF-16.
#include <string>

#include "platform/linux/internal.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Both accepted code pages mean UTF-8 here, so the conversions share one decoder and one encoder.
bool knownCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

// Strict UTF-8 decoding: overlong forms, encoded surrogates, values above U+10FFFF, stray continuation
// bytes and cut sequences are invalid. Each invalid sequence becomes one U+FFFD and decoding resumes at
// the next byte that can start a character.
bool decodeUtf8(const unsigned char* in, size_t size, std::u16string& out) {
    bool valid = true;
    size_t i = 0;
    while (i < size) {
        unsigned char lead = in[i];
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        size_t extra;
        char32_t c, minimum;
        // C0 and C1 are left out because they could only start overlong forms of values below
        // 0x80, and leads above F4 would pass U+10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            // minimum is the lowest value that really needs this many bytes. E0 80 80, for
            // example, decodes to 0, which is below 0x800, and is refused as overlong.
            extra = 1, c = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, c = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, c = lead & 0x07, minimum = 0x10000;
        } else {
            valid = false;
            out += static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        size_t k = 1;
        // Each continuation byte adds six bits. The loop stops early at the end of the input or at
        // a byte of another kind, leaving k at or below extra, which marks a cut sequence.
        for (; k <= extra && i + k < size && (in[i + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (in[i + k] & 0x3F);
        if (k <= extra || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            valid = false;
            out += static_cast<char16_t>(kReplacement);
            // E2 82 41 stops with k at 2, so two bytes give one U+FFFD and 41 is read as "A". ED
            // A0 80 is complete but a surrogate: only ED is skipped, and the two stray bytes that
            // follow give one U+FFFD each, three in all.
            i += k > 1 && k <= extra ? k : 1;  // a cut sequence is one error; a bad value skips only its lead
            continue;
        }
        i += extra + 1;
        if (c >= 0x10000) {
            // Values beyond the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600, whose
            // upper ten bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return valid;
}

// The shared tail of both conversions: the size asked for, or the text copied when it fits.
template <class Char>
int deliver(const std::basic_string<Char>& text, Char* out, int outSize) {
    if (text.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int needed = static_cast<int>(text.size());
    // A size of zero is a question, not an error, so it is answered before the comparison below
    // and out may be null.
    if (outSize == 0) return needed;
    // Nothing is written when the text does not fit, so the caller never gets a partial
    // conversion.
    if (needed > outSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), out);
    return needed;
}

}  // namespace

using stor::platform::detail::narrow;

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadLibraryA(narrow(lpLibFileName).c_str());
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    char path[4096];
    DWORD n = GetModuleFileNameA(hModule, path, sizeof path);
    // A result equal to the buffer size means the narrow path was cut, and converting a cut path
    // could split a character. The narrow call has already set the last error.
    if (n == 0 || n >= sizeof path) return 0;
    std::u16string wide = stor::platform::detail::widen(std::string_view(path, n));
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The limit is tested on the converted text, because nSize counts UTF-16 units and not UTF-8
    // bytes. For 10 units and nSize 4 the caller gets 3 units and a terminator, and 4 is returned.
    if (wide.size() >= nSize) {
        std::copy(wide.begin(), wide.begin() + nSize - 1, lpFilename);
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::copy(wide.begin(), wide.end(), lpFilename);
    lpFilename[wide.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(wide.size());
}

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // File calls report failure with INVALID_HANDLE_VALUE, not with null as LoadLibraryW does.
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(narrow(lpFileName).c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                       dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    // A length must be positive or exactly -1, the mark for terminated text. A null output is
    // accepted only with size 0, the query for the size, and input and output may not be the same
    // buffer.
    if (!knownCodePage(CodePage) || !lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr) ||
        (lpWideCharStr && static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // MB_PRECOMPOSED is accepted for the ANSI code page only, and it changes nothing in the
    // decoding.
    DWORD allowed = CodePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : (MB_ERR_INVALID_CHARS | MB_PRECOMPOSED);
    if (dwFlags & ~allowed) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // With -1 the terminator is converted and counted as well: "ab" gives 3 and a terminated
    // result. With an explicit length of 2 the result is 2, and no terminator is added.
    size_t size = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    std::u16string text;
    bool valid = decodeUtf8(reinterpret_cast<const unsigned char*>(lpMultiByteStr), size, text);
    // Without this flag invalid input is no failure: the text goes out with U+FFFD in place of the
    // bad sequences.
    if (!valid && (dwFlags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return deliver(text, lpWideCharStr, cchWideChar);
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
    if (!knownCodePage(CodePage) || !lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr) ||
        (lpMultiByteStr && static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // UTF-8 can write every character, so there is no default character to use.
    if (lpDefaultChar || lpUsedDefaultChar) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Unlike in MultiByteToWideChar, the flags allowed are the same for both code pages.
    if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // The length counts UTF-16 units while the result counts bytes, so the two can differ: a
    // single U+00E9 gives 2.
    size_t size = cchWideChar == -1 ? wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    std::string text;
    bool valid = stor::platform::detail::appendUtf8(std::u16string_view(lpWideCharStr, size), text);
    if (!valid && (dwFlags & WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return deliver(text, lpMultiByteStr, cbMultiByte);
}
