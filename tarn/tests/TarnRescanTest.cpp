// A whole rescan of simulated controllers (tarnsim in-process): the disks with their vendor rules, spares,
// SAS names, phys and nexus loss time, and the logical drives with their chunks and member drives.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <memory>
#include <string>
#include <vector>

#include "sim/tarn/TarnSim.h"
#include "storlib/Channel.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnBasicLogicalDrive.h"
#include "tarn/QrnMetaData.h"
#include "tarn/TarnHardDrive.h"
#include "tarn/Win32Command.h"
#include "tarn/tests/TarnTestRoot.h"

namespace {

// Each test calls build() itself with the scenario it needs, so nothing exists before that. The
// tree reads from the simulator, and both last until TearDown().
class Rescan : public tarntest::FreshMachine {
protected:
    void TearDown() override {
        // The children are deleted through the adapter before the adapter itself, and the
        // simulator goes only after the whole tree. The null check covers a test that has no
        // adapter at this point.
        if (adapter != nullptr) adapter->deleteAllChildren();
        adapter.reset();
        sim.reset();
        FreshMachine::TearDown();
    }

    // Loads the scenario, maps adapter 0 to its controller's port and builds the controller's tree.
    TarnAdapter& build(const std::string& scenario, int port, const std::vector<std::string>& control = {}) {
        sim = std::make_unique<tarnsim::TarnSim>(scenario);
        // The control requests run before the tree is built, so the rescan already finds the drive
        // pulled or failed. Each reply has to contain "ok", otherwise the test would go on with an
        // unchanged machine.
        for (const std::string& request : control) EXPECT_NE(sim->control(request).find("ok"), std::string::npos);
        setAdapterPort(0, port);
        adapter.reset(buildTarnAdapter(0));
        // An ASSERT cannot be used here, because it returns without a value and this function
        // returns a reference.
        EXPECT_NE(adapter, nullptr);
        return *adapter;
    }

    TarnHardDrive* drive(int channelID, int id) const { return tarntest::hardDriveAt(*adapter, channelID, id); }

    // Walks the whole tree with an explicit stack, so the depth of the drives does not matter. The
    // last child is visited first, which means several drives would not come out in tree order;
    // the tests here expect exactly one.
    std::vector<TarnBasicLogicalDrive*> logicalDrives() const {
        std::vector<TarnBasicLogicalDrive*> out;
        std::vector<RaidObject*> pending{adapter.get()};
        while (!pending.empty()) {
            RaidObject* node = pending.back();
            pending.pop_back();
            if (auto* ld = dynamic_cast<TarnBasicLogicalDrive*>(node)) out.push_back(ld);
            for (RaidObject* child : node->getChildren()) pending.push_back(child);
        }
        return out;
    }

    // Looks only at direct children and keeps their order, which lets the tests match chunk i with
    // member i of the array line.
    static std::vector<Chunk*> chunks(const TarnBasicLogicalDrive& ld) {
        std::vector<Chunk*> out;
        for (RaidObject* child : ld.getChildren()) {
            if (auto* chunk = dynamic_cast<Chunk*>(child)) out.push_back(chunk);
        }
        return out;
    }

    std::unique_ptr<tarnsim::TarnSim> sim;
    std::unique_ptr<TarnAdapter> adapter;
};

LDPath pathOf(std::initializer_list<uint8_t> bytes) {
    LDPath p{};
    // The length doubles as the write position, so it ends up as the number of bytes copied.
    for (uint8_t b : bytes) p.path[p.length++] = b;
    return p;
}

// Each drive plays a part: 0 and 1 are the mirror, 2 is in no array, 3 is a global spare, and 4
// has vpd=0, for which the serial reads "none".
const char kScsi[] = R"(
controller port=2 driver=tarnraid interface=scsi uniqueid=0x11223344 reserved=64:2048 bus=0x41 slot=1
limits raid=0,1,10 logical=8 globalspares=2 arrayspares=1 metaslots=5 drivecache=1
drive channel=0 id=0 blocks=1000000 vendor=VEK product="VK36LP WIDE DISK" revision=A1B2 serial=S0123456789 fru=FRU000000001XY
drive channel=0 id=1 blocks=1000000 vendor=SEAGATE product=HX36U320LW serial=3KQ0ABCD1234
drive channel=0 id=2 blocks=2000000 vendor=DISKVND product=HXD serial=ABCDEFGHIJKL
drive channel=0 id=3 blocks=2000000 spare=global
drive channel=0 id=4 blocks=2000000 vendor=OLD vpd=0
array number=0 level=1 name=Mirror uniqueid=0xABCD0001 stripe=64 members=0:0,0:1
)";

