/*
 * Implements the devices on a controller's channels, from the common base to hard drives, tapes,
 * CD-ROMs and other types, plus the SAS phy node. The base holds identity texts, state and a world
 * wide name whose text form is rebuilt whenever one of its two words is set. A hard drive also
 * works out its free space: it starts with one extent covering the drive, subtracts the
 * controller's reservations and its chunks, and then answers searches for a fitting extent.
 * Operations on the device return Ret(-1) here and are left to derived classes.
 */
#include "storlib/PhysicalDevice.h"

#include <cstdio>
#include <cstring>

#include "storlib/Adapter.h"
#include "storlib/Channel.h"
#include "storlib/FixedText.h"
#include "storlib/LogicalDrive.h"
#include "storlib/Debug.h"
#include "storlib/Writer.h"

namespace {

// Stands for an address component that is not given; a device address must carry it for array and
// logical drive.
constexpr uint32_t kUnset = 0x7FFFFFFF;

bool named(const char* name, const char* expected) { return name != nullptr && std::strcmp(name, expected) == 0; }

}  // namespace

// ---- PhysicalDevice --------------------------------------------------------------------------------------

PhysicalDevice::PhysicalDevice(Adapter* c, Channel* ch, int id, EnumPhysicalDeviceType type, const char* vendorText,
                               const char* modelText, const char* serialText, const char* firmwareText,
                               EnumPhysicalDeviceState st, const char* fruText)
    : controller(c),
      channel(ch),
      deviceID(id),
      deviceType(type),
      state(st),
      interfaceType(ch != nullptr ? ch->getChannelType() : EnumChannelType(0)) {
    // Each text is cut to its field and always terminated, and a null pointer gives an empty text.
    // The strcmp calls in operator== depend on that termination.
    copyFixedText(vendor, vendorText);
    copyFixedText(model, modelText);
    copyFixedText(serialNumber, serialText);
    copyFixedText(firmwareLevel, firmwareText);
    copyFixedText(fruNumber, fruText);
    // Fills the text form at construction, since otherwise it would exist only after one of the
    // word setters had run.
    updateWWN();
    traceConstruct("Physical Device");
}

// Controller and channel are copied as pointers, so both devices then refer to the same objects.
PhysicalDevice& PhysicalDevice::operator=(const PhysicalDevice& other) {
    RaidObject::operator=(other);
    controller = other.controller;
    channel = other.channel;
    deviceID = other.deviceID;
    deviceType = other.deviceType;
    std::memcpy(vendor, other.vendor, sizeof vendor);
    std::memcpy(model, other.model, sizeof model);
    std::memcpy(serialNumber, other.serialNumber, sizeof serialNumber);
    std::memcpy(firmwareLevel, other.firmwareLevel, sizeof firmwareLevel);
    std::memcpy(fruNumber, other.fruNumber, sizeof fruNumber);
    state = other.state;
    wwn0 = other.wwn0;
    wwn1 = other.wwn1;
    // Must follow the copies of both words, because the text is derived from them rather than
    // copied.
    updateWWN();
    itNexusLossTime = other.itNexusLossTime;
    itNexusLossTimeChangeable = other.itNexusLossTimeChangeable;
    interfaceType = other.interfaceType;
    return *this;
}

PhysicalDevice::~PhysicalDevice() { traceDestruct("PhysicalDevice"); }

// Needs both a controller and a channel, since their IDs form part of the address. Device 4 on
// channel 0 of adapter 1 matches 1, unset, unset, 0, 4, which is the form Chunk::getPhysicalDevice
// looks up.
bool PhysicalDevice::operator==(const Addr& a) const {
    return controller != nullptr && channel != nullptr && a.getAdapterID() == uint32_t(controller->getAdapterID()) &&
           a.getArrayID() == kUnset && a.getLogicalDriveID() == kUnset &&
           a.getChannelID() == uint32_t(channel->getChannelID()) && a.getDeviceID() == uint32_t(deviceID);
}

// Texts are compared by content but controller and channel by pointer. The world wide name and the
// nexus loss settings are not considered.
bool PhysicalDevice::operator==(const PhysicalDevice& other) const {
    return controller == other.controller && channel == other.channel && deviceID == other.deviceID &&
           deviceType == other.deviceType && std::strcmp(vendor, other.vendor) == 0 &&
           std::strcmp(model, other.model) == 0 && std::strcmp(serialNumber, other.serialNumber) == 0 &&
           std::strcmp(firmwareLevel, other.firmwareLevel) == 0 && std::strcmp(fruNumber, other.fruNumber) == 0 &&
           state == other.state;
}

