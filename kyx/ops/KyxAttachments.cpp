/*
 * Hangs the controller library's data onto the general channel, chunk, device and enclosure nodes:
 * an attachment links itself to its owner and writes the record's fields as additional attributes.
 * The device attachment also fills in its owner, with inquiry texts, WWN, serial number, reserved
 * chunks and SAS phys, partly by sending SCSI commands. Vendor and model are set before those
 * commands, because the choice of query depends on them. Hard drives that give no serial number
 * go, by WWN, into a list shared by the whole process and are not asked again. Enclosure
 * attachments build on the device one and add SAF-TE items or FRU texts.
 */
#include "kyx/ops/KyxAttachments.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "kyx/core/AttributeWriter.h"
#include "kyx/core/ChannelC.h"
#include "kyx/core/ChunkC.h"
#include "kyx/core/EnclosureC.h"
#include "kyx/core/SASPhyC.h"
#include "kyx/core/Ses2EnclosureC.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxDebugLog.h"
#include "kyx/ops/KyxDeviceData.h"
#include "kyx/ops/KyxDeviceMethods.h"
#include "kyx/ops/KyxMaps.h"
#include "storlib/Debug.h"
#include "storlib/SCSICommand.h"

namespace kyx {

namespace {

// Guards the set below. doNotQuery() hands out a bare reference and does not lock, so its callers
// must hold this mutex for as long as they use the set.
std::mutex doNotQueryLock;

// The set is created on first use, which makes it independent of the order in which static objects
// are initialised, and it lasts until the process ends.
std::set<uint64_t>& doNotQuery() {
    static std::set<uint64_t> list;
    return list;
}

}  // namespace

// A WWN of 0 is not looked up, so a drive that reports none is queried each time.
bool inDoNotQueryList(uint64_t wwn) {
    std::lock_guard<std::mutex> guard(doNotQueryLock);
    return wwn != 0 && doNotQuery().count(wwn) != 0;
}

// Drives without a WWN would all share the entry 0, and one that fails would then stop the query
// for the others; 0 is therefore not stored.
void addToDoNotQueryList(uint64_t wwn) {
    std::lock_guard<std::mutex> guard(doNotQueryLock);
    if (wwn != 0) doNotQuery().insert(wwn);
}

}  // namespace kyx

