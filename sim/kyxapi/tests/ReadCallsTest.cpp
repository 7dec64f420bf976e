// Every read call against the two-controller scenario, whose fields all hold values of their own, read back
// through the header's records.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/kyxapi/tests/KyxSimTest.h"

namespace {

using kyxsim_test::KyxSim;

// Copies at most n units and stops at the first NUL, so a field that fills its whole array without
// a terminator is still read within bounds. The cast keeps only the low byte of each unit, which
// is enough for the ASCII names compared here.
std::string wide(const WCHAR* w, size_t n) {
    std::string s;
    for (size_t i = 0; i < n && w[i]; ++i) s += char(w[i]);
    return s;
}
// Takes exactly n characters and looks for no NUL, so padding is part of the comparison: a
// five-character text in an eight-character field has to be expected with its three blanks.
std::string fixed(const CHAR* c, size_t n) { return std::string(c, n); }
// Needs eight readable bytes and gives 16 digits. Each snprintf writes two digits and a NUL, and
// the next one overwrites that NUL; the last, at i = 7, fills buf[14] and buf[15] and ends the
// string in buf[16], hence the 17.
std::string hex8(const BYTE* b) {
    char buf[17];
    for (int i = 0; i < 8; ++i) std::snprintf(buf + 2 * i, 3, "%02X", b[i]);
    return buf;
}

// The context must point to a vector of exactly this pair type, since the cast cannot check it.
// The record is copied, so the test does not depend on the callback's pointer once the enumeration
// has returned.
int WINAPI collectAdapter(KYX_STATUS status, const KYX_ADAPTER_INFO* r, void* ctx) {
    auto* out = static_cast<std::vector<std::pair<KYX_STATUS, KYX_ADAPTER_INFO>>*>(ctx);
    out->emplace_back(status, *r);
    return 1;
}

TEST_F(KyxSim, AdapterEnumerationReportsEveryControllerWithItsRecord) {
    std::vector<std::pair<KYX_STATUS, KYX_ADAPTER_INFO>> seen;
    ASSERT_EQ(KyxEnumAdaptersA(0, "", collectAdapter, &seen), KYX_STS_SUCCESS);
    // An ASSERT, because the lines below index seen[0] and seen[1] and must not run on a shorter
    // list. The order is part of the expectation too: KYX0 comes before KYX1.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, KYX_STS_SUCCESS);
    EXPECT_EQ(wide(seen[0].second.name, 18), "KYX0");
    EXPECT_EQ(wide(seen[0].second.product, 20), "Corvex KR-5805");
    EXPECT_EQ(seen[0].second.serialNumber, 0x5805A1u);
    EXPECT_EQ(seen[0].second.adapterType, 17);
    EXPECT_EQ(seen[0].second.pciBus, 3u);
    EXPECT_EQ(seen[0].second.pciSlot, 4u);
    EXPECT_EQ(wide(seen[1].second.name, 18), "KYX1");
}

TEST_F(KyxSim, GeneralInformationHoldsEveryField) {
    KYX_HANDLE h = readOnly();
    KYX_GENERAL_INFO g;
    // The fill makes a field that the call leaves unwritten stand out as 0xEE bytes instead of
    // passing for a zero. It also gives the memcmp at the end of this test its force.
    std::memset(&g, 0xEE, sizeof g);
    ASSERT_EQ(KyxGetGeneralInformation2Ex(h, 0, &g), KYX_STS_SUCCESS);
    // Both columns are int64_t so that signed and unsigned fields share one table without losing
    // their sign: deadDrive has to arrive as -3, while supportedOptions2, 0xF0400030, has to
    // arrive as the positive 4030726192.
    struct {
        const char* name;
        int64_t actual, expected;
    } table[] = {
        {"serialNumber", g.serialNumber, 0x5805A1}, {"serialNumber2", g.serialNumber2, 0x0B0B},
        {"adapterType", g.adapterType, 17}, {"processorType", g.processorType, 5},
        {"processorSpeed", g.processorSpeed, 1200}, {"executionMemSize", g.executionMemSize, 512},
        {"numBuses", g.numBuses, 2}, {"devsPerBus", g.devsPerBus, 16}, {"maxPerContainer", g.maxPerContainer, 32},
        {"maxPerVolSet", g.maxPerVolSet, 33}, {"maxPerStripeSet", g.maxPerStripeSet, 34},
        {"maxPerRaid5Set", g.maxPerRaid5Set, 35}, {"maxFailoverPerSet", g.maxFailoverPerSet, 8},
        {"maxGlobalFailover", g.maxGlobalFailover, 9}, {"deadDrive", g.deadDrive, -3},
        {"minChunk", g.minChunk, 16384}, {"maxChunk", g.maxChunk, 1048576},
        {"chunkGranularity", g.chunkGranularity, 4096}, {"spaceAlignment", g.spaceAlignment, 2048},
        {"maxContainerNum", g.maxContainerNum, 63}, {"maxAccessibleContainers", g.maxAccessibleContainers, 24},
        {"maxPartsPerDisk", g.maxPartsPerDisk, 12}, {"os", g.os, 7}, {"pciBusId", g.pciBusId, -2},
        {"pciSlotNum", g.pciSlotNum, 6}, {"expansionSupported", g.expansionSupported, 1}, {"oem", g.oem, 11},
        {"clusterEnabled", g.clusterEnabled, 1}, {"clusterChanMask", g.clusterChanMask, -1},
        {"accessType", g.accessType, 2}, {"batteryPlatform", g.batteryPlatform, 4},
        {"supportedOptions", g.supportedOptions, 0x40801}, {"supportedOptions2", g.supportedOptions2, 0xF0400030},
        {"supportedOptions3", g.supportedOptions3, 0x10000000}, {"expansionOptions", g.expansionOptions, 0x7FFFF},
        {"alarmState", g.alarmState, 1}, {"oemId", g.oemId, 12}, {"maxNumPorts", g.maxNumPorts, 8},
        {"pciPhysicalSlot", g.pciPhysicalSlot, 5}, {"numSasPorts", g.numSasPorts, 2},
        {"apiVersion", g.apiVersion.version, 0x05020000}, {"apiBuild", g.apiVersion.build, 101},
        {"serviceVersion", g.serviceVersion.version, 0x05020001}, {"serviceBuild", g.serviceVersion.build, 102},
        {"fileSysDriverVersion", g.fileSysDriverVersion.version, 0x05020002},
        {"fileSysDriverBuild", g.fileSysDriverVersion.build, 103},
        {"miniportDriverVersion", g.miniportDriverVersion.version, 0x05020003},
        {"miniportDriverBuild", g.miniportDriverVersion.build, 104},
        {"firmwareVersion", g.firmwareVersion.version, 0x05020004}, {"firmwareBuild", g.firmwareVersion.build, 105},
        {"monitorVersion", g.monitorVersion.version, 0x05020005}, {"monitorBuild", g.monitorVersion.build, 106},
        {"hardwareVersion", g.hardwareVersion.version, 0x05020006}, {"hardwareBuild", g.hardwareVersion.build, 107},
        {"biosVersion", g.biosVersion.version, 0x05020007}, {"biosBuild", g.biosVersion.build, 108},
        {"stagedFirmwareVersion", g.stagedFirmwareVersion.version, 0x05030000},
        {"stagedFirmwareBuild", g.stagedFirmwareVersion.build, 109},
    };
    // EXPECT rather than ASSERT, so one run reports all the wrong fields, each by its name.
    for (auto& row : table) EXPECT_EQ(row.actual, row.expected) << row.name;
    EXPECT_EQ(fixed(g.vpdAssemblyPn, 8), "ASM-0001");
    EXPECT_EQ(fixed(g.vpdFruPn, 8), "FRU-0002");
    EXPECT_EQ(fixed(g.vpdBatteryFruPn, 8), "BAT-0003");
    EXPECT_EQ(fixed(g.vpdECVersion, 8), "EC-04   ");  // blank-padded
    EXPECT_EQ(wide(g.computerName, 52), "HOSTA");
    EXPECT_EQ(wide(g.adapterName, 16), "KYX0");

    // This record starts as zeros and the other one started as 0xEE bytes. They can only compare
    // equal if both calls set the same value in each byte, including the tails of the text arrays
    // behind their terminators.
    KYX_GENERAL_INFO plain{};
    ASSERT_EQ(KyxGetGeneralInformation(h, &plain), KYX_STS_SUCCESS);
    EXPECT_EQ(std::memcmp(&plain, &g, sizeof g), 0);
}

TEST_F(KyxSim, ControllerStateReads) {
    KYX_HANDLE h = readOnly();
    // Starting at 99 shows that the calls really write their results; a version status of 0 could
    // otherwise be the variable's own initial value.
    DWORD value = 99, rate = 99;
    ASSERT_EQ(KyxGetVersionStatus(h, &value), KYX_STS_SUCCESS);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(KyxVerifyContainerGetInfo(h, &value), KYX_STS_SUCCESS);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(KyxVerifyContainerGetInfo2(h, &value, &rate), KYX_STS_SUCCESS);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(rate, 3u);
    ASSERT_EQ(KyxGetCopyback(h, &value), KYX_STS_SUCCESS);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(KyxIsAdapterPausedEx(h, &value), KYX_STS_SUCCESS);
    EXPECT_EQ(value, 1u);

    // The words go in as 7 so that the 1 expected in words[0] has to come from the read.
    KYX_ALARM_REQUEST alarm{{7, 7, 7}};
    ASSERT_EQ(KyxAlarm(h, KYX_ALARM_READ, &alarm), KYX_STS_SUCCESS);
    EXPECT_EQ(alarm.words[0], 1u);

    KYX_PCI_IDS ids{};
    ASSERT_EQ(KyxGetPCIIds(h, &ids), KYX_STS_SUCCESS);
    EXPECT_EQ(ids.vendor, 0x1A0B);
    EXPECT_EQ(ids.device, 0x0285);
    EXPECT_EQ(ids.subVendor, 0x1A0C);
    EXPECT_EQ(ids.subDevice, 0x02A1);

    KYX_BATTERY_INFO b{};
    ASSERT_EQ(KyxBattery(h, KYX_BATTERY_INFO_LEVEL, &b), KYX_STS_SUCCESS);
    EXPECT_EQ(b.validMask, 0x200A7u);
    EXPECT_EQ(b.statusMask, 0x3Du);
    EXPECT_EQ(b.currentDraw, 21u);
    EXPECT_EQ(b.fullCapacity, 22u);
    EXPECT_EQ(b.remainingCapacity, 23u);
    EXPECT_EQ(b.temperature, 24u);
    EXPECT_EQ(b.voltage, 25u);
    EXPECT_EQ(b.cycleCount, 26u);
    // The level selects what is read, and a level the call does not support is refused as a bad
    // parameter. This comes after the field checks because it passes the same record.
    EXPECT_EQ(KyxBattery(h, 1, &b), KYX_STS_INVALID_PARAMETER);

    KYX_CONTAINER_OPTIONS o{};
    ASSERT_EQ(KyxGetContainerOptions(h, &o), KYX_STS_SUCCESS);
    EXPECT_EQ(o.maxRaid1EMembers, 16u);
    EXPECT_EQ(o.maxRaid6Members, 17u);

    KYX_RAID6_OPTIONS r6{};
    ASSERT_EQ(KyxGetRaid6Options(h, &r6), KYX_STS_SUCCESS);
    EXPECT_EQ(r6.maxMajorCycle, 31u);
    // Guards the index below: entries[5] is the last of the six, so reading it shows that the list
    // was carried over to its end.
    ASSERT_EQ(r6.entryCount, 6u);
    EXPECT_EQ(r6.entries[5].first, 1);
    EXPECT_EQ(r6.entries[5].second, 2);
    EXPECT_EQ(r6.entries[5].value, 3);

    ULONGLONG owner = 0;
    ASSERT_EQ(KyxGetOwnerId(h, &owner), KYX_STS_SUCCESS);
    // The same id is expected as ownerId of the first disk set in DiskSetsMembersAndNames, which
    // marks that set as owned by this controller.
    EXPECT_EQ(owner, 0x1111000000000001ull);
}

// Ports count from 0. This controller has two, so 0 and 1 answer with addresses that differ in
// their last digit, and 2 is the first port that does not exist.
TEST_F(KyxSim, AdapterSasPhyByPort) {
    KYX_HANDLE h = readOnly();
    KYX_ADAPTER_SAS_PHY p{};
    ASSERT_EQ(KyxGetAdapterSasPhyInfo(h, 0, &p), KYX_STS_SUCCESS);
    EXPECT_EQ(p.initiatorProtocols, 0x0E);
    EXPECT_EQ(p.targetProtocols, 0x01);
    EXPECT_EQ(hex8(p.sasAddress), "5000EE0003B0E340");
    EXPECT_EQ(p.phyId, 3);
    EXPECT_EQ(p.negotiatedLinkRate, 9);
    EXPECT_EQ(p.hwMinLinkRate, 8);
    EXPECT_EQ(p.hwMaxLinkRate, 10);
    EXPECT_EQ(p.phyChangeCount, 4);
    EXPECT_EQ(p.attachedDeviceType, 1);
    EXPECT_EQ(p.attachedInitiatorProtocols, 2);
    EXPECT_EQ(p.attachedTargetProtocols, 8);
    EXPECT_EQ(hex8(p.attachedSasAddress), "5000EE0003A00011");
    EXPECT_EQ(p.attachedPhyId, 6);
    ASSERT_EQ(KyxGetAdapterSasPhyInfo(h, 1, &p), KYX_STS_SUCCESS);
    EXPECT_EQ(hex8(p.sasAddress), "5000EE0003B0E341");
    EXPECT_EQ(KyxGetAdapterSasPhyInfo(h, 2, &p), KYX_STS_NO_SUCH_OBJECT);
}

// Ignores the status and copies the record. The context must be a vector of KYX_CHANNEL_INFO, and
// the channels are kept in the order in which they are reported.
int WINAPI collectChannel(KYX_STATUS, const KYX_CHANNEL_INFO* r, void* ctx) {
    static_cast<std::vector<KYX_CHANNEL_INFO>*>(ctx)->push_back(*r);
    return 1;
}

TEST_F(KyxSim, ChannelEnumeration) {
    KYX_HANDLE h = readOnly();
    std::vector<KYX_CHANNEL_INFO> seen;
    ASSERT_EQ(KyxEnumChannels(h, collectChannel, &seen), KYX_STS_SUCCESS);
    ASSERT_EQ(seen.size(), 2u);
    const KYX_CHANNEL_INFO& c = seen[0];
    EXPECT_EQ(c.channelNumber, 0u);
    EXPECT_EQ(c.channelType, 12u);
    EXPECT_EQ(c.speed, 600u);
    EXPECT_EQ(c.initiatorId, 7u);
    EXPECT_EQ(c.shared, 1u);
    EXPECT_EQ(c.numPortsMapped, 4u);
    EXPECT_EQ(c.targetsAvailable, 5u);
    EXPECT_EQ(c.physicalType, 6);
    EXPECT_EQ(c.maxUsageType, 7);
    EXPECT_EQ(c.partnerChanNum, 8u);
    EXPECT_EQ(c.partnerScsiId, 9u);
    EXPECT_EQ(c.channelStatus, -1);
    EXPECT_EQ(seen[1].channelNumber, 1u);
}

TEST_F(KyxSim, DeviceRecordSmartAndSasPhys) {
    KYX_HANDLE h = readOnly();
    KYX_STORAGE_DEVICE d{};
    // With a null previous record the call returns the first device. The record it fills in then
    // serves as the key for the SMART and SAS phy calls below, so those depend on this one having
    // succeeded.
    ASSERT_EQ(KyxGetStorageDeviceInfo(h, 1, nullptr, &d), KYX_STS_SUCCESS);
    EXPECT_EQ(d.location.type, 1u);
    EXPECT_EQ(d.location.channel, 0);
    EXPECT_EQ(d.location.target, 1);
    EXPECT_EQ(d.location.lun, 0);
    EXPECT_EQ(d.peripheralType, 0u);
    EXPECT_EQ(d.usage, 1);
    EXPECT_EQ(d.transferSpeed, 600u);
    EXPECT_EQ(d.protocol, 1u);
    EXPECT_EQ(d.blockSize, 512u);
    EXPECT_EQ(d.numBlocks, 143374000ull);
    EXPECT_EQ(d.maxUsableBlocks, 143300000ull);
    EXPECT_EQ(d.numUsableBlocks, 143200000ull);
    // The same number as the SAS address of the drive's first phy, checked as text further down.
    // The disk set id after it is that of Set-One in DiskSetsMembersAndNames.
    EXPECT_EQ(d.wwn, 0x5000EE0003A00011ull);
    EXPECT_EQ(d.diskSetId, 0xD5D5ull);
    EXPECT_EQ(d.failoverSpaceUsage, 2u);
    EXPECT_EQ(d.isBlinking, 1u);
    EXPECT_EQ(d.isCandidateSpare, 1u);
    EXPECT_EQ(d.taskInProgress, 1u);
    EXPECT_EQ(d.sharedBus, 1u);
    EXPECT_EQ(d.adapterManaged, 1u);
    EXPECT_EQ(fixed(d.vendor, 8), "HALDEN  ");
    EXPECT_EQ(fixed(d.product, 16), "HD7300SS        ");
    EXPECT_EQ(fixed(d.revision, 4), "0002");

    KYX_SMART_INFO s{};
    ASSERT_EQ(KyxGetSmartDeviceInfo(h, 0, &d, &s), KYX_STS_SUCCESS);
    EXPECT_EQ(s.location.target, 1);
    EXPECT_EQ(s.supported, 1u);
    EXPECT_EQ(s.enabled, 1u);
    EXPECT_EQ(s.errorCount, 3u);
    EXPECT_EQ(s.mrie, 4u);
    EXPECT_EQ(s.perf, 1u);
    EXPECT_EQ(s.intervalTimer, 60u);
    EXPECT_EQ(s.reportCount, 2u);

    KYX_DISK_SAS_PHY a{}, b{};
    // One call fills both phy records, a with the first phy and b with the second. The attached
    // address and phy id of a, 5000EE0003B0E340 and 3, are those that AdapterSasPhyByPort expects
    // of the controller's port 0.
    ASSERT_EQ(KyxGetDiskSasPhyInfo(h, &d, &a, &b), KYX_STS_SUCCESS);
    EXPECT_EQ(a.phyId, 0);
    EXPECT_EQ(a.attachedDeviceType, 0x20);
    EXPECT_EQ(a.negotiatedLinkRate, 9);
    EXPECT_EQ(a.attachedInitiatorProtocols, 0x0E);
    EXPECT_EQ(hex8(a.sasAddress), "5000EE0003A00011");
    EXPECT_EQ(hex8(a.attachedSasAddress), "5000EE0003B0E340");
    EXPECT_EQ(a.attachedPhyId, 3);
    EXPECT_EQ(a.minLinkRates, 0x88);
    EXPECT_EQ(a.maxLinkRates, 0x9A);
    EXPECT_EQ(b.phyId, 1);
    EXPECT_EQ(hex8(b.sasAddress), "5000EE0003A00012");

    // The second drive has no SMART record and no SAS phys (a SATA drive).
    KYX_STORAGE_DEVICE sata{};
    // Passing the first drive as the previous record moves on to the second, target 2.
    ASSERT_EQ(KyxGetStorageDeviceInfo(h, 1, &d, &sata), KYX_STS_SUCCESS);
    EXPECT_EQ(sata.location.target, 2);
    EXPECT_EQ(sata.protocol, 2u);
    // The drive exists but lacks the record asked for, so the status is a plain failure and not
    // KYX_STS_NO_SUCH_OBJECT. Only the status is checked: s, a and b were filled from the first
    // drive.
    EXPECT_EQ(KyxGetSmartDeviceInfo(h, 0, &sata, &s), KYX_STS_FAILURE);
    EXPECT_EQ(KyxGetDiskSasPhyInfo(h, &sata, &a, &b), KYX_STS_FAILURE);
}

// Walks the list by handing each record back as the previous one: null gives target 1, then 1
// gives 2, 2 gives 5, 5 gives 8, and 8 gives the end status.
TEST_F(KyxSim, DeviceIterationEndsAfterTheLastAndRefusesAnUnknownPrevious) {
    KYX_HANDLE h = readOnly();
    std::vector<int> targets;
    KYX_STORAGE_DEVICE d{};
    KYX_STATUS s = KyxGetStorageDeviceInfo(h, 1, nullptr, &d);
    while (s == KYX_STS_SUCCESS) {
        targets.push_back(d.location.target);
        // The key is a copy, so the call does not read the previous device from the same record it
        // is writing the next one into.
        KYX_STORAGE_DEVICE prev = d;
        s = KyxGetStorageDeviceInfo(h, 1, &prev, &d);
    }
    // The loop stops on whatever is not a success, so this tells a proper end of the list from a
    // failure halfway. Targets 5 and 8 are also the targets of the two enclosures in
    // SafteEnclosureBlocks.
    EXPECT_EQ(s, KYX_STS_NO_SUCH_OBJECT);
    EXPECT_EQ(targets, (std::vector<int>{1, 2, 5, 8}));
    // A previous record that matches no device gets the same status as the end of the list; the
    // walk does not start again at the first device.
    KYX_STORAGE_DEVICE unknown{};
    unknown.location.target = 77;
    EXPECT_EQ(KyxGetStorageDeviceInfo(h, 1, &unknown, &d), KYX_STS_NO_SUCH_OBJECT);
}

TEST_F(KyxSim, SafteEnclosureBlocks) {
    KYX_HANDLE h = readOnly();
    KYX_ENCLOSURE_REQUEST r{};
    r.operation = KYX_EM_OP_COUNT;
    ASSERT_EQ(KyxEnclosureMgt(h, &r), KYX_STS_SUCCESS);
    EXPECT_EQ(r.enclosureCount, 2u);

    r = KYX_ENCLOSURE_REQUEST{};
    r.operation = KYX_EM_OP_INFO;
    r.enclosureIndex = 0;
    ASSERT_EQ(KyxEnclosureMgt(h, &r), KYX_STS_SUCCESS);
    EXPECT_NE(r.enclosureType, unsigned(KYX_ENCLOSURE_TYPE_SES));
    EXPECT_EQ(r.channel, 1);
    EXPECT_EQ(r.target, 5);
    // Only the index changes; the operation is still the information request set above.
    r.enclosureIndex = 1;
    ASSERT_EQ(KyxEnclosureMgt(h, &r), KYX_STS_SUCCESS);
    EXPECT_EQ(r.enclosureType, unsigned(KYX_ENCLOSURE_TYPE_SES));
    EXPECT_EQ(r.target, 8);

    // Clearing the request drops the results of the last operation and puts enclosureIndex back to
    // 0, which selects the enclosure that is not SES.
    r = KYX_ENCLOSURE_REQUEST{};
    r.operation = KYX_EM_OP_SAFTE;
    r.subCode = KYX_EM_SUB_READ_CONFIG;
    ASSERT_EQ(KyxEnclosureMgt(h, &r), KYX_STS_SUCCESS);
    EXPECT_EQ(r.config.numFans, 3);
    EXPECT_EQ(r.config.numPowerSupplies, 2);
    EXPECT_EQ(r.config.numSlots, 4);
    EXPECT_EQ(r.config.doorLockPresent, 1);
    EXPECT_EQ(r.config.numTempSensors, 2);
    EXPECT_EQ(r.config.speakerPresent, 1);

    r = KYX_ENCLOSURE_REQUEST{};
    r.operation = KYX_EM_OP_SAFTE;
    r.subCode = KYX_EM_SUB_READ_STATUS;
    ASSERT_EQ(KyxEnclosureMgt(h, &r), KYX_STS_SUCCESS);
    // The indexes follow the counts the configuration block gave: 3 fans, 2 power supplies, 2
    // temperature sensors and 4 slots make fanStatus[2], powerSupplyStatus[1], temperatures[1] and
    // slots[3] the last entries in use.
    EXPECT_EQ(r.status.fanStatus[0], 1);
    EXPECT_EQ(r.status.fanStatus[2], 4);
    EXPECT_EQ(r.status.powerSupplyStatus[1], 8);
    EXPECT_EQ(r.status.doorLockStatus, 2);
    EXPECT_EQ(r.status.speakerStatus, 1);
    EXPECT_EQ(r.status.tempOutOfRange, 1);
    EXPECT_EQ(r.status.overTempMask, 2u);
    EXPECT_EQ(r.status.temperatures[1], 61);
    EXPECT_EQ(r.status.slots[3].scsiId, 3u);
    // Only the top byte of the slot's status word is compared.
    EXPECT_EQ(r.status.slots[3].status >> 24, 0x80u);

    // The SES enclosure has no SAF-TE blocks; an index past the last names no enclosure.
    r.enclosureIndex = 1;
    // The request still asks for the SAF-TE status block, so the index alone decides the outcome.
    // With two enclosures, 2 is the first index past the end.
    EXPECT_EQ(KyxEnclosureMgt(h, &r), KYX_STS_NO_SUCH_OBJECT);
    r.enclosureIndex = 2;
    EXPECT_EQ(KyxEnclosureMgt(h, &r), KYX_STS_NO_SUCH_OBJECT);
}

// Like the other collectors, it trusts the context to be a vector of its own record type and
// copies each record out of the callback.
int WINAPI collectSet(KYX_STATUS, const KYX_DISK_SET* r, void* ctx) {
    static_cast<std::vector<KYX_DISK_SET>*>(ctx)->push_back(*r);
    return 1;
}
int WINAPI collectMember(KYX_STATUS, const KYX_DEVICE_LOCATION* r, void* ctx) {
    static_cast<std::vector<KYX_DEVICE_LOCATION>*>(ctx)->push_back(*r);
    return 1;
}

TEST_F(KyxSim, DiskSetsMembersAndNames) {
    KYX_HANDLE h = readOnly();
    std::vector<KYX_DISK_SET> sets;
    ASSERT_EQ(KyxEnumDiskSets(h, 0, collectSet, &sets), KYX_STS_SUCCESS);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].id, 0xD5D5ull);
    EXPECT_EQ(sets[0].creatorId, 0xC5C5ull);
    EXPECT_EQ(sets[0].ownerId, 0x1111000000000001ull);
    // This count has to agree with the member enumeration below, which delivers targets 1 and 2.
    EXPECT_EQ(sets[0].memberCount, 2u);
    EXPECT_EQ(sets[0].sparePool, 1);
    EXPECT_EQ(sets[0].online, 1);
    EXPECT_EQ(sets[0].osManaged, 0);
    EXPECT_STREQ(sets[0].label, "Set-One");

    std::vector<KYX_DEVICE_LOCATION> members;
    ASSERT_EQ(KyxEnumDiskSetMembers(h, 0xD5D5, collectMember, &members), KYX_STS_SUCCESS);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].target, 1);
    EXPECT_EQ(members[0].type, 1u);  // the device's own location record
    EXPECT_EQ(members[1].target, 2);
    // An unknown set id is an error, not an empty enumeration. The vector still holds the two
    // members from before and is not read again.
    EXPECT_EQ(KyxEnumDiskSetMembers(h, 0x1234, collectMember, &members), KYX_STS_NO_SUCH_OBJECT);

    KYX_DISK_SET one{};
    // An empty set is still a set: it is found by its id and reports no members, unlike the
    // unknown id above.
    ASSERT_EQ(KyxGetDiskSetInfo(h, 0xD6D6, &one), KYX_STS_SUCCESS);
    EXPECT_STREQ(one.label, "Set-Two");
    EXPECT_EQ(one.memberCount, 0u);

    char name[32];
    ASSERT_EQ(KyxGetNextDiskSetName(h, sizeof name, name), KYX_STS_SUCCESS);
    EXPECT_STREQ(name, "DiskSet1");
    // DiskSet1 has eight characters and needs a ninth for its NUL, so a size of 8 is one short.
    EXPECT_EQ(KyxGetNextDiskSetName(h, 8, name), KYX_STS_BUFFER_TOO_SMALL);
}