// Falls back to the base class, so a derived device answers to PhysicalDevice as well as to its
// own name.
bool PhysicalDevice::isInstanceOf(const char* name) const {
    return named(name, "PhysicalDevice") || RaidObject::isInstanceOf(name);
}

void PhysicalDevice::writeTo(Writer* w) const {
    w->writeAttribute("deviceID", deviceID);
    w->writeAttribute("deviceType", int(deviceType));
    w->writeAttribute("vendor", static_cast<char*>(vendor));
    w->writeAttribute("model", static_cast<char*>(model));
    w->writeAttribute("serialNumber", static_cast<char*>(serialNumber));
    w->writeAttribute("firmwareLevel", static_cast<char*>(firmwareLevel));
    w->writeAttribute("fruNumber", static_cast<char*>(fruNumber));
    w->writeAttribute("state", int(state));
    w->writeAttribute("maxSpeed", int(enumeratedSetSpeed));
    w->writeAttribute("negotiatedSpeed", int(enumeratedNegotiatedSpeed));
    w->writeAttribute("wwn0", wwn0);
    w->writeAttribute("wwn1", wwn1);
    w->writeAttribute("wwn", static_cast<char*>(wwn));
    w->writeAttribute("I_T_nexusLossTime", itNexusLossTime);
    w->writeAttribute("I_T_nexusLossTimeChangeable", itNexusLossTimeChangeable);
    w->writeAttribute("interfaceType", int(interfaceType));
    w->writeAttribute("sataPort", sataPort);
}

// Defaults for devices without an implementation of their own: the arguments are ignored and
// nothing changes.
Ret PhysicalDevice::setState(EnumPhysicalDeviceState) { return Ret(-1); }
Ret PhysicalDevice::setITNexusLossTime(uint16_t) { return Ret(-1); }
Ret PhysicalDevice::scsiPassThruCommand(SCSICommand&) { return Ret(-1); }
Ret PhysicalDevice::upgradeFirmware(const char*, bool) { return Ret(-1); }
Ret PhysicalDevice::identifyDevice(bool) { return Ret(-1); }

// The text setters share the cutting and null handling of the constructor, and the rest of the
// field is zero-filled so nothing of a longer old text stays behind.
void PhysicalDevice::setVendor(const char* text) { copyFixedText(vendor, text); }
void PhysicalDevice::setModel(const char* text) { copyFixedText(model, text); }
void PhysicalDevice::setSerialNumber(const char* text) { copyFixedText(serialNumber, text); }
void PhysicalDevice::setFirmwareLevel(const char* text) { copyFixedText(firmwareLevel, text); }
void PhysicalDevice::setFruNumber(const char* text) { copyFixedText(fruNumber, text); }

// Set each word through its setter: writing wwn0 or wwn1 directly would leave the text form stale
// until the next updateWWN.
void PhysicalDevice::setWWN0(uint32_t w) {
    wwn0 = w;
    updateWWN();
}

void PhysicalDevice::setWWN1(uint32_t w) {
    wwn1 = w;
    updateWWN();
}

// Prints each word's bytes from lowest to highest, wwn0 first. With wwn0 0x04030201 and wwn1
// 0x08070605 the text is 0102030405060708, always sixteen hexadecimal digits.
void PhysicalDevice::updateWWN() {
    std::snprintf(wwn, sizeof wwn, "%02X%02X%02X%02X%02X%02X%02X%02X", unsigned(wwn0 & 0xFF),
                  unsigned((wwn0 >> 8) & 0xFF), unsigned((wwn0 >> 16) & 0xFF), unsigned(wwn0 >> 24),
                  unsigned(wwn1 & 0xFF), unsigned((wwn1 >> 8) & 0xFF), unsigned((wwn1 >> 16) & 0xFF),
                  unsigned(wwn1 >> 24));
}

// ---- FreeSpaceVector -------------------------------------------------------------------------------------

FreeSpaceVector::FreeSpaceVector() : list{FreeSpace{}} {}

// Meant for a fresh vector: it changes only the count of the first extent and the largest count,
// so starts and further extents left by earlier subtractions would remain. InitFreeSpace therefore
// replaces the vector before calling it.
void FreeSpaceVector::SetNumSectors(uint64_t n) {
    if (list.empty()) list.push_back(FreeSpace{});
    list[0].count = n;
    bigCount = n;
}

