// The scenario (and state) file of kyxsim: see sim/kyxapi/README.md for the format.
//
// Most fields are record fields: a table per line keyword names each field, the record it lands in, its
// offset and its kind, so one table both reads a scenario and writes the state back.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "sim/kyxapi/Disks.h"
#include "sim/kyxapi/Model.h"

namespace kyxsim {

// Copying stops at `count` or at the first NUL, whichever comes first, so a name that fills its
// whole array needs no terminator. Units from 128 up become '?', which makes two names differing
// only in such characters come out equal. fieldText keeps the low byte instead, so the two
// conversions are not interchangeable.
std::string wideToText(const WCHAR* text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count && text[i] != 0; ++i) out += text[i] < 128 ? char(text[i]) : '?';
    return out;
}

// The name is rebuilt from the adapter record on each call, so it follows a change to the
// settings. It is the key for the duplicate check in parseScenario and for finding the controller
// in applyDiskRequest.
std::string Controller::name() const {
    return wideToText(settings.adapter.name, sizeof settings.adapter.name / sizeof(WCHAR));
}

namespace {

// The kind decides both the accepted text and the number of bytes setField writes and fieldText
// reads: one for U8, two for U16 and S16, four for U32 and S32, eight for U64 and Sas. It must
// therefore match the width of the member it is paired with. The three text kinds use Field::size
// instead. A new kind needs a case in both functions, and in isText if its value has to be quoted.
enum class Kind { U8, U16, S16, U32, S32, U64, Text, ZText, WText, Sas };

// One row of a table. The offset is added to an untyped base pointer, so a table has to be passed
// together with the struct its rows were built from; the compiler cannot check that pairing.
// `size` is the whole member: the capacity for text kinds, and the number of bytes tableText
// compares.
struct Field {
    const char* name;
    Kind kind;
    size_t offset;
    size_t size;  // bytes
};

// The operand of sizeof is not evaluated, so the null pointer is never followed. `member` may be a
// path such as adapter.name or one array element such as morphRefs[0], which lets a flat key reach
// into a nested record.
#define FLD(Struct, member, name, kind) \
    Field { name, Kind::kind, offsetof(Struct, member), sizeof(static_cast<Struct*>(nullptr)->member) }

// Flags such as verify or paused are plain U32 fields, so any 32-bit number is accepted for them,
// not just 0 and 1. The exception is `open`, whose value finishController checks once the
// controller is complete.
const std::vector<Field> kControllerFields = {
    FLD(ControllerSettings, adapter.name, "name", WText),
    FLD(ControllerSettings, adapter.product, "product", WText),
    FLD(ControllerSettings, adapter.serialNumber, "serial", U32),
    FLD(ControllerSettings, adapter.adapterType, "adapterType", S32),
    FLD(ControllerSettings, adapter.pciBus, "pciBus", U32),
    FLD(ControllerSettings, adapter.pciSlot, "pciSlot", U32),
    FLD(ControllerSettings, openStatus, "open", U32),
    FLD(ControllerSettings, ownerId, "ownerId", U64),
    FLD(ControllerSettings, verifyEnabled, "verify", U32),
    FLD(ControllerSettings, verifyRate, "verifyRate", U32),
    FLD(ControllerSettings, verifyInfo2, "verifyInfo2", U32),
    FLD(ControllerSettings, versionStatus, "versionStatus", U32),
    FLD(ControllerSettings, copyback, "copyback", U32),
    FLD(ControllerSettings, alarm, "alarm", U32),
    FLD(ControllerSettings, hasOptions, "containerOptions", U32),
    FLD(ControllerSettings, hasRaid6Options, "raid6Options", U32),
    FLD(ControllerSettings, paused, "paused", U32),
    FLD(ControllerSettings, alarmSounding, "alarmSounding", U32),
    FLD(ControllerSettings, nvramLog, "nvramLog", U32),
    FLD(ControllerSettings, reconditioning, "reconditioning", U32),
    FLD(ControllerSettings, rescans, "rescans", U32),
    FLD(ControllerSettings, diagnostics, "diagnostics", U32),
    FLD(ControllerSettings, pauseUntil, "pauseUntil", U64),
};

// #member turns the member's name into the key, so renaming a struct member also renames the key
// in scenario files and in written state. The same holds for the other short macros below that use
// #member.
#define GI(member, kind) FLD(KYX_GENERAL_INFO, member, #member, kind)
// Expands to two rows: GV(biosVersion) gives the key biosVersion for the version part and
// biosVersionBuild for the build part. The comma between the rows is why it can stand only inside
// an initializer list.
#define GV(member) \
    FLD(KYX_GENERAL_INFO, member.version, #member, U32), FLD(KYX_GENERAL_INFO, member.build, #member "Build", U32)
// serialNumber, adapterType and adapterName may be left out of an info line: finishController
// takes them over from the controller line when they are still zero.
const std::vector<Field> kInfoFields = {
    GI(serialNumber, U32), GI(serialNumber2, U32), GI(adapterType, S32), GI(processorType, S32),
    GI(processorSpeed, U32), GI(executionMemSize, U32), GI(numBuses, U32), GI(devsPerBus, U32),
    GI(maxPerContainer, U32), GI(maxPerVolSet, U32), GI(maxPerStripeSet, U32), GI(maxPerRaid5Set, U32),
    GI(maxFailoverPerSet, U32), GI(maxGlobalFailover, U32), GI(deadDrive, S32), GI(minChunk, U32),
    GI(maxChunk, U32), GI(chunkGranularity, U32), GI(spaceAlignment, U32), GI(maxContainerNum, U32),
    GI(maxAccessibleContainers, U32), GI(maxPartsPerDisk, U32), GI(os, S32), GI(pciBusId, S16),
    GI(pciSlotNum, S16), GI(expansionSupported, S32), GI(oem, U32), GI(clusterEnabled, U32),
    GI(clusterChanMask, S32), GI(accessType, S32), GI(batteryPlatform, S32), GI(supportedOptions, U32),
    GI(supportedOptions2, U32), GI(supportedOptions3, U32), GI(expansionOptions, U32), GI(alarmState, S32),
    GI(oemId, U32), GI(maxNumPorts, U32), GI(pciPhysicalSlot, U16), GI(numSasPorts, U32),
    GV(apiVersion), GV(serviceVersion), GV(fileSysDriverVersion), GV(miniportDriverVersion),
    GV(firmwareVersion), GV(monitorVersion), GV(hardwareVersion), GV(biosVersion), GV(stagedFirmwareVersion),
    GI(vpdAssemblyPn, Text), GI(vpdFruPn, Text), GI(vpdBatteryFruPn, Text), GI(vpdECVersion, Text),
    GI(computerName, WText), GI(adapterName, WText),
};

#define BT(member) FLD(KYX_BATTERY_INFO, member, #member, U32)
const std::vector<Field> kBatteryFields = {
    BT(validMask), BT(statusMask), BT(currentDraw), BT(fullCapacity), BT(remainingCapacity),
    BT(temperature), BT(voltage), BT(cycleCount),
};

const std::vector<Field> kPciFields = {
    FLD(KYX_PCI_IDS, vendor, "vendor", U16), FLD(KYX_PCI_IDS, device, "device", U16),
    FLD(KYX_PCI_IDS, subVendor, "subVendor", U16), FLD(KYX_PCI_IDS, subDevice, "subDevice", U16),
};

const std::vector<Field> kOptionFields = {
    FLD(KYX_CONTAINER_OPTIONS, maxRaid1EMembers, "maxRaid1EMembers", U32),
    FLD(KYX_CONTAINER_OPTIONS, maxRaid6Members, "maxRaid6Members", U32),
};

const std::vector<Field> kPartnerFields = {
    FLD(Partner, ownerId, "ownerId", U64),
    FLD(Partner, computerName, "computerName", WText),
};

#define AP(member, kind) FLD(KYX_ADAPTER_SAS_PHY, member, #member, kind)
// The two address rows use Sas, which is written as exactly 16 hexadecimal digits, while the other
// rows take ordinary numbers.
const std::vector<Field> kAdapterPhyFields = {
    AP(portNumber, U8), AP(initiatorProtocols, U8), AP(targetProtocols, U8), AP(sasAddress, Sas),
    AP(phyId, U8), AP(negotiatedLinkRate, U8), AP(hwMinLinkRate, U8), AP(hwMaxLinkRate, U8),
    AP(phyChangeCount, U8), AP(attachedDeviceType, U8), AP(attachedInitiatorProtocols, U8),
    AP(attachedTargetProtocols, U8), AP(attachedSasAddress, Sas), AP(attachedPhyId, U8),
};

#define CH(member, kind) FLD(KYX_CHANNEL_INFO, member, #member, kind)
const std::vector<Field> kChannelFields = {
    CH(channelNumber, U32), CH(channelType, U32), CH(speed, U32), CH(initiatorId, U32), CH(shared, U32),
    CH(numPortsMapped, U32), CH(targetsAvailable, U32), CH(physicalType, S32), CH(maxUsageType, S32),
    CH(partnerChanNum, U32), CH(partnerScsiId, U32), CH(channelStatus, S32),
};

#define SD(member, kind) FLD(KYX_STORAGE_DEVICE, member, #member, kind)
// The location rows spell out their keys because a dotted member path would not make a usable
// short key. The remaining rows take the member name.
const std::vector<Field> kDeviceFields = {
    FLD(KYX_STORAGE_DEVICE, location.channel, "channel", U8),
    FLD(KYX_STORAGE_DEVICE, location.target, "target", U8),
    FLD(KYX_STORAGE_DEVICE, location.lun, "lun", U8),
    FLD(KYX_STORAGE_DEVICE, location.type, "locationType", U32),
    SD(peripheralType, U32), SD(usage, S32), SD(transferSpeed, U32), SD(protocol, U32), SD(blockSize, U32),
    SD(numBlocks, U64), SD(maxUsableBlocks, U64), SD(numUsableBlocks, U64), SD(wwn, U64), SD(diskSetId, U64),
    SD(failoverSpaceUsage, U32), SD(isBlinking, U32), SD(isCandidateSpare, U32), SD(taskInProgress, U32),
    SD(sharedBus, U32), SD(adapterManaged, U32), SD(vendor, Text), SD(product, Text), SD(revision, Text),
};

#define SM(member) FLD(KYX_SMART_INFO, member, #member, U32)
// The record's location has no key here; finishController copies it from the device the smart line
// follows.
const std::vector<Field> kSmartFields = {
    SM(supported), SM(enabled), SM(errorCount), SM(mrie), SM(perf), SM(intervalTimer), SM(reportCount),
};

#define DP(member, kind) FLD(KYX_DISK_SAS_PHY, member, #member, kind)
const std::vector<Field> kDiskPhyFields = {
    DP(phyId, U8), DP(attachedDeviceType, U8), DP(negotiatedLinkRate, U8), DP(attachedInitiatorProtocols, U8),
    DP(attachedTargetProtocols, U8), DP(sasAddress, Sas), DP(attachedSasAddress, Sas), DP(attachedPhyId, U8),
    DP(minLinkRates, U8), DP(maxLinkRates, U8),
};

const std::vector<Field> kSafteConfigFields = {
    FLD(KYX_SAFTE_CONFIG, numFans, "fans", U8),
    FLD(KYX_SAFTE_CONFIG, numPowerSupplies, "supplies", U8),
    FLD(KYX_SAFTE_CONFIG, numSlots, "slots", U8),
    FLD(KYX_SAFTE_CONFIG, doorLockPresent, "doorLock", U8),
    FLD(KYX_SAFTE_CONFIG, numTempSensors, "sensors", U8),
    FLD(KYX_SAFTE_CONFIG, speakerPresent, "speaker", U8),
};
const std::vector<Field> kSafteStatusFields = {
    FLD(KYX_SAFTE_STATUS, doorLockStatus, "doorLockStatus", U8),
    FLD(KYX_SAFTE_STATUS, speakerStatus, "speakerStatus", U8),
    FLD(KYX_SAFTE_STATUS, tempOutOfRange, "tempOutOfRange", U8),
    FLD(KYX_SAFTE_STATUS, overTempMask, "overTempMask", U32),
};

#define CI(member, kind) FLD(KYX_CONTAINER_INFO, member, #member, kind)
// The partition count and partition array of the record have no keys. They come from the partition
// lines and are filled in by finishController, so the two can't disagree in a file. The morph and
// pair rows give each array element a key of its own.
const std::vector<Field> kContainerFields = {
    FLD(KYX_CONTAINER_INFO, key.number, "number", U32), FLD(KYX_CONTAINER_INFO, key.uid, "uid", U32),
    CI(type, U32), CI(extendedType, U32), CI(mirrorStatus, S32), CI(usage, S32), CI(notConfigured, S32),
    CI(readOnly, S32), CI(locked, S32), CI(driveLetter, U8), CI(diskNumber, S32), CI(delay, U32),
    CI(creationSerial0, U32), CI(creationSerial1, U32), CI(creationMonth, U32), CI(creationDay, U32),
    CI(creationYear, U32), CI(creationHour, U32), CI(creationMinute, U32), CI(creationSecond, U32),
    CI(creationMethod, U32), CI(creationBuild, U32), CI(chunkSize, U32), CI(morphStatus, S32),
    FLD(KYX_CONTAINER_INFO, morphRefs[0], "morphOriginal", U32),
    FLD(KYX_CONTAINER_INFO, morphRefs[1], "morphSource", U32),
    FLD(KYX_CONTAINER_INFO, morphRefs[2], "morphDestination", U32),
    FLD(KYX_CONTAINER_INFO, morphRefs[3], "morphTemp", U32),
    FLD(KYX_CONTAINER_INFO, morphRefs[4], "morphCopy", U32),
    CI(partnerContainer, U32), CI(taskInProgress, S32), CI(raid5NotRedundant, S32), CI(bootContainer, S32),
    CI(fileSysExpandable, S32), CI(partitionNotFullDisk, S32), CI(raid5InitiallyRedundant, S32),
    CI(orphanMorph, S32), CI(systemContainer, S32), CI(quickInit, S32), CI(unconfigured, S32),
    CI(snapshotPartner, U32), CI(flags, U32), CI(diskLevel, U32), CI(size, U64), CI(name, Text),
    CI(driveText, ZText),
    FLD(KYX_CONTAINER_INFO, pairRefs[0], "pair1", U32),
    FLD(KYX_CONTAINER_INFO, pairRefs[1], "pair2", U32),
    FLD(KYX_CONTAINER_INFO, pairRefs[2], "pair3", U32),
};
const std::vector<Field> kShapeFields = {
    FLD(ContainerShape, groups, "groups", U32),
};
const std::vector<Field> kCacheFields = {
    FLD(KYX_CACHE_PARAMS, readFlags, "readCache", U32),
    FLD(KYX_CACHE_PARAMS, writeFlags, "writeCache", U32),
};

// Applied to the same line as kPartitionInfoFields, into another struct. The two tables must not
// share a key, since one value would then be stored in both places.
const std::vector<Field> kPartitionFields = {
    FLD(KYX_PARTITION_ENTRY, status, "status", U32), FLD(KYX_PARTITION_ENTRY, channel, "channel", U8),
    FLD(KYX_PARTITION_ENTRY, target, "target", U8), FLD(KYX_PARTITION_ENTRY, lun, "lun", U8),
    FLD(KYX_PARTITION_ENTRY, memberContainer, "member", U32), FLD(KYX_PARTITION_ENTRY, start, "start", U64),
    FLD(KYX_PARTITION_ENTRY, length, "length", U64),
};
#define PI(member, kind) FLD(KYX_PARTITION_INFO, member, #member, kind)
const std::vector<Field> kPartitionInfoFields = {
    PI(state, S32), PI(badBlocks, U32), PI(partitionType, S32), PI(primaryType, S32), PI(primaryUID, U32),
    PI(secondaryType, S32), PI(secondaryUID, U32), PI(readOnly, S32), PI(mirrorSlaveSpace, S32),
};

// The member count has no key: finishController sets it from the number of member lines.
const std::vector<Field> kDiskSetFields = {
    FLD(KYX_DISK_SET, id, "id", U64), FLD(KYX_DISK_SET, creatorId, "creatorId", U64),
    FLD(KYX_DISK_SET, ownerId, "ownerId", U64), FLD(KYX_DISK_SET, sparePool, "sparePool", S32),
    FLD(KYX_DISK_SET, online, "online", S32), FLD(KYX_DISK_SET, osManaged, "osManaged", S32),
    FLD(KYX_DISK_SET, label, "label", ZText),
};

const std::vector<Field> kLocationFields = {
    FLD(KYX_DEVICE_LOCATION, channel, "channel", U8),
    FLD(KYX_DEVICE_LOCATION, target, "target", U8),
    FLD(KYX_DEVICE_LOCATION, lun, "lun", U8),
};

#define DD(member, kind) FLD(KYX_DEAD_DRIVE_ENTRY, member, #member, kind)
const std::vector<Field> kDeadDriveFields = {
    DD(deviceId, U8), DD(channelId, U8), DD(entryType, U8), DD(rtcSeconds, U8), DD(rtcMinutes, U8),
    DD(rtcHours, U8), DD(rtcDay, U8), DD(rtcMonth, U8), DD(rtcYear, U16), DD(serialNumber, Text),
    DD(vendorProductId, Text), DD(failureReasonCode, U32), DD(deviceAddress, U64),
};
#define DE(member, kind) FLD(KYX_DRIVE_ERROR_ENTRY, member, #member, kind)
const std::vector<Field> kDriveErrorFields = {
    DE(location, U32), DE(numParityErrors, U8), DE(linkFailures, U8), DE(hwErrors, U8),
};
#define TK(member, kind) FLD(Task, member, #member, kind)
// Used both for task lines of a scenario and for the requests parseTask reads, so a key added here
// becomes valid in both.
const std::vector<Field> kTaskFields = {
    TK(id, U32), TK(function, U32), TK(container, U32), TK(uid, U32),
    FLD(Task, device.channel, "channel", U8), FLD(Task, device.target, "target", U8),
    FLD(Task, device.lun, "lun", U8), TK(start, U64), TK(duration, U32), TK(stuckAt, S32), TK(further, U32),
    TK(newType, U32), TK(newSize, U64), TK(newStripe, U32),
};
#define DG(member, kind) FLD(DiskDiagnostic, member, #member, kind)
const std::vector<Field> kDiagFields = {
    FLD(DiskDiagnostic, device.channel, "channel", U8), FLD(DiskDiagnostic, device.target, "target", U8),
    FLD(DiskDiagnostic, device.lun, "lun", U8), DG(type, U32), DG(start, U64), DG(duration, U32),
    DG(aborted, U32),
};

// ---- Lines --------------------------------------------------------------------------------------------

struct Line {
    // Zero means the text did not come from a file, as in the single-request parsers at the end;
    // fail then leaves out the "line N:" prefix.
    int number = 0;
    std::string keyword;
    std::vector<std::pair<std::string, std::string>> fields;
    // Keys some handler has asked for. finish compares this set with `fields` to find keys that
    // nobody recognised.
    std::set<std::string> used;

    [[noreturn]] void fail(const std::string& what) const {
        throw ScenarioError(number > 0 ? "line " + std::to_string(number) + ": " + what : what);
    }
    [[noreturn]] void failField(const std::string& key, const std::string& what) const {
        fail("field " + key + ": " + what);
    }
    // Looking a key up also marks it as known, so a handler must call this for each key it
    // supports, even if it then ignores the value. The pointer refers into `fields` and stays
    // valid until the Line is parsed anew. The first match is the sole one, because parseLine
    // rejects repeated keys.
    const std::string* find(const std::string& key) {
        for (auto& [k, v] : fields)
            if (k == key) {
                used.insert(key);
                return &v;
            }
        return nullptr;
    }
    // Has to run after the handler has looked up all its keys; called earlier it would reject
    // valid ones. It turns a misspelt key into an error instead of a setting that silently has no
    // effect.
    void finish() const {
        for (auto& [k, v] : fields)
            if (!used.count(k)) fail("field " + k + ": not a field of '" + keyword + "'");
    }
};

// Splits one line into a keyword and key=value pairs without judging either. Returns false for a
// blank line or one that holds just a comment, in which case the keyword stays empty and the
// caller skips it.
bool parseLine(const std::string& text, int number, Line& line) {
    // parseScenario reuses one Line for the whole file, so the fields and the used set of the line
    // before must go first.
    line = Line{};
    line.number = number;
    size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
    };
    skip();
    if (i >= text.size() || text[i] == '#') return false;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') ++i;
    line.keyword = text.substr(start, i - start);
    for (;;) {
        skip();
        // '#' opens a comment only where a new token would begin. In `name=a#b` it is part of the
        // value.
        if (i >= text.size() || text[i] == '#') break;
        start = i;
        while (i < text.size() && text[i] != '=' && text[i] != ' ' && text[i] != '\t') ++i;
        std::string key = text.substr(start, i - start);
        // The key scan also stops at a blank, so `online =1` fails here: '=' must follow the key
        // directly.
        if (i >= text.size() || text[i] != '=') line.fail("'" + key + "' is not key=value");
        ++i;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char ch = text[i++];
                if (ch == '"') {
                    closed = true;
                    break;
                }
                if (ch != '\\') {
                    value += ch;
                    continue;
                }
                // A backslash as the last character leaves `closed` false, so the text is reported
                // as unterminated below.
                if (i >= text.size()) break;
                char esc = text[i++];
                // \x takes exactly two digits and gives one byte, so `\x41B` is "AB". quote writes
                // control characters and bytes from 127 up in this form.
                if (esc == 'x') {
                    if (i + 2 > text.size()) line.failField(key, "\\x needs two hex digits");
                    std::string hex = text.substr(i, 2);
                    char* end = nullptr;
                    long v = std::strtol(hex.c_str(), &end, 16);
                    if (!end || *end) line.failField(key, "\\x needs two hex digits");
                    value += char(v);
                    i += 2;
                } else {
                    // Any other escaped character stands for itself, which covers \" and \\. There
                    // are no C-style shorthands: \n gives the letter n.
                    value += esc;
                }
            }
            if (!closed) line.failField(key, "unterminated quoted text");
        } else {
            start = i;
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') ++i;
            // The value may be empty: in `vpd= serial=X` the key vpd gets an empty text.
            // writeState relies on this for a device without pages.
            value = text.substr(start, i - start);
        }
        // Without this check a repeated key would go unnoticed, since find returns the first match
        // and finish sees the key as used.
        for (auto& [k, v] : line.fields)
            if (k == key) line.failField(key, "given twice");
        line.fields.emplace_back(key, value);
    }
    return true;
}

