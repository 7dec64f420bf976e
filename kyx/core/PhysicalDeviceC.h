// Devices on a channel: the plain physical device, hard drives, tape and CD-ROM drives (enclosures are in
// EnclosureC.h). A device owns its bus interface, which fixes its id in the channel.
//
// A hard drive also knows its array, the logical drives that use it (its consumers) and its SMART flags.
// Its data chunks are children of the drive and of the consuming logical drive at once; the logical drive
// owns them. A drive that dies first hands such chunks over to their consumer (they leave its list and no
// longer refer to it), so no list keeps a pointer to a deleted node whatever the order of deletion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kyx/core/StorObjectC.h"

class ArrayC;
class ChannelC;
class DeviceInterfaceC;
class LogicalDriveC;

class PhysicalDeviceC : public StorObjectC {
public:
    // Takes the interface over (may be null: device id 0, no interface attributes); texts are copied (a
    // null text is empty); adds itself to the channel with the parent link.
    PhysicalDeviceC(ChannelC* channel, DeviceInterfaceC* deviceInterface, int32_t deviceType, const char* vendor,
                    const char* model, const char* firmwareLevel, const char* serialNumber,
                    const char* fruNumber, int32_t deviceState, int32_t clusterState);
    // Hands over the data chunks it holds for a consumer, deletes every other child, then the interface.
    ~PhysicalDeviceC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // The element name is fixed here: subclasses that give their own type name keep it.
    const char* serializedName() const override { return "PhysicalDevice"; }
    // channelID, deviceID, deviceType, [interfaceType and the interface's attributes], vendor, model,
    // firmwareLevel, serialNumber, fruNumber, deviceState, clusterState, wwn0, wwn1, wwn.
    void writeAttributes(AttributeWriter& writer) const override;
    // The device id; the walk goes on to the channel.
    StorObjectC* addToAddr(Addr& addr) const override;

    ChannelC* getChannel() const { return channel; }
    // The channel's id, or the unset id without channel.
    uint32_t getChannelId() const;
    DeviceInterfaceC* getInterface() const { return deviceInterface; }
    uint32_t getDeviceId() const { return deviceId; }
    void setDeviceId(uint32_t value) { deviceId = value; }
    int32_t getDeviceType() const { return deviceType; }
    const char* getVendor() const { return vendor.c_str(); }
    void setVendor(const char* text) { vendor = text != nullptr ? text : ""; }
    const char* getModel() const { return model.c_str(); }
    void setModel(const char* text) { model = text != nullptr ? text : ""; }
    const char* getFirmwareLevel() const { return firmwareLevel.c_str(); }
    void setFirmwareLevel(const char* text) { firmwareLevel = text != nullptr ? text : ""; }
    const char* getSerialNumber() const { return serialNumber.c_str(); }
    void setSerialNumber(const char* text) { serialNumber = text != nullptr ? text : ""; }
    const char* getFruNumber() const { return fruNumber.c_str(); }
    void setFruNumber(const char* text) { fruNumber = text != nullptr ? text : ""; }
    int32_t getDeviceState() const { return deviceState; }
    void setDeviceState(int32_t value) { deviceState = value; }
    int32_t getClusterState() const { return clusterState; }
    void setClusterState(int32_t value) { clusterState = value; }
    uint32_t getWwnLow() const { return wwnLow; }
    uint32_t getWwnHigh() const { return wwnHigh; }
    void setWwn(uint32_t low, uint32_t high) {
        wwnLow = low;
        wwnHigh = high;
    }
    // The four bytes of the low word from least to most significant, then those of the high word, as 16
    // uppercase hexadecimal digits.
    std::string wwnText() const;

protected:
    // Data chunks held for a consumer leave this device (their consumer owns them).
    void handOverDataChunks();

private:
    ChannelC* channel;
    DeviceInterfaceC* deviceInterface;
    uint32_t deviceId;
    int32_t deviceType;
    std::string vendor;
    std::string model;
    std::string firmwareLevel;
    std::string serialNumber;
    std::string fruNumber;
    int32_t deviceState;
    int32_t clusterState;
    uint32_t wwnLow = 0;
    uint32_t wwnHigh = 0;
};

