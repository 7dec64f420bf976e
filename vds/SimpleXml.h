// A small element tree over the configuration XML, built on the in-place pull reader of kyx/core.
//
// Nothing is copied: element names and attribute texts point into the parsed text, which the reader cuts
// with NULs, so the text must outlive the tree (SystemConfigDocument keeps the two together). Text between
// tags is not kept. Deep nesting costs heap, not stack: the parse, the search and the deletion of a tree
// walk it without recursion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kyx/core/SimpleXmlReader.h"
#include "vds/DynamicArray.h"

// A NUL-terminated text; never null (a missing text is the shared empty text).
class SimpleXmlText {
public:
    SimpleXmlText() : text(kEmpty) {}
    SimpleXmlText(const char* text) : text(text ? text : kEmpty) {}

    const char* get() const { return text; }
    operator const char*() const { return text; }
    bool isEmpty() const { return *text == '\0'; }
    // Byte for byte, case-sensitive; a null other is the empty text.
    bool equals(const char* other) const;

    // strtoul in base 10 with a 32-bit unsigned long: white space and a sign accepted, reading stops at the
    // first non-digit, no digits give 0, out of range gives 4294967295, "-12" gives 4294967284. "0x1F" gives
    // 0 (only the 0 is read).
    static uint32_t toUnsigned32(const char* text);
    // strtol in base 10 with a 32-bit long: out of range clamps to INT32_MIN / INT32_MAX.
    static int32_t toSigned32(const char* text);
    // The configuration's sizes: white space (space, tab, CR, LF) and one "-" skipped (the value stays
    // positive); "0x" (lower-case x) selects hexadecimal; leading zeros skipped; decimal digits may carry
    // commas ("1,048,576"); anything else first gives 0; 64-bit arithmetic that wraps.
    static uint64_t toUnsigned64(const char* text);

    uint32_t toUnsigned32() const { return toUnsigned32(text); }
    int32_t toSigned32() const { return toSigned32(text); }
    uint64_t toUnsigned64() const { return toUnsigned64(text); }

private:
    static const char kEmpty[];
    const char* text;
};

// Attributes of one element in document order.
class SimpleXmlAttributeList {
public:
    SimpleXmlAttributeList();

    size_t getCount() const { return items.getCount(); }
    SimpleXmlText getName(size_t index) const;   // empty past the end
    SimpleXmlText getValue(size_t index) const;  // empty past the end
    void add(const char* name, const char* value);
    // The value of the first attribute of that name (byte for byte); the empty text when there is none.
    SimpleXmlText getValueByName(const char* name) const;

private:
    struct Item {
        const char* name;
        const char* value;
    };
    DynamicArray items;
};

class SimpleXmlElement;

// A list of elements. An owning list deletes its elements when it is cleared or destroyed; search results
// are non-owning and only borrow them.
class SimpleXmlElementList {
public:
    explicit SimpleXmlElementList(bool owning = false);
    SimpleXmlElementList(const SimpleXmlElementList&) = delete;
    SimpleXmlElementList& operator=(const SimpleXmlElementList&) = delete;
    ~SimpleXmlElementList();

    bool isOwning() const { return owning; }
    size_t getCount() const { return items.getCount(); }
    // The element at index, or null past the end.
    SimpleXmlElement* getItem(size_t index) const;
    void append(SimpleXmlElement* element);
    void clear();

    // Clears result, then appends every element of source whose name equals name byte for byte, in
    // document order; when recursive, each element's children are searched before its next sibling
    // (pre-order). result must not be owning.
    static void findAll(SimpleXmlElementList& result, const SimpleXmlElementList& source, const char* name,
                        bool recursive);

private:
    static void destroyTree(SimpleXmlElement* root);
    // Drops the last pointer without deleting its element (the deletion walk deletes it itself).
    void removeLastWithoutDeleting();

    bool owning;
    DynamicArray items;
};

class SimpleXmlElement {
public:
    SimpleXmlElement(const char* name, SimpleXmlElement* parent);
    SimpleXmlElement(const SimpleXmlElement&) = delete;
    SimpleXmlElement& operator=(const SimpleXmlElement&) = delete;
    virtual ~SimpleXmlElement();

    SimpleXmlText getName() const { return name; }
    // Null at the top level.
    SimpleXmlElement* getParent() const { return parent; }
    void setParent(SimpleXmlElement* element) { parent = element; }
    SimpleXmlAttributeList& getAttributes() { return attributes; }
    const SimpleXmlAttributeList& getAttributes() const { return attributes; }
    SimpleXmlElementList& getChildren() { return children; }
    const SimpleXmlElementList& getChildren() const { return children; }
    SimpleXmlText getAttribute(const char* attributeName) const { return attributes.getValueByName(attributeName); }

private:
    SimpleXmlText name;
    SimpleXmlElement* parent;
    SimpleXmlAttributeList attributes;
    SimpleXmlElementList children{true};
};

class SimpleXmlDocument {
public:
    SimpleXmlDocument();
    SimpleXmlDocument(const SimpleXmlDocument&) = delete;
    SimpleXmlDocument& operator=(const SimpleXmlDocument&) = delete;
    virtual ~SimpleXmlDocument();

    // The element for a start tag; null (the default) makes the parser create a plain SimpleXmlElement.
    virtual SimpleXmlElement* createElement(const char* name);

    // Replaces the whole tree by the elements of text[0, length). The text is cut in place and must stay
    // alive and unchanged while the tree lives; text[length] must be NUL (the reader's contract). No text or
    // length 0 leaves the document empty. A SimpleXmlException of the reader propagates and leaves the
    // elements built so far in the tree.
    void parse(char* text, size_t length);

    SimpleXmlElementList& getElements() { return elements; }
    const SimpleXmlElementList& getElements() const { return elements; }
    // Deletes every element.
    void clear() { elements.clear(); }

private:
    SimpleXmlElement* newElement(const char* name, SimpleXmlElement* parent);

    SimpleXmlReader reader;
    SimpleXmlElementList elements{true};
};
