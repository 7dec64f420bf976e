// The backup file BACKUP checks and RESTORE reads before it hands the blob to the library: the blob's own
// checks, every record's members, spare drive and description, and the blob of a subset of its records
// that RESTORE writes back. RESTORE reads the file's first 131072 bytes; a shorter input stands for a
// file that ends in zeros.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "tarncfg/BackupImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kImageSize = 0x20000;
    std::vector<uint8_t> bytes(data, data + std::min(size, kImageSize));
    bytes.resize(kImageSize, 0);
    std::vector<BackupRecord> records;
    if (!checkBackupImage(bytes.data(), bytes.size(), &records).empty()) return 0;
    std::vector<bool> keep;
    for (const BackupRecord& r : records) {
        (void)r.members();
        (void)r.spareDrive();
        (void)r.description();
        keep.push_back(!r.isSpare() || r.isGlobalSpare());
    }
    const std::vector<uint8_t> subset = selectRecords(bytes.data(), records, keep, kImageSize);
    std::vector<BackupRecord> again;
    if (!checkBackupImage(subset.data(), subset.size(), &again).empty()) __builtin_trap();
    return 0;
}
