/*
 * Implements array nodes and the lookup that leads from their chunks to member drives.
 * getHardDrives passes the array and its controller to collectChunkDrives, which gathers the
 * chunks and asks the controller for the device at each chunk's channel and device id. Type tests
 * try the class's own name first and then pass the question to the base class.
 */
#include "storlib/Array.h"

#include <cstring>

#include "storlib/Adapter.h"
#include "storlib/FilterCollection.h"
#include "storlib/LogicalDrive.h"
#include "storlib/PhysicalDevice.h"
#include "storlib/Debug.h"
#include "storlib/Writer.h"

namespace {

// Has to equal Addr::kUnset, since operator== compares it with ids read from an Addr.
constexpr uint32_t kUnset = 0x7FFFFFFF;

// The null check comes first because strcmp must not be given a null pointer.
bool named(const char* name, const char* expected) { return name != nullptr && std::strcmp(name, expected) == 0; }

}  // namespace

// Without a controller there is nothing to look devices up on, so drives stays as it was. A chunk
// whose lookup finds nothing is skipped.
void collectChunkDrives(RaidObject* node, Adapter* controller, std::vector<HardDrive*>& drives) {
    if (controller == nullptr) return;
    FilterCollection chunks(node);
    chunks.apply("Chunk", false);
    for (int i = 0, n = chunks.size(); i < n; ++i) {
        auto* chunk = static_cast<Chunk*>(chunks.elementAt(i));
        // Array and logical drive stay unset to form a device address: a chunk on adapter 0,
        // channel 1, device 5 is looked up as (0, unset, unset, 1, 5).
        RaidObject* found = controller->getObject(uint32_t(controller->getAdapterID()), kUnset, kUnset,
                                                  uint32_t(chunk->getChannelID()), uint32_t(chunk->getDeviceID()));
        // Only disks carry chunks; another kind of device at that address is not a member.
        if (found != nullptr && found->isInstanceOf("HardDrive")) drives.push_back(static_cast<HardDrive*>(found));
    }
}

Array::Array() { traceConstruct("Array"); }

Array::Array(Adapter* c, int id, uint32_t s, uint32_t free, int nested)
    : controller(c), arrayID(id), size(s), freeSpace(free), nestedLevel(nested) {
    traceConstruct("Array");
}

// Unlike assignment, this also takes over the controller pointer, so both arrays refer to the same
// Adapter.
Array::Array(const Array& other) = default;

// The fields are listed by hand, so a new one must be added here too; the defaulted copy
// constructor picks it up by itself.
Array& Array::operator=(const Array& other) {
    RaidObject::operator=(other);
    arrayID = other.arrayID;
    size = other.size;
    freeSpace = other.freeSpace;
    nestedLevel = other.nestedLevel;
    stripeSize = other.stripeSize;
    return *this;
}

Array::~Array() { traceDestruct("Array"); }

// An array without a controller matches no address, as it has no adapter id to compare.
bool Array::operator==(const Addr& a) const {
    return controller != nullptr && a.getAdapterID() == uint32_t(controller->getAdapterID()) &&
           a.getArrayID() == uint32_t(arrayID) && a.getLogicalDriveID() == kUnset && a.getChannelID() == kUnset &&
           a.getDeviceID() == kUnset;
}

bool Array::operator==(const Array& other) const {
    return arrayID == other.arrayID && size == other.size && freeSpace == other.freeSpace &&
           nestedLevel == other.nestedLevel;
}

bool Array::isInstanceOf(const char* name) const { return named(name, "Array") || RaidObject::isInstanceOf(name); }

void Array::writeTo(Writer* w) const {
    w->writeAttribute("arrayID", arrayID);
    w->writeAttribute("size", int(size));
    w->writeAttribute("freeSpace", int(freeSpace));
    w->writeAttribute("nestedLevel", nestedLevel);
    w->writeAttribute("stripeSize", stripeSize);
}

// These base versions return Ret(-1) and change nothing; getProgress leaves its argument
// untouched.
Ret Array::deleteArray() { return Ret(-1); }
Ret Array::increaseSize() { return Ret(-1); }
Ret Array::getProgress(Progress&) { return Ret(-1); }
Ret Array::modifyRaidLevel() { return Ret(-1); }
Ret Array::synchronize() { return Ret(-1); }

void Array::getHardDrives(std::vector<HardDrive*>& drives) { collectChunkDrives(this, controller, drives); }

BasicArray::BasicArray() : Array(nullptr, 0, 0, 0, 1) { traceConstruct("BasicArray"); }

BasicArray::BasicArray(Adapter* c, int id, uint32_t s, uint32_t free) : Array(c, id, s, free, 1) {
    traceConstruct("BasicArray");
}

// Sets level 1 again after the base copy, so this constructor gives the same fixed level as the
// other two.
BasicArray::BasicArray(const BasicArray& other) : Array(other) { nestedLevel = 1; }

BasicArray::~BasicArray() { traceDestruct("BasicArray"); }

bool BasicArray::isInstanceOf(const char* name) const { return named(name, "BasicArray") || Array::isInstanceOf(name); }
