/*
 * Decodes raw SAF-TE bytes into two node types and keeps them under an enclosure device. A
 * SafteConfig must be filled first, because its counts give both the length of the status block
 * and the positions of the fields that SafteStatus::setStatus reads from it. SafteStatus keeps the
 * full counts beside fixed-size arrays, so its writer bounds each count before indexing. Enclosure
 * owns at most one block of each kind.
 */
#include "storlib/Enclosure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "storlib/Debug.h"
#include "storlib/Writer.h"

namespace {

bool named(const char* name, const char* expected) { return name != nullptr && std::strcmp(name, expected) == 0; }

// A position past the end, or a null block, reads as 0, so setConfig can take a short block
// without checks of its own.
uint8_t byteAt(const uint8_t* block, size_t size, size_t i) { return block != nullptr && i < size ? block[i] : 0; }

// Writes `count` attributes "<prefix><i>" with the first entries of `values` (count is already bounded).
void writeEntries(Writer* writer, const char* prefix, const uint8_t* values, int count) {
    char name[48];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof(name), "%s%d", prefix, i);
        writer->writeAttribute(name, int(values[i]));
    }
}

// The number of entries written for a count: the count, or the capacity while the count is not yet known,
// never more than the capacity.
int entriesFor(int count, int capacity) { return count < 0 ? capacity : std::min(count, capacity); }

}  // namespace

// ---- SafteConfig -----------------------------------------------------------------------------------------

SafteConfig::SafteConfig() { traceConstruct("SafteConfig"); }

// The RaidObject part is default-constructed, so the copy takes over the configuration fields but
// no base state from the source.
SafteConfig::SafteConfig(const SafteConfig& other)
    : RaidObject(),
      fanCount(other.fanCount),
      powerSupplyCount(other.powerSupplyCount),
      slotCount(other.slotCount),
      doorLockPresent(other.doorLockPresent),
      tempSensorCount(other.tempSensorCount),
      speakerPresent(other.speakerPresent),
      celsius(other.celsius) {
    traceConstruct("SafteConfig");
}

SafteConfig& SafteConfig::operator=(const SafteConfig& other) {
    fanCount = other.fanCount;
    powerSupplyCount = other.powerSupplyCount;
    slotCount = other.slotCount;
    doorLockPresent = other.doorLockPresent;
    tempSensorCount = other.tempSensorCount;
    speakerPresent = other.speakerPresent;
    celsius = other.celsius;
    return *this;
}

SafteConfig::~SafteConfig() { traceDestruct("SafteConfig"); }

bool SafteConfig::isInstanceOf(const char* name) const {
    return named(name, "SafteConfig") || RaidObject::isInstanceOf(name);
}

void SafteConfig::writeTo(Writer* writer) const {
    writer->writeAttribute("fanCount", int(fanCount));
    writer->writeAttribute("powerSupplyCount", int(powerSupplyCount));
    writer->writeAttribute("slotCount", int(slotCount));
    writer->writeAttribute("doorLockPresent", int(doorLockPresent));
    writer->writeAttribute("tempSensorCount", int(tempSensorCount));
    writer->writeAttribute("speakerPresent", int(speakerPresent));
    writer->writeAttribute("celsius", celsius);
}

void SafteConfig::setConfig(const uint8_t* block, size_t size) {
    fanCount = byteAt(block, size, 0);
    powerSupplyCount = byteAt(block, size, 1);
    slotCount = byteAt(block, size, 2);
    doorLockPresent = byteAt(block, size, 3);
    tempSensorCount = byteAt(block, size, 4);
    speakerPresent = byteAt(block, size, 5);
    // Bit 7 alone decides: 0x80 and 0xFF give true, 0x7F gives false.
    celsius = (byteAt(block, size, 6) & 0x80) != 0;
}

uint16_t SafteConfig::getStatusLength() const {
    // The 5 stands for the single bytes setStatus reads: door lock, speaker, two flag bytes and
    // the last one. With 2 fans, 1 power supply, 6 slots and 1 sensor the length is 10 + 5 = 15.
    return uint16_t(uint16_t(fanCount + powerSupplyCount + slotCount + tempSensorCount) + 5);
}

// ---- SafteStatus -----------------------------------------------------------------------------------------

SafteStatus::SafteStatus() {
    // These three arrays have no initializer in the class, so they are filled here. In a new
    // object, entries that a short status block does not reach keep these values.
    std::memset(fanStatus, 0x80, sizeof(fanStatus));
    std::memset(powerSupplyStatus, 0x80, sizeof(powerSupplyStatus));
    std::memset(slotIDs, 0xFF, sizeof(slotIDs));
    traceConstruct("SafteStatus");
}

// Copying is left to the assignment operator, so a member added to the class has to be added there
// as well.
SafteStatus::SafteStatus(const SafteStatus& other) : RaidObject() {
    *this = other;
    traceConstruct("SafteStatus");
}

SafteStatus& SafteStatus::operator=(const SafteStatus& other) {
    std::memcpy(fanStatus, other.fanStatus, sizeof(fanStatus));
    std::memcpy(powerSupplyStatus, other.powerSupplyStatus, sizeof(powerSupplyStatus));
    std::memcpy(slotIDs, other.slotIDs, sizeof(slotIDs));
    doorLockStatus = other.doorLockStatus;
    speakerStatus = other.speakerStatus;
    std::memcpy(temperatures, other.temperatures, sizeof(temperatures));
    tempFlags1 = other.tempFlags1;
    tempFlags2 = other.tempFlags2;
    spare = 0;
    fanCount = other.fanCount;
    powerSupplyCount = other.powerSupplyCount;
    slotCount = other.slotCount;
    tempSensorCount = other.tempSensorCount;
    return *this;
}

