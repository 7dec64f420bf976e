// The tree builder against the simulated controllers: what a controller of each interface family becomes,
// how the configuration is walked across pages, and what a failing or hostile controller gives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storlib/Channel.h"
#include "storlib/Debug.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnChannels.h"
#include "tarn/TarnSystem.h"
#include "tarn/Win32Command.h"
#include "tarn/tests/TarnSimMachine.h"

namespace {

// Offset in the reply at which the command's data begins. In a configuration page the first two
// bytes there hold the entry count, and the entries start 4 bytes in.
constexpr int kData = 684;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void setLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The request is a read of the configuration page.
bool isConfigRead(std::span<const uint8_t> in) {
    // The CDB starts at 28 + 60, so these are its operation code, 0x5A (mode sense), and its byte
    // 2, which names the page. The size test comes first and also covers the indexes, the highest
    // of which is 90.
    return in.size() > kData && in[28 + 60] == 0x5A && in[28 + 60 + 2] == 0;
}
// ... of the controller (rather than the device function page of an array).
bool targetsController(std::span<const uint8_t> in) { return le16(in.data() + 28 + 4) == 1; }

using tarntest::AdapterPtr;

// Tests steer the controller with a scenario loaded into machine, a fault added to it, or patch,
// which edits a reply on its way back to the builder; the request log then shows what was asked.
// patch is often assigned after the port is served, and the tests depend on the port seeing the
// new value.
class TarnBuilder : public tarntest::SimulatedControllers {
protected:
    template <typename T>
    static std::vector<T*> childrenOf(const RaidObject& node) {
        // Looks at direct children, in tree order. The pointers still belong to the node, so they
        // must not be used once the adapter is gone.
        std::vector<T*> found;
        for (RaidObject* child : node.getChildren()) {
            if (auto* t = dynamic_cast<T*>(child)) found.push_back(t);
        }
        return found;
    }

    // Serves a SATA controller with seven drives on port 0 whose configuration pages hold `perPage` entries.
    void servePaged(int perPage) {
        std::string scenario = "controller port=0 driver=tarnraid interface=sata ports=8\nlimits perpage=" +
                               std::to_string(perPage) + "\n";
        for (int id = 0; id < 7; ++id) scenario += "drive channel=0 id=" + std::to_string(id) + " blocks=1000\n";
        machine.load(scenario);
        // The port is served once. Later calls in the same test reload the machine, and the port,
        // which works on that machine, answers from the new scenario.
        if (served.empty()) serve(portDevice(0), std::make_shared<tarntest::MachinePort>(machine, 0, patch));
    }

    // Configuration subpages read from the controller, in order.
    std::vector<int> configSubpagesRead() const {
        std::vector<int> subpages;
        for (const tarnsim::LogEntry& e : requests(0x5A, 0)) {
            // A path of one byte is the controller's; requests to an array carry a longer one and
            // are left out. Byte 3 of the CDB is the subpage.
            if (e.path().size() == 1) subpages.push_back(e.cdb(3));
        }
        return subpages;
    }
};

// Pairs such as raid0=2:6 are the fewest and the most members, and pci= lists vendor, device,
// subsystem vendor and subsystem device. slot=3 is expected twice below, as PCI device and as
// physical slot.
const char* const kScsiController = R"(controller port=2 driver=tarnraid interface=scsi speedcode=5 uniqueid=0x11223344 pci=1d5a:0120:1d5a:0001 bus=2 slot=3 function=1 reserved=64:2048
limits raid=0,1,10 logical=4 channels=1 globalspares=2 arrayspares=1 raid0=2:6 raid1=2:2 raid10=4:8 spanned=2 metaslots=7 totalmembers=12 quickinit=1 autorebuild=1 simplevolume=1 drivecache=1 coercion=0 flashbios=1
drive channel=0 id=0 blocks=1000000
drive channel=0 id=1 blocks=1000000
drive channel=0 id=2 blocks=2000000
drive channel=0 id=3 blocks=2000000 spare=global
array number=0 level=1 name=Mirror uniqueid=0xABCD0001 members=0:0,0:1
)";

