/*
 * Writes XML attributes, each as a leading space, the name, and a quoted value, into one text
 * stream. beginAttribute and endAttribute frame the value that each write method puts between
 * them. Text passes through writeEscaped and its lookup table, while numbers go straight to the
 * stream and follow whatever number format is set on it. For that reason the method that changes
 * the format puts the defaults back.
 */
#include "kyx/core/XmlAttributeWriter.h"

#include <cstring>

#include "storlib/Addr.h"
#include "storlib/Debug.h"

namespace {

// What each byte becomes in an attribute value: null when it stays as it is.
struct EscapeTable {
    const char* replacement[256] = {};
    constexpr EscapeTable() {
        // Starts at 1 because writeEscaped stops at a NUL before it looks anything up.
        for (int c = 1; c < 32; ++c)
            if (c != '\t' && c != '\n' && c != '\r') replacement[c] = " ";
        // The replacement works byte by byte, so a character encoded in two such bytes becomes two
        // spaces.
        for (int c = 128; c < 256; ++c) replacement[c] = " ";
        replacement[static_cast<unsigned char>('"')] = "&quot;";
        replacement[static_cast<unsigned char>('&')] = "&amp;";
        replacement[static_cast<unsigned char>('\'')] = "&apos;";
        replacement[static_cast<unsigned char>('<')] = "&lt;";
        replacement[static_cast<unsigned char>('>')] = "&gt;";
    }
};

constexpr EscapeTable kEscapes;

}  // namespace

XmlAttributeWriter::XmlAttributeWriter(int32_t initialCapacity) : stream(initialCapacity) {
    traceConstruct("XmlAttributeWriter");
}

XmlAttributeWriter::XmlAttributeWriter(char* buffer, int32_t capacity) : stream(buffer, capacity) {
    traceConstruct("XmlAttributeWriter");
}

XmlAttributeWriter::~XmlAttributeWriter() { traceDestruct("XmlAttributeWriter"); }

// maxCount limits the source bytes, not the longer escaped output. For "a<b" the loop writes the
// run "a" and then "&lt;", moves run behind the "<", and leaves "b" to the final write.
void XmlAttributeWriter::writeEscaped(VStream& out, const char* text, size_t maxCount) {
    if (text == nullptr) return;
    // Runs of bytes that stay as they are go out in one write.
    const char* run = text;
    size_t i = 0;
    // The count is tested before the byte is read, so text without a NUL is fine as long as
    // maxCount stays within it.
    for (; i < maxCount && text[i] != '\0'; ++i) {
        const char* replacement = kEscapes.replacement[static_cast<unsigned char>(text[i])];
        if (replacement == nullptr) continue;
        out.write(run, static_cast<size_t>(text + i - run));
        out.writeString(replacement);
        run = text + i + 1;
    }
    out.write(run, static_cast<size_t>(text + i - run));
}

// The name goes out unescaped, so it must already be a valid attribute name. A field width left
// pending on the stream is used up by the leading space and does not reach the value.
void XmlAttributeWriter::beginAttribute(const char* name) {
    stream.writeChar(' ');
    stream.writeString(name);
    stream.write("=\"", 2);
}

void XmlAttributeWriter::endAttribute() { stream.writeChar('"'); }

void XmlAttributeWriter::writeAddr(const Addr& addr) {
    const struct {
        const char* name;
        uint32_t id;
    } ids[] = {{"adapterID", addr.getAdapterID()},   {"arrayID", addr.getArrayID()},
               {"logicalDriveID", addr.getLogicalDriveID()}, {"channelID", addr.getChannelID()},
               {"deviceID", addr.getDeviceID()},     {"chunkID", addr.getChunkID()}};
    // Unset ids are left out altogether, while an id of 0 is a real value and is written. The
    // attribute order is that of the table.
    for (const auto& id : ids)
        if (id.id != Addr::kUnset) writeUnsigned(id.name, id.id);
}

// Null text still produces the attribute, with an empty value.
void XmlAttributeWriter::writeCountedText(const char* name, uint32_t maxCount, const char* text) {
    beginAttribute(name);
    writeEscaped(stream, text, maxCount);
    endAttribute();
}

void XmlAttributeWriter::writeText(const char* name, const char* text) {
    beginAttribute(name);
    writeEscaped(stream, text, SIZE_MAX);
    endAttribute();
}

void XmlAttributeWriter::writeBool(const char* name, bool value) {
    beginAttribute(name);
    stream.writeString(value ? "true" : "false");
    endAttribute();
}

void XmlAttributeWriter::writeChar(const char* name, char value) {
    beginAttribute(name);
    // A NUL is handled apart because writeEscaped would stop at it and leave the value empty.
    if (value == '\0')
        stream.writeChar(' ');
    else
        writeEscaped(stream, &value, 1);
    endAttribute();
}

void XmlAttributeWriter::writeDouble(const char* name, double value) {
    beginAttribute(name);
    stream.writeDouble(value);
    endAttribute();
}

void XmlAttributeWriter::writeUnsigned64(const char* name, uint64_t value) {
    beginAttribute(name);
    stream.writeUnsigned(value);
    endAttribute();
}

void XmlAttributeWriter::writeSigned64(const char* name, int64_t value) {
    beginAttribute(name);
    stream.writeSigned(value);
    endAttribute();
}

void XmlAttributeWriter::writeBytes(const char* name, const uint8_t* bytes, uint32_t count) {
    beginAttribute(name);
    if (bytes != nullptr && count != 0) {
        // These settings persist over the whole loop: {0, 255} becomes "00 ff", and the empty
        // prefix keeps "0x" away from each pair.
        stream.setMinDigits(2);
        stream.setNumberMode(VStream::NumberMode::Hexadecimal);
        stream.setPrefix("");
        for (uint32_t i = 0; i < count; ++i) {
            if (i != 0) stream.writeChar(' ');
            // Set anew for each byte and only after the separating space, since every write uses
            // the width up.
            stream.setFieldWidth(2);
            stream.writeUnsigned(bytes[i]);
        }
        // Returns the stream to its defaults, so later numbers are decimal again; a format the
        // caller had set before is lost as well.
        stream.resetFormat();
    }
    endAttribute();
}

void XmlAttributeWriter::writeUnsigned(const char* name, uint32_t value) {
    beginAttribute(name);
    stream.writeUnsigned(value);
    endAttribute();
}

void XmlAttributeWriter::writeSigned(const char* name, int32_t value) {
    beginAttribute(name);
    stream.writeSigned(value);
    endAttribute();
}
