// The whole tree the builder hangs below a controller: drives, spares and simple volumes from the object
// entries, arrays into the configuration node, other devices by their record's type, SAS versions and phys
// from CSMI, and capacity coercion.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storlib/FilterCollection.h"
#include "storlib/LogicalDrive.h"
#include "storlib/PhysicalDevice.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnBasicLogicalDrive.h"
#include "tarn/TarnChannels.h"
#include "tarn/TarnHardDrive.h"
#include "tarn/TarnSystem.h"
#include "tarn/Win32Command.h"
#include "tarn/tests/TarnSimMachine.h"

namespace {

// Offset in a reply at which the page begins: a 16-bit entry count, then entries of 108 bytes
// starting 4 bytes in.
constexpr int kData = 684;

// Stores the low byte first whatever the host's byte order, and at any alignment: 0x1234 becomes
// 34 12.
void setLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Reads back what setLe16() stores; the bytes are widened to int before the shift, so the high
// byte is not lost.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

using tarntest::AdapterPtr;

// Tests describe a controller as scenario text, build an adapter from it, and examine the
// resulting tree with the two helpers below.
class TarnBuilderTree : public tarntest::SimulatedControllers {
protected:
    // Narrows the objects found from root to those of the given class name. T may be a base of
    // that class, as with LogicalDrive and "TarnBasicLogicalDrive"; a T that does not match the
    // name yields null entries, not a shorter list.
    template <typename T>
    static std::vector<T*> below(RaidObject* root, const char* className) {
        FilterCollection nodes(root);
        nodes.apply(className, false);
        std::vector<T*> found;
        for (int i = 0; i < nodes.size(); ++i) found.push_back(dynamic_cast<T*>(nodes.elementAt(i)));
        return found;
    }

    // Looks at direct children only and returns the first configuration node, or null if the
    // adapter has none.
    static TarnConfig* configOf(TarnAdapter& a) {
        for (RaidObject* child : a.getChildren()) {
            if (auto* c = dynamic_cast<TarnConfig*>(child)) return c;
        }
        return nullptr;
    }
};

TEST_F(TarnBuilderTree, ScsiControllerWithMirrorFreeDriveAndSpare) {
    AdapterPtr a = build(R"(controller port=2 driver=tarnraid interface=scsi pci=1d5a:0101:1d5a:0001 bus=2 slot=3
limits raid=0,1,10 logical=4 globalspares=2 arrayspares=1 metaslots=5
drive channel=0 id=0 blocks=1000000
drive channel=0 id=1 blocks=1000000
drive channel=0 id=2 blocks=2000000
drive channel=0 id=3 blocks=2000000 spare=global
array number=0 level=1 name=Mirror uniqueid=0xABCD0001 members=0:0,0:1
)");
    // A fatal check, because the lines after it dereference the adapter.
    ASSERT_NE(a, nullptr);
    Channel* channel = a->findChannel(0);
    ASSERT_NE(channel, nullptr);

    // Every drive hangs below the channel; the spare carries the spare state and the global-spare id.
    const auto drives = below<TarnHardDrive>(a.get(), "TarnHardDrive");
    ASSERT_EQ(drives.size(), 4u);
    for (TarnHardDrive* d : drives) EXPECT_EQ(d->getParent(), channel);
    TarnHardDrive* spare = nullptr;
    for (TarnHardDrive* d : drives) {
        if (d->getDeviceID() == 3) spare = d;
    }
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->getState(), PD_STATE_HOT_SPARE);
    // The all-ones id sets a global spare apart from a member of the mirror, whose id is
    // 0xABCD0001.
    EXPECT_EQ(spare->getArrayUniqueID(), 0xFFFFFFFFu);
    EXPECT_TRUE(isSameLDPath(spare->getMemberPath(), spare->getDevicePath()));
    // The spare's metadata record was read once, sized for five member slots.
    int spareReads = 0;
    for (const tarnsim::LogEntry& e : requests(0x98)) {
        // The last path byte is the drive's id, so reads of the other drives' records are not
        // counted.
        if (e.path() == std::vector<uint8_t>({0, 0, 0, 0, 3})) {
            ++spareReads;
            // CDB bytes 7 and 8 hold the length with the high byte first: 128 + 100 = 228, so 0
            // and 228. The five comes from metaslots in the scenario.
            EXPECT_EQ(e.cdb(7) * 256 + e.cdb(8), 128 + 20 * 5);
        }
    }
    EXPECT_EQ(spareReads, 1);