TEST_F(Rescan, ParallelScsiDrivesByVendorRule) {
    build(kScsi, 2);
    // A null vendor, model or serial means that field is not compared for the drive.
    struct Case {
        int id;
        const char* vendor;
        const char* model;
        const char* serial;
        const char* fru;
        EnumPhysicalDeviceState state;
        uint32_t arrayUniqueID;
    };
    // The vendor decides how much of a text is kept. For VEK the model is cut to 14 characters,
    // the serial to 8 and the FRU number to 12, so "FRU000000001XY" becomes "FRU000000001".
    // SEAGATE serials are cut to 8, while the 12 characters of the DISKVND serial stay whole. The
    // last column is the array's ID for members, 0 for unused drives and 0xFFFFFFFF for the global
    // spare.
    const Case cases[] = {
        {0, "VEK", "VK36LP WIDE DI", "S0123456", "FRU000000001", PD_STATE_ONLINE, 0xABCD0001},
        {1, "SEAGATE", "HX36U320LW", "3KQ0ABCD", "none", PD_STATE_ONLINE, 0xABCD0001},
        {2, "DISKVND", "HXD", "ABCDEFGHIJKL", "none", PD_STATE_READY, 0},
        {3, nullptr, nullptr, nullptr, "none", PD_STATE_HOT_SPARE, 0xFFFFFFFF},
        {4, "OLD", nullptr, "none", "none", PD_STATE_READY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TarnHardDrive* d = drive(0, c.id);
        ASSERT_NE(d, nullptr);
        if (c.vendor != nullptr) {
            EXPECT_STREQ(d->getVendor(), c.vendor);
        }
        if (c.model != nullptr) {
            EXPECT_STREQ(d->getModel(), c.model);
        }
        if (c.serial != nullptr) {
            EXPECT_STREQ(d->getSerialNumber(), c.serial);
        }
        EXPECT_STREQ(d->getFruNumber(), c.fru);
        EXPECT_EQ(d->getState(), c.state);
        EXPECT_EQ(d->getArrayUniqueID(), c.arrayUniqueID);
        // The last byte of a drive's own path is its target, so drive 3 has {0, 0, 0, 0, 3}.
        EXPECT_TRUE(isSameLDPath(d->getDevicePath(), pathOf({0, 0, 0, 0, uint8_t(c.id)})));
        EXPECT_EQ(d->getInterfaceType(), CHANNEL_TYPE_SCSI);
        EXPECT_TRUE(d->getWriteCacheEnableSupported());
    }
    EXPECT_EQ(drive(0, 3)->getSpareType(), SPARE_TYPE_GLOBAL);
    // Members are given the member path as their second path; other drives keep their own path.
    EXPECT_TRUE(isSameLDPath(drive(0, 1)->getMemberPath(), pathOf({0, 1, 0, 1})));
    // Drive 2 is in no array, so this is the same path as its device path.
    EXPECT_TRUE(isSameLDPath(drive(0, 2)->getMemberPath(), pathOf({0, 0, 0, 0, 2})));
}

TEST_F(Rescan, MirrorWithItsChunks) {
    build(kScsi, 2);
    const auto lds = logicalDrives();
    ASSERT_EQ(lds.size(), 1u);
    const TarnBasicLogicalDrive& ld = *lds[0];
    EXPECT_EQ(ld.getRaidLevel(), RAID_LEVEL_1);
    EXPECT_EQ(ld.getState(), LD_STATE_OKAY);
    EXPECT_EQ(ld.getSubState(), LD_SUBSTATE_NONE);
    EXPECT_STREQ(ld.getName(), "Mirror");
    EXPECT_EQ(ld.getStripeSize(), 0);  // mirrors record no stripe
    EXPECT_EQ(ld.getUniqueID(), 0xABCD0001u);
    EXPECT_FALSE(ld.getHasMissingMembers());
    // Half of a mirror is the copy, so as much space counts for redundancy as for data.
    EXPECT_EQ(ld.getParitySpace(), ld.getDataSpace());
    // The last byte is the array number, 0 here. A member's path adds its place in the array to
    // this, as in {0, 1, 0, 1} for drive 1.
    EXPECT_TRUE(isSameLDPath(ld.getLDPath(), pathOf({0, 1, 0})));
    const auto parts = chunks(ld);
    ASSERT_EQ(parts.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(parts[size_t(i)]->getDeviceID(), i);
        EXPECT_EQ(parts[size_t(i)]->getGroup(), 0);
        // Compares pointers: the chunk has to refer to the very drive object that hangs in the
        // channel, not to a second one made for the array.
        EXPECT_EQ(parts[size_t(i)]->getPhysicalDevice(), drive(0, i));
    }
}

// A pulled drive vanishes from the channel, and its chunk is left out instead of pointing at
// nothing. The flag on the logical drive is what tells of the gap.
TEST_F(Rescan, MirrorMissingAMember) {
    build(kScsi, 2, {"pull port=2 channel=0 id=1"});
    const auto lds = logicalDrives();
    ASSERT_EQ(lds.size(), 1u);
    EXPECT_TRUE(lds[0]->getHasMissingMembers());
    const auto parts = chunks(*lds[0]);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->getDeviceID(), 0);
    EXPECT_EQ(drive(0, 0)->getState(), PD_STATE_ONLINE);
    EXPECT_EQ(drive(0, 1), nullptr);
}

