// A Writer that records each attribute as name=value with the value's kind, so tests can check which
// attributes a node writes, in which order and through which attribute form.
#pragma once

#include <string>
#include <vector>

#include "storlib/RaidObject.h"
#include "storlib/Writer.h"

// Attributes and nested objects are recorded. Element, address, tree and raw calls are dropped, so
// a test cannot see them here.
class RecordingWriter : public Writer {
public:
    std::vector<std::string> attributes;

    void writeAttribute(const char* n, char v) override { add(n, "char", std::string(1, v)); }
    void writeAttribute(const char* n, unsigned char v) override { add(n, "uchar", std::string(1, char(v))); }
    void writeAttribute(const char* n, long v) override { add(n, "long", std::to_string(v)); }
    void writeAttribute(const char* n, unsigned long v) override { add(n, "ulong", std::to_string(v)); }
    void writeAttribute(const char* n, short v) override { add(n, "short", std::to_string(v)); }
    void writeAttribute(const char* n, unsigned short v) override { add(n, "ushort", std::to_string(v)); }
    void writeAttribute(const char* n, int v) override { add(n, "int", std::to_string(v)); }
    void writeAttribute(const char* n, unsigned int v) override { add(n, "uint", std::to_string(v)); }
    // std::to_string prints six decimals for floating values, so 1.5 is recorded as 1.500000.
    void writeAttribute(const char* n, float v) override { add(n, "float", std::to_string(v)); }
    void writeAttribute(const char* n, double v) override { add(n, "double", std::to_string(v)); }
    void writeAttribute(const char* n, bool v) override { add(n, "bool", v ? "true" : "false"); }
    // The text becomes a std::string, so v must not be null.
    void writeAttribute(const char* n, const char* v) override { add(n, "text", v); }
    // Masks each byte to seven bits in the caller's own buffer, so v must be writable and end in a
    // zero byte. For example 0xC1 becomes 0x41, recorded as A, while 0x80 becomes 0 and ends the
    // recorded text there.
    void writeAttribute(const char* n, char* v) override {
        for (char* p = v; *p != '\0'; ++p) *p = char(*p & 0x7F);
        add(n, "mtext", v);
    }
    void writeElement(const Addr&) override {}
    void writeElement(const Addr*) override {}
    // The nested node writes into this same writer, so its attributes join the list in call order
    // with no mark of where it began.
    void writeObject(const RaidObject& node) override { node.writeTo(this); }
    void writeObject(const RaidObject* node) override { node->writeTo(this); }
    void writeAddrAttributes(const Addr&) override {}
    void writeAddrAttributes(const Addr*) override {}
    void writeTree(const RaidObject&) override {}
    void writeTree(const RaidObject*) override {}
    void writeRaw(const char*) override {}

    // The recorded attributes of one node, joined by blanks.
    static std::string of(const RaidObject& node) {
        // A new writer for each call keeps the attributes of earlier nodes out of the result.
        RecordingWriter w;
        node.writeTo(&w);
        std::string all;
        for (const std::string& a : w.attributes) all += (all.empty() ? "" : " ") + a;
        return all;
    }

private:
    // Builds entries such as slotCount:int=2. Values are not quoted or escaped, so a blank inside
    // a text looks like the blank between two attributes.
    void add(const char* name, const char* kind, const std::string& value) {
        attributes.push_back(std::string(name) + ":" + kind + "=" + value);
    }
};
