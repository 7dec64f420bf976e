// The library object: root of the Kyx configuration tree and the one way into it. Every typed operation
// finds the node at an address, runs that node's method object of the operation's name with the status
// writer, and reads the status XML the method wrote back into a Ret.
//
// Return codes of its own: -1 no such method (or, for execute, no tree yet), -2 bad request, -12 no node
// at the address, -13 an exception escaped the method, -14 the data output overflowed, -15 the status
// output overflowed, -16 the exec request is missing or names no method. Anything else is the method's own
// result (0 success). No operation throws.
//
// One caller thread at a time.
#pragma once

#include <functional>
#include <vector>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/OperationMethods.h"
#include "kyx/core/StorObjectC.h"
#include "storlib/Addr.h"
#include "storlib/Ret.h"

class ChunkSpec;
class LogicalDriveSpec;
class SCSICommand;
class SystemC;
class TaskCollection;

class StorLibC : public StorObjectC {
public:
    static constexpr int kNoMethod = -1;
    static constexpr int kBadRequest = -2;
    static constexpr int kNoObject = -12;
    static constexpr int kException = -13;
    static constexpr int kDataOverflow = -14;
    static constexpr int kStatusOverflow = -15;
    static constexpr int kNoExec = -16;

    StorLibC();
    // Deletes every child (the system and its whole tree).
    ~StorLibC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // The node attributes, then version.
    void writeAttributes(AttributeWriter& writer) const override;

    // Runs one method from an exec request (method name and target ids) and a parameter request. The
    // length cells give the capacities of the data and status buffers and receive the lengths written;
    // they stay 0 on any failure of the library itself. A null buffer or capacity 0 holds nothing: any
    // output to it overflows. The caller's request texts are never changed.
    int execute(const char* execText, unsigned long execLength, const char* paramText,
                unsigned long paramLength, char* dataBuffer, unsigned long* dataLength, char* statusBuffer,
                unsigned long* statusLength);

    // Makes the node the configuration root (and a child of this object); a different current root is
    // deleted with its whole tree.
    void setSystem(SystemC* system);
    SystemC* getSystem() const { return system; }
    const char* getVersion() const { return version; }

    // Virtual like the typed operations, so that a library object of a test's own can stand behind the
    // entry points.
    virtual Ret buildSystemConfig();
    // Rebuilds the configuration and writes its XML into the writer.
    virtual Ret getSystemConfig(ApiXmlWriter& writer);
    virtual Ret getControllerCount(unsigned long& count);
    virtual Ret supportsMethod(const Addr& addr, const char* methodName, bool& answer);
    Ret createLogicalDriveFromXml(const Addr& addr, const char* text);
    // Reads the status elements into the Ret's fields (never its return code).
    Ret statusToRet(Ret ret);

    ApiXmlWriter& getStatusWriter() { return statusWriter; }
    // The library object's own data output, which keeps its text until the next operation that writes it.
    ApiXmlWriter& getDataWriter() { return dataWriter; }

