// The node classes: their attributes, limits and features, text fields, sizes, free space and trace lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RecordingWriter.h"
#include "TestSupport.h"
#include "TreeFixture.h"

namespace {

// RecordingWriter::of gives one name:type=value entry per attribute, joined by blanks, so a single
// string comparison covers the name, type, value and order of every attribute. Adding, moving or
// retyping an attribute in a node class changes its string here.
TEST(NodeAttributes, EachClassWritesItsAttributesInOrder) {
    TreeFixture t;
    t.mirror->setStripeSize(64);
    t.disk0->setWWN0(0x04030201);
    t.disk0->setWWN1(0x08070605);
    struct Case {
        const RaidObject* node;
        std::string expected;
    };
    // Attributes shared by the devices come first and those of the concrete class follow: disk and
    // tape agree in their names up to sataPort, after which only the disk goes on with size. The
    // firmware text fw<&> shows that a node hands its text to the writer without escaping it.
    const Case cases[] = {
        {t.root, ""},
        {t.features, ""},
        {t.controller,
         "controllerID:int=0 controllerType:int=512 controllerStatus:int=0 biosVersion:text=1.2.3 "
         "firmwareVersion:text=fw<&> driverVersion:text= physicalSlot:int=3 unattended:bool=false "
         "maxLogicalDrives:int=8 maxArrays:int=8 maxSpannedArrays:int=0 maxChannels:int=2 maxID:int=15 "
         "maxDevicesPerArray:int=16 maxControllers:int=4"},
        {t.config, "configID:int=7"},
        {t.scsi, "channelID:int=0 type:text=scsi initiatorID:int=7 transferSpeed:int=7"},
        {t.sas, "channelID:int=1 type:text=sas transferSpeed:int=401"},
        {t.array, "arrayID:int=0 size:int=2000000 freeSpace:int=0 nestedLevel:int=1 stripeSize:int=0"},
        {t.mirror,
         "logicalDriveID:int=0 state:int=2 raidLevel:int=1 dataSpace:uint=976 paritySpace:uint=976 "
         "blockedAccess:bool=false writeCacheMode:int=2 lastDriveInArray:bool=true OSPartition:bool=false "
         "stripeSize:int=64"},
        {t.mirror->getChild(0),
         "channelID:int=0 deviceID:int=0 startSector:int=128 numSectors:int=10000 reserved:int=0 group:int=0"},
        {t.disk0,
         "deviceID:int=0 deviceType:int=0 vendor:mtext=VENDOR model:mtext=MODEL serialNumber:mtext=SER-0 "
         "firmwareLevel:mtext=FW01 fruNumber:mtext=FRU state:int=1 maxSpeed:int=2147483647 "
         "negotiatedSpeed:int=2147483647 wwn0:uint=67305985 wwn1:uint=134678021 wwn:mtext=0102030405060708 "
         "I_T_nexusLossTime:ushort=0 I_T_nexusLossTimeChangeable:bool=false interfaceType:int=0 "
         "sataPort:int=2147483647 size:int=1000000 pfaError:bool=false pfaSupported:bool=true "
         "writeCacheEnable:int=1 writeCacheEnableSupported:bool=true selfTestSupported:bool=true "
         "OSPartition:bool=false"},
        {t.tape,
         "deviceID:int=5 deviceType:int=1 vendor:mtext=VND model:mtext=TAPE serialNumber:mtext=SER-T "
         "firmwareLevel:mtext=T1 fruNumber:mtext=FRU-T state:int=3 maxSpeed:int=2147483647 "
         "negotiatedSpeed:int=2147483647 wwn0:uint=0 wwn1:uint=0 wwn:mtext=0000000000000000 "
         "I_T_nexusLossTime:ushort=0 I_T_nexusLossTimeChangeable:bool=false interfaceType:int=0 "
         "sataPort:int=2147483647"},
        {t.phy,
         "phyID:int=0 SASaddress:mtext=500605B000000001 initiatorProtocols:int=0 targetProtocols:int=8 "
         "attachedPhyID:int=1 attachedSASaddress:mtext=500605B0000000A1 attachedInitiatorProtocols:int=0 "
         "attachedTargetProtocols:int=8 attachedDeviceType:int=1 negPhyLinkRate:int=9 progMinPhyLinkRate:int=8 "
         "progMaxPhyLinkRate:int=9 hwMinPhyLinkRate:int=8 hwMaxPhyLinkRate:int=9 phyChangeCount:int=2 "
         "virtualPhy:bool=false pathTimeout:int=0 routingType:int=0"},
    };
    for (const Case& c : cases) EXPECT_EQ(RecordingWriter::of(*c.node), c.expected) << c.node->typeName();

    SATAChannel sata(t.controller, 2, SPEED_SATA_3_0G, 4);
    EXPECT_EQ(RecordingWriter::of(sata), "channelID:int=2 type:text=sata transferSpeed:int=301 ports:int=4");
    // A plain Channel writes its id alone; the type and speed entries come from the derived
    // channel classes.
    Channel plain(t.controller, 3);
    EXPECT_EQ(RecordingWriter::of(plain), "channelID:int=3");
}

TEST(NodeAttributes, WritingClearsBitSevenOfTheDeviceTexts) {
    TreeFixture t;
    // 0xE9 with bit seven cleared is 0x69, the letter i.
    t.disk0->setVendor("caf\xE9");
    // The returned text is dropped on purpose: what counts is that writing changes the node
    // itself, so getVendor gives the masked text afterwards.
    RecordingWriter::of(*t.disk0);
    EXPECT_STREQ(t.disk0->getVendor(), "cafi");
}

TEST(NodeAttributes, ChannelKindsAndInterfaceTypes) {
    TreeFixture t;
    SATAChannel sata(t.controller, 2, SPEED_SATA_1_5G, 2);
    struct Case {
        const Channel* channel;
        EnumChannelType type;
    };
    // The three channel classes report their own type, and a drive built on such a channel must
    // report the same value as its interface type.
    const Case cases[] = {{t.scsi, CHANNEL_TYPE_SCSI}, {t.sas, CHANNEL_TYPE_SAS}, {&sata, CHANNEL_TYPE_SATA}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.channel->getChannelType(), c.type);
        // The cast is needed because the table holds const pointers while the drive takes a
        // mutable channel.
        HardDrive d(t.controller, const_cast<Channel*>(c.channel), 9, 1, PD_STATE_READY, "", "", "", "", false,
                    HD_CACHE_NOT_SUPPORTED, false, false, false, "", false);
        EXPECT_EQ(d.getInterfaceType(), c.type);
    }
    // With no channel to ask, the interface type falls back to SCSI.
    HardDrive orphan(nullptr, nullptr, 9, 1, PD_STATE_READY, "", "", "", "", false, HD_CACHE_NOT_SUPPORTED, false,
                     false, false, "", false);
    EXPECT_EQ(orphan.getInterfaceType(), CHANNEL_TYPE_SCSI);
    // The base setters are not supported.
    EXPECT_EQ(t.scsi->setInitiatorID(3).getReturn(), -1);
    EXPECT_EQ(t.scsi->setTransferSpeed(SPEED_ULTRA160).getReturn(), -1);
    EXPECT_EQ(t.sas->setTransferSpeed(SPEED_SAS_1_5G).getReturn(), -1);
    EXPECT_EQ(sata.setTransferSpeed(SPEED_SATA_1_5G).getReturn(), -1);
}