// Base 0 lets strtoull pick the notation: "0x1F" is 31, and a leading zero means octal, so "010"
// is 8. `end` must reach the end of the text, which rejects "12abc", and errno is cleared first
// because that is how strtoull reports overflow. `max` is inclusive.
uint64_t parseUnsigned(Line& line, const std::string& key, const std::string& v, uint64_t max) {
    char* end = nullptr;
    errno = 0;
    // strtoull accepts a minus sign and wraps the value around, so a leading '-' is turned away
    // before the call.
    unsigned long long n = v.empty() || v[0] == '-' ? 0 : std::strtoull(v.c_str(), &end, 0);
    if (v.empty() || v[0] == '-' || errno != 0 || !end || *end != 0 || n > max)
        line.failField(key, "'" + v + "' is not a number from 0 to " + std::to_string(max));
    return n;
}

// Accepts min to max inclusive in decimal, octal or hexadecimal. `max` must be small enough for
// max * 2 + 1 to fit in 64 bits; the widest caller passes INT64_MAX / 4.
int64_t parseSigned(Line& line, const std::string& key, const std::string& v, int64_t min, int64_t max) {
    char* end = nullptr;
    errno = 0;
    long long n = v.empty() ? 0 : std::strtoll(v.c_str(), &end, 0);
    // Hexadecimal values name the bit pattern (0xFFFFFFFF is -1 of a 32-bit field).
    bool hex = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
    // For a 32-bit field max is 2147483647. 0xFFFFFFFF reads as 4294967295, lies between max and
    // max * 2 + 1, and loses 4294967296 to become -1; 0x80000000 becomes -2147483648. The decimal
    // 4294967295 is not converted and fails the range check.
    if (hex && errno == 0 && end && *end == 0 && n > max && n <= max * 2 + 1) n -= (max + 1) * 2;
    if (v.empty() || errno != 0 || !end || *end != 0 || n < min || n > max)
        line.failField(key, "'" + v + "' is not a number from " + std::to_string(min) + " to " +
                                 std::to_string(max));
    return n;
}

