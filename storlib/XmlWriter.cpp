/*
 * Builds XML in a heap text owned by the caller, through a double pointer so the caller's variable
 * follows each reallocation. The public overloads narrow their values to a few private helpers,
 * which ask room for space, write at the pointer it answers and then advance length. Between calls
 * the text ends in a NUL at index length. Nodes are written by calling back: the writer opens the
 * tag, the node adds its attributes through the same writer, and the writer then closes the tag.
 */
#include "storlib/XmlWriter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "storlib/RaidObject.h"

namespace {

// The entity for a character that XML text cannot hold as itself, or null.
const char* entityFor(unsigned char c) {
    // The callers treat null differently: appendEscaped writes "DELIM", appendCharacter writes the
    // byte itself.
    switch (c) {
        case '"':
            return "&quot;";
        case '&':
            return "&amp;";
        case '\'':
            return "&apos;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        default:
            return nullptr;
    }
}

// Bytes that text values cannot carry as themselves: the five markup characters and control bytes.
struct EscapeTable {
    // Indexed by unsigned byte. A byte marked here without a case in entityFor comes out as
    // "DELIM". Entry 0 stays false, so scans must test for the terminator themselves.
    bool special[256] = {};
    constexpr EscapeTable() {
        for (int c = 1; c < 0x20; ++c) special[c] = true;
        special[static_cast<unsigned char>('"')] = true;
        special[static_cast<unsigned char>('&')] = true;
        special[static_cast<unsigned char>('\'')] = true;
        special[static_cast<unsigned char>('<')] = true;
        special[static_cast<unsigned char>('>')] = true;
    }
};
constexpr EscapeTable kEscape;

// Writes the decimal digits of `value` so that they end at `end`; answers where they start.
char* formatDecimal(int32_t value, char* end) {
    // Through the unsigned magnitude, so the smallest value has no positive counterpart to overflow.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char* p = end;
    // The body runs at least once, so 0 gives "0". No terminator is written; the caller takes the
    // length from the two pointers.
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = '-';
    return p;
}

}  // namespace

char* newXmlText() {
    // Must come from malloc, since room reallocates it and freeXmlText frees it. The one byte
    // matches the writer's initial capacity of 1.
    char* text = static_cast<char*>(std::malloc(1));
    if (text == nullptr) throw std::bad_alloc();
    text[0] = '\0';
    return text;
}

void freeXmlText(char* text) { std::free(text); }

XmlWriter::XmlWriter(char** t) : text(t) {
    if (*text == nullptr) *text = newXmlText();
    (*text)[0] = '\0';
}

// Leaves length alone; the caller advances it after writing. The answered pointer holds only until
// the next call, which may move the text. From capacity 1, a request for 10 bytes grows to 256; at
// capacity 256 and length 250, a request for 300 needs 551, more than the doubled 512, so 551 is
// taken.
char* XmlWriter::room(size_t more) {
    if (length + more + 1 > capacity) {
        size_t grown = capacity * 2;
        if (grown < 256) grown = 256;
        if (grown < length + more + 1) grown = length + more + 1;
        // The result is kept apart so that on failure *text still points to the old block, which
        // the caller can release.
        char* moved = static_cast<char*>(std::realloc(*text, grown));
        if (moved == nullptr) throw std::bad_alloc();
        *text = moved;
        capacity = grown;
    }
    return *text + length;
}

// The piece must not lie inside the text itself, because room may move the text before the copy.
void XmlWriter::append(const char* piece, size_t n) {
    if (n == 0) return;
    std::memcpy(room(n), piece, n);
    length += n;
    (*text)[length] = '\0';
}

void XmlWriter::append(const char* piece) { append(piece, std::strlen(piece)); }

void XmlWriter::openAttribute(const char* name) {
    const size_t n = std::strlen(name);
    // The 4 covers the leading blank and the three characters after the name; room adds the
    // terminator itself.
    char* p = room(n + 4);
    *p++ = ' ';
    std::memcpy(p, name, n);
    p += n;
    std::memcpy(p, " =\"", 3);
    p[3] = '\0';
    length += n + 4;
}

