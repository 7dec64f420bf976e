#include "tarncfg/BackupImage.h"

#include <cstring>

namespace {

constexpr uint32_t kHeaderSize = kBackupHeaderSize;
constexpr uint32_t kVersion = 1;
constexpr uint32_t kRecordHeaderSize = 144;
constexpr uint32_t kPathSize = 52;
constexpr uint32_t kMetadataBase = 128;  // a record without member slots
constexpr uint32_t kMemberSize = 20;
constexpr uint32_t kFirstMember = 92;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

bool BackupRecord::isSpare() const { return metadataSize > 18 && metadata[18] != 0; }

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

std::string checkBackupImage(const uint8_t* bytes, size_t size, std::vector<BackupRecord>* records) {
    if (size < kHeaderSize || std::memcmp(bytes, "TARN", 4) != 0) return "it does not begin with a configuration";
    if (le32(bytes + 4) != kHeaderSize) return "its header size is not 1024";
    if (le32(bytes + 8) != kVersion) return "its version is not 1";
    const uint32_t total = le32(bytes + 16);
    if (total < kHeaderSize || total > size) return "the size it declares does not fit the file";
    const uint32_t count = le32(bytes + 12);
    std::vector<BackupRecord> found;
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
        if (le32(r + 4) != kPathSize || record.metadataSize < kMetadataBase ||
            (record.metadataSize - kMetadataBase) % kMemberSize != 0 ||
            (i > 0 && record.metadataSize != metadataSize)) {
            return which + " has sizes of another format";
        }
        metadataSize = record.metadataSize;
        if (at + kRecordHeaderSize + record.metadataSize > total) return which + " lies beyond the size it declares";
        record.metadata = r + kRecordHeaderSize;
        found.push_back(record);
        at += kRecordHeaderSize + record.metadataSize;
    }
    if (records != nullptr) *records = std::move(found);
    return "";
}