// Exactly 16 digits are required, without 0x, so a dropped digit is reported rather than read as a
// smaller address. Both letter cases are accepted; writing uses upper case.
uint64_t parseSas(Line& line, const std::string& key, const std::string& v) {
    if (v.size() != 16) line.failField(key, "'" + v + "' is not 16 hexadecimal digits");
    uint64_t n = 0;
    for (char ch : v) {
        int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
        if (d < 0) line.failField(key, "'" + v + "' is not 16 hexadecimal digits");
        n = n << 4 | uint64_t(d);
    }
    return n;
}

// Stores the most significant byte first whatever the byte order of the host, so the first two
// digits of the text end up in to[0]. getSas is the inverse.
void putSas(uint8_t* to, uint64_t v) {
    for (int i = 0; i < 8; ++i) to[i] = uint8_t(v >> (56 - 8 * i));
}
uint64_t getSas(const uint8_t* from) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | from[i];
    return v;
}

// Parses `v` by the field's kind and stores it at the field's offset. Range and length errors
// throw before anything is written to that field. Numbers go in through memcpy, so the target need
// not be aligned for its type.
void setField(Line& line, const Field& f, const std::string& v, void* base) {
    uint8_t* at = static_cast<uint8_t*>(base) + f.offset;
    switch (f.kind) {
    case Kind::U8: { uint8_t n = uint8_t(parseUnsigned(line, f.name, v, 0xFF)); std::memcpy(at, &n, 1); break; }
    case Kind::U16: { uint16_t n = uint16_t(parseUnsigned(line, f.name, v, 0xFFFF)); std::memcpy(at, &n, 2); break; }
    case Kind::U32: { uint32_t n = uint32_t(parseUnsigned(line, f.name, v, 0xFFFFFFFFu)); std::memcpy(at, &n, 4); break; }
    case Kind::U64: { uint64_t n = parseUnsigned(line, f.name, v, UINT64_MAX); std::memcpy(at, &n, 8); break; }
    case Kind::S16: { int16_t n = int16_t(parseSigned(line, f.name, v, INT16_MIN, INT16_MAX)); std::memcpy(at, &n, 2); break; }
    case Kind::S32: { int32_t n = int32_t(parseSigned(line, f.name, v, INT32_MIN, INT32_MAX)); std::memcpy(at, &n, 4); break; }
    case Kind::Sas: putSas(at, parseSas(line, f.name, v)); break;
    case Kind::Text:
        if (v.size() > f.size) line.failField(f.name, "longer than " + std::to_string(f.size) + " characters");
        // Text is padded with blanks and has no terminator, so a value may use the full size:
        // "ABC" in an 8-byte member is followed by five blanks.
        std::memset(at, ' ', f.size);
        std::memcpy(at, v.data(), v.size());
        break;
    case Kind::ZText:
        // ZText keeps one byte for the terminator, hence >= here where Text has >. Clearing the
        // whole member first also removes the tail of a longer earlier value, which matters
        // because tableText compares all its bytes.
        if (v.size() >= f.size) line.failField(f.name, "longer than " + std::to_string(f.size - 1) + " characters");
        std::memset(at, 0, f.size);
        std::memcpy(at, v.data(), v.size());
        break;
    case Kind::WText: {
        size_t count = f.size / sizeof(WCHAR);
        if (v.size() >= count) line.failField(f.name, "longer than " + std::to_string(count - 1) + " characters");
        // The whole member is copied out of this buffer, so a WText member can hold at most 64
        // characters. The zero fill supplies the terminator and clears the rest of the member.
        WCHAR wide[64]{};
        // Each byte becomes one character of the same value. Going through uint8_t keeps bytes
        // from 128 up from being sign-extended; fieldText takes the low byte back.
        for (size_t i = 0; i < v.size(); ++i) wide[i] = WCHAR(uint8_t(v[i]));
        std::memcpy(at, wide, f.size);
        break;
    }
    }
}

// The inverse of setField: the text returned here, quoted where isText says so, is what setField
// accepts for the same kind. Numbers are written in decimal, addresses as 16 digits.
std::string fieldText(const Field& f, const void* base) {
    const uint8_t* at = static_cast<const uint8_t*>(base) + f.offset;
    switch (f.kind) {
    case Kind::U8: return std::to_string(at[0]);
    case Kind::U16: { uint16_t n; std::memcpy(&n, at, 2); return std::to_string(n); }
    case Kind::U32: { uint32_t n; std::memcpy(&n, at, 4); return std::to_string(n); }
    case Kind::U64: { uint64_t n; std::memcpy(&n, at, 8); return std::to_string(n); }
    case Kind::S16: { int16_t n; std::memcpy(&n, at, 2); return std::to_string(n); }
    case Kind::S32: { int32_t n; std::memcpy(&n, at, 4); return std::to_string(n); }
    case Kind::Sas: {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(getSas(at)));
        return buf;
    }
    // The padding is dropped here and setField adds it again. Trailing blanks that belonged to the
    // value can't be told from padding, but the stored bytes come out the same.
    case Kind::Text: {
        std::string s(reinterpret_cast<const char*>(at), f.size);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    // strnlen bounds the search by the member's size, so a record whose text lacks a terminator is
    // not read beyond its end.
    case Kind::ZText: return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), f.size));
    case Kind::WText: {
        WCHAR wide[64]{};
        std::memcpy(wide, at, f.size);
        std::string s;
        for (size_t i = 0; i < f.size / sizeof(WCHAR) && wide[i]; ++i) s += char(wide[i] & 0xFF);
        return s;
    }
    }
    return {};
}

// Only these kinds can hold blanks, quotes or nothing at all, so only they pass through quote;
// numbers and addresses are written bare.
bool isText(Kind k) { return k == Kind::Text || k == Kind::ZText || k == Kind::WText; }