TEST(NodeAttributes, OtherDeviceElementNamesByDeviceType) {
    struct Case {
        int type;
        const char* element;
    };
    // Types without a name of their own share the fallback UnknownDevice. That includes 0, the
    // number a hard drive writes as its deviceType, since this class has no element name for it.
    const Case cases[] = {{2, "Printer"},      {4, "WormDrive"},    {6, "Scanner"},       {7, "OpticalDrive"},
                          {8, "MediaChanger"}, {9, "CommDevice"},   {12, "UnknownDevice"}, {0, "UnknownDevice"}};
    for (const Case& c : cases) {
        OtherDevice d(nullptr, nullptr, 1, EnumPhysicalDeviceType(c.type), "", "", "", "", "");
        EXPECT_STREQ(d.serializedName(), c.element) << c.type;
        // The constructor is given no state, so this is the class's own starting value.
        EXPECT_EQ(d.getState(), PD_STATE_STANDBY);
    }
}

// ---- controller --------------------------------------------------------------------------------------------

TEST(AdapterNode, LimitsByNumber) {
    TreeFixture t;
    struct Case {
        int limit;
        int expected;
    };
    // Valid numbers run from 1 to 7, in the order in which the controller writes its max
    // attributes. Limit 3 gives 0 because that is the value held (maxSpannedArrays), whereas 0, 8,
    // 9 and -1 give 0 because they name no limit.
    const Case cases[] = {{1, 8}, {2, 8}, {3, 0}, {4, 2}, {5, 15}, {6, 16}, {7, 4}, {0, 0}, {8, 0}, {9, 0}, {-1, 0}};
    for (const Case& c : cases) EXPECT_EQ(t.controller->getLimit(Limit(c.limit)), c.expected) << c.limit;
    // Writes to numbers just outside the range are ignored; had the 5 been stored, the reads below
    // would show it. LIMIT_MAX_ID is a real limit and goes from 15 to 31.
    t.controller->setLimit(Limit(0), 5);
    t.controller->setLimit(Limit(8), 5);
    t.controller->setLimit(LIMIT_MAX_ID, 31);
    EXPECT_EQ(t.controller->getLimit(Limit(0)), 0);
    EXPECT_EQ(t.controller->getLimit(Limit(8)), 0);
    EXPECT_EQ(t.controller->getLimit(LIMIT_MAX_ID), 31);
}

