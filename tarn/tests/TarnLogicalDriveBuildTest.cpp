// The logical-drive builders over controller data the test controls byte by byte: states and sub-states,
// levels, groups, member drives that carry another array's record or none, rebuild markers, the boot
// volume flag, hostile member counts, and simple volumes.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarn/TarnBasicLogicalDrive.h"
#include "tarn/tests/TarnDeviceBench.h"

using namespace tarndev;
using tarntest::makePath;
using tarntest::setLe16;
using tarntest::setLe32;

namespace {

// Comes to 228 bytes. That sets how many member entries arrayRecord can write, whatever number the
// record claims.
constexpr int kRecordSize = 128 + 20 * 5;  // the controller's default of five member slots

// One member entry of an array record. The tests use status 0 for a good member, 1 for a failed
// one, 2 for a missing one and 7 for a status that builds no drive.
struct MemberSpec {
    uint16_t status = 0;
    uint16_t device = 0;
    uint32_t start = 64;
    // The last block counts as part of the member, so the defaults give 100063 - 64 + 1 = 100,000
    // blocks.
    uint32_t last = 100063;
};

// Builds the record that the array and its member disks all carry. A claimed count of 0 means the
// true number of members; any other value is written as it is, so a test can let the record claim
// more than it holds.
Bytes arrayRecord(uint32_t uniqueID, const std::vector<MemberSpec>& members, uint16_t stripeField = 128,
                  uint8_t rebuildMarker = 0, uint16_t claimedCount = 0) {
    Bytes r(kRecordSize, 0);
    putText(r, 0, "CORVANE ARRAY", 13);
    // The byte 1 between the words is deliberate input: the drive's name is expected to read
    // "Volume Name", with a blank in that place.
    putText(r, 20, "Volume\x01Name", 11);
    setLe32(r.data() + 36, uniqueID);
    // Gives a data space of 200, as 409,600 / 2048 = 200.
    setLe32(r.data() + 44, 409600);
    setLe16(r.data() + 62, claimedCount != 0 ? claimedCount : uint16_t(members.size()));
    // The default of 128 is expected to come back as a stripe size of 64.
    setLe16(r.data() + 70, stripeField);
    r[73] = rebuildMarker;
    // Writes only entries that fit completely. In 228 bytes that is six, since the sixth ends at
    // 92 + 120 = 212 and a seventh would end at 232.
    for (size_t i = 0; i < members.size() && 92 + 20 * i + 20 <= r.size(); ++i) {
        uint8_t* m = r.data() + 92 + 20 * i;
        setLe16(m + 0, members[i].status);
        setLe32(m + 8, members[i].start);
        setLe32(m + 12, members[i].last);
        setLe16(m + 16, 0);
        setLe16(m + 18, members[i].device);
    }
    return r;
}

// One object entry of the configuration page.
Bytes configEntry(LDPath relative, uint32_t uniqueID, uint8_t kind, uint16_t stateCode, uint16_t subStateCode,
                  uint32_t size = 0) {
    Bytes e(108, 0);
    setLe16(e.data(), 1);
    // Copies the path structure as it lies in memory. The path is relative, without the
    // controller's own leading byte.
    std::memcpy(e.data() + 4, &relative, sizeof relative);
    setLe32(e.data() + 56, uniqueID);
    // The tests use 1 for a simple volume, 2 for a stripe, 3 for a mirror and 4 for a striped
    // mirror; an array entry with the unknown kind 9 is expected to be built as a stripe.
    e[60] = kind;
    setLe16(e.data() + 64, stateCode);
    setLe16(e.data() + 66, subStateCode);
    // Matters for simple volumes, where 0 means that the size of the drive is taken instead.
    setLe32(e.data() + 84, size);
    // This value and the next come back as the logical drive's path id 8 and target id 3 on the
    // operating system's side.
    setLe16(e.data() + 90, 8);
    setLe16(e.data() + 92, 3);
    return e;
}

// The builders must arrive at these same bytes from a device number, or the disk set up here would
// not be found.
LDPath drivePath(int id) { return makePath({0, 0, 0, 0, uint8_t(id)}); }

// Supplies disks and array records to the builders and looks at two results: the logical drive
// with its chunks, and the disks that the builder attached to the channel along the way.
class LogicalDriveBench : public FactoryBench {
protected:
    void SetUp() override {
        FactoryBench::SetUp();
        channel = scsiChannel();
    }

