// The configuration blob of a Tarn controller: the array metadata records of its drives (or of its arrays,
// spares and single-drive volumes) gathered into one byte string that a backup keeps and a restore reads.
//
// Layout (little-endian): a 1024-byte header (magic "TARN", header size 1024, version 1, record count,
// total size; the rest zero), then the records back to back, each 144 + m bytes for a controller with
// metadata records of m bytes: kind (0 drive record, 1 array or spare record), path size 52, metadata
// size m, twenty interface types of the member drives (0x7FFFFFFF unused), the path, the record.
#pragma once

#include <cstdint>
#include <vector>

class LogicalDriveSpec;
class QrnMetaData;
class TarnHardDrive;

namespace tarnblob {
constexpr uint32_t kHeaderSize = 1024;
constexpr uint32_t kVersion = 1;
constexpr uint32_t kPathSize = 52;
constexpr uint32_t kRecordHeaderSize = 144;  // kind, sizes, interface types and path
constexpr int kInterfaceTypes = 20;
constexpr uint32_t kDriveRecord = 0;
constexpr uint32_t kArrayRecord = 1;
constexpr uint32_t kUnusedInterface = 0x7FFFFFFF;
// API return of a blob that cannot be read.
constexpr int kBadBlob = 21;
// API returns of a record that failed before anything was sent for it: no free drive of the record's
// interface type and size for one of its members; a dedicated spare whose array was not rebuilt; a record
// listing more members than it holds; a dedicated spare whose rebuilt array could not be looked for, the
// controller's configuration read after the rebuild having left part of it out.
constexpr int kNoFittingDrive = 22;
constexpr int kArrayNotRebuilt = 23;
constexpr int kRecordTooLong = 24;
constexpr int kRereadIncomplete = 25;
}  // namespace tarnblob

// The index of the drive of the given interface type whose size is at least `needed` and exceeds it by
// the least (the first of equals); -1 when none qualifies.
int bestFitDrive(const std::vector<TarnHardDrive*>& drives, uint32_t needed, uint32_t interfaceType);

// The request that rebuilds an array from its record (two or more members): the level from the mirror
// flag and the member count, the stripe size, caches, initialisation, task priority and name; no chunks.
void arraySpecFromRecord(const QrnMetaData& record, LogicalDriveSpec& spec);
