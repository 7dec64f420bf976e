// A disk set of a controller. It lists its member hard drives and its logical drives as children without
// owning them (they live under their channels and the controller), and it is written as one line.
#pragma once

#include <cstdint>

#include "kyx/core/StorObjectC.h"

class AdapterC;
class HardDriveC;
class LogicalDriveC;

class ArrayC : public StorObjectC {
public:
    // Adds itself to the controller with the parent link.
    ArrayC(AdapterC* controller, uint32_t arrayId);
    // Deletes no member; the members that still name this array forget it.
    ~ArrayC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // The element name is fixed here: subclasses that give their own type name keep it.
    const char* serializedName() const override { return "Array"; }
    // adapterID, arrayID.
    void writeAttributes(AttributeWriter& writer) const override;
    // The array id; the walk goes on to the controller.
    StorObjectC* addToAddr(Addr& addr) const override;

    // Lists the drive (without parent link) and makes this array the drive's array; a drive of another
    // array leaves that one first.
    void addHardDrive(HardDriveC* drive);
    // Takes the drive out of the list without deleting it and clears its array when it is this one.
    void removeHardDrive(HardDriveC* drive);
    // The same for logical drives.
    void addLogicalDrive(LogicalDriveC* drive);
    void removeLogicalDrive(LogicalDriveC* drive);

    AdapterC* getController() const { return controller; }
    uint32_t getArrayId() const { return arrayId; }
    void setArrayId(uint32_t value) { arrayId = value; }

private:
    AdapterC* controller;
    uint32_t arrayId;
};