TEST_F(KyxSim, ContainerRecordCacheAndPartitions) {
    KYX_HANDLE h = readOnly();
    auto k = std::make_unique<KYX_CONTAINER_INFO>();
    // Level 1 with a null key reads the first container. Its record is then the key for the cache
    // and snapshot calls, and its partition entries are the keys for the partition calls.
    ASSERT_EQ(KyxGetContainerInfo2(h, 1, nullptr, k.get(), sizeof *k), KYX_STS_SUCCESS);
    const KYX_CONTAINER_INFO& c = *k;
    // As in the general information table, int64_t holds both signed and unsigned fields: uid
    // 0xC0DE0000 has to compare as a positive number. The explicit cast on size is there because
    // braces reject a narrowing conversion from an unsigned 64-bit value.
    struct {
        const char* name;
        int64_t actual, expected;
    } table[] = {
        {"number", c.key.number, 0}, {"uid", c.key.uid, 0xC0DE0000}, {"type", c.type, 2},
        {"extendedType", c.extendedType, 0}, {"mirrorStatus", c.mirrorStatus, 1}, {"usage", c.usage, 3},
        {"notConfigured", c.notConfigured, 4}, {"readOnly", c.readOnly, 5}, {"locked", c.locked, 6},
        {"driveLetter", c.driveLetter, 'C'}, {"diskNumber", c.diskNumber, 7}, {"delay", c.delay, 50},
        {"creationSerial0", c.creationSerial0, 8}, {"creationSerial1", c.creationSerial1, 9},
        {"creationMonth", c.creationMonth, 10}, {"creationDay", c.creationDay, 11},
        {"creationYear", c.creationYear, 2024}, {"creationHour", c.creationHour, 12},
        {"creationMinute", c.creationMinute, 13}, {"creationSecond", c.creationSecond, 14},
        {"creationMethod", c.creationMethod, 15}, {"creationBuild", c.creationBuild, 16},
        {"chunkSize", c.chunkSize, 65536}, {"morphStatus", c.morphStatus, 17},
        {"morphOriginal", c.morphRefs[0], 1}, {"morphCopy", c.morphRefs[4], 5},
        {"partnerContainer", c.partnerContainer, 6}, {"taskInProgress", c.taskInProgress, 18},
        {"raid5NotRedundant", c.raid5NotRedundant, 19}, {"bootContainer", c.bootContainer, 20},
        {"fileSysExpandable", c.fileSysExpandable, 21}, {"partitionNotFullDisk", c.partitionNotFullDisk, 22},
        {"raid5InitiallyRedundant", c.raid5InitiallyRedundant, 23}, {"orphanMorph", c.orphanMorph, 24},
        {"systemContainer", c.systemContainer, 25}, {"quickInit", c.quickInit, 26},
        {"unconfigured", c.unconfigured, 27}, {"snapshotPartner", c.snapshotPartner, 28}, {"flags", c.flags, 0x29},
        {"diskLevel", c.diskLevel, 1}, {"size", int64_t(c.size), 102400000}, {"partitionCount", c.partitionCount, 2},
        {"pair1", c.pairRefs[0], 30}, {"pair3", c.pairRefs[2], 32},
    };
    for (auto& row : table) EXPECT_EQ(row.actual, row.expected) << row.name;
    // The name is a fixed 16-character field, eleven characters and five blanks, while driveText
    // ends in a NUL and can be compared as a C string.
    EXPECT_EQ(fixed(c.name, 16), "Data Volume     ");
    EXPECT_STREQ(c.driveText, "D:");
    EXPECT_EQ(c.partitions[0].target, 1);
    EXPECT_EQ(c.partitions[0].start, 65536ull);
    EXPECT_EQ(c.partitions[0].length, 51200000ull);
    EXPECT_EQ(c.partitions[1].target, 2);

    KYX_CACHE_PARAMS cache{};
    ASSERT_EQ(KyxContainerGetCacheParams(h, k.get(), &cache), KYX_STS_SUCCESS);
    EXPECT_EQ(cache.readFlags, 1u);
    EXPECT_EQ(cache.writeFlags, 2u);

    KYX_PARTITION_INFO p{};
    // The entry comes straight from the container record and names the partition to look up.
    ASSERT_EQ(KyxGetKyxPartitionInfo(h, 0, &c.partitions[0], &p), KYX_STS_SUCCESS);
    EXPECT_EQ(p.entry.target, 1);
    EXPECT_EQ(p.containerNumber, 0u);
    EXPECT_EQ(p.state, 1);
    EXPECT_EQ(p.badBlocks, 3u);
    EXPECT_EQ(p.partitionType, 33);
    EXPECT_EQ(p.primaryType, 34);
    EXPECT_EQ(p.primaryUID, 35u);
    EXPECT_EQ(p.secondaryType, 36);
    EXPECT_EQ(p.secondaryUID, 37u);
    EXPECT_EQ(p.readOnly, 38);
    EXPECT_EQ(p.mirrorSlaveSpace, 39);
    ASSERT_EQ(KyxGetKyxPartitionInfo(h, 0, &c.partitions[1], &p), KYX_STS_SUCCESS);
    EXPECT_EQ(p.state, 3);
    KYX_PARTITION_ENTRY none = c.partitions[0];
    // The real partition starts at 65536. Changing only the start is enough to make the lookup
    // fail, so the target alone does not identify a partition.
    none.start = 1;
    EXPECT_EQ(KyxGetKyxPartitionInfo(h, 0, &none, &p), KYX_STS_NO_SUCH_OBJECT);

    // The snapshot container names container 0 as its partner: one snapshot target.
    ULONGLONG targets = 0;
    ASSERT_EQ(KyxContainer(h, k.get(), KYX_CO_GET_SNAPSHOT_TARGETS, &targets), KYX_STS_SUCCESS);
    EXPECT_EQ(targets, 1ull);
}

