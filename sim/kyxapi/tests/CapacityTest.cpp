// What a container holds: each level's usable size from its members, at creation and after a migration,
// and the space a creation or a migration needs on its drives.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/kyxapi/tests/KyxSimTest.h"

namespace {

// One MiB is 2048 blocks of 512 bytes, so a drive of 2,000,000 blocks ends at 976.56 MiB. A member
// starting at 1 MiB can therefore be at most 975 whole MiB long.
constexpr ULONGLONG kMiB = 1ull << 20;

// Nine free drives of 2,000,000 blocks (976 MiB and a little); the clock held still.
std::string scenario() {
    std::string s = "clock at=1800000000\ncontroller name=KYX9 product=\"Corvex KR\" serial=9\n";
    for (int t = 0; t < 9; ++t)
        s += "device channel=0 target=" + std::to_string(t) +
             " lun=0 usage=1 blockSize=512 numBlocks=2000000 numUsableBlocks=2000000\n";
    return s;
}

using kyxsim_test::containerKey;
using kyxsim_test::partitionSpec;

// The other fields stay zero, which matches the scenario's channel=0 and lun=0, so a target number
// alone names a drive.
KYX_DEVICE_LOCATION at(BYTE target) {
    KYX_DEVICE_LOCATION l{};
    l.target = target;
    return l;
}

// Gives each test nine empty drives and one read-write handle. The helpers create, morph and
// remove change containers through the API and read fetches the record to check; migrations move
// on only when finishTasks advances the clock.
class Capacity : public kyxsim_test::KyxSim {
protected:
    void SetUp() override {
        KyxSim::SetUp();
        // The scenario has to be in place before openAdapter, since it is what defines the
        // controller KYX9 opened next.
        kyxsim::installScenario(scenario());
        rw = kyxsim_test::openAdapter("KYX9", KYX_ACC_READ_WRITE).first;
        ASSERT_NE(rw, nullptr);
    }
    // A container of the type over `count` drives from target `first` on, each member `length` bytes from
    // `start`; its number, or KYX_NO_CONTAINER with the status in `status`.
    DWORD create(DWORD type, DWORD count, ULONGLONG length, DWORD perGroup = 0, BYTE first = 0,
                 ULONGLONG start = kMiB, KYX_STATUS* status = nullptr) {
        std::vector<KYX_PARTITION_SPEC> p;
        for (DWORD i = 0; i < count; ++i) p.push_back(partitionSpec(BYTE(first + i), start, length));
        DWORD number = KYX_NO_CONTAINER;
        // The group size picks the call: 0 goes to the plain creation, otherwise types from 49 up
        // go to RAID 60 and lower ones to RAID 50. So create(26, 6, ..., 3) makes a RAID 50 of two
        // groups of three.
        KYX_STATUS s = perGroup == 0   ? KyxCreatePrimaryContainer(rw, &number, type, "c", count, p.data(), 0, nullptr)
                       : type >= 49 ? KyxCreateRAID60(rw, &number, type, "c", perGroup, count, p.data(), 0, nullptr)
                                    : KyxCreateRAID50(rw, &number, type, "c", perGroup, count, p.data(), 0, nullptr);
        if (status) *status = s;
        // The number counts only on success, so callers can test for KYX_NO_CONTAINER whatever a
        // failed call left in the variable.
        return s == KYX_STS_SUCCESS ? number : KYX_NO_CONTAINER;
    }
    // Returns a copy of the record as it is at this moment; a test has to read again after a
    // migration or a clock step. A failed query is reported by EXPECT and does not stop the test.
    std::unique_ptr<KYX_CONTAINER_INFO> read(DWORD number) {
        auto out = std::make_unique<KYX_CONTAINER_INFO>();
        EXPECT_EQ(KyxGetContainerInfo2(rw, 0, containerKey(number).get(), out.get(), sizeof *out), KYX_STS_SUCCESS);
        return out;
    }
    void remove(DWORD number) {
        EXPECT_EQ(KyxContainer(rw, containerKey(number).get(), KYX_CO_DELETE_UNCONDITIONAL, nullptr), KYX_STS_SUCCESS);
    }
    // A type of 0 keeps the level and a size of 0 keeps the members' length. An empty target list
    // is passed as count 0 with a null pointer, which leaves the members as they are.
    KYX_STATUS morph(DWORD number, DWORD type, std::vector<BYTE> targets, ULONGLONG size) {
        std::vector<KYX_DEVICE_LOCATION> m;
        for (BYTE t : targets) m.push_back(at(t));
        return KyxMorphContainer(rw, containerKey(number).get(), type, DWORD(m.size()),
                                 m.empty() ? nullptr : m.data(), 0, size, 0);
    }
    // The scenario's clock does not run by itself, so a started migration stays pending until this
    // step. The 1000 seconds must be enough for the longest task in these tests.
    void finishTasks() { kyxsim::control("advance seconds=1000"); }
    KYX_HANDLE rw = nullptr;
};

TEST_F(Capacity, ACreatedContainerHoldsWhatItsLevelMakesOfItsMembers) {
    // Each member is 256 MiB. RAID 1E: 3 x 256 / 2 = 384. RAID 5EE: (4 - 2) x 256 = 512. RAID 50
    // of six in groups of three: 2 groups x 2 data members x 256 = 1024; of nine: 3 x 2 x 256 =
    // 1536. RAID 60 of eight in groups of four: 2 x 2 x 256 = 1024.
    const struct {
        const char* what;
        DWORD type, count, perGroup;
        ULONGLONG expected;
    } cases[] = {
        {"spanned volume: every member", 3, 2, 0, 512 * kMiB},
        {"simple volume", 3, 1, 0, 256 * kMiB},
        {"RAID 0: every member", 2, 3, 0, 768 * kMiB},
        {"RAID 1: half", 1, 2, 0, 256 * kMiB},
        {"RAID 10: half", 13, 4, 0, 512 * kMiB},
        {"RAID 1E: half", 40, 3, 0, 384 * kMiB},
        {"RAID 5: all members but one", 4, 3, 0, 512 * kMiB},
        {"RAID 5 of five", 8, 5, 0, 1024 * kMiB},
        {"RAID 5EE: parity and a spare's worth", 34, 4, 0, 512 * kMiB},
        {"RAID 6: all but two", 45, 4, 0, 512 * kMiB},
        {"RAID 50: each group but one", 26, 6, 3, 1024 * kMiB},
        {"RAID 50 of three groups", 26, 9, 3, 1536 * kMiB},
        {"RAID 60: each group but two", 50, 8, 4, 1024 * kMiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD number = create(c.type, c.count, 256 * kMiB, c.perGroup);
        ASSERT_NE(number, KYX_NO_CONTAINER);
        EXPECT_EQ(read(number)->size, c.expected);
        // The cases all begin at drive 0 and 1 MiB, so each has to free its space before the next
        // is created.
        remove(number);
    }
}

TEST_F(Capacity, MembersOfUnequalSizes) {
    // A volume holds all of each; a striped or parity level the smallest on every member.
    const struct {
        DWORD type;
        ULONGLONG expected;
    } cases[] = {{3, 384 * kMiB}, {2, 256 * kMiB}, {4, 256 * kMiB}};
    // The volume adds up 256 + 128 = 384. The stripe takes the smaller 128 on both members, 2 x
    // 128 = 256.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<KYX_PARTITION_SPEC> p = {partitionSpec(0, 0, 256 * kMiB), partitionSpec(1, 0, 128 * kMiB)};
        // RAID 5 needs a third member. At 300 MiB it is the largest, so the smallest stays 128 and
        // the result is (3 - 1) x 128 = 256.
        if (c.type == 4) p.push_back(partitionSpec(2, 0, 300 * kMiB));
        DWORD number = KYX_NO_CONTAINER;
        ASSERT_EQ(KyxCreatePrimaryContainer(rw, &number, c.type, "u", DWORD(p.size()), p.data(), 0, nullptr),
                  KYX_STS_SUCCESS);
        EXPECT_EQ(read(number)->size, c.expected);
        remove(number);
    }
}

TEST_F(Capacity, ACreationTheLevelCannotTakeIsRefused) {
    const struct {
        const char* what;
        DWORD type, count;
    } cases[] = {
        {"RAID 1 of three", 1, 3}, {"RAID 10 of five", 13, 5}, {"RAID 10 of two", 13, 2},
        {"RAID 5 of two", 4, 2},   {"RAID 6 of three", 45, 3}, {"RAID 5EE of three", 34, 3},
        {"a snapshot type", 5, 2}, {"an unknown type", 99, 2},
    };
    // Refusals must leave no trace: the whole state is compared as text after all cases, so a
    // partition or container left behind by a refused call would show.
    const std::string before = kyxsim::control("state");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KYX_STATUS status = 0;
        EXPECT_EQ(create(c.type, c.count, 256 * kMiB, 0, 0, kMiB, &status), KYX_NO_CONTAINER);
        EXPECT_EQ(status, KYX_STS_INVALID_PARAMETER);
    }
    EXPECT_EQ(kyxsim::control("state"), before);
}