void XmlWriter::closeAttribute() {
    char* p = room(1);
    p[0] = '"';
    p[1] = '\0';
    length += 1;
}

// Copies the value without escaping, so callers pass only digits, fixed words or ready entities.
void XmlWriter::appendAttribute(const char* name, const char* value, size_t n) {
    openAttribute(name);
    char* p = room(n + 1);
    std::memcpy(p, value, n);
    p[n] = '"';
    p[n + 1] = '\0';
    length += n + 1;
}

void XmlWriter::appendNumber(const char* name, int32_t value) {
    // Fits the longest case, "-2147483648", at 11 characters.
    char digits[12];
    char* end = digits + sizeof digits;
    const char* start = formatDecimal(value, end);
    appendAttribute(name, start, static_cast<size_t>(end - start));
}

// For example, a<b followed by byte 0x07 becomes a&lt;bDELIM. Bytes from 0x80 up are copied
// unchanged.
void XmlWriter::appendEscaped(const char* value) {
    // Runs of plain bytes are copied whole; each special byte becomes its entity or "DELIM".
    const auto* p = reinterpret_cast<const unsigned char*>(value);
    for (;;) {
        const unsigned char* run = p;
        while (*p != 0 && !kEscape.special[*p]) ++p;
        const size_t plain = static_cast<size_t>(p - run);
        if (plain != 0) {
            char* out = room(plain);
            std::memcpy(out, run, plain);
            out[plain] = '\0';
            length += plain;
        }
        if (*p == 0) break;
        const char* entity = entityFor(*p);
        if (entity == nullptr) entity = "DELIM";
        const size_t n = std::strlen(entity);
        char* out = room(n);
        // The extra byte copied is the entity's own NUL, which keeps the text terminated.
        std::memcpy(out, entity, n + 1);
        length += n;
        ++p;
    }
}

void XmlWriter::appendFloating(const char* name, double value) {
    // "%f" of the largest double takes 316 characters.
    char digits[400];
    const int n = snprintf(digits, sizeof digits, "%f", value);
    if (n >= 0 && static_cast<size_t>(n) < sizeof digits) {
        appendAttribute(name, digits, static_cast<size_t>(n));
        return;
    }
    // Fallback when the digits did not fit: the first snprintf only measures, the second fills a
    // string of that size.
    const std::string s = [value] {
        const int size = snprintf(nullptr, 0, "%f", value);
        std::string out(static_cast<size_t>(size), '\0');
        snprintf(out.data(), out.size() + 1, "%f", value);
        return out;
    }();
    appendAttribute(name, s.data(), s.size());
}

void XmlWriter::appendCharacter(const char* name, unsigned char value) {
    // Control characters are written as themselves here; only NUL cannot be held by the text.
    if (const char* entity = entityFor(value)) {
        appendAttribute(name, entity, std::strlen(entity));
    } else {
        const char c = static_cast<char>(value);
        // A NUL gives an empty value.
        appendAttribute(name, &c, value == 0 ? 0 : 1);
    }
}

void XmlWriter::writeAttribute(const char* name, char value) {
    appendCharacter(name, static_cast<unsigned char>(value));
}

void XmlWriter::writeAttribute(const char* name, unsigned char value) { appendCharacter(name, value); }

// The long forms carry 32-bit values: only their low 32 bits are written, as a signed number.
void XmlWriter::writeAttribute(const char* name, long value) {
    appendNumber(name, static_cast<int32_t>(static_cast<uint32_t>(value)));
}

void XmlWriter::writeAttribute(const char* name, unsigned long value) {
    // Values above 2147483647 come out negative: 3000000000 is written as -1294967296.
    appendNumber(name, static_cast<int32_t>(static_cast<uint32_t>(value)));
}

