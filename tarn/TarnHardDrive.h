// A disk behind a Tarn controller: a hard drive that knows the two controller paths through which commands
// reach it, the array it belongs to (by the array's unique id), whether the controller shows it as a
// single-drive volume and whether it may be recreated into its degraded array.
#pragma once

#include <cstdint>

#include "storlib/Enums.h"
#include "storlib/LDPath.h"
#include "storlib/PhysicalDevice.h"

class TarnBasicLogicalDrive;

class TarnHardDrive : public HardDrive {
public:
    static constexpr uint32_t kGlobalSpare = 0xFFFFFFFF;  // arrayUniqueID of a global hot spare

    TarnHardDrive(Adapter* controller, Channel* channel, int deviceID, uint32_t size, EnumPhysicalDeviceState state,
                  const char* vendor, const char* model, const char* serialNumber, const char* firmwareLevel,
                  bool pfaError, EnumHardDriveCacheMode writeCacheEnable, bool writeCacheEnableSupported,
                  bool selfTestSupported, bool OSPartition, const char* fruNumber, LDPath devicePath,
                  bool configuredSingle, bool pfaSupported);
    ~TarnHardDrive() override;

    bool isInstanceOf(const char* name) const override;
    // The hard-drive attributes, then arrayUniqueID, LDPath, reservedSectorsAtStart, reservedSectorsAtEnd,
    // configuredSingle and rebuildCandidate.
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "TarnHardDrive"; }
    Ret setState(EnumPhysicalDeviceState state) override;
    Ret setITNexusLossTime(uint16_t time) override;
    Ret identifyDevice(bool on) override;
    Ret setWriteCacheEnable(bool on) override;
    // 1 for a hot spare, dedicated or global alike.
    EnumSpareType getSpareType() const override;

    LDPath getDevicePath() const { return devicePath; }
    LDPath getMemberPath() const { return memberPath; }
    void setMemberPath(LDPath path) { memberPath = path; }
    uint32_t getArrayUniqueID() const { return arrayUniqueID; }
    void setArrayUniqueID(uint32_t id) { arrayUniqueID = id; }
    // Stores a state without sending anything.
    void setDriveState(EnumPhysicalDeviceState s) { state = s; }
    void setRebuildCandidate(bool candidate) { rebuildCandidate = candidate; }
    bool isRebuildCandidate() const { return rebuildCandidate; }
    bool isConfiguredSingle() const { return configuredSingle; }
    // A dedicated spare names its array; 0 means no array and all ones a global spare.
    bool isDedicated() const { return arrayUniqueID != 0 && arrayUniqueID != kGlobalSpare; }

    // Cuts the size down to a whole multiple of 100,000,000 bytes, unless the drive holds partitions of
    // its own (state 6).
    void alignSize();
    // Writes one block of zeros over block 0 through the device path.
    Ret clearBootBlock();

    // Hot-spare sequences. Each answers -1 when the controller allows no spare of the kind, -2 with a
    // sub-code in the API return when a check fails before any command, or the failed command's Ret with
    // the step in the unsigned return.
    Ret makeGlobalSpare();
    Ret removeGlobalSpare();
    Ret assignDedicatedSpare(TarnBasicLogicalDrive& logicalDrive);
    Ret removeDedicatedSpare();
    // Puts this drive into the slot of the one failed member of the logical drive and starts the rebuild.
    Ret takeOverFailedMember(TarnBasicLogicalDrive& logicalDrive);

    // Speeds and identity the factory fills after construction.
    void setSataPort(int port) { sataPort = port; }
    void setITNexus(uint16_t time, bool changeable) {
        itNexusLossTime = time;
        itNexusLossTimeChangeable = changeable;
    }
    uint16_t getITNexusLossTime() const { return itNexusLossTime; }
    int getSataPort() const { return sataPort; }

protected:
    LDPath devicePath;
    LDPath memberPath;
    uint32_t arrayUniqueID = 0;
    bool configuredSingle;
    bool rebuildCandidate = false;
};

// The enumerated speed of a transfer speed (MB/s for SATA and SAS, MHz-based for parallel SCSI) on a channel
// of the given type; 0x7FFFFFFF for anything the table does not name.
EnumSpeed enumerateSpeed(int speed, int channelType);

// Removes leading, then trailing, characters whose byte value is at most 0x20 or at least 0x80, in place.
char* trimDeviceText(char* text);