    // A disk on the parallel SCSI channel carrying `record`, with block 0 as given.
    void addDisk(int id, const Bytes& record, const Bytes& block0 = Bytes(512, 0)) {
        // A disk needs both halves: the definition that makes it known to the adapter, and the
        // target that answers commands at its path.
        ShortRecord def;
        def.target = uint16_t(id);
        def.blocks = 4000000;
        adapter->addDeviceDef(def.def());
        Target& t = target(drivePath(id));
        t.inquiry = inquiryData("VND", "DISK", "0001");
        // An empty record here stands for one that cannot be read.
        t.metadata = record;
        t.block0 = block0;
    }

    // Runs the array builder on raw entry bytes. The page object refers to those bytes, so they
    // must live until the builder returns. The result is null if no logical drive was built.
    std::unique_ptr<TarnBasicLogicalDrive> buildArray(const Bytes& entryBytes) {
        QrnConfigPage entry(entryBytes.data());
        return std::unique_ptr<TarnBasicLogicalDrive>(
            static_cast<TarnBasicLogicalDrive*>(buildTarnLogicalDrive(*adapter, entry)));
    }

    // Searches the channel for a disk that the builder has attached. Null means it attached none
    // with that id, which several tests expect.
    TarnHardDrive* attached(int id) const {
        for (RaidObject* child : channel->getChildren()) {
            auto* d = dynamic_cast<TarnHardDrive*>(child);
            if (d != nullptr && d->getDeviceID() == id) return d;
        }
        return nullptr;
    }

    // The cast is unchecked and relies on a logical drive having only chunks as children.
    static std::vector<Chunk*> chunksOf(TarnBasicLogicalDrive& ld) {
        std::vector<Chunk*> out;
        for (RaidObject* child : ld.getChildren()) out.push_back(static_cast<Chunk*>(child));
        return out;
    }

    // The logical drives belong to this fixture, so their chunks and then the drives themselves go
    // before the base fixture clears up.
    void TearDown() override {
        for (auto& ld : built) ld->deleteAllChildren();
        built.clear();
        FactoryBench::TearDown();
    }