// Leaves simple words bare and quotes the rest with the escapes parseLine undoes: A B becomes "A
// B", and a byte of value 1 becomes \x01. An empty text gives a pair of quotes. The loop uses
// unsigned char so that bytes from 128 up count as large and not as negative.
std::string quote(const std::string& s) {
    bool plain = !s.empty();
    for (unsigned char ch : s)
        if (ch <= ' ' || ch >= 127 || ch == '"' || ch == '\\' || ch == '#' || ch == '=') plain = false;
    if (plain) return s;
    std::string out = "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += char(ch);
        } else if (ch < ' ' || ch >= 127) {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", ch);
            out += buf;
        } else {
            out += char(ch);
        }
    }
    return out + "\"";
}

// Keys absent from the line leave their member untouched. A new record thus keeps its defaults,
// and several tables can be applied to one line in turn.
void applyTable(Line& line, const std::vector<Field>& table, void* base) {
    for (const Field& f : table)
        if (const std::string* v = line.find(f.name)) setField(line, f, *v, base);
}

// The fields of `base` that differ from `defaults`, as " key=value".
std::string tableText(const std::vector<Field>& table, const void* base, const void* defaults) {
    std::string out;
    for (const Field& f : table) {
        // The stored bytes are compared, not the texts. A Text member filled with blanks differs
        // from a zeroed default and is written as an empty quoted text, which setField turns into
        // blanks again. For an omission to be harmless, `defaults` must equal what parseScenario
        // starts the record with.
        if (std::memcmp(static_cast<const uint8_t*>(base) + f.offset,
                        static_cast<const uint8_t*>(defaults) + f.offset, f.size) == 0)
            continue;
        std::string v = fieldText(f, base);
        out += " " + std::string(f.name) + "=" + (isText(f.kind) ? quote(v) : v);
    }
    return out;
}

// An empty text is an empty list. `max` limits each value, and the length is checked after all
// values are parsed. An empty item in the middle, as in "1,,2", fails in parseUnsigned, while one
// trailing comma adds no item.
std::vector<uint64_t> parseList(Line& line, const std::string& key, const std::string& v, uint64_t max,
                                size_t maxCount) {
    std::vector<uint64_t> out;
    if (v.empty()) return out;
    std::string cur;
    std::stringstream ss(v);
    while (std::getline(ss, cur, ',')) out.push_back(parseUnsigned(line, key, cur, max));
    if (out.size() > maxCount) line.failField(key, "more than " + std::to_string(maxCount) + " values");
    return out;
}

template <typename T>
std::string listText(const T* values, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(uint64_t(values[i]));
    return out;
}

// The first byte is the most significant one: 0x01020304 gives 1, 2, 3, 4. statusBytesText writes
// them in the same order with an 0x prefix, so the text reads back to the same bytes.
void parseStatusBytes(Line& line, const std::string& key, const std::string& v, uint8_t out[4]) {
    uint64_t n = parseUnsigned(line, key, v, 0xFFFFFFFFu);
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(n >> (24 - 8 * i));
}
std::string statusBytesText(const uint8_t b[4]) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X%02X%02X%02X", b[0], b[1], b[2], b[3]);
    return buf;
}

// These words must stay the ones the spare branch of parseScenario accepts.
const char* spareKindName(SpareKind k) {
    return k == SpareKind::Global ? "global" : k == SpareKind::Dedicated ? "dedicated" : "candidate";
}

// Shared by fault lines and parseFault. Apart from fn, a key that is not given leaves the Fault's
// own initial value. writeFault treats a negative op, sub, container, page, record or channel as
// not given.
void readFault(Line& line, Fault& f) {
    const std::string* fn = line.find("fn");
    if (!fn || fn->empty() || fn->compare(0, 3, "Kyx") != 0) line.failField("fn", "names no Kyx function");
    f.function = *fn;
    if (auto* v = line.find("adapter")) f.adapter = *v;
    // op, sub and container are held in 64 bits so that the full range up to 0xFFFFFFFF fits
    // beside the negative values that mean "not given".
    if (auto* v = line.find("op")) f.op = int64_t(parseUnsigned(line, "op", *v, 0xFFFFFFFFu));
    if (auto* v = line.find("sub")) f.sub = int64_t(parseUnsigned(line, "sub", *v, 0xFFFFFFFFu));
    if (auto* v = line.find("container")) f.container = int64_t(parseUnsigned(line, "container", *v, 0xFFFFFFFFu));
    if (auto* v = line.find("page")) f.page = int64_t(parseUnsigned(line, "page", *v, 0xFF));
    if (auto* v = line.find("record")) f.record = int64_t(parseUnsigned(line, "record", *v, 0xFFFF));
    if (auto* v = line.find("location")) {
        std::vector<uint64_t> parts;
        std::string cur;
        std::stringstream ss(*v);
        while (std::getline(ss, cur, ':')) parts.push_back(parseUnsigned(line, "location", cur, 255));
        // The three parts are set together or not at all, which lets writeFault decide by the
        // channel alone whether to write a location.
        if (parts.size() != 3) line.failField("location", "'" + *v + "' is not channel:target:lun");
        f.channel = int(parts[0]), f.target = int(parts[1]), f.lun = int(parts[2]);
    }
    if (auto* v = line.find("status")) f.status = int32_t(parseSigned(line, "status", *v, INT32_MIN, INT32_MAX));
    if (auto* v = line.find("times")) f.times = uint32_t(parseUnsigned(line, "times", *v, 0xFFFFFFFFu));
}

// An event record: `hex` (at most 328 bytes, the rest zero), or `kind` and the fields the common kinds
// carry at their fixed places.
void readEventRecord(Line& line, KYX_EVENT_RECORD& rec) {
    rec = KYX_EVENT_RECORD{};
    auto* bytes = reinterpret_cast<uint8_t*>(&rec);
    // Places are byte offsets into the record, so values are copied in with memcpy in the host's
    // byte order and need no alignment.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(bytes + at, &v, 4); };
    if (auto* v = line.find("hex")) {
        // Fewer digits than a full record are fine, because the record was zeroed above. This is
        // what lets eventHex drop trailing zero bytes.
        if (v->size() % 2 != 0 || v->size() > 2 * sizeof rec) line.failField("hex", "not at most 328 bytes of hex pairs");
        for (size_t i = 0; i < v->size(); i += 2) {
            char pair[3] = {(*v)[i], (*v)[i + 1], 0};
            char* end = nullptr;
            unsigned long b = std::strtoul(pair, &end, 16);
            // The isxdigit tests are needed because strtoul would also accept a blank or a sign,
            // as in "+5".
            if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])) || *end)
                line.failField("hex", "'" + std::string(pair) + "' is not a hex byte");
            bytes[i / 2] = uint8_t(b);
        }
        // Returning before the other keys are looked up makes hex exclusive: if kind or code is
        // given as well, finish later rejects it as an unknown field.
        return;
    }
    auto* kind = line.find("kind");
    if (!kind) line.failField("kind", "missing (or give hex)");
    // The kind has to be stored before `code` is handled, because it decides at which of two
    // places the code goes.
    rec.kind = uint32_t(parseUnsigned(line, "kind", *kind, 0xFFFFFFFFu));
    if (auto* v = line.find("container")) put32(KYX_EVENT_CONTAINER_AT, uint32_t(parseUnsigned(line, "container", *v, 0xFFFFFFFFu)));
    if (auto* v = line.find("code")) put32(rec.kind == KYX_EM_CONTAINER_EVENT ? KYX_EVENT_CONTAINER_CODE_AT : KYX_EVENT_CODE_AT,
                                           uint32_t(parseUnsigned(line, "code", *v, 0xFFFFFFFFu)));
    if (auto* v = line.find("group")) put32(KYX_EVENT_GROUP_AT, uint32_t(parseUnsigned(line, "group", *v, 0xFFFFFFFFu)));
    if (auto* v = line.find("subtype")) put32(KYX_EVENT_SUBTYPE_AT, uint32_t(parseUnsigned(line, "subtype", *v, 0xFFFFFFFFu)));
    // Channel, target and lun occupy three consecutive bytes, so the last two are addressed
    // relative to the first.
    if (auto* v = line.find("channel")) bytes[KYX_EVENT_CHANNEL_AT] = uint8_t(parseUnsigned(line, "channel", *v, 255));
    if (auto* v = line.find("target")) bytes[KYX_EVENT_CHANNEL_AT + 1] = uint8_t(parseUnsigned(line, "target", *v, 255));
    if (auto* v = line.find("lun")) bytes[KYX_EVENT_CHANNEL_AT + 2] = uint8_t(parseUnsigned(line, "lun", *v, 255));
}

std::string eventHex(const KYX_EVENT_RECORD& rec) {
    auto* bytes = reinterpret_cast<const uint8_t*>(&rec);
    // Trailing zero bytes are cut, but at least four bytes stay. An all-zero record is therefore
    // written as 00000000, and readEventRecord restores the cut bytes as zeros.
    size_t n = sizeof rec;
    while (n > 4 && bytes[n - 1] == 0) --n;
    std::string out;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        out += buf;
    }
    return out;
}

// A GUID as "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (braces allowed), into the bytes Windows lays a GUID out
// in: the first three groups little-endian, the last two as written.
void parseGuid(Line& line, const std::string& key, const std::string& v, uint8_t out[16]) {
    // With braces the text has 38 characters, and the 36 between them are used. Braces on one side
    // only leave the wrong length and are rejected below.
    std::string t = v.size() == 38 && v.front() == '{' && v.back() == '}' ? v.substr(1, 36) : v;
    auto bad = [&] { line.failField(key, "'" + v + "' is not a GUID (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)"); };
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') bad();
    uint8_t bytes[16];
    size_t b = 0;
    // Digits are taken in pairs. With the dashes at 8, 13, 18 and 23, each dash falls where a pair
    // would begin and is stepped over, so the 32 digits give exactly 16 bytes.
    for (size_t i = 0; i < t.size(); i += 2) {
        if (t[i] == '-') ++i;
        auto digit = [&](char ch) {
            return ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                   : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
        };
        int hi = digit(t[i]), lo = digit(t[i + 1]);
        if (hi < 0 || lo < 0) bad();
        bytes[b++] = uint8_t(hi << 4 | lo);
    }
    // Reverses the first group of four bytes and the next two groups of two: a GUID starting
    // 00112233-4455-6677 is stored as 33 22 11 00 55 44 77 66. guidText indexes the bytes in the
    // same pattern to undo it.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) out[i] = bytes[order[i]];
}

