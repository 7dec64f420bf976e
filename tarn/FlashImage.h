// A controller flash image file and the flash chips a controller may carry.
//
// File layout (little-endian): a 76-byte header that holds the text "Corvane User Flash Image" somewhere,
// with the checksum at 32 (the 16-bit sum of every byte of the image, this field's own bytes included;
// upper half 0), the PCI vendor, device, subsystem vendor and subsystem ids at 40, 44, 48 and 52 and the
// image length (header included) at 56; the payload written to the controller starts at 96.
#pragma once

#include <cstdint>
#include <vector>

class FlashImage {
public:
    static constexpr int kHeaderSize = 76;
    static constexpr int kPayloadOffset = 96;
    static constexpr char kSignature[] = "Corvane User Flash Image";

    // Reads and checks the file (opened read-only, so a write-protected image can be flashed); the file is
    // closed again whatever happens.
    explicit FlashImage(const char* fileName);

    bool isValid() const { return valid; }
    // The payload (null when not valid) and its size.
    const uint8_t* getPayload() const { return valid ? image.data() + kPayloadOffset : nullptr; }
    uint32_t getPayloadSize() const { return valid ? static_cast<uint32_t>(image.size()) - kPayloadOffset : 0; }
    // The byte the flash directory points at; 0 when the image holds no directory.
    uint8_t getCompatibilityByte() const;
    uint32_t getVendorID() const { return headerWord(40); }
    uint32_t getDeviceID() const { return headerWord(44); }
    uint32_t getSubVendorID() const { return headerWord(48); }
    uint32_t getSubSystemID() const { return headerWord(52); }

private:
    uint32_t headerWord(int offset) const;

    uint8_t header[kHeaderSize] = {};
    std::vector<uint8_t> image;
    bool valid = false;
};

// One row of the flash chips a controller may carry; only the ids are compared.
struct FlashPart {
    uint32_t manufacturerID;
    uint32_t deviceID;
    char name[32];
};

// The known flash chips; the row after the last has both ids 0.
extern const FlashPart kFlashParts[];
// The row of the chip with these ids, null when it is not a known part.
const FlashPart* findFlashPart(uint32_t manufacturerID, uint32_t deviceID);
