// Physical devices on a controller's channels (disks, tapes, CD-ROMs, other SCSI devices), the free-space
// bookkeeping of a disk, and SAS phys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storlib/Enums.h"
#include "storlib/RaidObject.h"
#include "storlib/Ret.h"

class Adapter;
class Channel;
class SCSICommand;

class PhysicalDevice : public RaidObject {
public:
    static constexpr size_t kTextWidth = 32;
    static constexpr size_t kSerialWidth = 256;
    static constexpr size_t kWWNWidth = 17;

    // Texts are copied into their fixed fields, cut to width - 1 characters; a null text gives an empty one.
    PhysicalDevice(Adapter* controller, Channel* channel, int deviceID, EnumPhysicalDeviceType deviceType,
                   const char* vendor, const char* model, const char* serialNumber, const char* firmwareLevel,
                   EnumPhysicalDeviceState state, const char* fruNumber);
    PhysicalDevice(const PhysicalDevice& other) = default;
    // Copies the identity, texts, state, WWN words (recomputing the text), nexus fields and interface type.
    PhysicalDevice& operator=(const PhysicalDevice& other);
    ~PhysicalDevice() override;

    using RaidObject::operator==;
    bool operator==(const Addr& a) const override;
    bool operator==(const PhysicalDevice& other) const;

    bool isInstanceOf(const char* name) const override;
    // The texts are written in the modifiable form, which clears bit 7 of each stored byte.
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "PhysicalDevice"; }
    const char* serializedName() const override { return "PhysicalDevice"; }

    virtual Ret setState(EnumPhysicalDeviceState state);
    virtual Ret setITNexusLossTime(uint16_t time);
    virtual Ret scsiPassThruCommand(SCSICommand& command);
    virtual Ret upgradeFirmware(const char* file, bool force);
    virtual Ret identifyDevice(bool on);

    Adapter* getAdapter() const { return controller; }
    Channel* getChannel() const { return channel; }
    int getDeviceID() const { return deviceID; }
    EnumPhysicalDeviceType getDeviceType() const { return deviceType; }
    const char* getVendor() const { return vendor; }
    const char* getModel() const { return model; }
    const char* getSerialNumber() const { return serialNumber; }
    const char* getFirmwareLevel() const { return firmwareLevel; }
    const char* getFruNumber() const { return fruNumber; }
    void setVendor(const char* text);
    void setModel(const char* text);
    void setSerialNumber(const char* text);
    void setFirmwareLevel(const char* text);
    void setFruNumber(const char* text);
    EnumPhysicalDeviceState getState() const { return state; }
    int getSetSpeed() const { return setSpeed; }
    int getNegotiatedSpeed() const { return negotiatedSpeed; }
    EnumSpeed getEnumeratedSetSpeed() const { return enumeratedSetSpeed; }
    EnumSpeed getEnumeratedNegotiatedSpeed() const { return enumeratedNegotiatedSpeed; }
    uint32_t getWWN0() const { return wwn0; }
    uint32_t getWWN1() const { return wwn1; }
    void setWWN0(uint32_t w);
    void setWWN1(uint32_t w);
    const char* getWWN() const { return wwn; }
    // The WWN text: the bytes of wwn0, then of wwn1, each from least to most significant, as hex digits.
    void updateWWN();
    bool isITNexusLossTimeChangeable() const { return itNexusLossTimeChangeable; }
    EnumChannelType getInterfaceType() const { return interfaceType; }
    void setInterfaceType(EnumChannelType type) { interfaceType = type; }

    // The four transfer speeds a controller reports for the device.
    void setSpeeds(int set, EnumSpeed enumeratedSet, int negotiated, EnumSpeed enumeratedNegotiated) {
        setSpeed = set;
        enumeratedSetSpeed = enumeratedSet;
        negotiatedSpeed = negotiated;
        enumeratedNegotiatedSpeed = enumeratedNegotiated;
    }

