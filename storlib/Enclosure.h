// SAF-TE enclosures: the enclosure node and the two blocks of SAF-TE management data (the configuration
// counts and the status bytes) that the family classes read from the enclosure and hang below it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storlib/Buffer.h"
#include "storlib/Enums.h"
#include "storlib/PhysicalDevice.h"

// The counts of a SAF-TE enclosure configuration block.
class SafteConfig : public RaidObject {
public:
    SafteConfig();
    SafteConfig(const SafteConfig& other);
    SafteConfig& operator=(const SafteConfig& other);
    ~SafteConfig() override;

    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "SafteConfig"; }
    const char* serializedName() const override { return "SafteConfig"; }

    // Counts from bytes 0 to 5 of the configuration block, celsius from bit 7 of byte 6. Bytes beyond
    // `size` count as 0.
    void setConfig(const uint8_t* block, size_t size);
    void setConfig(const Buffer& block) { setConfig(block.Ptr(), block.Size()); }

    uint16_t getFanCount() const { return fanCount; }
    uint16_t getPowerSupplyCount() const { return powerSupplyCount; }
    uint16_t getSlotCount() const { return slotCount; }
    uint16_t getDoorLockPresent() const { return doorLockPresent; }
    uint16_t getTempSensorCount() const { return tempSensorCount; }
    uint16_t getSpeakerPresent() const { return speakerPresent; }
    bool getCelsius() const { return celsius; }
    void setFanCount(uint16_t v) { fanCount = v; }
    void setPowerSupplyCount(uint16_t v) { powerSupplyCount = v; }
    void setSlotCount(uint16_t v) { slotCount = v; }
    void setDoorLockPresent(uint16_t v) { doorLockPresent = v; }
    void setTempSensorCount(uint16_t v) { tempSensorCount = v; }
    void setSpeakerPresent(uint16_t v) { speakerPresent = v; }
    void setCelsius(bool v) { celsius = v; }

    // Length of the matching status block: fans + power supplies + slots + temperature sensors + 5, summed
    // as 16-bit values.
    uint16_t getStatusLength() const;

private:
    uint16_t fanCount = 0;
    uint16_t powerSupplyCount = 0;
    uint16_t slotCount = 0;
    uint16_t doorLockPresent = 0;
    uint16_t tempSensorCount = 0;
    uint16_t speakerPresent = 0;
    bool celsius = false;
};

// The status of a SAF-TE enclosure. Only the first 32 fans, power supplies and temperature sensors and the
// first 64 slots are kept; the counts may be larger.
class SafteStatus : public RaidObject {
public:
    static constexpr int kMaxFans = 32;
    static constexpr int kMaxPowerSupplies = 32;
    static constexpr int kMaxSlots = 64;
    static constexpr int kMaxTempSensors = 32;
    static constexpr uint32_t kNoSlot = 0x7FFFFFFF;

