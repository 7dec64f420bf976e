/*
 * Models enclosures and the items inside them as a tree of objects that write their attributes
 * through an AttributeWriter. An item attaches itself: its constructor calls addItem on the
 * enclosure, which may number it from a per-type counter and then adds it as a child. From there
 * the tree manages lifetime: the enclosure's destructor deletes its items, and an item deleted
 * alone takes itself out of its parent's list. The SAF-TE classes add their own state on top, and
 * their isInstanceOf and writeAttributes methods extend the base versions by calling them.
 */
#include "kyx/core/EnclosureC.h"

#include "kyx/core/AttributeWriter.h"
#include "storlib/Debug.h"

namespace {

// Building a std::string from a null pointer is undefined behaviour, so FruInfo passes its
// constructor arguments through here. A missing text therefore ends up as an empty string, and its
// getters never return null.
const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// ---- EnclosureC -----------------------------------------------------------------------------------------

EnclosureC::EnclosureC(ChannelC* channel, DeviceInterfaceC* deviceInterface, const char* vendor, const char* model,
                       const char* firmwareLevel, const char* serialNumber, const char* fruNumber)
    : PhysicalDeviceC(channel, deviceInterface, 3, vendor, model, firmwareLevel, serialNumber, fruNumber, 3, 0) {
    traceConstruct("EnclosureC");
}

EnclosureC::~EnclosureC() {
    traceDestruct("EnclosureC");
    // This must run while the enclosure is still a working object, because the destructor of an
    // item calls back into its parent with removeChild.
    deleteChildrenOfType("EnclosureItem");
}

// The answer climbs the class chain: own name first, then the base class. A SafteEnclosureC thus
// answers to "SafteEnclosure", to "Enclosure" and to whatever PhysicalDeviceC accepts. Code that
// filters children by name depends on this, so a new subclass must keep the call to its base.
bool EnclosureC::isInstanceOf(const char* name) const {
    return sameName(name, "Enclosure") || PhysicalDeviceC::isInstanceOf(name);
}

const char* EnclosureC::typeName() const { return "Enclosure"; }

void EnclosureC::writeAttributes(AttributeWriter& writer) const {
    PhysicalDeviceC::writeAttributes(writer);
    // These are the numbering counters, not a count of the current children. An item with an
    // explicit number is absent from them, and deleting an item does not lower them.
    writer.writeUnsigned64("numFans", fans);
    writer.writeUnsigned64("numPowerSupplies", powerSupplies);
    writer.writeUnsigned64("numTempSensors", tempSensors);
    writer.writeUnsigned64("numSlots", slots);
}

// Runs from inside the EnclosureItemC constructor, so the item is only built up to that class: its
// type and number are set, but the fields of a subclass such as SafteFanC are not. An override
// must not look at those, and virtual calls on the item still reach the EnclosureItemC versions. A
// null item is ignored.
void EnclosureC::addItem(EnclosureItemC* item) {
    if (item == nullptr) return;
    if (item->getItemNumber() == kAutoNumber) {
        uint32_t* counter = nullptr;
        switch (item->getItemType()) {
            case kSlot: counter = &slots; break;
            case kPowerSupply: counter = &powerSupplies; break;
            case kFan: counter = &fans; break;
            case kTempSensor: counter = &tempSensors; break;
            // An item of another type has no counter. If it asked for automatic numbering, it
            // keeps kAutoNumber as its number and is still added below.
            default: break;
        }
        // The old counter value becomes the number, so numbering starts at 0 for each type: the
        // first two automatic fans get 0 and 1 and leave fans at 2, while the first slot gets 0
        // again. Explicit numbers are not compared with the counter.
        if (counter != nullptr) item->setItemNumber((*counter)++);
    }
    addChild(item, true);
}

// Type and number are needed together, since slot 0 and fan 0 can both exist. If two items share
// both, the one earlier in the child list is returned. The enclosure keeps ownership of the
// result.
EnclosureItemC* EnclosureC::findItem(int32_t itemType, uint32_t itemNumber) const {
    for (StorObjectC* child : getChildList()) {
        // The child list holds StorObjectC pointers of possibly other kinds; this test is what
        // makes the static_cast below valid.
        if (!child->isInstanceOf("EnclosureItem")) continue;
        auto* item = static_cast<EnclosureItemC*>(child);
        if (item->getItemType() == itemType && item->getItemNumber() == itemNumber) return item;
    }
    return nullptr;
}

// ---- FruInfo --------------------------------------------------------------------------------------------

FruInfo::FruInfo(const char* partNumber, const char* serialNumber, const char* vendor,
                 const char* dateOfManufacture, const char* type)
    : partNumber(textOrEmpty(partNumber)),
      serialNumber(textOrEmpty(serialNumber)),
      vendor(textOrEmpty(vendor)),
      dateOfManufacture(textOrEmpty(dateOfManufacture)),
      type(textOrEmpty(type)) {
    traceConstruct("FruInfo");
}

FruInfo::~FruInfo() { traceDestruct("FruInfo"); }

// Opens no element of its own: the texts become attributes of the item being written, and the fru
// prefix keeps them apart from the item's own attributes.
void FruInfo::writeAttributes(AttributeWriter& writer) const {
    writer.writeText("fruPartNum", partNumber.c_str());
    writer.writeText("fruSerialNum", serialNumber.c_str());
    writer.writeText("fruDateOfMfr", dateOfManufacture.c_str());
    writer.writeText("fruVendor", vendor.c_str());
    writer.writeText("fruType", type.c_str());
}

// ---- EnclosureItemC -------------------------------------------------------------------------------------

EnclosureItemC::EnclosureItemC(EnclosureC* enclosure, int32_t itemType, uint32_t itemNumber)
    : enclosure(enclosure), itemType(itemType), itemNumber(itemNumber) {
    traceConstruct("EnclosureItemC");
    // The number passed in may be replaced during this call, so it has to come after the fields
    // are initialised. With a null enclosure the item has no parent from here, and an automatic
    // number stays kAutoNumber.
    if (enclosure != nullptr) enclosure->addItem(this);
}

EnclosureItemC::~EnclosureItemC() {
    traceDestruct("EnclosureItemC");
    delete fru;
    fru = nullptr;
    // An item deleted on its own leaves its enclosure's list.
    if (StorObjectC* parent = getParent()) parent->removeChild(this);
}

bool EnclosureItemC::isInstanceOf(const char* name) const {
    return sameName(name, "EnclosureItem") || StorObjectC::isInstanceOf(name);
}

const char* EnclosureItemC::typeName() const { return "EnclosureItem"; }

void EnclosureItemC::writeAttributes(AttributeWriter& writer) const {
    StorObjectC::writeAttributes(writer);
    // 0x7FFFFFFF (2147483647) is written for both ids when the item has no enclosure, so the
    // attributes are present either way.
    writer.writeUnsigned64("channelID", enclosure != nullptr ? enclosure->getChannelId() : 0x7FFFFFFFu);
    writer.writeUnsigned64("deviceID", enclosure != nullptr ? enclosure->getDeviceId() : 0x7FFFFFFFu);
    writer.writeSigned64("itemType", itemType);
    writer.writeUnsigned64("itemNum", itemNumber);
    if (fru != nullptr) fru->writeAttributes(writer);
}

void EnclosureItemC::setFruInfo(FruInfo* info) {
    // Without this test, passing the record already held would delete it and then store the
    // dangling pointer.
    if (info == fru) return;
    delete fru;
    fru = info;
}

// ---- SAF-TE ---------------------------------------------------------------------------------------------

SafteEnclosureC::SafteEnclosureC(ChannelC* channel, DeviceInterfaceC* deviceInterface, const char* vendor,
                                 const char* model, const char* firmwareLevel, const char* serialNumber,
                                 const char* fruNumber)
    : EnclosureC(channel, deviceInterface, vendor, model, firmwareLevel, serialNumber, fruNumber) {
    traceConstruct("SafteEnclosureC");
}

SafteEnclosureC::~SafteEnclosureC() {
    traceDestruct("SafteEnclosureC");
    // Empties the child list while the SafteEnclosureC part still exists; the EnclosureC
    // destructor runs afterwards.
    deleteAllChildren();
}

bool SafteEnclosureC::isInstanceOf(const char* name) const {
    return sameName(name, "SafteEnclosure") || EnclosureC::isInstanceOf(name);
}

const char* SafteEnclosureC::typeName() const { return "SafteEnclosure"; }

void SafteEnclosureC::writeAttributes(AttributeWriter& writer) const {
    EnclosureC::writeAttributes(writer);
    writer.writeBool("tempOutOfRange", tempOutOfRange);
    writer.writeBool("doorLockPresent", doorLockPresent);
    writer.writeBool("speakerPresent", speakerPresent);
    writer.writeSigned64("doorLockStatus", doorLockStatus);
    writer.writeSigned64("speakerStatus", speakerStatus);
}

// The status bits are split once, here, and the raw value is not kept. For example 5 (binary 101)
// gives deviceInserted true, readyForInsertionRemoval false and preparedForOperation true. Higher
// bits are ignored.
SafteSlotC::SafteSlotC(EnclosureC* enclosure, uint32_t scsiId, uint32_t statusBits, uint32_t itemNumber)
    : EnclosureItemC(enclosure, EnclosureC::kSlot, itemNumber),
      scsiId(scsiId),
      deviceInserted((statusBits & 1u) != 0),
      readyForInsertionRemoval((statusBits & 2u) != 0),
      preparedForOperation((statusBits & 4u) != 0) {
    traceConstruct("SafteSlotC");
}

SafteSlotC::~SafteSlotC() { traceDestruct("SafteSlotC"); }

bool SafteSlotC::isInstanceOf(const char* name) const {
    return sameName(name, "SafteSlot") || EnclosureItemC::isInstanceOf(name);
}

// Differs from the element name "Slot" given by serializedName; the other SAF-TE items follow the
// same pattern.
const char* SafteSlotC::typeName() const { return "SafteSlot"; }

void SafteSlotC::writeAttributes(AttributeWriter& writer) const {
    EnclosureItemC::writeAttributes(writer);
    writer.writeUnsigned64("scsiID", scsiId);
    writer.writeBool("deviceInserted", deviceInserted);
    writer.writeBool("readyForInsertionRemoval", readyForInsertionRemoval);
    writer.writeBool("preparedForOperation", preparedForOperation);
}

SaftePowerSupplyC::SaftePowerSupplyC(EnclosureC* enclosure, int32_t status, uint32_t itemNumber)
    : EnclosureItemC(enclosure, EnclosureC::kPowerSupply, itemNumber), status(status) {
    traceConstruct("SaftePowerSupplyC");
}

SaftePowerSupplyC::~SaftePowerSupplyC() { traceDestruct("SaftePowerSupplyC"); }

bool SaftePowerSupplyC::isInstanceOf(const char* name) const {
    return sameName(name, "SaftePowerSupply") || EnclosureItemC::isInstanceOf(name);
}

const char* SaftePowerSupplyC::typeName() const { return "SaftePowerSupply"; }

void SaftePowerSupplyC::writeAttributes(AttributeWriter& writer) const {
    EnclosureItemC::writeAttributes(writer);
    // The status is written as the number the constructor received, without translation into a
    // text; SafteFanC does the same.
    writer.writeSigned64("powerSupplyStatus", status);
}

SafteFanC::SafteFanC(EnclosureC* enclosure, int32_t status, uint32_t itemNumber)
    : EnclosureItemC(enclosure, EnclosureC::kFan, itemNumber), status(status) {
    traceConstruct("SafteFanC");
}

SafteFanC::~SafteFanC() { traceDestruct("SafteFanC"); }

bool SafteFanC::isInstanceOf(const char* name) const {
    return sameName(name, "SafteFan") || EnclosureItemC::isInstanceOf(name);
}

const char* SafteFanC::typeName() const { return "SafteFan"; }

void SafteFanC::writeAttributes(AttributeWriter& writer) const {
    EnclosureItemC::writeAttributes(writer);
    writer.writeSigned64("fanStatus", status);
}

// outOfRange is taken from the caller and not worked out from the temperature. It is also separate
// from the tempOutOfRange flag of SafteEnclosureC, which has its own setter.
SafteTempSensorC::SafteTempSensorC(EnclosureC* enclosure, int32_t temperature, bool outOfRange, uint32_t itemNumber)
    : EnclosureItemC(enclosure, EnclosureC::kTempSensor, itemNumber), temperature(temperature), outOfRange(outOfRange) {
    traceConstruct("SafteTempSensorC");
}

SafteTempSensorC::~SafteTempSensorC() { traceDestruct("SafteTempSensorC"); }

bool SafteTempSensorC::isInstanceOf(const char* name) const {
    return sameName(name, "SafteTempSensor") || EnclosureItemC::isInstanceOf(name);
}

const char* SafteTempSensorC::typeName() const { return "SafteTempSensor"; }

void SafteTempSensorC::writeAttributes(AttributeWriter& writer) const {
    EnclosureItemC::writeAttributes(writer);
    writer.writeSigned64("temperature", temperature);
    writer.writeBool("outOfRange", outOfRange);
}
