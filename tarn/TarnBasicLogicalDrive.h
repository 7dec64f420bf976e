// A logical drive of a Tarn controller: a basic logical drive that also knows the controller path of its
// logical device, the unique id and name kept in the array metadata on its members, its sub-state and the
// Windows disk that shows it.
#pragma once

#include <cstdint>

#include "storlib/LDPath.h"
#include "storlib/LogicalDrive.h"

class TarnBasicLogicalDrive : public BasicLogicalDrive {
public:
    static constexpr size_t kNameWidth = 16;
    static constexpr size_t kDescriptorWidth = 32;

    // controller is the owning Tarn controller; id comes from the controller's logical-drive id list.
    TarnBasicLogicalDrive(Adapter* controller, int id, EnumLogicalDeviceState state, EnumRaidLevel raidLevel,
                          uint32_t dataSpace, uint32_t paritySpace, bool blockedAccess,
                          EnumLogicalDriveCacheMode writeCacheMode, bool lastDriveInArray, uint8_t flag,
                          LDPath path, bool OSPartition, uint32_t uniqueID, EnumLogicalDeviceSubState subState,
                          uint16_t osTargetID, uint16_t osPathID);
    ~TarnBasicLogicalDrive() override;

    bool isInstanceOf(const char* name) const override;
    // The logical-drive attributes, then subState, uniqueID, hasMissingMembers, LDPath, name, descriptor.
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "TarnBasicLogicalDrive"; }
    EnumLogicalDriveCacheMode getReadCacheMode() const override { return EnumLogicalDriveCacheMode(0); }
    EnumLogicalDeviceSubState getSubState() const override { return subState; }
    const char* getName() const override { return name; }

    LDPath getLDPath() const { return ldPath; }
    uint32_t getUniqueID() const { return uniqueID; }
    uint16_t getOSTargetID() const { return osTargetID; }
    uint16_t getOSPathID() const { return osPathID; }
    bool getHasMissingMembers() const { return hasMissingMembers; }
    void setHasMissingMembers(bool missing) { hasMissingMembers = missing; }
    const char* getDescriptor() const { return descriptor; }
    void setOSPartition(bool on) { OSPartition = on; }

    // Stores at most 16 characters of a name read from metadata (which need not be terminated); control
    // characters 1 to 31 become blanks.
    void storeName(const char* text);
    // Stores at most 32 characters; a null text gives an empty one.
    void setDescriptor(const char* text);

protected:
    LDPath ldPath;
    uint8_t flag = 0;
    bool hasMissingMembers = false;
    uint32_t uniqueID;
    EnumLogicalDeviceSubState subState;
    char name[kNameWidth + 1] = {};
    char descriptor[kDescriptorWidth + 1] = {};
    uint16_t osTargetID;
    uint16_t osPathID;
};
