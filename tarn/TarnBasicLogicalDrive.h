// A logical drive of a Tarn controller: a basic logical drive that also knows the controller path of its
// logical device, the unique id and name kept in the array metadata on its members, its sub-state and the
// Windows disk that shows it.
#pragma once

#include <cstdint>

#include "storlib/LDPath.h"
#include "storlib/LogicalDrive.h"

// The steps of a deletion, named in the unsigned return of one that failed (k: the member's place among
// the logical drive's chunks, j: the dedicated spare's place among its spares, in tree order), and the
// changes it takes back then, named in the signed return when one cannot be taken back.
namespace tarndelete {
constexpr uint32_t kReadTask = 1;
constexpr uint32_t kStopTask = 2;
constexpr uint32_t kBlock = 3;
constexpr uint32_t kCache = 4;
constexpr uint32_t kDelete = 5;  // the controller's delete (or unconfigure of a simple volume)
constexpr uint32_t kReadRecord = 100;       // + k
constexpr uint32_t kReadBootBlock = 200;    // + k
constexpr uint32_t kClearRecord = 300;      // + k
constexpr uint32_t kClearBootBlock = 400;   // + k
constexpr uint32_t kReadSpareRecord = 500;  // + j
constexpr uint32_t kReleaseSpare = 600;     // + j: the controller forgets the spare
constexpr uint32_t kClearSpareRecord = 700; // + j
// Taken back (signed return).
constexpr uint32_t kUnblock = 1000;
constexpr uint32_t kPutBackRecord = 1100;     // + k
constexpr uint32_t kPutBackBootBlock = 1200;  // + k
constexpr uint32_t kPutBackSpareRecord = 1300;  // + j
constexpr uint32_t kRestoreSpare = 1400;        // + j: the controller is told of the spare again
}  // namespace tarndelete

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

    // Operations on the controller; each answers the result of the Qrn commands it sends.
    Ret verify() override;
    Ret synchronize() override;
    // The running task: type, state, percent and priority from the device function page and the array
    // record. A simple volume never runs a task.
    Ret getProgress(Progress& progress) override;
    // Renames the logical drive in the record of every member and dedicated spare; -2 with API return 10
    // while a task runs.
    Ret setName(const char* name) override;
    // Only 2 (okay): reactivates an offline array.
    Ret setState(EnumLogicalDeviceState state) override;
    // Stops a running task, releases the logical drive's dedicated spares, clears the members' records and
    // boot blocks and deletes the array (or unconfigures a simple volume); the logical-drive id is released
    // on success. A step that fails takes back everything changed before it, the drive unblocked included:
    // the failed command's Ret names its step (tarndelete) in the unsigned return, and the signed return
    // the first change that could not be taken back (0 when all were).
    Ret deleteLogicalDrive() override;
    // Identifies every member drive; always 0.
    Ret identifyDevice(bool on) override;
    // The task id is not used: the controller keeps one task per logical drive.
    Ret setTaskPriority(uint32_t taskID, EnumPriorityLevel priority) override;
    // Blocks host I/O, starts initialisation and sets its priority, stopping at the first failure.
    virtual Ret initialize(EnumInitMethod method, EnumPriorityLevel priority);
    using LogicalDrive::initialize;
    // Aborts the running task and waits (up to 30 polls a second apart) until the controller no longer
    // reports it: -7 when it still runs, -9 when the progress cannot be read. The task id is not used.
    virtual Ret abortTask(uint32_t taskID);
    Ret setWriteCache(bool on);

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
