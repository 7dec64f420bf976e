// A disk behind a Tarn controller: a hard drive that knows the two controller paths through which commands
// reach it, the array it belongs to (by the array's unique id), whether the controller shows it as a
// single-drive volume and whether it may be recreated into its degraded array.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "storlib/Enums.h"
#include "storlib/LDPath.h"
#include "storlib/PhysicalDevice.h"

class QrnMetaData;
class TarnBasicLogicalDrive;
class TarnHardDrive;

// What one dedicated-spare assignment changed, kept so that the whole assignment can be taken back: the
// record each rewritten member carried before, the spare's own record before, and the drive's tree state.
struct DedicatedSpareAssignment {
    TarnBasicLogicalDrive* logicalDrive = nullptr;
    std::vector<std::pair<TarnHardDrive*, std::vector<uint8_t>>> memberRecords;
    std::vector<uint8_t> ownRecord;
    EnumPhysicalDeviceState state = PD_STATE_READY;
    uint32_t arrayUniqueID = 0;
};

// What a failed spare sequence could not take back, in the signed return of its answer (0: everything
// was): the drive's unblock, the spare's own record, the controller told of the spare again, member i's
// copy of the array's record.
namespace tarnspare {
constexpr uint32_t kTakeBackUnblock = 1;
constexpr uint32_t kTakeBackOwnRecord = 2;
constexpr uint32_t kTakeBackSpare = 3;
constexpr uint32_t kTakeBackMemberRecord = 10;  // + i
}  // namespace tarnspare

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
    // the step in the unsigned return. The sub-codes:
    //    5 a member listed in the array's record has no drive, or the record does not list this spare
    //    6 the drive is not free (a member, a spare already, or not ready)
    //    7 a member is larger than the spare, or the failed member's slot does not fit on it
    //    8 the drive carries an operating-system partition
    //    9 the drive does not answer TEST UNIT READY
    //   14 the array's (or the spare's own) record cannot be read
    //   15 the array's record is itself a spare's record
    //   16 the array has no dedicated spare, or the drive's own record is not that spare's
    //   17 the array has no failed member, or more than one
    //   18 the array has a dedicated spare already: its record holds one
    // A sequence refused after its first change takes back what it changed (a drive blocked for a spare
    // that then cannot be made is unblocked again), so that the spare and the records that name it change
    // together or not at all.
    Ret makeGlobalSpare();
    Ret removeGlobalSpare();
    // Makes this drive the dedicated spare of the logical drive. When a command after the first write is
    // refused, what was written is written back and the drive unblocked before the refusal is answered.
    // On success the drive shows as the array's spare in the tree at once.
    Ret assignDedicatedSpare(TarnBasicLogicalDrive& logicalDrive);
    // The same, keeping in `done` what is needed to take the assignment back.
    Ret assignDedicatedSpare(TarnBasicLogicalDrive& logicalDrive, DedicatedSpareAssignment& done);
    // Every check of the assignment made before anything is written, without sending a write.
    Ret checkDedicatedSpare(TarnBasicLogicalDrive& logicalDrive);
    // Takes back an assignment this drive made: the controller forgets the spare, the spare's and the
    // members' records are written back as they were and the drive is unblocked. Every step is tried; the
    // answer is the first that failed.
    Ret withdrawDedicatedSpare(const DedicatedSpareAssignment& done);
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
    // The record a global spare carries.
    void globalSpareRecord(QrnMetaData& record) const;
    // The checks of an assignment: fills the array's record and the drive of each member entry.
    Ret prepareDedicatedSpare(TarnBasicLogicalDrive& logicalDrive, QrnMetaData& record,
                              std::vector<TarnHardDrive*>& slots);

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