std::string guidText(const uint8_t in[16]) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", in[3], in[2],
                  in[1], in[0], in[5], in[4], in[7], in[6], in[8], in[9], in[10], in[11], in[12], in[13], in[14], in[15]);
    return buf;
}

// The index into this list is cast to PartitionStyle when reading and back when writing, so its
// order must match the values of that enum.
const char* const kStyleNames[] = {"mbr", "gpt", "raw"};

// The disk fields of a container line (and of the disk control request).
void readDiskFace(Line& line, DiskFace& f) {
    // The target is an optional so that a text given as empty stays distinct from one not given.
    // Both the length and the NUL test see the unescaped value, so \x00 in a quoted text is caught
    // here.
    auto text = [&](const char* key, std::optional<std::string>& to) {
        if (const std::string* v = line.find(key)) {
            if (v->size() > 255) line.failField(key, "longer than 255 characters");
            if (v->find('\0') != std::string::npos) line.failField(key, "holds a NUL byte");
            to = *v;
        }
    };
    text("diskVendor", f.vendor);
    text("diskProduct", f.product);
    text("diskRevision", f.revision);
    text("diskSerial", f.serial);
    if (const std::string* v = line.find("partitionStyle")) {
        size_t i = 0;
        while (i < 3 && *v != kStyleNames[i]) ++i;
        if (i == 3) line.failField("partitionStyle", "'" + *v + "' is not mbr, gpt or raw");
        f.style = PartitionStyle(i);
    }
    if (const std::string* v = line.find("mbrSignature"))
        f.mbrSignature = uint32_t(parseUnsigned(line, "mbrSignature", *v, 0xFFFFFFFFu));
    if (const std::string* v = line.find("gptId")) parseGuid(line, "gptId", *v, f.gptId);
    if (const std::string* v = line.find("diskOpenError"))
        f.openError = uint32_t(parseUnsigned(line, "diskOpenError", *v, 0xFFFFFFFFu));
    if (const std::string* v = line.find("diskBadOffsets"))
        f.badOffsets = parseUnsigned(line, "diskBadOffsets", *v, 1) != 0;
}

// Writes just what departs from an empty face: absent texts, the raw style and zero values are
// left out. A text that is present but empty is written as a pair of quotes, so that reading it
// makes it present again.
std::string diskFaceText(const DiskFace& f) {
    std::string out;
    auto text = [&](const char* key, const std::optional<std::string>& v) {
        if (v) out += std::string(" ") + key + "=" + (v->empty() ? std::string("\"\"") : quote(*v));
    };
    text("diskVendor", f.vendor);
    text("diskProduct", f.product);
    text("diskRevision", f.revision);
    text("diskSerial", f.serial);
    if (f.style != PartitionStyle::Raw) out += std::string(" partitionStyle=") + kStyleNames[uint32_t(f.style)];
    if (f.mbrSignature) out += " mbrSignature=" + std::to_string(f.mbrSignature);
    const uint8_t zero[16]{};
    if (std::memcmp(f.gptId, zero, 16) != 0) out += " gptId=" + guidText(f.gptId);
    if (f.openError) out += " diskOpenError=" + std::to_string(f.openError);
    if (f.badOffsets) out += " diskBadOffsets=1";
    return out;
}

// Completes a controller after its last line: fills in values the file may omit, derives the
// counts and copies that follow from other lines, and rejects duplicates. It has to wait until
// then because info, partition and member lines come after the controller line. Errors carry the
// number of the controller line, not of the line that holds the duplicate.
void finishController(Controller& c, int line) {
    auto fail = [&](const std::string& what) {
        throw ScenarioError("line " + std::to_string(line) + ": controller " + c.name() + ": " + what);
    };
    // The name is what requests use to address a controller, so one without a name is refused.
    if (c.name().empty()) fail("field name: missing");
    if (c.settings.openStatus != KYX_STS_SUCCESS && c.settings.openStatus != KYX_STS_OPEN_SUCCESS)
        fail("field open: must be 1 or 418");
    // The general information repeats the adapter record's identity unless the scenario says otherwise.
    if (c.info.serialNumber == 0) c.info.serialNumber = c.settings.adapter.serialNumber;
    if (c.info.adapterType == 0) c.info.adapterType = c.settings.adapter.adapterType;
    if (c.info.adapterName[0] == 0)
        for (size_t i = 0; i < 15 && c.settings.adapter.name[i]; ++i) c.info.adapterName[i] = c.settings.adapter.name[i];
    for (size_t i = 0; i < c.devices.size(); ++i) {
        Device& d = c.devices[i];
        // Copied for each device, whether or not a smart line was given, so the two records agree
        // on the address.
        d.smart.location = d.record.location;
        // Each device is compared with those before it, so a clash is found once, at the later
        // one. Only channel, target and lun count; two devices that differ just in location type
        // still clash.
        for (size_t j = 0; j < i; ++j) {
            const auto& a = c.devices[j].record.location;
            if (a.channel == d.record.location.channel && a.target == d.record.location.target &&
                a.lun == d.record.location.lun)
                fail("two devices at " + std::to_string(a.channel) + ":" + std::to_string(a.target) + ":" +
                     std::to_string(a.lun));
        }
    }
    std::set<uint32_t> numbers;
    for (Container& k : c.containers) {
        // insert reports false when the number was already in the set. applyDiskRequest looks
        // containers up by number and relies on this uniqueness within a controller.
        if (!numbers.insert(k.record.key.number).second)
            fail("two containers numbered " + std::to_string(k.record.key.number));
        // Partition entries exist in three places: the Partition, its info, and the container's
        // record. The Partition's own entry is the source and is copied to the other two. The
        // index stays inside the record's array because the partition branch of parseScenario
        // limits the count.
        k.record.partitionCount = uint32_t(k.partitions.size());
        for (size_t p = 0; p < k.partitions.size(); ++p) {
            k.record.partitions[p] = k.partitions[p].entry;
            k.partitions[p].info.entry = k.partitions[p].entry;
            k.partitions[p].info.containerNumber = k.record.key.number;
        }
    }
    std::set<uint32_t> indexes;
    for (Enclosure& e : c.enclosures)
        if (!indexes.insert(e.index).second) fail("two enclosures with index " + std::to_string(e.index));
    for (DiskSet& s : c.diskSets) s.record.memberCount = uint32_t(s.members.size());
}

}  // namespace