    // The mirror is the one logical drive, below the configuration node.
    TarnConfig* config = configOf(*a);
    ASSERT_NE(config, nullptr);
    const auto lds = below<LogicalDrive>(config, "TarnBasicLogicalDrive");
    ASSERT_EQ(lds.size(), 1u);
    EXPECT_EQ(lds[0]->getParent(), config);
    EXPECT_EQ(lds[0]->getRaidLevel(), RAID_LEVEL_1);
}

TEST_F(TarnBuilderTree, SingleDriveVolumeGoesToTheConfigurationNode) {
    AdapterPtr a = build(R"(controller port=1 driver=tarnraid interface=sata ports=4
drive channel=0 id=0 blocks=500000
drive channel=0 id=2 blocks=500000
array level=simple number=0 name=Single uniqueid=0x5151 members=0:2
)");
    ASSERT_NE(a, nullptr);
    // The search starts at the configuration node, so a volume hung elsewhere in the tree would
    // give an empty list.
    const auto lds = below<LogicalDrive>(configOf(*a), "TarnBasicLogicalDrive");
    ASSERT_EQ(lds.size(), 1u);
    EXPECT_EQ(lds[0]->getRaidLevel(), RAID_LEVEL_SIMPLE_VOLUME);
    // The volume's member keeps its own drive node beside the unused drive, hence two.
    EXPECT_EQ(below<TarnHardDrive>(a.get(), "TarnHardDrive").size(), 2u);
}

TEST_F(TarnBuilderTree, CapacityCoercionAlignsEveryDrive) {
    const struct {
        int coercion;
        // With coercion on, the expected size equals 1000000 * 1000 / 1024 = 976562.5, rounded
        // down; with it off the size is unchanged.
        uint32_t size;
    } cases[] = {{1, 976562}, {0, 1000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE("coercion " + std::to_string(c.coercion));
        machine.load("controller port=2 driver=tarnraid interface=scsi\nlimits coercion=" +
                     std::to_string(c.coercion) + "\ndrive channel=0 id=0 blocks=1000000\n");
        // The port is served on the first pass only; it was given the same machine, into which the
        // second pass loads its scenario.
        if (served.empty()) serve(portDevice(2), std::make_shared<tarntest::MachinePort>(machine, 2, patch));
        setAdapterPort(0, 2);
        // Built anew in each pass, since the setting is part of the scenario, and released before
        // the next one is loaded.
        AdapterPtr a(buildTarnAdapter(0));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->getFeature(featDDFCoercion), c.coercion);
        const auto drives = below<TarnHardDrive>(a.get(), "TarnHardDrive");
        ASSERT_EQ(drives.size(), 1u);
        EXPECT_EQ(drives[0]->getSize(), c.size);
    }
}

TEST_F(TarnBuilderTree, SasControllerTakesVersionsAndPhysFromCsmi) {
    AdapterPtr a = build(R"(controller port=3 driver=tarnraid interface=sas speedcode=1
csmi fw=2.3.4.5 bios=1.0.7.9 phys=4 phyaddress=0x5000EEA000000000
drive channel=0 id=0 blocks=1000 phy=0
)");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->getDeviceDriverVersion(), "2.3.4.5");
    EXPECT_STREQ(a->getBiosVersion(), "1.0.7.9");
    // The csmi fw value is reported as the driver version; the firmware version must stay empty
    // rather than repeat it.
    EXPECT_STREQ(a->getFirmwareVersion(), "");
    EXPECT_EQ(a->getSASPhys().size(), 4u);
}

