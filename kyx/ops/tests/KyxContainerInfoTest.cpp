// Container records and the rules that turn their values into what a logical drive shows, as tables; the
// walk over nested members over hand-built container lists, hostile ones among them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kyx/ops/KyxContainerInfo.h"

namespace {

using namespace kyx;

// The second argument takes the values that the FailedMembers table below expects. With 3, a
// pair's first half goes from 4 to 6 and its second from 5 to 7, as a plain state goes from 2 to
// 3. With 8, states 0 and 2 become 8 but 3 and 4 stay. The values 0, 2 and 9 change nothing.
TEST(KyxContainerRules, DegradeState) {
    struct Case { int32_t state, n, expected; };
    const Case cases[] = {
        {2, 3, 3}, {0, 3, 3}, {8, 3, 3}, {1, 3, 1}, {6, 3, 6}, {7, 3, 7}, {4, 3, 6}, {5, 3, 7},
        {2, 1, 1}, {6, 1, 1}, {0, 8, 8}, {2, 8, 8}, {3, 8, 3}, {4, 8, 4},
        {2, 0, 2}, {3, 2, 3}, {2, 2, 2}, {2, 9, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(degradeState(c.state, c.n), c.expected) << c.state << " with " << c.n;
}

// States 2, 3 and 8 have a number of their own for each half of a pair; 0 and 1 pass through
// unchanged.
TEST(KyxContainerRules, PairStates) {
    struct Case { int32_t state, first, second; };
    const Case cases[] = {{2, 4, 5}, {3, 6, 7}, {8, 9, 10}, {1, 1, 1}, {0, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(pairFirstState(c.state), c.first) << c.state;
        EXPECT_EQ(pairSecondState(c.state), c.second) << c.state;
    }
}

// Level 16 steps through 8, 3 and 1 as one, two and three members fail, while level 5 goes from 3
// straight to 1. Fed into degradeState from state 2, these give the same numbers as the new state.
// Levels 0, 8 and 13, and an unknown one, answer 1 at the first failure.
TEST(KyxContainerRules, FailedMembers) {
    struct Case { int32_t level; uint32_t failed; int32_t n; };
    const Case cases[] = {
        {5, 0, 0},  {5, 1, 3},  {5, 2, 1},  {1, 1, 3},  {7, 1, 3},  {9, 1, 3},  {12, 2, 1}, {8, 1, 1},
        {16, 1, 8}, {16, 2, 3}, {16, 3, 1}, {17, 1, 8}, {17, 2, 3}, {0, 1, 1},  {13, 1, 1}, {0x7FFFFFFF, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failedMembersDegrade(c.level, c.failed), c.n) << "level " << c.level << " failed " << c.failed;

    struct Member { int32_t driveState; bool read; int32_t partitionState; uint32_t flags; bool failed; };
    // A member fails when its drive state is 2, when its partition record could not be read
    // (passed as null), or when the partition state is 2, 4, 5 or 7. State 3 depends on the flags:
    // 4 or 8 excuses it, 0x10 does not.
    const Member members[] = {
        {1, true, 0, 0, false}, {2, true, 0, 0, true},  {1, false, 0, 0, true}, {1, true, 2, 0, true},
        {1, true, 4, 0, true},  {1, true, 5, 0, true},  {1, true, 7, 0, true},  {1, true, 6, 0, false},
        {1, true, 1, 0, false}, {1, true, 3, 0, true},  {1, true, 3, 4, false}, {1, true, 3, 8, false},
        {1, true, 3, 0x10, true},
    };
    for (const Member& m : members) {
        KYX_PARTITION_INFO info{};
        info.state = m.partitionState;
        EXPECT_EQ(memberFailed(m.driveState, m.read ? &info : nullptr, m.flags), m.failed)
            << m.driveState << " " << m.read << " " << m.partitionState << " " << m.flags;
    }
}

TEST(KyxContainerRules, ParitySpace) {
    // Entries are picked by the number of partitions, and the second value is how many partitions'
    // worth of space goes to parity. Five partitions pick {1, 2, 3}, so 2 x 100 gives 200; six are
    // past the entry count and give 0.
    KYX_RAID6_OPTIONS raid6{};
    raid6.entryCount = 6;
    raid6.entries[4] = {1, 2, 2};
    raid6.entries[5] = {1, 2, 3};
    raid6.entries[3] = {1, 0, 0};
    // The count alone cannot bound the lookup here: 31 and 40 partitions are both below 1000, and
    // both must give 0.
    KYX_RAID6_OPTIONS hostile = raid6;
    hostile.entryCount = 1000;  // claims more entries than the record holds
    struct Case { int32_t level; uint32_t partitions; uint64_t first; const KYX_RAID6_OPTIONS* options; uint64_t parity; };
    // Level 2 gives half of the whole space, 3 x 100 / 2 = 150, where levels 1, 3, 5 and 11 give
    // the size of the first partition. Levels 0 and 13 give nothing, and neither does level 16
    // without options.
    const Case cases[] = {
        {1, 2, 100, nullptr, 100},   {5, 4, 100, nullptr, 100},  {3, 3, 7, nullptr, 7},     {11, 3, 9, nullptr, 9},
        {2, 3, 100, nullptr, 150},   {0, 4, 100, nullptr, 0},    {13, 2, 100, nullptr, 0},  {16, 5, 100, nullptr, 0},
        {16, 5, 100, &raid6, 200},   {17, 4, 100, &raid6, 200},  {16, 6, 100, &raid6, 0},   {16, 3, 100, &raid6, 0},
        {16, 31, 100, &hostile, 0},  {16, 40, 100, &hostile, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paritySpaceOf(c.level, c.partitions, c.first, c.options), c.parity)
            << "level " << c.level << " partitions " << c.partitions;
}

TEST(KyxContainerRules, StripeAndUsage) {
    // The bytes are divided by 1024 and the result stands if it is a power of two up to 1024;
    // otherwise the answer is 1. So 65537 still gives 64, since the division drops the odd byte,
    // while 3072 gives 3 and 2097152 gives 2048, and both end as 1.
    const std::pair<uint32_t, int32_t> stripes[] = {
        {65536, 64}, {3072, 1}, {0, 1}, {1024, 1}, {2048, 2}, {4096, 4}, {1048576, 1024}, {2097152, 1},
        {65537, 64}, {196608, 1}, {0xFFFFFFFF, 1},
    };
    for (const auto& [bytes, stripe] : stripes) EXPECT_EQ(stripeSizeOfChunk(bytes), stripe) << bytes;

    const std::pair<int32_t, int32_t> usages[] = {{0, 0}, {14, 0}, {16, 0}, {3, 2}, {1, 1}, {13, 1}, {-1, 1}};
    for (const auto& [usage, os] : usages) EXPECT_EQ(osPartitionOfUsage(usage), os) << usage;

    // Priority runs against the delay: the longer the delay, the lower the number. The rows sit on
    // both sides of the limits at 30 and 80.
    const std::pair<uint32_t, int32_t> delays[] = {{0, 2}, {29, 2}, {30, 1}, {79, 1}, {80, 0}, {100, 0}};
    for (const auto& [delay, priority] : delays) EXPECT_EQ(taskPriorityOfDelay(delay), priority) << delay;

    // The lowest set bit among 1, 2 and 4 decides: 3 answers as 1 does, and 6 answers as 2 does.
    // Bit 8 alone counts as no flag.
    const std::pair<uint32_t, int32_t> flags[] = {{0, 0}, {1, 2}, {3, 2}, {2, 1}, {6, 1}, {4, 3}, {8, 0}};
    for (const auto& [f, state] : flags) EXPECT_EQ(raid5EEStateOf(f), state) << f;
}

TEST(KyxContainerRules, CacheSettings) {
    struct Case { uint32_t read, write; int32_t battery; CacheSettings expected; };
    // With write flag 1 the battery decides the last number: states 5, 7 and 9 give 2, the others
    // tried give 1. Flag 2 gives {1, 2, 2} with either battery state tried. Flags 3 hold both bits
    // and bit 1 wins, so the result is {1, 3, 2}.
    const Case cases[] = {
        {0, 0, 1, {1, 1, 1}},  {1, 0, 1, {2, 1, 1}},  {2, 0, 5, {2, 1, 1}},
        {0, 1, 1, {1, 3, 1}},  {0, 1, 2, {1, 3, 1}},  {0, 1, 3, {1, 3, 1}},  {0, 1, 4, {1, 3, 1}},
        {0, 1, 6, {1, 3, 1}},  {0, 1, 5, {1, 3, 2}},  {0, 1, 7, {1, 3, 2}},  {0, 1, 9, {1, 3, 2}},
        {0, 2, 5, {1, 2, 2}},  {0, 2, 1, {1, 2, 2}},  {0, 4, 5, {1, 2, 1}},  {0, 8, 5, {1, 3, 1}},
        {0, 3, 5, {1, 3, 2}},  {0, 0x10, 1, {1, 1, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cacheSettingsOf(c.read, c.write, c.battery), c.expected)
            << "read " << c.read << " write " << c.write << " battery " << c.battery;
}

// Fields not passed in stay zero, so a test sets only what it is about. The count keeps the full
// number of members even when the record has no room for them; just the copying stops at the
// array's end. A member number needs no matching record in the list.
KYX_CONTAINER_INFO record(uint32_t number, uint32_t type, bool diskLevel, std::vector<uint32_t> members = {}) {
    KYX_CONTAINER_INFO r{};
    r.key.number = number;
    r.type = type;
    r.diskLevel = diskLevel ? 1 : 0;
    r.partitionCount = uint32_t(members.size());
    for (size_t i = 0; i < members.size() && i < KYX_CONTAINER_MAX_PARTITIONS; ++i)
        r.partitions[i].memberContainer = members[i];
    return r;
}

TEST(KyxContainerRecord, FieldsReadInsideTheRecord) {
    KYX_CONTAINER_INFO r = record(3, 2, true);
    r.partitionCount = 0xFFFFFFFF;
    std::memcpy(r.name, "Sixteen chars ok", 16);  // no terminator inside the field
    r.driveLetter = 0;
    std::memcpy(r.driveText, "0123456789abcdef", 16);
    KyxContainerList list;
    KYX_CACHE_PARAMS cache{1, 2};
    KyxContainerInfo* info = list.add(r, &cache);
    EXPECT_EQ(info->getPartitionCount(), uint32_t(KYX_CONTAINER_MAX_PARTITIONS));
    EXPECT_EQ(info->getName(), "Sixteen chars ok");
    EXPECT_EQ(driveLetterOf(info->getRecord()), "0123456789abcdef");
    EXPECT_EQ(info->getReadCacheFlags(), 1u);
    EXPECT_EQ(info->getWriteCacheFlags(), 2u);
    // Adds a second record numbered 3, without cache parameters, which reads as no flags. The next
    // check then needs find to return the earlier one, through a pointer still valid after the
    // list has grown.
    EXPECT_EQ(list.add(r, nullptr)->getWriteCacheFlags(), 0u);
    EXPECT_EQ(list.find(3), info);  // the first with the number
    EXPECT_EQ(list.find(4), nullptr);
    EXPECT_EQ(list.find(KYX_NO_CONTAINER), nullptr);

    KYX_CONTAINER_INFO named = record(5, 2, true);
    // The 11 bytes include the zero after the tab. The name ends at that zero, and then the spaces
    // and the tab before it are trimmed.
    std::memcpy(named.name, "Data  \t\0xyz", 11);
    EXPECT_EQ(list.add(named, nullptr)->getName(), "Data");
    named.driveLetter = 'E';
    EXPECT_EQ(driveLetterOf(named), "E");
    named.driveLetter = 0;
    std::memset(named.driveText, 0, sizeof named.driveText);
    EXPECT_EQ(driveLetterOf(named), "none");
}

// Records each step of a walk.
class Recorder : public ContainerWalker {
public:
    // Steps become short tokens so that a whole walk, order included, compares as one string: n24
    // is a nested member, d24/0 a disk record with its group, v28 a volume member.
    void nested(KyxContainerInfo& member) override { steps.push_back("n" + std::to_string(member.getNumber())); }
    void diskRecord(KyxContainerInfo& r, uint32_t group) override {
        steps.push_back("d" + std::to_string(r.getNumber()) + "/" + std::to_string(group));
    }
    void volumeMember(KyxContainerInfo& member) override { steps.push_back("v" + std::to_string(member.getNumber())); }
    std::string text() const {
        std::string t;
        for (const std::string& s : steps) t += (t.empty() ? "" : " ") + s;
        return t;
    }
    std::vector<std::string> steps;
};

TEST(KyxContainerWalk, Members) {
    struct Case {
        const char* what;
        std::vector<KYX_CONTAINER_INFO> records;  // the first is the logical drive's
        int32_t level;
        std::string steps;
        // What walkMembers returns: the number of the volume behind a snapshot, or -1 when the
        // drive is no snapshot.
        int64_t snapshotTop;
    };
    // At level 14 members come as v steps and are not entered; the other rows descend with n and d
    // steps. Directly below the drive, missing 99 and 98 leave no gap, so 24 and 25 get groups 0
    // and 1. One level further down the group is the raw partition index, so 27 gets 1 behind the
    // missing 70. In the loop row 41 names 40 and 0, both already on the path, and the walk ends
    // there.
    const std::vector<Case> cases = {
        {"disk level", {record(0, 2, true)}, 0, "d0/0", -1},
        {"RAID 10 of two mirrors", {record(3, 13, false, {24, 25}), record(24, 1, true), record(25, 1, true)}, 9,
         "n24 d24/0 n25 d25/1", -1},
        {"members not listed are skipped, groups by position in the nested list",
         {record(3, 13, false, {99, 24, 98, 25}), record(24, 1, true), record(25, 1, true)}, 9,
         "n24 d24/0 n25 d25/1", -1},
        {"nested deeper: groups by position in the member's partitions",
         {record(4, 26, false, {26}), record(26, 13, false, {70, 27, 28}), record(27, 1, true),
          record(28, 1, true)}, 11, "n26 n27 d27/1 n28 d28/2", -1},
        {"nesting stops below three levels",
         {record(0, 13, false, {30}), record(30, 13, false, {31}), record(31, 13, false, {32}),
          record(32, 13, false, {33}), record(33, 13, false, {34}), record(34, 13, false, {35}),
          record(35, 1, true)}, 9, "n30 n31 n32 n33 n34", -1},
        {"a record naming itself", {record(0, 13, false, {0, 0, 0})}, 9, "", -1},
        {"a loop of records", {record(0, 13, false, {40}), record(40, 13, false, {41}), record(41, 13, false, {40, 0})},
         9, "n40 n41", -1},
        {"a member named twice joins once", {record(0, 13, false, {42, 42}), record(42, 1, true)}, 9, "n42 d42/0", -1},
        {"volume", {record(7, 15, false, {28, 29}), record(28, 2, true), record(29, 1, true)}, 14, "v28 v29", -1},
        {"volume naming itself and a member twice", {record(7, 15, false, {7, 28, 28}), record(28, 2, true)}, 14, "v28",
         -1},
        {"snapshot of a volume: the volume's members",
         {record(11, 6, false, {12}), record(12, 15, false, {28, 29}), record(28, 2, true), record(29, 1, true)}, 14,
         "v28 v29", 12},
    };
    for (const Case& c : cases) {
        KyxContainerList list;
        for (const KYX_CONTAINER_INFO& r : c.records) list.add(r, nullptr);
        Recorder recorder;
        const int64_t top = walkMembers(list, *list.at(0), c.level, recorder, {});
        EXPECT_EQ(recorder.text(), c.steps) << c.what;
        EXPECT_EQ(top, c.snapshotTop) << c.what;
    }
}

TEST(KyxContainerWalk, RedundancyOfMembersAndSnapshotOfVolume) {
    KyxContainerList list;
    KYX_CONTAINER_INFO top = record(4, 26, false, {26, 27});
    // The top and a both start out initially redundant, but one member without that flag is enough
    // to clear it on the top. The not-redundant flag works the other way round: b alone sets it.
    top.raid5InitiallyRedundant = 1;
    KYX_CONTAINER_INFO a = record(26, 4, true), b = record(27, 4, true);
    a.raid5InitiallyRedundant = 1;
    b.raid5NotRedundant = 1;  // b initially not redundant either
    list.add(top, nullptr);
    list.add(a, nullptr);
    list.add(b, nullptr);
    Recorder recorder;
    // The walk changes the record that the list holds, so the checks read that one and not the
    // local top.
    walkMembers(list, *list.at(0), 11, recorder, {});
    EXPECT_EQ(list.at(0)->getRecord().raid5InitiallyRedundant, 0);
    EXPECT_EQ(list.at(0)->getRecord().raid5NotRedundant, 1);

    KyxContainerList volumes;
    // The snapshot's own name, chunk size and quick-init flag stay zero, so the values checked at
    // the end can only have come from the volume.
    KYX_CONTAINER_INFO snapshot = record(11, 6, false, {12});
    KYX_CONTAINER_INFO volume = record(12, 15, false, {28});
    std::memcpy(volume.name, "Volume", 6);
    volume.chunkSize = 65536;
    volume.quickInit = 1;
    volumes.add(snapshot, nullptr);
    volumes.add(volume, nullptr);
    volumes.add(record(28, 2, true), nullptr);
    // Being built as a member of 28 already: 28 is not a member of its own member.
    const std::vector<const KyxContainerInfo*> building = {volumes.at(2)};
    Recorder none;
    EXPECT_EQ(walkMembers(volumes, *volumes.at(0), 14, none, building), 12);
    EXPECT_EQ(none.text(), "");
    EXPECT_EQ(volumes.at(0)->getName(), "Volume");
    EXPECT_EQ(volumes.at(0)->getRecord().chunkSize, 65536u);
    EXPECT_EQ(volumes.at(0)->getRecord().quickInit, 1);
}

// Volumes naming each other's members: each container is a member logical drive once, so hostile lists
// cannot make the build grow beyond their records.
TEST(KyxContainerWalk, AContainerIsAVolumeMemberOnce) {
    KyxContainerList list;
    list.add(record(0, 15, false, {1, 2}), nullptr);
    list.add(record(1, 15, false, {2, 28}), nullptr);
    list.add(record(2, 15, false, {1, 28}), nullptr);
    list.add(record(28, 2, true), nullptr);
    Recorder first, second;
    // The mark that a container is taken outlives one walk, so the order of these three matters.
    // The first takes 1 and 2, the second finds 2 gone and takes 28, and the third has nothing
    // left, although it gets a new recorder and an empty list of volumes being built.
    walkMembers(list, *list.at(0), 14, first, {});
    EXPECT_EQ(first.text(), "v1 v2");
    walkMembers(list, *list.at(1), 14, second, {list.at(0)});
    EXPECT_EQ(second.text(), "v28");  // 2 was taken by the first volume
    Recorder none;
    walkMembers(list, *list.at(2), 14, none, {});
    EXPECT_EQ(none.text(), "");
}

TEST(KyxContainerRules, StripeSourceAndSecondaryContainers) {
    KyxContainerList list;
    KYX_CONTAINER_INFO raid50 = record(4, 2, false, {26, 27});
    raid50.extendedType = 26;
    raid50.chunkSize = 1048576;
    KYX_CONTAINER_INFO first = record(26, 2, true), second = record(27, 4, true);
    first.extendedType = 50;
    first.chunkSize = 4096;
    second.chunkSize = 131072;
    list.add(raid50, nullptr);
    list.add(first, nullptr);
    list.add(second, nullptr);
    std::vector<KyxContainerInfo*> nested = {list.at(1), list.at(2)};
    // The first nested container supplies the size unless its extended type is 50 and there is a
    // second one to ask. With nothing nested, the container's own size is used.
    EXPECT_EQ(stripeChunkBytes(*list.at(0), nested), 131072u);  // the first has extended type 50: the second's
    EXPECT_EQ(stripeChunkBytes(*list.at(0), {list.at(2)}), 131072u);
    EXPECT_EQ(stripeChunkBytes(*list.at(0), {list.at(1)}), 4096u);  // no second to take it from
    EXPECT_EQ(stripeChunkBytes(*list.at(0), {}), 1048576u);
    EXPECT_EQ(stripeChunkBytes(*list.at(2), nested), 131072u);  // its own

    // The flag drops the first container from the text, so a single one leaves it empty.
    EXPECT_EQ(secondaryContainersText(nested, false), "26,27");
    EXPECT_EQ(secondaryContainersText(nested, true), "27");
    EXPECT_EQ(secondaryContainersText({list.at(1)}, true), "");
}

}  // namespace
