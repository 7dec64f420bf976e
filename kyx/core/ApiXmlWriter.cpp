/*
 * Formats parameter lines and status elements directly onto the stream held by the base writer.
 * Each method emits a complete element, built from literal pieces and beginPair, which opens an
 * attribute and leaves the closing quote to its caller. Parameter lines end with a line break,
 * while status elements do not.
 */
#include "kyx/core/ApiXmlWriter.h"

#include "storlib/Debug.h"

ApiXmlWriter::ApiXmlWriter(int32_t initialCapacity) : XmlAttributeWriter(initialCapacity) {
    traceConstruct("ApiXmlWriter");
}

ApiXmlWriter::ApiXmlWriter(char* buffer, int32_t capacity) : XmlAttributeWriter(buffer, capacity) {
    traceConstruct("ApiXmlWriter");
}

ApiXmlWriter::~ApiXmlWriter() { traceDestruct("ApiXmlWriter"); }

void ApiXmlWriter::beginPair(const char* name) {
    stream.writeString(name);
    // The length 2 covers the equals sign and the opening quote.
    stream.write("=\"", 2);
}

// Signed values arrive here converted by the header's template, so an int of -1 is written as
// 18446744073709551615.
void ApiXmlWriter::writeParam(const char* name, uint64_t value) {
    stream.writeString("<param ");
    beginPair(name);
    stream.writeUnsigned(value);
    stream.writeString("\"/>\n");
}

void ApiXmlWriter::writeParam(const char* name, bool value) {
    stream.writeString("<param ");
    beginPair(name);
    stream.writeString(value ? "true" : "false");
    stream.writeString("\"/>\n");
}

void ApiXmlWriter::writeParam(const char* name, const char* text) {
    stream.writeString("<param ");
    beginPair(name);
    stream.writeString(text);
    stream.writeString("\"/>\n");
}

void ApiXmlWriter::writeApiResult(const char* method, int32_t returnCode) {
    stream.writeString("<api ");
    if (method != nullptr) {
        beginPair("method");
        stream.writeString(method);
        // beginPair adds no leading space, so the one after this closing quote separates method
        // from returnCode.
        stream.writeString("\" ");
    }
    beginPair("returnCode");
    stream.writeSigned(returnCode);
    stream.writeString("\"/>");
}

void ApiXmlWriter::writeBadParam(const char* description, int32_t value) {
    stream.writeString("<badParam");
    if (description != nullptr) {
        // The space comes before each attribute here, so the element is well formed with or
        // without a description.
        stream.writeChar(' ');
        beginPair("description");
        stream.writeString(description);
        stream.writeChar('"');
    }
    stream.writeChar(' ');
    beginPair("value");
    stream.writeSigned(value);
    stream.writeString("\"/>");
}

// The two values keep their own signedness: 5 and -1 give u32="5" and s32="-1".
void ApiXmlWriter::writeMisc(uint32_t u32, int32_t s32) {
    stream.writeString("<misc ");
    beginPair("u32");
    stream.writeUnsigned(u32);
    stream.writeString("\" ");
    beginPair("s32");
    stream.writeSigned(s32);
    stream.writeString("\"/>");
}