namespace {

// A null name matches nothing, which spares the isInstanceOf() methods their own check.
bool named(const char* name, const char* own) { return name != nullptr && std::strcmp(name, own) == 0; }

// A blank-padded INQUIRY text of the device record.
std::string inquiryText(const char* field, size_t n) {
    // An INQUIRY field need not end in a terminator, so the length is bounded by the field. The
    // eight characters "ABC     " become "ABC".
    std::string text(field, strnlen(field, n));
    kyx::trimTrailing(text);
    return text;
}

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
uint32_t swapBytes(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Reads exactly eight bytes, the most significant first, whatever the byte order of the host. Six
// zero bytes followed by 01 02 give 258.
uint64_t bigEndian(const BYTE* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
    return value;
}

// Compares as many characters as the prefix has, with case: "VEKTOR" begins with "VEK", "VE" does
// not. Neither argument may be null.
bool beginsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// ---- KyxChannelAttach -----------------------------------------------------------------------------------

KyxChannelAttach::KyxChannelAttach(ChannelC* owner, const KYX_CHANNEL_INFO& record) : record(record) {
    traceConstruct("KyxChannelAttach");
    owner->setClustered(record.shared != 0);
    // The type test makes the static_cast valid; other channel types have no initiator id to set.
    if (owner->isInstanceOf("ScsiChannel"))
        static_cast<ScsiChannelC*>(owner)->setInitiatorId(record.initiatorId);
    owner->setAttachment(this);
}

KyxChannelAttach::~KyxChannelAttach() { traceDestruct("KyxChannelAttach"); }

// The base name is listed by hand, so code that asks for "Serializable" finds this attachment as
// well.
bool KyxChannelAttach::isInstanceOf(const char* name) const {
    return named(name, "KyxChannelAttach") || named(name, "Serializable");
}

const char* KyxChannelAttach::typeName() const { return "KyxChannelAttach"; }

void KyxChannelAttach::writeAttributes(AttributeWriter& w) const {
    w.writeUnsigned64("numPortsMapped", record.numPortsMapped);
    w.writeUnsigned64("kyxTargetsAvailable", record.targetsAvailable);
    w.writeSigned64("kyxPhysicalType", record.physicalType);
    w.writeSigned64("kyxMaxUsageType", record.maxUsageType);
    w.writeUnsigned64("kyxPartnerChanNum", record.partnerChanNum);
    w.writeUnsigned64("kyxPartnerScsiID", record.partnerScsiId);
    w.writeSigned64("kyxChannelStatus", record.channelStatus);
}

// ---- KyxChunkAttach -------------------------------------------------------------------------------------

KyxChunkAttach::KyxChunkAttach(ChunkC* owner, const KYX_PARTITION_INFO& record) : record(record) {
    traceConstruct("KyxChunkAttach");
    owner->setAttachment(this);
}

KyxChunkAttach::~KyxChunkAttach() { traceDestruct("KyxChunkAttach"); }

bool KyxChunkAttach::isInstanceOf(const char* name) const {
    return named(name, "KyxChunkAttach") || named(name, "Serializable");
}

const char* KyxChunkAttach::typeName() const { return "KyxChunkAttach"; }

void KyxChunkAttach::writeAttributes(AttributeWriter& w) const {
    w.writeSigned64("kyxPartitionType", record.partitionType);
    w.writeSigned64("kyxPrimaryType", record.primaryType);
    w.writeUnsigned64("kyxPrimaryUID", record.primaryUID);
    w.writeSigned64("kyxSecondaryType", record.secondaryType);
    w.writeUnsigned64("kyxSecondaryUID", record.secondaryUID);
    w.writeSigned64("kyxReadOnly", record.readOnly);
    w.writeSigned64("kyxMirrorSlaveSpace", record.mirrorSlaveSpace);
}

// ---- KyxPhysicalDeviceAttach ----------------------------------------------------------------------------

KyxPhysicalDeviceAttach::KyxPhysicalDeviceAttach(PhysicalDeviceC* owner, const KYX_STORAGE_DEVICE* device,
                                                 const KYX_SMART_INFO* smart)
    : owner(owner) {
    traceConstruct("KyxPhysicalDeviceAttach");
    // Must be known before setKyxInfo() runs, which uses it to decide on SMART data, serial number
    // pages and reserved chunks. For other devices it stays null.
    if (owner->isInstanceOf("HardDrive")) hardDrive = static_cast<HardDriveC*>(owner);
    owner->setAttachment(this);
    setKyxInfo(device, smart);
}

KyxPhysicalDeviceAttach::~KyxPhysicalDeviceAttach() {
    traceDestruct("KyxPhysicalDeviceAttach");
    // The element may have been given another device in the meantime, so its pointer is cleared
    // just when it still refers to this owner. Otherwise it would outlive the attachment and point
    // at a device that may be gone.
    if (sesElement != nullptr && sesElement->getDevice() == owner) sesElement->setDevice(nullptr);
}

bool KyxPhysicalDeviceAttach::isInstanceOf(const char* name) const {
    return named(name, "KyxPhysicalDeviceAttach") || named(name, "Serializable");
}

const char* KyxPhysicalDeviceAttach::typeName() const { return "KyxPhysicalDeviceAttach"; }

void KyxPhysicalDeviceAttach::writeAttributes(AttributeWriter& w) const {
    w.writeUnsigned64("kyxNumBlocks", device.numBlocks);
    w.writeUnsigned64("kyxMaxUsableBlocks", device.maxUsableBlocks);
    w.writeUnsigned64("kyxNumUsableBlocks", device.numUsableBlocks);
    w.writeUnsigned64("kyxFailoverSpaceUsage", device.failoverSpaceUsage);
    w.writeSigned64("kyxStorageDeviceUsage", device.usage);
    w.writeUnsigned64("kyxEnclosureId", enclosureId);
    w.writeUnsigned64("kyxSafteSlotNum", safteSlotNum);
    w.writeBool("kyxIsBlinking", device.isBlinking != 0);
    w.writeBool("kyxIsCandidateSpare", device.isCandidateSpare != 0);
    w.writeBool("kyxTaskInProgress", device.taskInProgress != 0);
    w.writeBool("kyxSharedBus", device.sharedBus != 0);
    w.writeBool("kyxAdapterManaged", device.adapterManaged != 0);
    // Without a SMART record the four attributes are left out, which a reader can tell apart from
    // real zeros.
    if (!smart) return;
    w.writeUnsigned64("kyxSmartMRIE", smart->mrie);
    w.writeBool("kyxSmartPerf", smart->perf != 0);
    w.writeUnsigned64("kyxSmartErrorCount", smart->errorCount);
    w.writeUnsigned64("kyxSmartIntervalTimer", smart->intervalTimer);
}

// Takes over a device record and brings the owner up to date. A null record changes nothing, not
// even the SMART data passed with it. The copy into the member device has to come before the
// helper calls, which read it from there, and the vendor has to be set before readSerialNumber(),
// which chooses its query by it.
void KyxPhysicalDeviceAttach::setKyxInfo(const KYX_STORAGE_DEVICE* record, const KYX_SMART_INFO* smartRecord) {
    if (record == nullptr) return;
    // A SMART record passed for anything but a hard drive is ignored, and a missing one leaves the
    // earlier data in place.
    if (smartRecord != nullptr && hardDrive != nullptr) {
        smart = *smartRecord;
        hardDrive->setSmartInfo(SmartInfo(true, smartRecord->enabled != 0, smartRecord->errorCount != 0));
    }
    device = *record;
    deviceRecorded = true;
    owner->setVendor(inquiryText(device.vendor, sizeof device.vendor).c_str());
    owner->setModel(inquiryText(device.product, sizeof device.product).c_str());
    owner->setFirmwareLevel(inquiryText(device.revision, sizeof device.revision).c_str());
    // Usage 3 gives state 2 and usage 2 gives state 6; any other usage leaves the state the owner
    // already has.
    if (device.usage == 3) owner->setDeviceState(2);
    if (device.usage == 2) owner->setDeviceState(6);
    // The upper half goes first, and the bytes are swapped within each half: 0x1122334455667788 is
    // passed as 0x44332211 and 0x88776655. The do-not-query list uses the WWN unswapped, as the
    // record holds it.
    owner->setWwn(swapBytes(uint32_t(device.wwn >> 32)), swapBytes(uint32_t(device.wwn)));
    readSerialNumber();
    if (hardDrive != nullptr) reserveChunks();

    ChannelC* channel = owner->getChannel();
    if (channel != nullptr) {
        kyx::debugLog("\nKyxPhysicalDeviceAttach::setKyxInfo(): chan=%d, id=%d", int(owner->getChannelId()),
                      int(owner->getDeviceId()));
    } else {
        kyx::debugLog("\nKyxPhysicalDeviceAttach::setKyxInfo(): pChannel == NULL");
    }
    kyx::debugLog("\n    pDevInfoIN->deviceLocation.type == %d", int(device.location.type));
    if (channel != nullptr) kyx::debugLog("\n    pChannel->typeName() == %s", channel->typeName());
    readSasPhys();
}

// Chooses between two ways. Devices whose vendor begins with "VEK" give FRU and serial number in
// their standard INQUIRY data; other hard drives are asked for the unit serial number page. All
// remaining devices are left without a query. A nonzero result of passThrough() means failure, and
// moved tells how many bytes of the reply are valid.
void KyxPhysicalDeviceAttach::readSerialNumber() {
    KyxAdapterC* controller = controllerOf(owner);
    // These three numbers serve the log lines; without a controller the first one is 0.
    const int controllerId = controller != nullptr ? int(controller->getControllerId()) : 0;
    const int channelId = int(owner->getChannelId());
    const int deviceId = int(owner->getDeviceId());
    SCSICommand command;
    uint32_t moved = 0;

    // Comes before the hard-drive test, so enclosures of this vendor are covered too. This branch
    // returns without touching the do-not-query list, so a failed command is tried again the next
    // time.
    if (beginsWith(owner->getVendor(), "VEK")) {
        command.initInquiry(0, 255, false);
        if (kyx::passThrough(owner, command, moved) != 0) return;
        const kyx::VekIdentity identity = kyx::vekIdentityOf(command.getReadData().Ptr(), moved);
        if (identity.fruNumber) owner->setFruNumber(identity.fruNumber->c_str());
        if (identity.serialNumber) owner->setSerialNumber(identity.serialNumber->c_str());
        return;
    }
    if (hardDrive == nullptr) return;
    if (kyx::inDoNotQueryList(device.wwn)) {
        kyx::debugLog("Device %d/%d/%d skipped for serial number query.\n", controllerId, channelId, deviceId);
        return;
    }
    // A VPD page: its header first, then the whole page by the length the header reports.
    auto readPage = [&](uint8_t page) {
        // The header of a VPD page is 4 bytes long, and its length field does not count them. A
        // reported length of 20 therefore leads to a second request of 24 bytes. Both requests use
        // the same command object and the same moved, so after success these describe the whole
        // page.
        command.initInquiry(page, 4, true);
        if (kyx::passThrough(owner, command, moved) != 0) return false;
        const size_t length = kyx::vpdPageLength(command.getReadData().Ptr(), moved);
        command.initInquiry(page, uint32_t(length + 4), true);
        return kyx::passThrough(owner, command, moved) == 0;
    };
    // Page 0x00 lists the pages the drive supports, and 0x80, the unit serial number, is requested
    // just when it is in that list. The list has to be checked before the second readPage(), which
    // replaces the reply.
    if (readPage(0x00) && kyx::vpdPageListed(command.getReadData().Ptr(), moved, 0x80)) {
        if (readPage(0x80)) {
            const bool only8 = beginsWith(owner->getVendor(), "SEAGATE");
            owner->setSerialNumber(kyx::unitSerialNumberOf(command.getReadData().Ptr(), moved, only8).c_str());
            return;
        }
        kyx::debugLog("Device %d/%d/%d page80 read failed.\n", controllerId, channelId, deviceId);
    } else {
        kyx::debugLog("Device %d/%d/%d page80 not supported.\n", controllerId, channelId, deviceId);
    }
    // Three cases end here: page 0x00 could not be read, it does not list 0x80, or reading 0x80
    // failed. Nothing in this code takes an entry out again, so the drive is skipped for the rest
    // of the process.
    kyx::debugLog("Adding device %d/%d/%d to do not query list.\n", controllerId, channelId, deviceId);
    kyx::addToDoNotQueryList(device.wwn);
}

// Keeps one reserved chunk at the front of the drive and one at its end. Existing ones are looked
// up first, so that another call with a new record adjusts the end chunk instead of adding a
// second pair.
void KyxPhysicalDeviceAttach::reserveChunks() {
    constexpr int32_t kReserved = 1;
    ChunkC* front = nullptr;
    ChunkC* end = nullptr;
    for (StorObjectC* child : hardDrive->getChildList()) {
        if (!child->isInstanceOf("HardDriveChunk")) continue;
        auto* chunk = static_cast<ChunkC*>(child);
        if (chunk->getChunkType() != kReserved) continue;
        // The start block tells the two apart: 0 is the front chunk, anything else the end chunk.
        // The first match of each kind is used and further ones are ignored.
        if (chunk->getStartBlock() == 0) {
            if (front == nullptr) front = chunk;
        } else if (end == nullptr) {
            end = chunk;
        }
    }
    if (front == nullptr) new HardDriveChunk(hardDrive, 0, 128, kReserved, 0, 0);
    // The position and size given here are placeholders that the lines below replace, for a new
    // chunk as for one that was found.
    if (end == nullptr) end = new HardDriveChunk(hardDrive, 1, 0, kReserved, 0, 0);
    // What lies past the usable blocks (and the controller's 128-block margin) is the controller's.
    const uint64_t usableEnd = device.numUsableBlocks + 128;
    end->setStartBlock(usableEnd);
    // With 1000000 blocks, 990000 of them usable, the end chunk starts at 990128 and has 9872
    // blocks. The comparison comes first because the unsigned subtraction would wrap when the
    // margin reaches past the drive: 1000 blocks, all usable, give 1128 and so a count of 0.
    end->setBlockCount(device.numBlocks > usableEnd ? device.numBlocks - usableEnd : 0);
    hardDrive->setBlockCount(device.numBlocks);
    hardDrive->setBlockSize(device.blockSize);
}

// Asks the controller for the two phys of a drive on a SAS channel and adds them as children of
// the device. On another channel, without a channel or after a failed call, the addresses and
// children stay as they are.
void KyxPhysicalDeviceAttach::readSasPhys() {
    ChannelC* channel = owner->getChannel();
    if (channel == nullptr || !channel->isInstanceOf("SasChannel")) {
        kyx::debugLog("\nKyxPhysicalDeviceAttach::setKyxInfo(): pChannel->isInstanceOf(\"SasChannel\") == FALSE");
        return;
    }
    kyx::debugLog("\n    pChannel->isInstanceOf(\"SasChannel\") == TRUE");
    KyxAdapterC* controller = controllerOf(owner);
    KYX_DISK_SAS_PHY first{}, second{};
    const KYX_STATUS status =
        KyxGetDiskSasPhyInfo(controller != nullptr ? controller->getHandle() : nullptr, &device, &first, &second);
    if (status != KYX_STS_SUCCESS) {
        kyx::debugLog("\n    KyxGetDiskSasPhyInfo() == %d (kyxStatus)", int(status));
        return;
    }
    kyx::debugLog("\n    KyxGetDiskSasPhyInfo() == KYX_STS_SUCCESS");
    // The record holds each address as bytes with the most significant first, so they are put
    // together by hand; copying them into an integer would depend on the host.
    sasAddress1 = bigEndian(first.sasAddress);
    sasAddress2 = bigEndian(second.sasAddress);
    owner->addChild(new SASPhyC(SASPhyC::Form::DiskPhy, reinterpret_cast<const uint8_t*>(&first), sizeof first), true);
    // A second address of 0 means there is no second phy to show, so a drive with one address gets
    // one child. The first is added without such a test.
    if (sasAddress2 != 0)
        owner->addChild(new SASPhyC(SASPhyC::Form::DiskPhy, reinterpret_cast<const uint8_t*>(&second), sizeof second),
                        true);
}

// ---- KyxEnclosureAttach ---------------------------------------------------------------------------------

namespace kyx {

// Translates single values, not a bit mask: 3 is not read as 1 and 2 together but falls to 128,
// the answer for anything unlisted in all three functions.
int32_t safteFanStatus(uint8_t status) {
    switch (status) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    default: return 128;
    }
}

// The results do not follow the order of the inputs, as 16 gives 33 and 32 gives 32, so the table
// cannot be replaced by arithmetic.
int32_t saftePowerSupplyStatus(uint8_t status) {
    switch (status) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 16;
    case 8: return 17;
    case 16: return 33;
    case 32: return 32;
    default: return 128;
    }
}

// A status of 0 is not listed either and gives 128.
int32_t safteDoorLockStatus(uint8_t status) {
    if (status == 1) return 0;
    if (status == 2) return 1;
    return 128;
}

}  // namespace kyx