SafteStatus::~SafteStatus() { traceDestruct("SafteStatus"); }

bool SafteStatus::isInstanceOf(const char* name) const {
    return named(name, "SafteStatus") || RaidObject::isInstanceOf(name);
}

void SafteStatus::setStatus(const SafteConfig& config, const uint8_t* block, size_t size) {
    size_t pos = 0;
    // Reads `count` entries, keeping the first `capacity` of them; false once the block is exhausted.
    auto readEntries = [&](uint8_t* into, int count, int capacity) {
        for (int i = 0; i < count; ++i, ++pos) {
            if (block == nullptr || pos >= size) return false;
            // The position also moves on for entries that are dropped, which keeps the next field
            // aligned: with 40 fans, bytes 0 to 31 are stored, 32 to 39 are skipped and the power
            // supplies start at byte 40.
            if (i < capacity) into[i] = block[pos];
        }
        return true;
    };
    auto readByte = [&](uint8_t& into) {
        if (block == nullptr || pos >= size) return false;
        into = block[pos++];
        return true;
    };
    // The counts are taken before any byte is read, so they match the configuration even when the
    // block is null or too short.
    fanCount = config.getFanCount();
    powerSupplyCount = config.getPowerSupplyCount();
    slotCount = config.getSlotCount();
    tempSensorCount = config.getTempSensorCount();
    // The && chain below fixes the field order and stops at the first read that runs out of bytes.
    // The variable last only consumes the final byte.
    uint8_t last = 0;
    (void)(readEntries(fanStatus, fanCount, kMaxFans) &&
           readEntries(powerSupplyStatus, powerSupplyCount, kMaxPowerSupplies) &&
           readEntries(slotIDs, slotCount, kMaxSlots) && readByte(doorLockStatus) && readByte(speakerStatus) &&
           readEntries(temperatures, tempSensorCount, kMaxTempSensors) && readByte(tempFlags1) &&
           readByte(tempFlags2) && readByte(last));
}

// Searches all 64 entries whatever slotCount says, and the lowest index wins if an id occurs
// twice. Each byte widens to 0 to 255 before the comparison, so a deviceID of -1 does not match
// 0xFF.
uint32_t SafteStatus::findSlot(int deviceID) const {
    for (int i = 0; i < kMaxSlots; ++i) {
        if (int(slotIDs[i]) == deviceID) return uint32_t(i);
    }
    return kNoSlot;
}

uint32_t SafteStatus::getSlotID(int index) const {
    return index >= 0 && index < kMaxSlots ? slotIDs[index] : kNoSlot;
}

// The number of attributes follows the counts: a fanCount of 2 writes fan0 and fan1, while 40 or
// the initial -1 writes all 32 entries.
void SafteStatus::writeTo(Writer* writer) const {
    writeEntries(writer, "fan", fanStatus, entriesFor(fanCount, kMaxFans));
    writeEntries(writer, "powerSupply", powerSupplyStatus, entriesFor(powerSupplyCount, kMaxPowerSupplies));
    writeEntries(writer, "slot", slotIDs, entriesFor(slotCount, kMaxSlots));
    writer->writeAttribute("doorLock", int(doorLockStatus));
    writer->writeAttribute("speaker", int(speakerStatus));
    writeEntries(writer, "tempSensor", temperatures, entriesFor(tempSensorCount, kMaxTempSensors));
    writer->writeAttribute("tempFlags1", int(tempFlags1));
    writer->writeAttribute("tempFlags2", int(tempFlags2));
}

// ---- Enclosure -------------------------------------------------------------------------------------------

Enclosure::Enclosure(Adapter* controller, Channel* channel, int deviceID, const char* vendor, const char* model,
                     const char* serialNumber, const char* firmwareLevel, EnumPhysicalDeviceState state,
                     const char* fruNumber)
    : PhysicalDevice(controller, channel, deviceID, PD_TYPE_ENCLOSURE, vendor, model, serialNumber, firmwareLevel,
                     state, fruNumber) {
    traceConstruct("Enclosure");
}

Enclosure::~Enclosure() {
    traceDestruct("Enclosure");
    delete safteConfig;
    delete safteStatus;
}

void Enclosure::setSafteConfig(SafteConfig* config) {
    // Setting the block already held must not delete it, or the member would be left dangling.
    // Null drops the held block. Blocks passed in must come from new, as they are released with
    // delete.
    if (config != safteConfig) delete safteConfig;
    safteConfig = config;
}

void Enclosure::setSafteStatus(SafteStatus* status) {
    if (status != safteStatus) delete safteStatus;
    safteStatus = status;
}

bool Enclosure::isInstanceOf(const char* name) const {
    return named(name, "Enclosure") || PhysicalDevice::isInstanceOf(name);
}

void Enclosure::writeTo(Writer* writer) const {
    // The base attributes come first; of the SAF-TE data only the validity flag is added here, not
    // the two blocks.
    PhysicalDevice::writeTo(writer);
    writer->writeAttribute("safteDataValid", safteDataValid);
}