TEST_F(TarnBuilder, ParallelScsiControllerWithUltra320) {
    AdapterPtr a = build(kScsiController);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getAdapterID(), 0);
    EXPECT_EQ(a->getAdapterType(), 512);
    EXPECT_EQ(a->getAdapterStatus(), CONTROLLER_STATUS_OK);
    EXPECT_EQ(a->getScsiPort(), 2);
    EXPECT_EQ(a->getUniqueID(), 0x11223344u);
    EXPECT_EQ(a->getReservedSectorsAtStart(), 64u);
    EXPECT_EQ(a->getReservedSectorsAtEnd(), 2048u);
    EXPECT_EQ(a->getLDPath().length, 1);
    EXPECT_TRUE(a->isUnattended());

    EXPECT_EQ(a->getPciVendorID(), 0x1D5Au);
    EXPECT_EQ(a->getPciDeviceID(), 0x0120u);
    EXPECT_EQ(a->getPciSubVendor(), 0x1D5Au);
    EXPECT_EQ(a->getPciSubDevice(), 0x0001u);
    EXPECT_EQ(a->getPCIBus(), 2u);
    EXPECT_EQ(a->getPciDevice(), 3u);
    EXPECT_EQ(a->getPCIFunction(), 1u);
    EXPECT_EQ(a->getPhysicalSlot(), 3);
    EXPECT_STREQ(a->getDeviceName(), "Tarn 1200 U320 RAID");
    EXPECT_STREQ(a->getDriverName(), "tarnultr.sys");

    // logical=4 shows up as the limit for logical drives and for arrays. Devices per array is 6,
    // the raid0 maximum, although raid10 goes up to 8. The highest ID, 15, is in no scenario
    // field; it is the last ID on a wide parallel SCSI bus.
    const struct {
        Limit limit;
        int value;
    } limits[] = {{LIMIT_MAX_LOGICAL_DRIVES, 4},  {LIMIT_MAX_ARRAYS, 4},          {LIMIT_MAX_SPANNED_ARRAYS, 2},
                  {LIMIT_MAX_CHANNELS, 1},        {LIMIT_MAX_ID, 15},             {LIMIT_MAX_DEVICES_PER_ARRAY, 6},
                  {LIMIT_MAX_CONTROLLERS, 4},     {LIMIT_MAX_CONFIGURED_DRIVES, 8}, {LIMIT_MAX_GLOBAL_SPARES, 2},
                  {LIMIT_MAX_ASSIGNED_SPARES_PER_ARRAY, 1}};
    for (const auto& l : limits) EXPECT_EQ(a->getLimit(l.limit), l.value) << "limit " << int(l.limit);
    EXPECT_EQ(a->getMaxRaid0Members(), 6);
    EXPECT_EQ(a->getMaxRaid1Members(), 2);
    EXPECT_EQ(a->getMaxRaid10Members(), 8);
    EXPECT_EQ(a->getMaxTotalRAIDMembers(), 12);
    EXPECT_EQ(a->getMetadataMembers(), 7);
    EXPECT_EQ(a->getMaxStripeSize(), 64);
    EXPECT_EQ(a->getMinStripeSize(), 16);
    EXPECT_EQ(a->getChannelType(), TarnAdapter::kChannelParallelSCSI);

    const struct {
        FeatureEnum feature;
        int value;
    } features[] = {{featRaid0, 1},       {featRaid1, 1},          {featRaid10, 1},       {featUltra160Scsi, 1},
                    {featUltra320Scsi, 1}, {featSATA150, 0},        {featSimpleVolume, 1}, {featQuickInit, 1},
                    {featEnableHDDCache, 1}, {featDDFCoercion, 0},   {featAutoRebuild, 1},  {featFlashBios, 1},
                    {featDownDrive, 0},    {FeatureEnum(41), 1},    {FeatureEnum(42), 1},  {FeatureEnum(43), 1}};
    for (const auto& f : features) EXPECT_EQ(a->getFeature(f.feature), f.value) << "feature " << int(f.feature);

    // Features, configuration node, then the one channel.
    ASSERT_EQ(a->getChildCount(), 3u);
    EXPECT_STREQ(a->getChild(0)->typeName(), "TarnAdapterFeatures");
    EXPECT_STREQ(a->getChild(1)->typeName(), "TarnConfig");
    auto* channel = dynamic_cast<TarnSCSIChannel*>(a->getChild(2));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->getChannelID(), 0);
    EXPECT_EQ(channel->getInitiatorID(), 7);
    EXPECT_EQ(int(channel->getTransferSpeed()), 7);
    EXPECT_EQ(channel->getAdapter(), a.get());
    // The lookup has to return the very object in the tree, not a second one with the same number.
    EXPECT_EQ(a->findChannel(0), channel);

    // Every drive of the physical-device page is kept as a short record.
    ASSERT_EQ(a->getDeviceDefs().size(), 4u);
    QrnDeviceDef def;
    // The record is looked up by channel and target, not by position: 0:2 is the drive with
    // 2000000 blocks, and target 9, which no drive has, must give false.
    ASSERT_TRUE(a->getDeviceDef(0, 2, 0, def));
    EXPECT_FALSE(def.isLong());
    EXPECT_EQ(def.getSize(), 2000000u);
    EXPECT_FALSE(a->getDeviceDef(0, 9, 0, def));
}

