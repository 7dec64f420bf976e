/*
 * Turns the numbers and fixed-size texts that come from the controller library into the codes,
 * strings and feature entries used elsewhere, and RAID levels back into container types. The
 * functions keep no state between calls, so they can be called in any order. Channel data runs
 * through a chain: channelTypeCode makes a code from type and speed, channelKindOfCode reads the
 * kind back from the range the code lies in, and deviceSpeed picks its thresholds by that kind.
 * raidLevelOfContainer and containerTypeForRaidLevel work in opposite directions, so a container
 * type added to one usually needs its place in the other.
 */
#include "kyx/ops/KyxMaps.h"

#include <cstdio>
#include <cstring>

namespace kyx {

namespace {

// n must stay below 32, because shifting a 32-bit word by its full width or more is undefined.
bool bit(uint32_t word, unsigned n) { return ((word >> n) & 1u) != 0; }

// Takes an unsigned char so that bytes above 127 do not turn negative, and compares against a
// fixed set so that the locale has no influence.
bool isTrailingSpace(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Controllers of this line cannot build RAID 50, whatever their options say: (vendor, model).
const std::pair<const char*, const char*> kNoRaid50[] = {
    {"KYXOEM", "SATA-4S"},
};

}  // namespace

std::string wideToText(const WCHAR* wide, size_t count) {
    std::string text;
    if (wide == nullptr) return text;
    // The count is tested before the character is read, so a field filled to its last character
    // needs no closing zero.
    for (size_t i = 0; i < count && wide[i] != 0; ++i) text += wide[i] >= 128 ? '?' : char(wide[i]);
    return text;
}

void trimTrailing(std::string& text) {
    while (!text.empty() && isTrailingSpace(static_cast<unsigned char>(text.back()))) text.pop_back();
}

void trimTrailing(char* text) {
    if (text == nullptr) return;
    size_t length = std::strlen(text);
    while (length > 0 && isTrailingSpace(static_cast<unsigned char>(text[length - 1]))) text[--length] = '\0';
}

// Control bytes are replaced before the end is trimmed, so a trailing one survives as '?': "AB", a
// tab and two blanks give "AB?".
std::string cleanFixedField(const char* field, size_t n) {
    std::string text;
    if (field == nullptr) return text;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        if (c == 0) break;
        text += (c < 32) ? '?' : char(c);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
    return text;
}

// A type of 0 with extended type 0 gives 15 for one partition and 13 for two; with extended type 2
// it gives 0, because the type is then ignored.
int32_t raidLevelOfContainer(uint32_t type, uint32_t extendedType, uint32_t partitionCount) {
    switch (extendedType != 0 ? extendedType : type) {
    case 0: case 3: case 21: return partitionCount < 2 ? 15 : 13;
    case 1: case 23: case 28: case 29: return 1;
    case 2: case 14: return 0;
    case 4: case 7: case 8: case 30: return 5;
    case 9: case 10: return 4;
    case 11: case 12: return 3;
    case 13: case 25: case 31: return 9;
    case 15: case 17: case 18: case 19: case 20: case 24: case 33: case 39: case 44: return 14;
    case 26: case 27: case 32: return 11;
    // 38 and 43 are what a RAID 5EE and a RAID 1E created with the second init method get.
    case 34: case 35: case 36: case 38: return 7;
    case 40: case 41: case 42: case 43: return 2;
    case 45: case 46: case 47: case 48: return 16;
    case 49: case 50: case 51: case 52: case 53: return 17;
    default: return 0x7FFFFFFF;
    }
}

// Not a full inverse of raidLevelOfContainer: levels 13, 14 and 15 all create type 3, which reads
// back as 13 or 15 by its partition count, and levels 3 and 4 can be read but have no row here.
uint32_t containerTypeForRaidLevel(int32_t raidLevel, int32_t initMethod) {
    // Columns: init methods 1, 2, 3, any other.
    struct Row { int32_t level; uint32_t types[4]; };
    static const Row rows[] = {
        {0, {2, 2, 2, 2}},      {1, {23, 29, 28, 1}},   {2, {41, 43, 42, 40}},  {5, {8, 30, 7, 4}},
        {7, {35, 38, 36, 34}},  {9, {25, 31, 13, 13}},  {11, {27, 32, 26, 26}}, {13, {3, 3, 3, 3}},
        {14, {3, 3, 3, 3}},     {15, {3, 3, 3, 3}},     {16, {46, 48, 47, 45}}, {17, {51, 53, 50, 50}},
    };
    // Level 5 with init method 2 takes column 1 and gives 30; with init method 0 it takes column 3
    // and gives 4.
    const int column = (initMethod >= 1 && initMethod <= 3) ? initMethod - 1 : 3;
    for (const Row& row : rows)
        if (row.level == raidLevel) return row.types[column];
    return 0;
}

uint32_t delayOfPriority(int32_t priority) {
    if (priority == 1) return 50;
    if (priority == 0) return 100;
    return 0;
}

uint32_t stripeSizeInBytes(int32_t stripeSize) {
    // Negative sizes fail the test too, so the cast only sees positive values; 64 gives 65536.
    return stripeSize > 3 ? static_cast<uint32_t>(stripeSize) << 10 : 0;
}

std::string versionText(uint32_t version) {
    char text[16];
    // Bits 8 to 15 are left out of the text. The longest result, "255.255-255", fits the buffer
    // with its closing zero.
    std::snprintf(text, sizeof text, "%u.%u-%u", version >> 24, (version >> 16) & 0xFF, version & 0xFF);
    return text;
}

int32_t channelTypeCode(uint32_t channelType, uint32_t speed) {
    // Counts only for types 11 and 12: type 11 at speed 300 gives 301, type 12 at 600 gives 402.
    const int32_t bySpeed = speed < 300 ? 0 : speed < 600 ? 1 : 2;
    switch (channelType) {
    case 2: case 3: return 2;
    case 4: case 5: return 3;
    case 6: return 4;
    case 7: return 5;
    case 8: return 200;
    case 9: return 6;
    case 10: return 7;
    case 11: return 300 + bySpeed;
    case 12: return 400 + bySpeed;
    default: return 1;
    }
}

// Relies on the code ranges that channelTypeCode hands out; a new code must lie in the hundred of
// its kind. Everything below 100 counts as Scsi, and everything from 400 up as Sas.
ChannelKind channelKindOfCode(int32_t code) {
    if (code < 100) return ChannelKind::Scsi;
    if (code < 200) return ChannelKind::Ata;
    if (code < 300) return ChannelKind::Fibre;
    if (code < 400) return ChannelKind::Sata;
    return ChannelKind::Sas;
}

DeviceSpeed deviceSpeed(int32_t channelCode, uint32_t s, uint32_t protocol) {
    const int32_t serial = s < 300 ? 0 : s < 600 ? 1 : 2;
    switch (channelKindOfCode(channelCode)) {
    case ChannelKind::Scsi: {
        // The limits are the last value of each step: 159 still gives 5, 160 gives 6.
        const int32_t code = s <= 9 ? 1 : s <= 19 ? 2 : s <= 39 ? 3 : s <= 79 ? 4 : s <= 159 ? 5 : s <= 319 ? 6 : 7;
        return {InterfaceKind::Scsi, code};
    }
    case ChannelKind::Ata:
        // InterfaceKind has no ATA value, so these devices are told from SCSI ones only by speed
        // codes from 100 up.
        return {InterfaceKind::Scsi, s <= 65 ? 100 : s <= 99 ? 101 : s <= 132 ? 102 : 103};
    case ChannelKind::Fibre:
        return {InterfaceKind::Fibre, s < 200 ? 200 : s < 400 ? 201 : s <= 999 ? 202 : 203};
    case ChannelKind::Sata:
        return {InterfaceKind::Sata, 300 + serial};
    case ChannelKind::Sas:
        break;
    }
    // Reached only for SAS channels, the one case that leaves the switch without returning; on
    // other channels the protocol has no effect.
    if (protocol == 2) return {InterfaceKind::Sata, 300 + serial};
    return {InterfaceKind::Sas, 400 + serial};
}

bool alarmReadable(uint32_t supportedOptions) { return bit(supportedOptions, 11); }

int32_t alarmStateOf(uint32_t supportedOptions, const KYX_ALARM_REQUEST* answer) {
    // A failed read gives the same 0 as a controller without an alarm.
    if (!alarmReadable(supportedOptions) || answer == nullptr) return 0;
    return answer->words[0] == 1 ? 1 : 2;
}

// The checks run in order of precedence and the first that applies decides the status. Capacities,
// current draw and the temperature warning are filled only in the last branch. Example: validMask
// 0x27 with statusMask 0x19 passes every check and gives status 9 with both capacities set and
// currentDraw empty.
BatteryReading batteryReadingOf(const KYX_BATTERY_INFO* record) {
    BatteryReading reading;
    if (record == nullptr) return reading;
    const uint32_t valid = record->validMask;
    const uint32_t status = record->statusMask;
    if (!bit(valid, 0)) {
        reading.status = 3;
        return reading;
    }
    // Stands only if all checks below pass and neither status bit 4 (with its valid bit 5) nor
    // status bit 2 is set.
    reading.status = 5;
    if (!bit(status, 0)) {
        reading.status = 4;
    } else if (bit(valid, 17) && !bit(status, 7)) {
        // Status bit 7 is trusted only when valid bit 17 is set; otherwise a clear bit 7 is passed
        // over.
        reading.status = 1;
    } else if (!bit(status, 3)) {
        reading.status = 6;
    } else {
        if (bit(valid, 7)) reading.currentDraw = record->currentDraw;
        if (bit(valid, 2)) reading.fullCapacity = record->fullCapacity;
        if (bit(valid, 1)) reading.remainingCapacity = record->remainingCapacity;
        if (bit(valid, 5) && bit(status, 4))
            reading.status = 9;
        else if (bit(status, 2))
            reading.status = 7;
        reading.temperatureWarning = bit(valid, 12) && bit(status, 5);
    }
    return reading;
}

// Some entries are present with 0 when a feature is missing, others are left out altogether, so a
// reader must treat an absent name and a 0 as different cases. The names are string literals, so
// the pointers stay valid after the return.
std::vector<std::pair<const char*, int32_t>> controllerFeatures(const KYX_GENERAL_INFO& info, const char* vendor,
                                                                const char* model) {
    std::vector<std::pair<const char*, int32_t>> f;
    const uint32_t options = info.supportedOptions;
    const uint32_t options2 = info.supportedOptions2;
    const uint32_t expansion = info.expansionOptions;
    auto set = [&f](const char* name, int32_t value) { f.emplace_back(name, value); };
    auto ex = [expansion](unsigned n) { return int32_t(bit(expansion, n)); };

    set("featRaid0", 1);
    set("featMorphRaid0ToRaid0", 1);
    set("featExpandRaid0", ex(0));
    set("featMorphRaid0ToRaid5", ex(8));
    set("featMorphRaid0ToRaid10", ex(10));
    set("featRaid1", 1);
    set("featExpandRaid1", ex(4));
    set("featMorphRaid1ToRaid0", ex(7));
    set("featMorphRaid1ToRaid5", ex(18));
    set("featMorphRaid1ToRaid10", ex(19));
    set("featRaid5", 1);
    set("featMorphRaid5ToRaid5", 1);
    set("featExpandRaid5", ex(1));
    set("featMorphRaid5ToRaid0", ex(9));
    set("featMorphRaid5ToRaid10", ex(17));
    set("featRaid10", 1);
    set("featMorphRaid10ToRaid10", 1);

    const bool raid5EE = bit(options2, 28);
    const bool raid6 = bit(options2, 29);
    if (bit(options2, 31)) set("featCopyback", 1);
    if (raid5EE) {
        set("featRaid5EE", 1);
        set("featMorphRaid5EEToRaid5EE", 1);
    }
    if (bit(options2, 27)) set("featRaid1E", 1);
    if (raid6) {
        set("featRaid6", 1);
        set("featMorphRaid6ToRaid6", 1);
    }
    if (bit(options2, 30)) set("featRaid60", 1);
    if (bit(options2, 4)) set("featPersistentEventLog", 1);
    // The migration bit is reported only where the target level itself exists; without it the
    // entry is absent, not 0.
    if (raid5EE) set("featMorphRaid5ToRaid5EE", ex(14));
    if (raid6) set("featMorphRaid5ToRaid6", ex(12));
    if (raid5EE) {
        set("featExpandRaid5EE", ex(6));
        set("featMorphRaid5EEToRaid5", ex(15));
    }
    if (raid6) {
        set("featExpandRaid6", ex(2));
        set("featMorphRaid6ToRaid5", ex(13));
    }
    set("featExpandRaid10", ex(3));
    set("featMorphRaid10ToRaid0", ex(11));
    set("featMorphRaid10ToRaid5", ex(16));

    int32_t raid50 = 1;
    // Both texts must match exactly, so padded names have to be trimmed first; a null vendor or
    // model excludes nothing.
    for (const auto& [v, m] : kNoRaid50)
        if (vendor != nullptr && model != nullptr && std::strcmp(vendor, v) == 0 && std::strcmp(model, m) == 0)
            raid50 = 0;
    set("featRaid50", raid50);
    set("featMorphRaid50ToRaid0", 0);
    set("featMorphRaid50ToRaid5", 0);
    set("featMorphRaid50ToRaid10", 0);

    for (const char* name : {"featSpannedVolume", "featRaidVolume", "featCacheSupport", "featReadCacheChangeable",
                             "featBuildNormal", "featBuildClear", "featBuildQuick"})
        set(name, 1);

    set("maxLogicalDriveMembers", int32_t(info.maxPerContainer));
    set("maxSpannedVolumeMembers", int32_t(info.maxPerVolSet));
    set("maxRaidVolumeMembers", int32_t(info.maxPerVolSet));
    set("maxRaid0Members", int32_t(info.maxPerStripeSet));
    set("maxRaid5Members", int32_t(info.maxPerRaid5Set));
    set("maxDedicatedSparesPerLogicalDrive", int32_t(info.maxFailoverPerSet));
    set("maxGlobalSpares", int32_t(info.maxGlobalFailover));
    set("minStripeSize", int32_t(info.minChunk / 1024));
    set("maxStripeSize", int32_t(info.maxChunk / 1024));
    set("maxTopLevelLogicalDrives", int32_t(info.maxAccessibleContainers));
    set("maxTotalLogicalDrives", int32_t(info.maxContainerNum + 1));
    set("maxConfiguredDrives", int32_t(info.maxContainerNum + 1));
    // With a port count the controller is shown as one channel: 8 ports give maxTargetID 7 and
    // maxChannels 1.
    if (info.maxNumPorts != 0) {
        set("maxTargetID", int32_t(info.maxNumPorts - 1));
        set("maxChannels", 1);
    } else {
        set("maxTargetID", int32_t(info.devsPerBus));
        set("maxChannels", int32_t(info.numBuses));
    }

    set("featClustering", info.clusterEnabled != 0 ? 1 : 0);
    // Bit 22 of the second options word only raises the value from 1 to 2; without bit 0 of the
    // first word it is not looked at.
    if (bit(options, 0)) set("featSnapshot", bit(options2, 22) ? 2 : 1);
    set("maxSnapshots", int32_t(info.supportedOptions3 >> 24));
    if (bit(options, 18)) set("feat64BitLBA", 1);
    // The sense is inverted: a set bit 5 turns all three entries below to 0.
    const int32_t mixed = bit(options2, 5) ? 0 : 1;
    set("featMixedArrays", mixed);
    set("sasProtectSataArrays", mixed);
    set("sataProtectSasArrays", mixed);
    return f;
}

int32_t scrubRateOf(uint32_t verifyRate, int32_t current) {
    if (verifyRate >= 1 && verifyRate <= 3) return int32_t(verifyRate) - 1;
    return current;
}

}  // namespace kyx