// Reads the text line by line. Each keyword either starts a new object or adds to the latest one
// of its parent kind, so the order of lines carries the nesting. The State is local, so an error
// thrown halfway leaves the caller with nothing half-built. The checks over the whole state run
// after the last line.
State parseScenario(const std::string& text) {
    State s;
    // These point at the last element of their vectors and say where a dependent line belongs.
    // Growing a vector can move its elements, so each pointer is set again right after the
    // emplace_back that may have moved its target.
    Controller* c = nullptr;
    Device* d = nullptr;
    Enclosure* e = nullptr;
    SesType* t = nullptr;
    Container* k = nullptr;
    DiskSet* ds = nullptr;
    int controllerLine = 0;
    std::stringstream in(text);
    std::string raw;
    int number = 0;
    Line line;
    // Stops a line whose parent has not appeared yet, such as smart before any device, before the
    // null pointer would be used.
    auto need = [&](void* p, const char* what) {
        if (!p) line.fail(line.keyword + " before any " + what);
    };
    while (std::getline(in, raw)) {
        // Counted before blank and comment lines are skipped, so the numbers in messages match the
        // file.
        ++number;
        if (!parseLine(raw, number, line)) continue;
        const std::string& kw = line.keyword;
        if (kw == "controller") {
            // The previous controller is finished while `c` still points to it; the emplace_back
            // below may move it.
            if (c) finishController(*c, controllerLine);
            if (s.controllers.size() >= 16) line.fail("more than 16 controllers");
            s.controllers.emplace_back();
            c = &s.controllers.back();
            controllerLine = number;
            // Objects of the previous controller must no longer take lines. Without this a smart
            // line directly after a new controller line would go to a device of the one before.
            d = nullptr, e = nullptr, t = nullptr, k = nullptr, ds = nullptr;
            applyTable(line, kControllerFields, &c->settings);
            for (auto& other : s.controllers)
                if (&other != c && other.name() == c->name()) line.failField("name", "'" + c->name() + "' given twice");
        } else if (kw == "info") {
            need(c, "controller");
            applyTable(line, kInfoFields, &c->info);
        } else if (kw == "battery") {
            need(c, "controller");
            applyTable(line, kBatteryFields, &c->battery);
        } else if (kw == "pci") {
            need(c, "controller");
            applyTable(line, kPciFields, &c->pci);
        } else if (kw == "options") {
            need(c, "controller");
            applyTable(line, kOptionFields, &c->containerOptions);
        } else if (kw == "raid6") {
            need(c, "controller");
            if (auto* v = line.find("maxMajorCycle"))
                c->raid6.maxMajorCycle = uint32_t(parseUnsigned(line, "maxMajorCycle", *v, 0xFFFFFFFFu));
            if (auto* v = line.find("entries")) {
                std::stringstream es(*v);
                std::string entry;
                uint32_t n = 0;
                // Entries are separated by ';' and their parts by ',', so "0,1,5;2,3,7" gives two
                // entries. The parts are parsed with the 16-bit limit of the third one, and the
                // first two are then held to 255 separately.
                while (std::getline(es, entry, ';')) {
                    if (n >= KYX_RAID6_MAX_ENTRIES) line.failField("entries", "more than 32 entries");
                    auto parts = parseList(line, "entries", entry, 0xFFFF, 3);
                    if (parts.size() != 3 || parts[0] > 255 || parts[1] > 255)
                        line.failField("entries", "'" + entry + "' is not first,second,value");
                    c->raid6.entries[n] = {uint8_t(parts[0]), uint8_t(parts[1]), uint16_t(parts[2])};
                    ++n;
                }
                c->raid6.entryCount = n;
            }
        } else if (kw == "partner") {
            need(c, "controller");
            c->hasPartner = true;
            applyTable(line, kPartnerFields, &c->partner);
        } else if (kw == "adapterphy") {
            need(c, "controller");
            if (c->phys.size() >= 64) line.fail("more than 64 adapter phys");
            c->phys.emplace_back();
            applyTable(line, kAdapterPhyFields, &c->phys.back());
        } else if (kw == "channel") {
            need(c, "controller");
            c->channels.emplace_back();
            applyTable(line, kChannelFields, &c->channels.back());
        } else if (kw == "device") {
            need(c, "controller");
            c->devices.emplace_back();
            d = &c->devices.back();
            applyTable(line, kDeviceFields, &d->record);
            if (auto* v = line.find("vpd")) {
                // A given list replaces the pages a new Device starts with instead of adding to
                // them, and an empty list leaves none.
                d->vpdPages.clear();
                for (uint64_t p : parseList(line, "vpd", *v, 0xFF, 64)) d->vpdPages.push_back(uint8_t(p));
            }
            if (auto* v = line.find("serial")) {
                if (v->size() > 64) line.failField("serial", "longer than 64 bytes");
                d->unitSerial = *v;
            }
            if (auto* v = line.find("failPage")) d->failPage = int(parseUnsigned(line, "failPage", *v, 0xFF));
            if (auto* v = line.find("inquirySerial")) {
                if (v->size() > 8) line.failField("inquirySerial", "longer than 8 bytes");
                d->inquirySerial = *v;
            }
            if (auto* v = line.find("inquiryFru")) {
                if (v->size() > 12) line.failField("inquiryFru", "longer than 12 bytes");
                d->inquiryFru = *v;
            }
        } else if (kw == "smart") {
            need(d, "device");
            d->hasSmart = true;
            applyTable(line, kSmartFields, &d->smart);
        } else if (kw == "diskphy") {
            need(d, "device");
            if (d->phys.size() >= 2) line.fail("more than two phys of one device");
            d->phys.emplace_back();
            applyTable(line, kDiskPhyFields, &d->phys.back());
        } else if (kw == "enclosure") {
            need(c, "controller");
            c->enclosures.emplace_back();
            e = &c->enclosures.back();
            // A seselement line now needs a sestype line under this enclosure first. The old
            // pointer would lead to a type of the previous enclosure, or to memory the vector has
            // given up.
            t = nullptr;
            if (auto* v = line.find("index")) e->index = uint32_t(parseUnsigned(line, "index", *v, 0xFFFF));
            else line.failField("index", "missing");
            if (auto* v = line.find("kind")) {
                if (*v == "ses") e->ses = true;
                else if (*v != "safte") line.failField("kind", "'" + *v + "' is not safte or ses");
            }
            if (auto* v = line.find("channel")) e->channel = uint8_t(parseUnsigned(line, "channel", *v, 255));
            if (auto* v = line.find("target")) e->target = uint8_t(parseUnsigned(line, "target", *v, 255));
            if (auto* v = line.find("lun")) e->lun = uint8_t(parseUnsigned(line, "lun", *v, 255));
            // Longer vendor and product texts are cut to 8 and 16 characters without an error,
            // unlike the other texts, which are refused when too long.
            if (auto* v = line.find("vendor")) e->vendor = v->substr(0, 8);
            if (auto* v = line.find("product")) e->product = v->substr(0, 16);
            applyTable(line, kSafteConfigFields, &e->config);
            applyTable(line, kSafteStatusFields, &e->status);
            if (auto* v = line.find("fanStatus")) {
                // A list may be shorter than the array; the slots it doesn't reach keep their
                // initial value. The last argument is the array's length and keeps the loop within
                // it. The lists below work the same way.
                auto l = parseList(line, "fanStatus", *v, 255, KYX_SAFTE_MAX_FANS);
                for (size_t i = 0; i < l.size(); ++i) e->status.fanStatus[i] = uint8_t(l[i]);
            }
            if (auto* v = line.find("supplyStatus")) {
                auto l = parseList(line, "supplyStatus", *v, 255, KYX_SAFTE_MAX_SUPPLIES);
                for (size_t i = 0; i < l.size(); ++i) e->status.powerSupplyStatus[i] = uint8_t(l[i]);
            }
            if (auto* v = line.find("temperatures")) {
                // The limit 0x7FFF is the largest value that fits the int16_t it is stored in.
                auto l = parseList(line, "temperatures", *v, 0x7FFF, KYX_SAFTE_MAX_SENSORS);
                for (size_t i = 0; i < l.size(); ++i) e->status.temperatures[i] = int16_t(l[i]);
            }
            if (auto* v = line.find("slotIds")) {
                auto l = parseList(line, "slotIds", *v, 0xFFFFFFFFu, KYX_SAFTE_MAX_SLOTS);
                for (size_t i = 0; i < l.size(); ++i) e->status.slots[i].scsiId = uint32_t(l[i]);
            }
            if (auto* v = line.find("alarmOn")) e->alarmOn = uint8_t(parseUnsigned(line, "alarmOn", *v, 1));
            if (auto* v = line.find("identify")) e->identify = uint8_t(parseUnsigned(line, "identify", *v, 1));
            if (auto* v = line.find("slotIdentify")) {
                auto l = parseList(line, "slotIdentify", *v, 1, KYX_SAFTE_MAX_SLOTS);
                for (size_t i = 0; i < l.size(); ++i) e->slotIdentify[i] = uint8_t(l[i]);
            }
            if (auto* v = line.find("slotStatus")) {
                auto l = parseList(line, "slotStatus", *v, 0xFFFFFFFFu, KYX_SAFTE_MAX_SLOTS);
                for (size_t i = 0; i < l.size(); ++i) e->status.slots[i].status = uint32_t(l[i]);
            }
        } else if (kw == "sestype") {
            need(e, "enclosure");
            e->types.emplace_back();
            t = &e->types.back();
            if (auto* v = line.find("type")) t->elementType = uint8_t(parseUnsigned(line, "type", *v, 255));
            else line.failField("type", "missing");
            if (auto* v = line.find("text")) {
                if (v->size() > 255) line.failField("text", "longer than 255 characters");
                t->text = *v;
            }
            if (auto* v = line.find("status")) parseStatusBytes(line, "status", *v, t->overallStatus);
            if (auto* v = line.find("descriptor")) {
                if (v->size() > 1024) line.failField("descriptor", "longer than 1024 characters");
                t->overallDescriptor = *v;
            }
            if (e->types.size() > 64) line.fail("more than 64 element types");
        } else if (kw == "seselement") {
            need(t, "sestype");
            if (t->elements.size() >= 255) line.fail("more than 255 elements of one type");
            t->elements.emplace_back();
            SesElement& el = t->elements.back();
            if (auto* v = line.find("status")) parseStatusBytes(line, "status", *v, el.status);
            if (auto* v = line.find("control")) parseStatusBytes(line, "control", *v, el.control);
            if (auto* v = line.find("descriptor")) {
                if (v->size() > 1024) line.failField("descriptor", "longer than 1024 characters");
                el.descriptor = *v;
            }
            if (auto* v = line.find("sas")) el.sasAddress = parseSas(line, "sas", *v);
            if (auto* v = line.find("sas2")) el.sasAddress2 = parseSas(line, "sas2", *v);
            if (auto* v = line.find("attached")) el.attachedAddress = parseSas(line, "attached", *v);
        } else if (kw == "container") {
            need(c, "controller");
            c->containers.emplace_back();
            k = &c->containers.back();
            // One container line feeds four targets: the record, the cache settings, the shape and
            // the disk face. Their key names must be distinct, since each step looks keys up in
            // the same Line.
            applyTable(line, kContainerFields, &k->record);
            applyTable(line, kCacheFields, &k->cache);
            applyTable(line, kShapeFields, &k->shape);
            readDiskFace(line, k->disk);
        } else if (kw == "partition") {
            need(k, "container");
            // The record's partition array has a set length and finishController copies by index,
            // so the limit is enforced before the element is added.
            if (k->partitions.size() >= KYX_CONTAINER_MAX_PARTITIONS) line.fail("more than 128 partitions");
            k->partitions.emplace_back();
            applyTable(line, kPartitionFields, &k->partitions.back().entry);
            applyTable(line, kPartitionInfoFields, &k->partitions.back().info);
        } else if (kw == "diskset") {
            need(c, "controller");
            c->diskSets.emplace_back();
            ds = &c->diskSets.back();
            applyTable(line, kDiskSetFields, &ds->record);
        } else if (kw == "member") {
            need(ds, "diskset");
            if (ds->members.size() >= KYX_DISK_SET_MAX_MEMBERS) line.fail("more than 64 members");
            ds->members.emplace_back();
            applyTable(line, kLocationFields, &ds->members.back());
        } else if (kw == "spare") {
            need(c, "controller");
            Spare sp;
            if (auto* v = line.find("kind")) {
                if (*v == "global") sp.kind = SpareKind::Global;
                else if (*v == "dedicated") sp.kind = SpareKind::Dedicated;
                else if (*v == "candidate") sp.kind = SpareKind::Candidate;
                else line.failField("kind", "'" + *v + "' is not global, dedicated or candidate");
            }
            if (auto* v = line.find("container")) sp.container = uint32_t(parseUnsigned(line, "container", *v, 0xFFFFFFFFu));
            // Checked after `container` has been read, so giving the reserved KYX_NO_CONTAINER
            // value explicitly counts as missing too.
            if (sp.kind == SpareKind::Dedicated && sp.container == KYX_NO_CONTAINER)
                line.failField("container", "missing for a dedicated spare");
            applyTable(line, kLocationFields, &sp.location);
            c->spares.push_back(sp);
        } else if (kw == "task") {
            need(c, "controller");
            c->tasks.emplace_back();
            applyTable(line, kTaskFields, &c->tasks.back());
            if (c->tasks.back().duration == 0) line.failField("duration", "must not be 0");
        } else if (kw == "event") {
            need(c, "controller");
            QueuedEvent ev;
            if (auto* v = line.find("delay")) ev.delay = uint32_t(parseUnsigned(line, "delay", *v, 86400));
            readEventRecord(line, ev.record);
            // event lines go to openEvents together with a delay, whereas queued lines go to
            // `events` together with a sequence number. writeState keeps the two lists apart in
            // the same way.
            c->openEvents.push_back(ev);
        } else if (kw == "queued") {
            need(c, "controller");
            QueuedEvent ev;
            if (auto* v = line.find("seq")) ev.seq = parseUnsigned(line, "seq", *v, UINT64_MAX);
            readEventRecord(line, ev.record);
            c->events.push_back(ev);
        } else if (kw == "nvram") {
            need(c, "controller");
            NvramEntry en;
            if (auto* v = line.find("time")) en.time = uint32_t(parseUnsigned(line, "time", *v, 0xFFFFFFFFu));
            readEventRecord(line, en.record);
            // A full log loses its oldest entry instead of raising an error, so of a longer run of
            // nvram lines the last KYX_NVRAM_LOG_MAX_ENTRIES remain.
            if (c->nvram.size() >= KYX_NVRAM_LOG_MAX_ENTRIES) c->nvram.erase(c->nvram.begin());
            c->nvram.push_back(en);
        } else if (kw == "deaddrive") {
            need(c, "controller");
            c->deadDrives.emplace_back();
            applyTable(line, kDeadDriveFields, &c->deadDrives.back());
        } else if (kw == "driveerror") {
            need(c, "controller");
            c->driveErrors.emplace_back();
            applyTable(line, kDriveErrorFields, &c->driveErrors.back());
        } else if (kw == "diag") {
            need(c, "controller");
            c->diagnostics.emplace_back();
            applyTable(line, kDiagFields, &c->diagnostics.back());
        } else if (kw == "counters") {
            need(c, "controller");
            if (auto* v = line.find("nextTask")) c->nextTaskId = uint32_t(parseUnsigned(line, "nextTask", *v, 0xFFFFFFFFu));
            if (auto* v = line.find("nextEvent")) c->nextEventSeq = parseUnsigned(line, "nextEvent", *v, UINT64_MAX);
        } else if (kw == "handle") {
            // Handles, like the clock and the faults, belong to the State and not to a controller,
            // so these lines may stand anywhere. The adapter is kept as a name and is not checked
            // here against the controllers.
            Handle h;
            if (auto* v = line.find("id")) h.id = parseUnsigned(line, "id", *v, UINT32_MAX);
            if (auto* v = line.find("pid")) h.pid = int(parseUnsigned(line, "pid", *v, INT32_MAX));
            if (auto* v = line.find("adapter")) h.adapter = *v;
            if (auto* v = line.find("access")) h.access = uint32_t(parseUnsigned(line, "access", *v, 1));
            if (auto* v = line.find("second")) h.second = parseUnsigned(line, "second", *v, 1) != 0;
            if (auto* v = line.find("pair")) h.pair = parseUnsigned(line, "pair", *v, UINT32_MAX);
            if (auto* v = line.find("openedAt")) h.openedAt = int64_t(parseUnsigned(line, "openedAt", *v, INT64_MAX));
            if (auto* v = line.find("nextEvent")) h.nextEvent = parseUnsigned(line, "nextEvent", *v, UINT64_MAX);
            if (auto* v = line.find("openEventsRead"))
                h.openEventsRead = uint32_t(parseUnsigned(line, "openEventsRead", *v, 0xFFFFFFFFu));
            // Zero is not a valid id, so it also serves to detect a missing one.
            if (h.id == 0) line.failField("id", "missing");
            s.handles.push_back(h);
        } else if (kw == "clock") {
            if (auto* v = line.find("at")) {
                // Giving `at` at all is what fixes the clock, even with the value 0. writeState
                // therefore writes it only while clockFixed is set.
                s.clockFixed = true;
                s.clockAt = int64_t(parseUnsigned(line, "at", *v, INT64_MAX / 2));
            }
            if (auto* v = line.find("offset")) s.clockOffset = parseSigned(line, "offset", *v, -(INT64_MAX / 4), INT64_MAX / 4);
        } else if (kw == "nexthandle") {
            if (auto* v = line.find("value")) s.nextHandle = parseUnsigned(line, "value", *v, UINT32_MAX);
        } else if (kw == "fault") {
            Fault f;
            readFault(line, f);
            s.faults.push_back(f);
        } else {
            line.fail("unknown line '" + kw + "'");
        }
        // Runs after the branch has taken its fields, so one call covers all keywords. Errors in
        // values are consequently reported before unknown keys.
        line.finish();
    }
    // The last controller has no following controller line to trigger this. A file without
    // controllers is accepted.
    if (c) finishController(*c, controllerLine);
    // Disk numbers are looked at across the whole state, so this waits until all controllers are
    // complete. The check comes before settling, the same order applyDiskRequest keeps.
    checkDiskNumbers(s);
    settleDiskNumbers(s);
    // Raises the next id above each handle listed, so a new handle can't repeat one: with handles
    // 3 and 7 and a next id of 5 the result is 8. Done after the loop, so it doesn't matter
    // whether nexthandle comes before or after the handle lines.
    for (const Handle& h : s.handles)
        if (h.id >= s.nextHandle) s.nextHandle = h.id + 1;
    return s;
}