// Removes a used range from every free extent it touches, shrinking, splitting or emptying them,
// then finds the largest again. Ends are inclusive, so an extent may reach the highest 64-bit
// sector without overflow. Sectors that are already gone can be subtracted again without effect.
void FreeSpaceVector::SubtractUsedSpace(uint64_t start, uint64_t count) {
    // An empty range has no last sector, and count - 1 below would wrap around.
    if (count == 0) return;
    // A range running past the end of the sector space ends at the last sector.
    uint64_t last = count - 1 > ~uint64_t(0) - start ? ~uint64_t(0) : start + count - 1;
    // Walks by index because the split case appends to the list, which may move its storage.
    for (size_t i = 0; i < list.size(); ++i) {
        FreeSpace& e = list[i];
        // An emptied extent has no last sector either; the end computed next would be wrong for
        // it.
        if (e.count == 0) continue;
        uint64_t end = e.start + e.count - 1;
        // The used range begins behind this extent.
        if (start > end) continue;
        // The range begins inside the extent, so a left part always survives.
        if (start > e.start) {
            if (last < end) {
                // The used range lies inside the extent: keep the left part, append the right part.
                FreeSpace right{last + 1, end - last};
                // For extent 0 to 99 and used range 20 to 29, the left part gets 20 sectors and
                // the right part starts at 30 with 70.
                e.count = start - e.start;
                list.push_back(right);
                // The free extents never overlap, so a range enclosed by one cannot touch another.
                // Leaving here also avoids using e, which push_back may have invalidated.
                break;
            }
            // The range runs to the extent's end or beyond, so only the left part stays: using 90
            // onward of 0 to 99 leaves 90 sectors.
            e.count = start - e.start;
        } else if (last < e.start) {
            // The range ends before this extent begins.
            continue;
        } else if (last < end) {
            // Only the front is used: taking 0 to 9 from 0 to 99 leaves start 10 and count 90.
            e.start = last + 1;
            e.count = end - last;
        } else {
            // The extent is covered completely. It is kept as an empty entry instead of being
            // erased, so the loop index stays valid; later passes skip it by its zero count.
            e = FreeSpace{0, 0};
        }
    }
    // Searched from scratch, because the former largest extent may have just shrunk. The first of
    // equally large extents wins, and start and count are both zero when nothing is free.
    bigStart = 0;
    bigCount = 0;
    for (const FreeSpace& e : list) {
        if (e.count > bigCount) {
            bigStart = e.start;
            bigCount = e.count;
        }
    }
}

// Both parameters are results, and count is also the request. Zero asks for the largest extent;
// other values ask for the smallest one that is big enough. With extents of 50, 200 and 120
// sectors, a request for 100 returns the one of 120, and count becomes 120, not 100.
void FreeSpaceVector::FindAdequate(uint64_t& start, uint64_t& count) const {
    if (count == 0) {
        start = bigStart;
        count = bigCount;
        return;
    }
    const FreeSpace* best = nullptr;
    for (const FreeSpace& e : list) {
        // Extents of 0xFFFFFFFF sectors or more are passed over in this search, though not in the
        // one for the largest. Among equal sizes the earlier extent is kept.
        if (e.count >= count && e.count < 0xFFFFFFFF && (best == nullptr || e.count < best->count)) best = &e;
    }
    // Callers should test count for failure, because a start of zero can also belong to a real
    // extent.
    start = best != nullptr ? best->start : 0;
    count = best != nullptr ? best->count : 0;
}

// ---- HardDrive -------------------------------------------------------------------------------------------

HardDrive::HardDrive(Adapter* c, Channel* ch, int id, uint32_t sectors, EnumPhysicalDeviceState st,
                     const char* vendorText, const char* modelText, const char* serialText, const char* firmwareText,
                     bool pfa, EnumHardDriveCacheMode cacheMode, bool cacheSupported, bool selfTest,
                     bool osPartition, const char* fruText, bool pfaSupport)
    : PhysicalDevice(c, ch, id, EnumPhysicalDeviceType(0), vendorText, modelText, serialText, firmwareText, st,
                     fruText),
      size(sectors),
      pfaError(pfa),
      writeCacheEnable(cacheMode),
      writeCacheEnableSupported(cacheSupported),
      selfTestSupported(selfTest),
      OSPartition(osPartition),
      pfaSupported(pfaSupport) {
    traceConstruct("HardDrive");
}