void XmlWriter::writeAttribute(const char* name, short value) { appendNumber(name, value); }

void XmlWriter::writeAttribute(const char* name, unsigned short value) { appendNumber(name, value); }

void XmlWriter::writeAttribute(const char* name, int value) { appendNumber(name, value); }

void XmlWriter::writeAttribute(const char* name, unsigned int value) {
    appendNumber(name, static_cast<int32_t>(value));
}

void XmlWriter::writeAttribute(const char* name, float value) { appendFloating(name, value); }

void XmlWriter::writeAttribute(const char* name, double value) { appendFloating(name, value); }

void XmlWriter::writeAttribute(const char* name, bool value) {
    // Only the byte value 1 counts as true.
    unsigned char byte;
    // The byte is copied out because testing a bool that holds something other than 0 or 1 is
    // undefined.
    std::memcpy(&byte, &value, 1);
    if (byte == 1)
        appendAttribute(name, "true", 4);
    else
        appendAttribute(name, "false", 5);
}

void XmlWriter::writeAttribute(const char* name, const char* value) {
    openAttribute(name);
    // Null gives an empty value, like "".
    if (value != nullptr) appendEscaped(value);
    closeAttribute();
}

void XmlWriter::writeAttribute(const char* name, char* value) {
    if (value != nullptr) {
        // Masking comes before escaping because it can produce markup: 0xBC becomes '<', which is
        // then written as an entity.
        for (char* p = value; *p != 0; ++p) *p = static_cast<char>(static_cast<unsigned char>(*p) & 0x7F);
    }
    // Without the cast this overload would call itself for ever.
    writeAttribute(name, static_cast<const char*>(value));
}

void XmlWriter::writeElement(const Addr& a) { writeElement(&a); }

void XmlWriter::writeElement(const Addr* a) {
    if (a == nullptr) return;
    append("<");
    append(a->serializedName());
    writeAddrAttributes(a);
    append("/>");
}

void XmlWriter::writeObject(const RaidObject& node) { writeObject(&node); }

void XmlWriter::writeObject(const RaidObject* node) {
    if (node == nullptr) return;
    append("<");
    append(node->serializedName());
    // The tag is still open here, so the node may add only attributes.
    node->writeTo(this);
    append("/>");
}

void XmlWriter::writeAddrAttributes(const Addr& a) { writeAddrAttributes(&a); }

void XmlWriter::writeAddrAttributes(const Addr* a) {
    if (a == nullptr) return;
    // The casts select the unsigned long overload, so an id with all 32 bits set is written as -1.
    writeAttribute("adapterID", static_cast<unsigned long>(a->getAdapterID()));
    writeAttribute("arrayID", static_cast<unsigned long>(a->getArrayID()));
    writeAttribute("logicalDriveID", static_cast<unsigned long>(a->getLogicalDriveID()));
    writeAttribute("channelID", static_cast<unsigned long>(a->getChannelID()));
    writeAttribute("deviceID", static_cast<unsigned long>(a->getDeviceID()));
    writeAttribute("chunkID", static_cast<unsigned long>(a->getChunkID()));
}

void XmlWriter::writeTree(const RaidObject& node) { writeTree(&node); }

void XmlWriter::writeTree(const RaidObject* node) {
    if (node == nullptr) return;
    const char* name = node->serializedName();
    append("<");
    append(name);
    node->writeTo(this);
    // Decided after the attributes, while the tag is open: a leaf ends in "/>", a parent in ">"
    // with its children on the following lines. Null children write nothing.
    const size_t count = node->getChildCount();
    if (count == 0) {
        append("/>\n");
        return;
    }
    append(">\n");
    for (size_t i = 0; i < count; ++i) writeTree(node->getChild(i));
    append("</");
    append(name);
    append(">\n");
}

void XmlWriter::writeRaw(const char* raw) {
    // Nothing is escaped, so the caller must pass text that fits at this point of the XML.
    if (raw != nullptr) append(raw);
}
