/*
 * Implements a logical drive that is tied to several others at once: a controller, perhaps an
 * array, the hard drives it consumes and the chunks among its children. The constructor sets up
 * the links to controller and array, noteConsumedDrive and forgetConsumedDrive maintain the list
 * of hard drives, and the destructor undoes all of them in a fixed order. The remaining methods
 * write the attributes and fill in an address.
 */
#include "kyx/core/LogicalDriveC.h"

#include <algorithm>

#include "kyx/core/AdapterC.h"
#include "kyx/core/ArrayC.h"
#include "kyx/core/AttributeWriter.h"
#include "kyx/core/ChunkC.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "storlib/Addr.h"
#include "storlib/Debug.h"

LogicalDriveC::LogicalDriveC(AdapterC* controller, ArrayC* array, uint32_t logicalDriveId, int32_t raidLevel,
                             uint64_t dataSpace, uint64_t paritySpace, int32_t state, bool blockedAccess)
    : controller(controller),
      logicalDriveId(logicalDriveId),
      state(state),
      raidLevel(raidLevel),
      dataSpace(dataSpace),
      paritySpace(paritySpace),
      blockedAccess(blockedAccess) {
    traceConstruct("LogicalDriveC");
    if (controller != nullptr) controller->addChild(this, true);
    // Here array is the constructor parameter, which hides the member of the same name. The member
    // is still null at this point and only setArray writes it.
    if (array != nullptr) array->addLogicalDrive(this);
}

LogicalDriveC::~LogicalDriveC() {
    traceDestruct("LogicalDriveC");
    if (array != nullptr) array->removeLogicalDrive(this);
    std::vector<HardDriveC*> drives;
    // The list is moved to a local vector first. If removeConsumer calls back into
    // forgetConsumedDrive, that call changes the emptied member and not the vector this loop is
    // walking.
    drives.swap(consumedDrives);
    for (HardDriveC* drive : drives) drive->removeConsumer(this);

    // Chunks this drive holds for another consumer belong to that consumer: they only leave this list.
    std::vector<ChunkC*> handedOver;
    // Collecting first and releasing afterwards keeps the child list unchanged while it is being
    // walked.
    for (StorObjectC* child : getChildList()) {
        auto* chunk = dynamic_cast<ChunkC*>(child);
        if (chunk != nullptr && chunk->getConsumer() != nullptr && chunk->getConsumer() != this &&
            chunk->getHolder() == this)
            handedOver.push_back(chunk);
    }
    for (ChunkC* chunk : handedOver) chunk->releaseHolder();
    // Has to follow the release above, or chunks that belong to other consumers would be deleted
    // too.
    deleteAllChildren();

    // A member moved under a volume is listed by the volume (its parent) and may still be by its
    // controller: it leaves both.
    if (StorObjectC* parent = getParent()) parent->removeChild(this);
    if (controller != nullptr && controller != getParent()) controller->removeChild(this);
}

bool LogicalDriveC::isInstanceOf(const char* name) const {
    return sameName(name, "LogicalDrive") || StorObjectC::isInstanceOf(name);
}

const char* LogicalDriveC::typeName() const { return "LogicalDrive"; }

void LogicalDriveC::writeAttributes(AttributeWriter& writer) const {
    StorObjectC::writeAttributes(writer);
    writer.writeUnsigned64("adapterID", controller != nullptr ? controller->getControllerId() : Addr::kUnset);
    writer.writeUnsigned64("arrayID", array != nullptr ? array->getArrayId() : Addr::kUnset);
    writer.writeUnsigned64("logicalDriveID", logicalDriveId);
    writer.writeText("logicalName", name.c_str());
    writer.writeSigned64("state", state);
    writer.writeSigned64("subState", subState);
    writer.writeSigned64("raidLevel", raidLevel);
    writer.writeUnsigned64("dataSpace", dataSpace);
    writer.writeUnsigned64("paritySpace", paritySpace);
    writer.writeBool("blockedAccess", blockedAccess);
    writer.writeSigned64("stripeSize", stripeSize);
    writer.writeText("osPartition", osPartition == 2 ? "unknown" : osPartition != 0 ? "true" : "false");
    writer.writeSigned64("readCacheSetting", readCacheSetting);
    writer.writeSigned64("writeCacheSetting", writeCacheSetting);
    writer.writeSigned64("writeCacheState", writeCacheState);
}

StorObjectC* LogicalDriveC::addToAddr(Addr& addr) const {
    addr.setLogicalDriveID(logicalDriveId);
    return controller;
}

// The new link is stored before the previous array is told, so removeChild already sees the new
// value. Null detaches the drive, and setting the same array again changes nothing.
void LogicalDriveC::setArray(ArrayC* value) {
    ArrayC* previous = array;
    array = value;
    if (previous != nullptr && previous != value) previous->removeChild(this);
}

void LogicalDriveC::noteConsumedDrive(HardDriveC* drive) {
    // Null and repeated drives are skipped, so the destructor calls removeConsumer once per drive.
    if (drive != nullptr && std::find(consumedDrives.begin(), consumedDrives.end(), drive) == consumedDrives.end())
        consumedDrives.push_back(drive);
}

void LogicalDriveC::forgetConsumedDrive(HardDriveC* drive) {
    // A drive that is not in the list leaves it unchanged.
    consumedDrives.erase(std::remove(consumedDrives.begin(), consumedDrives.end(), drive), consumedDrives.end());
}