// Unlike a pulled drive, a failed one stays in the tree. It is marked defunct and offered for a
// rebuild, and the mirror turns critical while the other member stays online.
TEST_F(Rescan, MirrorWithAFailedMemberOffersItForRecreation) {
    build(kScsi, 2, {"fail port=2 channel=0 id=1"});
    const auto lds = logicalDrives();
    ASSERT_EQ(lds.size(), 1u);
    EXPECT_EQ(lds[0]->getState(), LD_STATE_CRITICAL);
    TarnHardDrive* failed = drive(0, 1);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->getState(), PD_STATE_DEFUNCT);
    EXPECT_TRUE(failed->isRebuildCandidate());
    EXPECT_EQ(drive(0, 0)->getState(), PD_STATE_ONLINE);
    EXPECT_FALSE(drive(0, 0)->isRebuildCandidate());
}

// The portpage line follows drive 0:0 and applies to that drive, so it must stay there. Drive 1:4
// is the only SATA disk, on a channel with a SAS one, and both kinds are members of the one array.
const char kSas[] = R"(
controller port=5 driver=tarnraid interface=sas speedcode=1 bus=0x42 slot=1
limits raid=0,1,10 logical=8 metaslots=5
drive channel=0 id=0 blocks=3000000 sas=0x5000ee0000a00001 wwn=0x5000ee0000a00000
portpage time=1500 changeable=on phys=2
drive channel=0 id=1 blocks=3000000 sas=0x5000ee0000a00011
drive channel=1 id=4 blocks=3000000 sas=0x5000ee0000a00021 sata=1
drive channel=1 id=5 blocks=3000000 sas=0x5000ee0000a00031
array number=2 level=10 name=Stripe10 stripe=32 members=0:0,0:1,1:4,1:5
)";

TEST_F(Rescan, SasStripedMirror) {
    build(kSas, 5);
    const auto lds = logicalDrives();
    ASSERT_EQ(lds.size(), 1u);
    const TarnBasicLogicalDrive& ld = *lds[0];
    EXPECT_EQ(ld.getRaidLevel(), RAID_LEVEL_10);
    EXPECT_EQ(ld.getStripeSize(), 32);
    const auto parts = chunks(ld);
    ASSERT_EQ(parts.size(), 4u);
    // Neighbouring members form a mirror pair, in the order of the members list: 0:0 and 0:1 are
    // group 0, 1:4 and 1:5 are group 1.
    const int groups[] = {0, 0, 1, 1};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(parts[i]->getGroup(), groups[i]) << i;

    TarnHardDrive* named = drive(0, 0);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->getInterfaceType(), CHANNEL_TYPE_SAS);
    // The wwn value of the scenario wins over the SAS address, which ends in 1, and is shown in
    // upper-case hex.
    EXPECT_STREQ(named->getWWN(), "5000EE0000A00000");
    EXPECT_EQ(named->getSASPhys().size(), 2u);
    EXPECT_EQ(named->getITNexusLossTime(), 1500);
    EXPECT_TRUE(named->isITNexusLossTimeChangeable());
    EXPECT_EQ(named->getEnumeratedNegotiatedSpeed(), SPEED_SAS_3_0G);

    TarnHardDrive* sata = drive(1, 4);
    ASSERT_NE(sata, nullptr);
    EXPECT_EQ(sata->getInterfaceType(), CHANNEL_TYPE_SATA);
    // No wwn is given for this drive, so its SAS address is shown in that place.
    EXPECT_STREQ(sata->getWWN(), "5000EE0000A00021");
    EXPECT_TRUE(sata->getSASPhys().empty());
    // The controller has one speed code for all drives. It reads as a SATA speed here and as a SAS
    // speed for the drive above.
    EXPECT_EQ(sata->getEnumeratedNegotiatedSpeed(), SPEED_SATA_3_0G);
}