TEST_F(TarnBuilderTree, SataBehindSasTakesVersionsButNoPhys) {
    AdapterPtr a = build(R"(controller port=3 driver=tarnraid interface=sata-on-sas speedcode=0
csmi fw=7.6.5.4 bios=3.2.1.0 phys=4
drive channel=0 id=0 blocks=1000 sata=1
)");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->getDeviceDriverVersion(), "7.6.5.4");
    EXPECT_STREQ(a->getBiosVersion(), "3.2.1.0");
    // The scenario offers four phys here too, so the empty list comes from the interface type and
    // not from a lack of data.
    EXPECT_TRUE(a->getSASPhys().empty());
}

TEST_F(TarnBuilderTree, ParallelScsiControllerIsNotAskedForCsmi) {
    AdapterPtr a = build("controller port=2 driver=tarnraid interface=scsi\ndrive channel=0 id=0 blocks=1000\n");
    ASSERT_NE(a, nullptr);
    for (const tarnsim::LogEntry& e : machine.requestLog()) EXPECT_NE(e.note, "csmi");
    EXPECT_STREQ(a->getDeviceDriverVersion(), "");
}

TEST_F(TarnBuilderTree, OtherDevicesByTheTypeOfTheirRecord) {
    // The controller lists a tape (type 1), a CD-ROM (5) and a device of type 0 as "other device" entries
    // (kinds 8 and 12); the simulated controller lists only disks, so the entries are added on the way.
    const struct {
        uint8_t target;
        // The tape and the disk at target 6 share kind 8, so the kind alone cannot tell them
        // apart; the type in the record has to.
        uint8_t kind;
    } extra[] = {{4, 8}, {5, 12}, {6, 8}};
    // Has to be in place before build(), which reads the entries. It holds a reference to the
    // local table above.
    patch = [&extra](std::span<const uint8_t> in, std::span<uint8_t> out) {
        // Only replies to 0x5A requests with a zero in CDB byte 2 and a 1 in the 16-bit field at
        // offset 32 are extended; the rest pass unchanged.
        if (!(in[28 + 60] == 0x5A && in[28 + 60 + 2] == 0 && le16(in.data() + 28 + 4) == 1)) return;
        uint8_t* page = out.data() + kData;
        uint16_t count = le16(page);
        for (const auto& x : extra) {
            // Appends behind the entries already listed: with a count of 2 the first goes to page
            // + 4 + 216, and the count ends at 5.
            uint8_t* e = page + 4 + 108 * count++;
            // Clears whatever the reply held there, so that the fields not set below read as zero.
            std::fill(e, e + 108, 0);
            setLe16(e, 1);
            setLe16(e + 4, 4);  // relative path [0, 0, 0, target]
            e[8 + 3] = x.target;
            e[60] = x.kind;
            setLe16(e + 92, x.target);
        }
        // Written back once all entries are in place; until then the page still declares the old
        // number.
        setLe16(page, count);
    };
    AdapterPtr a = build(R"(controller port=2 driver=tarnraid interface=scsi
drive channel=0 id=0 blocks=1000
drive channel=0 id=4 blocks=1 type=1 vendor=TARNSIM product=SIMTAPE
drive channel=0 id=5 blocks=1 type=5 vendor=TARNSIM product=SIMCD
drive channel=0 id=6 blocks=1000 type=0
)");
    // The patch outlives this test body's locals as a fixture member, so it is dropped before the
    // table it refers to goes away.
    patch = nullptr;
    ASSERT_NE(a, nullptr);
    Channel* channel = a->findChannel(0);
    ASSERT_NE(channel, nullptr);
    std::vector<std::string> kinds;
    // Children are taken in the order they hang below the channel, so the comparison checks order
    // and number as well as type.
    for (RaidObject* child : channel->getChildren()) kinds.push_back(child->typeName());
    // The disks from their drive entries, the tape and the CD-ROM from theirs; the "other device" entry of
    // the disk (record type 0) adds nothing.
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"TarnHardDrive", "TarnHardDrive", "TarnTapeDrive", "TarnCDROMDrive"}));
}

}  // namespace