TEST(AdapterNode, FeaturesThroughTheFeaturesNode) {
    TreeFixture t;
    // Set through the controller and read from the features node as well, which shows that the
    // controller forwards the value to that child.
    t.controller->setFeature(featQuickInit, 1);
    EXPECT_EQ(t.features->getFeature(featQuickInit), 1);
    EXPECT_EQ(t.controller->getFeature(featQuickInit), 1);
    struct Case {
        int index;
        bool kept;
    };
    // Indexes 0 to 44 are kept. At 45, -1 and 1000 the write is dropped and the read gives 0, so
    // neither call reaches outside the table.
    const Case cases[] = {{0, true}, {44, true}, {45, false}, {-1, false}, {1000, false}};
    for (const Case& c : cases) {
        t.features->setFeature(FeatureEnum(c.index), 7);
        EXPECT_EQ(t.features->getFeature(FeatureEnum(c.index)), c.kept ? 7 : 0) << c.index;
    }
    AdapterFeatures copy(*t.features);
    EXPECT_EQ(copy.getFeature(FeatureEnum(44)), 7);

    // This controller stands alone with no features node below it, so the value has nowhere to go:
    // the set is dropped quietly and the read gives 0.
    FixtureAdapter bare(3);
    bare.setFeature(featRaid0, 1);
    EXPECT_EQ(bare.getFeature(featRaid0), 0);
}

TEST(AdapterNode, IdentityEqualityAndCopies) {
    FixtureAdapter a(1);
    FixtureAdapter b(1);
    EXPECT_TRUE(a == b);
    // The status takes part in the comparison, so two controllers with the same number differ
    // until the assignment below brings the status across.
    b.setAdapterStatus(CONTROLLER_STATUS_FAILED);
    EXPECT_TRUE(a != b);
    b = a;
    EXPECT_TRUE(a == b);
    // Copies the Adapter part of a FixtureAdapter; the reserved area at the end and the version
    // texts must come along.
    Adapter copy(a);
    EXPECT_EQ(copy.getReservedInEnd(), a.getReservedInEnd());
    EXPECT_STREQ(copy.getFirmwareVersion(), "fw<&>");
    EXPECT_STREQ(copy.getDeviceDriverVersion(), "");
}

TEST(AdapterNode, VersionTextsAreCutToTheirField) {
    std::string longText(40, 'v');
    // The 40-character text is cut to 31, which leaves room for the terminator in a 32-byte field,
    // and the null text is stored as an empty one.
    Adapter a(1, 0, CONTROLLER_STATUS_OK, longText.c_str(), nullptr, "drv", 0, true, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(std::string(a.getBiosVersion()), std::string(31, 'v'));
    EXPECT_STREQ(a.getFirmwareVersion(), "");
    EXPECT_EQ(a.getBatStatus(), 1);
    EXPECT_EQ(a.getVersionMatchStatus(), 2);
    Adapter empty;
    EXPECT_TRUE(empty.IsBatReconditionRequired());
    EXPECT_EQ(empty.getBatStatus(), 1);
}

TEST(AdapterNode, DefaultOperationsAreNotSupported) {
    TreeFixture t;
    Adapter& a = *t.controller;
    std::string text;
    char log[8];
    uint32_t length = sizeof log;
    // A braced list is evaluated from left to right, so the index printed on failure is the
    // position of the call in this list, counted from 0. An operation that gains a working default
    // has to leave the list.
    const std::vector<Ret> answers = {
        a.deleteAllArrays(), a.pauseResumeIO(1), a.resetAdapterRaidConfig(), a.setDefective(),
        a.scanForDrives(true), a.getEvents(text), a.getEvents(0, text),
        a.setAttendanceMode(true), a.identifyDevice(true), a.getControllerLog(LOG_TYPE_DRIVE_ERRORS, log, length),
        a.setBiosMenu(BIOS_MODE_DEFAULT), a.setDataScrubActive(true), a.setDataScrubRate(PRIORITY_LOW),
        a.testAllSpares(), a.upgradeControllerFirmware("image.bin", false),
    };
    for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].getReturn(), -1) << i;
    EXPECT_EQ(a.getCacheMemory(), 0);
    EXPECT_EQ(a.getInstalledMemory(), 0);
    EXPECT_EQ(t.config->clearConfiguration().getReturn(), -1);
}

