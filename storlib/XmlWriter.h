// The XML implementation of Writer. It appends to a heap text that belongs to the caller: the caller's
// text variable always holds the complete text (the writer may move it while growing), and the caller
// releases it with StorLib::freeBuffer (or freeXmlText) once the writer is done.
//
// Syntax: every attribute is written as ` name ="value"` (a blank, the name, a blank, the equals sign and
// the quoted value); text values escape " & ' < > as entities and write control bytes 0x01-0x1F as
// "DELIM"; elements have no indentation and there is no XML declaration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storlib/Writer.h"

// A fresh, empty heap text for an XmlWriter, and its release.
char* newXmlText();
void freeXmlText(char* text);

class XmlWriter : public Writer {
public:
    // text must hold a heap text from newXmlText (a null one is replaced by a fresh text); the writer
    // empties it.
    explicit XmlWriter(char** text);
    XmlWriter(const XmlWriter&) = delete;
    XmlWriter& operator=(const XmlWriter&) = delete;
    ~XmlWriter() override = default;

    void writeAttribute(const char* name, char value) override;
    void writeAttribute(const char* name, unsigned char value) override;
    void writeAttribute(const char* name, long value) override;
    void writeAttribute(const char* name, unsigned long value) override;
    void writeAttribute(const char* name, short value) override;
    void writeAttribute(const char* name, unsigned short value) override;
    void writeAttribute(const char* name, int value) override;
    void writeAttribute(const char* name, unsigned int value) override;
    void writeAttribute(const char* name, float value) override;
    void writeAttribute(const char* name, double value) override;
    void writeAttribute(const char* name, bool value) override;
    void writeAttribute(const char* name, const char* value) override;
    void writeAttribute(const char* name, char* value) override;

    void writeElement(const Addr& a) override;
    void writeElement(const Addr* a) override;
    void writeObject(const RaidObject& node) override;
    void writeObject(const RaidObject* node) override;
    void writeAddrAttributes(const Addr& a) override;
    void writeAddrAttributes(const Addr* a) override;
    void writeTree(const RaidObject& node) override;
    void writeTree(const RaidObject* node) override;
    void writeRaw(const char* text) override;

private:
    // Makes room for `more` bytes and the terminator behind the current text; answers where they go.
    char* room(size_t more);
    void append(const char* piece, size_t length);
    void append(const char* piece);
    // Writes ` name ="` into the text; the caller appends the value and closes it with closeAttribute.
    void openAttribute(const char* name);
    void closeAttribute();
    void appendAttribute(const char* name, const char* value, size_t length);
    void appendNumber(const char* name, int32_t value);
    void appendCharacter(const char* name, unsigned char value);
    void appendEscaped(const char* value);
    void appendFloating(const char* name, double value);

    char** text;
    size_t length = 0;
    size_t capacity = 1;
};
