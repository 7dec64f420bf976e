// What a disk answers the VDS provider's identification read: the first two bytes (little-endian) give the
// length of the storage device descriptor, the rest after it is the extended drive geometry. Each answer is
// a copy of exactly its length, so any read past what the device returned is reported.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vds/Vyk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t first = std::min<size_t>(data[0] | (size_t(data[1]) << 8), size - 2);
    std::vector<unsigned char> descriptor(data + 2, data + 2 + first);
    std::vector<unsigned char> geometry(data + 2 + first, data + size);

    VDS_LUN_INFORMATION info{};
    char vendor[vds::VykDiskTexts::kVendor] = {}, product[vds::VykDiskTexts::kProduct] = {};
    char revision[vds::VykDiskTexts::kRevision] = {}, serial[vds::VykDiskTexts::kSerial] = {};
    vds::VykDiskTexts texts{vendor, product, revision, serial};
    vds::readDeviceDescriptor(descriptor.data(), descriptor.size(), info, texts);
    vds::readDiskSignature(geometry.data(), geometry.size(), info.m_diskSignature);
    // Every text stays terminated inside its buffer.
    if (!std::memchr(vendor, 0, sizeof(vendor)) || !std::memchr(product, 0, sizeof(product)) ||
        !std::memchr(revision, 0, sizeof(revision)) || !std::memchr(serial, 0, sizeof(serial)))
        __builtin_trap();
    return 0;
}