TEST_F(TarnBuilder, ParallelScsiSpeedFollowsTheSpeedCode) {
    // Code 5 alone brings Ultra320 here, with speed 7; the others fall back to speed 6 and
    // Ultra160. Having both neighbours, 4 and 6, in the table catches a comparison written as a
    // range instead of an equality.
    const struct {
        int code;
        int speed;
        int ultra320;
    } cases[] = {{5, 7, 1}, {0, 6, 0}, {4, 6, 0}, {6, 6, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("speed code " + std::to_string(c.code));
        const std::string scenario = "controller port=3 driver=tarnraid interface=scsi speedcode=" +
                                     std::to_string(c.code) + "\ndrive channel=0 id=1 blocks=1000\n";
        machine.load(scenario);
        if (served.empty()) serve(portDevice(3), std::make_shared<tarntest::MachinePort>(machine, 3, patch));
        // buildTarnAdapter gets just the adapter number, so adapter 0 has to be tied to port 3
        // before the call.
        setAdapterPort(0, 3);
        AdapterPtr a(buildTarnAdapter(0));
        ASSERT_NE(a, nullptr);
        auto channels = childrenOf<TarnSCSIChannel>(*a);
        ASSERT_EQ(channels.size(), 1u);
        EXPECT_EQ(int(channels[0]->getTransferSpeed()), c.speed);
        EXPECT_EQ(a->getFeature(featUltra160Scsi), 1);
        EXPECT_EQ(a->getFeature(featUltra320Scsi), c.ultra320);
    }
}

TEST_F(TarnBuilder, SataControllerAsksTheTrueIdOfEveryDrive) {
    AdapterPtr a = build(R"(controller port=0 driver=tarnraid interface=sata ports=4 pci=1d5a:0214:1d5b:2001
drive channel=0 id=0 blocks=500000 speed=300
drive channel=0 id=1 blocks=500000 speed=150
drive channel=0 id=2 blocks=500000
)");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getChannelType(), TarnAdapter::kChannelSATA);
    EXPECT_STREQ(a->getDeviceName(), "Tarn 2140 SATA RAID OEM");
    EXPECT_STREQ(a->getDriverName(), "tarnsata.sys");
    auto channels = childrenOf<TarnSATAChannel>(*a);
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0]->getChannelID(), 0);
    EXPECT_EQ(int(channels[0]->getTransferSpeed()), 300);
    EXPECT_EQ(channels[0]->getPortCount(), 4);
    EXPECT_EQ(a->getLimit(LIMIT_MAX_ID), 3);  // port count - 1
    EXPECT_EQ(a->getDeviceDefs().size(), 3u);
    EXPECT_EQ(a->getFeature(featUltra160Scsi), 0);

    // One true-id question per drive entry, each naming the drive's full path behind the controller path.
    const auto trueIDs = requests(0x5A, 0x0B);
    ASSERT_EQ(trueIDs.size(), 3u);
    for (const tarnsim::LogEntry& e : trueIDs) {
        // The command is addressed to the controller, so the log shows path {0}. The drive it asks
        // about travels in the data sent out, which begins with a two-byte path length.
        EXPECT_EQ(e.path(), std::vector<uint8_t>{0});
        ASSERT_GE(e.dataOut.size(), 52u);
        EXPECT_EQ(le16(e.dataOut.data()), 5);  // [0] + the entry's [c, 0, l, t]
    }
}

