// The interface of a controller library: one operation per configuration or maintenance command, each
// addressed by an Addr and answered with a Ret. Operations a library does not implement answer -1.
#pragma once

#include <cstdint>
#include <vector>

#include "storlib/Addr.h"
#include "storlib/Enums.h"
#include "storlib/Ret.h"

// Declarations are enough here because these types appear only behind pointers and references, or
// as the element type of a vector passed by reference. Code that creates one, or fills a vector of
// ChunkSpec or GenericRecord, needs the full definition.
class Buffer;
class ChunkSpec;
class LogicalDriveSpec;
class ProgressCollection;
class SCSICommand;
class StorEventCollection;
class System;
struct GenericRecord;

// Abstract base: a concrete library must provide getSystem and may override as few of the other
// virtual operations as it supports. A signature that differs even slightly declares a new
// function and leaves the -1 default in place, so mark overrides with override.
class StorLib {
public:
    // Every library object starts the process's debug mask afresh at 0.
    StorLib();
    // Virtual, so a library object may be deleted through this interface as well as through its own class.
    virtual ~StorLib();

    // Releases a text the library handed out (configuration, tasks, events, logs).
    Ret freeBuffer(void* text);

    virtual bool supportsMethod(const char* name);
    // The one operation without a default. It returns a pointer and not a Ret, so it has no -1
    // with which to say "not supported".
    virtual System* getSystem() const = 0;
    // Takes no Addr, so it is not aimed at one controller. The default never assigns *xml; set it
    // to null beforehand if it will be passed to freeBuffer regardless of the answer.
    virtual Ret getSystemConfig(char** xml);
    // Sets count to 0 before answering.
    virtual Ret getControllerCount(uint32_t& count);
    virtual Ret createLogicalDrive(const Addr& a, const LogicalDriveSpec& spec);
    // Overriding one of the three getEvents forms hides the other two when called through the
    // derived type, unless a using declaration brings them back. Calls through StorLib still see
    // all three. The same holds for getControllerLog and getTasks.
    virtual Ret getEvents(const Addr& a, StorEventCollection& events);
    virtual Ret getEvents(const Addr& a, uint32_t fromSequence, std::vector<GenericRecord>& records);
    virtual Ret getEvents(const Addr& a, uint32_t fromSequence, char** xml);
    virtual Ret setAlarmState(const Addr& a, EnumAlarmState state);
    virtual Ret getAlarmState(const Addr& a, EnumAlarmState& state);
    virtual Ret setControllerConfiguration(const Addr& a, EnumConfigurationSource source, const Buffer& blob);
    virtual Ret getControllerConfiguration(const Addr& a, Buffer& blob);
    // The two log forms differ in who provides the memory: this one hands back a text through
    // char**, while the next writes into the caller's buffer. Passing &length selects this form,
    // passing length itself the other.
    virtual Ret getControllerLog(const Addr& a, EnumLogTypeRequest type, char** text, uint32_t* length);
    virtual Ret getControllerLog(const Addr& a, EnumLogTypeRequest type, char* buffer, uint32_t& length);
    virtual Ret isControllerPaused(const Addr& a, bool& paused);
    virtual Ret modifyLogicalDrive(const Addr& a, const LogicalDriveSpec& spec);
    virtual Ret pauseResumeIO(const Addr& a, uint32_t flags);
    virtual Ret upgradeControllerFirmware(const Addr& a, const char* file, bool force);
    virtual Ret setCopyBack(const Addr& a, bool enable);
    virtual Ret setDataScrubActive(const Addr& a, bool active);
    virtual Ret createCandidateSpare(const Addr& a);
    virtual Ret setLogicalDriveName(const Addr& a, const char* name);
    // Both modes have the same type, so swapping read and write compiles without a warning.
    virtual Ret setLogicalDriveCache(const Addr& a, EnumLogicalDriveCacheMode read, EnumLogicalDriveCacheMode write);
    virtual Ret setDataScrubRate(const Addr& a, EnumPriorityLevel rate);
    virtual Ret setStripeSize(const Addr& a, EnumStripeSize size);
    virtual Ret setPhysicalDriveCache(const Addr& a, EnumHardDriveCacheMode mode);
    virtual Ret synchronizeLogicalDrive(const Addr& a, bool fix);
    virtual Ret initializeLogicalDrive(const Addr& a, EnumInitMethod method, EnumPriorityLevel priority);
    virtual Ret deleteLogicalDrive(const Addr& a);
    virtual Ret startHardDriveTask(const Addr& a, EnumHardDriveTask task);
    // Source and target are both plain Addr values; the compiler cannot catch them being
    // exchanged.
    virtual Ret createSnapshot(const Addr& source, const Addr& target, bool backup);
    virtual Ret startTask(const Addr& a, EnumHardDriveTask task);
    virtual Ret setLogicalDriveState(const Addr& a, EnumLogicalDeviceState state);
    virtual Ret setDeviceState(const Addr& a, EnumPhysicalDeviceState state);
    virtual Ret createGlobalSpare(const Addr& a);
    virtual Ret initializeHardDrive(const Addr& a);
    virtual Ret createDedicatedSpare(const Addr& a, const AddrCollection& logicalDrives);
    virtual Ret deleteSpare(const Addr& a);
    virtual Ret identifyDevice(const Addr& a, EnumIdentifyOption option);
    virtual Ret removeSnapshot(const Addr& a);
    virtual Ret scsiPassThruCommand(const Addr& a, SCSICommand& command);
    virtual Ret downHardDrive(const Addr& a, bool down);
    virtual Ret syncRescan(const Addr& a);
    virtual Ret asyncRescan(const Addr& a);
    virtual Ret getTasks(const Addr& a, ProgressCollection& tasks);
    virtual Ret getTasks(const Addr& a, char** xml);
    virtual Ret setTaskPriority(const Addr& a, uint32_t taskID, EnumPriorityLevel priority);
    virtual Ret abortTask(const Addr& a, uint32_t taskID);
    virtual Ret testAllSpares(const Addr& a);
    virtual Ret setITNexusLossTime(const Addr& a, uint16_t time);
    virtual Ret increaseLogicalDriveSize(const Addr& a, const std::vector<ChunkSpec>& chunks,
                                         EnumPriorityLevel priority);
    virtual Ret upgradeDriver(const char* file);
    // A separate virtual, not an overload, and without the force flag. Overriding
    // upgradeControllerFirmware leaves this one answering -1, and the reverse.
    virtual Ret upgradeControllerFirmware2(const Addr& a, const char* file);
    // Returns nothing, and the mask belongs to the process, so a call on one library object
    // changes it for the others as well.
    virtual void setDebugMask(uint32_t mask);
};