    Channel* channel = nullptr;
    std::vector<std::unique_ptr<TarnBasicLogicalDrive>> built;
};

// The array's path as the configuration entry gives it. The path below is the same with the
// controller's byte 0 in front, and that is where the array's record is read.
const LDPath kArrayRelative = makePath({1, 0});
const LDPath kArrayPath = makePath({0, 1, 0});

TEST_F(LogicalDriveBench, ArraysFromEntriesAndRecords) {
    struct Case {
        const char* name;
        uint8_t kind;
        uint16_t stateCode, subStateCode;
        std::vector<MemberSpec> members;
        EnumRaidLevel level;
        EnumLogicalDeviceState state;
        EnumLogicalDeviceSubState subState;
        std::vector<int> groups;  // of the attached chunks, in order
        bool parity;              // parity space equals data space
    };
    // Some rows check how codes combine: sub-state 2 makes the array offline although its state
    // code is 2, and the unlisted state code 7 counts as okay. Four members of a striped mirror
    // form the groups 0, 0, 1, 1, that is, neighbouring pairs.
    const Case cases[] = {
        {"StripeOkay", 2, 0, 0, {{0, 1}, {0, 2}}, RAID_LEVEL_0, LD_STATE_OKAY, LD_SUBSTATE_NONE, {0, 0}, false},
        {"MirrorOffline", 3, 1, 0, {{0, 1}, {0, 2}}, RAID_LEVEL_1, LD_STATE_OFFLINE, LD_SUBSTATE_NONE, {0, 0}, true},
        {"StripedMirrorUninitialised", 4, 0, 1, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}, RAID_LEVEL_10, LD_STATE_OKAY,
         LD_SUBSTATE_UNINITIALISED, {0, 0, 1, 1}, true},
        {"ClearingIsOffline", 3, 2, 2, {{0, 1}, {0, 2}}, RAID_LEVEL_1, LD_STATE_OFFLINE, LD_SUBSTATE_CLEARING,
         {0, 0}, true},
        {"ArrayStatusSix", 2, 7, 6, {{0, 1}, {0, 2}}, RAID_LEVEL_0, LD_STATE_OKAY, LD_SUBSTATE_ARRAY_STATUS_6,
         {0, 0}, false},
        {"UnknownKindIsStripe", 9, 0, 3, {{0, 1}}, RAID_LEVEL_0, LD_STATE_OKAY, LD_SUBSTATE_NONE, {0}, false},
    };
    int caseNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++caseNumber;
        // A new id for each case, because the channel keeps the disks of the earlier ones.
        const uint32_t uid = 0x1000u + uint32_t(caseNumber);
        std::vector<MemberSpec> members = c.members;
        // Gives each case its own device numbers: case 3 uses 31 to 34. This must come before the
        // records are written, since they contain these numbers.
        for (MemberSpec& m : members) m.device = uint16_t(10 * caseNumber + m.device);
        for (const MemberSpec& m : members) addDisk(m.device, arrayRecord(uid, members));
        // All cases share one array path, so each one overwrites the record of the case before.
        target(kArrayPath).metadata = arrayRecord(uid, members);
        built.push_back(buildArray(configEntry(kArrayRelative, uid, c.kind, c.stateCode, c.subStateCode)));
        TarnBasicLogicalDrive* ld = built.back().get();
        ASSERT_NE(ld, nullptr);
        EXPECT_EQ(ld->getRaidLevel(), c.level);
        EXPECT_EQ(ld->getState(), c.state);
        EXPECT_EQ(ld->getSubState(), c.subState);
        EXPECT_EQ(ld->getDataSpace(), 200u);  // 409,600 blocks / 2048
        EXPECT_EQ(ld->getParitySpace(), c.parity ? 200u : 0u);
        EXPECT_EQ(ld->getStripeSize(), 64);
        EXPECT_STREQ(ld->getName(), "Volume Name");
        EXPECT_EQ(ld->getUniqueID(), uid);
        EXPECT_EQ(ld->getOSTargetID(), 3);
        EXPECT_EQ(ld->getOSPathID(), 8);
        EXPECT_STREQ(ld->getDescriptor(), "-1");  // no Windows disk shows it here
        EXPECT_TRUE(isSameLDPath(ld->getLDPath(), kArrayPath));
        const auto chunks = chunksOf(*ld);
        ASSERT_EQ(chunks.size(), c.groups.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i]->getGroup(), c.groups[i]) << i;
            EXPECT_EQ(chunks[i]->getDeviceID(), members[i].device);
            EXPECT_EQ(chunks[i]->getStartSector(), 64u);
            EXPECT_EQ(chunks[i]->getNumSector(), 100000u);
            TarnHardDrive* d = attached(members[i].device);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->getState(), PD_STATE_ONLINE);
            EXPECT_EQ(d->getArrayUniqueID(), uid);
            // A member's path is the array's path with the member's index added, so member 1 sits
            // at 0, 1, 0, 1.
            EXPECT_TRUE(isSameLDPath(d->getMemberPath(), makePath({0, 1, 0, uint8_t(i)})));
        }
    }
}