// A scenario with what the builder should make of it: sataBehindSas picks the expected channel
// class and type, channels the numbers in tree order, speed the value for each of those channels,
// and records how many device records are kept.
struct SasCase {
    const char* name;
    const char* scenario;
    bool sataBehindSas;
    std::vector<int> channels;
    int speed;
    size_t records;
};

class TarnBuilderSas : public TarnBuilder, public ::testing::WithParamInterface<SasCase> {};

TEST_P(TarnBuilderSas, ChannelsFromTheLongRecords) {
    const SasCase& c = GetParam();
    AdapterPtr a = build(c.scenario);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getAdapterStatus(), CONTROLLER_STATUS_OK);
    EXPECT_EQ(a->getChannelType(), c.sataBehindSas ? TarnAdapter::kChannelSATA : TarnAdapter::kChannelSAS);
    EXPECT_EQ(a->getLimit(LIMIT_MAX_ID), 15);
    std::vector<int> numbers;
    // The two kinds of channel share the base class Channel, so the loop finds both through it and
    // passes over the features and configuration nodes. A channel of the wrong class then fails
    // the inner cast instead of being missed.
    for (RaidObject* child : a->getChildren()) {
        auto* channel = dynamic_cast<Channel*>(child);
        if (channel == nullptr) continue;
        numbers.push_back(channel->getChannelID());
        if (c.sataBehindSas) {
            auto* s = dynamic_cast<TarnSataOnSASChannel*>(channel);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(int(s->getTransferSpeed()), c.speed);
            EXPECT_EQ(s->getPortCount(), 4);
            EXPECT_EQ(int(s->getChannelType()), 1);
        } else {
            auto* s = dynamic_cast<TarnSASChannel*>(channel);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(int(s->getTransferSpeed()), c.speed);
        }
    }
    EXPECT_EQ(numbers, c.channels);
    ASSERT_EQ(a->getDeviceDefs().size(), c.records);
    for (const QrnDeviceDef& def : a->getDeviceDefs()) EXPECT_TRUE(def.isLong());
}

// For codes 0 and 1 the speed is 400 plus the code on SAS and 300 plus the code on SATA behind
// SAS, so 401 and 301 for code 1. Code 3 gives 0x7FFFFFFF. So does a controller without devices,
// even with speedcode=1, and it still gets channel 0. In the first case two drives share channel
// 0, which must appear once: drives on 0, 1, 0, 3 give channels 0, 1, 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, TarnBuilderSas,
    ::testing::Values(
        SasCase{"Sas", R"(controller port=5 driver=tarnraid interface=sas speedcode=1
drive channel=0 id=0 blocks=3000000
drive channel=1 id=4 blocks=3000000
drive channel=0 id=1 blocks=3000000
drive channel=3 id=5 blocks=3000000 sata=1
)",
                false, {0, 1, 3}, 401, 4},
        SasCase{"SasSpeedCodeZero", "controller port=5 driver=tarnraid interface=sas speedcode=0\n"
                                    "drive channel=2 id=0 blocks=1000\n",
                false, {2}, 400, 1},
        SasCase{"SasUnknownSpeedCode", "controller port=5 driver=tarnraid interface=sas speedcode=3\n"
                                       "drive channel=0 id=0 blocks=1000\n",
                false, {0}, 0x7FFFFFFF, 1},
        SasCase{"SasWithoutDevices", "controller port=5 driver=tarnraid interface=sas speedcode=1\n", false, {0},
                0x7FFFFFFF, 0},
        SasCase{"SataBehindSas", R"(controller port=1 driver=tarnraid interface=sata-on-sas speedcode=0
drive channel=0 id=0 blocks=3000000 sata=1
drive channel=2 id=1 blocks=3000000 sata=1
)",
                true, {0, 2}, 300, 2},
        SasCase{"SataBehindSasSpeedCodeOne", "controller port=1 driver=tarnraid interface=sata-on-sas speedcode=1\n"
                                             "drive channel=1 id=0 blocks=1000 sata=1\n",
                true, {1}, 301, 1}),
    [](const ::testing::TestParamInfo<SasCase>& info) { return std::string(info.param.name); });