protected:
    Adapter* controller;
    Channel* channel;
    int deviceID;
    EnumPhysicalDeviceType deviceType;
    // Writing the node clears bit 7 of the texts in place, so they stay writable from a const writeTo.
    mutable char vendor[kTextWidth] = {};
    mutable char model[kTextWidth] = {};
    mutable char serialNumber[kSerialWidth] = {};
    mutable char firmwareLevel[kTextWidth] = {};
    EnumPhysicalDeviceState state;
    mutable char fruNumber[kTextWidth] = {};
    int setSpeed = 0;
    int negotiatedSpeed = 0;
    EnumSpeed enumeratedSetSpeed = EnumSpeed(0x7FFFFFFF);
    EnumSpeed enumeratedNegotiatedSpeed = EnumSpeed(0x7FFFFFFF);
    uint32_t wwn0 = 0;
    uint32_t wwn1 = 0;
    mutable char wwn[kWWNWidth] = {};
    uint16_t itNexusLossTime = 0;
    bool itNexusLossTimeChangeable = false;
    EnumChannelType interfaceType{};
    int sataPort = 0x7FFFFFFF;
};

// One free extent of a disk, in sectors.
struct FreeSpace {
    uint64_t start = 0;
    uint64_t count = 0xFFFFFFFF;
};

// The free extents of a disk and the largest of them. Extents that become empty stay in the list with a
// count of 0 and are skipped.
class FreeSpaceVector {
public:
    FreeSpaceVector();

    // The first extent's count and the largest extent's count become n.
    void SetNumSectors(uint64_t n);
    void SubtractUsedSpace(uint64_t start, uint64_t count);
    // With count 0 on entry: the largest extent. Otherwise the smallest extent that holds count sectors
    // (and is below 0xFFFFFFFF); {0, 0} when none does.
    void FindAdequate(uint64_t& start, uint64_t& count) const;

    uint64_t BigFreeStartSector() const { return bigStart; }
    uint64_t BigFreeNumSectors() const { return bigCount; }
    const std::vector<FreeSpace>& extents() const { return list; }

private:
    std::vector<FreeSpace> list;
    uint64_t bigStart = 0;
    uint64_t bigCount = 0;
};

class HardDrive : public PhysicalDevice {
public:
    // size is the drive's sector count as the controller reports it (unsigned 32-bit).
    HardDrive(Adapter* controller, Channel* channel, int deviceID, uint32_t size, EnumPhysicalDeviceState state,
              const char* vendor, const char* model, const char* serialNumber, const char* firmwareLevel,
              bool pfaError, EnumHardDriveCacheMode writeCacheEnable, bool writeCacheEnableSupported,
              bool selfTestSupported, bool OSPartition, const char* fruNumber, bool pfaSupported);
    HardDrive(const HardDrive& other) = default;
    HardDrive& operator=(const HardDrive& other) = default;
    ~HardDrive() override;

    using PhysicalDevice::operator==;
    bool operator==(const HardDrive& other) const;

    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "HardDrive"; }
    const char* serializedName() const override { return "HardDrive"; }

    virtual Ret readSector(uint32_t sector, uint32_t count, char** data);
    virtual Ret downHardDrive(bool down);
    virtual Ret format();
    virtual Ret setWriteCacheEnable(bool enable);
    virtual Ret initializeHardDrive();
    virtual Ret spin(bool up);
    virtual EnumSpareType getSpareType() const;

    // Free extents between the controller's reserved areas, less the chunks below this drive. n of 0 means
    // the drive's size. Every call starts again from the whole drive.
    void InitFreeSpace(uint64_t n);
    const FreeSpaceVector& getFreeSpace() const { return freeSpace; }
    FreeSpaceVector& getFreeSpace() { return freeSpace; }

    uint32_t getSize() const { return size; }
    bool getPfaError() const { return pfaError; }
    bool getPfaSupported() const { return pfaSupported; }
    EnumHardDriveCacheMode getWriteCacheEnable() const { return writeCacheEnable; }
    bool getWriteCacheEnableSupported() const { return writeCacheEnableSupported; }
    bool getSelfTestSupported() const { return selfTestSupported; }
    bool getOSPartitionInfo() const { return OSPartition; }
    bool getTaskInProgress() const { return taskInProgress; }
    int getSpareListSize() const { return int(spareList.size()); }
    // Null when the list is empty.
    const int* getSpareList() const { return spareList.empty() ? nullptr : spareList.data(); }