TEST_F(LogicalDriveBench, MembersThatDoNotBelong) {
    const uint32_t uid = 0x2222;
    // Members 2 and 4, counted from 0, carry the statuses 2 and 7. No disk is set up for device 3,
    // the missing member.
    const std::vector<MemberSpec> members = {{0, 1}, {0, 2}, {2, 3}, {0, 4}, {7, 5}};
    addDisk(1, arrayRecord(uid, members));
    addDisk(2, arrayRecord(0x9999, members));  // carries another array's record
    addDisk(4, Bytes{});                        // its record cannot be read
    addDisk(5, arrayRecord(uid, members));      // a status that builds no drive
    target(kArrayPath).metadata = arrayRecord(uid, members);
    built.push_back(buildArray(configEntry(kArrayRelative, uid, 2, 0, 0)));
    TarnBasicLogicalDrive* ld = built.back().get();
    ASSERT_NE(ld, nullptr);
    EXPECT_TRUE(ld->getHasMissingMembers());  // member 2 alone is missing
    const auto chunks = chunksOf(*ld);
    // Of five members only the first passes: the others carry a foreign record, are missing, have
    // no readable record or have an unusable status.
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0]->getDeviceID(), 1);
    EXPECT_NE(attached(1), nullptr);
    for (int id : {2, 3, 4, 5}) EXPECT_EQ(attached(id), nullptr) << id;
}

// No record is set up at the array's path. The builder must give up before it attaches the member
// disk, although that disk is fine.
TEST_F(LogicalDriveBench, UnreadableArrayRecordBuildsNothing) {
    addDisk(1, arrayRecord(0x33, {{0, 1}}));
    EXPECT_EQ(buildArray(configEntry(kArrayRelative, 0x33, 3, 0, 0)), nullptr);
    EXPECT_EQ(attached(1), nullptr);
}

TEST_F(LogicalDriveBench, HostileMemberCountStopsAtTheRecord) {
    // The record claims 65,535 members; only the entries it holds are looked at.
    const uint32_t uid = 0x44;
    // Six entries are as many as the record has room for. All are marked missing, and then the
    // first is replaced by a good one.
    std::vector<MemberSpec> members(6, MemberSpec{2, 0});
    members[0] = {0, 1};
    addDisk(1, arrayRecord(uid, members, 128, 0, 0xFFFF));
    target(kArrayPath).metadata = arrayRecord(uid, members, 128, 0, 0xFFFF);
    built.push_back(buildArray(configEntry(kArrayRelative, uid, 2, 0, 0)));
    TarnBasicLogicalDrive* ld = built.back().get();
    ASSERT_NE(ld, nullptr);
    EXPECT_TRUE(ld->getHasMissingMembers());
    // Just the one good member becomes a chunk. The claimed count must not lead the builder past
    // the end of the record.
    EXPECT_EQ(chunksOf(*ld).size(), 1u);
}

TEST_F(LogicalDriveBench, FailedMembers) {
    struct Case {
        const char* name;
        uint16_t stateCode;
        uint8_t rebuildMarker;
        std::optional<uint16_t> memberState;  // device function page state of member 1
        EnumPhysicalDeviceState state;
        bool candidate;
    };
    // The member status is 1 in each row, and the surroundings decide the result. A rebuild marker
    // alone makes the disk rebuilding; a critical array with member state 1 leaves it defunct but
    // makes it a candidate for a rebuild.
    const Case cases[] = {
        {"Failed", 0, 0, std::nullopt, PD_STATE_DEFUNCT, false},
        {"RebuildMarkerWithoutIndex", 0, 2, std::nullopt, PD_STATE_REBUILDING, false},
        {"CriticalIdle", 2, 0, uint16_t(1), PD_STATE_DEFUNCT, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const uint32_t uid = 0x500u + uint32_t(n);
        const std::vector<MemberSpec> members = {{0, uint16_t(10 * n)}, {1, uint16_t(10 * n + 1)}};
        for (const MemberSpec& m : members) addDisk(m.device, arrayRecord(uid, members, 128, c.rebuildMarker));
        target(kArrayPath).metadata = arrayRecord(uid, members, 128, c.rebuildMarker);
        // Without a member state the page stays all zero, so the builder still finds a page to
        // read.
        Bytes page(64, 0);
        if (c.memberState) setLe16(page.data() + 22, *c.memberState);
        target(kArrayPath).functionPage = page;
        built.push_back(buildArray(configEntry(kArrayRelative, uid, 3, c.stateCode, 0)));
        ASSERT_NE(built.back(), nullptr);
        TarnHardDrive* failed = attached(10 * n + 1);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->getState(), c.state);
        EXPECT_EQ(failed->isRebuildCandidate(), c.candidate);
        // The good member must not be touched by the failure of the other.
        EXPECT_EQ(attached(10 * n)->getState(), PD_STATE_ONLINE);
    }
}

