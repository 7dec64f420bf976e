/*
 * Cuts identity texts out of raw device answers held in byte buffers. The readers keep no state
 * and check each offset against the number of bytes returned before reading, so a short answer
 * yields an unset, empty or shortened result instead of a read past the buffer. The FRU reader
 * walks two pages side by side, taking types and counts from one and texts from the other.
 */
#include "kyx/ops/KyxDeviceData.h"

#include <algorithm>

#include "kyx/ops/KyxMaps.h"

namespace kyx {

namespace {

// A fixed identity field: trailing blanks removed; a byte below 20 or from 128 up empties it.
std::string identityField(const uint8_t* bytes, size_t n) {
    std::string text(reinterpret_cast<const char*>(bytes), n);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    for (char c : text)
        if (static_cast<signed char>(c) < 20) return std::string();
    return text;
}

// Text of a fixed field inside a buffer: up to its first zero byte, trailing white space trimmed. A field
// running past the end of the buffer is cut there.
std::string descriptorText(const uint8_t* buffer, size_t length, size_t offset, size_t n) {
    std::string text;
    for (size_t i = offset; i < offset + n && i < length && buffer[i] != 0; ++i) text += char(buffer[i]);
    trimTrailing(text);
    return text;
}

size_t headerStep(const uint8_t* header) { return 4 + size_t(header[3]) + size_t(header[2]) * 65536; }

}  // namespace

VekIdentity vekIdentityOf(const uint8_t* inquiry, size_t returned) {
    VekIdentity identity;
    if (inquiry == nullptr) return identity;
    // The field ends at byte 44. With 43 bytes returned the value stays unset, which differs from
    // a field that was read and came out empty.
    if (returned >= 36 + 8) identity.serialNumber = identityField(inquiry + 36, 8);
    if (returned >= 114 + 12) identity.fruNumber = identityField(inquiry + 114, 12);
    return identity;
}

size_t vpdPageLength(const uint8_t* page, size_t returned) {
    if (page == nullptr || returned < 4) return 0;
    return page[3];
}

bool vpdPageListed(const uint8_t* supportedPages, size_t returned, uint8_t page) {
    // Page codes start at byte 4. An answer under 4 bytes has length 0, so end is at most 4 and
    // the loop does not run.
    const size_t end = std::min(returned, 4 + vpdPageLength(supportedPages, returned));
    for (size_t i = 4; i < end; ++i)
        if (supportedPages[i] == page) return true;
    return false;
}

std::string unitSerialNumberOf(const uint8_t* page80, size_t returned, bool only8) {
    size_t length = vpdPageLength(page80, returned);
    // The test against 4 keeps the unsigned subtraction from wrapping. With 12 bytes returned and
    // a claimed length of 20, 8 bytes are used.
    length = std::min(length, returned > 4 ? returned - 4 : 0);
    if (only8) length = std::min<size_t>(length, 8);
    return length == 0 ? std::string() : cleanFixedField(reinterpret_cast<const char*>(page80 + 4), length);
}

std::vector<FruTexts> fruTextsOf(const uint8_t* page1, size_t length1, const uint8_t* page7, size_t length7) {
    constexpr size_t kDescriptorSize = 68;
    std::vector<FruTexts> records;
    // Byte 10 is read next, so page 1 must hold at least 11 bytes.
    if (page1 == nullptr || page7 == nullptr || length1 < 11) return records;
    const unsigned headers = page1[10];
    size_t header = 48;
    size_t group = 8;
    for (unsigned h = 0; h < headers; ++h) {
        if (header + 4 > length1 || group + 4 > length7) break;
        const uint8_t itemType = page1[header];
        const unsigned elements = page1[header + 1];
        for (unsigned i = 0; i < elements; ++i) {
            // Each group has 8 bytes ahead of its descriptors: for a group at 8, element 1 starts
            // at 8 + 8 + 68 = 84.
            const size_t descriptor = group + 8 + size_t(i) * kDescriptorSize;
            if (descriptor >= length7) break;
            FruTexts fru;
            fru.type = descriptorText(page7, length7, descriptor + 63, 5);
            // Skipped elements still count, so itemNumber stays the element's position within its
            // type.
            if (fru.type.empty()) continue;
            fru.itemType = itemType;
            fru.itemNumber = i;
            fru.partNumber = descriptorText(page7, length7, descriptor + 7, 16);
            fru.serialNumber = descriptorText(page7, length7, descriptor + 23, 16);
            fru.vendor = descriptorText(page7, length7, descriptor + 39, 12);
            fru.dateOfManufacture = descriptorText(page7, length7, descriptor + 51, 12);
            records.push_back(std::move(fru));
        }
        header += headerStep(page1 + header);
        group += headerStep(page7 + group);
    }
    return records;
}

}  // namespace kyx
