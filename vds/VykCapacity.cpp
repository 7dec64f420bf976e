// The capacity engine of the Vyk back end.
#include "vds/VykCapacity.h"

#include <algorithm>

#include "vds/VdsException.h"

namespace vds::vyk {

namespace {

// On these levels each area keeps its own size and the capacity is their sum; on the others every
// member is cut to one common size.
bool isVolume(uint32_t level) { return level == 13 || level == 14 || level == 15; }

// Tests the remainder instead of adding divisor - 1 first, which could overflow for a large value:
// 7 by 3 gives 2 + 1 = 3. The divisor must not be 0; callers check that.
uint64_t ceilDiv(uint64_t value, uint64_t divisor) { return value / divisor + (value % divisor != 0 ? 1 : 0); }

uint64_t roundUpToGranule(uint64_t blocks) { return ceilDiv(blocks, kChunkGranule) * kChunkGranule; }

[[noreturn]] void tooFewDrives(const char* reason) {
    throw VdsException("VykSubSystem::GetRaidLevel()", reason, VDS_E_NOT_ENOUGH_DRIVE);
}

}  // namespace

// Picks a level from the drive count alone: by default 4 drives give 5, 2 give 1 and one gives 15.
// No drives at all raises nothing for the default or simple types; capacity then answers kNoLevel.
uint32_t chooseRaidLevel(VDS_LUN_TYPE type, size_t n) {
    switch (static_cast<int>(type)) {
    case 0:
    case VDS_LT_DEFAULT:
        return n >= 3 ? 5 : n == 2 ? 1 : 15;
    case VDS_LT_FAULT_TOLERANT:
        if (n < 2) tooFewDrives("Insufficient # drives to create a VDS_LT_FAULT_TOLERANT lun");
        return n >= 3 ? 5 : 1;
    case VDS_LT_NON_FAULT_TOLERANT:
        return n >= 2 ? 0 : 15;
    case VDS_LT_SIMPLE:
        return 15;
    case VDS_LT_SPAN:
        if (n < 2) tooFewDrives("Insufficient # drives to create a VDS_LT_SPAN lun");
        return 13;
    case VDS_LT_STRIPE:
        if (n < 2) tooFewDrives("Insufficient # drives to create a VDS_LT_STRIPE lun");
        return 0;
    case VDS_LT_MIRROR:
        if (n < 2) tooFewDrives("Insufficient # drives to create a VDS_LT_MIRROR lun");
        return 1;
    case VDS_LT_PARITY:
        if (n < 3) tooFewDrives("Insufficient # drives to create a VDS_LT_PARITY lun");
        return 5;
    default:
        return kNoLevel;
    }
}

// The threshold goes in as the size to exceed and comes out as the smallest size counted. Feeding
// it back therefore drops the smallest drives, with all others of equal size. When nothing is
// counted it comes out as the largest 64-bit value.
CapacityResult capacity(uint32_t level, const std::vector<Candidate>& candidates, uint64_t& threshold) {
    uint64_t n = 0;
    uint64_t total = 0;
    uint64_t smallest = ~0ull;
    for (const Candidate& c : candidates) {
        if (c.size <= threshold) continue;
        ++n;
        total += c.size;
        smallest = std::min(smallest, c.size);
    }
    threshold = smallest;

    CapacityResult result;
    result.level = level;
    switch (level) {
    case 0:
        if (n == 1) {
            result.capacity = smallest;
            result.level = 15;
        } else if (n >= 2) {
            result.capacity = smallest * n;
        }
        break;
    case 1:
    case 2:
    case 9:
    case 10:
        if (n >= 2) {
            result.capacity = smallest * n / 2;
            result.groups = static_cast<uint32_t>(n / 2);
            // The level follows the count: with a smallest size of 100, 3 drives give 150 on level
            // 2, 4 give 200 on level 9 and 5 give 250 on level 10.
            result.level = n == 2 ? 1 : n == 3 ? 2 : n % 2 != 0 ? 10 : 9;
        }
        break;
    case 3:
    case 4:
    case 5:
    case 11:
        if (n >= 3) {
            result.capacity = smallest * (n - 1);
            if (level == 11) result.level = 5;
        }
        break;
    case 6:
    case 7:
    case 12:
        if (n >= 4) {
            result.capacity = smallest * (n - 2);
            if (level == 12) result.level = 7;
        }
        break;
    case 16:
    case 17:
        if (n >= 4) {
            result.capacity = smallest * (n - 2);
            if (level == 17) result.level = 16;
        }
        break;
    case 13:
    case 14:
    case 15:
        if (n >= 1) {
            result.capacity = total;
            result.level = n == 1 ? 15 : 13;
        }
        break;
    default:
        break;
    }
    // Too few drives leave the capacity at 0, so callers can test either the capacity or the
    // level.
    if (result.capacity == 0) result.level = kNoLevel;
    return result;
}

uint64_t perDriveSize(size_t n, uint32_t level, uint32_t groups, uint64_t request, uint64_t cap) {
    uint64_t value = 0;
    switch (level) {
    case 0:
        if (n != 0) value = ceilDiv(request, n);
        break;
    case 1:
    case 2:
    case 9:
    case 10:
        if (n != 0) value = ceilDiv(2 * request, n);
        break;
    case 3:
    case 4:
    case 5:
    case 11:
        // One member's worth per group holds no data: a request of 1000 on 6 drives in one group
        // needs 200 each. The check also keeps the unsigned subtraction from wrapping.
        if (n > groups) value = ceilDiv(request, n - groups);
        break;
    case 6:
    case 7:
    case 12:
    case 16:
    case 17:
        if (n > 2ull * groups) value = ceilDiv(request, n - 2ull * groups);
        break;
    default:
        break;
    }
    value = roundUpToGranule(value);
    // Rounding up may pass what the smallest drive has free, so the cap wins even when it is not a
    // multiple of the granule.
    return value > cap ? cap : value;
}

// Cuts the candidates to what the request needs and answers the capacity they then give. Both the
// level and the list are changed for the caller; drives are removed only when allDrives is set.
uint64_t fitToSize(uint32_t& level, uint64_t request, std::vector<Candidate>& candidates, bool allDrives) {
    uint64_t threshold = 0;
    CapacityResult first = capacity(level, candidates, threshold);
    uint64_t c = first.capacity;
    level = first.level;
    const bool volume = isVolume(level);

    // A request of 0 asks for as much as possible; as kUnlimited it also sends the search below
    // through every smaller set.
    if (request == 0) {
        request = kUnlimited;
    } else if (c > request) {
        if (volume) {
            // Each area gives its share of the request, rounded up so the shares add up to at least it.
            const double ratio = static_cast<double>(request) / static_cast<double>(c);
            // Areas of 300 and 100 with a request of 200 have a ratio of 0.5 and shrink to 150 and
            // 50 before rounding to the granule.
            for (Candidate& candidate : candidates) {
                const double share = static_cast<double>(candidate.size) * ratio;
                auto blocks = static_cast<uint64_t>(share);
                if (static_cast<double>(blocks) < share) ++blocks;
                blocks = roundUpToGranule(blocks);
                if (blocks < candidate.size) candidate.size = blocks;
            }
        } else {
            threshold = perDriveSize(candidates.size(), level, first.groups, request, threshold);
        }
    }

    if (!volume && c < request && allDrives) {
        // Dropping the smallest drives may give more: try each smaller set in turn.
        const uint64_t allMinimum = threshold;
        uint64_t best = c;
        uint64_t bestThreshold = 0;
        uint64_t bestMinimum = 0;
        uint32_t bestLevel = kNoLevel;
        uint32_t bestGroups = 1;
        uint64_t previous = threshold;
        // On level 5, sizes 100, 500, 500 and 500 give 300 together, but 1000 without the
        // smallest. Each pass raises the threshold, so the walk ends once too few drives remain or
        // the request is met.
        do {
            CapacityResult current = capacity(level, candidates, threshold);
            // Strictly greater, so a tie keeps the larger set of drives.
            if (current.capacity > best) {
                best = current.capacity;
                // The threshold that went into capacity, not the one it wrote back: the removal
                // below needs the limit this set was counted with.
                bestThreshold = previous;
                bestMinimum = threshold;
                bestLevel = current.level;
                bestGroups = current.groups;
            }
            previous = threshold;
            if (current.capacity == 0) break;
        } while (best < request);
        if (bestThreshold != 0) {
            std::erase_if(candidates, [&](const Candidate& x) { return x.size <= bestThreshold; });
            level = bestLevel;
            c = best;
            threshold = bestMinimum;
            if (c > request) threshold = perDriveSize(candidates.size(), bestLevel, bestGroups, request, bestMinimum);
        } else {
            threshold = allMinimum;
        }
    }

    if (!volume)
        for (Candidate& candidate : candidates) candidate.size = threshold;

    // Counts again from the final sizes, so the level matches the drives left and the answer
    // includes what rounding added.
    uint64_t none = 0;
    CapacityResult last = capacity(level, candidates, none);
    level = last.level;
    return last.capacity;
}

uint32_t chooseStripeSize(uint32_t minKiB, uint32_t maxKiB, uint32_t hintBytes) {
    uint32_t size = maxKiB;
    if (hintBytes != 0) {
        // Halves from the maximum until the hint is not exceeded: from 1024 KiB, a hint of 100000
        // bytes (97 KiB) gives 64. A hint under 1024 bytes runs down to 0, and the minimum is
        // answered.
        const uint32_t wanted = hintBytes / 1024;
        while (wanted < size) size /= 2;
    } else if (size > 256) {
        size = 256;
    }
    return size < minKiB ? minKiB : size;
}

uint32_t stripeSizeFlags(uint32_t minKiB, uint32_t maxKiB) {
    const uint64_t largest = static_cast<uint64_t>(maxKiB) * 1024;
    uint64_t step = static_cast<uint64_t>(minKiB) * 1024;
    uint32_t flags = 0;
    // A minimum of 0 would never grow, and steps past bit 31 are no flags: both end the walk.
    while (step != 0 && step <= 0x80000000ull) {
        // Each size in bytes is its own flag bit: 16 to 64 KiB gives 0x4000, 0x8000 and 0x10000,
        // together 0x1C000.
        flags |= static_cast<uint32_t>(step);
        step *= 2;
        if (step > largest) break;
    }
    return flags;
}

int32_t taskPriorityFromRebuild(int32_t rebuildPriority) {
    if (rebuildPriority <= 5) return 0;
    if (rebuildPriority <= 11) return 1;
    return 2;
}

// Each value maps back to the same task priority, but not the reverse: a rebuild priority of 10
// becomes 1 and reads back as 8.
int16_t rebuildPriorityFromTask(int32_t taskPriority) {
    if (taskPriority == 0) return 4;
    if (taskPriority == 1) return 8;
    return 16;
}

int32_t writeCacheFromHints(const VDS_HINTS& hints) {
    // Without its mask bit the hint was not given, so the flag's value is ignored and 2 is
    // answered.
    if ((hints.ullHintMask & VDS_HINT_WRITETHROUGHCACHINGENABLED) != 0 && !hints.bWriteThroughCachingEnabled)
        return 1;
    return 2;
}

// Levels without such an attribute, 3 and 4 among them, give null, which the caller has to check
// before looking it up.
const char* expandFeatureAttribute(int32_t level) {
    switch (level) {
    case 0: return "featExpandRaid0";
    case 1: return "featExpandRaid1";
    case 2: return "featExpandRaid1E";
    case 5: return "featExpandRaid5";
    case 6: return "featExpandRaid5E";
    case 7: return "featExpandRaid5EE";
    case 9: return "featExpandRaid10";
    case 10: return "featExpandRaid1E0";
    case 11: return "featExpandRaid50";
    case 12: return "featExpandRaid5E0";
    case 13: return "featExpandSpannedVolume";
    case 14: return "featExpandRaidVolume";
    case 15: return "featExpandSimpleVolume";
    default: return nullptr;
    }
}

}  // namespace vds::vyk