// A minimal master boot record: the first partition entry starts at byte 446, its type byte is at
// 450, and the sector ends with the signature 55 AA.
Bytes partitionedBlock() {
    Bytes b(512, 0);
    b[450] = 0x07;
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

TEST_F(LogicalDriveBench, BootVolumeShowsThroughItsFirstUsableMember) {
    struct Case {
        const char* name;
        uint8_t kind;
        uint16_t stateCode;
        uint16_t member0Status;
        bool expected;
    };
    // Member 1 is good in each row. If member 0 is missing, a mirror can still answer from member
    // 1, which holds the same data, while the second member of a stripe does not hold the start of
    // the volume. An offline volume shows no partition at all.
    const Case cases[] = {
        {"FirstMember", 2, 0, 0, true},
        {"OfflineVolume", 2, 1, 0, false},
        {"MirrorSecondMember", 3, 0, 2, true},
        {"StripeSecondMemberDoesNotServe", 2, 0, 2, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const uint32_t uid = 0x600u + uint32_t(n);
        const std::vector<MemberSpec> members = {{c.member0Status, uint16_t(10 * n)}, {0, uint16_t(10 * n + 1)}};
        // Both disks carry the partition table, so a false result comes from the choice of member
        // and not from the data.
        for (const MemberSpec& m : members) addDisk(m.device, arrayRecord(uid, members), partitionedBlock());
        target(kArrayPath).metadata = arrayRecord(uid, members);
        built.push_back(buildArray(configEntry(kArrayRelative, uid, c.kind, c.stateCode, 0)));
        ASSERT_NE(built.back(), nullptr);
        EXPECT_EQ(built.back()->hasOSPartition(), c.expected);
    }
}

// ---- simple volumes --------------------------------------------------------------------------------------

TEST_F(LogicalDriveBench, SimpleVolumes) {
    struct Case {
        const char* name;
        uint32_t entrySize;
        uint16_t stateCode, subStateCode;
        bool recordReadable;
        uint32_t size;
        bool blocked;
        EnumLogicalDeviceState state;
        EnumLogicalDeviceSubState subState;
        const char* nameOut;
        int stripe;
    };
    // Sub-state 5 blocks access without showing as a sub-state, and 6 has a meaning only for
    // arrays, so both rows expect none. Without a readable record the name is empty and the stripe
    // size is 0, but the volume is still built.
    const Case cases[] = {
        {"DriveSize", 0, 0, 0, true, 4000000, false, LD_STATE_OKAY, LD_SUBSTATE_NONE, "Volume Name", 64},
        {"EntrySize", 2048000, 2, 1, true, 2048000, false, LD_STATE_CRITICAL, LD_SUBSTATE_UNINITIALISED,
         "Volume Name", 64},
        {"BlockedCode", 4096, 0, 5, true, 4096, true, LD_STATE_OKAY, LD_SUBSTATE_NONE, "Volume Name", 64},
        {"CodeSixIsArraysOnly", 4096, 0, 6, true, 4096, false, LD_STATE_OKAY, LD_SUBSTATE_NONE, "Volume Name", 64},
        {"UnreadableRecord", 4096, 1, 2, false, 4096, false, LD_STATE_OFFLINE, LD_SUBSTATE_CLEARING, "", 0},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        ShortRecord def;
        def.target = uint16_t(id);
        def.blocks = 4000000;
        def.flags = 0x01;
        adapter->addDeviceDef(def.def());
        Target& t = target(drivePath(id));
        t.inquiry = inquiryData("VND", "DISK", "0001");
        if (c.recordReadable) t.metadata = arrayRecord(0x77, {{0, uint16_t(id)}});
        // Unlike the array builder, the one for simple volumes takes a drive that already exists.
        // It starts as ready and must end up online.
        auto drive = static_cast<TarnHardDrive*>(buildTarnHardDrive(*adapter, channel, id, 0, drivePath(id),
                                                                    PD_STATE_READY));
        ASSERT_NE(drive, nullptr);
        channel->addChild(drive);
        const Bytes entryBytes = configEntry(makePath({0, 0, 0, uint8_t(id)}), 0x7700u + uint32_t(id), 1,
                                             c.stateCode, c.subStateCode, c.entrySize);
        QrnConfigPage entry(entryBytes.data());
        built.emplace_back(static_cast<TarnBasicLogicalDrive*>(buildTarnSimpleVolume(*adapter, *drive, entry)));
        TarnBasicLogicalDrive* ld = built.back().get();
        ASSERT_NE(ld, nullptr);
        EXPECT_EQ(ld->getRaidLevel(), RAID_LEVEL_SIMPLE_VOLUME);
        // Integer division drops the rest: 4,000,000 / 2048 gives 1953.
        EXPECT_EQ(ld->getDataSpace(), c.size / 2048);
        EXPECT_EQ(ld->getParitySpace(), 0u);
        EXPECT_EQ(ld->getBlockedAccess(), c.blocked);
        EXPECT_EQ(ld->getState(), c.state);
        EXPECT_EQ(ld->getSubState(), c.subState);
        EXPECT_STREQ(ld->getName(), c.nameOut);
        EXPECT_EQ(ld->getStripeSize(), c.stripe);
        EXPECT_TRUE(isSameLDPath(ld->getLDPath(), drive->getMemberPath()));
        const auto chunks = chunksOf(*ld);
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0]->getStartSector(), 0u);
        EXPECT_EQ(chunks[0]->getNumSector(), c.size);
        EXPECT_EQ(chunks[0]->getDeviceID(), id);
        // The id comes from the configuration entry and not from the record on the disk, which
        // holds 0x77.
        EXPECT_EQ(drive->getArrayUniqueID(), 0x7700u + uint32_t(id));
        EXPECT_EQ(drive->getState(), PD_STATE_ONLINE);
    }
}

