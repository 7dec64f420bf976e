// The interface through which every node of the Kyx tree writes its attributes.
//
// Each writer adds one attribute: a space, the name as given, "=", and the value in double quotes.
// Text values are escaped (XmlAttributeWriter says how); names are written as given.
#pragma once

#include <cstdint>

class Addr;

class AttributeWriter {
public:
    virtual ~AttributeWriter() = default;

    // For each of adapterID, arrayID, logicalDriveID, channelID, deviceID and chunkID, in this order,
    // whose id is set: an attribute of that name with the id in unsigned decimal.
    virtual void writeAddr(const Addr& addr) = 0;
    // The text escaped, up to maxCount bytes or its first NUL; a null text gives an empty value.
    virtual void writeCountedText(const char* name, uint32_t maxCount, const char* text) = 0;
    // The text escaped up to its NUL; a null text gives an empty value.
    virtual void writeText(const char* name, const char* text) = 0;
    // "true" or "false".
    virtual void writeBool(const char* name, bool value) = 0;
    // The character escaped; a NUL becomes a space.
    virtual void writeChar(const char* name, char value) = 0;
    virtual void writeDouble(const char* name, double value) = 0;
    virtual void writeUnsigned64(const char* name, uint64_t value) = 0;
    virtual void writeSigned64(const char* name, int64_t value) = 0;
};
