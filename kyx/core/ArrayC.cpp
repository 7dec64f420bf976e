/*
 * Implements a disk set that refers to drives owned elsewhere. Membership is held on both sides,
 * as an entry in this child list and as the array pointer inside the drive, and the add and remove
 * methods change the two together. Moving a drive goes through the previous array's remove method
 * first, so the old list does not keep it.
 */
#include "kyx/core/ArrayC.h"

#include "kyx/core/AdapterC.h"
#include "kyx/core/AttributeWriter.h"
#include "kyx/core/LogicalDriveC.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "storlib/Addr.h"
#include "storlib/Debug.h"

ArrayC::ArrayC(AdapterC* controller, uint32_t arrayId) : controller(controller), arrayId(arrayId) {
    traceConstruct("ArrayC");
    if (controller != nullptr) controller->addChild(this, true);
}

ArrayC::~ArrayC() {
    traceDestruct("ArrayC");
    while (getChildCount() > 0) {
        StorObjectC* member = getChildList().front();
        // Unlinking comes first: it keeps the member alive and shortens the list, which is what
        // ends the loop.
        removeChild(member);
        // The cast picks out hard drives among the mixed members, and a drive that already names
        // another array keeps that link.
        if (auto* drive = dynamic_cast<HardDriveC*>(member); drive != nullptr && drive->getArray() == this)
            drive->setArray(nullptr);
        if (auto* logical = dynamic_cast<LogicalDriveC*>(member);
            logical != nullptr && logical->getArray() == this)
            logical->setArray(nullptr);
    }
}

bool ArrayC::isInstanceOf(const char* name) const {
    return sameName(name, "Array") || StorObjectC::isInstanceOf(name);
}

const char* ArrayC::typeName() const { return "Array"; }

void ArrayC::writeAttributes(AttributeWriter& writer) const {
    StorObjectC::writeAttributes(writer);
    // Without a controller the attribute is still written, holding the unset marker.
    writer.writeUnsigned64("adapterID", controller != nullptr ? controller->getControllerId() : Addr::kUnset);
    writer.writeUnsigned64("arrayID", arrayId);
}

StorObjectC* ArrayC::addToAddr(Addr& addr) const {
    addr.setArrayID(arrayId);
    return controller;
}

void ArrayC::addHardDrive(HardDriveC* drive) {
    if (drive == nullptr) return;
    if (ArrayC* previous = drive->getArray(); previous != nullptr && previous != this)
        previous->removeHardDrive(drive);
    // Passing false leaves the drive's parent link alone, so its owner in the tree does not
    // change.
    addChild(drive, false);
    drive->setArray(this);
}

void ArrayC::removeHardDrive(HardDriveC* drive) {
    if (drive == nullptr) return;
    removeChild(drive);
    // Clears the pointer only if it names this array, so removing a drive that belongs to another
    // one does no harm to that link.
    if (drive->getArray() == this) drive->setArray(nullptr);
}

void ArrayC::addLogicalDrive(LogicalDriveC* drive) {
    if (drive == nullptr) return;
    // A drive already in this array skips the removal, since there is no other list to leave.
    if (ArrayC* previous = drive->getArray(); previous != nullptr && previous != this)
        previous->removeLogicalDrive(drive);
    addChild(drive, false);
    drive->setArray(this);
}

void ArrayC::removeLogicalDrive(LogicalDriveC* drive) {
    if (drive == nullptr) return;
    removeChild(drive);
    if (drive->getArray() == this) drive->setArray(nullptr);
}