TEST_F(LogicalDriveBench, SameArrayKeepsItsIdAcrossRescans) {
    const std::vector<MemberSpec> members = {{0, 1}};
    addDisk(1, arrayRecord(0x88, members));
    target(kArrayPath).metadata = arrayRecord(0x88, members);
    built.push_back(buildArray(configEntry(kArrayRelative, 0x88, 2, 0, 0)));
    ASSERT_NE(built.back(), nullptr);
    const int first = built.back()->getLogicalDriveID();
    // Removes the attached disks as a rescan would, so the second build has to create them again.
    channel->deleteAllChildren();
    built.push_back(buildArray(configEntry(kArrayRelative, 0x88, 2, 0, 0)));
    ASSERT_NE(built.back(), nullptr);
    EXPECT_EQ(built.back()->getLogicalDriveID(), first);
}

TEST_F(LogicalDriveBench, PathsThatLeaveNoRoomForMembers) {
    // An array path of 48 bytes leaves no room for a member byte: the members are left out rather than
    // addressed through the array's own path. A relative path that does not fit at all builds nothing.
    LDPath relative{};
    // With the controller's single byte in front this makes 48, the longest path that fits. Only
    // the first byte is set; the rest stay zero.
    relative.length = 47;
    relative.path[0] = 1;
    LDPath full = extendLDPath(kControllerPath, relative);
    ASSERT_EQ(full.length, 48);
    const std::vector<MemberSpec> members = {{0, 1}};
    addDisk(1, arrayRecord(0x99, members));
    target(full).metadata = arrayRecord(0x99, members);
    built.push_back(buildArray(configEntry(relative, 0x99, 2, 0, 0)));
    ASSERT_NE(built.back(), nullptr);
    EXPECT_TRUE(chunksOf(*built.back()).empty());
    EXPECT_EQ(attached(1), nullptr);

    // One byte more gives 49, which does not fit.
    relative.length = 48;
    // Cleared so that the empty log afterwards shows that the builder gave up before it sent any
    // request.
    log.clear();
    EXPECT_EQ(buildArray(configEntry(relative, 0x99, 2, 0, 0)), nullptr);
    EXPECT_TRUE(log.empty());
}

}  // namespace