// ---- arrays and logical drives ----------------------------------------------------------------------------

TEST(LogicalDriveNode, SectorCountsKeepTheirSize) {
    struct Case {
        uint32_t given;
        uint64_t held;
        std::string written;
    };
    // Values from 0x80000000 up must widen as unsigned numbers: sign extension would turn
    // 0x80000000 into 0xFFFFFFFF80000000. Only 0xFFFFFFFF is special and widens to 64 one bits,
    // yet it is still written as the 32-bit number 4294967295.
    const Case cases[] = {
        {976, 976, "976"},
        {0x80000000u, 0x80000000ull, "2147483648"},
        {0xFFFFFFFEu, 0xFFFFFFFEull, "4294967294"},
        {0xFFFFFFFFu, ~0ull, "4294967295"},  // the -1 marker stays all ones
    };
    for (const Case& c : cases) {
        BasicLogicalDrive ld(nullptr, nullptr, 0, LD_STATE_OKAY, RAID_LEVEL_0, c.given, c.given, false, LD_CACHE_ON,
                             true, false);
        EXPECT_EQ(ld.getDataSpace64(), c.held) << c.given;
        EXPECT_EQ(ld.getParitySpace64(), c.held) << c.given;
        // The 32-bit getter gives back the value as passed in, the marker included.
        EXPECT_EQ(ld.getDataSpace(), c.given);
        // The blank after the number makes the match exact; without it 976 would also be found in
        // 9760.
        EXPECT_NE(RecordingWriter::of(ld).find("dataSpace:uint=" + c.written + " "), std::string::npos);
    }
}

TEST(LogicalDriveNode, DefaultsAndUnsupportedOperations) {
    TreeFixture t;
    LogicalDrive& ld = *t.simple;
    // The name is a null pointer by default, while the drive letter is an empty string and the
    // mount point the word none, so a caller must test the name before using it as text.
    EXPECT_EQ(ld.getName(), nullptr);
    EXPECT_EQ(ld.getSubState(), LD_SUBSTATE_NONE);
    EXPECT_EQ(ld.getUniqueID(), 0x7FFFFFFFu);
    EXPECT_EQ(ld.getSnapshotPartnerID(), 0x7FFFFFFFu);
    EXPECT_STREQ(ld.getUnixMountPoint(), "none");
    EXPECT_STREQ(ld.getDriveLetter(), "");
    // The simple drive belongs to no array and gives null, so code that walks from a drive to its
    // array has to allow for that.
    EXPECT_EQ(ld.getArray(), nullptr);
    EXPECT_EQ(t.mirror->getArray(), t.array);
    // Ten calls on the logical drive followed by four on the array: a failure at index 10 or above
    // is an array operation.
    const std::vector<Ret> answers = {ld.verify(), ld.synchronize(), ld.initialize(), ld.rebuild(),
                                      ld.setName("x"), ld.setState(LD_STATE_OFFLINE), ld.deleteLogicalDrive(),
                                      ld.identifyDevice(true), ld.setBlockedAccess(true),
                                      ld.setTaskPriority(1, PRIORITY_HIGH), t.array->deleteArray(),
                                      t.array->increaseSize(), t.array->modifyRaidLevel(), t.array->synchronize()};
    for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].getReturn(), -1) << i;
}