TEST_F(TarnBuilder, SasControllerWithFortyRecordsReadsTwoPagesAndKeepsRecordsBeyondChannelSeven) {
    std::string scenario = "controller port=5 driver=tarnraid interface=sas speedcode=1\n";
    for (int i = 0; i < 40; ++i) {
        // Records 0 to 35 alternate between channels 0 and 1, and 36 to 39 go to channel 9. The
        // records and the channels are thus checked apart: 40 records are kept, but just two
        // channels are built.
        const int channel = i < 36 ? i % 2 : 9;  // the last four on a channel a SAS controller cannot have
        scenario += "drive channel=" + std::to_string(channel) + " id=" + std::to_string(i) + " blocks=1000\n";
    }
    AdapterPtr a = build(scenario.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getDeviceDefs().size(), 40u);
    std::vector<int> pages;
    for (const tarnsim::LogEntry& e : requests(0x5A, 1)) pages.push_back(e.cdb(3));
    EXPECT_EQ(pages, (std::vector<int>{0, 1}));
    EXPECT_EQ(childrenOf<TarnSASChannel>(*a).size(), 2u);
    EXPECT_EQ(a->findChannel(9), nullptr);
}

TEST_F(TarnBuilder, SasAdapterStatusDecidesWhatIsBuilt) {
    const struct {
        const char* status;
        EnumControllerStatus controllerStatus;
        bool recovered;
        size_t channels;
    } cases[] = {{"ok", CONTROLLER_STATUS_OK, false, 1},
                 {"failed", CONTROLLER_STATUS_FAILED, false, 0},
                 {"recovered", CONTROLLER_STATUS_OK, true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        machine.load(std::string("controller port=5 driver=tarnraid interface=sas status=") + c.status +
                     "\ndrive channel=0 id=0 blocks=1000\n");
        if (served.empty()) serve(portDevice(5), std::make_shared<tarntest::MachinePort>(machine, 5, patch));
        setAdapterPort(0, 5);
        // Without this, requests of the previous case would still be in the log, and the last
        // check of the loop, that a failed controller gets no request for page 1, would see them.
        machine.clearRequestLog();
        AdapterPtr a(buildTarnAdapter(0));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->getAdapterStatus(), c.controllerStatus);
        EXPECT_EQ(a->hasRecoveredConfigErrors(), c.recovered);
        EXPECT_EQ(childrenOf<TarnSASChannel>(*a).size(), c.channels);
        EXPECT_EQ(childrenOf<TarnConfig>(*a).size(), 1u);
        // A failed controller is not asked for its devices.
        EXPECT_EQ(requests(0x5A, 1).empty(), c.channels == 0);
    }
}

TEST_F(TarnBuilder, PagedConfigurationIsWalkedAcrossSubpages) {
    // With 3 per page the entries lie as 0-2, 3-5 and 6-8, so subpages 1 and 2 finish the list,
    // but the last one is full and subpage 3 is tried too. With 4 they lie as 0-3, 4-7 and 8; the
    // last page is not full and the walk stops at subpage 2. With 9, page 0 is full and subpage 1
    // is tried for nothing. With 2, subpage 4 holds a single entry and ends the walk.
    const struct {
        int perPage;
        std::vector<int> subpages;  // after the root page and the first page (both subpage 0)
    } cases[] = {
        // Nine entries (controller, adapter, seven drives). The walk counts from the adapter entry, so when
        // the last page is full it asks for one page more, which the controller refuses.
        {0, {}}, {3, {1, 2, 3}}, {4, {1, 2}}, {9, {1}}, {2, {1, 2, 3, 4}}};
    for (const auto& c : cases) {
        SCOPED_TRACE("entries per page " + std::to_string(c.perPage));
        servePaged(c.perPage);
        setAdapterPort(0, 0);
        machine.clearRequestLog();
        AdapterPtr a(buildTarnAdapter(0));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->getEntriesPerPage(), c.perPage);
        std::vector<int> expected = {0, 0};
        expected.insert(expected.end(), c.subpages.begin(), c.subpages.end());
        EXPECT_EQ(configSubpagesRead(), expected);
        // Every one of the seven drive entries was reached.
        std::vector<int> targets;
        // The path bytes start at offset 4 of the data, after the length, and the target is the
        // byte at index 4 of the path, hence offset 8.
        for (const tarnsim::LogEntry& e : requests(0x5A, 0x0B)) targets.push_back(e.dataOut.at(4 + 4));
        EXPECT_EQ(targets, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    }
}

