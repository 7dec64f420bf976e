// Readers of what devices answer through SCSI pass-through: the identity texts of one drive maker's
// INQUIRY, the vital-product-data pages that carry a drive's serial number, and the FRU texts one
// enclosure model keeps in its enclosure-services pages. Every reader is bounded by the bytes the device
// returned, whatever lengths those bytes claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kyx {

// What a standard INQUIRY of 255 bytes gives for drives whose vendor begins with "VEK": the serial number
// (8 bytes at 36) and the FRU number (12 bytes at 114), each only when the answer covers it. Trailing blanks
// go; a text holding a byte below 20 or from 128 up is empty.
struct VekIdentity {
    std::optional<std::string> serialNumber;
    std::optional<std::string> fruNumber;
};
VekIdentity vekIdentityOf(const uint8_t* inquiry, size_t returned);

// The page length a VPD answer reports (byte 3), and the allocation length that reads the whole page.
size_t vpdPageLength(const uint8_t* page, size_t returned);
// Whether the supported-pages page lists a page.
bool vpdPageListed(const uint8_t* supportedPages, size_t returned, uint8_t page);
// The serial number of a unit-serial-number page: its page-length bytes (at most 8 when only8), control
// bytes as '?', ending at a zero byte, trailing blanks and control bytes removed.
std::string unitSerialNumberOf(const uint8_t* page80, size_t returned, bool only8);

// One FRU text set of an enclosure element.
struct FruTexts {
    uint8_t itemType = 0;
    uint32_t itemNumber = 0;
    std::string partNumber, serialNumber, vendor, dateOfManufacture, type;
    bool operator==(const FruTexts&) const = default;
};
// The FRU texts of the enclosure model that keeps them in the element descriptors: the configuration page
// (1) names the element types and counts, the descriptor page (7) holds a 68-byte descriptor per element.
// Elements whose type text is empty give none.
std::vector<FruTexts> fruTextsOf(const uint8_t* page1, size_t length1, const uint8_t* page7, size_t length7);

}  // namespace kyx
