// The configuration blob at the start of a backup image, as far as BACKUP and RESTORE look into it: whether
// it is whole, and which drives each of its records describes.
//
// Blob layout (little-endian): a 1024-byte header (magic "TARN", header size 1024, version 1, record count,
// total size of header and records), then the records back to back: kind (0 drive record, 1 array or
// spare record), path size (52), metadata size, twenty interface types, the path, then the array metadata
// record (member count at 62, spare flag at 18, member entries of 20 bytes from 92 with the channel at 16
// and the device at 18 of each).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Where the first record begins, and a record kind that a controller applies nothing for.
constexpr size_t kBackupHeaderSize = 1024;
constexpr uint8_t kBackupKindNothing = 2;

struct BackupRecord {
    uint32_t kind = 0;
    const uint8_t* metadata = nullptr;
    uint32_t metadataSize = 0;
    // The whole record (kind, sizes, interface types, path, metadata) within the blob.
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;

    // A spare's own record, which copies its array's member list.
    bool isSpare() const;
    // A global spare's own record: the all-ones unique id.
    bool isGlobalSpare() const;
    // The (channel, device) pairs of the members the record lists, as far as the record holds them.
    std::vector<std::pair<int, int>> members() const;
    // The drive a spare's own record describes: the entry after the members it lists (entry 0 of a global
    // spare's, which lists none); (-1, -1) when the record does not hold it.
    std::pair<int, int> spareDrive() const;
    // What the record describes, for messages: "the RAID 1 "System" on 2 drives", "a global hot spare".
    std::string description() const;
};

// Checks the blob at the start of the bytes: its header, the size and record count it declares against the
// bytes given, and every record lying wholly inside it, of a known kind and with sizes of the one record
// format. Answers an empty text and fills `records` (when given) when the blob is whole, else what is wrong
// with it.
std::string checkBackupImage(const uint8_t* bytes, size_t size, std::vector<BackupRecord>* records);

// A blob with the header of the one at the start of the bytes and only the records `keep` accepts, in their
// order; `records` are that blob's records as checkBackupImage found them. Sized as a backup image.
std::vector<uint8_t> selectRecords(const uint8_t* bytes, const std::vector<BackupRecord>& records,
                                   const std::vector<bool>& keep, size_t imageSize);
