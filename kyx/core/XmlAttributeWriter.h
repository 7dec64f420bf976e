// The XML implementation of AttributeWriter over a text stream (growable, or fixed over a caller's buffer).
//
// Escaping of text values: '"' "&quot;", '&' "&amp;", '\'' "&apos;", '<' "&lt;", '>' "&gt;"; the control
// bytes 1-8, 11, 12 and 14-31 and every byte from 128 to 255 become a space; tab, line feed, carriage
// return and every other byte stay as they are. So every text written here is plain ASCII.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kyx/core/AttributeWriter.h"
#include "kyx/core/VStream.h"

class XmlAttributeWriter : public AttributeWriter {
public:
    // Over a growable stream of that initial capacity.
    explicit XmlAttributeWriter(int32_t initialCapacity);
    // Over the caller's buffer (a fixed stream); a null buffer or capacity 0 gives a growable stream.
    XmlAttributeWriter(char* buffer, int32_t capacity);
    XmlAttributeWriter(const XmlAttributeWriter&) = delete;
    XmlAttributeWriter& operator=(const XmlAttributeWriter&) = delete;
    ~XmlAttributeWriter() override;

    void writeAddr(const Addr& addr) override;
    void writeCountedText(const char* name, uint32_t maxCount, const char* text) override;
    void writeText(const char* name, const char* text) override;
    void writeBool(const char* name, bool value) override;
    void writeChar(const char* name, char value) override;
    void writeDouble(const char* name, double value) override;
    void writeUnsigned64(const char* name, uint64_t value) override;
    void writeSigned64(const char* name, int64_t value) override;

    // Each byte as two lowercase hexadecimal digits, one space between bytes; count 0 gives an empty value.
    virtual void writeBytes(const char* name, const uint8_t* bytes, uint32_t count);
    virtual void writeUnsigned(const char* name, uint32_t value);
    virtual void writeSigned(const char* name, int32_t value);

    VStream& getStream() { return stream; }
    const VStream& getStream() const { return stream; }

    // The escaped form of up to maxCount bytes of text (stopping at a NUL), written to the stream.
    static void writeEscaped(VStream& out, const char* text, size_t maxCount);

protected:
    // " name=\"" and, after the value, "\"".
    void beginAttribute(const char* name);
    void endAttribute();

    VStream stream;
};