// Puts a keyword in front so that the request passes through the same line parser as a file.
// `adapter` comes back empty when the request names none, leaving the choice to the caller. The
// delay of an event line is not looked up here, so finish rejects it.
KYX_EVENT_RECORD parseEvent(const std::string& request, std::string& adapter) {
    Line line;
    if (!parseLine("event " + request, 0, line)) line.fail("empty event");
    adapter.clear();
    if (auto* v = line.find("adapter")) adapter = *v;
    KYX_EVENT_RECORD rec{};
    readEventRecord(line, rec);
    line.finish();
    return rec;
}

// Accepts the keys of a task line plus `adapter`, which is returned separately because a Task has
// no place for it in its table. The duration must be non-zero, as in a file.
Task parseTask(const std::string& request, std::string& adapter) {
    Line line;
    if (!parseLine("task " + request, 0, line)) line.fail("empty task");
    adapter.clear();
    if (auto* v = line.find("adapter")) adapter = *v;
    Task t;
    applyTable(line, kTaskFields, &t);
    if (t.duration == 0) line.failField("duration", "must not be 0");
    line.finish();
    return t;
}

// Changes the disk fields of one container in a running state. Everything is parsed into locals
// first and the state is touched only after that, so a request that fails leaves the state as it
// was.
void applyDiskRequest(State& s, const std::string& request) {
    Line line;
    if (!parseLine("disk " + request, 0, line)) line.fail("empty disk request");
    const std::string* adapter = line.find("adapter");
    const std::string* number = line.find("container");
    if (!adapter) line.failField("adapter", "missing");
    if (!number) line.failField("container", "missing");
    const uint32_t n = uint32_t(parseUnsigned(line, "container", *number, 0xFFFFFFFFu));
    Container* k = nullptr;
    // The loops don't stop at a match; finishController and parseScenario keep container numbers
    // and controller names unique, so there is at most one.
    for (Controller& c : s.controllers)
        if (c.name() == *adapter)
            for (Container& each : c.containers)
                if (each.record.key.number == n) k = &each;
    if (!k) line.fail("no container " + std::to_string(n) + " on controller '" + *adapter + "'");
    // Starts from the present values, because readDiskFace changes only the keys that are given. A
    // request with just diskSerial keeps the vendor, style and the rest.
    DiskFace face = k->disk;
    readDiskFace(line, face);
    int32_t diskNumber = k->record.diskNumber;
    if (const std::string* v = line.find("diskNumber"))
        diskNumber = int32_t(parseSigned(line, "diskNumber", *v, INT32_MIN, INT32_MAX));
    // Unknown keys have to be found before the first change to the state.
    line.finish();
    const int32_t before = k->record.diskNumber;
    // checkDiskNumbers judges the state as a whole, so the new number is put in place on trial and
    // taken back if the check throws.
    k->record.diskNumber = diskNumber;
    try {
        checkDiskNumbers(s);
    } catch (const ScenarioError&) {
        k->record.diskNumber = before;
        throw;
    }
    // Stored only after the check has passed, so the face and the disk number change together or
    // not at all.
    k->disk = face;
    settleDiskNumbers(s);
}

Fault parseFault(const std::string& request) {
    Line line;
    if (!parseLine("fault " + request, 0, line)) line.fail("empty fault");
    Fault f;
    readFault(line, f);
    line.finish();
    return f;
}

// Writes one fault in the form readFault accepts. Negative selectors are left out, since that is
// how a Fault marks them as not given. status and times are always written, so they don't depend
// on the defaults.
std::string writeFault(const Fault& f) {
    std::string out = "fault fn=" + f.function;
    if (!f.adapter.empty()) out += " adapter=" + quote(f.adapter);
    if (f.op >= 0) out += " op=" + std::to_string(f.op);
    if (f.sub >= 0) out += " sub=" + std::to_string(f.sub);
    if (f.container >= 0) out += " container=" + std::to_string(f.container);
    if (f.page >= 0) out += " page=" + std::to_string(f.page);
    if (f.record >= 0) out += " record=" + std::to_string(f.record);
    if (f.channel >= 0)
        out += " location=" + std::to_string(f.channel) + ":" + std::to_string(f.target) + ":" + std::to_string(f.lun);
    out += " status=" + std::to_string(f.status) + " times=" + std::to_string(f.times);
    return out;
}