HardDrive::~HardDrive() { traceDestruct("HardDrive"); }

// Extends the base comparison with the drive's own fields; pfaSupported is not among them.
bool HardDrive::operator==(const HardDrive& other) const {
    return PhysicalDevice::operator==(other) && size == other.size && pfaError == other.pfaError &&
           writeCacheEnable == other.writeCacheEnable && writeCacheEnableSupported == other.writeCacheEnableSupported &&
           selfTestSupported == other.selfTestSupported && OSPartition == other.OSPartition;
}

bool HardDrive::isInstanceOf(const char* name) const {
    return named(name, "HardDrive") || PhysicalDevice::isInstanceOf(name);
}

// The base attributes come first, followed by those of the hard drive.
void HardDrive::writeTo(Writer* w) const {
    PhysicalDevice::writeTo(w);
    w->writeAttribute("size", int(size));
    w->writeAttribute("pfaError", pfaError);
    w->writeAttribute("pfaSupported", pfaSupported);
    w->writeAttribute("writeCacheEnable", int(writeCacheEnable));
    w->writeAttribute("writeCacheEnableSupported", writeCacheEnableSupported);
    w->writeAttribute("selfTestSupported", selfTestSupported);
    w->writeAttribute("OSPartition", OSPartition);
}

Ret HardDrive::readSector(uint32_t, uint32_t, char**) { return Ret(-1); }
Ret HardDrive::downHardDrive(bool) { return Ret(-1); }
Ret HardDrive::format() { return Ret(-1); }
Ret HardDrive::setWriteCacheEnable(bool) { return Ret(-1); }
Ret HardDrive::initializeHardDrive() { return Ret(-1); }
Ret HardDrive::spin(bool) { return Ret(-1); }
// The base answer is the zero value of the enum; a derived class that knows about spares overrides
// it.
EnumSpareType HardDrive::getSpareType() const { return EnumSpareType(0); }

// Chunks must already be attached as children, since the result is a snapshot that later tree
// changes do not update. For 1000 sectors with 10 reserved in front and 20 at the end, 10 to 979
// remain; a chunk at 10 with 100 sectors then leaves 870 starting at 110.
void HardDrive::InitFreeSpace(uint64_t n) {
    // Zero means the drive's own recorded size.
    if (n == 0) n = size;
    // Start from the whole drive each time: carrying the extents of an earlier call over would leave a
    // phantom extent past the end of the drive once the end reservation is taken again.
    freeSpace = FreeSpaceVector();
    // Has to precede the subtractions, which can only take sectors away from an existing extent.
    freeSpace.SetNumSectors(n);
    if (controller != nullptr) {
        freeSpace.SubtractUsedSpace(0, controller->getReservedInBeginning());
        uint64_t r = controller->getReservedInEnd();
        // Without this test a reservation larger than the drive would make n - r wrap to a huge
        // start sector. In that case no end reservation is taken.
        if (n >= r) freeSpace.SubtractUsedSpace(n - r, r);
    }
    // Looks at direct children only and skips those that are not chunks.
    for (RaidObject* child : children) {
        if (child->isInstanceOf("Chunk")) {
            auto* chunk = static_cast<Chunk*>(child);
            freeSpace.SubtractUsedSpace(chunk->getStartSector(), chunk->getNumSector());
        }
    }
}

// ---- TapeDrive, CDROMDrive, OtherDevice ------------------------------------------------------------------

TapeDrive::TapeDrive(Adapter* c, Channel* ch, int id, const char* vendorText, const char* modelText,
                     const char* serialText, const char* firmwareText, const char* fruText)
    : PhysicalDevice(c, ch, id, EnumPhysicalDeviceType(1), vendorText, modelText, serialText, firmwareText,
                     EnumPhysicalDeviceState(3), fruText) {}

bool TapeDrive::isInstanceOf(const char* name) const {
    return named(name, "TapeDrive") || PhysicalDevice::isInstanceOf(name);
}

CDROMDrive::CDROMDrive(Adapter* c, Channel* ch, int id, const char* vendorText, const char* modelText,
                       const char* serialText, const char* firmwareText, const char* fruText)
    : PhysicalDevice(c, ch, id, EnumPhysicalDeviceType(5), vendorText, modelText, serialText, firmwareText,
                     EnumPhysicalDeviceState(3), fruText) {}

