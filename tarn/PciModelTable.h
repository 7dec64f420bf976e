// The built-in table of Tarn controller models: PCI identity to model name and driver file.
#pragma once

#include <cstddef>
#include <cstdint>

// One 80-byte row; an id of 0 matches any value. The table ends with an all-zero row.
struct PciModelRow {
    uint32_t vendorID;
    uint32_t deviceID;
    uint32_t subVendorID;
    uint32_t subDeviceID;
    char modelName[32];
    char driverName[32];
};
static_assert(sizeof(PciModelRow) == 80);
static_assert(offsetof(PciModelRow, subDeviceID) == 12);
static_assert(offsetof(PciModelRow, modelName) == 16);
static_assert(offsetof(PciModelRow, driverName) == 48);

constexpr size_t kPciModelRowCount = 69;
// kPciModelRowCount rows and the end row.
extern const PciModelRow kPciModelTable[kPciModelRowCount + 1];

// The first row, searched in order up to the end row, whose four ids are each 0 or equal to the given
// ones; null when none matches.
const PciModelRow* findPciModel(uint32_t vendorID, uint32_t deviceID, uint32_t subVendorID, uint32_t subDeviceID);
