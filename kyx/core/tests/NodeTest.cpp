// The node classes of the controller side of the tree: system, controller (battery, features, channel
// placement), array, channels, device interfaces, devices and hard drives (consumers, SMART), logical
// drives and chunks. Golden attribute texts as one table, then the rules that are not just attributes and
// the configuration XML of a small tree.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestTree.h"
#include "kyx/core/AdapterC.h"
#include "kyx/core/ArrayC.h"
#include "kyx/core/ChannelC.h"
#include "kyx/core/ChunkC.h"
#include "kyx/core/DeviceInterfaceC.h"
#include "kyx/core/LogicalDriveC.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/core/SystemC.h"
#include "kyx/core/XmlAttributeWriter.h"
#include "storlib/Addr.h"

using testtree::textOf;

namespace {

// Builds controller trees through the Controller fixture and checks the attribute text, type
// names, addresses and links between their nodes. A constructor hooks its node into the parent it
// is given, so the tests create nodes with new and leave their deletion to the tree. Two relations
// cross that ownership: an array lists drives that belong to a channel or controller, and a data
// chunk is listed under both its drive and the logical drive that uses it. The attribute table
// creates its nodes only when a row runs, each on a tree of its own, and the last test writes a
// whole tree as XML.
std::string attributesOf(const Serializable& node) {
    XmlAttributeWriter writer(0);
    node.writeAttributes(writer);
    const VStream& s = writer.getStream();
    // Nothing written can mean a null text pointer, which has to become an empty string. The
    // length is given because the text is not terminated at this point.
    return s.getText() == nullptr ? std::string() : std::string(s.getText(), s.getLength());
}

// A system with controller 1 (type 2, status 0, slot 4, unattended) and, made on demand, a SAS channel 0.
struct Controller {
    Controller() : system(nullptr), controller(new AdapterC(&system, 2, 1, 0, "B1", "F1", "D1", 4, true)) {}

    // The channel is created on first use, so a test that never asks for a drive sees no extra
    // child under the controller. The channel order test depends on this, as it makes its own
    // channel 0 and compares the full child list.
    ChannelC* channel() {
        if (sas == nullptr) sas = new SasChannelC(controller, 0, 3, false, false);
        return sas;
    }
    // The drive belongs to the channel, and the array, if given, only lists it. Without an
    // interface its device id is 0.
    HardDriveC* drive(uint64_t blocks, int32_t state = 1, ArrayC* array = nullptr, DeviceInterfaceC* i = nullptr) {
        return new HardDriveC(channel(), i, blocks, array, "VEN", "MOD", "FW", 0, "SN", "FRU", state, 0);
    }
    LogicalDriveC* logical(uint32_t id, ArrayC* array = nullptr) {
        return new LogicalDriveC(controller, array, id, 5, 100, 50, 0, false);
    }