bool CDROMDrive::isInstanceOf(const char* name) const {
    return named(name, "CDROMDrive") || PhysicalDevice::isInstanceOf(name);
}

OtherDevice::OtherDevice(Adapter* c, Channel* ch, int id, EnumPhysicalDeviceType type, const char* vendorText,
                         const char* modelText, const char* serialText, const char* firmwareText, const char* fruText)
    : PhysicalDevice(c, ch, id, type, vendorText, modelText, serialText, firmwareText, EnumPhysicalDeviceState(3),
                     fruText) {}

bool OtherDevice::isInstanceOf(const char* name) const {
    return named(name, "OtherDevice") || PhysicalDevice::isInstanceOf(name);
}

// Picks the serialized name from the device type, so type 8 is written as MediaChanger. Types 0, 1
// and 5 belong to HardDrive, TapeDrive and CDROMDrive; given to this class they end up as
// UnknownDevice, like other unlisted values.
const char* OtherDevice::serializedName() const {
    switch (int(deviceType)) {
        case 2: return "Printer";
        case 4: return "WormDrive";
        case 6: return "Scanner";
        case 7: return "OpticalDrive";
        case 8: return "MediaChanger";
        case 9: return "CommDevice";
        default: return "UnknownDevice";
    }
}

// ---- SASPhy ----------------------------------------------------------------------------------------------

SASPhy::SASPhy(uint8_t phy, const char* address, uint8_t initiator, uint8_t target, uint8_t attachedPhy,
               const char* attachedAddress, uint8_t attachedInitiator, uint8_t attachedTarget, int deviceType,
               int negRate, int progMin, int progMax, int hwMin, int hwMax, uint8_t changeCount, bool isVirtual,
               uint8_t timeout, int routing)
    : phyID(phy),
      initiatorProtocols(initiator),
      targetProtocols(target),
      attachedPhyID(attachedPhy),
      attachedInitiatorProtocols(attachedInitiator),
      attachedTargetProtocols(attachedTarget),
      attachedDeviceType(deviceType),
      negPhyLinkRate(negRate),
      progMinPhyLinkRate(progMin),
      progMaxPhyLinkRate(progMax),
      hwMinPhyLinkRate(hwMin),
      hwMaxPhyLinkRate(hwMax),
      phyChangeCount(changeCount),
      virtualPhy(isVirtual),
      pathTimeout(timeout),
      routingType(routing) {
    // The addresses are copied into the node, so the caller's buffers need not outlive the call. A
    // null address becomes an empty text.
    copyFixedText(sasAddress, address);
    copyFixedText(attachedSASAddress, attachedAddress);
}

bool SASPhy::isInstanceOf(const char* name) const { return named(name, "SASPhy") || RaidObject::isInstanceOf(name); }

// The one-byte fields are converted to int, so they are handed to the writer as numbers rather
// than as character types.
void SASPhy::writeTo(Writer* w) const {
    w->writeAttribute("phyID", int(phyID));
    w->writeAttribute("SASaddress", static_cast<char*>(sasAddress));
    w->writeAttribute("initiatorProtocols", int(initiatorProtocols));
    w->writeAttribute("targetProtocols", int(targetProtocols));
    w->writeAttribute("attachedPhyID", int(attachedPhyID));
    w->writeAttribute("attachedSASaddress", static_cast<char*>(attachedSASAddress));
    w->writeAttribute("attachedInitiatorProtocols", int(attachedInitiatorProtocols));
    w->writeAttribute("attachedTargetProtocols", int(attachedTargetProtocols));
    w->writeAttribute("attachedDeviceType", attachedDeviceType);
    w->writeAttribute("negPhyLinkRate", negPhyLinkRate);
    w->writeAttribute("progMinPhyLinkRate", progMinPhyLinkRate);
    w->writeAttribute("progMaxPhyLinkRate", progMaxPhyLinkRate);
    w->writeAttribute("hwMinPhyLinkRate", hwMinPhyLinkRate);
    w->writeAttribute("hwMaxPhyLinkRate", hwMaxPhyLinkRate);
    w->writeAttribute("phyChangeCount", int(phyChangeCount));
    w->writeAttribute("virtualPhy", virtualPhy);
    w->writeAttribute("pathTimeout", int(pathTimeout));
    w->writeAttribute("routingType", routingType);
}
