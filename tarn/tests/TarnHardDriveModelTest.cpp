// The Tarn disk and logical-drive nodes themselves: size alignment, speed and text rules, spare type and
// the attributes they add to the configuration document.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storlib/Adapter.h"
#include "storlib/Debug.h"
#include "storlib/XmlWriter.h"
#include "tarn/TarnBasicLogicalDrive.h"
#include "tarn/TarnHardDrive.h"

namespace {

// The length serves as the write index as well, so it has to start at zero and ends as the number
// of bytes given. The list must fit the path array, as nothing here checks it.
LDPath pathOf(std::initializer_list<uint8_t> bytes) {
    LDPath p{};
    for (uint8_t b : bytes) p.path[p.length++] = b;
    return p;
}

// Fixes all the constructor arguments except those the tests vary: controller, size, state and the
// single flag. The path 0, 0, 0, 0, 5 is the one the document test expects to read back as 00005.
TarnHardDrive makeDrive(Adapter* controller, uint32_t size, EnumPhysicalDeviceState state, bool single = false) {
    return TarnHardDrive(controller, nullptr, 5, size, state, "VND", "MODEL", "SER", "FW01", false,
                         HD_CACHE_WRITE_THROUGH, true, false, false, "FRU", pathOf({0, 0, 0, 0, 5}), single, true);
}

// Serialises a node into a text buffer from newXmlText, copies the result into a string and frees
// the buffer, so callers own nothing.
std::string xmlOf(const RaidObject& node) {
    char* text = newXmlText();
    {
        // The writer is given the address of the text pointer. Its inner scope ends its life
        // before the text is read and freed.
        XmlWriter w(&text);
        w.writeObject(node);
    }
    std::string xml(text);
    freeXmlText(text);
    return xml;
}

// Sizes are counted in 512-byte blocks. The byte size is rounded down to a multiple of 100,000,000
// and turned back into blocks, again rounding down.
TEST(TarnHardDriveModel, AlignSizeCutsToWholeHundredMegabytes) {
    struct Case {
        uint32_t size;
        EnumPhysicalDeviceState state;
        uint32_t expected;
    };
    // The last case gives 2,199,023,255,040 bytes, or 21,990 whole units, which is 4,294,921,875
    // blocks; a 32-bit product would have wrapped. In the fourth, one unit is 195,312.5 blocks and
    // the half is dropped.
    const Case cases[] = {
        {36000000, PD_STATE_READY, 35937500},       // 18,432,000,000 bytes -> 18,400,000,000
        {36000000, PD_STATE_PARTITIONED, 36000000},  // a drive with partitions of its own keeps its size
        {195312, PD_STATE_ONLINE, 0},                // below 100,000,000 bytes
        {195313, PD_STATE_ONLINE, 195312},           // just above: floor(100,000,256 / 1e8) = 1 unit
        {0xFFFFFFFFu, PD_STATE_HOT_SPARE, 4294921875u},  // 64-bit product, no wrap
    };
    for (const Case& c : cases) {
        TarnHardDrive d = makeDrive(nullptr, c.size, c.state);
        d.alignSize();
        EXPECT_EQ(d.getSize(), c.expected) << c.size << " state " << c.state;
    }
}

TEST(TarnHardDriveModel, EnumeratedSpeedTable) {
    struct Case {
        int speed;
        int channelType;
        EnumSpeed expected;
    };
    // Speed and channel type are matched as a pair: 150 is a SATA speed on type 1, a SAS speed on
    // type 4 and undetermined on type 0.
    const Case cases[] = {
        {5, 0, SPEED_SCSI},        {10, 0, SPEED_SCSI2},      {20, 0, SPEED_FAST_SCSI2},
        {40, 0, SPEED_ULTRA_SCSI}, {80, 0, SPEED_ULTRA2_SCSI}, {160, 0, SPEED_ULTRA160},
        {320, 0, SPEED_ULTRA320},  {150, 1, SPEED_SATA_1_5G},  {300, 1, SPEED_SATA_3_0G},
        {600, 1, SPEED_SATA_6_0G}, {150, 4, SPEED_SAS_1_5G},   {300, 4, SPEED_SAS_3_0G},
        {600, 4, SPEED_SAS_6_0G},  {150, 0, SPEED_UNDETERMINED}, {320, 4, SPEED_UNDETERMINED},
        {0, 0, SPEED_UNDETERMINED}, {300, 2, SPEED_UNDETERMINED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(enumerateSpeed(c.speed, c.channelType), c.expected) << c.speed << " on type " << c.channelType;
    }
}

TEST(TarnHardDriveModel, TrimRemovesBlanksAndHighBytesAtBothEnds) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The second literal is split after \xFF because a hex escape takes in every hex digit that
    // follows, and the A would become part of it. The blank between A and B must stay, as trimming
    // stops at the first printable character from either end.
    const Case cases[] = {
        {"  SEAGATE ", "SEAGATE"}, {"\x01\xFF" "A B\x80\t", "A B"}, {"", ""}, {"   ", ""},
        {"X", "X"},               {"\xE9XY\xE9", "XY"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        // The function takes writable text, which a literal is not. The returned pointer is what
        // gets compared, since the trimmed text need not start where the buffer does.
        std::strcpy(buffer, c.in);
        EXPECT_STREQ(trimDeviceText(buffer), c.out);
    }
    // Null comes back as null, so a caller may pass a text that is absent.
    EXPECT_EQ(trimDeviceText(nullptr), nullptr);
}

TEST(TarnHardDriveModel, SpareTypeAndDedication) {
    struct Case {
        EnumPhysicalDeviceState state;
        uint32_t arrayUniqueID;
        EnumSpareType spare;
        bool dedicated;
    };
    // The spare type follows from the state alone, so a hot spare tied to an array still reports
    // as global. Dedication follows from the array ID alone, with 0 and 0xFFFFFFFF both standing
    // for no array.
    const Case cases[] = {
        {PD_STATE_HOT_SPARE, 0x1234, SPARE_TYPE_GLOBAL, true},
        {PD_STATE_HOT_SPARE, 0xFFFFFFFF, SPARE_TYPE_GLOBAL, false},
        {PD_STATE_ONLINE, 0x1234, SPARE_TYPE_NONE, true},
        {PD_STATE_READY, 0, SPARE_TYPE_NONE, false},
    };
    for (const Case& c : cases) {
        TarnHardDrive d = makeDrive(nullptr, 1000, c.state);
        d.setArrayUniqueID(c.arrayUniqueID);
        EXPECT_EQ(d.getSpareType(), c.spare);
        EXPECT_EQ(d.isDedicated(), c.dedicated);
    }
}

TEST(TarnHardDriveModel, ClassNamesAndDocument) {
    // Declared before the drive that points to it, so it is destroyed after it.
    Adapter controller;
    TarnHardDrive d = makeDrive(&controller, 1000, PD_STATE_ONLINE, true);
    EXPECT_STREQ(d.typeName(), "TarnHardDrive");
    // The document uses the general element name HardDrive, while typeName keeps the concrete
    // class.
    EXPECT_STREQ(d.serializedName(), "HardDrive");
    EXPECT_TRUE(d.isInstanceOf("TarnHardDrive"));
    EXPECT_TRUE(d.isInstanceOf("HardDrive"));
    EXPECT_TRUE(d.isInstanceOf("PhysicalDevice"));
    EXPECT_FALSE(d.isInstanceOf("TarnBasicLogicalDrive"));
    // The ID is written as a signed number, so this value appears as -1 in the document.
    d.setArrayUniqueID(0xFFFFFFFF);
    d.setRebuildCandidate(true);
    const std::string xml = xmlOf(d);
    EXPECT_NE(xml.find(" OSPartition =\"false\" arrayUniqueID =\"-1\" LDPath =\"00005\" reservedSectorsAtStart =\"0\" "
                       "reservedSectorsAtEnd =\"0\" configuredSingle =\"true\" rebuildCandidate =\"true\""),
              std::string::npos)
        << xml;
    EXPECT_TRUE(isSameLDPath(d.getMemberPath(), d.getDevicePath()));
}

TEST(TarnBasicLogicalDriveModel, NameDescriptorAndDocument) {
    Adapter controller;
    const uint32_t oldMask = getDebugMask();
    // The mask must be set and the capture started before the object is created, or its
    // constructor's trace would be missed.
    setDebugMaskValue(0x30);
    testing::internal::CaptureStderr();
    // Creating and deleting in one statement puts the constructor and the destructor both inside
    // the capture.
    delete new TarnBasicLogicalDrive(&controller, 1, LD_STATE_OKAY, RAID_LEVEL_0, 1, 0, false,
                                     EnumLogicalDriveCacheMode(0), true, 0, pathOf({0, 1, 1}), false, 1,
                                     LD_SUBSTATE_NONE, 0, 0);
    const std::string traces = testing::internal::GetCapturedStderr();
    // The mask is global, so it is put back before the next drive is built and before other tests
    // run.
    setDebugMaskValue(oldMask);
    EXPECT_NE(traces.find("Constructing TarnBasicLogicalDrive\n"), std::string::npos) << traces;
    EXPECT_NE(traces.find("Destructing TarnBasicLogicalDrive\n"), std::string::npos) << traces;
    TarnBasicLogicalDrive ld(&controller, 3, LD_STATE_OKAY, RAID_LEVEL_1, 2000, 2000, false,
                             EnumLogicalDriveCacheMode(0), true, 7, pathOf({0, 1, 0x2a}), false, 0x80000001u,
                             LD_SUBSTATE_NONE, 4, 1);
    // A 16-byte metadata name without terminator and with control characters.
    const char raw[20] = {'D', 'a', 't', 'a', '\t', '1', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'Y', 'Z', 'Z'};
    // At most 16 bytes are taken, so the name ends with Y and the two Z bytes are ignored. The tab
    // is turned into a blank.
    ld.storeName(raw);
    EXPECT_STREQ(ld.getName(), "Data 1XXXXXXXXXY");
    ld.setDescriptor("2");
    EXPECT_EQ(ld.getReadCacheMode(), 0);
    EXPECT_EQ(ld.getSubState(), LD_SUBSTATE_NONE);
    EXPECT_STREQ(ld.typeName(), "TarnBasicLogicalDrive");
    EXPECT_STREQ(ld.serializedName(), "LogicalDrive");
    EXPECT_TRUE(ld.isInstanceOf("BasicLogicalDrive"));
    ld.setHasMissingMembers(true);
    const std::string xml = xmlOf(ld);
    // The unset substate is written as 2147483647, and the unique ID 0x80000001 as a signed
    // number, -2147483647. The path bytes 0, 1 and 0x2a join to 012a.
    EXPECT_NE(xml.find(" subState =\"2147483647\" uniqueID =\"-2147483647\" hasMissingMembers =\"true\" "
                       "LDPath =\"012a\" name =\"Data 1XXXXXXXXXY\" descriptor =\"2\""),
              std::string::npos)
        << xml;
    const std::string longText(40, 'd');
    ld.setDescriptor(longText.c_str());
    // A second call replaces the earlier descriptor, and of the 40 characters given, 32 are kept.
    EXPECT_EQ(std::strlen(ld.getDescriptor()), 32u);
}

}  // namespace
