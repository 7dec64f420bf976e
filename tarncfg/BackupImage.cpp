/*
 * Reads configuration blobs and cuts them down to chosen records. checkBackupImage walks the bytes
 * and fills BackupRecords that point into the caller's buffer, so the buffer must outlive them.
 * Their methods then read fixed offsets of the metadata, each after its own size check.
 * selectRecords copies accepted records behind the old header and rewrites the count and total
 * there.
 */
#include "tarncfg/BackupImage.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kHeaderSize = kBackupHeaderSize;
constexpr uint32_t kVersion = 1;
constexpr uint32_t kRecordHeaderSize = 144;
constexpr uint32_t kPathSize = 52;
constexpr uint32_t kMetadataBase = 128;  // a record without member slots
constexpr uint32_t kMemberSize = 20;
// Lies inside the 128 base bytes, so even a record without member slots has room for one entry, at
// 92 to 111. That is where a global spare's drive is found.
constexpr uint32_t kFirstMember = 92;

// Put together byte by byte, so the pointer needs no alignment and the host's byte order does not
// matter.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

// The size test comes first, so a default record with null metadata answers false.
bool BackupRecord::isSpare() const { return metadataSize > 18 && metadata[18] != 0; }

// The all-ones id alone is not enough: the record must also carry the spare flag or list fewer
// than two members.
bool BackupRecord::isGlobalSpare() const {
    return metadataSize >= kMetadataBase && le32(metadata + 36) == 0xFFFFFFFF && (isSpare() || le16(metadata + 62) < 2);
}

// Stops at the first entry that does not fit. A 168-byte record holds entries at 92, 112 and 132,
// so a count of 5 still gives three pairs.
std::vector<std::pair<int, int>> BackupRecord::members() const {
    std::vector<std::pair<int, int>> out;
    if (metadataSize < kFirstMember) return out;
    const uint32_t count = le16(metadata + 62);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = kFirstMember + uint64_t{kMemberSize} * i;
        if (at + kMemberSize > metadataSize) break;
        out.emplace_back(le16(metadata + at + 16), le16(metadata + at + 18));
    }
    return out;
}

// The member count serves as the index of the entry. With two members that is 92 + 40 = 132, so
// the channel is read at 148 and the device at 150.
std::pair<int, int> BackupRecord::spareDrive() const {
    if (metadataSize < kFirstMember) return {-1, -1};
    const uint64_t at = kFirstMember + uint64_t{kMemberSize} * le16(metadata + 62);
    if (at + kMemberSize > metadataSize) return {-1, -1};
    return {le16(metadata + at + 16), le16(metadata + at + 18)};
}

std::string BackupRecord::description() const {
    if (metadataSize < kMetadataBase) return "a record";
    std::string name(reinterpret_cast<const char*>(metadata + 20), 16);
    // A name filling all 16 bytes has no zero; find then answers npos and the whole text is kept.
    name = name.substr(0, name.find('\0'));
    const uint32_t count = le16(metadata + 62);
    const bool mirrored = le16(metadata + 86) == 1;
    // Asked before isSpare, because a global spare may carry the spare flag too.
    if (isGlobalSpare()) return "a global hot spare";
    if (isSpare()) return "the dedicated hot spare of \"" + name + "\"";
    if (count == 1 && !mirrored) return "a simple volume";
    const char* level = !mirrored ? "0" : count == 2 ? "1" : "10";
    return std::string("the RAID ") + level + " \"" + name + "\" on " + std::to_string(count) + " drives";
}

// Needs at least the 1024 header bytes. Records beyond the end of a shorter `keep` are dropped.
std::vector<uint8_t> selectRecords(const uint8_t* bytes, const std::vector<BackupRecord>& records,
                                   const std::vector<bool>& keep, size_t imageSize) {
    std::vector<uint8_t> blob(bytes, bytes + kHeaderSize);
    uint32_t count = 0;
    for (size_t i = 0; i < records.size() && i < keep.size(); ++i) {
        if (!keep[i]) continue;
        blob.insert(blob.end(), records[i].bytes, records[i].bytes + records[i].size);
        ++count;
    }
    auto put32 = [&blob](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) blob[at + size_t(i)] = uint8_t(value >> (8 * i));
    };
    put32(12, count);
    // Taken before the padding, so it covers header and records alone: two records of 312 bytes
    // give 1648, whatever the image size. The padding below does not shorten a larger blob.
    put32(16, uint32_t(blob.size()));
    blob.resize(std::max(imageSize, blob.size()), 0);
    return blob;
}

std::string checkBackupImage(const uint8_t* bytes, size_t size, std::vector<BackupRecord>* records) {
    if (size < kHeaderSize || std::memcmp(bytes, "TARN", 4) != 0) return "it does not begin with a configuration";
    if (le32(bytes + 4) != kHeaderSize) return "its header size is not 1024";
    if (le32(bytes + 8) != kVersion) return "its version is not 1";
    const uint32_t total = le32(bytes + 16);
    // With total no larger than size, the checks against total below also keep every read within
    // the bytes given.
    if (total < kHeaderSize || total > size) return "the size it declares does not fit the file";
    const uint32_t count = le32(bytes + 12);
    std::vector<BackupRecord> found;
    // 64 bits wide, so adding a huge declared metadata size cannot wrap round and pass the check.
    uint64_t at = kHeaderSize;
    uint32_t metadataSize = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string which = "record " + std::to_string(i + 1);
        if (at + kRecordHeaderSize > total) return which + " lies beyond the size it declares";
        const uint8_t* r = bytes + at;
        BackupRecord record;
        record.kind = le32(r);
        record.metadataSize = le32(r + 8);
        if (record.kind > 1) return which + " is of an unknown kind";
        // The minimum is tested before the subtraction, which is unsigned and would wrap. 168
        // passes as 128 plus two slots, 150 does not, and all records must agree on one size.
        if (le32(r + 4) != kPathSize || record.metadataSize < kMetadataBase ||
            (record.metadataSize - kMetadataBase) % kMemberSize != 0 ||
            (i > 0 && record.metadataSize != metadataSize)) {
            return which + " has sizes of another format";
        }
        metadataSize = record.metadataSize;
        if (at + kRecordHeaderSize + record.metadataSize > total) return which + " lies beyond the size it declares";
        record.metadata = r + kRecordHeaderSize;
        record.bytes = r;
        record.size = kRecordHeaderSize + record.metadataSize;
        found.push_back(record);
        at += kRecordHeaderSize + record.metadataSize;
    }
    // Reached on success alone, so a failed check leaves the caller's list as it was.
    if (records != nullptr) *records = std::move(found);
    return "";
}
