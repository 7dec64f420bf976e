// The writer of method output: the attribute writers, the param lines of method data and the status
// elements ("api", "badParam", "misc") that the library reads back into a Ret.
//
// Param lines and status elements write their texts raw (not escaped): method names, parameter texts and
// descriptions come from the library itself.
#pragma once

#include <concepts>
#include <cstdint>

#include "kyx/core/XmlAttributeWriter.h"

class ApiXmlWriter : public XmlAttributeWriter {
public:
    explicit ApiXmlWriter(int32_t initialCapacity);
    ApiXmlWriter(char* buffer, int32_t capacity);
    ~ApiXmlWriter() override;

    // "<param name=\"value\"/>\n": the value in unsigned decimal, as "true"/"false", or the text raw
    // (null gives an empty value).
    void writeParam(const char* name, uint64_t value);
    void writeParam(const char* name, bool value);
    void writeParam(const char* name, const char* text);
    // Any other integer (unsigned long, int ...) as the unsigned 64-bit value, without overload ambiguity.
    template <class T>
        requires(std::integral<T> && !std::same_as<T, bool>)
    void writeParam(const char* name, T value) {
        writeParam(name, static_cast<uint64_t>(value));
    }

    // "<api method=\"name\" returnCode=\"code\"/>"; without a name only returnCode.
    void writeApiResult(const char* method, int32_t returnCode);
    // "<badParam description=\"text\" value=\"value\"/>"; without a description only value.
    void writeBadParam(const char* description, int32_t value);
    // "<misc u32=\"u\" s32=\"s\"/>".
    void writeMisc(uint32_t u32, int32_t s32);

private:
    // name="  (no leading space)
    void beginPair(const char* name);
};
