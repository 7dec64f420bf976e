// The C run-time names of crt.h: wide text (16-bit WCHAR) and the run time's thread creation.
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/linux/internal.h"

namespace {

// Folds only A to Z and leaves every other unit as it is, so accented letters still compare by
// case.
WCHAR foldAscii(WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c; }

// Formats one conversion of `spec` (a narrow printf conversion with its flags, width and precision already
// resolved) into `out`.
template <class T>
void appendFormatted(std::u16string& out, const std::string& spec, T value) {
    char buffer[128];
    // snprintf answers the full length even when it had to cut the text, so one call both tries
    // the stack buffer and measures what a larger one needs.
    int n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof buffer) {
        // Widens byte by byte, which suits the plain ASCII that number conversions give.
        out.append(buffer, buffer + n);
        return;
    }
    // One byte more than the text for snprintf's terminator, which is not copied on: a length of
    // 200 takes 201 bytes and appends 200.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.begin(), big.begin() + n);
}

void appendPadded(std::u16string& out, std::u16string_view text, bool left, int width) {
    // Comparing before subtracting keeps the unsigned difference from wrapping. Width 5 with "abc"
    // pads 2; width -1, meaning none given, pads 0.
    size_t pad = width > 0 && static_cast<size_t>(width) > text.size() ? static_cast<size_t>(width) - text.size() : 0;
    if (!left) out.append(pad, u' ');
    out.append(text);
    if (left) out.append(pad, u' ');
}

// Builds the whole text in memory, so _vsnwprintf can measure it before copying. Arguments are
// taken in the order the format names them, and each must have the type its conversion reads, or
// all later ones are misread. A null format gives an empty text.
std::u16string format(const WCHAR* fmt, va_list args) {
    std::u16string out;
    if (!fmt) return out;
    for (const WCHAR* p = fmt; *p;) {
        if (*p != u'%') {
            out += *p++;
            continue;
        }
        // Remembers the percent sign so that an unfinished or unknown conversion can be copied out
        // unchanged.
        const WCHAR* start = p++;
        std::string flags;
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') flags += static_cast<char>(*p++);
        int width = -1, precision = -1;
        if (*p == u'*') {
            width = va_arg(args, int);
            // A negative width argument means left alignment: -8 becomes the flag '-' and width 8.
            if (width < 0) {
                flags += '-';
                width = -width;
            }
            ++p;
        } else {
            for (width = 0; *p >= u'0' && *p <= u'9'; ++p) width = width * 10 + (*p - u'0');
            // No digits were read, so no width goes into the spec. A leading 0 cannot arrive here,
            // because the flag loop has already taken it.
            if (width == 0) width = -1;
        }
        if (*p == u'.') {
            ++p;
            if (*p == u'*') {
                // A negative value stays negative and is later treated as no precision at all.
                precision = va_arg(args, int);
                ++p;
            } else {
                // A dot without digits means precision 0, so %.s prints no characters.
                for (precision = 0; *p >= u'0' && *p <= u'9'; ++p) precision = precision * 10 + (*p - u'0');
            }
        }
        enum { kInt, kShort, kLong, kLongLong } size = kInt;
        bool narrowText = false;
        if (*p == u'h') {
            size = kShort;
            narrowText = true;
            ++p;
        } else if (*p == u'l') {
            ++p;
            if (*p == u'l') {
                size = kLongLong;
                ++p;
            } else {
                // Shares the int branches below, since a Linux long may be 64 bits wide and would
                // read the wrong argument size.
                size = kLong;  // 32 bits, as on Windows
            }
        } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            size = kLongLong;
            p += 3;
        } else if (*p == u'w') {
            ++p;
        }
        WCHAR conversion = *p;
        // The format ended inside a conversion. Leaving before the step below keeps p from moving
        // past the terminator.
        if (!conversion) {
            out.append(start, p);
            break;
        }
        ++p;
        // Rebuilds the conversion for the narrow snprintf with any * replaced by its number:
        // %-*.3I64d with width 10 becomes %-10.3lld.
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);
        bool left = flags.find('-') != std::string::npos;
        switch (conversion) {
            case u'd':
            case u'i':
                if (size == kLongLong) {
                    appendFormatted(out, spec + "lld", va_arg(args, long long));
                } else {
                    int value = va_arg(args, int);
                    // Variadic arguments arrive as int, so the value is cut to 16 bits here: 70000
                    // under %hd prints 4464.
                    if (size == kShort) value = static_cast<short>(value);
                    appendFormatted(out, spec + "d", value);
                }
                break;
            case u'u':
            case u'x':
            case u'X':
            case u'o': {
                char c = static_cast<char>(conversion);
                if (size == kLongLong) {
                    appendFormatted(out, spec + "ll" + c, va_arg(args, unsigned long long));
                } else {
                    unsigned value = va_arg(args, unsigned);
                    // Cutting to 16 bits makes -1 under %hx print ffff, not ffffffff.
                    if (size == kShort) value = static_cast<unsigned short>(value);
                    appendFormatted(out, spec + c, value);
                }
                break;
            }
            case u'c':
            case u'C': {
                int value = va_arg(args, int);
                WCHAR c = narrowText || conversion == u'C' ? static_cast<WCHAR>(static_cast<unsigned char>(value))
                                                           : static_cast<WCHAR>(value);
                appendPadded(out, std::u16string_view(&c, 1), left, width);
                break;
            }
            case u's':
            case u'S': {
                std::u16string text;
                if (narrowText || conversion == u'S') {
                    const char* value = va_arg(args, const char*);
                    // A null pointer prints as (null), subject to width and precision like other
                    // text.
                    text = stor::platform::detail::widen(value ? value : "(null)");
                } else {
                    const WCHAR* value = va_arg(args, const WCHAR*);
                    text = value ? value : u"(null)";
                }
                // The cut comes after the whole argument was read, so the text must be
                // zero-terminated even when a precision is given. Padding follows the cut: %5.2s
                // of "abc" gives three spaces and "ab".
                if (precision >= 0 && text.size() > static_cast<size_t>(precision)) text.resize(static_cast<size_t>(precision));
                appendPadded(out, text, left, width);
                break;
            }
            case u'p':
                appendFormatted(out, spec + "p", va_arg(args, void*));
                break;
            case u'%':
                out += u'%';
                break;
            default:  // not a conversion: kept as written
                out.append(start, p);
                break;
        }
    }
    return out;
}

}  // namespace

