// Controller event records (as KyxPollForEvent and the NVRAM event log deliver them) through the event
// decoding: the input is cut into 328-byte records (the last one padded with zeros), each written as one
// event line the way getEvents writes them. Every line must stay a single well-formed element within the
// longest line the decoding promises.
#include <cstdint>
#include <cstring>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/ops/KyxEvent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ApiXmlWriter out(256);
    size_t before = 0;
    for (size_t at = 0; at < size; at += sizeof(KYX_EVENT_RECORD)) {
        KYX_EVENT_RECORD record;
        std::memset(&record, 0, sizeof record);
        const size_t n = size - at < sizeof record ? size - at : sizeof record;
        std::memcpy(&record, data + at, n);
        if (kyx::kyxEventToXML(3, record, out, static_cast<uint32_t>(at)) != 0) __builtin_trap();
        const char* text = out.getStream().getText();
        const size_t length = out.getStream().getLength();
        const size_t line = length - before;
        if (line > kyx::kKyxEventLineMax || line < 10) __builtin_trap();
        if (std::memcmp(text + before, "\t<event ", 8) != 0 || std::memcmp(text + length - 3, "/>\n", 3) != 0)
            __builtin_trap();
        // Plain ASCII attribute text on the one line: no markup inside values, every value closed.
        size_t quotes = 0;
        for (size_t i = before + 2; i < length - 1; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c >= 128 || c == '<' || (c < 32 && c != '\t')) __builtin_trap();
            quotes += c == '"';
        }
        if (quotes % 2 != 0) __builtin_trap();
        before = length;
    }
    return 0;
}
