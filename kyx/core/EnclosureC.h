// Enclosures on a channel and their items (slots, power supplies, fans, temperature sensors), with the
// SAF-TE flavours. The enclosure numbers automatically numbered items per kind and counts them; an item
// with an explicit number keeps it and is not counted.
#pragma once

#include <cstdint>
#include <string>

#include "kyx/core/PhysicalDeviceC.h"

class EnclosureItemC;

class EnclosureC : public PhysicalDeviceC {
public:
    // Item types.
    static constexpr int32_t kSlot = 1;
    static constexpr int32_t kPowerSupply = 2;
    static constexpr int32_t kFan = 3;
    static constexpr int32_t kTempSensor = 4;
    // The item number that asks for automatic numbering.
    static constexpr uint32_t kAutoNumber = 0xFFFFFFFF;

    // Device type 3, device state 3, cluster state 0.
    EnclosureC(ChannelC* channel, DeviceInterfaceC* deviceInterface, const char* vendor, const char* model,
               const char* firmwareLevel, const char* serialNumber, const char* fruNumber);
    // Deletes its items, then everything else below it.
    ~EnclosureC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // Fixed here, not taken from the type name, like every device's element name.
    const char* serializedName() const override { return "Enclosure"; }
    // The device attributes, then numFans, numPowerSupplies, numTempSensors, numSlots.
    void writeAttributes(AttributeWriter& writer) const override;

    // Numbers an automatically numbered item of types 1 to 4 from its type's counter (which then grows) and
    // adds it as child with the parent link. Every item constructor calls it.
    virtual void addItem(EnclosureItemC* item);
    // The first item of that type and number, or null.
    EnclosureItemC* findItem(int32_t itemType, uint32_t itemNumber) const;

    uint32_t getFanCount() const { return fans; }
    uint32_t getPowerSupplyCount() const { return powerSupplies; }
    uint32_t getTempSensorCount() const { return tempSensors; }
    uint32_t getSlotCount() const { return slots; }

private:
    uint32_t fans = 0;
    uint32_t powerSupplies = 0;
    uint32_t tempSensors = 0;
    uint32_t slots = 0;
};

// The field-replaceable-unit texts of an item.
class FruInfo {
public:
    FruInfo(const char* partNumber, const char* serialNumber, const char* vendor, const char* dateOfManufacture,
            const char* type);
    FruInfo(const FruInfo&) = delete;
    FruInfo& operator=(const FruInfo&) = delete;
    ~FruInfo();

    // fruPartNum, fruSerialNum, fruDateOfMfr, fruVendor, fruType.
    void writeAttributes(AttributeWriter& writer) const;

    const char* getPartNumber() const { return partNumber.c_str(); }
    const char* getSerialNumber() const { return serialNumber.c_str(); }
    const char* getVendor() const { return vendor.c_str(); }
    const char* getDateOfManufacture() const { return dateOfManufacture.c_str(); }
    const char* getType() const { return type.c_str(); }

private:
    std::string partNumber;
    std::string serialNumber;
    std::string vendor;
    std::string dateOfManufacture;
    std::string type;
};

class EnclosureItemC : public StorObjectC {
public:
    // Stores the fields and hands itself to the enclosure's addItem (kAutoNumber asks for the next number
    // of its type).
    EnclosureItemC(EnclosureC* enclosure, int32_t itemType, uint32_t itemNumber);
    // Deletes its FRU record.
    ~EnclosureItemC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    const char* serializedName() const override { return "EnclosureItem"; }
    // channelID and deviceID of the enclosure, itemType, itemNum and, with a FRU record, its five texts.
    void writeAttributes(AttributeWriter& writer) const override;