TEST_F(TarnBuilder, UnreadableRootPageGivesABareController) {
    load("controller port=2 driver=tarnraid interface=scsi\ndrive channel=0 id=0 blocks=1000\n");
    // Matches mode sense with 0 in CDB byte 2, the configuration page. The first such read is the
    // root page, so the builder fails before it has learned anything about the controller.
    tarnsim::Fault fault;
    fault.match.opcode = 0x5A;
    fault.match.cdbBytes = {{2, 0}};
    fault.key = 5;
    fault.asc = 0x24;
    machine.addFault(fault);
    setAdapterPort(0, 2);
    AdapterPtr a(buildTarnAdapter(0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getAdapterStatus(), CONTROLLER_STATUS_FAILED);
    EXPECT_EQ(a->getAdapterType(), 512);
    EXPECT_EQ(a->getPhysicalSlot(), 0x7FFFFFFF);
    EXPECT_EQ(a->getScsiPort(), 2);
    EXPECT_EQ(a->getUniqueID(), 0u);
    EXPECT_EQ(a->getLDPath().length, 1);
    for (Limit l : {LIMIT_MAX_LOGICAL_DRIVES, LIMIT_MAX_ID, LIMIT_MAX_CONTROLLERS, LIMIT_MAX_GLOBAL_SPARES}) {
        EXPECT_EQ(a->getLimit(l), 0);
    }
    ASSERT_EQ(a->getChildCount(), 1u);
    auto* features = dynamic_cast<TarnAdapterFeatures*>(a->getChild(0));
    ASSERT_NE(features, nullptr);
    for (int f = 0; f < AdapterFeatures::kFeatureCount; ++f) EXPECT_EQ(features->getFeature(FeatureEnum(f)), 0);
    // One request means that the builder stopped at the refused root page and did not try the
    // function page or the inquiry.
    EXPECT_EQ(machine.requestLog().size(), 1u);
}

TEST_F(TarnBuilder, ControllerPagesThatFailGiveNoController) {
    // Unlike a root page that cannot be read, which leaves a controller marked as failed, a
    // failure in one of these later steps gives a null pointer. The configuration page needs times
    // = 2, because the root page and the controller's own read are the same request and a fault
    // would already hit the first.
    const struct {
        const char* name;
        int opcode;
        int cdb2;
        int times;  // the root page is the first configuration read
    } cases[] = {{"function page", 0x5A, 3, 1}, {"configuration page", 0x5A, 0, 2}, {"inquiry", 0x12, -1, 1}};
    load("controller port=2 driver=tarnraid interface=scsi\ndrive channel=0 id=0 blocks=1000\n");
    setAdapterPort(0, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.clearFaults();
        int reads = 0;
        if (c.times == 2) {
            // Let the root page through, then refuse the controller's own read of the same page.
            patch = [&reads](std::span<const uint8_t> in, std::span<uint8_t> out) {
                // The order of the conditions matters: reads goes up just for configuration reads
                // of the controller, since && stops at the first false test. The value 2 written
                // into the reply is the SCSI status for check condition.
                if (isConfigRead(in) && targetsController(in) && ++reads == 2) setLe16(out.data() + 28 + 78, 2);
            };
        } else {
            patch = nullptr;
            tarnsim::Fault fault;
            fault.match.opcode = c.opcode;
            if (c.cdb2 >= 0) fault.match.cdbBytes = {{2, c.cdb2}};
            fault.key = 5;
            fault.asc = 0x24;
            machine.addFault(fault);
        }
        AdapterPtr a(buildTarnAdapter(0));
        EXPECT_EQ(a, nullptr);
        // The lambda holds a reference to reads, which ends with this pass of the loop, so the
        // patch has to be taken away before that.
        patch = nullptr;
    }
}

TEST_F(TarnBuilder, ConfigurationOfOneEntryGivesNoController) {
    load("controller port=2 driver=tarnraid interface=scsi\n");
    int reads = 0;
    // The scenario has no drives, which leaves the controller entry and the adapter entry. The
    // root page passes unchanged; the second read then claims one entry, so the adapter entry is
    // missing and no controller is built.
    patch = [&reads](std::span<const uint8_t> in, std::span<uint8_t> out) {
        if (isConfigRead(in) && ++reads == 2) setLe16(out.data() + kData, 1);
    };
    setAdapterPort(0, 2);
    EXPECT_EQ(AdapterPtr(buildTarnAdapter(0)), nullptr);
    // A root page of one entry names no controller path: the bare controller.
    reads = 1;
    // This patch does not count, so the root page itself already claims one entry. The same edit
    // that gave a null pointer above now gives a failed controller; which of the two reads it
    // reaches decides the outcome.
    patch = [](std::span<const uint8_t> in, std::span<uint8_t> out) {
        if (isConfigRead(in)) setLe16(out.data() + kData, 1);
    };
    AdapterPtr bare(buildTarnAdapter(0));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->getAdapterStatus(), CONTROLLER_STATUS_FAILED);
}