TEST(LogicalDriveNode, EqualityAndCopies) {
    TreeFixture t;
    BasicArray copy(*t.array);
    EXPECT_EQ(copy.getNestedLevel(), 1);
    EXPECT_TRUE(copy == *t.array);
    // Starts with another id and no controller, so it shows which parts the assignment takes over:
    // the id goes from 5 to 0, the controller link stays null.
    Array other(nullptr, 5, 1, 1, 2);
    other = *t.array;
    EXPECT_EQ(other.getAdapter(), nullptr);  // assignment keeps the controller link
    EXPECT_EQ(other.getArrayID(), 0);

    // Same start 10 and count 20 on different drives, 0/1 and 3/4. Equality therefore cannot be
    // used to tell whether two chunks lie on the same disk.
    Chunk a(0, 1, 10, 20, 0, 1);
    Chunk b(3, 4, 10, 20, 0, 1);
    EXPECT_TRUE(a == b);  // the extent, not the drive
    // The copy constructor and assignment differ for chunks: the constructor takes over the
    // channel, here 3, while assigning from a chunk on channel 0 leaves that 3 in place.
    Chunk c(b);
    EXPECT_EQ(c.getChannelID(), 3);
    c = a;
    EXPECT_EQ(c.getChannelID(), 3);
}

// ---- devices -----------------------------------------------------------------------------------------------

TEST(PhysicalDeviceNode, TextFieldsAreAlwaysTerminated) {
    TreeFixture t;
    std::string text300(300, 's');
    std::string text40(40, 'x');
    struct Case {
        // Pointers to the setter and getter let one loop put the five text fields through the same
        // checks.
        void (PhysicalDevice::*set)(const char*);
        const char* (PhysicalDevice::*get)() const;
        size_t kept;
    };
    // Four fields keep 31 characters and the serial number keeps 255, which is why the input is
    // 300 long: it overflows both sizes.
    const Case cases[] = {
        {&PhysicalDevice::setVendor, &PhysicalDevice::getVendor, 31},
        {&PhysicalDevice::setModel, &PhysicalDevice::getModel, 31},
        {&PhysicalDevice::setFirmwareLevel, &PhysicalDevice::getFirmwareLevel, 31},
        {&PhysicalDevice::setFruNumber, &PhysicalDevice::getFruNumber, 31},
        {&PhysicalDevice::setSerialNumber, &PhysicalDevice::getSerialNumber, 255},
    };
    for (const Case& c : cases) {
        (t.disk0->*c.set)(text300.c_str());
        EXPECT_EQ(std::string((t.disk0->*c.get)()), text300.substr(0, c.kept));
        (t.disk0->*c.set)(nullptr);
        // The field held a full-length text just before, so a null argument has to clear it and
        // not leave the old text standing.
        EXPECT_STREQ((t.disk0->*c.get)(), "");
    }
    // The constructor fills the same fields by its own arguments and must cut them at the same
    // lengths. The serial number gets the 300-character text because 40 characters would fit.
    HardDrive d(nullptr, nullptr, 0, 1, PD_STATE_READY, text40.c_str(), text40.c_str(), text300.c_str(),
                text40.c_str(), false, HD_CACHE_NOT_SUPPORTED, false, false, false, text40.c_str(), false);
    EXPECT_EQ(std::string(d.getVendor()), text40.substr(0, 31));
    EXPECT_EQ(std::string(d.getSerialNumber()), text300.substr(0, 255));
}

TEST(PhysicalDeviceNode, WWNText) {
    struct Case {
        uint32_t wwn0;
        uint32_t wwn1;
        const char* text;
    };
    // Each word is written lowest byte first, as two uppercase hex digits per byte, with wwn0
    // before wwn1. So 0x04030201 becomes 01020304, and 0xA0 becomes A0000000 with its zero bytes
    // kept.
    const Case cases[] = {{0x04030201, 0x08070605, "0102030405060708"},
                          {0, 0, "0000000000000000"},
                          {0xFFFFFFFF, 0xA0, "FFFFFFFFA0000000"}};
    for (const Case& c : cases) {
        TapeDrive d(nullptr, nullptr, 0, "", "", "", "", "");
        d.setWWN0(c.wwn0);
        d.setWWN1(c.wwn1);
        EXPECT_STREQ(d.getWWN(), c.text);
        // The target is built with no WWN of its own, so the right text can only have come from
        // the assignment.
        TapeDrive copy(nullptr, nullptr, 1, "", "", "", "", "");
        copy = d;
        EXPECT_STREQ(copy.getWWN(), c.text);
    }
}