// The base constructor has already linked the attachment and filled in the owner when this body
// runs. Setting taken changes the caller's record, which is why it arrives as a non-const
// reference. The items can be built at once, since the record brings configuration and status
// along.
KyxEnclosureAttach::KyxEnclosureAttach(PhysicalDeviceC* owner, const KYX_STORAGE_DEVICE* device,
                                       KyxSafteRecord& safte)
    : KyxPhysicalDeviceAttach(owner, device, nullptr) {
    traceConstruct("KyxEnclosureAttach");
    safte.taken = true;
    setEnclosureId(safte.index);
    buildSafteItems(safte);
}

// Takes nothing but the index from the SES record: no items are built here and the record is not
// marked. FRU texts come later, through readFruTexts().
KyxEnclosureAttach::KyxEnclosureAttach(PhysicalDeviceC* owner, const KYX_STORAGE_DEVICE* device,
                                       const KyxSesRecord& ses)
    : KyxPhysicalDeviceAttach(owner, device, nullptr) {
    traceConstruct("KyxEnclosureAttach");
    setEnclosureId(ses.index);
}

KyxEnclosureAttach::~KyxEnclosureAttach() { traceDestruct("KyxEnclosureAttach"); }

bool KyxEnclosureAttach::isInstanceOf(const char* name) const {
    return named(name, "KyxEnclosureAttach") || KyxPhysicalDeviceAttach::isInstanceOf(name);
}