struct SmartInfo {
    SmartInfo() = default;
    SmartInfo(bool supported, bool enabled, bool error) : supported(supported), enabled(enabled), error(error) {}
    bool supported = false;
    bool enabled = false;
    bool error = false;
};

class HardDriveC : public PhysicalDeviceC {
public:
    // Device type 0; with an array, the array lists the drive (ArrayC::addHardDrive).
    HardDriveC(ChannelC* channel, DeviceInterfaceC* deviceInterface, uint64_t blockCount, ArrayC* array,
               const char* vendor, const char* model, const char* firmwareLevel, int32_t spareType,
               const char* serialNumber, const char* fruNumber, int32_t deviceState, int32_t clusterState);
    // Leaves its array's list and the records of its consumers, then as PhysicalDeviceC.
    ~HardDriveC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    const char* serializedName() const override { return "HardDrive"; }
    // The device attributes, then arrayID (2147483647 without array), numBlocks, blockSize,
    // selfTestSupported, osPartition, spareType, cacheMode, smartSupported, smartEnabled, smartError and,
    // with consumers, assignedTo (their ids in the order added, comma-separated).
    void writeAttributes(AttributeWriter& writer) const override;

    // Records the logical drive as a consumer: the device state becomes 4 unless it is 2, 5 or 6, the spare
    // type becomes 2, and a data chunk for the consumer covers the drive from block 128 on (0 blocks on a
    // drive of fewer than 129 blocks).
    void addConsumer(LogicalDriveC* drive);
    size_t consumerCount() const { return consumers.size(); }
    const std::vector<LogicalDriveC*>& getConsumers() const { return consumers; }
    // Forgets every entry of the logical drive (a dying logical drive calls it).
    void removeConsumer(LogicalDriveC* drive);

    ArrayC* getArray() const { return array; }
    // Only the link: a previous array that lists the drive lets it go; listing it in the new array is
    // ArrayC::addHardDrive's business.
    void setArray(ArrayC* value);
    uint64_t getBlockCount() const { return blockCount; }
    void setBlockCount(uint64_t value) { blockCount = value; }
    uint32_t getBlockSize() const { return blockSize; }
    void setBlockSize(uint32_t value) { blockSize = value; }
    bool isSelfTestSupported() const { return selfTestSupported; }
    void setSelfTestSupported(bool value) { selfTestSupported = value; }
    bool hasOsPartition() const { return osPartition; }
    void setOsPartition(bool value) { osPartition = value; }
    int32_t getSpareType() const { return spareType; }
    void setSpareType(int32_t value) { spareType = value; }
    int32_t getCacheMode() const { return cacheMode; }
    void setCacheMode(int32_t value) { cacheMode = value; }
    const SmartInfo& getSmartInfo() const { return smart; }
    void setSmartInfo(const SmartInfo& value) { smart = value; }

private:
    ArrayC* array = nullptr;
    uint64_t blockCount;
    uint32_t blockSize = 512;
    bool selfTestSupported = false;
    bool osPartition = false;
    int32_t spareType;
    int32_t cacheMode = 4;
    SmartInfo smart;
    std::vector<LogicalDriveC*> consumers;
};

// Device type 1.
class TapeDriveC : public PhysicalDeviceC {
public:
    TapeDriveC(ChannelC* channel, DeviceInterfaceC* deviceInterface, const char* vendor, const char* model,
               const char* firmwareLevel, const char* serialNumber, const char* fruNumber, int32_t deviceState,
               int32_t clusterState);
    ~TapeDriveC() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    const char* serializedName() const override { return "TapeDrive"; }
};

// Device type 5.
class CDROMDriveC : public PhysicalDeviceC {
public:
    CDROMDriveC(ChannelC* channel, DeviceInterfaceC* deviceInterface, const char* vendor, const char* model,
                const char* firmwareLevel, const char* serialNumber, const char* fruNumber, int32_t deviceState,
                int32_t clusterState);
    ~CDROMDriveC() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    const char* serializedName() const override { return "CDROMDrive"; }
};
