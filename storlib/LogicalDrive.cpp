/*
 * Implements the tree nodes for RAID volumes and for the extents they are built from. Nodes answer
 * to an address or a class name and write themselves out as attributes. A logical drive finds its
 * member drives through the chunks below it, and a chunk finds its device by climbing to its
 * controller and asking the root for a full address. The management operations on the base class
 * only return Ret(-1), leaving derived classes to supply real ones.
 */
#include "storlib/LogicalDrive.h"

#include <cstring>

#include "storlib/Adapter.h"
#include "storlib/Array.h"
#include "storlib/Debug.h"
#include "storlib/Writer.h"

namespace {

// Marks an address component that does not apply. Comparisons test for it explicitly, so an
// address naming more than the node does not match.
constexpr uint32_t kUnset = 0x7FFFFFFF;

// Compares the characters rather than the pointers, and a null name matches nothing.
bool named(const char* name, const char* expected) { return name != nullptr && std::strcmp(name, expected) == 0; }

}  // namespace

// ---- LogicalDrive ----------------------------------------------------------------------------------------

LogicalDrive::LogicalDrive(Adapter* c, Array* a, int id, EnumLogicalDeviceState st, EnumRaidLevel level,
                           uint32_t data, uint32_t parity, bool blocked, EnumLogicalDriveCacheMode writeCache,
                           bool lastDrive, bool osPartition)
    : controller(c),
      array(a),
      logicalDriveID(id),
      state(st),
      raidLevel(level),
      dataSpace(widenSectors(data)),
      paritySpace(widenSectors(parity)),
      blockedAccess(blocked),
      writeCacheMode(writeCache),
      lastDriveInArray(lastDrive),
      OSPartition(osPartition) {
    traceConstruct("LogicalDrive");
}

LogicalDrive::LogicalDrive(Adapter* c, int id) : controller(c), logicalDriveID(id) {
    traceConstruct("LogicalDrive");
}

LogicalDrive::LogicalDrive(Adapter* c, Array* a, int id, EnumLogicalDeviceState st, EnumRaidLevel level)
    : controller(c), array(a), logicalDriveID(id), state(st), raidLevel(level) {
    traceConstruct("LogicalDrive");
}

LogicalDrive::LogicalDrive() { traceConstruct("LogicalDrive"); }

LogicalDrive::~LogicalDrive() { traceDestruct("LogicalDrive"); }

// Matches only an address that stops at the logical drive: channel and device must be unset. A
// drive without an array expects the array component to be unset too, so drive 2 on adapter 1 with
// no array matches adapter 1, logical drive 2 and everything else unset. Without a controller no
// address matches.
bool LogicalDrive::operator==(const Addr& a) const {
    if (controller == nullptr || a.getAdapterID() != uint32_t(controller->getAdapterID())) return false;
    uint32_t arrayID = array != nullptr ? uint32_t(array->getArrayID()) : kUnset;
    return a.getArrayID() == arrayID && a.getLogicalDriveID() == uint32_t(logicalDriveID) &&
           a.getChannelID() == kUnset && a.getDeviceID() == kUnset;
}

// Controller and array are compared as pointers, so equal drives hanging under different Adapter
// objects count as different. Stripe size, read cache mode, snapshot data and mount texts take no
// part.
bool LogicalDrive::operator==(const LogicalDrive& other) const {
    return controller == other.controller && array == other.array && logicalDriveID == other.logicalDriveID &&
           state == other.state && raidLevel == other.raidLevel && dataSpace == other.dataSpace &&
           paritySpace == other.paritySpace && blockedAccess == other.blockedAccess &&
           writeCacheMode == other.writeCacheMode && lastDriveInArray == other.lastDriveInArray &&
           OSPartition == other.OSPartition;
}

// Tries its own name first and then the base class, so a derived drive also answers to the names
// of its ancestors.
bool LogicalDrive::isInstanceOf(const char* name) const {
    return named(name, "LogicalDrive") || RaidObject::isInstanceOf(name);
}

// The two sizes are written through the 32-bit getters. A count widened by widenSectors comes out
// as it went in, the all-ones marker included, as 0xFFFFFFFF.
void LogicalDrive::writeTo(Writer* w) const {
    w->writeAttribute("logicalDriveID", logicalDriveID);
    w->writeAttribute("state", int(state));
    w->writeAttribute("raidLevel", int(raidLevel));
    w->writeAttribute("dataSpace", getDataSpace());
    w->writeAttribute("paritySpace", getParitySpace());
    w->writeAttribute("blockedAccess", blockedAccess);
    w->writeAttribute("writeCacheMode", int(writeCacheMode));
    w->writeAttribute("lastDriveInArray", lastDriveInArray);
    w->writeAttribute("OSPartition", OSPartition);
    w->writeAttribute("stripeSize", stripeSize);
}