const char* KyxEnclosureAttach::typeName() const { return "KyxEnclosureAttach"; }

// Creates the enclosure's fans, sensors, power supplies and slots from one SAF-TE record. An owner
// that is not a SafteEnclosureC gets none of them.
void KyxEnclosureAttach::buildSafteItems(const KyxSafteRecord& safte) {
    auto* enclosure = dynamic_cast<SafteEnclosureC*>(getOwner());
    if (enclosure == nullptr) return;
    const KYX_SAFTE_CONFIG& config = safte.config;
    const KYX_SAFTE_STATUS& status = safte.status;
    enclosure->setSpeakerPresent(config.speakerPresent != 0);
    enclosure->setDoorLockPresent(config.doorLockPresent != 0);
    enclosure->setSpeakerStatus(status.speakerStatus != 0 ? 1 : 0);
    enclosure->setDoorLockStatus(kyx::safteDoorLockStatus(status.doorLockStatus));
    enclosure->setTempOutOfRange(status.tempOutOfRange != 0);
    // The counts are what the enclosure reports, while they index arrays in the status record;
    // each of the four is capped at kMaxItems before its loop.
    const uint32_t fans = std::min<uint32_t>(config.numFans, kMaxItems);
    for (uint32_t i = 0; i < fans; ++i)
        new SafteFanC(enclosure, kyx::safteFanStatus(status.fanStatus[i]), EnclosureC::kAutoNumber);
    const uint32_t sensors = std::min<uint32_t>(config.numTempSensors, kMaxItems);
    // Bit i of the mask belongs to sensor i: a mask of 5 flags sensors 0 and 2. The shift needs
    // kMaxItems to stay within the width of the mask.
    for (uint32_t i = 0; i < sensors; ++i)
        new SafteTempSensorC(enclosure, status.temperatures[i], ((status.overTempMask >> i) & 1u) != 0,
                             EnclosureC::kAutoNumber);
    const uint32_t supplies = std::min<uint32_t>(config.numPowerSupplies, kMaxItems);
    for (uint32_t i = 0; i < supplies; ++i)
        new SaftePowerSupplyC(enclosure, kyx::saftePowerSupplyStatus(status.powerSupplyStatus[i]),
                              EnclosureC::kAutoNumber);
    const uint32_t slots = std::min<uint32_t>(config.numSlots, kMaxItems);
    // The top byte of the 32-bit status is what the slot receives: 0x05000012 gives 5.
    for (uint32_t i = 0; i < slots; ++i)
        new SafteSlotC(enclosure, status.slots[i].scsiId, status.slots[i].status >> 24, EnclosureC::kAutoNumber);
}