TEST_F(Capacity, AMigrationGivesTheNewShapeItsLevelsSize) {
    // The expected size is the new level's formula over the new member count and length. RAID 5
    // with a fourth member: (4 - 1) x 256 = 768, and with members of 320: 3 x 320 = 960. RAID 0 to
    // RAID 10 over four: 4 x 256 / 2 = 512. RAID 6 over four: (4 - 2) x 256 = 512.
    const struct {
        const char* what;
        DWORD type, count;          // the container before
        DWORD newType;              // 0: keeps its level
        std::vector<BYTE> members;  // what the migration names
        ULONGLONG newSize;          // each member's
        ULONGLONG expected;
        DWORD partitions;
    } cases[] = {
        {"RAID 5 members grown", 4, 3, 4, {0, 1, 2}, 384 * kMiB, 768 * kMiB, 3},
        {"RAID 5 grown by a member", 4, 3, 0, {0, 1, 2, 3}, 0, 768 * kMiB, 4},
        {"RAID 5 grown by a member and in size", 4, 3, 4, {0, 1, 2, 3}, 320 * kMiB, 960 * kMiB, 4},
        {"RAID 1 to RAID 5 with a third drive", 1, 2, 4, {0, 1, 2}, 0, 512 * kMiB, 3},
        {"RAID 1 grown", 1, 2, 1, {0, 1}, 512 * kMiB, 512 * kMiB, 2},
        {"RAID 0 to RAID 10", 2, 2, 13, {0, 1, 2, 3}, 0, 512 * kMiB, 4},
        {"RAID 5 to RAID 6 with a fourth drive", 4, 3, 45, {0, 1, 2, 3}, 0, 512 * kMiB, 4},
        {"stripe size only", 4, 3, 4, {}, 0, 512 * kMiB, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD number = create(c.type, c.count, 256 * kMiB);
        ASSERT_NE(number, KYX_NO_CONTAINER);
        // Kept to show that the old size is still reported while the migration is pending,
        // although the partition count already is the new one.
        const ULONGLONG before = read(number)->size;
        ASSERT_EQ(morph(number, c.newType, c.members, c.newSize), KYX_STS_SUCCESS);
        // The new members have joined, the size shows when the migration ends.
        EXPECT_EQ(read(number)->partitionCount, c.partitions);
        EXPECT_EQ(read(number)->size, before);
        finishTasks();
        auto k = read(number);
        EXPECT_EQ(k->size, c.expected);
        for (DWORD i = 0; i < k->partitionCount; ++i) {
            EXPECT_EQ(k->partitions[i].start, kMiB) << i;  // at the other members' start on a free drive
            // With newSize 0 the members keep the 256 MiB they were created with, and a drive that
            // joins gets the same length.
            EXPECT_EQ(k->partitions[i].length, c.newSize ? c.newSize : 256 * kMiB) << i;
        }
        remove(number);
    }
}

TEST_F(Capacity, AMigrationNeedsTheSpaceItsMembersGrowInto) {
    // A RAID 5 on drives 0-2 at 1 MiB; right behind it on drive 1, and at 1 MiB on drive 3, other containers.
    const DWORD raid5 = create(4, 3, 256 * kMiB);
    const DWORD behind = create(3, 1, 64 * kMiB, 0, 1, 257 * kMiB);
    const DWORD onDrive3 = create(3, 1, 64 * kMiB, 0, 3, kMiB);
    ASSERT_NE(raid5, KYX_NO_CONTAINER);
    ASSERT_NE(behind, KYX_NO_CONTAINER);
    ASSERT_NE(onDrive3, KYX_NO_CONTAINER);
    // Drive 4 nearly full from its start.
    const DWORD full = create(3, 1, 900 * kMiB, 0, 4, 0);
    ASSERT_NE(full, KYX_NO_CONTAINER);

    const std::string before = kyxsim::control("state");
    // Growing to 300 MiB would end at 301 and run into the container at 257 on drive 1. Growing to
    // 976 would end at 977, past the drive's 976.56; it would hit that container too, so the
    // expected KYX_STS_FAILURE shows that the drive's end decides first. Type 40 over three
    // members holds 3 x 256 / 2 = 384, less than the present 512. Type 45 needs four members.
    const struct {
        const char* what;
        DWORD newType;
        std::vector<BYTE> members;
        ULONGLONG newSize;
        KYX_STATUS expected;
    } refused[] = {
        {"a member growing into another container", 4, {0, 1, 2}, 300 * kMiB, KYX_STS_BUSY},
        {"a member growing past its drive's end", 4, {0, 1, 2}, 976 * kMiB, KYX_STS_FAILURE},
        {"a new member no free space holds", 4, {0, 1, 2, 4}, 0, KYX_STS_FAILURE},
        {"smaller than now", 40, {}, 0, KYX_STS_FAILURE},
        {"a level the members cannot make", 45, {}, 0, KYX_STS_INVALID_PARAMETER},
        {"members that shrink", 4, {0, 1, 2}, 128 * kMiB, KYX_STS_FAILURE},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(morph(raid5, c.newType, c.members, c.newSize), c.expected);
    }
    EXPECT_EQ(kyxsim::control("state"), before);  // nothing changed, no task started

    // Drive 3's first MiB is taken at the members' start: the new member goes right behind that container.
    ASSERT_EQ(morph(raid5, 4, {0, 1, 2, 3}, 0), KYX_STS_SUCCESS);
    auto k = read(raid5);
    ASSERT_EQ(k->partitionCount, 4u);
    // The container on drive 3 covers 1 to 65 MiB, so 65 is the first place behind it.
    EXPECT_EQ(k->partitions[3].start, 65 * kMiB);
    EXPECT_EQ(k->partitions[3].length, 256 * kMiB);
    finishTasks();
    EXPECT_EQ(read(raid5)->size, 768 * kMiB);
    // Frees drive 1 from 257 MiB on; without this the growth to 320 MiB below would be refused as
    // busy.
    remove(behind);

    // While a migration grows the members, no new container takes the space they grow into.
    ASSERT_EQ(morph(raid5, 4, {0, 1, 2, 3}, 320 * kMiB), KYX_STS_SUCCESS);
    KYX_STATUS status = 0;
    // On drive 0 the member still ends at 257 but is growing to 1 + 320 = 321, so 300 to 308 lies
    // in space already claimed by the pending migration.
    EXPECT_EQ(create(3, 1, 8 * kMiB, 0, 0, 300 * kMiB, &status), KYX_NO_CONTAINER);
    EXPECT_EQ(status, KYX_STS_BUSY);
    finishTasks();
    EXPECT_EQ(read(raid5)->size, 960 * kMiB);
    // The space right behind the grown member, from 321 MiB on, is free to use: the claim ends
    // exactly where the member does.
    EXPECT_NE(create(3, 1, 8 * kMiB, 0, 0, 321 * kMiB), KYX_NO_CONTAINER);
}

TEST_F(Capacity, AContainerOfContainersHoldsWhatItsLevelMakesOfThem) {
    // The three containers lie on separate drives, 0 to 2, 3 and 4, and 5 and 6, so they can all
    // start at 1 MiB.
    const DWORD parity = create(4, 3, 256 * kMiB);          // 512 MiB
    const DWORD mirror = create(1, 2, 128 * kMiB, 0, 3);     // 128 MiB
    const DWORD mirror2 = create(1, 2, 192 * kMiB, 0, 5);    // 192 MiB
    ASSERT_NE(parity, KYX_NO_CONTAINER);
    ASSERT_NE(mirror, KYX_NO_CONTAINER);
    ASSERT_NE(mirror2, KYX_NO_CONTAINER);
    // The level's formula is applied to the members' usable sizes. RAID 10 and RAID 50 over
    // containers count as plain stripes, since mirroring or parity was already paid for inside the
    // members: 2 x 128 = 256 and 2 x min(512, 192) = 384.
    const struct {
        const char* what;
        DWORD type;
        std::vector<DWORD> members;
        ULONGLONG expected;  // 0: the level cannot take these members
    } cases[] = {
        {"a volume of both", 3, {parity, mirror}, 640 * kMiB},
        {"a stripe: the smaller's size on each", 2, {parity, mirror}, 256 * kMiB},
        {"a RAID 1: the smaller's size once", 1, {mirror, mirror2}, 128 * kMiB},
        {"a RAID 10: the stripe over its mirrors", 13, {mirror, mirror2}, 256 * kMiB},
        {"a RAID 50: the stripe over its parity groups", 26, {parity, mirror2}, 384 * kMiB},
        {"a RAID 1 of three", 1, {parity, mirror, mirror2}, 0},
        {"a RAID 5 of two", 4, {mirror, mirror2}, 0},
        {"a RAID 6 of three", 45, {parity, mirror, mirror2}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<KYX_CONTAINER_KEY> members;
        for (DWORD m : c.members) members.push_back(read(m)->key);
        // Taken anew for each case, because the creations and removals of earlier cases may have
        // changed the state.
        const std::string before = kyxsim::control("state");
        DWORD number = KYX_NO_CONTAINER;
        const KYX_STATUS status =
            KyxCreateSecondaryContainer(rw, &number, c.type, "v", DWORD(members.size()), members.data(), 0);
        if (c.expected == 0) {
            EXPECT_EQ(status, KYX_STS_INVALID_PARAMETER);
            EXPECT_EQ(kyxsim::control("state"), before);
            // A refused case made no container, so there is nothing to read or remove.
            continue;
        }
        ASSERT_EQ(status, KYX_STS_SUCCESS);
        EXPECT_EQ(read(number)->size, c.expected);
        // Removes only the upper container; the following cases build on the same members again.
        remove(number);
    }
}

TEST_F(Capacity, ARaid50KeepsItsGroupsThroughAMigration) {
    // Nine members in three groups (the scenario says so; the record cannot).
    std::string s = scenario() + "container number=0 uid=0xC0DE0000 type=26 diskLevel=1 groups=3 size=" +
                    std::to_string(3 * 2 * 128 * kMiB) + "\n";
    for (int t = 0; t < 9; ++t)
        s += "partition channel=0 target=" + std::to_string(t) + " lun=0 start=0 length=" + std::to_string(128 * kMiB) + "\n";
    kyxsim::installScenario(s);
    // The handle from SetUp was opened on the earlier scenario, so the adapter is opened again on
    // the new one.
    rw = kyxsim_test::openAdapter("KYX9", KYX_ACC_READ_WRITE).first;
    // Makes sure the group count was taken in from the scenario; otherwise the size check at the
    // end would not test what it is meant to.
    EXPECT_NE(kyxsim::control("state").find(" groups=3"), std::string::npos);
    // All nine members are named and type 0 keeps the level, so only their length changes, from
    // 128 to 256 MiB.
    ASSERT_EQ(morph(0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 256 * kMiB), KYX_STS_SUCCESS);
    finishTasks();
    // Three groups with two data members each give 3 x 2 x 256 = 1536 MiB. Had the nine been taken
    // as one parity group, it would be 8 x 256 = 2048.
    EXPECT_EQ(read(0)->size, 3 * 2 * 256 * kMiB);
}

}  // namespace
