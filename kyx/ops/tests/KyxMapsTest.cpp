// The shared conversions and the controller rules, each as a table.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "kyx/ops/KyxMaps.h"

namespace {

using namespace kyx;

TEST(KyxMaps, RaidLevelOfContainer) {
    struct Case { uint32_t type, extended, partitions; int32_t level; };
    // Types 0 and 3 do not fix the level alone: type 0 gives 15 with one partition and 13 with
    // three. In the row with extended type 50 the plain type 2 would give 0, and the result 17
    // shows which one is used. The level 0x7FFFFFFF means that the type stands for no RAID level,
    // as with 16, the type of a pair.
    const Case cases[] = {
        {0, 0, 1, 15}, {0, 0, 3, 13}, {3, 0, 0, 15}, {21, 0, 2, 13},
        {2, 50, 4, 17},  // the extended type wins
        {1, 0, 2, 1},   {23, 0, 2, 1},  {28, 0, 2, 1},  {29, 0, 2, 1},  {2, 0, 2, 0},   {14, 0, 2, 0},
        {4, 0, 3, 5},   {7, 0, 3, 5},   {8, 0, 3, 5},   {30, 0, 3, 5},  {9, 0, 3, 4},   {10, 0, 3, 4},
        {11, 0, 3, 3},  {12, 0, 3, 3},  {13, 0, 4, 9},  {25, 0, 4, 9},  {31, 0, 4, 9},  {15, 0, 2, 14},
        {17, 0, 2, 14}, {18, 0, 2, 14}, {19, 0, 2, 14}, {20, 0, 2, 14}, {24, 0, 2, 14}, {33, 0, 2, 14},
        {39, 0, 2, 14}, {44, 0, 2, 14}, {26, 0, 4, 11}, {27, 0, 4, 11}, {32, 0, 4, 11}, {34, 0, 4, 7},
        {35, 0, 4, 7},  {36, 0, 4, 7},  {40, 0, 3, 2},  {41, 0, 3, 2},  {42, 0, 3, 2},  {45, 0, 4, 16},
        {48, 0, 4, 16}, {49, 0, 8, 17}, {53, 0, 8, 17},
        {38, 0, 4, 7},  {43, 0, 3, 2},  // what the create map gives RAID 5EE and RAID 1E
        {5, 0, 1, 0x7FFFFFFF}, {6, 0, 1, 0x7FFFFFFF}, {16, 0, 1, 0x7FFFFFFF}, {54, 0, 1, 0x7FFFFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(raidLevelOfContainer(c.type, c.extended, c.partitions), c.level)
            << "type " << c.type << " extended " << c.extended << " partitions " << c.partitions;
}

TEST(KyxMaps, ContainerTypeForRaidLevel) {
    // Level, then the types of init methods 1, 2, 3 and 0 (any other).
    struct Case { int32_t level; uint32_t types[4]; };
    // Level 5, for example, becomes type 8 with method 1, type 30 with method 2, type 7 with
    // method 3 and type 4 otherwise. A 0 means that the level cannot be created, as for levels 3
    // and 4, although raidLevelOfContainer() does give these for existing containers.
    const Case cases[] = {
        {0, {2, 2, 2, 2}},      {1, {23, 29, 28, 1}},   {2, {41, 43, 42, 40}},  {5, {8, 30, 7, 4}},
        {7, {35, 38, 36, 34}},  {9, {25, 31, 13, 13}},  {11, {27, 32, 26, 26}}, {13, {3, 3, 3, 3}},
        {14, {3, 3, 3, 3}},     {15, {3, 3, 3, 3}},     {16, {46, 48, 47, 45}}, {17, {51, 53, 50, 50}},
        {3, {0, 0, 0, 0}},      {4, {0, 0, 0, 0}},      {0x7FFFFFFF, {0, 0, 0, 0}},
    };
    // The order must match the columns of the table, where the type for any other method comes
    // last and not first.
    const int32_t methods[4] = {1, 2, 3, 0};
    for (const Case& c : cases)
        for (int m = 0; m < 4; ++m)
            EXPECT_EQ(containerTypeForRaidLevel(c.level, methods[m]), c.types[m])
                << "level " << c.level << " method " << methods[m];
    // Method 4 is not known to the map and so gets the same type as method 0.
    EXPECT_EQ(containerTypeForRaidLevel(5, 4), 4u);
    // A drive created with any level and method the create map knows reads back as that level.
    for (const Case& c : cases)
        for (int m = 0; m < 4; ++m)
            if (c.types[m] != 0 && c.level != 13 && c.level != 14 && c.level != 15) {
                // Levels 13, 14 and 15 are left out because all three create type 3, from which
                // the level cannot be told again. Types of 0 are skipped, as there is nothing to
                // read back. The loop also covers types 46, 47, 50 and 51, which the table of the
                // first test does not have as plain types.
                EXPECT_EQ(raidLevelOfContainer(c.types[m], 0, 4), c.level) << "level " << c.level << " method " << m;
            }
}

TEST(KyxMaps, PriorityAndStripe) {
    // The scale runs backwards, a higher priority meaning a shorter delay. Values that are no
    // priority get 0, the same as priority 2.
    EXPECT_EQ(delayOfPriority(1), 50u);
    EXPECT_EQ(delayOfPriority(0), 100u);
    EXPECT_EQ(delayOfPriority(2), 0u);
    EXPECT_EQ(delayOfPriority(0x7FFFFFFF), 0u);
    // Sizes are in KiB, so 16 gives 16 * 1024 = 16384. Below 4 the result is 0 and not a small
    // stripe, which covers 3, 0 and negative sizes alike.
    const std::pair<int32_t, uint32_t> stripes[] = {{0, 0}, {3, 0}, {4, 4096}, {16, 16384}, {64, 65536},
                                                    {1024, 1048576}, {-1, 0}};
    for (const auto& [size, bytes] : stripes) EXPECT_EQ(stripeSizeInBytes(size), bytes) << size;
}

TEST(KyxMaps, Texts) {
    // The conversion ends at the zero, so the Z behind it must not appear although the length of 7
    // includes it. The two characters outside ASCII each become one question mark, which keeps the
    // positions of the others.
    const WCHAR wide[] = {'K', 'Y', 0x00E9, 'X', 0x2603, 0, 'Z'};
    EXPECT_EQ(wideToText(wide, 7), "KY?X?");
    // Here the length ends the text before any zero is met, so the source need not be terminated.
    EXPECT_EQ(wideToText(wide, 2), "KY");
    EXPECT_EQ(wideToText(nullptr, 4), "");

    std::string trimmed = "HD7300 \t\r\n\v\f ";
    trimTrailing(trimmed);
    EXPECT_EQ(trimmed, "HD7300");
    // The same trimming on a character array, which is shortened in place. Only the end is
    // trimmed: the leading blank stays.
    char inPlace[] = " A B  \n";
    trimTrailing(inPlace);
    EXPECT_STREQ(inPlace, " A B");

    struct Case { const char* field; size_t n; const char* text; };
    // A field ends at its length or at a zero byte, whichever comes first: "AB\0CD" gives "AB"
    // despite the length of 5. Bytes such as 0xa0 are neither blank nor control bytes and pass
    // unchanged. The split literals are needed because B and C are hexadecimal digits and would
    // otherwise be read as part of the escape before them.
    const Case cases[] = {
        {"ASM-0001", 8, "ASM-0001"},
        {"EC-04   ", 8, "EC-04"},
        {"A\x01" "B\x1f" "C   ", 8, "A?B?C"},
        {"AB\0CD", 5, "AB"},
        {"ABCDEFGHIJ", 4, "ABCD"},
        {"\t\t  ", 4, "??"},  // control bytes become '?' before trailing blanks go
        {"AB\xa0\xa0", 4, "AB\xa0\xa0"},
    };
    for (const Case& c : cases) EXPECT_EQ(cleanFixedField(c.field, c.n), c.text) << c.field;

    // The highest byte, the second and the lowest make the text; the third is not shown.
    // 0xFF00FF01 has the bytes 255, 0, 255 and 1 and reads 255.0-1, which also shows that the
    // bytes are taken as unsigned.
    EXPECT_EQ(versionText(0x05020004), "5.2-4");
    EXPECT_EQ(versionText(0xFF00FF01), "255.0-1");
    EXPECT_EQ(versionText(0), "0.0-0");
}

TEST(KyxMaps, ChannelCodes) {
    struct Case { uint32_t type, speed; int32_t code; ChannelKind kind; };
    // For types 11 and 12 the speed picks the code, and the rows sit on both sides of the steps at
    // 300 and 600: 299 gives 300, 300 gives 301, 599 still 301 and 600 gives 302. For type 2 a
    // speed of 320 changes nothing. Type 13 is unknown and falls back to code 1.
    const Case cases[] = {
        {0, 0, 1, ChannelKind::Scsi},      {1, 0, 1, ChannelKind::Scsi},      {2, 320, 2, ChannelKind::Scsi},
        {3, 0, 2, ChannelKind::Scsi},      {4, 0, 3, ChannelKind::Scsi},      {5, 0, 3, ChannelKind::Scsi},
        {6, 0, 4, ChannelKind::Scsi},      {7, 0, 5, ChannelKind::Scsi},      {8, 0, 200, ChannelKind::Fibre},
        {9, 0, 6, ChannelKind::Scsi},      {10, 0, 7, ChannelKind::Scsi},     {11, 150, 300, ChannelKind::Sata},
        {11, 299, 300, ChannelKind::Sata}, {11, 300, 301, ChannelKind::Sata}, {11, 599, 301, ChannelKind::Sata},
        {11, 600, 302, ChannelKind::Sata}, {12, 299, 400, ChannelKind::Sas},  {12, 300, 401, ChannelKind::Sas},
        {12, 600, 402, ChannelKind::Sas},  {13, 600, 1, ChannelKind::Scsi},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(channelTypeCode(c.type, c.speed), c.code) << "type " << c.type << " speed " << c.speed;
        // Takes the expected code and not the computed one, so a mistake in the first function
        // does not show up as one in the second.
        EXPECT_EQ(channelKindOfCode(c.code), c.kind) << c.code;
    }
    // No channel type in the table leads to a code from 100 to 199, so both ends of this range are
    // checked directly.
    EXPECT_EQ(channelKindOfCode(100), ChannelKind::Ata);
    EXPECT_EQ(channelKindOfCode(199), ChannelKind::Ata);
}

TEST(KyxMaps, DeviceSpeedCodes) {
    using K = InterfaceKind;
    struct Case { int32_t channel; uint32_t speed, protocol; DeviceSpeed expected; };
    // The channel code chooses the family and the device's own speed the step in it, so a drive of
    // 600 on channel code 301 gives 302. The SCSI rows test the steps at 10, 20, 40, 80, 160 and
    // 320, mostly with the last value below each. On a SAS channel protocol 2 turns the result
    // into the SATA family: speed 300 gives 301 there, not 401.
    const Case cases[] = {
        {2, 0, 0, {K::Scsi, 1}},     {2, 9, 0, {K::Scsi, 1}},     {2, 10, 0, {K::Scsi, 2}},
        {2, 19, 0, {K::Scsi, 2}},    {2, 39, 0, {K::Scsi, 3}},    {2, 79, 0, {K::Scsi, 4}},
        {2, 159, 0, {K::Scsi, 5}},   {2, 319, 0, {K::Scsi, 6}},   {2, 320, 0, {K::Scsi, 7}},
        {100, 65, 0, {K::Scsi, 100}}, {100, 66, 0, {K::Scsi, 101}}, {100, 99, 0, {K::Scsi, 101}},
        {100, 132, 0, {K::Scsi, 102}}, {100, 133, 0, {K::Scsi, 103}},
        {200, 199, 0, {K::Fibre, 200}}, {200, 200, 0, {K::Fibre, 201}}, {200, 399, 0, {K::Fibre, 201}},
        {200, 999, 0, {K::Fibre, 202}}, {200, 1000, 0, {K::Fibre, 203}},
        {301, 299, 0, {K::Sata, 300}}, {301, 300, 0, {K::Sata, 301}}, {301, 600, 0, {K::Sata, 302}},
        {402, 150, 1, {K::Sas, 400}},  {402, 300, 1, {K::Sas, 401}},  {402, 600, 0, {K::Sas, 402}},
        {402, 300, 2, {K::Sata, 301}}, {402, 600, 2, {K::Sata, 302}},
        {2, 600, 2, {K::Scsi, 7}},  // the protocol only matters on SAS channels
    };
    for (const Case& c : cases)
        EXPECT_EQ(deviceSpeed(c.channel, c.speed, c.protocol), c.expected)
            << "channel " << c.channel << " speed " << c.speed << " protocol " << c.protocol;
}

TEST(KyxRules, Alarm) {
    // The third answer holds a value that is neither on nor off; it has to read as off, since only
    // 1 counts as on.
    const KYX_ALARM_REQUEST on{{1, 0, 0}}, off{{0, 0, 0}}, odd{{7, 0, 0}};
    struct Case { uint32_t options; const KYX_ALARM_REQUEST* answer; int32_t state; };
    const Case cases[] = {
        {1u << 11, &on, 1}, {1u << 11, &off, 2}, {1u << 11, &odd, 2},
        {1u << 11, nullptr, 0},  // the read failed
        {0, &on, 0},             // no alarm on this controller
    };
    for (const Case& c : cases) EXPECT_EQ(alarmStateOf(c.options, c.answer), c.state);
    // 0x800 is bit 11 alone and 0x7FF is every bit below it, so the pair shows that no other low
    // bit makes the alarm readable.
    EXPECT_TRUE(alarmReadable(0x800));
    EXPECT_FALSE(alarmReadable(0x7FF));
}

TEST(KyxRules, Battery) {
    struct Case {
        const char* what;
        uint32_t valid, status;
        int32_t expected;
        bool warning;
        bool figures[3];  // current draw, full, remaining copied
    };
    // The rules apply in order and the first that fits decides. With valid 0x20001 and status 0x1
    // both the bit 17 rule and the clear status 3 would fit, and the result 1 shows that bit 17
    // comes first. Status 0x9 has bits 0 and 3 set, which is a good battery, 5. The temperature
    // warning stands apart from the status and needs valid 12 together with status 5: 0x29 alone
    // does not raise it.
    const Case cases[] = {
        {"no battery", 0x0, 0xFF, 3, false, {}},
        {"status bit 0 clear", 0x1, 0x0, 4, false, {}},
        {"valid 17 without status 7", 0x20001, 0x1, 1, false, {}},
        {"valid 17 with status 7, status 3 clear", 0x20001, 0x81, 6, false, {}},
        {"status 3 clear", 0x1, 0x1, 6, false, {}},
        {"good, no figures valid", 0x1, 0x9, 5, false, {}},
        {"good, every figure", 0x87, 0x9, 5, false, {true, true, true}},
        {"reconditioning", 0x21, 0x19, 9, false, {}},
        {"status 4 without valid 5", 0x1, 0x19, 5, false, {}},
        {"charging", 0x1, 0xD, 7, false, {}},
        {"status 4 wins over 2", 0x21, 0x1D, 9, false, {}},
        {"temperature warning", 0x1001, 0x29, 5, true, {}},
        {"warning bit without valid 12", 0x1, 0x29, 5, false, {}},
        {"valid 17 with status 7, every rule", 0x210A7, 0xBD, 9, true, {true, true, true}},
    };
    for (const Case& c : cases) {
        KYX_BATTERY_INFO record{};
        record.validMask = c.valid;
        record.statusMask = c.status;
        // The figures are filled in for every row, also where the mask calls them invalid, so that
        // only the mask can keep them out of the reading. Their distinct values would show two
        // fields being swapped.
        record.currentDraw = 21;
        record.fullCapacity = 22;
        record.remainingCapacity = 23;
        const BatteryReading r = batteryReadingOf(&record);
        EXPECT_EQ(r.status, c.expected) << c.what;
        EXPECT_EQ(r.temperatureWarning, c.warning) << c.what;
        EXPECT_EQ(r.currentDraw.has_value(), c.figures[0]) << c.what;
        EXPECT_EQ(r.fullCapacity.has_value(), c.figures[1]) << c.what;
        EXPECT_EQ(r.remainingCapacity.has_value(), c.figures[2]) << c.what;
        // The fallback equals the expected figure, so an absent one passes here; whether it should
        // be absent was settled above.
        EXPECT_EQ(r.currentDraw.value_or(21), 21u) << c.what;
        EXPECT_EQ(r.fullCapacity.value_or(22), 22u) << c.what;
        EXPECT_EQ(r.remainingCapacity.value_or(23), 23u) << c.what;
    }
    EXPECT_EQ(batteryReadingOf(nullptr).status, 1);  // the read failed: as constructed
}

TEST(KyxRules, ScrubRate) {
    // Rates 1 to 3 are shown one lower. Outside that range the first argument is ignored and the
    // second returned, as with 0 and 4 here.
    EXPECT_EQ(scrubRateOf(1, 2), 0);
    EXPECT_EQ(scrubRateOf(2, 0), 1);
    EXPECT_EQ(scrubRateOf(3, 0), 2);
    EXPECT_EQ(scrubRateOf(0, 2), 2);
    EXPECT_EQ(scrubRateOf(4, 1), 1);
}

// The default vendor and model are no pair that switches RAID 50 off, so tests of other features
// need not name any.
std::map<std::string, int32_t> featuresOf(const KYX_GENERAL_INFO& info, const char* vendor = "Corvex",
                                          const char* model = "KR-5805") {
    std::map<std::string, int32_t> map;
    for (const auto& [name, value] : controllerFeatures(info, vendor, model)) {
        // emplace() does not overwrite, so a name given twice is reported here instead of the
        // later value silently hiding the earlier one.
        EXPECT_TRUE(map.emplace(name, value).second) << "set twice: " << name;
    }
    return map;
}

// Each case sets some words of the general information and names the features that must read a value
// (-1: must be absent).
TEST(KyxRules, FeatureMap) {
    struct Case {
        const char* what;
        uint32_t options, options2, options3, expansion;
        std::map<std::string, int32_t> expected;
    };
    // Absent and 0 are different answers. A migration is left out when its RAID level is not
    // supported, and is 0 when the level is there but the expansion bit is not, as with
    // featMorphRaid5EEToRaid5 in the fourth row. The snapshot limit is the top byte of the third
    // options word: 0x07000000 gives 7, and 0xFF000000 gives 255 because the word is unsigned.
    const Case cases[] = {
        {"nothing supported", 0, 0, 0, 0,
         {{"featRaid0", 1}, {"featMorphRaid0ToRaid0", 1}, {"featExpandRaid0", 0}, {"featRaid1", 1},
          {"featRaid5", 1}, {"featMorphRaid5ToRaid5", 1}, {"featRaid10", 1}, {"featMorphRaid10ToRaid10", 1},
          {"featCopyback", -1}, {"featRaid5EE", -1}, {"featRaid6", -1}, {"featRaid1E", -1}, {"featRaid60", -1},
          {"featMorphRaid5ToRaid5EE", -1}, {"featMorphRaid5ToRaid6", -1}, {"featExpandRaid6", -1},
          {"featRaid50", 1}, {"featMorphRaid50ToRaid0", 0}, {"featSnapshot", -1}, {"maxSnapshots", 0},
          {"feat64BitLBA", -1}, {"featMixedArrays", 1}, {"sasProtectSataArrays", 1},
          {"sataProtectSasArrays", 1}, {"featClustering", 0}, {"featBuildQuick", 1}}},
        {"every expansion bit", 0, 0, 0, 0xFFFFF,
         {{"featExpandRaid0", 1}, {"featMorphRaid0ToRaid5", 1}, {"featMorphRaid0ToRaid10", 1},
          {"featExpandRaid1", 1}, {"featMorphRaid1ToRaid0", 1}, {"featMorphRaid1ToRaid5", 1},
          {"featMorphRaid1ToRaid10", 1}, {"featExpandRaid5", 1}, {"featMorphRaid5ToRaid0", 1},
          {"featMorphRaid5ToRaid10", 1}, {"featExpandRaid10", 1}, {"featMorphRaid10ToRaid0", 1},
          {"featMorphRaid10ToRaid5", 1}, {"featMorphRaid5ToRaid6", -1}, {"featExpandRaid5EE", -1}}},
        {"single expansion bits", 0, 0, 0, (1u << 4) | (1u << 17),
         {{"featExpandRaid1", 1}, {"featMorphRaid5ToRaid10", 1}, {"featExpandRaid0", 0},
          {"featMorphRaid1ToRaid10", 0}}},
        {"RAID 5EE and 6 with their migrations", 0, (1u << 28) | (1u << 29), 0,
         (1u << 14) | (1u << 12) | (1u << 6) | (1u << 2),
         {{"featRaid5EE", 1}, {"featMorphRaid5EEToRaid5EE", 1}, {"featRaid6", 1}, {"featMorphRaid6ToRaid6", 1},
          {"featMorphRaid5ToRaid5EE", 1}, {"featMorphRaid5ToRaid6", 1}, {"featExpandRaid5EE", 1},
          {"featMorphRaid5EEToRaid5", 0}, {"featExpandRaid6", 1}, {"featMorphRaid6ToRaid5", 0}}},
        {"migration bits without their levels", 0, 0, 0, (1u << 14) | (1u << 12),
         {{"featMorphRaid5ToRaid5EE", -1}, {"featMorphRaid5ToRaid6", -1}}},
        {"options 2 flags", 0, (1u << 31) | (1u << 27) | (1u << 30) | (1u << 4) | (1u << 5), 0, 0,
         {{"featCopyback", 1}, {"featRaid1E", 1}, {"featRaid60", 1}, {"featPersistentEventLog", 1},
          {"featMixedArrays", 0}, {"sasProtectSataArrays", 0}, {"sataProtectSasArrays", 0}}},
        {"snapshots", 1, 0, 0x07000000, 0, {{"featSnapshot", 1}, {"maxSnapshots", 7}}},
        {"snapshots with backup", 1, 1u << 22, 0xFF000000, 0, {{"featSnapshot", 2}, {"maxSnapshots", 255}}},
        {"snapshot backup bit alone", 0, 1u << 22, 0, 0, {{"featSnapshot", -1}}},
        {"64-bit addressing", 1u << 18, 0, 0, 0, {{"feat64BitLBA", 1}, {"featSnapshot", -1}}},
    };
    for (const Case& c : cases) {
        KYX_GENERAL_INFO info{};
        info.supportedOptions = c.options;
        info.supportedOptions2 = c.options2;
        info.supportedOptions3 = c.options3;
        info.expansionOptions = c.expansion;
        const auto features = featuresOf(info);
        // Only the features named in the row are checked. When adding one, use -1 to demand its
        // absence, as leaving the name out demands nothing.
        for (const auto& [name, value] : c.expected) {
            const auto found = features.find(name);
            if (value == -1)
                EXPECT_EQ(found, features.end()) << c.what << ": " << name;
            else if (found == features.end())
                ADD_FAILURE() << c.what << ": missing " << name;
            else
                EXPECT_EQ(found->second, value) << c.what << ": " << name;
        }
    }
}

TEST(KyxRules, FeatureLimits) {
    KYX_GENERAL_INFO info{};
    // Most limits get a number of their own, so that a value taken from the wrong field is
    // noticed.
    info.maxPerContainer = 32;
    info.maxPerVolSet = 33;
    info.maxPerStripeSet = 34;
    info.maxPerRaid5Set = 35;
    info.maxFailoverPerSet = 8;
    info.maxGlobalFailover = 9;
    info.minChunk = 16384;
    info.maxChunk = 1048576;
    info.maxAccessibleContainers = 24;
    info.maxContainerNum = 63;
    info.devsPerBus = 16;
    info.numBuses = 2;
    info.clusterEnabled = 5;
    // Not const, because the checks below use operator[]. A missing feature would be added with 0,
    // which none of the expected limits is, so it still fails.
    auto features = featuresOf(info);
    // Chunk sizes turn from bytes into KiB, 16384 / 1024 = 16. The highest container number, 63,
    // becomes a count of 64, since numbering starts at 0. Any cluster value other than 0 reads as
    // 1, here 5.
    const std::map<std::string, int32_t> limits = {
        {"maxLogicalDriveMembers", 32}, {"maxSpannedVolumeMembers", 33}, {"maxRaidVolumeMembers", 33},
        {"maxRaid0Members", 34}, {"maxRaid5Members", 35}, {"maxDedicatedSparesPerLogicalDrive", 8},
        {"maxGlobalSpares", 9}, {"minStripeSize", 16}, {"maxStripeSize", 1024}, {"maxTopLevelLogicalDrives", 24},
        {"maxTotalLogicalDrives", 64}, {"maxConfiguredDrives", 64}, {"maxTargetID", 16}, {"maxChannels", 2},
        {"featClustering", 1}};
    for (const auto& [name, value] : limits) EXPECT_EQ(features[name], value) << name;

    // With ports given, the bus figures no longer count: the highest target is 8 - 1 = 7 and not
    // 16, and there is one channel although numBuses is still 2.
    info.maxNumPorts = 8;  // a SAS controller: one channel, targets by port
    features = featuresOf(info);
    EXPECT_EQ(features["maxTargetID"], 7);
    EXPECT_EQ(features["maxChannels"], 1);
}

TEST(KyxRules, Raid50Exclusion) {
    const KYX_GENERAL_INFO info{};
    // Both texts must match in full and each in its own place: the rows below shorten the model by
    // one letter, then the vendor, then swap the two, and RAID 50 stays on each time.
    EXPECT_EQ(featuresOf(info, "KYXOEM", "SATA-4S")["featRaid50"], 0);
    EXPECT_EQ(featuresOf(info, "KYXOEM", "SATA-4")["featRaid50"], 1);
    EXPECT_EQ(featuresOf(info, "KYXOE", "SATA-4S")["featRaid50"], 1);
    EXPECT_EQ(featuresOf(info, "SATA-4S", "KYXOEM")["featRaid50"], 1);
}

}  // namespace