// Adds FRU texts to the items of one enclosure model. The constructors do not call it: the
// enclosure must already have its scsiPassThru method, besides the vendor and model set by
// setKyxInfo(), or the call returns without reading.
void KyxEnclosureAttach::readFruTexts() {
    auto* enclosure = dynamic_cast<EnclosureC*>(getOwner());
    if (enclosure == nullptr || !beginsWith(enclosure->getVendor(), "VEK") ||
        !beginsWith(enclosure->getModel(), "TLM600") || enclosure->findMethod("scsiPassThru") == nullptr)
        return;
    SCSICommand page1, page7;
    uint32_t length1 = 0, length7 = 0;
    // Page 1 describes the configuration and page 7 holds the element descriptors. The sizes are
    // upper limits; the lengths returned tell the parser how much really arrived.
    page1.initReadSES(1, 512);
    page7.initReadSES(7, 2048);
    // The texts can be assigned to items just with both pages at hand, so one failure leaves all
    // items unchanged.
    if (kyx::passThrough(enclosure, page1, length1) != 0 || kyx::passThrough(enclosure, page7, length7) != 0) return;
    for (const kyx::FruTexts& fru :
         kyx::fruTextsOf(page1.getReadData().Ptr(), length1, page7.getReadData().Ptr(), length7)) {
        EnclosureItemC* item = enclosure->findItem(fru.itemType, fru.itemNumber);
        // An item that already exists is reused, so its other data stays; a new one is made when
        // no item has this type and number.
        if (item == nullptr) item = new EnclosureItemC(enclosure, fru.itemType, fru.itemNumber);
        item->setFruInfo(new FruInfo(fru.partNumber.c_str(), fru.serialNumber.c_str(), fru.vendor.c_str(),
                                     fru.dateOfManufacture.c_str(), fru.type.c_str()));
    }
}
