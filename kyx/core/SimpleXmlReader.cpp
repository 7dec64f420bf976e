#include "kyx/core/SimpleXmlReader.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "storlib/Debug.h"

namespace {

// Character classes, one table lookup per byte in the scanning loops.
constexpr uint8_t kSpace = 1;         // white space
constexpr uint8_t kEndsElement = 2;   // ends an element name: ">", "/", white space
constexpr uint8_t kEndsAttribute = 4; // ends an attribute name: "=", "/", ">", white space
constexpr uint8_t kEndsEndTag = 8;    // ends the name of an end tag: ">", white space

struct CharClasses {
    uint8_t of[256] = {};
    constexpr CharClasses() {
        for (unsigned char c : {' ', '\t', '\n', '\r'}) of[c] = kSpace | kEndsElement | kEndsAttribute | kEndsEndTag;
        of[static_cast<unsigned char>('>')] = kEndsElement | kEndsAttribute | kEndsEndTag;
        of[static_cast<unsigned char>('/')] = kEndsElement | kEndsAttribute;
        of[static_cast<unsigned char>('=')] = kEndsAttribute;
    }
};

constexpr CharClasses kClasses;

inline bool isA(char c, uint8_t cls) { return (kClasses.of[static_cast<unsigned char>(c)] & cls) != 0; }

inline bool isWhiteSpace(char c) { return isA(c, kSpace); }

// Sixteen bytes at a time where the processor allows and the text has them left; the end of the text is
// always read byte by byte, so no load reaches past it.
#if defined(__SSE2__)
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Bit i set when byte i of the block lies below "@", where every delimiter lies.
inline unsigned belowAt(__m128i block) {
    const __m128i at = _mm_set1_epi8('@');
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(block, at), block))) & 0xFFFFu;
}

inline unsigned equalTo(__m128i block, char c) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(c))));
}
#endif

// The first byte in [p, end) of the class, or end.
inline char* scanTo(char* p, char* end, uint8_t cls) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        for (unsigned candidates = belowAt(load16(p)); candidates != 0; candidates &= candidates - 1) {
            const int i = __builtin_ctz(candidates);
            if (isA(p[i], cls)) return p + i;
        }
        p += 16;
    }
#endif
    while (p < end && !isA(*p, cls)) ++p;
    return p;
}

// The first c in [p, end), or end.
inline char* findChar(char* p, char* end, char c) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const unsigned hits = equalTo(load16(p), c);
        if (hits != 0) return p + __builtin_ctz(hits);
        p += 16;
    }
#endif
    while (end - p >= 4) {
        if (p[0] == c) return p;
        if (p[1] == c) return p + 1;
        if (p[2] == c) return p + 2;
        if (p[3] == c) return p + 3;
        p += 4;
    }
    while (p < end && *p != c) ++p;
    return p;
}


// The C library's isspace in the "C" locale, which strtoul skips before a number.
bool isNumberSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// strtoul/strtol at 32 bits: the magnitude, whether it went past 32 bits, and the sign.
struct Parsed {
    uint64_t magnitude = 0;
    bool tooLarge = false;
    bool negative = false;
};

Parsed parseNumber(const char* text) {
    Parsed result;
    if (text == nullptr) return result;
    const int base = text[0] == '0' && text[1] == 'x' ? 16 : 10;
    const char* p = text;
    while (isNumberSpace(*p)) ++p;
    if (*p == '+' || *p == '-') result.negative = *p++ == '-';
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) p += 2;
    for (int digit; (digit = digitValue(*p)) < base; ++p) {
        if (result.tooLarge) continue;
        result.magnitude = result.magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (result.magnitude > UINT32_MAX) result.tooLarge = true;
    }
    return result;
}

}  // namespace

SimpleXmlException::SimpleXmlException(char c, size_t at) : character(c), offset(at) {
    std::snprintf(message, sizeof message, "malformed XML: unexpected '%c' at offset %zu",
                  static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F ? c : '?', at);
}

SimpleXmlReader::SimpleXmlReader(char* text, size_t length) {
    traceConstruct("SimpleXmlReader");
    init(text, length);
}

SimpleXmlReader::~SimpleXmlReader() { traceDestruct("SimpleXmlReader"); }

void SimpleXmlReader::init(char* text, size_t length) {
    start = pos = text;
    end = text == nullptr ? nullptr : text + length;
    flags = 0;
    saved = 0;
    element = attributeName = attributeValue = nullptr;
}


inline void SimpleXmlReader::skipWhiteSpace() {
    char* p = pos;
    while (p != end && isWhiteSpace(*p)) ++p;
    pos = p;
}

