// The root of everything the Kyx tree writes as XML: tree nodes and the objects that only describe a node
// (attachments, bus interfaces).
//
// Naming rule of the whole tree: isInstanceOf answers true for the class's own type name (exact,
// case-sensitive) and otherwise asks its base class, so a base type name matches every subclass. The test
// is by type name, never by the serialized (element) name.
#pragma once

class AttributeWriter;

class Serializable {
public:
    Serializable();
    Serializable(const Serializable&) = delete;
    Serializable& operator=(const Serializable&) = delete;
    virtual ~Serializable();

    // Both answer for "Serializable"; subclasses call them for their base part.
    virtual bool isInstanceOf(const char* name) const = 0;
    virtual const char* typeName() const = 0;
    // The XML element name; the type name unless a class says otherwise.
    virtual const char* serializedName() const { return typeName(); }
    // Nothing at this level.
    virtual void writeAttributes(AttributeWriter& writer) const;

    // True when both texts are present and equal byte for byte.
    static bool sameName(const char* a, const char* b);
};