TEST_F(KyxSim, ContainerIterationLevelsAndBufferSize) {
    KYX_HANDLE h = readOnly();
    auto k = std::make_unique<KYX_CONTAINER_INFO>();
    ASSERT_EQ(KyxGetContainerInfo2(h, 1, nullptr, k.get(), sizeof *k), KYX_STS_SUCCESS);
    auto next = std::make_unique<KYX_CONTAINER_INFO>();
    // Level 1 with a record as key reads the container after it, here number 1. Passing that one
    // in turn ends the walk.
    ASSERT_EQ(KyxGetContainerInfo2(h, 1, k.get(), next.get(), sizeof *next), KYX_STS_SUCCESS);
    EXPECT_EQ(next->key.number, 1u);
    EXPECT_EQ(next->diskLevel, 0u);
    // The first partition entry of this container names container 0 as its member, where container
    // 0's own entries name drives.
    EXPECT_EQ(next->partitions[0].memberContainer, 0u);
    auto after = std::make_unique<KYX_CONTAINER_INFO>();
    EXPECT_EQ(KyxGetContainerInfo2(h, 1, next.get(), after.get(), sizeof *after), KYX_STS_NO_SUCH_OBJECT);

    // Level 0 reads the container the key names.
    KYX_CONTAINER_INFO* key = k.get();
    // Only the number changes; the uid in the key is still container 0's. Getting uid 0xC0DE0001
    // back shows that the number selects the container.
    key->key.number = 1;
    ASSERT_EQ(KyxGetContainerInfo2(h, 0, key, after.get(), sizeof *after), KYX_STS_SUCCESS);
    EXPECT_EQ(after->key.uid, 0xC0DE0001u);
    key->key.number = 9;
    EXPECT_EQ(KyxGetContainerInfo2(h, 0, key, after.get(), sizeof *after), KYX_STS_NO_SUCH_OBJECT);

    // A buffer exactly as long as the record is enough and nothing past it is written.
    std::vector<uint8_t> exact(KYX_CONTAINER_INFO_SIZE(2) + 16, 0xAB);
    // The first container has two partitions, so KYX_CONTAINER_INFO_SIZE(2) is the exact length of
    // its record. The vector is 16 bytes longer than the size passed, and those extra bytes keep
    // 0xAB unless the call writes too far.
    ASSERT_EQ(KyxGetContainerInfo2(h, 1, nullptr, reinterpret_cast<KYX_CONTAINER_INFO*>(exact.data()),
                                   KYX_CONTAINER_INFO_SIZE(2)),
              KYX_STS_SUCCESS);
    for (size_t i = KYX_CONTAINER_INFO_SIZE(2); i < exact.size(); ++i) ASSERT_EQ(exact[i], 0xAB) << i;
    // Room for one partition is refused outright when the record has two; it is not cut short.
    EXPECT_EQ(KyxGetContainerInfo2(h, 1, nullptr, reinterpret_cast<KYX_CONTAINER_INFO*>(exact.data()),
                                   KYX_CONTAINER_INFO_SIZE(1)),
              KYX_STS_BUFFER_TOO_SMALL);
}

