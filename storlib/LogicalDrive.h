// Logical drives (RAID volumes) and chunks (the extents of member drives they are built from).
#pragma once

#include <cstdint>
#include <vector>

#include "storlib/Enums.h"
#include "storlib/RaidObject.h"
#include "storlib/Ret.h"

class Adapter;
class Array;
class HardDrive;
class Progress;

class LogicalDrive : public RaidObject {
public:
    // The sizes are sector counts as the controller reports them: unsigned 32-bit values, so a drive of
    // 2^31 sectors or more keeps its real size; the all-ones marker 0xFFFFFFFF (-1) stays all ones in 64 bits.
    LogicalDrive(Adapter* controller, Array* array, int id, EnumLogicalDeviceState state, EnumRaidLevel raidLevel,
                 uint32_t dataSpace, uint32_t paritySpace, bool blockedAccess,
                 EnumLogicalDriveCacheMode writeCacheMode, bool lastDriveInArray, bool OSPartition);
    LogicalDrive(Adapter* controller, int id);
    LogicalDrive(Adapter* controller, Array* array, int id, EnumLogicalDeviceState state, EnumRaidLevel raidLevel);
    LogicalDrive();
    LogicalDrive(const LogicalDrive& other) = default;
    LogicalDrive& operator=(const LogicalDrive& other) = default;
    ~LogicalDrive() override;

    using RaidObject::operator==;
    bool operator==(const Addr& a) const override;
    bool operator==(const LogicalDrive& other) const;

    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "LogicalDrive"; }
    const char* serializedName() const override { return "LogicalDrive"; }

    virtual EnumLogicalDriveCacheMode getReadCacheMode() const;
    virtual Ret verify();
    virtual Ret synchronize();
    virtual Ret initialize();
    virtual Ret getProgress(Progress& progress);
    virtual Ret rebuild();
    virtual Ret setName(const char* name);
    virtual Ret setState(EnumLogicalDeviceState state);
    virtual EnumLogicalDeviceSubState getSubState() const;
    virtual Ret deleteLogicalDrive();
    virtual Ret identifyDevice(bool on);
    virtual Ret setBlockedAccess(bool blocked);
    virtual Ret setTaskPriority(uint32_t taskID, EnumPriorityLevel priority);
    // Null when the drive has no name.
    virtual const char* getName() const;

    Adapter* getAdapter() const { return controller; }
    Array* getArray() const { return array; }
    int getLogicalDriveID() const { return logicalDriveID; }
    EnumLogicalDeviceState getState() const { return state; }
    EnumRaidLevel getRaidLevel() const { return raidLevel; }
    uint64_t getDataSpace64() const { return dataSpace; }
    uint32_t getDataSpace() const { return uint32_t(dataSpace); }
    uint64_t getParitySpace64() const { return paritySpace; }
    uint32_t getParitySpace() const { return uint32_t(paritySpace); }
    bool getBlockedAccess() const { return blockedAccess; }
    EnumLogicalDriveCacheMode getWriteCacheMode() const { return writeCacheMode; }
    bool getLastDriveInArray() const { return lastDriveInArray; }
    bool hasOSPartition() const { return OSPartition; }
    int getStripeSize() const { return stripeSize; }
    void setStripeSize(int s) { stripeSize = s; }
    const char* getDriveLetter() const { return driveLetter; }
    EnumSnapshotType getSnapshotType() const { return snapshotType; }
    bool getSnapshotBUMode() const { return snapshotBUMode; }
    bool getSnapshotBUComplete() const { return snapshotBUComplete; }
    uint32_t getSnapshotPartnerID() const { return snapshotPartnerID; }
    bool isBootDrive() const { return bootDrive; }
    const char* getUnixMountPoint() const { return unixMountPoint; }
    const char* getSecondaryLogicals() const { return secondaryLogicals; }
    uint32_t getUniqueID() const { return 0x7FFFFFFF; }

    // Appends the drive of every chunk below this logical drive (once per chunk); the vector is not cleared.
    void getHardDrives(std::vector<HardDrive*>& drives);

    // Widens a controller sector count, keeping the all-ones marker.
    static uint64_t widenSectors(uint32_t sectors) {
        return sectors == 0xFFFFFFFFu ? ~uint64_t(0) : uint64_t(sectors);
    }

protected:
    Adapter* controller = nullptr;
    Array* array = nullptr;
    int logicalDriveID = 0;
    EnumLogicalDeviceState state{};
    EnumRaidLevel raidLevel{};
    uint64_t dataSpace = 0;
    uint64_t paritySpace = 0;
    bool blockedAccess = false;
    EnumLogicalDriveCacheMode writeCacheMode{};
    EnumLogicalDriveCacheMode readCacheMode{};
    bool lastDriveInArray = false;
    bool OSPartition = false;
    int stripeSize = 0;
    char driveLetter[32] = {};
    EnumSnapshotType snapshotType{};
    bool snapshotBUMode = false;
    bool snapshotBUComplete = false;
    uint32_t snapshotPartnerID = 0x7FFFFFFF;
    bool bootDrive = false;
    char unixMountPoint[128] = "none";
    char secondaryLogicals[128] = {};
};

class BasicLogicalDrive : public LogicalDrive {
public:
    BasicLogicalDrive(Adapter* controller, Array* array, int id, EnumLogicalDeviceState state,
                      EnumRaidLevel raidLevel, uint32_t dataSpace, uint32_t paritySpace, bool blockedAccess,
                      EnumLogicalDriveCacheMode writeCacheMode, bool lastDriveInArray, bool OSPartition);
    ~BasicLogicalDrive() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override { return "BasicLogicalDrive"; }
    const char* serializedName() const override { return "LogicalDrive"; }
};

class Chunk : public RaidObject {
public:
    // startSector and numSectors are unsigned 32-bit sector values of the member drive.
    Chunk(int channelID, int deviceID, uint32_t startSector, uint32_t numSectors, int reserved, int group);
    Chunk(const Chunk& other);
    // Copies the extent (start, count, reserved, group) but not the drive it lies on.
    Chunk& operator=(const Chunk& other);
    ~Chunk() override;

    using RaidObject::operator==;
    bool operator==(const Chunk& other) const;

    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "Chunk"; }
    const char* serializedName() const override { return "Chunk"; }

    int getChannelID() const { return channelID; }
    int getDeviceID() const { return deviceID; }
    uint32_t getStartSector() const { return startSector; }
    uint32_t getNumSector() const { return numSectors; }
    int getReserved() const { return reserved; }
    int getGroup() const { return group; }

    // The device the chunk lies on, looked up from the root under the nearest controller above the chunk;
    // null when no controller is above it.
    RaidObject* getPhysicalDevice();

protected:
    int channelID;
    int deviceID;
    uint32_t startSector;
    uint32_t numSectors;
    int reserved;
    int group;
};