    // Must stay ahead of the controller pointer: members are initialized in declaration order, and
    // the controller's constructor receives the address of this object.
    SystemC system;
    AdapterC* controller;
    ChannelC* sas = nullptr;
};

constexpr const char* kDevice =
    " vendor=\"VEN\" model=\"MOD\" firmwareLevel=\"FW\" serialNumber=\"SN\" fruNumber=\"FRU\"";

struct AttributeCase {
    const char* what;
    // Returns a node that lives in the tree it was given, so the result is valid only as long as
    // that tree.
    std::function<const Serializable*(Controller&)> make;
    std::string expected;
};

const std::vector<AttributeCase> kAttributeCases = {
    {"system", [](Controller& c) { return &c.system; }, " typeName=\"System\" attachmentType=\"none\""},
    {"controller, battery 3 writes its status only, features in name order",
     [](Controller& c) {
         c.controller->setVendor("V&");
         c.controller->setModel("M");
         c.controller->getBatteryInfo().status = 3;
         // Set only to show that the capacity is left out of the text while the status is 3.
         c.controller->getBatteryInfo().fullCapacity = 10;
         c.controller->getFeatures().setFeature("featRaid5", 1);
         // Added after featRaid5 but expected before it in the text. A feature with the value 0 is
         // still written.
         c.controller->getFeatures().setFeature("featExpandRaid0", 0);
         return c.controller;
     },
     " typeName=\"Controller\" attachmentType=\"none\" controllerID=\"1\" controllerType=\"2\""
     " controllerStatus=\"0\" vendor=\"V&amp;\" model=\"M\" biosVersion=\"B1\" firmwareVersion=\"F1\""
     " driverVersion=\"D1\" physicalSlot=\"4\" unattended=\"true\" alarmState=\"0\" installedMemory=\"0\""
     " cacheMemory=\"0\" isClustered=\"false\" batStatus=\"3\" featExpandRaid0=\"0\" featRaid5=\"1\""},
    {"controller, battery 2 writes all six",
     [](Controller& c) {
         // The text also expects batReconditionRequired="true", although nothing here sets it. A
         // change to that starting value would show up in this row.
         BatteryInfo battery;
         battery.status = 2;
         battery.temperatureWarning = true;
         battery.fullCapacity = 10;
         battery.remainingCapacity = 5;
         battery.currentDraw = 7;
         c.controller->setBatteryInfo(battery);
         c.controller->setAlarmState(-1);
         c.controller->setInstalledMemory(256);
         c.controller->setCacheMemory(128);
         c.controller->setClustered(true);
         return c.controller;
     },
     " typeName=\"Controller\" attachmentType=\"none\" controllerID=\"1\" controllerType=\"2\""
     " controllerStatus=\"0\" vendor=\"\" model=\"\" biosVersion=\"B1\" firmwareVersion=\"F1\""
     " driverVersion=\"D1\" physicalSlot=\"4\" unattended=\"true\" alarmState=\"-1\" installedMemory=\"256\""
     " cacheMemory=\"128\" isClustered=\"true\" batStatus=\"2\" batTempWarning=\"true\""
     " batReconditionRequired=\"true\" batFullCapacity=\"10\" batRemainingCapacity=\"5\" batCurrentDraw=\"7\""},
    {"array", [](Controller& c) { return new ArrayC(c.controller, 3); },
     " typeName=\"Array\" attachmentType=\"none\" adapterID=\"1\" arrayID=\"3\""},
    {"SATA channel", [](Controller& c) { return new SataChannelC(c.controller, 2, 3, false, true); },
     " typeName=\"SataChannel\" attachmentType=\"none\" adapterID=\"1\" channelID=\"2\" channelSpeed=\"3\""
     " isPaused=\"false\" isClustered=\"true\""},
    {"SCSI channel ends with its initiator",
     [](Controller& c) { return new ScsiChannelC(c.controller, 1, -1, 7, true, false); },
     " typeName=\"ScsiChannel\" attachmentType=\"none\" adapterID=\"1\" channelID=\"1\" channelSpeed=\"-1\""
     " isPaused=\"true\" isClustered=\"false\" initiatorID=\"7\""},
    {"hard drive on SAS id 5 LUN 1, without array, WWN",
     [](Controller& c) {
         // The device id joins the LUN in the upper 16 bits with the id in the lower 16: LUN 1 and
         // id 5 give 65536 + 5 = 65541.
         HardDriveC* d = c.drive(1000, 1, nullptr, new SasDeviceInterfaceC(6, 5, 1, 0));
         // The single words are written in decimal, but the joined wwn lists the bytes of each
         // word from lowest to highest: 0x11223344 becomes 44332211 and 0x55667788 becomes
         // 88776655.
         d->setWwn(0x11223344, 0x55667788);
         return d;
     },
     std::string(" typeName=\"HardDrive\" attachmentType=\"none\" channelID=\"0\" deviceID=\"65541\""
                 " deviceType=\"0\" interfaceType=\"4\" negotiatedSpeed=\"6\" scsiID=\"5\" scsiLUN=\"1\""
                 " scsiDeviceType=\"0\"") +
         kDevice +
         " deviceState=\"1\" clusterState=\"0\" wwn0=\"287454020\" wwn1=\"1432778632\" wwn=\"4433221188776655\""
         " arrayID=\"2147483647\" numBlocks=\"1000\" blockSize=\"512\" selfTestSupported=\"false\""
         " osPartition=\"false\" spareType=\"0\" cacheMode=\"4\" smartSupported=\"false\" smartEnabled=\"false\""
         " smartError=\"false\""},
    {"hard drive in array 3 used by logical drives 0 and 2",
     [](Controller& c) {
         ArrayC* array = new ArrayC(c.controller, 3);
         // Created with state 1, the drive is expected to show state 4 and spare type 2, both a
         // result of the addConsumer calls below.
         HardDriveC* d = c.drive(1000, 1, array, new SataDeviceInterfaceC(2, 3, 0, 0));
         d->setSmartInfo(SmartInfo(true, true, false));
         d->setSelfTestSupported(true);
         d->setOsPartition(true);
         d->setBlockSize(4096);
         d->setCacheMode(1);
         // The order of these two calls is the order of the ids in assignedTo, joined by a comma.
         d->addConsumer(c.logical(0));
         d->addConsumer(c.logical(2));
         return d;
     },
     std::string(" typeName=\"HardDrive\" attachmentType=\"none\" channelID=\"0\" deviceID=\"3\" deviceType=\"0\""
                 " interfaceType=\"1\" negotiatedSpeed=\"2\" scsiID=\"3\" scsiLUN=\"0\" scsiDeviceType=\"0\"") +
         kDevice +
         " deviceState=\"4\" clusterState=\"0\" wwn0=\"0\" wwn1=\"0\" wwn=\"0000000000000000\" arrayID=\"3\""
         " numBlocks=\"1000\" blockSize=\"4096\" selfTestSupported=\"true\" osPartition=\"true\" spareType=\"2\""
         " cacheMode=\"1\" smartSupported=\"true\" smartEnabled=\"true\" smartError=\"false\""
         " assignedTo=\"0,2\""},
    {"tape drive without interface",
     [](Controller& c) { return new TapeDriveC(c.channel(), nullptr, "VEN", "MOD", "FW", "SN", "FRU", 3, 1); },
     std::string(" typeName=\"TapeDrive\" attachmentType=\"none\" channelID=\"0\" deviceID=\"0\" deviceType=\"1\"") +
         kDevice + " deviceState=\"3\" clusterState=\"1\" wwn0=\"0\" wwn1=\"0\" wwn=\"0000000000000000\""},
    {"CD-ROM drive on fibre",
     [](Controller& c) {
         // A fibre interface adds only its type and speed. The scsiID, scsiLUN and scsiDeviceType
         // attributes of the SCSI, SAS and SATA rows are absent here.
         return new CDROMDriveC(c.channel(), new FibreDeviceInterfaceC(2, 0, 0, 5), "VEN", "MOD", "FW", "SN",
                                "FRU", 3, 0);
     },
     std::string(" typeName=\"CDROMDrive\" attachmentType=\"none\" channelID=\"0\" deviceID=\"0\" deviceType=\"5\""
                 " interfaceType=\"3\" negotiatedSpeed=\"2\"") +
         kDevice + " deviceState=\"3\" clusterState=\"0\" wwn0=\"0\" wwn1=\"0\" wwn=\"0000000000000000\""},
    {"plain device on SCSI with the creator's interface type",
     [](Controller& c) {
         // The last interface argument, 2, becomes interfaceType, and the 3 before it becomes
         // scsiDeviceType, which is independent of the device type 7. The null vendor is written
         // as an empty attribute.
         return new PhysicalDeviceC(c.channel(), new ScsiDeviceInterfaceC(1, 9, 0, 3, 2), 7, nullptr, "MOD", "FW",
                                    "SN", "FRU", 3, 0);
     },
     " typeName=\"PhysicalDevice\" attachmentType=\"none\" channelID=\"0\" deviceID=\"9\" deviceType=\"7\""
     " interfaceType=\"2\" negotiatedSpeed=\"1\" scsiID=\"9\" scsiLUN=\"0\" scsiDeviceType=\"3\" vendor=\"\""
     " model=\"MOD\" firmwareLevel=\"FW\" serialNumber=\"SN\" fruNumber=\"FRU\" deviceState=\"3\""
     " clusterState=\"0\" wwn0=\"0\" wwn1=\"0\" wwn=\"0000000000000000\""},
    {"fresh logical drive", [](Controller& c) { return c.logical(2); },
     " typeName=\"LogicalDrive\" attachmentType=\"none\" adapterID=\"1\" arrayID=\"2147483647\""
     " logicalDriveID=\"2\" logicalName=\"\" state=\"0\" subState=\"2147483647\" raidLevel=\"5\" dataSpace=\"100\""
     " paritySpace=\"50\" blockedAccess=\"false\" stripeSize=\"1\" osPartition=\"false\" readCacheSetting=\"0\""
     " writeCacheSetting=\"0\" writeCacheState=\"1\""},
    {"logical drive in array 4, OS partition unknown",
     [](Controller& c) {
         LogicalDriveC* l = c.logical(3, new ArrayC(c.controller, 4));
         l->setName("data <1>");
         // The value has three texts: 0 gives false, 1 gives true and 2 gives unknown, so it
         // cannot be treated as a plain flag.
         l->setOsPartition(2);
         l->setSubState(0);
         l->setStripeSize(128);
         l->setReadCacheSetting(1);
         l->setWriteCacheSetting(2);
         l->setWriteCacheState(0);
         l->setBlockedAccess(true);
         return l;
     },
     " typeName=\"LogicalDrive\" attachmentType=\"none\" adapterID=\"1\" arrayID=\"4\" logicalDriveID=\"3\""
     " logicalName=\"data &lt;1&gt;\" state=\"0\" subState=\"0\" raidLevel=\"5\" dataSpace=\"100\""
     " paritySpace=\"50\" blockedAccess=\"true\" stripeSize=\"128\" osPartition=\"unknown\""
     " readCacheSetting=\"1\" writeCacheSetting=\"2\" writeCacheState=\"0\""},
    {"logical drive with OS partition 1",
     [](Controller& c) {
         LogicalDriveC* l = c.logical(0);
         l->setOsPartition(1);
         return l;
     },
     " typeName=\"LogicalDrive\" attachmentType=\"none\" adapterID=\"1\" arrayID=\"2147483647\""
     " logicalDriveID=\"0\" logicalName=\"\" state=\"0\" subState=\"2147483647\" raidLevel=\"5\" dataSpace=\"100\""
     " paritySpace=\"50\" blockedAccess=\"false\" stripeSize=\"1\" osPartition=\"true\" readCacheSetting=\"0\""
     " writeCacheSetting=\"0\" writeCacheState=\"1\""},
    {"hard-drive chunk starting at 0x100000080",
     [](Controller& c) {
         // The drive has 2^33 blocks, so the start lies within it. The start block is written in
         // full as 4294967424, but the chunk id keeps only the low 32 bits, 0x80 or 128.
         return new HardDriveChunk(c.drive(1ULL << 33, 1, nullptr, new SasDeviceInterfaceC(6, 4, 0, 0)),
                                   0x100000080ULL, 64, 1, 2, 3);
     },
     " typeName=\"HardDriveChunk\" attachmentType=\"none\" chunkID=\"128\" startBlock=\"4294967424\""
     " numBlocks=\"64\" groupNum=\"2\" chunkType=\"1\" chunkState=\"3\" channelID=\"0\" deviceID=\"4\""},
    {"data chunk of a consumer",
     [](Controller& c) {
         HardDriveC* d = c.drive(1000, 1, nullptr, new SasDeviceInterfaceC(6, 4, 0, 0));
         d->addConsumer(c.logical(2));
         // The only child is the chunk that addConsumer made. It starts at block 128 and covers
         // the remaining 1000 - 128 = 872 blocks.
         return d->getChildList().front();
     },
     " typeName=\"HardDriveDataChunk\" attachmentType=\"none\" chunkID=\"128\" startBlock=\"128\""
     " numBlocks=\"872\" groupNum=\"0\" chunkType=\"3\" chunkState=\"0\" channelID=\"0\" deviceID=\"4\""
     " consumerLogicalID=\"2\""},
    {"logical-drive chunk", [](Controller& c) { return new LogicalDriveChunk(c.logical(6), 0, 10, 2, 1, 0); },
     " typeName=\"LogicalDriveChunk\" attachmentType=\"none\" chunkID=\"0\" startBlock=\"0\" numBlocks=\"10\""
     " groupNum=\"1\" chunkType=\"2\" chunkState=\"0\" logicalDriveID=\"6\""},
    {"logical-drive data chunk of a volume",
     [](Controller& c) { return new LogicalDriveDataChunk(c.logical(7), c.logical(5), 0, 100, 1, 2); },
     " typeName=\"LogicalDriveDataChunk\" attachmentType=\"none\" chunkID=\"0\" startBlock=\"0\""
     " numBlocks=\"100\" groupNum=\"1\" chunkType=\"0\" chunkState=\"2\" logicalDriveID=\"5\""
     " consumerLogicalID=\"7\""},
};

TEST(NodeAttributes, EveryClassWritesItsAttributesInOrder) {
    for (const AttributeCase& c : kAttributeCases) {
        SCOPED_TRACE(c.what);
        Controller tree;
        // Compares the complete string, so a missing, additional or reordered attribute fails the
        // row. The tree goes away at the end of the pass and takes the node with it.
        EXPECT_EQ(attributesOf(*c.make(tree)), c.expected);
    }
}

// typeName() gives the exact class, while serializedName() gives the XML element that related
// classes share: the channel classes in the table are written as Channel, and both data chunk
// classes as Chunk. isInstanceOf accepts the names of base classes too.
TEST(NodeTypes, TypeNamesElementsAndTheirBases) {
    struct Case {
        const char* what;
        std::function<StorObjectC*(Controller&)> make;
        const char* type;
        const char* element;
        std::vector<const char*> alsoIs;
    };
    const std::vector<Case> cases = {
        {"ata", [](Controller& c) { return new AtaChannelC(c.controller, 1, 0, false, false); }, "AtaChannel",
         "Channel", {"Channel", "StorObject", "Serializable"}},
        {"fibre", [](Controller& c) { return new FibreChannelC(c.controller, 1, 0, false, false); },
         "FibreChannel", "Channel", {"Channel"}},
        {"sata", [](Controller& c) { return new SataChannelC(c.controller, 1, 0, false, false); }, "SataChannel",
         "Channel", {"Channel"}},
        {"hard drive", [](Controller& c) { return c.drive(10); }, "HardDrive", "HardDrive", {"PhysicalDevice"}},
        {"data chunk",
         [](Controller& c) { return new HardDriveDataChunk(c.logical(1), c.drive(10), 0, 1, 0, 0, 3); },
         "HardDriveDataChunk", "Chunk", {"HardDriveChunk", "Chunk"}},
        {"member link",
         [](Controller& c) { return new LogicalDriveDataChunk(c.logical(1), c.logical(2), 0, 1, 0, 0); },
         "LogicalDriveDataChunk", "Chunk", {"LogicalDriveChunk", "Chunk"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Controller tree;
        StorObjectC* node = c.make(tree);
        EXPECT_STREQ(node->typeName(), c.type);
        EXPECT_STREQ(node->serializedName(), c.element);
        for (const char* base : c.alsoIs) EXPECT_TRUE(node->isInstanceOf(base)) << base;
        // The two adjacent literals join into "SasChannel". No row builds one, so this shows that
        // isInstanceOf does not accept a sibling class such as another kind of channel.
        EXPECT_FALSE(node->isInstanceOf("Sas" "Channel"));
    }
    FibreDeviceInterfaceC fibre(1, 2, 3, 4);
    EXPECT_TRUE(fibre.isInstanceOf("DeviceInterface"));
    EXPECT_TRUE(fibre.isInstanceOf("Serializable"));
    EXPECT_FALSE(fibre.isInstanceOf("ScsiDeviceInterface"));
    // SAS interfaces count as SCSI interfaces, fibre ones do not. This matches the attribute
    // texts, where fibre lacks the SCSI id and LUN.
    SasDeviceInterfaceC sas(1, 2, 3, 4);
    EXPECT_TRUE(sas.isInstanceOf("ScsiDeviceInterface"));
    EXPECT_STREQ(sas.serializedName(), "SasDeviceInterface");
}

// The vendor layer's subclasses give their own type names ("KyxController", ...) but readers of the
// configuration find the nodes by the base element names.
template <class Base>
struct Renamed : Base {
    using Base::Base;
    const char* typeName() const override { return "Renamed"; }
};

TEST(NodeTypes, SubclassesWithTheirOwnTypeNameKeepTheElementName) {
    Controller tree;  // owns the nodes made under it
    Renamed<SystemC> system(nullptr);
    // The nodes are attached to the fixture's tree as they are created, except the renamed system,
    // which is a separate local object and the root of its own tree.
    const std::vector<std::pair<const StorObjectC*, const char*>> cases = {
        {new Renamed<AdapterC>(&tree.system, 2, 7, 0, "B", "F", "D", 0, false), "Controller"},
        {new Renamed<ArrayC>(tree.controller, 3), "Array"},
        {new Renamed<LogicalDriveC>(tree.controller, nullptr, 4, 5, 100, 50, 0, false), "LogicalDrive"},
        {new Renamed<HardDriveC>(tree.channel(), nullptr, 10, nullptr, "V", "M", "F", 0, "S", "R", 1, 0),
         "HardDrive"},
        {&system, "System"},
    };
    for (const auto& [node, element] : cases) {
        EXPECT_STREQ(node->typeName(), "Renamed");
        // Fails if an element name is derived from typeName(), since that now returns "Renamed"
        // for all of these nodes.
        EXPECT_STREQ(node->serializedName(), element);
    }
}

TEST(DeviceInterface, DeviceIdComesFromTheInterface) {
    struct Case {
        const char* what;
        // Created once when the table is built and handed to the drive when its row runs. The test
        // itself does not delete it.
        DeviceInterfaceC* deviceInterface;
        uint32_t id;
        int32_t interfaceType;
    };
    // Each expected id is the LUN shifted left by 16 bits plus the id or target. For SCSI id 15
    // and LUN 7 that is 7 * 65536 + 15 = 458767.
    const std::vector<Case> cases = {
        {"SAS id 5 LUN 1", new SasDeviceInterfaceC(0, 5, 1, 0), 65541, 4},
        {"SATA id 3 LUN 0", new SataDeviceInterfaceC(0, 3, 0, 0), 3, 1},
        {"SCSI id 15 LUN 7", new ScsiDeviceInterfaceC(0, 15, 7, 0, 2), (7u << 16) | 15u, 2},
        {"fibre target 4 LUN 2", new FibreDeviceInterfaceC(0, 4, 2, 0), (2u << 16) | 4u, 3},
        {"none", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Controller tree;
        HardDriveC* drive = tree.drive(10, 1, nullptr, c.deviceInterface);
        EXPECT_EQ(drive->getDeviceId(), c.id);
        // The row without an interface has nothing to ask for a type, so only its device id and
        // address are compared.
        if (c.deviceInterface != nullptr) {
            EXPECT_EQ(drive->getInterface()->getInterfaceType(), c.interfaceType);
        }
        Addr addr;
        drive->computeAddr(addr);
        // The same combined number serves as the device field of the address, so the LUN is part
        // of what identifies a drive there.
        EXPECT_EQ(addr, testtree::addrOf(1, Addr::kUnset, Addr::kUnset, 0, c.id));
    }
}

TEST(AdapterFeatures, SetReplaceAndMissing) {
    AdapterFeaturesC features;
    EXPECT_EQ(features.getFeature("featRaid5"), 0);
    // A null name is answered with 0, just like a name that was never set. A caller cannot tell
    // either from a feature stored with the value 0.
    EXPECT_EQ(features.getFeature(nullptr), 0);
    std::string name = "featRaid5";
    features.setFeature(name.c_str(), 1);
    name = "changed";  // the map keeps its own copy of the name
    features.setFeature("featRaid5", 4);
    EXPECT_EQ(features.getFeature("featRaid5"), 4);
    // Setting a name again replaces its value and adds no second entry.
    EXPECT_EQ(features.size(), 1u);
}

// The chunk starts at block 128 and takes what is left of the drive. 129 blocks leave 1, while 128
// and 100 both leave 0: the subtraction has to stop at zero, because an unsigned 100 - 128 would
// wrap to a huge count. States 0, 1 and 3 become 4, but 2, 5 and 6 are kept.
TEST(HardDrive, AddConsumerMakesTheDataChunk) {
    struct Case {
        uint64_t blocks;
        int32_t stateBefore;
        uint64_t chunkBlocks;
        int32_t stateAfter;
    };
    const std::vector<Case> cases = {
        {1000, 1, 872, 4}, {1000, 0, 872, 4}, {1000, 2, 872, 2}, {1000, 5, 872, 5},
        {1000, 6, 872, 6}, {129, 3, 1, 4},    {128, 1, 0, 4},    {100, 1, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blocks << " blocks, state " << c.stateBefore);
        Controller tree;
        HardDriveC* drive = tree.drive(c.blocks, c.stateBefore);
        LogicalDriveC* logical = tree.logical(2);
        drive->addConsumer(logical);
        EXPECT_EQ(drive->getDeviceState(), c.stateAfter);
        // Becomes 2 in all rows, including those where the device state is left as it was.
        EXPECT_EQ(drive->getSpareType(), 2);
        EXPECT_EQ(drive->consumerCount(), 1u);
        ASSERT_EQ(drive->getChildCount(), 1u);
        // The child list holds base class pointers, so the cast also proves that the child is a
        // data chunk. The check after it stops the test before a null pointer is used.
        auto* chunk = dynamic_cast<HardDriveDataChunk*>(drive->getChildList().front());
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(chunk->getStartBlock(), 128u);
        EXPECT_EQ(chunk->getBlockCount(), c.chunkBlocks);
        EXPECT_EQ(chunk->getConsumer(), logical);
        EXPECT_EQ(chunk->getParent(), drive);
        // One chunk object appears in two child lists, but its parent is the drive. Code that
        // walks both lists meets it twice.
        EXPECT_EQ(logical->getChildList(), StorObjectC::Children{chunk});
    }
}

// Building the chunk directly raises state 0 to 1 and leaves state 2 alone. That is less than
// addConsumer does, which also moves the drive to state 4 and records the consumer.
TEST(HardDrive, DataChunkLiftsDeviceStateZero) {
    Controller tree;
    HardDriveC* fresh = tree.drive(1000, 0);
    HardDriveC* failed = tree.drive(1000, 2);
    new HardDriveDataChunk(tree.logical(1), fresh, 0, 10, 0, 0, 3);
    new HardDriveDataChunk(tree.logical(2), failed, 0, 10, 0, 0, 3);
    EXPECT_EQ(fresh->getDeviceState(), 1);
    EXPECT_EQ(failed->getDeviceState(), 2);
    EXPECT_EQ(fresh->consumerCount(), 0u);  // only addConsumer records consumers
}

TEST(Array, ListsMembersWithoutOwningThem) {
    Controller tree;
    auto* array = new ArrayC(tree.controller, 3);
    HardDriveC* drive = tree.drive(10, 1, array);
    LogicalDriveC* logical = tree.logical(1, array);
    // Passing the array to a constructor is enough to be listed. Drives and logical drives share
    // one list, in the order they were added.
    EXPECT_EQ(array->getChildList(), (StorObjectC::Children{drive, logical}));
    // Being listed by the array does not change the parent, which stays the channel for the drive
    // and the controller for the logical drive.
    EXPECT_EQ(drive->getParent(), tree.channel());
    EXPECT_EQ(logical->getParent(), tree.controller);
    EXPECT_EQ(drive->getArray(), array);

    // A drive moved to another array leaves the first one's list.
    auto* other = new ArrayC(tree.controller, 4);
    other->addHardDrive(drive);
    EXPECT_EQ(array->getChildList(), StorObjectC::Children{logical});
    EXPECT_EQ(drive->getArray(), other);
    other->removeHardDrive(drive);
    // Removal has to work on both sides: the drive forgets the array and the array drops the
    // drive. With only one side done, a stale pointer would remain.
    EXPECT_EQ(drive->getArray(), nullptr);
    EXPECT_EQ(other->getChildCount(), 0u);

    Addr addr;
    array->computeAddr(addr);
    EXPECT_EQ(addr, testtree::addrOf(1, 3, Addr::kUnset, Addr::kUnset, Addr::kUnset));

    // Deleting the array deletes no member and leaves none pointing at it.
    tree.controller->deleteChild(array);
    // The logical drive was still listed when the array was deleted, so its pointer must have been
    // cleared on the way. The attribute check that follows would otherwise read a deleted array.
    EXPECT_EQ(logical->getArray(), nullptr);
    EXPECT_EQ(attributesOf(*logical).find("arrayID=\"2147483647\"") != std::string::npos, true);
    // The drive is still in its channel's list after both arrays it belonged to have let it go.
    EXPECT_EQ(tree.channel()->getChildList(), StorObjectC::Children{drive});
}

TEST(Controller, ChannelsPrecedeOtherChildrenInCreationOrder) {
    Controller tree;
    LogicalDriveC* logical = tree.logical(0);
    auto* array = new ArrayC(tree.controller, 1);
    auto* first = new ScsiChannelC(tree.controller, 0, 0, 7, false, false);
    auto* second = new AtaChannelC(tree.controller, 1, 0, false, false);
    // The logical drive and the array were created first, yet both channels come ahead of them.
    // Among themselves the channels keep their creation order, so a new one goes behind the
    // existing channels and not to the very front.
    EXPECT_EQ(tree.controller->getChildList(), (StorObjectC::Children{first, second, logical, array}));
    EXPECT_EQ(first->getParent(), tree.controller);
    EXPECT_EQ(tree.system.getChildList(), StorObjectC::Children{tree.controller});

    Addr addr;
    second->computeAddr(addr);
    EXPECT_EQ(addr, testtree::addrOf(1, Addr::kUnset, Addr::kUnset, 1, Addr::kUnset));
    tree.system.computeAddr(addr);
    // The variable still held the second channel's address, so computeAddr has to clear old fields
    // and not just fill in its own.
    EXPECT_EQ(addr, Addr());
}

// The address keeps only 32 bits of the start block, so starts 0x80 and 0x100000080 both give
// chunk number 128. On drives this large an address may fit more than one chunk, and a search then
// returns the one created first.
TEST(Chunk, AddressCarriesTheLowWordOfTheStartAndTheHoldersIds) {
    Controller tree;
    HardDriveC* drive = tree.drive(1ULL << 34, 1, nullptr, new SasDeviceInterfaceC(0, 2, 0, 0));
    auto* low = new HardDriveChunk(drive, 0x80, 1, 1, 0, 0);
    auto* high = new HardDriveChunk(drive, 0x100000080ULL, 1, 1, 0, 0);
    Addr addr;
    high->computeAddr(addr);
    EXPECT_EQ(addr, testtree::addrOf(1, Addr::kUnset, Addr::kUnset, 0, 2, 128));
    // Both share the address; the search finds the first.
    EXPECT_EQ(tree.system.findObject(addr, true), low);

    LogicalDriveC* logical = tree.logical(3);
    auto* part = new LogicalDriveChunk(logical, 5, 1, 0, 0, 0);
    part->computeAddr(addr);
    // A chunk on a logical drive fills in the logical drive field and leaves channel and device
    // unset; a chunk on a hard drive does the opposite.
    EXPECT_EQ(addr, testtree::addrOf(1, Addr::kUnset, 3, Addr::kUnset, Addr::kUnset, 5));
}

// The configuration XML of a small tree: channels first, arrays one line, a data chunk written under its
// drive and under its consumer with the same attributes.
TEST(NodeTree, ConfigurationXml) {
    Controller tree;
    LogicalDriveC* logical = tree.logical(0);
    auto* array = new ArrayC(tree.controller, 1);
    // The logical drive was made without an array, so the arrayID="1" in its expected text comes
    // from this call.
    array->addLogicalDrive(logical);
    // This call also creates the channel, after the logical drive and the array. The XML still has
    // to show the channel first.
    HardDriveC* drive = tree.drive(1000, 1, array, new SasDeviceInterfaceC(6, 1, 0, 0));
    drive->addConsumer(logical);

    ApiXmlWriter writer(0);
    tree.system.writeTree(writer, 2, 0);
    // Kept without indentation because it is used at two depths: behind eight spaces under the
    // hard drive and behind six under the logical drive.
    const std::string chunk =
        "<Chunk typeName=\"HardDriveDataChunk\" attachmentType=\"none\" chunkID=\"128\" startBlock=\"128\""
        " numBlocks=\"872\" groupNum=\"0\" chunkType=\"3\" chunkState=\"0\" channelID=\"0\" deviceID=\"1\""
        " consumerLogicalID=\"0\"/>\n";
    // The drive shows state 4, spare type 2 and assignedTo="0" because addConsumer ran before the
    // tree was written. The untouched battery has status 1 and writes no other battery attribute.
    const std::string expected =
        "<System typeName=\"System\" attachmentType=\"none\">\n"
        "  <Controller typeName=\"Controller\" attachmentType=\"none\" controllerID=\"1\" controllerType=\"2\""
        " controllerStatus=\"0\" vendor=\"\" model=\"\" biosVersion=\"B1\" firmwareVersion=\"F1\""
        " driverVersion=\"D1\" physicalSlot=\"4\" unattended=\"true\" alarmState=\"0\" installedMemory=\"0\""
        " cacheMemory=\"0\" isClustered=\"false\" batStatus=\"1\">\n"
        "    <Channel typeName=\"SasChannel\" attachmentType=\"none\" adapterID=\"1\" channelID=\"0\""
        " channelSpeed=\"3\" isPaused=\"false\" isClustered=\"false\">\n"
        "      <HardDrive typeName=\"HardDrive\" attachmentType=\"none\" channelID=\"0\" deviceID=\"1\""
        " deviceType=\"0\" interfaceType=\"4\" negotiatedSpeed=\"6\" scsiID=\"1\" scsiLUN=\"0\""
        " scsiDeviceType=\"0\"" +
        std::string(kDevice) +
        " deviceState=\"4\" clusterState=\"0\" wwn0=\"0\" wwn1=\"0\" wwn=\"0000000000000000\" arrayID=\"1\""
        " numBlocks=\"1000\" blockSize=\"512\" selfTestSupported=\"false\" osPartition=\"false\" spareType=\"2\""
        " cacheMode=\"4\" smartSupported=\"false\" smartEnabled=\"false\" smartError=\"false\""
        " assignedTo=\"0\">\n"
        "        " + chunk +
        "      </HardDrive>\n"
        "    </Channel>\n"
        "    <LogicalDrive typeName=\"LogicalDrive\" attachmentType=\"none\" adapterID=\"1\" arrayID=\"1\""
        " logicalDriveID=\"0\" logicalName=\"\" state=\"0\" subState=\"2147483647\" raidLevel=\"5\""
        " dataSpace=\"100\" paritySpace=\"50\" blockedAccess=\"false\" stripeSize=\"1\" osPartition=\"false\""
        " readCacheSetting=\"0\" writeCacheSetting=\"0\" writeCacheState=\"1\">\n"
        "      " + chunk +
        "    </LogicalDrive>\n"
        "    <Array typeName=\"Array\" attachmentType=\"none\" adapterID=\"1\" arrayID=\"1\"/>\n"
        "  </Controller>\n"
        "</System>\n";
    EXPECT_EQ(textOf(writer), expected);
}

}  // namespace