TEST_F(KyxSim, FailoverReads) {
    KYX_HANDLE h = readOnly();
    KYX_FAILOVER_ENTRY entries[16]{};
    // The count goes in as the capacity of entries and comes out as the number of spares, so it
    // has to be set again before each call.
    DWORD count = 16;
    ASSERT_EQ(KyxFailoverSpace(h, nullptr, KYX_FF_GET_GLOBAL_SPARE, &count, entries), KYX_STS_SUCCESS);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(entries[0].channel, 0);
    EXPECT_EQ(entries[0].target, 2);
    EXPECT_EQ(entries[1].channel, 1);
    EXPECT_EQ(entries[1].target, 9);  // a spare the device list does not show

    auto k = std::make_unique<KYX_CONTAINER_INFO>();
    ASSERT_EQ(KyxGetContainerInfo2(h, 1, nullptr, k.get(), sizeof *k), KYX_STS_SUCCESS);
    count = 16;
    // With a container record and this operation the call lists that container's own spare, target
    // 1, instead of the two global ones.
    ASSERT_EQ(KyxFailoverSpace(h, k.get(), KYX_FF_GETFAILOVER, &count, entries), KYX_STS_SUCCESS);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(entries[0].target, 1);

    count = 1;
    // Two spares do not fit a capacity of 1. The call fails but still sets the count to 2, so a
    // caller can learn the size it needs and try again.
    EXPECT_EQ(KyxFailoverSpace(h, nullptr, KYX_FF_GET_GLOBAL_SPARE, &count, entries), KYX_STS_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
}

TEST_F(KyxSim, TasksEventsAndLogsOfAQuietMachine) {
    KYX_HANDLE h = readOnly();
    // Starts at 5 so that the 0 has to come from the call. With no tasks the call succeeds even
    // though its list pointer is null.
    DWORD count = 5;
    EXPECT_EQ(KyxGetTaskList(h, nullptr, KYX_NO_CONTAINER, nullptr, &count, 0), KYX_STS_SUCCESS);
    EXPECT_EQ(count, 0u);
    KYX_EVENT_RECORD ev{};
    // An empty queue has a status of its own, whereas the empty logs below succeed with a count of
    // 0.
    EXPECT_EQ(KyxPollForEvent(h, sizeof ev, &ev), KYX_STS_NO_EVENT);
    auto log = std::make_unique<KYX_NVRAM_LOG>();
    EXPECT_EQ(KyxGetNvramEventLog(h, sizeof *log, log.get()), KYX_STS_SUCCESS);
    EXPECT_EQ(log->count, 0);
    KYX_DEAD_DRIVE_ENTRY dead[42];
    count = 42;
    EXPECT_EQ(KyxGetDeadDriveLog(h, &count, dead), KYX_STS_SUCCESS);
    EXPECT_EQ(count, 0u);
}

}  // namespace