TEST(PhysicalDeviceNode, EqualityAndDefaults) {
    TreeFixture t;
    HardDrive copy(*t.disk0);
    EXPECT_TRUE(copy == *t.disk0);
    // The serial number is part of a drive's identity: changing it alone makes the copy unequal.
    copy.setSerialNumber("other");
    EXPECT_FALSE(copy == *t.disk0);
    EXPECT_EQ(t.disk0->getSpareType(), 0);
    EXPECT_EQ(t.disk0->getSpareListSize(), 0);
    // An empty spare list is a null pointer with size 0, so the size has to be looked at before
    // the list is read.
    EXPECT_EQ(t.disk0->getSpareList(), nullptr);
    EXPECT_FALSE(t.disk0->getTaskInProgress());
    // More than 2^31 sectors; held or returned as a signed int, this size would be negative.
    EXPECT_EQ(t.disk2->getSize(), 0x90000000u);
    EXPECT_EQ(t.phy->getSASAddress(), "500605B000000001");
    // None of these calls is backed by a device, and each has to answer -1, even readSector with a
    // null buffer.
    const std::vector<Ret> answers = {t.disk0->setState(PD_STATE_READY), t.disk0->setITNexusLossTime(5),
                                      t.disk0->upgradeFirmware("f", true), t.disk0->identifyDevice(true),
                                      t.disk0->readSector(0, 1, nullptr), t.disk0->downHardDrive(true),
                                      t.disk0->format(), t.disk0->setWriteCacheEnable(true),
                                      t.disk0->initializeHardDrive(), t.disk0->spin(true)};
    for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].getReturn(), -1) << i;
}

// ---- free space --------------------------------------------------------------------------------------------

struct Extent {
    // A plain start and count pair with a defaulted comparison, so whole lists can be written as
    // literals and compared in one step.
    uint64_t start;
    uint64_t count;
    bool operator==(const Extent&) const = default;
};

// Leaves out extents with a count of 0, so the tests compare the space that is really free and do
// not depend on whether a used-up extent stays in the list. The list order is kept, because some
// tests rely on it.
std::vector<Extent> nonEmpty(const FreeSpaceVector& v) {
    std::vector<Extent> out;
    for (const FreeSpace& e : v.extents()) {
        if (e.count != 0) out.push_back({e.start, e.count});
    }
    return out;
}

TEST(FreeSpaceTest, DriveFreeSpace) {
    struct Case {
        const char* what;
        uint32_t size;
        uint32_t reservedStart;
        uint32_t reservedEnd;
        std::vector<Extent> chunks;
        std::vector<Extent> free;
        Extent largest;
    };
    // Free space begins at the start reservation and ends before the end one: 1000000 - 128 - 1024
    // = 998848. A chunk at 500000 of 1000 sectors splits that into 500000 - 128 = 499872 sectors
    // before it and 998976 - 501000 = 497976 after it. If the end reservation is larger than the
    // drive, it is not subtracted, as 500 - 1024 would wrap round to a huge count.
    const Case cases[] = {
        {"reserved areas only", 1000000, 128, 1024, {}, {{128, 998848}}, {128, 998848}},
        {"chunk at the start of the free space", 1000000, 128, 1024, {{128, 10000}}, {{10128, 988848}},
         {10128, 988848}},
        {"chunk in the middle splits the extent", 1000000, 128, 1024, {{500000, 1000}},
         {{128, 499872}, {501000, 497976}}, {128, 499872}},
        {"two chunks", 1000000, 0, 0, {{0, 100}, {900000, 100000}}, {{100, 899900}}, {100, 899900}},
        {"drive smaller than the end reservation", 500, 0, 1024, {}, {{0, 500}}, {0, 500}},
        {"chunk covering the whole drive", 1000, 0, 0, {{0, 1000}}, {}, {0, 0}},
        {"empty chunk changes nothing", 1000, 0, 0, {{10, 0}}, {{0, 1000}}, {0, 1000}},
        {"drive of 2^31 sectors or more", 0x90000000u, 128, 1024, {},
         {{128, 0x90000000ull - 128 - 1024}}, {128, 0x90000000ull - 128 - 1024}},
        {"equal extents: the first is the largest", 3000, 0, 0, {{1000, 1000}}, {{0, 1000}, {2000, 1000}},
         {0, 1000}},
    };
    for (const Case& c : cases) {
        FixtureAdapter controller(0);
        // The reservations belong to the controller, and the drive reads them through its link, so
        // they must be set before InitFreeSpace runs.
        controller.setReserved(c.reservedStart, c.reservedEnd);
        HardDrive d(&controller, nullptr, 0, c.size, PD_STATE_READY, "", "", "", "", false, HD_CACHE_NOT_SUPPORTED,
                    false, false, false, "", false);
        // The table holds 64-bit values but a chunk gets 32-bit ones; every start and count used
        // here fits.
        for (const Extent& e : c.chunks) d.addChild(new Chunk(0, 0, uint32_t(e.start), uint32_t(e.count), 0, 0));
        // An argument of 0 stands for the drive's full size.
        d.InitFreeSpace(0);
        EXPECT_EQ(nonEmpty(d.getFreeSpace()), c.free) << c.what;
        EXPECT_EQ(d.getFreeSpace().BigFreeStartSector(), c.largest.start) << c.what;
        EXPECT_EQ(d.getFreeSpace().BigFreeNumSectors(), c.largest.count) << c.what;
        // The chunks were made with new and hang below the drive, so they are removed before the
        // drive goes out of scope.
        d.deleteAllChildren();
    }
}