    // Typed operations, each on the node at addr.
    virtual Ret createLogicalDrive(const Addr& addr, const LogicalDriveSpec& spec);
    // The first event is not used: the method writes the events it holds.
    virtual Ret getEvents(const Addr& addr, unsigned long firstEvent, ApiXmlWriter& data);
    virtual Ret setAlarmState(const Addr& addr, EnumAlarmState state);
    virtual Ret syncRescan(const Addr& addr);
    virtual Ret asyncRescan(const Addr& addr);
    virtual Ret setControllerDataScrubbing(const Addr& addr, bool verify);
    virtual Ret setControllerDataScrubbingRate(const Addr& addr, EnumPriorityLevel priority);
    // The spare count becomes the Ret's unsigned return value.
    virtual Ret testAllSpares(const Addr& addr);
    virtual Ret upgradeControllerFirmware(const Addr& addr, const char* fileName, bool oemCheck);
    virtual Ret setCopybackEnabled(const Addr& addr, bool enable);
    virtual Ret isControllerPaused(const Addr& addr, bool& paused);
    virtual Ret startControllerDiagnostic(const Addr& addr, EnumAdapterDiagType type);
    virtual Ret setLogicalDriveName(const Addr& addr, const char* name);
    virtual Ret setLogicalDriveCache(const Addr& addr, EnumLogicalDriveCacheMode readMode,
                                     EnumLogicalDriveCacheMode writeMode);
    virtual Ret synchronizeLogicalDrive(const Addr& addr, bool fix);
    virtual Ret deleteLogicalDrive(const Addr& addr);
    virtual Ret setStripeSize(const Addr& addr, EnumStripeSize size);
    virtual Ret increaseLogicalDriveSize(const Addr& addr, const std::vector<ChunkSpec>& chunks,
                                         EnumPriorityLevel priority);
    virtual Ret modifyLogicalDrive(const Addr& addr, const LogicalDriveSpec& spec);
    virtual Ret initializeLogicalDrive(const Addr& addr, unsigned long highBlocks, unsigned long lowBlocks,
                                       unsigned long highOffset, unsigned long lowOffset,
                                       unsigned long blockMultiplier);
    virtual Ret restartLogicalDriveMigration(const Addr& addr);
    virtual Ret createSnapshot(const Addr& addr, const Addr& second, bool flag);
    virtual Ret removeSnapshot(const Addr& addr);
    virtual Ret createDiskSet(const Addr& addr, const AddrCollection& drives, const char* label);
    virtual Ret addDrivesToDiskSet(const Addr& addr, const AddrCollection& drives);
    virtual Ret removeDrivesFromDiskSet(const Addr& addr, const AddrCollection& drives);
    virtual Ret setDiskSetOwnership(const Addr& addr, EnumClusterState owner);
    virtual Ret setDiskSetName(const Addr& addr, const char* name);
    virtual Ret deleteDiskSet(const Addr& addr);
    virtual Ret setDiskSetSpareEnabled(const Addr& addr, bool enabled);
    // The same as deleteDiskSet.
    virtual Ret deleteArray(const Addr& addr);
    virtual Ret deleteAllArrays(const Addr& addr);
    virtual Ret setDeviceState(const Addr& addr, EnumPhysicalDeviceState state);
    virtual Ret createGlobalSpare(const Addr& addr);
    virtual Ret createDedicatedSpare(const Addr& addr, const AddrCollection& logicalDrives);
    virtual Ret deleteSpare(const Addr& addr);
    virtual Ret identifyDevice(const Addr& addr, EnumIdentifyOption option);
    virtual Ret downHardDrive(const Addr& addr, bool force);
    virtual Ret createCandidateSpare(const Addr& addr);
    virtual Ret startDiskDiagnostic(const Addr& addr, EnumDiskDiagType type);
    virtual Ret abortDiskDiagnostic(const Addr& addr);
    virtual Ret getDiskDiagnosticProgress(const Addr& addr, DISK_DIAGNOSTIC_STATE& state);
    virtual Ret getDiskDiagnosticResults(const Addr& addr, DISK_DIAGNOSTIC_STATE& state);
    virtual Ret getTasks(const Addr& addr, TaskCollection& tasks);
    virtual Ret getTasks(const Addr& addr, ApiXmlWriter& data);
    virtual Ret setTaskPriority(const Addr& addr, unsigned long taskID, EnumPriorityLevel priority);
    virtual Ret abortTask(const Addr& addr, unsigned long taskID);
    virtual Ret startBatteryCalibration(const Addr& addr);
    virtual Ret startHardDriveTask(const Addr& addr, EnumHardDriveTask task);
    virtual Ret initializeHardDrive(const Addr& addr);
    // On an exception the buffer's first byte and the length are set to 0.
    virtual Ret getControllerLog(const Addr& addr, EnumLogTypeRequest type, char* buffer,
                                 unsigned long& length);
    virtual Ret clearControllerLog(const Addr& addr, EnumLogTypeRequest type);
    virtual Ret scsiPassThru(const Addr& addr, SCSICommand& command);
    virtual Ret pauseResumeIO(const Addr& addr, unsigned long timeout);
    virtual Ret setLogicalDriveState(const Addr& addr, EnumLogicalDeviceState state);

private:
    // Where a routed operation ended.
    enum class Reached { NoNode, NoMethod, Called };

    template <class M, class Call>
    Ret route(const Addr& addr, const char* methodName, Call call, Reached* reached = nullptr);

    SystemC* system = nullptr;
    const char* version = "1.95-2";
    ApiXmlWriter dataWriter;
    ApiXmlWriter statusWriter;
};

// The library object of the Kyx controllers. Its library-level methods "buildConfig" and
// "getControllerCount" come from the makers given, so the controller side decides how the tree is built.
class KyxStorLibC : public StorLibC {
public:
    using BuildConfigMaker = std::function<BuildConfigMethod*(StorObjectC* owner)>;
    using ControllerCountMaker = std::function<GetControllerCountMethod*(StorObjectC* owner)>;

    KyxStorLibC(const BuildConfigMaker& buildConfig, const ControllerCountMaker& controllerCount);
    ~KyxStorLibC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // The element stays "StorLib".
    const char* serializedName() const override;
};