size_t wcslen(const WCHAR* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

int wcscmp(const WCHAR* a, const WCHAR* b) {
    for (;; ++a, ++b) {
        // WCHAR is unsigned, so order follows the 16-bit code unit values, not any language's
        // alphabet.
        if (*a != *b) return *a < *b ? -1 : 1;
        if (!*a) return 0;
    }
}

int wcsncmp(const WCHAR* a, const WCHAR* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (!a[i]) return 0;
    }
    return 0;
}

const WCHAR* wcschr(const WCHAR* text, WCHAR c) {
    for (;; ++text) {
        // Tested before the end check, so searching for 0 finds the terminator.
        if (*text == c) return text;
        if (!*text) return nullptr;
    }
}

// The cast selects the const overload; without it this function would call itself forever.
WCHAR* wcschr(WCHAR* text, WCHAR c) { return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(text), c)); }

WCHAR* wcsncpy(WCHAR* destination, const WCHAR* source, size_t n) {
    size_t i = 0;
    for (; i < n && source[i]; ++i) destination[i] = source[i];
    for (; i < n; ++i) destination[i] = 0;
    return destination;
}

// The largest size_t serves as no limit, so the comparison ends at a difference or at the
// terminators.
int _wcsicmp(const WCHAR* a, const WCHAR* b) { return _wcsnicmp(a, b, static_cast<size_t>(-1)); }

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        WCHAR x = foldAscii(a[i]), y = foldAscii(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}

int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
    va_list copy;
    // Formatting reads from a copy, which leaves the caller's argument list where it was.
    va_copy(copy, args);
    // The leading :: is needed because the parameter named format hides the function.
    std::u16string text = ::format(format, copy);
    va_end(copy);
    // Null with count 0 asks for the length only; null with any other count is an error.
    if (!buffer) return count == 0 ? static_cast<int>(text.size()) : -1;
    // Strictly less, to leave room for the terminator. With count 5, "abcd" is stored with its
    // zero and answers 4, "abcde" fills the buffer and answers 5, and "abcdef" stores "abcde" and
    // answers -1.
    if (text.size() < count) {
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = 0;
        return static_cast<int>(text.size());
    }
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count), buffer);
    return text.size() == count ? static_cast<int>(count) : -1;
}

int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    int n = _vsnwprintf(buffer, count, format, args);
    va_end(args);
    return n;
}

uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned(WINAPI* start_address)(void*),
                         void* arglist, unsigned initflag, unsigned* thrdaddr) {
    if (!start_address) {
        errno = EINVAL;
        return 0;
    }
    DWORD id = 0;
    HANDLE thread = CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(security), stack_size, start_address, arglist,
                                 initflag, &id);
    if (!thread) {
        // Translates the thread error into errno, the way callers of the run time look for it: an
        // unsupported request becomes EINVAL, any other failure EAGAIN.
        errno = GetLastError() == ERROR_NOT_SUPPORTED ? EINVAL : EAGAIN;
        return 0;
    }
    // The id is optional for the caller and is written only once the thread exists.
    if (thrdaddr) *thrdaddr = id;
    return reinterpret_cast<uintptr_t>(thread);
}
