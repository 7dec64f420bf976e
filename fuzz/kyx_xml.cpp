// The Kyx pull reader over any text, read the way the status reader reads it: every token, its element,
// attribute and value, and the value as both number conversions. The text gets the NUL behind its
// length that every caller of the reader provides; the reader must never touch that byte.
#include <cstdint>
#include <cstring>
#include <memory>

#include "kyx/core/SimpleXmlReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto text = std::make_unique<char[]>(size + 1);
    if (size != 0) std::memcpy(text.get(), data, size);
    text[size] = '\0';
    SimpleXmlReader reader(text.get(), size);
    try {
        while (reader.next()) {
            size_t seen = 0;
            for (const char* s : {reader.getElementName(), reader.getAttributeName(), reader.getAttributeValue()})
                if (s != nullptr) seen += std::strlen(s);
            if (seen > size) __builtin_trap();
            (void)reader.toUnsigned();
            (void)reader.toSigned();
        }
    } catch (const SimpleXmlException& e) {
        if (e.getOffset() >= size) __builtin_trap();
        if (reader.next()) __builtin_trap();  // nothing more is read from a malformed text
    }
    if (text[size] != '\0') __builtin_trap();
    return 0;
}