    SafteStatus();
    // Copies every member except the spare byte after tempFlags2, which becomes 0.
    SafteStatus(const SafteStatus& other);
    SafteStatus& operator=(const SafteStatus& other);
    ~SafteStatus() override;

    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "SafteStatus"; }
    const char* serializedName() const override { return "SafteStatus"; }

    // Reads the status block in the configuration's layout: fans, power supplies, slots, door lock, speaker,
    // temperatures, tempFlags1, tempFlags2 and one more byte. Entries beyond the kept capacity are read over;
    // the read stops where the block ends (`size` bytes), leaving later entries as they were. The four counts
    // become the configuration's counts.
    void setStatus(const SafteConfig& config, const uint8_t* block, size_t size);
    void setStatus(const SafteConfig& config, const Buffer& block) { setStatus(config, block.Ptr(), block.Size()); }

    // The first slot index (0 to 63) holding deviceID, else 0x7FFFFFFF.
    uint32_t findSlot(int deviceID) const;
    // The device id byte of slot index (0 to 63), else 0x7FFFFFFF.
    uint32_t getSlotID(int index) const;

    int getFanCount() const { return fanCount; }
    int getPowerSupplyCount() const { return powerSupplyCount; }
    int getSlotCount() const { return slotCount; }
    int getTempSensorCount() const { return tempSensorCount; }
    void setFanCount(int v) { fanCount = v; }
    void setPowerSupplyCount(int v) { powerSupplyCount = v; }
    void setSlotCount(int v) { slotCount = v; }
    void setTempSensorCount(int v) { tempSensorCount = v; }

    // Entry accessors; an index outside the kept entries reads 0 and is not stored.
    uint8_t getFanStatus(int i) const { return i >= 0 && i < kMaxFans ? fanStatus[i] : 0; }
    uint8_t getPowerSupplyStatus(int i) const { return i >= 0 && i < kMaxPowerSupplies ? powerSupplyStatus[i] : 0; }
    uint8_t getTemperature(int i) const { return i >= 0 && i < kMaxTempSensors ? temperatures[i] : 0; }
    void setFanStatus(int i, uint8_t v) {
        if (i >= 0 && i < kMaxFans) fanStatus[i] = v;
    }
    void setPowerSupplyStatus(int i, uint8_t v) {
        if (i >= 0 && i < kMaxPowerSupplies) powerSupplyStatus[i] = v;
    }
    void setSlotID(int i, uint8_t v) {
        if (i >= 0 && i < kMaxSlots) slotIDs[i] = v;
    }
    void setTemperature(int i, uint8_t v) {
        if (i >= 0 && i < kMaxTempSensors) temperatures[i] = v;
    }
    uint8_t getDoorLockStatus() const { return doorLockStatus; }
    uint8_t getSpeakerStatus() const { return speakerStatus; }
    uint8_t getTempFlags1() const { return tempFlags1; }
    uint8_t getTempFlags2() const { return tempFlags2; }
    void setDoorLockStatus(uint8_t v) { doorLockStatus = v; }
    void setSpeakerStatus(uint8_t v) { speakerStatus = v; }
    void setTempFlags1(uint8_t v) { tempFlags1 = v; }
    void setTempFlags2(uint8_t v) { tempFlags2 = v; }

private:
    uint8_t fanStatus[kMaxFans];
    uint8_t powerSupplyStatus[kMaxPowerSupplies];
    uint8_t slotIDs[kMaxSlots];
    uint8_t doorLockStatus = 0x80;
    uint8_t speakerStatus = 0;
    uint8_t temperatures[kMaxTempSensors] = {};
    uint8_t tempFlags1 = 0;
    uint8_t tempFlags2 = 0;
    uint8_t spare = 0;  // the block's last byte is read over, never kept
    int fanCount = -1;
    int powerSupplyCount = -1;
    int slotCount = -1;
    int tempSensorCount = -1;
};

// A SAF-TE enclosure (a processor device reporting SAF-TE data). It owns its configuration and status
// blocks; the family subclass reads and sets them.
class Enclosure : public PhysicalDevice {
public:
    Enclosure(Adapter* controller, Channel* channel, int deviceID, const char* vendor, const char* model,
              const char* serialNumber, const char* firmwareLevel, EnumPhysicalDeviceState state,
              const char* fruNumber);
    Enclosure(const Enclosure&) = delete;
    Enclosure& operator=(const Enclosure&) = delete;
    ~Enclosure() override;

    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "Enclosure"; }
    const char* serializedName() const override { return "Enclosure"; }

    // Null until the family subclass sets them.
    SafteConfig* getSafteConfig() const { return safteConfig; }
    SafteStatus* getSafteStatus() const { return safteStatus; }
    bool isSafteDataValid() const { return safteDataValid; }

    // The enclosure takes ownership of the block (deleting any block it held before).
    void setSafteConfig(SafteConfig* config);
    void setSafteStatus(SafteStatus* status);
    void setSafteDataValid(bool valid) { safteDataValid = valid; }

protected:
    bool safteDataValid = false;
    SafteConfig* safteConfig = nullptr;
    SafteStatus* safteStatus = nullptr;
};