TEST(FreeSpaceTest, FixtureDrivesAndRepeatedCalls) {
    TreeFixture t;
    t.disk0->InitFreeSpace(0);
    // The fixture already has a chunk on this drive, 10000 sectors from 128, so free space starts
    // at 10128.
    EXPECT_EQ(nonEmpty(t.disk0->getFreeSpace()), (std::vector<Extent>{{10128, 988848}}));
    // A second call starts again from the whole drive, so no extent beyond the drive's end appears.
    t.disk0->InitFreeSpace(0);
    EXPECT_EQ(nonEmpty(t.disk0->getFreeSpace()), (std::vector<Extent>{{10128, 988848}}));
    // A drive without a controller has no reserved areas.
    HardDrive loose(nullptr, nullptr, 0, 100, PD_STATE_READY, "", "", "", "", false, HD_CACHE_NOT_SUPPORTED, false,
                    false, false, "", false);
    loose.InitFreeSpace(0);
    EXPECT_EQ(nonEmpty(loose.getFreeSpace()), (std::vector<Extent>{{0, 100}}));
    // An argument other than 0 replaces the drive's size: 40 of the 100 sectors are counted, and
    // nothing is left over from the call before.
    loose.InitFreeSpace(40);
    EXPECT_EQ(nonEmpty(loose.getFreeSpace()), (std::vector<Extent>{{0, 40}}));
}

TEST(FreeSpaceTest, VectorOperations) {
    FreeSpaceVector v;
    // A new list holds one extent of 0xFFFFFFFF sectors, but its largest extent still reads as 0.
    // Set a size before asking for the largest.
    EXPECT_EQ(nonEmpty(v), (std::vector<Extent>{{0, 0xFFFFFFFF}}));
    EXPECT_EQ(v.BigFreeNumSectors(), 0u);

    v.SetNumSectors(1000);
    v.SubtractUsedSpace(0, 0);  // a count of 0 does not recompute the largest extent
    EXPECT_EQ(v.BigFreeNumSectors(), 1000u);
    // Taking 100 to 199 out of 0 to 999 leaves {0,100} and {200,800}; taking 500 to 799 then cuts
    // the second into {200,300} and {800,200}.
    v.SubtractUsedSpace(100, 100);
    v.SubtractUsedSpace(500, 300);
    // The right part of a split is appended at the end of the list.
    EXPECT_EQ(nonEmpty(v), (std::vector<Extent>{{0, 100}, {200, 300}, {800, 200}}));
    EXPECT_EQ(v.BigFreeStartSector(), 200u);
    v.SetNumSectors(2000);  // the first extent only
    EXPECT_EQ(nonEmpty(v).front(), (Extent{0, 2000}));
    // The used range 0 to 999 is taken from every extent, not just the first: {0,2000} shrinks to
    // {1000,1000}, while {200,300} and {800,200} lie wholly inside it and vanish.
    v.SubtractUsedSpace(0, 1000);
    // The first extent now starts after the used range; a range running past the end empties the rest.
    EXPECT_EQ(nonEmpty(v), (std::vector<Extent>{{1000, 1000}}));
    // Start plus count overflows 64 bits here, so the end of the range has to be capped; a wrapped
    // end would lie before its start. What stays is 1000 to 1499.
    v.SubtractUsedSpace(1500, ~0ull);
    EXPECT_EQ(nonEmpty(v), (std::vector<Extent>{{1000, 500}}));

    struct Case {
        uint64_t wanted;
        Extent found;
    };
    FreeSpaceVector w;
    w.SetNumSectors(10000);
    w.SubtractUsedSpace(100, 100);
    w.SubtractUsedSpace(1000, 100);
    // Extents {0,100}, {200,800}, {1100,8900}.
    const Case cases[] = {{0, {1100, 8900}}, {50, {0, 100}}, {100, {0, 100}}, {101, {200, 800}},
                          {801, {1100, 8900}}, {8901, {0, 0}}};
    for (const Case& c : cases) {
        // Both variables are passed by reference: the count goes in as the wanted size and comes
        // out as the size found. The 99 matches no extent, so a start left unwritten would show.
        uint64_t start = 99, count = c.wanted;
        w.FindAdequate(start, count);
        EXPECT_EQ((Extent{start, count}), c.found) << c.wanted;
    }
}