    EnclosureC* getEnclosure() const { return enclosure; }
    int32_t getItemType() const { return itemType; }
    uint32_t getItemNumber() const { return itemNumber; }
    void setItemNumber(uint32_t value) { itemNumber = value; }
    // Takes the record over (deleting a previous one); null removes it.
    void setFruInfo(FruInfo* info);
    const FruInfo* getFruInfo() const { return fru; }

private:
    EnclosureC* enclosure;
    int32_t itemType;
    uint32_t itemNumber;
    FruInfo* fru = nullptr;
};

class SafteEnclosureC : public EnclosureC {
public:
    SafteEnclosureC(ChannelC* channel, DeviceInterfaceC* deviceInterface, const char* vendor, const char* model,
                    const char* firmwareLevel, const char* serialNumber, const char* fruNumber);
    ~SafteEnclosureC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    const char* serializedName() const override { return "Enclosure"; }
    // The enclosure attributes, then tempOutOfRange, doorLockPresent, speakerPresent, doorLockStatus,
    // speakerStatus.
    void writeAttributes(AttributeWriter& writer) const override;

    void setTempOutOfRange(bool value) { tempOutOfRange = value; }
    void setDoorLockPresent(bool value) { doorLockPresent = value; }
    void setSpeakerPresent(bool value) { speakerPresent = value; }
    void setDoorLockStatus(int32_t value) { doorLockStatus = value; }
    void setSpeakerStatus(int32_t value) { speakerStatus = value; }
    bool isTempOutOfRange() const { return tempOutOfRange; }
    bool isDoorLockPresent() const { return doorLockPresent; }
    bool isSpeakerPresent() const { return speakerPresent; }
    int32_t getDoorLockStatus() const { return doorLockStatus; }
    int32_t getSpeakerStatus() const { return speakerStatus; }

private:
    bool tempOutOfRange = false;
    bool doorLockPresent = false;
    bool speakerPresent = false;
    int32_t doorLockStatus = 0;
    int32_t speakerStatus = 0;
};

// Item type 1; element Slot.
class SafteSlotC : public EnclosureItemC {
public:
    // deviceInserted is bit 0 of the status bits, readyForInsertionRemoval bit 1, preparedForOperation bit 2.
    SafteSlotC(EnclosureC* enclosure, uint32_t scsiId, uint32_t statusBits, uint32_t itemNumber);
    ~SafteSlotC() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    const char* serializedName() const override { return "Slot"; }
    // The item attributes, then scsiID, deviceInserted, readyForInsertionRemoval, preparedForOperation.
    void writeAttributes(AttributeWriter& writer) const override;

    uint32_t getScsiId() const { return scsiId; }

private:
    uint32_t scsiId;
    bool deviceInserted;
    bool readyForInsertionRemoval;
    bool preparedForOperation;
};

// Item type 2; element PowerSupply.
class SaftePowerSupplyC : public EnclosureItemC {
public:
    SaftePowerSupplyC(EnclosureC* enclosure, int32_t status, uint32_t itemNumber);
    ~SaftePowerSupplyC() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    const char* serializedName() const override { return "PowerSupply"; }
    // The item attributes, then powerSupplyStatus.
    void writeAttributes(AttributeWriter& writer) const override;

private:
    int32_t status;
};

// Item type 3; element Fan.
class SafteFanC : public EnclosureItemC {
public:
    SafteFanC(EnclosureC* enclosure, int32_t status, uint32_t itemNumber);
    ~SafteFanC() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    const char* serializedName() const override { return "Fan"; }
    // The item attributes, then fanStatus.
    void writeAttributes(AttributeWriter& writer) const override;

private:
    int32_t status;
};

// Item type 4; element TempSensor.
class SafteTempSensorC : public EnclosureItemC {
public:
    SafteTempSensorC(EnclosureC* enclosure, int32_t temperature, bool outOfRange, uint32_t itemNumber);
    ~SafteTempSensorC() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    const char* serializedName() const override { return "TempSensor"; }
    // The item attributes, then temperature, outOfRange.
    void writeAttributes(AttributeWriter& writer) const override;

private:
    int32_t temperature;
    bool outOfRange;
};
