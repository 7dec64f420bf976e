// The Tarn tree classes on their own: the controller node, its features, its configuration node, the four
// channel classes, and the two built-in tables (driver names, PCI models).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "storlib/Debug.h"
#include "storlib/LogicalDrive.h"
#include "storlib/Progress.h"
#include "storlib/tests/RecordingWriter.h"
#include "tarn/PciModelTable.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnChannels.h"
#include "tarn/TarnDriverNames.h"
#include "tarn/TarnSystem.h"

namespace {

// Saves the library-wide debug mask and puts it back when the scope ends, so a test that turns
// traces on cannot leave them on for the tests after it, even when an ASSERT makes the test return
// early.
class DebugMask {
public:
    // The old mask is read in the initializer list, before the body sets the new one. Read after
    // that call, it would be the new value, and the destructor would restore nothing.
    explicit DebugMask(uint32_t mask) : old(getDebugMask()) { setDebugMaskValue(mask); }
    ~DebugMask() { setDebugMaskValue(old); }

private:
    uint32_t old;
};

// Builds a path whose length is the number of bytes given. The struct starts zeroed, so the bytes
// past the length are zero, and the list has to fit in the path array because the copy goes by the
// list alone.
LDPath pathOf(std::initializer_list<uint8_t> bytes) {
    LDPath p{};
    p.length = static_cast<uint16_t>(bytes.size());
    size_t i = 0;
    for (uint8_t b : bytes) p.path[i++] = b;
    return p;
}

// A controller as the builder makes it, with the limits in recognisable values.
struct ControllerFixture {
    // Declared before the adapter because members are initialised in declaration order and the
    // adapter's constructor takes this pointer. It stays a raw pointer because the tree frees it,
    // through deleteAllChildren() in the destructor below.
    TarnAdapterFeatures* features = new TarnAdapterFeatures();
    // The arguments are positional, and the tests below read them back: 8, 8, 3, 1, 15, 6, 4, 10,
    // 4 and 2 are the limits in order, then come port 5, the unique ID 0xC0FFEE, the path, the
    // features node, and the sectors reserved at the start (63) and the end (2048). A value
    // changed here has to be changed in those expectations too.
    std::unique_ptr<TarnAdapter> adapter{new TarnAdapter(512, 2, CONTROLLER_STATUS_OK, "1.2", "", "3.4", 0x7FFFFFFF, 8,
                                                         8, 3, 1, 15, 6, 4, 10, 4, 2, 5, 0xC0FFEE, pathOf({1, 0xab}),
                                                         features, 63, 2048)};
    // Passing the features node to the constructor does not make it a child. It has to be added as
    // well, or deleteAllChildren() would not reach it.
    ControllerFixture() { adapter->addChild(features); }
    // The destructor body runs before the members are destroyed, so the children go while the
    // adapter still exists, and the unique_ptr then frees the adapter itself.
    ~ControllerFixture() { adapter->deleteAllChildren(); }
};

TEST(TarnAdapterNode, NamesAndLimits) {
    ControllerFixture f;
    TarnAdapter& a = *f.adapter;
    EXPECT_STREQ(a.typeName(), "TarnAdapter");
    EXPECT_STREQ(a.serializedName(), "Controller");
    EXPECT_TRUE(a.isInstanceOf("TarnAdapter"));
    EXPECT_TRUE(a.isInstanceOf("Adapter"));
    EXPECT_TRUE(a.isInstanceOf("RaidObject"));
    EXPECT_FALSE(a.isInstanceOf("TarnSystem"));
    EXPECT_TRUE(a.isUnattended());

    // Each named limit is paired with its constructor argument from the fixture. The last two rows
    // cast bare numbers to Limit and expect 0, although none of the limits passed in is 0.
    const struct {
        Limit limit;
        int value;
    } limits[] = {{LIMIT_MAX_LOGICAL_DRIVES, 8}, {LIMIT_MAX_ARRAYS, 8},          {LIMIT_MAX_SPANNED_ARRAYS, 3},
                  {LIMIT_MAX_CHANNELS, 1},       {LIMIT_MAX_ID, 15},             {LIMIT_MAX_DEVICES_PER_ARRAY, 6},
                  {LIMIT_MAX_CONTROLLERS, 4},    {LIMIT_MAX_CONFIGURED_DRIVES, 10}, {LIMIT_MAX_GLOBAL_SPARES, 4},
                  {LIMIT_MAX_ASSIGNED_SPARES_PER_ARRAY, 2}, {Limit(8), 0},      {Limit(12), 0}};
    for (const auto& l : limits) EXPECT_EQ(a.getLimit(l.limit), l.value) << "limit " << int(l.limit);

    EXPECT_EQ(a.getReservedSectorsAtStart(), 63u);
    EXPECT_EQ(a.getReservedSectorsAtEnd(), 2048u);
    // This second pair of getters has to give the same two constructor values as the pair above,
    // 63 and 2048.
    EXPECT_EQ(a.getReservedInBeginning(), 63u);
    EXPECT_EQ(a.getReservedInEnd(), 2048u);
    EXPECT_EQ(a.getScsiPort(), 5);
}

// Sets one feature through the adapter and reads it from the node, then another the opposite way
// round. Both directions hold only if the adapter keeps no separate copy of the values.
TEST(TarnAdapterNode, FeaturesGoThroughTheFeaturesNode) {
    ControllerFixture f;
    f.adapter->setFeature(featAutoRebuild, 1);
    EXPECT_EQ(f.features->getFeature(featAutoRebuild), 1);
    f.features->setFeature(featRaid10, 1);
    EXPECT_EQ(f.adapter->getFeature(featRaid10), 1);
}

TEST(TarnAdapterNode, WritesAdapterAttributesThenItsOwnInOrder) {
    ControllerFixture f;
    RecordingWriter w;
    f.adapter->writeTo(&w);
    std::vector<std::string> names;
    // The writer records each attribute as "name:type=value", so cutting at the first colon leaves
    // the name.
    for (const std::string& a : w.attributes) names.push_back(a.substr(0, a.find(':')));
    // The whole list is compared at once, so an attribute that is missing, added or moved fails
    // the test. The position matters further down as well, where index 15 is taken to be UniqueID.
    const std::vector<std::string> expected = {
        "controllerID",  "controllerType",  "controllerStatus", "biosVersion",   "firmwareVersion", "driverVersion",
        "physicalSlot",  "unattended",      "maxLogicalDrives", "maxArrays",     "maxSpannedArrays", "maxChannels",
        "maxID",         "maxDevicesPerArray", "maxControllers", "UniqueID",     "maxConfiguredDrives",
        "maxGlobalSpares", "maxAssignedSparesPerArray", "maxTotalRAIDMembers", "maxRaid0Members", "maxRaid1Members",
        "maxRaid10Members", "pciVendorID",  "pciDeviceID",      "pciSubVendorID", "pciSubDeviceID", "pciBus",
        "pciDevice",     "pciFunction",     "driverName",       "deviceName",    "recoveredConfigErrors",
        "maxStripeSize", "minStripeSize",   "LDPath"};
    EXPECT_EQ(names, expected);
    // The fixture's 0xC0FFEE is 12648430 in decimal, so the ID is written as an unsigned decimal
    // number.
    EXPECT_EQ(w.attributes[15], "UniqueID:uint=12648430");
    // The path bytes are written as lower-case hex without padding or separators: 1 gives "1" and
    // 0xab gives "ab", together "1ab".
    EXPECT_EQ(w.attributes.back(), "LDPath:text=1ab");
}

// 48 bytes of 0xff would take 96 hex digits, two for each byte, but the attribute is expected to
// stop after 48 characters.
TEST(TarnAdapterNode, LDPathAttributeHoldsAtMost48Characters) {
    TarnAdapterFeatures* features = new TarnAdapterFeatures();
    LDPath longPath{};
    longPath.length = 48;
    std::memset(longPath.path, 0xff, sizeof longPath.path);
    TarnAdapter a(512, 0, CONTROLLER_STATUS_OK, "", "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, longPath, features,
                  0, 0);
    a.addChild(features);
    RecordingWriter w;
    a.writeTo(&w);
    EXPECT_EQ(w.attributes.back(), "LDPath:text=" + std::string(48, 'f'));
    // This adapter lives on the stack and has no fixture to clean up for it, so the features node
    // is freed here, before the adapter goes out of scope.
    a.deleteAllChildren();
}

TEST(TarnAdapterNode, FindsChannelsAndDeviceDefinitions) {
    ControllerFixture f;
    // Channels 0 and 3 leave a gap on purpose. Channel 3 is the second one added, so a search by
    // position would miss it, and asking for the absent channel 1 has to give null.
    auto* c0 = new TarnSASChannel(f.adapter.get(), 0, EnumSpeed(400));
    auto* c3 = new TarnSASChannel(f.adapter.get(), 3, EnumSpeed(400));
    f.adapter->addChild(c0);
    f.adapter->addChild(c3);
    EXPECT_EQ(f.adapter->findChannel(3), c3);
    EXPECT_EQ(f.adapter->findChannel(0), c0);
    EXPECT_EQ(f.adapter->findChannel(1), nullptr);

    // Long records: channel, target, lun in bytes 0-2; the first matching record wins.
    uint8_t record[32] = {3, 9, 0, 13};
    f.adapter->addDeviceDef(QrnDeviceDef(record, true));
    // The second record has the same address and only another type, 1 instead of 13, so the type
    // found tells which record won. Reusing the buffer also needs QrnDeviceDef to hold its own
    // copy, otherwise the first record would now read 1 too.
    record[3] = 1;
    f.adapter->addDeviceDef(QrnDeviceDef(record, true));
    QrnDeviceDef found;
    ASSERT_TRUE(f.adapter->getDeviceDef(3, 9, 0, found));
    EXPECT_EQ(found.getDeviceType(), 13u);
    // The lun alone differs here and the channel alone in the next line, so a match on part of the
    // address is not enough.
    EXPECT_FALSE(f.adapter->getDeviceDef(3, 9, 1, found));
    EXPECT_FALSE(f.adapter->getDeviceDef(0, 9, 0, found));
}

// A logical drive that answers a fixed progress.
class ScriptedLogicalDrive : public LogicalDrive {
public:
    ScriptedLogicalDrive(int code, EnumTaskState state) : code(code), state(state) {}
    // Claims the name TarnBasicLogicalDrive although the class derives straight from LogicalDrive,
    // so code that picks drives by name accepts it. Other names go to the base class.
    bool isInstanceOf(const char* name) const override {
        return std::strcmp(name, "TarnBasicLogicalDrive") == 0 || LogicalDrive::isInstanceOf(name);
    }
    // Fills in the type and state even when the return code is a failure. A caller therefore has
    // to look at the code first, or it would take a failed answer for a running task.
    Ret getProgress(Progress& p) override {
        p.setType(EnumTaskType(6));
        p.setStatus(state);
        return Ret(code);
    }
    int code;
    EnumTaskState state;
};

TEST(TarnAdapterNode, ProgressIsTheFirstRunningTaskOrNone) {
    // In the failed-answer case the first drive returns -4 with state 2 and the second is idle, so
    // the result is 0: the 2 must not leak through. In the last case both drives run a task, with
    // states 3 and 2, and the 3 of the earlier drive is expected.
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> drives;  // return code and task state of each logical drive
        int expectedState;
    } cases[] = {
        {"no logical drives", {}, 0},
        {"idle drives", {{0, 0}, {0, 0}}, 0},
        {"a failed answer is passed by", {{-4, 2}, {0, 0}}, 0},
        {"second drive runs a task", {{0, 0}, {0, 2}}, 2},
        {"first running task wins", {{0, 3}, {0, 2}}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        auto* config = new TarnConfig();
        f.adapter->addChild(config);
        // The drives hang below the configuration node and not directly below the adapter, so
        // getProgress() has to look through that node to find them.
        for (auto [code, state] : c.drives) config->addChild(new ScriptedLogicalDrive(code, EnumTaskState(state)));
        Progress p;
        // The answer starts with 9 in both fields, a value no case expects, so the 0 for "no task"
        // must have been written by getProgress() and cannot be a leftover.
        p.setType(EnumTaskType(9));
        p.setStatus(EnumTaskState(9));
        const Ret r = f.adapter->getProgress(p);
        // The call itself succeeds in each case, also without drives or when a drive's own answer
        // failed.
        EXPECT_EQ(r.getReturn(), 0);
        EXPECT_EQ(int(p.getStatus()), c.expectedState);
        // 6 is the task type ScriptedLogicalDrive sets. Without a running task the type has to be
        // cleared along with the state.
        EXPECT_EQ(int(p.getType()), c.expectedState == 0 ? 0 : 6);
    }
}

TEST(TarnAdapterNode, LogicalDriveIdsAreKeptPerPciLocation) {
    ControllerFixture f;
    // Both paths begin with the fixture's own path {1, 0xab} and differ only in the last byte.
    const LDPath a = pathOf({1, 0xab, 1, 5});
    const LDPath b = pathOf({1, 0xab, 1, 6});
    EXPECT_EQ(f.adapter->allocateLogicalDriveID(a), 0);
    EXPECT_EQ(f.adapter->allocateLogicalDriveID(b), 1);
    EXPECT_TRUE(f.adapter->releaseLogicalDriveID(a));
    // The first release removed the entry, so a second one finds nothing and answers false.
    EXPECT_FALSE(f.adapter->releaseLogicalDriveID(a));
    // A path that already has an ID gets the same one again: b keeps 1 although 0 has become free.
    EXPECT_EQ(f.adapter->allocateLogicalDriveID(b), 1);
    EXPECT_FALSE(f.adapter->hasNoSerialPage(a));
    f.adapter->markNoSerialPage(a);
    EXPECT_TRUE(f.adapter->hasNoSerialPage(a));
}

TEST(TarnAdapterNode, ConstructionAndDestructionTraces) {
    DebugMask mask(kDebugConstruct | kDebugDestruct);
    testing::internal::CaptureStderr();
    { ControllerFixture f; }
    // The fixture above lives in its own block, so its destructor has run and left its trace
    // before the captured text is read.
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Constructing TarnAdapterFeatures\n"), std::string::npos);
    EXPECT_NE(out.find("Constructing TarnAdapter\n"), std::string::npos);
    EXPECT_NE(out.find("Destructing TarnAdapter\n"), std::string::npos);
}

TEST(TarnConfigNode, NamesAndTraces) {
    // Set before the node is built, because the constructor writes its trace only while the
    // construct bit is on.
    DebugMask mask(kDebugConstruct | kDebugDestruct);
    testing::internal::CaptureStderr();
    { TarnConfig config; EXPECT_STREQ(config.typeName(), "TarnConfig"); EXPECT_TRUE(config.isInstanceOf("Config")); }
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Constructing TarnConfig\n"), std::string::npos);
    EXPECT_NE(out.find("Destructing TarnConfig\n"), std::string::npos);
}

TEST(TarnAdapterFeaturesNode, WritesTheFourteenFeaturesInOrder) {
    TarnAdapterFeatures features;
    // Each feature gets 100 plus its own number, so a value in the text below tells which feature
    // was read: featRaid10=104 is number 4. The order written is not the numeric one, as 117 comes
    // before 111, and some features, such as 2 and 3, are set but not written.
    for (int i = 0; i < AdapterFeatures::kFeatureCount; ++i) features.setFeature(FeatureEnum(i), 100 + i);
    EXPECT_EQ(RecordingWriter::of(features),
              "featRaid0:int=100 featRaid1:int=101 featRaid10:int=104 featUltra160Scsi:int=109 "
              "featUltra320Scsi:int=110 featSATA150:int=117 featSimpleVolume:int=111 featQuickInit:int=113 "
              "featEnableHDDCache:int=116 featDDFCoercion:int=118 featDataScrubbing:int=119 featAutoRebuild:int=120 "
              "featFlashBios:int=121 featDownDrive:int=122");
    EXPECT_STREQ(features.typeName(), "TarnAdapterFeatures");
    EXPECT_STREQ(features.serializedName(), "AdapterFeatures");
    EXPECT_TRUE(features.isInstanceOf("AdapterFeatures"));
}

// Only isInstanceOf() tells this class from its base. Both names stay "System", so code that
// compares typeName() cannot pick out a TarnSystem.
TEST(TarnSystemNode, NamesStayThoseOfSystem) {
    TarnSystem system;
    EXPECT_STREQ(system.typeName(), "System");
    EXPECT_STREQ(system.serializedName(), "System");
    EXPECT_TRUE(system.isInstanceOf("TarnSystem"));
    EXPECT_TRUE(system.isInstanceOf("System"));
}

TEST(TarnChannelNodes, NamesTypesAndFixedSpeed) {
    ControllerFixture f;
    // These channels are owned here and not added to the adapter, since a channel in both places
    // would be freed twice. Declared after the fixture, they are also destroyed before the adapter
    // they were given.
    const std::unique_ptr<Channel> channels[] = {
        std::make_unique<TarnSCSIChannel>(f.adapter.get(), 0, 7, EnumSpeed(6)),
        std::make_unique<TarnSATAChannel>(f.adapter.get(), 0, EnumSpeed(300), 4),
        std::make_unique<TarnSataOnSASChannel>(f.adapter.get(), 1, EnumSpeed(300), 4),
        std::make_unique<TarnSASChannel>(f.adapter.get(), 2, EnumSpeed(400)),
    };
    // The rows pair with the channels above by index, so both lists must keep the same order. The
    // SATA-on-SAS channel counts as SATA, with the same base and channel type 1 as the plain SATA
    // channel.
    const struct {
        const char* typeName;
        const char* base;
        int channelType;
    } expected[] = {{"TarnSCSIChannel", "SCSIChannel", 0},
                    {"TarnSATAChannel", "SATAChannel", 1},
                    {"TarnSataOnSASChannel", "SATAChannel", 1},
                    {"TarnSASChannel", "SASChannel", 4}};
    for (size_t i = 0; i < std::size(channels); ++i) {
        const Channel& c = *channels[i];
        SCOPED_TRACE(expected[i].typeName);
        EXPECT_STREQ(c.typeName(), expected[i].typeName);
        EXPECT_STREQ(c.serializedName(), "Channel");
        EXPECT_TRUE(c.isInstanceOf(expected[i].typeName));
        EXPECT_TRUE(c.isInstanceOf(expected[i].base));
        EXPECT_TRUE(c.isInstanceOf("Channel"));
        EXPECT_EQ(int(c.getChannelType()), expected[i].channelType);
    }
    // Each call asks for a speed one above the constructed one, such as 7 after 6, and has to be
    // refused with -1. The static_casts check nothing, so the indexes must fit the order of the
    // array.
    EXPECT_EQ(static_cast<TarnSCSIChannel&>(*channels[0]).setTransferSpeed(EnumSpeed(7)).getReturn(), -1);
    EXPECT_EQ(static_cast<TarnSATAChannel&>(*channels[1]).setTransferSpeed(EnumSpeed(301)).getReturn(), -1);
    EXPECT_EQ(static_cast<TarnSataOnSASChannel&>(*channels[2]).setTransferSpeed(EnumSpeed(301)).getReturn(), -1);
    EXPECT_EQ(static_cast<TarnSASChannel&>(*channels[3]).setTransferSpeed(EnumSpeed(401)).getReturn(), -1);
}

TEST(TarnChannelNodes, DestructionTraceNamesTheClass) {
    DebugMask mask(kDebugDestruct);
    testing::internal::CaptureStderr();
    { TarnSataOnSASChannel channel(nullptr, 0, EnumSpeed(300), 4); }
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Destructing TarnSataOnSASChannel\n"), std::string::npos);
}

TEST(TarnDriverNameTable, NineEntriesSevenOverEightTwoOverSeven) {
    int eight = 0, seven = 0;
    for (const TarnDriverName& e : kTarnDriverNames) {
        // Adds 1 for each entry whose length matches, as a bool counts as 0 or 1.
        eight += e.compareLength == 8;
        seven += e.compareLength == 7;
    }
    EXPECT_EQ(eight, 7);
    EXPECT_EQ(seven, 2);
    EXPECT_TRUE(isTarnDriverName("tarnraid"));  // the simulator's driver
}

// A 7-letter name compared over 8 characters includes its closing zero, so "tarnsas2" fails
// against "tarnsas". Compared over 7 the rest is ignored, and "tarnhba2" matches "tarnhba".
TEST(TarnDriverNameTable, MatchesByCompareLengthIgnoringCase) {
    const struct {
        const char* value;
        bool expected;
    } cases[] = {
        {"tarnraid", true},     {"TARNRAID", true},   {"TarnRaid2", true},  // 8 letters over 8: any continuation
        {"tarnsas", true},      {"TarnSAS", true},    {"tarnsas2", false},  // 7 letters over 8: only itself
        {"tarnmpt", true},      {"tarnmptx", false},                        // the other 7-letter entry
        {"tarnhba", true},      {"tarnhba2", true},   {"TARNHBAxyz", true},  // 7 letters over 7: any continuation
        {"tarnide", true},      {"tarnideX", true},
        {"tarnrai", false},     {"tarn", false},      {"", false},          {"scsiport", false},
        {"xtarnraid", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isTarnDriverName(c.value), c.expected) << c.value;
    EXPECT_FALSE(isTarnDriverName(nullptr));
}

TEST(PciModelTableLookup, RowsAndTheirOrder) {
    // Pins the table to 70 rows of 80 bytes, the closing row included, so a changed row layout or
    // row count shows up here.
    EXPECT_EQ(sizeof(kPciModelTable), 70 * 80u);
    const PciModelRow& end = kPciModelTable[kPciModelRowCount];
    // The OR of the four IDs is 0 only when each of them is 0.
    EXPECT_EQ(end.vendorID | end.deviceID | end.subVendorID | end.subDeviceID, 0u);
    for (size_t i = 0; i < kPciModelRowCount; ++i) {
        EXPECT_NE(kPciModelTable[i].vendorID, 0u) << "row " << i;
        EXPECT_NE(kPciModelTable[i].modelName[0], '\0') << "row " << i;
        EXPECT_NE(kPciModelTable[i].driverName[0], '\0') << "row " << i;
    }

    // The first row serves as the sample, so it has to stay a board row whose chip also has an
    // any-board row and whose vendor has a vendor row.
    const PciModelRow& first = kPciModelTable[0];
    // A board row matches its own board; an unknown board of the same chip takes the chip's any-board row;
    // an unknown chip of the vendor the vendor row; another vendor nothing.
    const PciModelRow* exact = findPciModel(first.vendorID, first.deviceID, first.subVendorID, first.subDeviceID);
    EXPECT_EQ(exact, &first);
    const PciModelRow* chip = findPciModel(first.vendorID, first.deviceID, 0x4444, 0x5555);
    ASSERT_NE(chip, nullptr);
    // A zero sub-vendor marks the row that stands for any board of the chip.
    EXPECT_EQ(chip->subVendorID, 0u);
    EXPECT_EQ(chip->deviceID, first.deviceID);
    const PciModelRow* vendor = findPciModel(first.vendorID, 0xEEEE, 0x4444, 0x5555);
    ASSERT_NE(vendor, nullptr);
    EXPECT_EQ(vendor->deviceID | vendor->subVendorID | vendor->subDeviceID, 0u);
    EXPECT_EQ(findPciModel(0x1234, 0x5678, 0, 0), nullptr);
    // Four zeros equal the closing row's IDs, yet the lookup must answer null and not hand out
    // that row.
    EXPECT_EQ(findPciModel(0, 0, 0, 0), nullptr);
}

TEST(PciModelTableLookup, TheSimulatedControllersHaveModelNames) {
    const struct {
        // In the order findPciModel() takes them: vendor, device, sub-vendor, sub-device.
        uint32_t ids[4];
        const char* model;
        const char* driver;
    } cases[] = {
        {{0x1D5A, 0x0101, 0x1D5A, 0x0001}, "Tarn 1100 U160 RAID", "tarnscsi.sys"},
        {{0x1D5A, 0x0201, 0x1D5A, 0x0002}, "Tarn 2100 SATA RAID Plus", "tarnsata.sys"},
        {{0x1D5A, 0x0301, 0x1D5A, 0x0003}, "Tarn 3100 SAS RAID Pro", "tarnsas.sys"},
        {{0x1D5A, 0x0999, 0x1D5B, 0x7777}, "Tarn OEM RAID Controller", "tarnraid.sys"},
    };
    for (const auto& c : cases) {
        const PciModelRow* row = findPciModel(c.ids[0], c.ids[1], c.ids[2], c.ids[3]);
        // Stops here when there is no row, because the next lines read through the pointer.
        ASSERT_NE(row, nullptr) << c.model;
        EXPECT_STREQ(row->modelName, c.model);
        EXPECT_STREQ(row->driverName, c.driver);
    }
}

}  // namespace