// Writes the state in the format parseScenario reads. The order matters: each dependent line
// follows its parent, such as partition after container or seselement after sestype, because the
// reader attaches it to the latest one. Values at their default are left out for fields that come
// from tables.
std::string writeState(const State& s) {
    std::string out;
    // These stand for records as parseScenario creates them before applying a line. If a record
    // got another starting value there, the one here would have to match, or omitted fields would
    // read back differently.
    const ControllerSettings defSettings;
    const KYX_GENERAL_INFO defInfo{};
    const KYX_BATTERY_INFO defBattery{};
    const KYX_PCI_IDS defPci{};
    const KYX_CONTAINER_OPTIONS defOptions{};
    const Partner defPartner;
    const KYX_ADAPTER_SAS_PHY defPhy{};
    const KYX_CHANNEL_INFO defChannel{};
    const KYX_STORAGE_DEVICE defDevice{};
    const KYX_SMART_INFO defSmart{};
    const KYX_DISK_SAS_PHY defDiskPhy{};
    const KYX_SAFTE_CONFIG defConfig{};
    const KYX_SAFTE_STATUS defStatus{};
    const Container defContainer;
    const Partition defPartition;
    const KYX_DISK_SET defSet{};
    const KYX_DEVICE_LOCATION defLocation{};
    for (const Controller& c : s.controllers) {
        out += "controller" + tableText(kControllerFields, &c.settings, &defSettings) + "\n";
        // The values finishController took over from the controller line are no longer zero by
        // now, so they are written out and read back unchanged.
        out += "info" + tableText(kInfoFields, &c.info, &defInfo) + "\n";
        out += "battery" + tableText(kBatteryFields, &c.battery, &defBattery) + "\n";
        out += "pci" + tableText(kPciFields, &c.pci, &defPci) + "\n";
        out += "options" + tableText(kOptionFields, &c.containerOptions, &defOptions) + "\n";
        out += "raid6 maxMajorCycle=" + std::to_string(c.raid6.maxMajorCycle);
        if (c.raid6.entryCount) {
            out += " entries=";
            // Bounded by the array length as well as by the count, so a larger entryCount can't
            // lead the loop past the array.
            for (uint32_t i = 0; i < c.raid6.entryCount && i < KYX_RAID6_MAX_ENTRIES; ++i) {
                const auto& en = c.raid6.entries[i];
                out += (i ? ";" : "") + std::to_string(en.first) + "," + std::to_string(en.second) + "," +
                       std::to_string(en.value);
            }
        }
        out += "\n";
        if (c.hasPartner) out += "partner" + tableText(kPartnerFields, &c.partner, &defPartner) + "\n";
        for (const auto& p : c.phys) out += "adapterphy" + tableText(kAdapterPhyFields, &p, &defPhy) + "\n";
        for (const auto& ch : c.channels) out += "channel" + tableText(kChannelFields, &ch, &defChannel) + "\n";
        for (const Device& d : c.devices) {
            out += "device" + tableText(kDeviceFields, &d.record, &defDevice);
            // Always written, even when empty: without the key the reader would keep the pages a
            // new Device starts with, and a device whose list is empty would get them back.
            out += " vpd=" + listText(d.vpdPages.data(), d.vpdPages.size());
            if (!d.unitSerial.empty()) out += " serial=" + quote(d.unitSerial);
            if (d.failPage >= 0) out += " failPage=" + std::to_string(d.failPage);
            if (!d.inquirySerial.empty()) out += " inquirySerial=" + quote(d.inquirySerial);
            if (!d.inquiryFru.empty()) out += " inquiryFru=" + quote(d.inquiryFru);
            out += "\n";
            if (d.hasSmart) out += "smart" + tableText(kSmartFields, &d.smart, &defSmart) + "\n";
            for (const auto& p : d.phys) out += "diskphy" + tableText(kDiskPhyFields, &p, &defDiskPhy) + "\n";
        }
        for (const Enclosure& e : c.enclosures) {
            out += "enclosure index=" + std::to_string(e.index) + " kind=" + (e.ses ? "ses" : "safte") +
                   " channel=" + std::to_string(e.channel) + " target=" + std::to_string(e.target) +
                   " lun=" + std::to_string(e.lun);
            if (!e.vendor.empty()) out += " vendor=" + quote(e.vendor);
            if (!e.product.empty()) out += " product=" + quote(e.product);
            out += tableText(kSafteConfigFields, &e.config, &defConfig);
            out += tableText(kSafteStatusFields, &e.status, &defStatus);
            // The status lists are written at full length, unused places included, so reading them
            // restores each element without regard to the configured number of fans or slots.
            out += " fanStatus=" + listText(e.status.fanStatus, KYX_SAFTE_MAX_FANS);
            out += " supplyStatus=" + listText(e.status.powerSupplyStatus, KYX_SAFTE_MAX_SUPPLIES);
            out += " temperatures=" + listText(e.status.temperatures, KYX_SAFTE_MAX_SENSORS);
            // scsiId and status lie side by side in one struct per slot, while listText needs a
            // plain array of values, so they are first gathered into two arrays.
            uint32_t ids[KYX_SAFTE_MAX_SLOTS], st[KYX_SAFTE_MAX_SLOTS];
            for (size_t i = 0; i < KYX_SAFTE_MAX_SLOTS; ++i) ids[i] = e.status.slots[i].scsiId, st[i] = e.status.slots[i].status;
            out += " slotIds=" + listText(ids, KYX_SAFTE_MAX_SLOTS);
            out += " slotStatus=" + listText(st, KYX_SAFTE_MAX_SLOTS);
            out += " alarmOn=" + std::to_string(e.alarmOn) + " identify=" + std::to_string(e.identify);
            out += " slotIdentify=" + listText(e.slotIdentify, KYX_SAFTE_MAX_SLOTS) + "\n";
            for (const SesType& t : e.types) {
                out += "sestype type=" + std::to_string(t.elementType) + " text=" + quote(t.text) +
                       " status=" + statusBytesText(t.overallStatus) + " descriptor=" + quote(t.overallDescriptor) + "\n";
                for (const SesElement& el : t.elements) {
                    char buf[64];
                    out += "seselement status=" + statusBytesText(el.status) + " control=" + statusBytesText(el.control) +
                           " descriptor=" + quote(el.descriptor);
                    // parseSas insists on 16 digits, so the addresses are padded with zeros; an
                    // unset one is written as sixteen zeros.
                    std::snprintf(buf, sizeof buf, " sas=%016llX", static_cast<unsigned long long>(el.sasAddress));
                    out += buf;
                    std::snprintf(buf, sizeof buf, " sas2=%016llX", static_cast<unsigned long long>(el.sasAddress2));
                    out += buf;
                    std::snprintf(buf, sizeof buf, " attached=%016llX", static_cast<unsigned long long>(el.attachedAddress));
                    out += buf;
                    out += "\n";
                }
            }
        }
        for (const Container& k : c.containers) {
            // The record written without its partitions, which the partition lines give.
            KYX_CONTAINER_INFO rec = k.record;
            // Four parts make up one line, matching the four targets the container branch reads.
            // Each part begins with its own blank, so parts that come out empty leave no gap.
            out += "container" + tableText(kContainerFields, &rec, &defContainer.record) +
                   tableText(kCacheFields, &k.cache, &defContainer.cache) +
                   tableText(kShapeFields, &k.shape, &defContainer.shape) + diskFaceText(k.disk) + "\n";
            for (const Partition& p : k.partitions)
                out += "partition" + tableText(kPartitionFields, &p.entry, &defPartition.entry) +
                       tableText(kPartitionInfoFields, &p.info, &defPartition.info) + "\n";
        }
        for (const DiskSet& ds : c.diskSets) {
            out += "diskset" + tableText(kDiskSetFields, &ds.record, &defSet) + "\n";
            for (const auto& m : ds.members)
                out += "member channel=" + std::to_string(m.channel) + " target=" + std::to_string(m.target) +
                       " lun=" + std::to_string(m.lun) + "\n";
        }
        for (const Spare& sp : c.spares) {
            out += std::string("spare kind=") + spareKindName(sp.kind);
            // Left out when the spare belongs to no container, because a new Spare has to keep
            // that value for the reader's test of dedicated spares.
            if (sp.container != KYX_NO_CONTAINER) out += " container=" + std::to_string(sp.container);
            out += " channel=" + std::to_string(sp.location.channel) + " target=" +
                   std::to_string(sp.location.target) + " lun=" + std::to_string(sp.location.lun) + "\n";
        }
        (void)defLocation;
        const Task defTask;
        const KYX_DEAD_DRIVE_ENTRY defDead{};
        const KYX_DRIVE_ERROR_ENTRY defError{};
        const DiskDiagnostic defDiag;
        for (const Task& t : c.tasks) out += "task" + tableText(kTaskFields, &t, &defTask) + "\n";
        for (const QueuedEvent& ev : c.openEvents)
            out += "event delay=" + std::to_string(ev.delay) + " hex=" + eventHex(ev.record) + "\n";
        for (const QueuedEvent& ev : c.events)
            out += "queued seq=" + std::to_string(ev.seq) + " hex=" + eventHex(ev.record) + "\n";
        for (const NvramEntry& en : c.nvram)
            out += "nvram time=" + std::to_string(en.time) + " hex=" + eventHex(en.record) + "\n";
        for (const auto& en : c.deadDrives) out += "deaddrive" + tableText(kDeadDriveFields, &en, &defDead) + "\n";
        for (const auto& en : c.driveErrors) out += "driveerror" + tableText(kDriveErrorFields, &en, &defError) + "\n";
        for (const auto& dg : c.diagnostics) out += "diag" + tableText(kDiagFields, &dg, &defDiag) + "\n";
        // Running counters are stored with the controller so that task ids and event numbers
        // continue from here after a reload instead of starting over.
        out += "counters nextTask=" + std::to_string(c.nextTaskId) + " nextEvent=" + std::to_string(c.nextEventSeq) + "\n";
    }
    // The offset is written in any case and may be negative, which is why the reader uses
    // parseSigned for it.
    out += "clock";
    if (s.clockFixed) out += " at=" + std::to_string(s.clockAt);
    out += " offset=" + std::to_string(s.clockOffset) + "\n";
    // Written even though the reader derives a lower bound from the handles: the counter may
    // already be past ids whose handles are gone.
    out += "nexthandle value=" + std::to_string(s.nextHandle) + "\n";
    for (const Handle& h : s.handles)
        out += "handle id=" + std::to_string(h.id) + " pid=" + std::to_string(h.pid) + " adapter=" + quote(h.adapter) +
               " access=" + std::to_string(h.access) + " second=" + (h.second ? "1" : "0") +
               " pair=" + std::to_string(h.pair) + " openedAt=" + std::to_string(h.openedAt) +
               " nextEvent=" + std::to_string(h.nextEvent) + " openEventsRead=" + std::to_string(h.openEventsRead) +
               "\n";
    for (const Fault& f : s.faults) out += writeFault(f) + "\n";
    return out;
}

}  // namespace kyxsim
