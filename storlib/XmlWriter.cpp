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

std::string escapeText(const char* value) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p != 0; ++p) {
        if (const char* entity = entityFor(*p))
            out += entity;
        else if (*p < 0x20)
            out += "DELIM";
        else
            out += static_cast<char>(*p);
    }
    return out;
}

std::string formatFloating(double value) {
    const int n = snprintf(nullptr, 0, "%f", value);
    std::string out(static_cast<size_t>(n), '\0');
    snprintf(out.data(), out.size() + 1, "%f", value);
    return out;
}

}  // namespace

char* newXmlText() {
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

void XmlWriter::append(const char* piece, size_t n) {
    if (n == 0) return;
    if (length + n + 1 > capacity) {
        size_t grown = capacity * 2;
        if (grown < 256) grown = 256;
        if (grown < length + n + 1) grown = length + n + 1;
        char* moved = static_cast<char*>(std::realloc(*text, grown));
        if (moved == nullptr) throw std::bad_alloc();
        *text = moved;
        capacity = grown;
    }
    std::memcpy(*text + length, piece, n);
    length += n;
    (*text)[length] = '\0';
}

void XmlWriter::append(const char* piece) { append(piece, std::strlen(piece)); }

void XmlWriter::appendAttribute(const char* name, const char* value, size_t n) {
    std::string attribute;
    attribute.reserve(std::strlen(name) + n + 5);
    attribute += ' ';
    attribute += name;
    attribute += " =\"";
    attribute.append(value, n);
    attribute += '"';
    append(attribute.data(), attribute.size());
}

void XmlWriter::appendNumber(const char* name, long long value) {
    char digits[24];
    const int n = snprintf(digits, sizeof digits, "%lld", value);
    appendAttribute(name, digits, static_cast<size_t>(n));
}

void XmlWriter::appendCharacter(const char* name, unsigned char value) {
    // Control characters are written as themselves here; only NUL cannot be held by the text.
    if (const char* entity = entityFor(value)) {
        appendAttribute(name, entity, std::strlen(entity));
    } else {
        const char c = static_cast<char>(value);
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
    appendNumber(name, static_cast<int32_t>(static_cast<uint32_t>(value)));
}

void XmlWriter::writeAttribute(const char* name, short value) { appendNumber(name, value); }

void XmlWriter::writeAttribute(const char* name, unsigned short value) { appendNumber(name, value); }

void XmlWriter::writeAttribute(const char* name, int value) { appendNumber(name, value); }

void XmlWriter::writeAttribute(const char* name, unsigned int value) {
    appendNumber(name, static_cast<int32_t>(value));
}

void XmlWriter::writeAttribute(const char* name, float value) {
    const std::string s = formatFloating(value);
    appendAttribute(name, s.data(), s.size());
}

void XmlWriter::writeAttribute(const char* name, double value) {
    const std::string s = formatFloating(value);
    appendAttribute(name, s.data(), s.size());
}

void XmlWriter::writeAttribute(const char* name, bool value) {
    // Only the byte value 1 counts as true.
    unsigned char byte;
    std::memcpy(&byte, &value, 1);
    const char* s = byte == 1 ? "true" : "false";
    appendAttribute(name, s, std::strlen(s));
}

void XmlWriter::writeAttribute(const char* name, const char* value) {
    const std::string s = escapeText(value != nullptr ? value : "");
    appendAttribute(name, s.data(), s.size());
}

void XmlWriter::writeAttribute(const char* name, char* value) {
    if (value != nullptr) {
        for (char* p = value; *p != 0; ++p) *p = static_cast<char>(static_cast<unsigned char>(*p) & 0x7F);
    }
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
    node->writeTo(this);
    append("/>");
}

void XmlWriter::writeAddrAttributes(const Addr& a) { writeAddrAttributes(&a); }

void XmlWriter::writeAddrAttributes(const Addr* a) {
    if (a == nullptr) return;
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
    if (raw != nullptr) append(raw);
}
