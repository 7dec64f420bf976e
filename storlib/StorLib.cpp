/*
 * Supplies the behaviour a controller library inherits until it overrides it. A call to an
 * operation the library leaves alone is dispatched here and answers -1 through one file-local
 * helper, without reading its arguments; getControllerCount also writes its output. The code that
 * does real work is small: construction and setDebugMask write the same debug mask, and freeBuffer
 * releases memory. StorLib has no data members, so these defaults keep nothing between calls and
 * can be called in any order.
 */
#include "storlib/StorLib.h"

#include <cstdlib>

#include "storlib/Debug.h"

namespace {

// Holds the one place where the "not supported" code is chosen. An operation added to the
// interface should return through it too, so that callers can keep testing for the same -1.
Ret notSupported() { return Ret(-1); }

}  // namespace

// Runs before the constructor of a derived library, so a mask chosen there survives. Creating a
// second library later clears it again: after setDebugMask(4), constructing another StorLib object
// puts the mask back to 0.
StorLib::StorLib() { setDebugMaskValue(0); }

StorLib::~StorLib() = default;

// The text must come from malloc or a relative such as strdup, because free is undefined on memory
// from new[] or on a pointer into the middle of a block. Null is accepted, since free ignores it,
// and the answer is 0 in that case too.
Ret StorLib::freeBuffer(void* text) {
    std::free(text);
    return Ret(0);
}

// Answers false whatever the name, even for an operation the derived library does implement; the
// two are not linked, so a library has to override both.
bool StorLib::supportsMethod(const char*) { return false; }
Ret StorLib::getSystemConfig(char**) { return notSupported(); }

// The count is cleared before the failure is returned, so a caller that loops up to count without
// checking the Ret makes no passes.
Ret StorLib::getControllerCount(uint32_t& count) {
    count = 0;
    return notSupported();
}

Ret StorLib::createLogicalDrive(const Addr&, const LogicalDriveSpec&) { return notSupported(); }
Ret StorLib::getEvents(const Addr&, StorEventCollection&) { return notSupported(); }
Ret StorLib::getEvents(const Addr&, uint32_t, std::vector<GenericRecord>&) { return notSupported(); }
Ret StorLib::getEvents(const Addr&, uint32_t, char**) { return notSupported(); }
Ret StorLib::setAlarmState(const Addr&, EnumAlarmState) { return notSupported(); }
// The state is left as the caller had it, so it means something only after the Ret has been
// checked.
Ret StorLib::getAlarmState(const Addr&, EnumAlarmState&) { return notSupported(); }
Ret StorLib::setControllerConfiguration(const Addr&, EnumConfigurationSource, const Buffer&) { return notSupported(); }
Ret StorLib::getControllerConfiguration(const Addr&, Buffer&) { return notSupported(); }
Ret StorLib::getControllerLog(const Addr&, EnumLogTypeRequest, char**, uint32_t*) { return notSupported(); }
Ret StorLib::getControllerLog(const Addr&, EnumLogTypeRequest, char*, uint32_t&) { return notSupported(); }
Ret StorLib::isControllerPaused(const Addr&, bool&) { return notSupported(); }
Ret StorLib::modifyLogicalDrive(const Addr&, const LogicalDriveSpec&) { return notSupported(); }
Ret StorLib::pauseResumeIO(const Addr&, uint32_t) { return notSupported(); }
Ret StorLib::upgradeControllerFirmware(const Addr&, const char*, bool) { return notSupported(); }
Ret StorLib::setCopyBack(const Addr&, bool) { return notSupported(); }
Ret StorLib::setDataScrubActive(const Addr&, bool) { return notSupported(); }
Ret StorLib::createCandidateSpare(const Addr&) { return notSupported(); }
Ret StorLib::setLogicalDriveName(const Addr&, const char*) { return notSupported(); }
Ret StorLib::setLogicalDriveCache(const Addr&, EnumLogicalDriveCacheMode, EnumLogicalDriveCacheMode) {
    return notSupported();
}
Ret StorLib::setDataScrubRate(const Addr&, EnumPriorityLevel) { return notSupported(); }
Ret StorLib::setStripeSize(const Addr&, EnumStripeSize) { return notSupported(); }
Ret StorLib::setPhysicalDriveCache(const Addr&, EnumHardDriveCacheMode) { return notSupported(); }
Ret StorLib::synchronizeLogicalDrive(const Addr&, bool) { return notSupported(); }
Ret StorLib::initializeLogicalDrive(const Addr&, EnumInitMethod, EnumPriorityLevel) { return notSupported(); }
Ret StorLib::deleteLogicalDrive(const Addr&) { return notSupported(); }
Ret StorLib::startHardDriveTask(const Addr&, EnumHardDriveTask) { return notSupported(); }
Ret StorLib::createSnapshot(const Addr&, const Addr&, bool) { return notSupported(); }
Ret StorLib::startTask(const Addr&, EnumHardDriveTask) { return notSupported(); }
Ret StorLib::setLogicalDriveState(const Addr&, EnumLogicalDeviceState) { return notSupported(); }
Ret StorLib::setDeviceState(const Addr&, EnumPhysicalDeviceState) { return notSupported(); }
Ret StorLib::createGlobalSpare(const Addr&) { return notSupported(); }
Ret StorLib::initializeHardDrive(const Addr&) { return notSupported(); }
Ret StorLib::createDedicatedSpare(const Addr&, const AddrCollection&) { return notSupported(); }
Ret StorLib::deleteSpare(const Addr&) { return notSupported(); }
Ret StorLib::identifyDevice(const Addr&, EnumIdentifyOption) { return notSupported(); }
Ret StorLib::removeSnapshot(const Addr&) { return notSupported(); }
Ret StorLib::scsiPassThruCommand(const Addr&, SCSICommand&) { return notSupported(); }
Ret StorLib::downHardDrive(const Addr&, bool) { return notSupported(); }
Ret StorLib::syncRescan(const Addr&) { return notSupported(); }
Ret StorLib::asyncRescan(const Addr&) { return notSupported(); }
Ret StorLib::getTasks(const Addr&, ProgressCollection&) { return notSupported(); }
Ret StorLib::getTasks(const Addr&, char**) { return notSupported(); }
Ret StorLib::setTaskPriority(const Addr&, uint32_t, EnumPriorityLevel) { return notSupported(); }
Ret StorLib::abortTask(const Addr&, uint32_t) { return notSupported(); }
Ret StorLib::testAllSpares(const Addr&) { return notSupported(); }
Ret StorLib::setITNexusLossTime(const Addr&, uint16_t) { return notSupported(); }
Ret StorLib::increaseLogicalDriveSize(const Addr&, const std::vector<ChunkSpec>&, EnumPriorityLevel) {
    return notSupported();
}
Ret StorLib::upgradeDriver(const char*) { return notSupported(); }
Ret StorLib::upgradeControllerFirmware2(const Addr&, const char*) { return notSupported(); }

// Replaces the whole mask instead of adding bits: 1 followed by 2 leaves 2, not 3.
void StorLib::setDebugMask(uint32_t mask) { setDebugMaskValue(mask); }
