// The serialisation interface through which every node of the configuration tree writes itself and
// through which whole trees, task lists and event lists become text. XmlWriter is its implementation.
//
// The `long` and `unsigned long` forms stand for the 32-bit values of the controller interfaces: they are
// separate overloads so calls resolve the same way on every platform, and their values are written as
// 32-bit numbers.
#pragma once

#include "storlib/Addr.h"

class RaidObject;

class Writer {
public:
    virtual ~Writer() = default;

    // Each attribute operation takes the attribute name first.
    virtual void writeAttribute(const char* name, char value) = 0;
    virtual void writeAttribute(const char* name, unsigned char value) = 0;
    virtual void writeAttribute(const char* name, long value) = 0;
    virtual void writeAttribute(const char* name, unsigned long value) = 0;
    virtual void writeAttribute(const char* name, short value) = 0;
    virtual void writeAttribute(const char* name, unsigned short value) = 0;
    virtual void writeAttribute(const char* name, int value) = 0;
    virtual void writeAttribute(const char* name, unsigned int value) = 0;
    virtual void writeAttribute(const char* name, float value) = 0;
    virtual void writeAttribute(const char* name, double value) = 0;
    virtual void writeAttribute(const char* name, bool value) = 0;
    // The text must not be null (pass "" for a missing value).
    virtual void writeAttribute(const char* name, const char* value) = 0;
    // As the constant form, after clearing bit 7 of every byte of the caller's text in place.
    virtual void writeAttribute(const char* name, char* value) = 0;

    // An element holding the six address attributes, closed at once.
    virtual void writeElement(const Addr& a) = 0;
    virtual void writeElement(const Addr* a) = 0;
    // The node's element with its own attributes, closed at once, no children.
    virtual void writeObject(const RaidObject& node) = 0;
    virtual void writeObject(const RaidObject* node) = 0;
    // The six address attributes.
    virtual void writeAddrAttributes(const Addr& a) = 0;
    virtual void writeAddrAttributes(const Addr* a) = 0;
    // The node and all its descendants as nested elements.
    virtual void writeTree(const RaidObject& node) = 0;
    virtual void writeTree(const RaidObject* node) = 0;
    // The text unchanged.
    virtual void writeRaw(const char* text) = 0;
};