// No constructor takes a read cache mode, so this stays at its zero value unless a derived class
// sets it.
EnumLogicalDriveCacheMode LogicalDrive::getReadCacheMode() const { return readCacheMode; }
// These defaults ignore their arguments and change nothing. They are virtual, so a call through a
// LogicalDrive pointer reaches a derived class's version where there is one.
Ret LogicalDrive::verify() { return Ret(-1); }
Ret LogicalDrive::synchronize() { return Ret(-1); }
Ret LogicalDrive::initialize() { return Ret(-1); }
Ret LogicalDrive::getProgress(Progress&) { return Ret(-1); }
Ret LogicalDrive::rebuild() { return Ret(-1); }
Ret LogicalDrive::setName(const char*) { return Ret(-1); }
Ret LogicalDrive::setState(EnumLogicalDeviceState) { return Ret(-1); }
// Uses the same number as kUnset, cast to the enum, so callers must expect a value outside the
// ordinary sub-states.
EnumLogicalDeviceSubState LogicalDrive::getSubState() const { return EnumLogicalDeviceSubState(0x7FFFFFFF); }
Ret LogicalDrive::deleteLogicalDrive() { return Ret(-1); }
Ret LogicalDrive::identifyDevice(bool) { return Ret(-1); }
Ret LogicalDrive::setBlockedAccess(bool) { return Ret(-1); }
Ret LogicalDrive::setTaskPriority(uint32_t, EnumPriorityLevel) { return Ret(-1); }
const char* LogicalDrive::getName() const { return nullptr; }

void LogicalDrive::getHardDrives(std::vector<HardDrive*>& drives) { collectChunkDrives(this, controller, drives); }

// ---- BasicLogicalDrive -----------------------------------------------------------------------------------

BasicLogicalDrive::BasicLogicalDrive(Adapter* c, Array* a, int id, EnumLogicalDeviceState st, EnumRaidLevel level,
                                     uint32_t data, uint32_t parity, bool blocked,
                                     EnumLogicalDriveCacheMode writeCache, bool lastDrive, bool osPartition)
    : LogicalDrive(c, a, id, st, level, data, parity, blocked, writeCache, lastDrive, osPartition) {
    traceConstruct("BasicLogicalDrive");
}

BasicLogicalDrive::~BasicLogicalDrive() { traceDestruct("BasicLogicalDrive"); }

// Answers to its own name, to LogicalDrive and to whatever RaidObject accepts, whereas its
// serialized name stays LogicalDrive.
bool BasicLogicalDrive::isInstanceOf(const char* name) const {
    return named(name, "BasicLogicalDrive") || LogicalDrive::isInstanceOf(name);
}

// ---- Chunk -----------------------------------------------------------------------------------------------

Chunk::Chunk(int channel, int device, uint32_t start, uint32_t count, int res, int grp)
    : channelID(channel), deviceID(device), startSector(start), numSectors(count), reserved(res), group(grp) {
    traceConstruct("Chunk");
}

// Copies every member, including the channel and device that the assignment operator below leaves
// alone.
Chunk::Chunk(const Chunk& other) = default;

// The target keeps its own channelID and deviceID, so assigning moves an extent's description onto
// a chunk that stays on its drive.
Chunk& Chunk::operator=(const Chunk& other) {
    RaidObject::operator=(other);
    startSector = other.startSector;
    numSectors = other.numSectors;
    reserved = other.reserved;
    group = other.group;
    return *this;
}

Chunk::~Chunk() { traceDestruct("Chunk"); }

// Compares just the fields that assignment copies, so two chunks with the same extent on different
// drives are equal. Use the channel and device getters to tell them apart.
bool Chunk::operator==(const Chunk& other) const {
    return startSector == other.startSector && numSectors == other.numSectors && reserved == other.reserved &&
           group == other.group;
}

bool Chunk::isInstanceOf(const char* name) const { return named(name, "Chunk") || RaidObject::isInstanceOf(name); }

void Chunk::writeTo(Writer* w) const {
    w->writeAttribute("channelID", channelID);
    w->writeAttribute("deviceID", deviceID);
    w->writeAttribute("startSector", int(startSector));
    w->writeAttribute("numSectors", int(numSectors));
    w->writeAttribute("reserved", reserved);
    w->writeAttribute("group", group);
}

// Works only once the chunk is linked into the tree, because both the controller and the root are
// reached through parent links.
RaidObject* Chunk::getPhysicalDevice() {
    RaidObject* n = getParent();
    while (n != nullptr && !n->isInstanceOf("Adapter")) n = n->getParent();
    // The climb ran off the top of the tree without meeting a controller, so there is no adapter
    // ID to build an address from.
    if (n == nullptr) return nullptr;
    // The cast relies on the loop having stopped at a node that answers to Adapter.
    auto* controller = static_cast<Adapter*>(n);
    // Array and logical drive are passed as unset because PhysicalDevice::operator== accepts an
    // address only in that form. A chunk on channel 0, device 4 under adapter 1 asks for 1, unset,
    // unset, 0, 4.
    return getRoot()->getObject(uint32_t(controller->getAdapterID()), kUnset, kUnset, uint32_t(channelID),
                                uint32_t(deviceID));
}
