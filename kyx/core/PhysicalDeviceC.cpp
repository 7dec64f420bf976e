/*
 * Links storage devices into an object tree, writes out their attributes and takes them apart
 * without leaving stale pointers behind. Construction runs from the base class outwards: a device
 * joins its channel first, and a hard drive then joins its array. Destruction runs the other way:
 * a hard drive gives up its chunks, array and consumers before the base part deletes what is left
 * and leaves the parent. The link between a hard drive and a logical drive is recorded at both
 * ends, so a change at one end has to be told to the other.
 */
#include "kyx/core/PhysicalDeviceC.h"

#include <algorithm>

#include "kyx/core/ArrayC.h"
#include "kyx/core/AttributeWriter.h"
#include "kyx/core/ChannelC.h"
#include "kyx/core/ChunkC.h"
#include "kyx/core/DeviceInterfaceC.h"
#include "kyx/core/LogicalDriveC.h"
#include "storlib/Addr.h"
#include "storlib/Debug.h"

namespace {

// Building a std::string from a null pointer is undefined behaviour, so the constructor passes its
// text arguments through here first.
const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// ---- PhysicalDeviceC ------------------------------------------------------------------------------------

PhysicalDeviceC::PhysicalDeviceC(ChannelC* channel, DeviceInterfaceC* deviceInterface, int32_t deviceType,
                                 const char* vendor, const char* model, const char* firmwareLevel,
                                 const char* serialNumber, const char* fruNumber, int32_t deviceState,
                                 int32_t clusterState)
    : channel(channel),
      deviceInterface(deviceInterface),
      deviceId(deviceInterface != nullptr ? deviceInterface->deviceId() : 0),
      deviceType(deviceType),
      vendor(textOrEmpty(vendor)),
      model(textOrEmpty(model)),
      firmwareLevel(textOrEmpty(firmwareLevel)),
      serialNumber(textOrEmpty(serialNumber)),
      fruNumber(textOrEmpty(fruNumber)),
      deviceState(deviceState),
      clusterState(clusterState) {
    traceConstruct("PhysicalDeviceC");
    // This runs before any subclass constructor body, so virtual calls made on the device during
    // addChild still resolve to PhysicalDeviceC, even when a hard drive is being built.
    if (channel != nullptr) channel->addChild(this, true);
}

PhysicalDeviceC::~PhysicalDeviceC() {
    traceDestruct("PhysicalDeviceC");
    // Must come before deleteAllChildren, which would otherwise delete chunks that a logical drive
    // still owns. For a hard drive the subclass destructor has already done this, and the second
    // pass finds nothing more to hand over.
    handOverDataChunks();
    deleteAllChildren();
    delete deviceInterface;
    deviceInterface = nullptr;
    // A device deleted on its own leaves its channel's list (an owner deleting it has done that already).
    if (StorObjectC* parent = getParent()) parent->removeChild(this);
}

void PhysicalDeviceC::handOverDataChunks() {
    // Data chunks belong to their consumer: they only leave this device.
    std::vector<ChunkC*> handedOver;
    // The chunks are collected first and released afterwards, because releaseHolder takes a chunk
    // out of the very list this loop walks.
    for (StorObjectC* child : getChildList()) {
        auto* chunk = dynamic_cast<ChunkC*>(child);
        // A chunk without a consumer has no other owner, so it stays in the list and is deleted
        // with the other children.
        if (chunk != nullptr && chunk->getConsumer() != nullptr && chunk->getHolder() == this)
            handedOver.push_back(chunk);
    }
    for (ChunkC* chunk : handedOver) chunk->releaseHolder();
}

bool PhysicalDeviceC::isInstanceOf(const char* name) const {
    return sameName(name, "PhysicalDevice") || StorObjectC::isInstanceOf(name);
}

const char* PhysicalDeviceC::typeName() const { return "PhysicalDevice"; }

uint32_t PhysicalDeviceC::getChannelId() const {
    return channel != nullptr ? channel->getChannelId() : Addr::kUnset;
}

// Works by shifts, so the result does not depend on the byte order of the host. A low word of
// 0x0A1B2C3D with a high word of 0 gives 3D2C1B0A00000000.
std::string PhysicalDeviceC::wwnText() const {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(16);
    for (uint32_t word : {wwnLow, wwnHigh}) {
        for (int shift = 0; shift < 32; shift += 8) {
            const unsigned byte = (word >> shift) & 0xFFu;
            // High half of the byte first: 0x3D gives 3, then D. Leading zeros are kept, so the
            // length is fixed at 2 words x 4 bytes x 2 digits = 16.
            text += digits[byte >> 4];
            text += digits[byte & 0xFu];
        }
    }
    return text;
}

void PhysicalDeviceC::writeAttributes(AttributeWriter& writer) const {
    StorObjectC::writeAttributes(writer);
    writer.writeUnsigned64("channelID", getChannelId());
    writer.writeUnsigned64("deviceID", deviceId);
    writer.writeSigned64("deviceType", deviceType);
    if (deviceInterface != nullptr) {
        writer.writeSigned64("interfaceType", deviceInterface->getInterfaceType());
        deviceInterface->writeAttributes(writer);
    }
    writer.writeText("vendor", vendor.c_str());
    writer.writeText("model", model.c_str());
    writer.writeText("firmwareLevel", firmwareLevel.c_str());
    writer.writeText("serialNumber", serialNumber.c_str());
    writer.writeText("fruNumber", fruNumber.c_str());
    writer.writeSigned64("deviceState", deviceState);
    writer.writeSigned64("clusterState", clusterState);
    writer.writeUnsigned64("wwn0", wwnLow);
    writer.writeUnsigned64("wwn1", wwnHigh);
    writer.writeText("wwn", wwnText().c_str());
}

// Fills in this level's part of the address and returns the next node to ask, which is null for a
// device without a channel.
StorObjectC* PhysicalDeviceC::addToAddr(Addr& addr) const {
    addr.setDeviceID(deviceId);
    return channel;
}

// ---- HardDriveC -----------------------------------------------------------------------------------------

HardDriveC::HardDriveC(ChannelC* channel, DeviceInterfaceC* deviceInterface, uint64_t blockCount, ArrayC* array,
                       const char* vendor, const char* model, const char* firmwareLevel, int32_t spareType,
                       const char* serialNumber, const char* fruNumber, int32_t deviceState, int32_t clusterState)
    : PhysicalDeviceC(channel, deviceInterface, 0, vendor, model, firmwareLevel, serialNumber, fruNumber,
                      deviceState, clusterState),
      blockCount(blockCount),
      spareType(spareType) {
    traceConstruct("HardDriveC");
    // The parameter hides the member of the same name, which is still null here; the member
    // changes through setArray, not in this constructor.
    if (array != nullptr) array->addHardDrive(this);
}

HardDriveC::~HardDriveC() {
    traceDestruct("HardDriveC");
    // While the drive is still whole: the chunks keep its ids for their attributes.
    handOverDataChunks();
    if (array != nullptr) array->removeHardDrive(this);
    std::vector<LogicalDriveC*> users;
    // The list is emptied before the consumers are told, so a removeConsumer call made in response
    // works on an empty vector and cannot invalidate the loop below.
    users.swap(consumers);
    for (LogicalDriveC* user : users) user->forgetConsumedDrive(this);
}

bool HardDriveC::isInstanceOf(const char* name) const {
    return sameName(name, "HardDrive") || PhysicalDeviceC::isInstanceOf(name);
}

const char* HardDriveC::typeName() const { return "HardDrive"; }

void HardDriveC::writeAttributes(AttributeWriter& writer) const {
    PhysicalDeviceC::writeAttributes(writer);
    writer.writeUnsigned64("arrayID", array != nullptr ? array->getArrayId() : Addr::kUnset);
    writer.writeUnsigned64("numBlocks", blockCount);
    writer.writeUnsigned64("blockSize", blockSize);
    writer.writeBool("selfTestSupported", selfTestSupported);
    writer.writeBool("osPartition", osPartition);
    writer.writeSigned64("spareType", spareType);
    writer.writeSigned64("cacheMode", cacheMode);
    writer.writeBool("smartSupported", smart.supported);
    writer.writeBool("smartEnabled", smart.enabled);
    writer.writeBool("smartError", smart.error);
    if (!consumers.empty()) {
        std::string ids;
        for (LogicalDriveC* user : consumers) {
            // The separator goes before every id but the first: consumers 0 and 3 give "0,3". A
            // logical drive added twice is listed twice.
            if (!ids.empty()) ids += ',';
            ids += std::to_string(user->getLogicalDriveId());
        }
        writer.writeText("assignedTo", ids.c_str());
    }
}

// There is no check for duplicates: adding the same logical drive again records it again and
// creates another chunk. A null drive changes nothing.
void HardDriveC::addConsumer(LogicalDriveC* drive) {
    if (drive == nullptr) return;
    consumers.push_back(drive);
    drive->noteConsumedDrive(this);
    const int32_t state = getDeviceState();
    // States 2, 5 and 6 survive the assignment, while the spare type below is overwritten whatever
    // the state.
    if (state != 2 && state != 5 && state != 6) setDeviceState(4);
    spareType = 2;
    // The first 128 blocks of a drive are outside every consumer's chunk.
    const uint64_t usable = blockCount > 128 ? blockCount - 128 : 0;
    // The pointer is not kept here because the consumer owns the chunk; this drive is its holder,
    // which is what handOverDataChunks tests for.
    new HardDriveDataChunk(drive, this, 128, usable, 0, 0, 3);
}

void HardDriveC::removeConsumer(LogicalDriveC* drive) {
    // The pointer is compared but not dereferenced, so a logical drive may pass itself while it is
    // being destroyed. The device state and spare type set by addConsumer stay as they are.
    consumers.erase(std::remove(consumers.begin(), consumers.end(), drive), consumers.end());
}

void HardDriveC::setArray(ArrayC* value) {
    ArrayC* previous = array;
    array = value;
    // The new link is stored first, so code reached from removeChild already sees the new array.
    // Setting the same array again must not remove the drive from it, hence the second test.
    if (previous != nullptr && previous != value) previous->removeChild(this);
}

// ---- TapeDriveC, CDROMDriveC ----------------------------------------------------------------------------

TapeDriveC::TapeDriveC(ChannelC* channel, DeviceInterfaceC* deviceInterface, const char* vendor, const char* model,
                       const char* firmwareLevel, const char* serialNumber, const char* fruNumber,
                       int32_t deviceState, int32_t clusterState)
    : PhysicalDeviceC(channel, deviceInterface, 1, vendor, model, firmwareLevel, serialNumber, fruNumber,
                      deviceState, clusterState) {
    traceConstruct("TapeDriveC");
}

// Nothing to release at this level: the base destructor, which runs next, frees the children and
// the interface.
TapeDriveC::~TapeDriveC() { traceDestruct("TapeDriveC"); }

bool TapeDriveC::isInstanceOf(const char* name) const {
    return sameName(name, "TapeDrive") || PhysicalDeviceC::isInstanceOf(name);
}

const char* TapeDriveC::typeName() const { return "TapeDrive"; }

CDROMDriveC::CDROMDriveC(ChannelC* channel, DeviceInterfaceC* deviceInterface, const char* vendor,
                         const char* model, const char* firmwareLevel, const char* serialNumber,
                         const char* fruNumber, int32_t deviceState, int32_t clusterState)
    : PhysicalDeviceC(channel, deviceInterface, 5, vendor, model, firmwareLevel, serialNumber, fruNumber,
                      deviceState, clusterState) {
    traceConstruct("CDROMDriveC");
}

CDROMDriveC::~CDROMDriveC() { traceDestruct("CDROMDriveC"); }

// The names widen step by step: CDROMDrive here, PhysicalDevice in the base class, then whatever
// StorObjectC accepts.
bool CDROMDriveC::isInstanceOf(const char* name) const {
    return sameName(name, "CDROMDrive") || PhysicalDeviceC::isInstanceOf(name);
}

const char* CDROMDriveC::typeName() const { return "CDROMDrive"; }