void SimpleXmlReader::raise(const char* at, char character) {
    // Nothing more is read from a malformed text.
    const size_t offset = static_cast<size_t>(at - start);
    pos = end;
    flags = 0;
    saved = 0;
    throw SimpleXmlException(character, offset);
}

// Outside a tag: skips text up to the next "<" and reads the tag that starts there.
inline bool SimpleXmlReader::outsideTag() {
    pos = findChar(pos, end, '<');
    if (atEnd()) return false;
    *pos++ = '\0';

    if (!atEnd() && *pos == '/') {
        ++pos;
        element = pos;
        pos = scanTo(pos, end, kEndsEndTag);
        flags = kEndTag;
        // An end tag cut short by the end of the text still ends its element; its name is terminated
        // by the NUL the caller keeps after the text.
        if (atEnd()) return true;
        const char cut = *pos;
        *pos++ = '\0';
        if (cut != '>') {
            pos = findChar(pos, end, '>');
            if (!atEnd()) ++pos;
        }
        return true;
    }

    element = pos;
    pos = scanTo(pos, end, kEndsElement);
    flags = kStartTag;
    if (atEnd()) return true;
    if (isWhiteSpace(*pos)) {
        *pos++ = '\0';
        skipWhiteSpace();
        if (atEnd()) return true;
    }
    if (*pos == '>') {
        *pos++ = '\0';
        return true;
    }
    if (*pos == '/') {
        const char* slash = pos;
        *pos++ = '\0';
        if (atEnd()) {
            element = nullptr;
            return false;
        }
        if (*pos != '>') raise(slash, '/');
        *pos++ = '\0';
        flags |= kSelfClose | kEndTag;
        return true;
    }
    // The first attribute comes in the same token as its start tag.
    return insideTag(true);
}

// Inside a tag: the end of the tag, "/>", or the next attribute.
inline bool SimpleXmlReader::insideTag(bool readStartTag) {
    skipWhiteSpace();
    if (atEnd()) return flags != 0;
    if (*pos == '>') {
        *pos++ = '\0';
        if (readStartTag) return true;
        return outsideTag();
    }
    if (*pos == '/') {
        const char* slash = pos;
        *pos++ = '\0';
        if (atEnd()) {
            element = nullptr;
            return false;
        }
        if (*pos != '>') raise(slash, '/');
        ++pos;
        flags |= kSelfClose | kEndTag;
        return true;
    }
    return readAttribute();
}

inline bool SimpleXmlReader::readAttribute() {
    attributeName = pos;
    pos = scanTo(pos, end, kEndsAttribute);
    if (atEnd()) {
        attributeName = nullptr;
        return false;
    }
    flags |= kAttribute;
    if (isWhiteSpace(*pos)) {
        *pos++ = '\0';
        skipWhiteSpace();
    }
    if (atEnd()) return true;
    if (*pos != '=') {
        // Terminates the name; the character comes back before the next token is read.
        saved = *pos;
        *pos = '\0';
        return true;
    }
    *pos++ = '\0';
    skipWhiteSpace();
    if (atEnd()) return true;
    const char quote = *pos;
    if (quote != '"' && quote != '\'') raise(pos, quote);
    char* value = ++pos;
    char* closing = findChar(pos, end, quote);
    if (closing == end) {
        pos = end;
        return true;
    }
    *closing = '\0';
    pos = closing + 1;
    attributeValue = value;
    return true;
}

bool SimpleXmlReader::next() {
    attributeName = attributeValue = nullptr;
    if (start == nullptr) return false;
    const bool inside = (flags & kAttribute) != 0;
    if (saved != 0) {
        *pos = saved;
        saved = 0;
    }
    flags = 0;
    return inside ? insideTag(false) : outsideTag();
}

uint32_t SimpleXmlReader::parseUnsigned(const char* text) {
    const Parsed parsed = parseNumber(text);
    if (parsed.tooLarge) return UINT32_MAX;
    const auto magnitude = static_cast<uint32_t>(parsed.magnitude);
    return parsed.negative ? 0u - magnitude : magnitude;
}

int32_t SimpleXmlReader::parseSigned(const char* text) {
    const Parsed parsed = parseNumber(text);
    if (parsed.negative) {
        if (parsed.tooLarge || parsed.magnitude > 0x80000000u) return INT32_MIN;
        return static_cast<int32_t>(0 - static_cast<int64_t>(parsed.magnitude));
    }
    if (parsed.tooLarge || parsed.magnitude > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(parsed.magnitude);
}

uint32_t SimpleXmlReader::toUnsigned() const { return parseUnsigned(attributeValue); }

int32_t SimpleXmlReader::toSigned() const { return parseSigned(attributeValue); }
