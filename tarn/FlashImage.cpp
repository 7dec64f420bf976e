/*
 * Loads a controller flash image and accepts it only if signature, length and checksum agree, and
 * looks up flash chips by their ids. The constructor does all the checking; a rejected file leaves
 * the image bytes empty, which the other methods rely on. Header fields are read from a separate
 * copy of the first 76 bytes.
 */
#include "tarn/FlashImage.h"

#include <cstdio>
#include <cstring>

#include "platform/machine_root.h"
#include "tarn/ByteOrder.h"

using namespace tarnbytes;

namespace {

constexpr char kDirectorySignature[] = "*** CORVANE FLASH DIRECTORY ***";
// The characters without the terminator, which the image need not contain.
constexpr size_t kDirectorySignatureLength = 31;
constexpr size_t kDirectoryPointer = 148;  // offset of the compatibility byte's position, from the directory

bool contains(const uint8_t* bytes, size_t size, const char* text) {
    const size_t n = std::strlen(text);
    // Compares raw bytes because the header may hold zeros, where a string search would stop.
    for (size_t i = 0; i + n <= size; ++i) {
        if (std::memcmp(bytes + i, text, n) == 0) return true;
    }
    return false;
}

}  // namespace

const FlashPart kFlashParts[] = {
    {0x01, 0x3E, "Am29LV008DT"},  {0x01, 0xDA, "I28F008B3-T"},   {0x89, 0xD2, "M29W800DT"},
    {0x20, 0xD7, "M29W800DT"},    {0x20, 0x22D7, "MBM29LV800TE"}, {0x04, 0xDA, "MBM29DL800TA"},
    {0x04, 0x4A, "MBM29LV008TA"}, {0x04, 0x3E, ""},              {0, 0, ""},
};

const FlashPart* findFlashPart(uint32_t manufacturerID, uint32_t deviceID) {
    // The table ends only where both ids are 0, so looking up 0 and 0 answers null.
    for (const FlashPart* p = kFlashParts; p->manufacturerID != 0 || p->deviceID != 0; ++p) {
        if (p->manufacturerID == manufacturerID && p->deviceID == deviceID) return p;
    }
    return nullptr;
}

FlashImage::FlashImage(const char* fileName) {
    FILE* f = fileName != nullptr ? stor::platform::fopen(fileName, "rb") : nullptr;
    if (f == nullptr) return;
    bool ok = std::fread(header, 1, kHeaderSize, f) == kHeaderSize && contains(header, kHeaderSize, kSignature);
    // The length comes from the file: it must cover the header area and may not promise more bytes than
    // the file has, so a corrupt header never makes us reserve memory the file cannot fill.
    const uint32_t length = ok ? get32(header + 56) : 0;
    long fileSize = -1;
    if (ok && std::fseek(f, 0, SEEK_END) == 0) fileSize = std::ftell(f);
    ok = ok && length >= static_cast<uint32_t>(kPayloadOffset) && fileSize >= 0 &&
         length <= static_cast<unsigned long>(fileSize);
    if (ok) {
        // Back to the start, so the image includes the header and offsets in it equal file
        // offsets.
        std::rewind(f);
        image.resize(length);
        ok = std::fread(image.data(), 1, length, f) == length;
    }
    std::fclose(f);
    if (!ok) {
        image.clear();
        return;
    }
    uint32_t sum = 0;
    for (uint8_t b : image) sum = (sum + b) & 0xFFFF;
    // The sum wraps at 16 bits (0xFFFF plus 2 gives 1) but is compared with all 32 bits of the
    // field.
    valid = sum == get32(header + 32);
    if (!valid) image.clear();
}

uint32_t FlashImage::headerWord(int offset) const { return get32(header + offset); }

uint8_t FlashImage::getCompatibilityByte() const {
    const size_t size = image.size();
    // Looks on 32-byte boundaries, and the first match decides. With a directory at 64, byte 212
    // is the position: if it holds 80, the answer is image byte 80.
    for (size_t d = 0; d + kDirectorySignatureLength <= size && d + kDirectoryPointer < size; d += 32) {
        if (std::memcmp(image.data() + d, kDirectorySignature, kDirectorySignatureLength) != 0) continue;
        const size_t c = image[d + kDirectoryPointer];
        return c < size ? image[c] : 0;
    }
    return 0;
}
