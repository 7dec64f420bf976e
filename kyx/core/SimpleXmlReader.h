// An in-place pull tokenizer for the small XML texts the Kyx library reads (requests, method parameters,
// status). It walks the text token by token and hands out element names, attribute names and values as
// pointers into the text, which it cuts up with NUL characters as it goes.
//
// Contract with callers:
// - The reader touches only [text, text + length). A name or value that ends at the end of the text is
//   terminated by the byte at text[length], which must be NUL: hand the reader a text with a NUL after
//   its length (copy a request that lacks one). The reader never reads or writes that byte itself.
// - Names and values stay valid while the text lives and is not read again.
// - Nothing is decoded or validated beyond the tokenizing: entity references come back as written,
//   declarations and comments are read as ordinary tags, and nobody checks that tags balance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

// A malformed tag: the offending character and its byte offset from the start of the text.
class SimpleXmlException : public std::exception {
public:
    SimpleXmlException(char character, size_t offset);
    char getCharacter() const { return character; }
    size_t getOffset() const { return offset; }
    const char* what() const noexcept override { return message; }

private:
    char character;
    size_t offset;
    char message[64];
};

class SimpleXmlReader {
public:
    // Flags of a token, combined.
    static constexpr unsigned kStartTag = 1;   // a start tag was read
    static constexpr unsigned kAttribute = 2;  // an attribute was read
    static constexpr unsigned kSelfClose = 4;  // the element closed itself ("/>")
    static constexpr unsigned kEndTag = 8;     // an end tag was read (also with kSelfClose)

    SimpleXmlReader(char* text, size_t length);
    SimpleXmlReader(const SimpleXmlReader&) = delete;
    SimpleXmlReader& operator=(const SimpleXmlReader&) = delete;
    virtual ~SimpleXmlReader();

    // Positions the reader at the start of another text; a null text yields no token.
    void init(char* text, size_t length);

    // Advances to the next token; false when there is none. Raises SimpleXmlException on an unquoted
    // attribute value or a "/" inside a tag that is not followed by ">".
    bool next();

    // False for a reader set over no text (a null pointer).
    bool hasText() const { return start != nullptr; }

    unsigned getFlags() const { return flags; }
    // The element the last token belongs to (attribute tokens and "/>" report their element).
    const char* getElementName() const { return element; }
    // The attribute of the last token; null when it read none.
    const char* getAttributeName() const { return attributeName; }
    // Null for an attribute without value (no "=", or a value without closing quote).
    const char* getAttributeValue() const { return attributeValue; }

    // The current value as a 32-bit number with the C library's strtoul/strtol rules at 32 bits: a value
    // beginning "0x" is hexadecimal, any other decimal; leading white space and a sign are accepted, out of
    // range values saturate, no value gives 0. So "-1" gives 4294967295 and "0X1f" gives 0.
    uint32_t toUnsigned() const;
    int32_t toSigned() const;

    // The same conversions over any text (null gives 0).
    static uint32_t parseUnsigned(const char* text);
    static int32_t parseSigned(const char* text);

private:
    bool outsideTag();
    bool insideTag(bool readStartTag);
    bool readAttribute();
    bool atEnd() const { return pos >= end; }
    void skipWhiteSpace();
    [[noreturn]] void raise(const char* at, char character);

    char* start = nullptr;
    char* end = nullptr;
    char* pos = nullptr;
    unsigned flags = 0;
    char saved = 0;
    char* element = nullptr;
    char* attributeName = nullptr;
    char* attributeValue = nullptr;
};