// ---- trace lines -------------------------------------------------------------------------------------------

TEST(NodeTraces, ConstructionAndDestructionLines) {
    struct Case {
        const char* what;
        // A function and not a ready object, so that construction happens inside the loop, after
        // the mask is set and the capture has begun.
        std::function<RaidObject*()> make;
        std::string constructing;
        std::string destructing;
    };
    // Names run from base to derived on construction and back again on destruction. A class
    // missing from its row writes no line of its own, as with the tape and the SAS phy. The device
    // base class is spelled with a blank when constructing and without one when destructing, and
    // both spellings are part of the expected output.
    const std::vector<Case> cases = {
        {"system", [] { return new System; }, "RaidObject System", "System RaidObject"},
        {"controller", [] { return new FixtureAdapter(0); }, "RaidObject Adapter", "Adapter RaidObject"},
        {"features", [] { return new AdapterFeatures; }, "RaidObject AdapterFeatures",
         "AdapterFeatures RaidObject"},
        {"config", [] { return new Config(1); }, "RaidObject Config", "Config RaidObject"},
        {"SAS channel", [] { return new SASChannel(nullptr, 0, SPEED_SAS_1_5G); },
         "RaidObject Channel SASChannel", "SASChannel Channel RaidObject"},
        {"hard drive",
         [] {
             return new HardDrive(nullptr, nullptr, 0, 1, PD_STATE_READY, "", "", "", "", false,
                                  HD_CACHE_NOT_SUPPORTED, false, false, false, "", false);
         },
         "RaidObject Physical Device HardDrive", "HardDrive PhysicalDevice RaidObject"},
        {"tape", [] { return new TapeDrive(nullptr, nullptr, 0, "", "", "", "", ""); },
         "RaidObject Physical Device", "PhysicalDevice RaidObject"},
        {"basic array", [] { return new BasicArray(nullptr, 0, 0, 0); }, "RaidObject Array BasicArray",
         "BasicArray Array RaidObject"},
        {"basic logical drive",
         [] {
             return new BasicLogicalDrive(nullptr, nullptr, 0, LD_STATE_OKAY, RAID_LEVEL_0, 0, 0, false,
                                          LD_CACHE_ON, true, false);
         },
         "RaidObject LogicalDrive BasicLogicalDrive", "BasicLogicalDrive LogicalDrive RaidObject"},
        {"chunk", [] { return new Chunk(0, 0, 0, 0, 0, 0); }, "RaidObject Chunk", "Chunk RaidObject"},
        {"SAS phy",
         [] { return new SASPhy(0, "", 0, 0, 0, "", 0, 0, 0, 0, 0, 0, 0, 0, 0, false, 0, 0); }, "RaidObject",
         "RaidObject"},
    };
    // Turns a row's list of names into the expected output, one line with the verb for each name.
    auto lines = [](const char* verb, const std::string& names) {
        std::string out;
        size_t pos = 0;
        // Names are separated by blanks, except "Physical Device", which is one name.
        while (pos < names.size()) {
            size_t end = names.find(' ', pos);
            // 15 is the length of Physical Device. In the hard drive row that name starts at 11,
            // where the search for a blank stops at 19; the end is moved to 26 so that both words
            // stay on one line.
            if (names.compare(pos, 15, "Physical Device") == 0) end = pos + 15;
            // The last name has no blank after it. Its end becomes the text's size, and the next
            // position then lies past it, which ends the loop.
            if (end == std::string::npos) end = names.size();
            out += std::string(verb) + " " + names.substr(pos, end - pos) + "\n";
            pos = end + 1;
        }
        return out;
    };
    for (const Case& c : cases) {
        DebugMaskScope mask(0x30);
        testing::internal::CaptureStderr();
        RaidObject* node = c.make();
        // Reading the captured text also ends the capture, which has to happen before the next one
        // can start.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), lines("Constructing", c.constructing)) << c.what;
        testing::internal::CaptureStderr();
        // Deleted through a base pointer: the derived class's line comes first only because the
        // destructor is virtual.
        delete node;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), lines("Destructing", c.destructing)) << c.what;
    }
    // Without the bits nothing is written.
    DebugMaskScope mask(0x0F);
    testing::internal::CaptureStderr();
    delete new System;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
