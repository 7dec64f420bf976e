// The capacity engine of the Vyk back end as pure functions: level choice, capacity and per-drive size per
// level, the fit of candidate lists to a request, stripe sizes and flags, priorities and the cache hint.
#include <gtest/gtest.h>

#include <vector>

#include "vds/VdsException.h"
#include "vds/VykCapacity.h"

namespace {

using namespace vds::vyk;

// Device numbers count up from 0 in the order of the sizes, so a test can tell by its number which
// area is still in a list. The other two fields are the same for all areas, which leaves the size
// as the one thing that decides a result.
std::vector<Candidate> areas(const std::vector<uint64_t>& sizes) {
    std::vector<Candidate> list;
    uint32_t device = 0;
    for (uint64_t size : sizes) list.push_back({0, device++, 128, size});
    return list;
}

// Reduces a list to its sizes in list order, so a whole outcome compares with one vector and a
// dropped or reordered area shows up at once.
std::vector<uint64_t> sizesOf(const std::vector<Candidate>& list) {
    std::vector<uint64_t> sizes;
    for (const Candidate& c : list) sizes.push_back(c.size);
    return sizes;
}

// The default type picks by drive count: one drive gives 15, two give 1, three or more give 5. The
// non-fault-tolerant type gives 15 for one drive and 0 for two. A type outside the known ones,
// here 9, returns kNoLevel and does not throw, so a caller has to check for that value.
TEST(VykCapacityTest, RaidLevelOfEachTypeAndDriveCount) {
    const struct {
        VDS_LUN_TYPE type;
        size_t n;
        uint32_t level;
    } cases[] = {
        {VDS_LT_DEFAULT, 1, 15},        {VDS_LT_DEFAULT, 2, 1},         {VDS_LT_DEFAULT, 3, 5},
        {VDS_LT_DEFAULT, 6, 5},         {VDS_LT_FAULT_TOLERANT, 2, 1},  {VDS_LT_FAULT_TOLERANT, 3, 5},
        {VDS_LT_NON_FAULT_TOLERANT, 1, 15}, {VDS_LT_NON_FAULT_TOLERANT, 2, 0}, {VDS_LT_SIMPLE, 4, 15},
        {VDS_LT_SPAN, 2, 13},           {VDS_LT_STRIPE, 2, 0},          {VDS_LT_MIRROR, 2, 1},
        {VDS_LT_PARITY, 3, 5},          {static_cast<VDS_LUN_TYPE>(9), 3, kNoLevel},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseRaidLevel(c.type, c.n), c.level) << c.type << " over " << c.n;
}

// Each row is one drive short of the smallest count the type accepts: two for fault tolerant,
// span, stripe and mirror, three for parity. The failure is an exception, unlike the unknown type,
// which comes back as kNoLevel.
TEST(VykCapacityTest, TooFewDrivesForTheTypeNamesIt) {
    const struct {
        VDS_LUN_TYPE type;
        size_t n;
        const char* reason;
    } cases[] = {
        {VDS_LT_FAULT_TOLERANT, 1, "Insufficient # drives to create a VDS_LT_FAULT_TOLERANT lun"},
        {VDS_LT_SPAN, 1, "Insufficient # drives to create a VDS_LT_SPAN lun"},
        {VDS_LT_STRIPE, 1, "Insufficient # drives to create a VDS_LT_STRIPE lun"},
        {VDS_LT_MIRROR, 1, "Insufficient # drives to create a VDS_LT_MIRROR lun"},
        {VDS_LT_PARITY, 2, "Insufficient # drives to create a VDS_LT_PARITY lun"},
    };
    for (const auto& c : cases) {
        try {
            chooseRaidLevel(c.type, c.n);
            // Reached only when nothing was thrown. Without it, a call that wrongly succeeds would
            // pass unnoticed, because the checks are all in the handler.
            ADD_FAILURE() << c.reason;
        } catch (const VdsException& e) {
            EXPECT_EQ(e.getResult(), VDS_E_NOT_ENOUGH_DRIVE);
            EXPECT_STREQ(e.getReason(), c.reason);
            // The place reported is this fixed text and not the name of the function called here,
            // so renaming chooseRaidLevel must leave it alone.
            EXPECT_STREQ(e.getThrownIn(), "VykSubSystem::GetRaidLevel()");
        }
    }
}

// Striped and redundant levels count the smallest area once per data drive. Level 5 over 1000,
// 2000 and 3000 gives 2 * 1000 = 2000, and level 1 over three drives of 1000 gives 3 * 1000 / 2 =
// 1500. Level 13 adds the areas up instead: 1000 + 3000 = 4000. The level made can differ from the
// level asked for, such as 1 becoming 2 over three drives and 10 over five.
TEST(VykCapacityTest, CapacityPerLevel) {
    const struct {
        uint32_t level;
        std::vector<uint64_t> sizes;
        // Areas of this size or smaller are left out. With 1000, the areas 1000, 5000, 5000 and
        // 5000 count as three of 5000, so level 5 gives 2 * 5000 = 10000.
        uint64_t threshold;
        uint64_t capacity;
        uint32_t madeLevel;
        uint32_t groups;
        // This is the smallest area that counted, which makes it the next threshold for trying
        // again without the smallest drives. It is ~0ull when no area was above the old threshold.
        uint64_t minimum;  // the threshold afterwards
    } cases[] = {
        {0, {1000}, 0, 1000, 15, 1, 1000},
        {0, {1000, 3000}, 0, 2000, 0, 1, 1000},
        {1, {1000, 3000}, 0, 1000, 1, 1, 1000},
        {1, {1000, 1000, 1000}, 0, 1500, 2, 1, 1000},
        {9, {1000, 1000, 1000, 1000}, 0, 2000, 9, 2, 1000},
        {1, {1000, 1000, 1000, 1000, 1000}, 0, 2500, 10, 2, 1000},
        {1, {1000}, 0, 0, kNoLevel, 1, 1000},
        {5, {1000, 2000, 3000}, 0, 2000, 5, 1, 1000},
        {11, {1000, 1000, 1000}, 0, 2000, 5, 1, 1000},
        {5, {1000, 2000}, 0, 0, kNoLevel, 1, 1000},
        {12, {1000, 1000, 1000, 1000}, 0, 2000, 7, 1, 1000},
        {6, {1000, 1000, 1000}, 0, 0, kNoLevel, 1, 1000},
        {17, {1000, 1000, 1000, 1000}, 0, 2000, 16, 1, 1000},
        {13, {1000, 3000}, 0, 4000, 13, 1, 1000},
        {14, {3000}, 0, 3000, 15, 1, 3000},
        {8, {1000, 1000}, 0, 0, kNoLevel, 1, 1000},
        {18, {1000, 1000}, 0, 0, kNoLevel, 1, 1000},
        // Only candidates above the threshold count.
        {5, {1000, 5000, 5000, 5000}, 1000, 10000, 5, 1, 5000},
        {5, {1000, 5000}, 5000, 0, kNoLevel, 1, ~0ull},
    };
    for (const auto& c : cases) {
        // A copy, because capacity() writes the new minimum back through this argument and the
        // table is const.
        uint64_t threshold = c.threshold;
        CapacityResult r = capacity(c.level, areas(c.sizes), threshold);
        EXPECT_EQ(r.capacity, c.capacity) << "level " << c.level << " over " << c.sizes.size();
        EXPECT_EQ(r.level, c.madeLevel) << "level " << c.level << " over " << c.sizes.size();
        EXPECT_EQ(r.groups, c.groups) << "level " << c.level << " over " << c.sizes.size();
        EXPECT_EQ(threshold, c.minimum) << "level " << c.level << " over " << c.sizes.size();
    }
}

// The request is divided by the number of data drives, rounded up, and then raised to a multiple
// of 2,048 blocks. Level 0 over two drives turns 4000 into 2000 and then 2048; level 1 keeps one
// data drive, so 3000 becomes 4096. The result is 0 when no data drive is left, as with level 7
// over four drives in two groups, and for level 13, whose chunks need not be equal.
TEST(VykCapacityTest, PerDriveSizeRoundsUpAndCaps) {
    const struct {
        size_t n;
        uint32_t level;
        uint32_t groups;
        uint64_t request;
        // The cap is applied last and is not rounded: 8000 over two data drives comes to 4096, and
        // a cap of 3000 turns that into 3000, which is no multiple of 2,048.
        uint64_t cap;
        uint64_t blocks;
    } cases[] = {
        {2, 0, 1, 4000, 100000, 2048},
        {2, 1, 1, 3000, 100000, 4096},
        {3, 5, 1, 8000, 100000, 4096},
        {3, 5, 1, 4097, 100000, 4096},   // 2,048.5 per drive is planned as 2,049, then a whole granule
        {3, 5, 1, 8193, 100000, 6144},   // 4,096.5 must not shrink to 4,096
        {4, 7, 1, 4000, 100000, 2048},
        {4, 7, 2, 4000, 100000, 0},      // n = 2g
        {3, 5, 3, 4000, 100000, 0},      // n = g
        {0, 0, 1, 4000, 100000, 0},
        {2, 13, 1, 4000, 100000, 0},
        {3, 5, 1, 8000, 3000, 3000},     // lowered to the cap
    };
    for (const auto& c : cases)
        EXPECT_EQ(perDriveSize(c.n, c.level, c.groups, c.request, c.cap), c.blocks)
            << "level " << c.level << " n " << c.n << " request " << c.request;
}

// A request of 0 asks for the largest capacity. Otherwise the result is the rounded size, so it
// can exceed the request (4,097 blocks of RAID 5 become 2 * 4096 = 8192) or fall short of it when
// the drives are too small (50,000 becomes 10,000). Callers have to compare it themselves.
TEST(VykCapacityTest, FitToSize) {
    const struct {
        const char* name;
        uint32_t level;
        uint64_t request;
        std::vector<uint64_t> sizes;
        // When true, small drives may be left out if that gains capacity: without the 1,000-block
        // area, RAID 5 holds 2 * 5000 = 10000 in place of 3 * 1000 = 3000. When false, the list is
        // the user's own choice and keeps all its drives.
        bool allDrives;
        uint64_t capacity;
        uint32_t madeLevel;
        // The sizes left in the list after the call. A level that cannot be made leaves them as
        // they were.
        std::vector<uint64_t> chunks;
    } cases[] = {
        {"RAID 5 without a better subset", 5, 0, {10000, 12000, 20000}, true, 20000, 5, {10000, 10000, 10000}},
        {"RAID 5 of 8,000 blocks", 5, 8000, {10000, 12000, 20000}, true, 8192, 5, {4096, 4096, 4096}},
        {"RAID 5 drops the small drive", 5, 0, {1000, 5000, 5000, 5000}, true, 10000, 5, {5000, 5000, 5000}},
        {"RAID 5 keeps it when the drives are named", 5, 0, {1000, 5000, 5000, 5000}, false, 3000, 5,
         {1000, 1000, 1000, 1000}},
        {"RAID 1 of 3,000 blocks", 1, 3000, {10000, 10000}, true, 4096, 1, {4096, 4096}},
        {"span of 5,000 blocks", 13, 5000, {4000, 6000}, true, 6144, 13, {2048, 4096}},
        {"span as large as possible", 13, 0, {4000, 6000}, true, 10000, 13, {4000, 6000}},
        {"simple volume of one drive", 15, 3000, {10000}, true, 4096, 15, {4096}},
        {"RAID 0 of one drive is a simple volume", 0, 0, {10000}, true, 10000, 15, {10000}},
        {"RAID 5 of 4,097 blocks", 5, 4097, {10000, 10000, 10000}, true, 8192, 5, {4096, 4096, 4096}},
        {"more than the drives hold", 1, 50000, {10000, 10000}, false, 10000, 1, {10000, 10000}},
        {"RAID 5 over two drives", 5, 0, {10000, 10000}, true, 0, kNoLevel, {10000, 10000}},
    };
    for (const auto& c : cases) {
        // List and level are both input and output, so each row works on fresh copies. The sizes
        // are read after the call, when they have become the chunk sizes.
        std::vector<Candidate> list = areas(c.sizes);
        uint32_t level = c.level;
        EXPECT_EQ(fitToSize(level, c.request, list, c.allDrives), c.capacity) << c.name;
        EXPECT_EQ(level, c.madeLevel) << c.name;
        EXPECT_EQ(sizesOf(list), c.chunks) << c.name;
    }
}

// A dropped drive is removed from the list, not kept with a size of 0, so a caller can use what
// remains as the member list. The drives that stay keep their order.
TEST(VykCapacityTest, DroppedDrivesLeaveTheList) {
    std::vector<Candidate> list = areas({1000, 5000, 5000, 5000});
    uint32_t level = 5;
    fitToSize(level, 0, list, true);
    // ASSERT and not EXPECT, since the next line indexes the list and must not run on an empty
    // one.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].device, 1u);  // the 1,000-block area was the first
}

// Limits are in KiB but the hint is in bytes: 65536 is 64 KiB, reached from 512 by halving three
// times. A hint above the maximum, such as 1,000,000 bytes, yields the maximum.
TEST(VykCapacityTest, StripeSizeChoice) {
    const struct {
        uint32_t minKiB, maxKiB, hintBytes, stripe;
    } cases[] = {
        {16, 512, 65536, 64},   // halved down to the hint
        {16, 1024, 0, 256},     // no hint: at most 256 KiB
        {16, 128, 0, 128},
        {16, 512, 4096, 16},    // below the minimum: the minimum
        {512, 256, 0, 512},     // maximum below minimum
        {16, 512, 1000000, 512},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseStripeSize(c.minKiB, c.maxKiB, c.hintBytes), c.stripe)
            << c.minKiB << ".." << c.maxKiB << " hint " << c.hintBytes;
}

// A flag is the stripe size in bytes, so one bit stands for one power of two. From 16 to 256 KiB
// that is 0x4000 + 0x8000 + 0x10000 + 0x20000 + 0x40000 = 0x7C000. A maximum below the minimum
// still gives the minimum's flag, and 4 GiB does not fit in 32 bits.
TEST(VykCapacityTest, StripeSizeFlags) {
    const struct {
        uint32_t minKiB, maxKiB, flags;
    } cases[] = {
        {16, 256, 0x7C000},
        {512, 256, 0x80000},
        {0, 256, 0},                       // a minimum of 0 ends at once
        {0, 0, 0},
        {1024 * 1024, 4 * 1024 * 1024, 0xC0000000},  // 1 and 2 GiB; the 4 GiB step is no flag
        {4 * 1024 * 1024, 4 * 1024 * 1024, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(stripeSizeFlags(c.minKiB, c.maxKiB), c.flags) << c.minKiB << ".." << c.maxKiB;
}

// The two directions are not inverses: many rebuild values share one task priority, but 8 and 16,
// the values written for 1 and 2, read back as 1 and 2. A task priority outside 0 to 2 is written
// as 16.
TEST(VykCapacityTest, PrioritiesAndTheWriteCacheHint) {
    const struct {
        int32_t rebuild, task;
    } toTask[] = {{-3, 0}, {0, 0}, {5, 0}, {6, 1}, {8, 1}, {11, 1}, {12, 2}, {16, 2}};
    for (const auto& c : toTask) EXPECT_EQ(taskPriorityFromRebuild(c.rebuild), c.task) << c.rebuild;
    const struct {
        int32_t task;
        int16_t rebuild;
    } toRebuild[] = {{0, 4}, {1, 8}, {2, 16}, {5, 16}, {-1, 16}};
    for (const auto& c : toRebuild) EXPECT_EQ(rebuildPriorityFromTask(c.task), c.rebuild) << c.task;

    const struct {
        ULONGLONG mask;
        BOOL writeThrough;
        // The flag counts only when its mask bit is set. FALSE gives 1 with the bit and 2 without
        // it, so an unset hint is not taken for a refusal.
        int32_t setting;
    } hints[] = {{0, FALSE, 2}, {VDS_HINT_WRITETHROUGHCACHINGENABLED, TRUE, 2},
                 {VDS_HINT_WRITETHROUGHCACHINGENABLED, FALSE, 1}, {VDS_HINT_MOSTLYREADS, FALSE, 2}};
    for (const auto& c : hints) {
        VDS_HINTS h{};
        h.ullHintMask = c.mask;
        h.bWriteThroughCachingEnabled = c.writeThrough;
        EXPECT_EQ(writeCacheFromHints(h), c.setting) << c.mask << " " << c.writeThrough;
    }
}

// A level without an expand attribute gives a null pointer, negative numbers included, so callers
// must test the result before using it as a name.
TEST(VykCapacityTest, ExpandFeatureOfEachLevel) {
    EXPECT_STREQ(expandFeatureAttribute(0), "featExpandRaid0");
    EXPECT_STREQ(expandFeatureAttribute(1), "featExpandRaid1");
    EXPECT_STREQ(expandFeatureAttribute(10), "featExpandRaid1E0");
    EXPECT_STREQ(expandFeatureAttribute(15), "featExpandSimpleVolume");
    for (int32_t level : {-1, 3, 4, 8, 16, 17, 0x7FFFFFFF}) EXPECT_EQ(expandFeatureAttribute(level), nullptr) << level;
}

}  // namespace