protected:
    FreeSpaceVector freeSpace;
    uint32_t size;
    bool pfaError;
    EnumHardDriveCacheMode writeCacheEnable;
    bool writeCacheEnableSupported;
    bool selfTestSupported;
    bool OSPartition;
    bool pfaSupported;
    bool taskInProgress = false;
    std::vector<int> spareList;  // logical drive ids this drive is a dedicated spare for
};

class TapeDrive : public PhysicalDevice {
public:
    TapeDrive(Adapter* controller, Channel* channel, int deviceID, const char* vendor, const char* model,
              const char* serialNumber, const char* firmwareLevel, const char* fruNumber);
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override { return "TapeDrive"; }
    const char* serializedName() const override { return "TapeDrive"; }
};

class CDROMDrive : public PhysicalDevice {
public:
    CDROMDrive(Adapter* controller, Channel* channel, int deviceID, const char* vendor, const char* model,
               const char* serialNumber, const char* firmwareLevel, const char* fruNumber);
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override { return "CDROMDrive"; }
    const char* serializedName() const override { return "CDROMDrive"; }
};

class OtherDevice : public PhysicalDevice {
public:
    OtherDevice(Adapter* controller, Channel* channel, int deviceID, EnumPhysicalDeviceType deviceType,
                const char* vendor, const char* model, const char* serialNumber, const char* firmwareLevel,
                const char* fruNumber);
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override { return "OtherDevice"; }
    // Named by the SCSI device type: Printer, WormDrive, Scanner, OpticalDrive, MediaChanger, CommDevice,
    // or UnknownDevice.
    const char* serializedName() const override;
};

class SASPhy : public RaidObject {
public:
    static constexpr size_t kAddressWidth = 17;  // 16 hex digits and the terminator

    SASPhy(uint8_t phyID, const char* sasAddress, uint8_t initiatorProtocols, uint8_t targetProtocols,
           uint8_t attachedPhyID, const char* attachedSASAddress, uint8_t attachedInitiatorProtocols,
           uint8_t attachedTargetProtocols, int attachedDeviceType, int negPhyLinkRate, int progMinPhyLinkRate,
           int progMaxPhyLinkRate, int hwMinPhyLinkRate, int hwMaxPhyLinkRate, uint8_t phyChangeCount,
           bool virtualPhy, uint8_t pathTimeout, int routingType);

    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "SASPhy"; }
    const char* serializedName() const override { return "SASPhy"; }

    std::string getSASAddress() const { return sasAddress; }
    std::string getAttachedSASAddress() const { return attachedSASAddress; }
    uint8_t getPhyID() const { return phyID; }
    uint8_t getInitiatorProtocols() const { return initiatorProtocols; }
    uint8_t getTargetProtocols() const { return targetProtocols; }
    uint8_t getAttachedPhyID() const { return attachedPhyID; }
    uint8_t getAttachedInitiatorProtocols() const { return attachedInitiatorProtocols; }
    uint8_t getAttachedTargetProtocols() const { return attachedTargetProtocols; }
    int getAttachedDeviceType() const { return attachedDeviceType; }
    int getNegPhyLinkRate() const { return negPhyLinkRate; }
    int getProgMinPhyLinkRate() const { return progMinPhyLinkRate; }
    int getProgMaxPhyLinkRate() const { return progMaxPhyLinkRate; }
    int getHwMinPhyLinkRate() const { return hwMinPhyLinkRate; }
    int getHwMaxPhyLinkRate() const { return hwMaxPhyLinkRate; }
    uint8_t getPhyChangeCount() const { return phyChangeCount; }
    bool isVirtualPhy() const { return virtualPhy; }
    uint8_t getPathTimeout() const { return pathTimeout; }
    int getRoutingType() const { return routingType; }

protected:
    uint8_t phyID;
    mutable char sasAddress[kAddressWidth] = {};
    uint8_t initiatorProtocols;
    uint8_t targetProtocols;
    uint8_t attachedPhyID;
    mutable char attachedSASAddress[kAddressWidth] = {};
    uint8_t attachedInitiatorProtocols;
    uint8_t attachedTargetProtocols;
    int attachedDeviceType;
    int negPhyLinkRate;
    int progMinPhyLinkRate;
    int progMaxPhyLinkRate;
    int hwMinPhyLinkRate;
    int hwMaxPhyLinkRate;
    uint8_t phyChangeCount;
    bool virtualPhy;
    uint8_t pathTimeout;
    int routingType;
};
