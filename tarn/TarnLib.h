// The controller library for Tarn controllers: the one object through which the console tool and the
// Java bridge reach them. It owns the configuration tree (a TarnSystem with one TarnAdapter per controller),
// rebuilds it on request, finds the target of each operation by its address, checks the target's kind and
// hands the operation to that node, all under the cross-process "StorLock" lock. It adds no controller
// logic of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "storlib/StorLib.h"

class RaidObject;
class StorLock;

class TarnLib : public StorLib {
public:
    // Opens the "StorLock" mutex (when some process has created it) and starts with an empty TarnSystem:
    // the first getSystemConfig fills it. Seeds the random generator with the current time.
    TarnLib();
    // A copy shares the tree and the lock with its source; whichever of them goes last deletes both.
    TarnLib(const TarnLib& other) = default;
    TarnLib& operator=(const TarnLib& other) = default;
    ~TarnLib() override;

    // True for exactly the names of the operations this library carries out (see TarnLib.cpp).
    bool supportsMethod(const char* name) override;
    // The root of the current tree; invalid after the next getSystemConfig.
    System* getSystem() const override;
    // Deletes the tree, discovers and builds the controllers again and writes the whole tree as XML into a
    // new heap text, which replaces (and frees) the text the caller's pointer held. Answers 0 when every
    // controller was read whole; otherwise the answer of the first request that failed, and the tree (and
    // its text) holds what could be read: each controller names what of it is missing (getUnreadParts),
    // and a logical drive left out keeps its number free.
    Ret getSystemConfig(char** xml) override;
    // The registry's count of Tarn SCSI ports; takes no lock.
    Ret getControllerCount(uint32_t& count) override;

    Ret createLogicalDrive(const Addr& a, const LogicalDriveSpec& spec) override;
    using StorLib::getEvents;
    // The event-log XML of a controller; 0 whatever the controller answered (a failed read shows as an
    // empty or short list).
    Ret getEvents(const Addr& a, uint32_t fromSequence, char** xml) override;
    Ret setAlarmState(const Addr& a, EnumAlarmState state) override;
    // Only a configuration held in a buffer (source 2) is taken; any other source answers -2.
    Ret setControllerConfiguration(const Addr& a, EnumConfigurationSource source, const Buffer& blob) override;
    Ret getControllerConfiguration(const Addr& a, Buffer& blob) override;
    Ret upgradeControllerFirmware(const Addr& a, const char* file, bool force) override;
    Ret setLogicalDriveName(const Addr& a, const char* name) override;
    // Only the write mode counts: 2 enables the write cache, anything else disables it.
    Ret setLogicalDriveCache(const Addr& a, EnumLogicalDriveCacheMode read, EnumLogicalDriveCacheMode write) override;
    // Mode 0 (write back) enables the drive's write cache, anything else disables it.
    Ret setPhysicalDriveCache(const Addr& a, EnumHardDriveCacheMode mode) override;
    // verify true runs a verify, false a synchronisation.
    Ret synchronizeLogicalDrive(const Addr& a, bool verify) override;
    Ret initializeLogicalDrive(const Addr& a, EnumInitMethod method, EnumPriorityLevel priority) override;
    Ret deleteLogicalDrive(const Addr& a) override;
    Ret setLogicalDriveState(const Addr& a, EnumLogicalDeviceState state) override;
    Ret setDeviceState(const Addr& a, EnumPhysicalDeviceState state) override;
    // setDeviceState with 4 (hot spare).
    Ret createGlobalSpare(const Addr& a) override;
    // The drive becomes a dedicated spare of each Tarn logical drive of the collection, in order, or of
    // none: -2 when a logical drive is missing, the drive is missing, or no element named a Tarn logical
    // drive, before anything is sent; the checks of every assignment are made before the first is written;
    // when a later assignment is refused, the ones already made are taken back and the refusal answered.
    // Holds the lock for the whole list.
    Ret createDedicatedSpare(const Addr& drive, const AddrCollection& logicalDrives) override;
    // setDeviceState with 0 (ready).
    Ret deleteSpare(const Addr& a) override;
    // Option 0 starts identification of a device, logical drive or controller; anything else stops it.
    Ret identifyDevice(const Addr& a, EnumIdentifyOption option) override;
    // Sends the command through the device's controller path (disks, CD-ROMs, enclosures, tapes only).
    Ret scsiPassThruCommand(const Addr& a, SCSICommand& command) override;
    // setDeviceState with 2 (down) or 1 (online).
    Ret downHardDrive(const Addr& a, bool down) override;
    Ret syncRescan(const Addr& a) override;
    Ret asyncRescan(const Addr& a) override;
    // The running task of a Tarn logical drive, added to the caller's collection.
    Ret getTasks(const Addr& a, ProgressCollection& tasks) override;
    // The same as "<ProgressCollection> ... </ProgressCollection>" XML in a new heap text that replaces the
    // caller's; the text is written whatever the progress read answered.
    Ret getTasks(const Addr& a, char** xml) override;
    Ret setTaskPriority(const Addr& a, uint32_t taskID, EnumPriorityLevel priority) override;
    Ret abortTask(const Addr& a, uint32_t taskID) override;
    Ret testAllSpares(const Addr& a) override;
    // A device: its own answer. A controller: every SAS device whose time can be changed gets it, answers
    // ignored, and the result is 0.
    Ret setITNexusLossTime(const Addr& a, uint16_t time) override;

private:
    struct Shared;
    class Locked;

    // The node at the address in the current tree, or null. Only called with the lock taken.
    RaidObject* find(const Addr& a) const;
    // The controller node of the address's adapter id (the other ids ignored), or null.
    RaidObject* findController(const Addr& a) const;

    std::shared_ptr<Shared> shared;
};