// A member whose record was wiped (as a deletion that failed half-way leaves it) is left out of its array;
// the drive built for it, with the SAS phys below it, is freed whole.
TEST_F(Rescan, AMemberWithAWipedRecordIsFreedWithItsPhys) {
    build(kSas, 5);
    TarnHardDrive* member = drive(0, 0);
    ASSERT_NE(member, nullptr);
    ASSERT_EQ(member->getSASPhys().size(), 2u);
    // 228 bytes in all: 128 plus 20 for each of 5 slots, the number the scenario sets with
    // metaslots=5.
    const int size = 128 + 20 * 5;
    QrnMetaData blank(size, 5);
    ASSERT_EQ(QrnWriteMetaData(0, member->getDevicePath(), size).writeToDevice(blank).getReturn(), 0);

    // Has to come before the reset below, which frees only the adapter. From here on the member
    // pointer is no longer valid.
    adapter->deleteAllChildren();
    adapter.reset(buildTarnAdapter(0));
    ASSERT_NE(adapter, nullptr);
    const auto lds = logicalDrives();
    ASSERT_EQ(lds.size(), 1u);
    // Three of the four members are left, since the wiped record no longer ties its drive to the
    // array.
    EXPECT_EQ(chunks(*lds[0]).size(), 3u);
    // The tree is freed here and not left to TearDown(), so that the leak check below looks for
    // what the tree failed to free.
    adapter->deleteAllChildren();
    adapter.reset();
#if defined(__SANITIZE_ADDRESS__)
    // Returns non-zero when it finds leaked memory and lets the process go on, so a leak shows up
    // as a failure of this test.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// Only drive 2 is in the volume and drive 0 is left free, so the device ID 2 expected below cannot
// come from counting members.
TEST_F(Rescan, SataSimpleVolume) {
    build(R"(
controller port=0 driver=tarnraid interface=sata ports=4 bus=0x43 slot=1
limits raid=0,1,10 logical=8 metaslots=5 simplevolume=1
drive channel=0 id=0 blocks=500000 speed=300
drive channel=0 id=2 blocks=500000
array level=simple number=0 name=Single uniqueid=0x5151 members=0:2
)",
          0);
    const auto lds = logicalDrives();
    ASSERT_EQ(lds.size(), 1u);
    const TarnBasicLogicalDrive& ld = *lds[0];
    EXPECT_EQ(ld.getRaidLevel(), RAID_LEVEL_SIMPLE_VOLUME);
    EXPECT_STREQ(ld.getName(), "Single");
    EXPECT_EQ(ld.getUniqueID(), 0x5151u);
    TarnHardDrive* d = drive(0, 2);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isConfiguredSingle());
    EXPECT_EQ(d->getState(), PD_STATE_ONLINE);
    EXPECT_EQ(d->getArrayUniqueID(), 0x5151u);
    // A simple volume and its one drive share the same path. In the arrays, the member's path is
    // one byte longer than the array's.
    EXPECT_TRUE(isSameLDPath(ld.getLDPath(), d->getMemberPath()));
    const auto parts = chunks(ld);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->getStartSector(), 0u);
    EXPECT_EQ(parts[0]->getDeviceID(), 2);
    // 2048 sectors of 512 bytes make one megabyte. The division drops the remainder, so 500000
    // sectors would count as 244.
    EXPECT_EQ(ld.getDataSpace(), parts[0]->getNumSector() / 2048);
}

// A stripe has no copies: the parity space is 0, and both chunks are in group 0, as no mirror
// pairs have to be told apart.
TEST_F(Rescan, StripeAcrossTwoDrives) {
    build(R"(
controller port=2 driver=tarnraid interface=scsi bus=0x45 slot=1
limits raid=0,1,10 logical=8 metaslots=5
drive channel=0 id=0 blocks=1000000
drive channel=0 id=1 blocks=1000000
array number=1 level=0 name=Fast uniqueid=0x0F57 stripe=16 members=0:0,0:1
)",
          2);
    const auto lds = logicalDrives();
    ASSERT_EQ(lds.size(), 1u);
    const TarnBasicLogicalDrive& ld = *lds[0];
    EXPECT_EQ(ld.getRaidLevel(), RAID_LEVEL_0);
    EXPECT_EQ(ld.getParitySpace(), 0u);
    EXPECT_EQ(ld.getStripeSize(), 16);
    EXPECT_STREQ(ld.getName(), "Fast");
    // The array number is 1 here, so the last byte is 1, where the mirror with number 0 has {0, 1,
    // 0}.
    EXPECT_TRUE(isSameLDPath(ld.getLDPath(), pathOf({0, 1, 1})));
    const auto parts = chunks(ld);
    ASSERT_EQ(parts.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(parts[i]->getGroup(), 0);
        TarnHardDrive* d = drive(0, int(i));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->getState(), PD_STATE_ONLINE);
        // The array's path with the member's place added: {0, 1, 1, 0} for the first drive and {0,
        // 1, 1, 1} for the second.
        EXPECT_TRUE(isSameLDPath(d->getMemberPath(), pathOf({0, 1, 1, uint8_t(i)})));
    }
}

}  // namespace
