// UTF-16 <-> UTF-8 for the W entry points. Unpaired surrogates and malformed bytes become U+FFFD.
#include "platform/linux/internal.h"

namespace stor::platform::detail {

// Converts strings between the two encodings, one code point at a time. Both narrow overloads end
// in appendUtf8, which appends to the caller's string and reports whether it had to replace
// anything; narrow drops that report. widen goes the other way and resumes one byte after a
// sequence it rejects. A null pointer narrows to an empty string.
std::string narrow(const char16_t* text) { return text ? narrow(std::u16string_view(text)) : std::string(); }

bool appendUtf8(std::u16string_view text, std::string& out) {
    bool valid = true;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high surrogate counts only with a low one right after it. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, and the extra increment skips the second unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            valid = false;
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E9 becomes C3 A9: the top bits go in the lead byte and the low six in the
            // continuation byte.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return valid;
}

std::string narrow(std::u16string_view text) {
    std::string out;
    appendUtf8(text, out);
    return out;
}

std::u16string widen(std::string_view text) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        uint32_t c = byte(i);
        // The lead byte tells how many continuation bytes follow. 9 marks a byte that cannot start
        // a sequence, such as a stray continuation byte.
        size_t extra = c < 0x80             ? 0
                       : (c & 0xE0) == 0xC0 ? 1
                       : (c & 0xF0) == 0xE0 ? 2
                       : (c & 0xF8) == 0xF0 ? 3
                                            : 9;
        if (extra == 0) {
            out += static_cast<char16_t>(c);
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text yields one U+FFFD for each of its bytes: E2 82
        // alone gives two.
        if (extra == 9 || i + extra >= text.size()) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte: masks 0x1F, 0x0F and 0x07 for one, two and
        // three continuation bytes.
        c &= 0x3F >> extra;
        bool ok = true;
        for (size_t k = 1; k <= extra; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (byte(i + k) & 0x3F);
        }
        if (!ok) {
            out += u'\uFFFD';
            // Only the lead byte is skipped, so the byte that broke the sequence is decoded
            // afresh: C3 41 gives U+FFFD and then 'A'.
            ++i;
            continue;
        }
        i += extra + 1;
        if (c >= 0x10000) {
            // Splits into a surrogate pair: 0x1F600 leaves 0xF600, which gives D83D and DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace stor::platform::detail
