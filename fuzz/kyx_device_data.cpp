// The readers of what devices answer through pass-through, as the Kyx configuration build calls them: the
// whole input is one answer to each of the INQUIRY and VPD readers; for the FRU reader the first two bytes
// (big-endian) give the length of the configuration page, the rest after it is the descriptor page. Each
// buffer is a copy of exactly its length, so any read past it is reported.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kyx/ops/KyxDeviceData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> whole(data, data + size);
    kyx::vekIdentityOf(whole.data(), whole.size());
    kyx::vpdPageListed(whole.data(), whole.size(), 0x80);
    kyx::unitSerialNumberOf(whole.data(), whole.size(), false);
    kyx::unitSerialNumberOf(whole.data(), whole.size(), true);

    if (size < 2) return 0;
    const size_t length1 = std::min<size_t>((size_t(data[0]) << 8) | data[1], size - 2);
    std::vector<uint8_t> page1(data + 2, data + 2 + length1);
    std::vector<uint8_t> page7(data + 2 + length1, data + size);
    kyx::fruTextsOf(page1.data(), page1.size(), page7.data(), page7.size());
    return 0;
}
