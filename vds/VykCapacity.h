// The capacity engine of the Vyk back end: which RAID level a LUN type becomes, how many blocks a set of
// drive areas gives at a level, and how the areas are cut so that a LUN of a requested size fits. Pure
// functions over candidate lists; every size is counted in blocks of 512 bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/vds.h"

namespace vds::vyk {

// No RAID level (the configuration's "not set").
inline constexpr uint32_t kNoLevel = 0x7FFFFFFF;
// Requests that ask for as much as the drives give.
inline constexpr uint64_t kUnlimited = ~0ull;
// Chunks are whole multiples of this many blocks (1 MiB).
inline constexpr uint64_t kChunkGranule = 2048;

// One drive's contribution to a LUN: where on which drive, and how many blocks.
struct Candidate {
    uint32_t channel = 0;
    uint32_t device = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    bool operator==(const Candidate&) const = default;
};

// The RAID level a LUN type becomes over n candidates. A type that needs more drives raises
// VdsException(VDS_E_NOT_ENOUGH_DRIVE) with a reason naming the type; an unknown type gives kNoLevel.
uint32_t chooseRaidLevel(VDS_LUN_TYPE type, size_t n);

// What the candidates larger than `threshold` give at `level`: the capacity, the level they actually make
// (a RAID 0 of one drive is a simple volume, a RAID 1 of three drives a RAID 1E, ...) and the number of
// mirror groups. threshold becomes the smallest of those candidates (all bits set when there is none).
struct CapacityResult {
    uint64_t capacity = 0;
    uint32_t level = kNoLevel;
    uint32_t groups = 1;
};
CapacityResult capacity(uint32_t level, const std::vector<Candidate>& candidates, uint64_t& threshold);

// Blocks each of n candidates must give for `request` blocks at `level` with `groups` mirror groups: the
// share rounded up (a split never plans less than asked), then up to a whole chunk granule, then lowered
// to `cap` (0 for the levels that are not split evenly).
uint64_t perDriveSize(size_t n, uint32_t level, uint32_t groups, uint64_t request, uint64_t cap);

// Cuts the candidates down to what a LUN of `request` blocks at `level` needs (0: as large as possible).
// With allDrives the smallest drives may be dropped when the rest give more. level becomes the level the
// final list makes; the answer is its capacity, which can be below the request when the drives cannot
// hold it (callers refuse such a request).
uint64_t fitToSize(uint32_t& level, uint64_t request, std::vector<Candidate>& candidates, bool allDrives);

// The stripe size in KiB of a new LUN from the controller's limits and the stripe hint in bytes (0: none).
uint32_t chooseStripeSize(uint32_t minKiB, uint32_t maxKiB, uint32_t hintBytes);

// The stripe sizes a controller offers as VDS flags: each power-of-two step from the minimum up to the
// maximum, in bytes; the minimum always. Steps past 2^31 bytes are not flags.
uint32_t stripeSizeFlags(uint32_t minKiB, uint32_t maxKiB);

// The task priority of the logical drive from the VDS rebuild priority: up to 5 low (0), up to 11 (1),
// above that high (2).
int32_t taskPriorityFromRebuild(int32_t rebuildPriority);

// The VDS rebuild priority of the logical drive's task priority: 0 gives 4, 1 gives 8, anything else 16.
int16_t rebuildPriorityFromTask(int32_t taskPriority);

// The write cache setting of a new LUN: 2, or 1 when the hints ask for write-through caching to be off.
int32_t writeCacheFromHints(const VDS_HINTS& hints);

// The controller attribute that says whether LUNs of that RAID level can be extended; null when none can.
const char* expandFeatureAttribute(int32_t level);

}  // namespace vds::vyk