TEST_F(TarnBuilder, HostileEntryCountIsReadOnlyAsFarAsThePageHolds) {
    const struct {
        int perPage;
        std::vector<int> subpages;
    } cases[] = {{0, {0, 0}}, {3, {0, 0, 1, 2, 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE("entries per page " + std::to_string(c.perPage));
        servePaged(c.perPage);
        // The pages claim 65535 entries while the controller has nine. The builder must stop at
        // the end of the data it received: without paging it reads nothing more, and with 3 per
        // page it goes on until subpage 3 is refused.
        patch = [](std::span<const uint8_t> in, std::span<uint8_t> out) {
            if (isConfigRead(in) && targetsController(in)) setLe16(out.data() + kData, 0xFFFF);
        };
        setAdapterPort(0, 0);
        machine.clearRequestLog();
        AdapterPtr a(buildTarnAdapter(0));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(childrenOf<TarnSATAChannel>(*a).size(), 1u);
        // The walk ends at the first page the controller refuses (the one past the end).
        EXPECT_EQ(configSubpagesRead(), c.subpages);
        // Seven questions for seven drives: no bytes beyond the real entries were taken for a
        // drive.
        EXPECT_EQ(requests(0x5A, 0x0B).size(), 7u);
    }
    patch = nullptr;
}

TEST_F(TarnBuilder, EntriesThatNameNoReachableDeviceAreSkipped) {
    load(R"(controller port=0 driver=tarnraid interface=sata ports=8
drive channel=0 id=0 blocks=1000
drive channel=0 id=1 blocks=1000
drive channel=0 id=2 blocks=1000
)");
    // Entry 2 gets a path too long to follow the controller path, entry 3 a channel the controller lacks.
    patch = [](std::span<const uint8_t> in, std::span<uint8_t> out) {
        if (!isConfigRead(in) || !targetsController(in)) return;
        // Entries are 108 bytes long and follow the 4-byte count, so entry 2 starts at 684 + 4 +
        // 216 = 904 and entry 3 at 1012. Entries 0 and 1 are the controller and the adapter, which
        // makes these drives 0:0 and 0:1. The path length lies at offset 4 of an entry and the
        // channel at 90. A length of 48 becomes 49 with the controller's byte in front.
        uint8_t* entry2 = out.data() + kData + 4 + 108 * 2;
        setLe16(entry2 + 4, 48);
        uint8_t* entry3 = out.data() + kData + 4 + 108 * 3;
        setLe16(entry3 + 90, 6);
    };
    setAdapterPort(0, 0);
    testing::internal::CaptureStderr();
    AdapterPtr a(buildTarnAdapter(0));
    // Ends the capture, so it comes before the ASSERT, which could otherwise leave the test with
    // stderr still redirected.
    const std::string trace = testing::internal::GetCapturedStderr();
    ASSERT_NE(a, nullptr);
    // ID 1 is the drive of entry 3. Its true id is still asked for, as the count of two below
    // shows, so the missing channel does not spare it the question.
    EXPECT_NE(trace.find("Driver reported a device on a nonexistent channel: Bus 6, ID 1\n"), std::string::npos);
    // The long path was never sent; the other two drives were looked at.
    EXPECT_EQ(requests(0x5A, 0x0B).size(), 2u);
    patch = nullptr;
}

TEST_F(TarnBuilder, ControllerWithoutRaidLevelsHasNoMemberOrSpareLimits) {
    // The limits and features in the scenario are set on purpose: with raid=none they must still
    // come out as 0, so a builder that copied them straight from the page would fail here.
    AdapterPtr a = build(R"(controller port=2 driver=tarnraid interface=scsi
limits raid=none logical=4 globalspares=2 arrayspares=1 raid0=2:6 raid1=2:2 raid10=4:8 spanned=2 totalmembers=12 quickinit=1 autorebuild=1 simplevolume=1 drivecache=1
)");
    ASSERT_NE(a, nullptr);
    for (Limit l : {LIMIT_MAX_LOGICAL_DRIVES, LIMIT_MAX_ARRAYS, LIMIT_MAX_SPANNED_ARRAYS, LIMIT_MAX_DEVICES_PER_ARRAY,
                    LIMIT_MAX_CONFIGURED_DRIVES, LIMIT_MAX_GLOBAL_SPARES, LIMIT_MAX_ASSIGNED_SPARES_PER_ARRAY}) {
        EXPECT_EQ(a->getLimit(l), 0) << "limit " << int(l);
    }
    EXPECT_EQ(a->getLimit(LIMIT_MAX_ID), 15);
    EXPECT_EQ(a->getMaxTotalRAIDMembers(), 0);
    EXPECT_EQ(a->getMaxRaid0Members(), 0);
    EXPECT_EQ(a->getMaxRaid1Members(), 0);
    EXPECT_EQ(a->getMaxRaid10Members(), 0);
    for (FeatureEnum f : {featRaid0, featRaid1, featRaid10, featSimpleVolume, featEnableHDDCache, featAutoRebuild,
                          featQuickInit}) {
        EXPECT_EQ(a->getFeature(f), 0) << "feature " << int(f);
    }
}

TEST_F(TarnBuilder, SystemRescanBuildsEveryControllerOfTheMachine) {
    load(R"(controller port=2 driver=tarnraid interface=scsi
drive channel=0 id=0 blocks=1000
controller port=5 driver=tarnraid interface=sas speedcode=1
drive channel=1 id=0 blocks=1000
)");
    // No adapter is tied to a port by hand here, as rescan finds the controllers itself. They are
    // numbered from 0 in the order found, so port 2 becomes adapter 0 and port 5 adapter 1.
    TarnSystem root;
    root.rescan();
    ASSERT_EQ(root.getChildCount(), 2u);
    auto* first = dynamic_cast<TarnAdapter*>(root.getChild(0));
    auto* second = dynamic_cast<TarnAdapter*>(root.getChild(1));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->getAdapterID(), 0);
    EXPECT_EQ(first->getScsiPort(), 2);
    EXPECT_EQ(second->getAdapterID(), 1);
    EXPECT_EQ(second->getScsiPort(), 5);
    EXPECT_EQ(second->findChannel(1)->getChannelID(), 1);
    EXPECT_EQ(root.getObject(Addr(1))->typeName(), std::string("TarnAdapter"));
    EXPECT_EQ(root.getControllerCount(), 2);
    // first and second point into the tree and must not be used after this.
    root.deleteAllChildren();
}

TEST_F(TarnBuilder, BuilderTraceLines) {
    load("controller port=2 driver=tarnraid interface=scsi\n");
    setAdapterPort(0, 2);
    // The mask is shared by the whole process. It is put back before the first ASSERT, so a
    // failing test cannot leave the trace on for the tests that follow.
    const uint32_t old = getDebugMask();
    setDebugMaskValue(kDebugBuilder);
    testing::internal::CaptureStderr();
    AdapterPtr a(buildTarnAdapter(0));
    const std::string trace = testing::internal::GetCapturedStderr();
    setDebugMaskValue(old);
    ASSERT_NE(a, nullptr);
    const size_t features = trace.find("new TarnAdapterFeatures\n");
    // The line break is part of the search: without it, "new TarnAdapter" would also match the
    // start of the features line, which comes earlier.
    const size_t adapter = trace.find("new TarnAdapter\n");
    const size_t config = trace.find("new TarnConfig\n");
    const size_t channel = trace.find("new TarnSCSIChannel\n");
    // A line that is not found gives npos, the largest size_t, and would pass as the right side of
    // EXPECT_LT. The ASSERT_NE checks therefore have to come before the order is compared.
    ASSERT_NE(features, std::string::npos);
    ASSERT_NE(adapter, std::string::npos);
    ASSERT_NE(config, std::string::npos);
    ASSERT_NE(channel, std::string::npos);
    EXPECT_LT(features, adapter);
    EXPECT_LT(adapter, config);
    EXPECT_LT(config, channel);
}

}  // namespace
