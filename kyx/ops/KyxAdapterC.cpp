/*
 * Turns one adapter record into a controller node that holds the handles, the state read through
 * them and the methods offered on the controller. Construction runs in a fixed order: names first,
 * then the open, then the owner ids, then the methods, as each step uses what the one before left.
 * The general-information read decides whether the controller counts as working, and its options
 * and features steer the alarm, copyback and RAID 6 reads. When it fails, the handles are closed,
 * and the reads that follow see a null handle and are skipped. During a rebuild the handles move
 * from the old node to the new one, so that one node at a time closes them.
 */
#include "kyx/ops/KyxAdapterC.h"

#include <cstring>

#include "kyx/core/AttributeWriter.h"
#include "kyx/core/StorLibC.h"
#include "kyx/core/SystemC.h"
#include "kyx/ops/KyxBuild.h"
#include "kyx/ops/KyxControllerMethods.h"
#include "kyx/ops/KyxCreateMethods.h"
#include "kyx/ops/KyxDeviceMethods.h"
#include "kyx/ops/KyxDiskSetMethods.h"
#include "kyx/ops/KyxLogMethods.h"
#include "kyx/ops/KyxMaps.h"
#include "kyx/ops/KyxTasks.h"
#include "storlib/Debug.h"

namespace {

// The controller library asks for credentials on every open; the controller is reached as the local
// administrator, so both texts stay empty.
int WINAPI emptyCredentials(void*, CHAR* user, DWORD userSize, CHAR* password, DWORD passwordSize) {
    // A size of 0 leaves no room even for the terminator, so such a buffer is left untouched.
    if (user != nullptr && userSize > 0) user[0] = '\0';
    if (password != nullptr && passwordSize > 0) password[0] = '\0';
    return 1;
}

// The open call has two good results; the other library calls here accept KYX_STS_SUCCESS alone.
bool openSucceeded(KYX_STATUS status) { return status == KYX_STS_SUCCESS || status == KYX_STS_OPEN_SUCCESS; }

// "\\computer\adapter" of a general-information record.
std::string nodeNameOf(const KYX_GENERAL_INFO& info) {
    // The computer name "HOST" with the adapter name "KYX0" gives "\\HOST\KYX0"; the doubled
    // backslashes are C++ escapes.
    return "\\\\" + kyx::wideToText(info.computerName, 51) + "\\" + kyx::wideToText(info.adapterName, 16);
}

// The system tree the library object holds now: during a build, the tree being replaced.
SystemC* currentTree(StorObjectC* node) {
    // Climbs from the node itself until the cast to StorLibC succeeds, so any depth will do. The
    // first library object found ends the search, even when it holds no system tree.
    for (StorObjectC* n = node; n != nullptr; n = n->getParent())
        if (auto* library = dynamic_cast<StorLibC*>(n)) return library->getSystem();
    return nullptr;
}

}  // namespace

KyxAdapterC* controllerOf(StorObjectC* node) {
    // The type name picks the node and the cast then checks it. A node that bears the name without
    // being a KyxAdapterC ends the search with null; the parents above it are not tried.
    for (StorObjectC* n = node; n != nullptr; n = n->getParent())
        if (n->isInstanceOf("KyxController")) return dynamic_cast<KyxAdapterC*>(n);
    return nullptr;
}

// The adapter name and serial number must be set before open(), because predecessor() compares
// them and the open call passes the name. The owner ids need the handles open() leaves behind, and
// registerMethods() looks at the battery status read there. A controller that cannot be opened
// still becomes a node, with kStatusFailed and its methods registered.
KyxAdapterC::KyxAdapterC(const KYX_ADAPTER_INFO& record, SystemC* parent, uint32_t index)
    : AdapterC(parent, kControllerType, index, kStatusOk, nullptr, nullptr, nullptr, 0, false) {
    traceConstruct("KyxAdapterC");
    adapterName = kyx::wideToText(record.name, 17);
    const std::string product = kyx::wideToText(record.product, 18);
    // The first blank splits vendor from model: "Abc 12 X" gives vendor "Abc" and model "12 X".
    // Without a blank, find() returns npos, substr() takes the whole text as vendor and the model
    // stays empty.
    const size_t blank = product.find(' ');
    setVendor(product.substr(0, blank).c_str());
    setModel(blank == std::string::npos ? "" : product.substr(blank + 1).c_str());
    // Provisional value, good enough to find the predecessor; a successful general-information
    // read replaces it.
    serialNumber = record.serialNumber;
    open();
    readOwnersAndNodeNames();
    registerMethods();
}

// The tree below goes first, while the handles are still open, and the handles go last. In a node
// whose handles were taken over the members are already null, so nothing is closed that its
// successor uses.
KyxAdapterC::~KyxAdapterC() {
    traceDestruct("KyxAdapterC");
    deleteConfiguration();
    containers.clear();
    if (savedReadWriteHandle != nullptr) KyxCloseAdapter(savedReadWriteHandle);
    savedReadWriteHandle = nullptr;
    closeHandles();
}

// The answer "KyxController" is not the class name. controllerOf() and predecessor() search for
// this text, so it has to stay the same in all these places. A null name is left to the base
// class.
bool KyxAdapterC::isInstanceOf(const char* name) const {
    return (name != nullptr && std::strcmp(name, "KyxController") == 0) || AdapterC::isInstanceOf(name);
}

const char* KyxAdapterC::typeName() const { return "KyxController"; }

// A retry runs the whole of open(), so success also refreshes the general information, alarm and
// battery. The handle is tested afterwards because open() can obtain one and lose it again when
// the first read through it fails.
bool KyxAdapterC::ensureOpen() {
    if (handle == nullptr) open();
    return handle != nullptr;
}

// Clearing both members matters as much as the close: a null handle is the sign by which the
// readers skip their calls and ensureOpen() tries again. The failed status is set even when there
// was no handle to close.
void KyxAdapterC::closeHandles() {
    if (handle != nullptr) KyxCloseAdapter(handle);
    handle = nullptr;
    secondHandle = nullptr;
    setControllerStatus(kStatusFailed);
}

// Looks through the direct children of the tree the library holds now. That tree may already be
// the one this node belongs to, as when ensureOpen() runs after a build, so the node has to skip
// itself.
KyxAdapterC* KyxAdapterC::predecessor() {
    SystemC* tree = currentTree(getParent());
    if (tree == nullptr) return nullptr;
    for (StorObjectC* child : tree->getChildList()) {
        if (child == this || !child->isInstanceOf("KyxController")) continue;
        auto* old = dynamic_cast<KyxAdapterC*>(child);
        // The old node's serial number may come from its general information while this one's
        // still comes from the adapter record, so a takeover relies on both sources giving the
        // same number. A mismatch in either field means a fresh open.
        if (old != nullptr && old->serialNumber == serialNumber && old->adapterName == adapterName) return old;
    }
    return nullptr;
}

// Moves the handles instead of sharing them, so exactly one of the two nodes closes them. When
// false is returned, neither node has been changed.
bool KyxAdapterC::takeOverHandles(KyxAdapterC* old) {
    // A predecessor that could not be opened has no handles to hand over: this node opens the controller
    // itself, or it would stay unopened for as long as the library object lives.
    if (old == nullptr || old->handle == nullptr) return false;
    handle = old->handle;
    secondHandle = old->secondHandle;
    // The poll state belongs to the handle and not to the node: a handle that has been polled
    // before must not count as new just because the tree was rebuilt.
    firstPoll = old->firstPoll;
    // The old node dies with the old tree and must not close what this one now uses.
    old->handle = nullptr;
    old->secondHandle = nullptr;
    return true;
}

// Gets a handle by takeover or by a read-only open, then proves it with the general-information
// read. A handle that was taken over but no longer answers is closed there too, and the node ends
// up failed with no handle.
void KyxAdapterC::open() {
    // Only a general-information read that succeeds makes it 0.
    setControllerStatus(kStatusFailed);
    KyxAdapterC* old = predecessor();
    if (!takeOverHandles(old)) {
        handle = nullptr;
        secondHandle = nullptr;
        const KYX_STATUS status =
            KyxOpenAdapter2A(adapterName.c_str(), 0, KYX_OPEN_VALUE, KYX_ACC_READ_ONLY, 1, emptyCredentials, this,
                             &handle, &secondHandle);
        // Whatever the failed call left in the two output arguments is discarded, so that a
        // non-null handle means an open controller everywhere else.
        if (!openSucceeded(status)) {
            handle = nullptr;
            secondHandle = nullptr;
        } else {
            // A new handle sees only what the controller queues from now on: its first poll may wait.
            firstPoll = true;
        }
    }
    if (handle != nullptr) readGeneralInformation();
    // Tested again because readGeneralInformation() may just have closed the handle. The alarm
    // read also depends on the supported options stored there.
    if (handle != nullptr) readAlarmAndBattery();
    // A pause holds its handle until the resume, which may come after any number of rebuilds. The handle
    // passes on only to a node that could read its controller: one that cannot is dropped for its
    // predecessor, which keeps the pause.
    if (old != nullptr && getControllerStatus() == kStatusOk && savedReadWriteHandle == nullptr) {
        savedReadWriteHandle = old->savedReadWriteHandle;
        old->savedReadWriteHandle = nullptr;
    }
}

// The first call is the one that counts: if it fails, the handles are closed and the earlier
// general information stays as it was. The calls after it are optional, and a failing one leaves
// its member at the earlier value or the default, except copybackEnabled, which becomes false.
void KyxAdapterC::readGeneralInformation() {
    KYX_GENERAL_INFO info{};
    if (KyxGetGeneralInformation2Ex(handle, 0, &info) != KYX_STS_SUCCESS) {
        closeHandles();
        return;
    }
    setControllerStatus(kStatusOk);
    generalInfo = info;
    generalInfoRead = true;
    serialNumber = info.serialNumber;
    setBiosVersion(kyx::versionText(info.biosVersion.version).c_str());
    setFirmwareVersion(kyx::versionText(info.firmwareVersion.version).c_str());
    setDriverVersion(kyx::versionText(info.miniportDriverVersion.version).c_str());
    setPhysicalSlot(info.pciPhysicalSlot);
    // Has to come before the copyback and RAID 6 reads, which test these features, and after the
    // constructor has set vendor and model, which go into the calculation.
    for (const auto& [name, value] : kyx::controllerFeatures(info, getVendor(), getModel()))
        getFeatures().setFeature(name, value);

    DWORD enabled = 0, rate = 0;
    // The first call gives flag and rate. The second is a fallback that gives the flag alone, so
    // the rate then keeps its value. Both branches can raise dataScrubbingActive, but an answer of
    // 0 does not clear it.
    if (KyxVerifyContainerGetInfo2(handle, &enabled, &rate) == KYX_STS_SUCCESS) {
        dataScrubRate = kyx::scrubRateOf(rate, dataScrubRate);
        if (enabled != 0) dataScrubbingActive = true;
    } else if (KyxVerifyContainerGetInfo(handle, &enabled) == KYX_STS_SUCCESS && enabled != 0) {
        dataScrubbingActive = true;
    }
    KYX_PCI_IDS ids{};
    if (KyxGetPCIIds(handle, &ids) == KYX_STS_SUCCESS) pciIds = ids;
    // Starts at 2, the member's own default, and takes over just the answers 0 and 1. An answer of
    // 7, say, leaves versionMatchStatus as it was.
    DWORD match = 2;
    if (KyxGetVersionStatus(handle, &match) == KYX_STS_SUCCESS && match <= 1) versionMatchStatus = int32_t(match);

    DWORD copyback = 0;
    // The feature test comes first, so a controller without copyback is not asked. A failed call
    // counts as switched off.
    copybackEnabled = getFeatures().getFeature("featCopyback") != 0 &&
                      KyxGetCopyback(handle, &copyback) == KYX_STS_SUCCESS && copyback != 0;
    KYX_CONTAINER_OPTIONS options{};
    // The optional stays empty until a read succeeds, which lets writeAttributes() leave the
    // limits out instead of writing zeros.
    if (KyxGetContainerOptions(handle, &options) == KYX_STS_SUCCESS) containerOptions = options;
    KYX_RAID6_OPTIONS raid6{};
    if (getFeatures().getFeature("featRaid6") != 0 && KyxGetRaid6Options(handle, &raid6) == KYX_STS_SUCCESS)
        raid6Options = raid6;
}

// Both halves pass a null pointer on when there was no answer, and the mapping functions still
// return a state for that case. Alarm state, battery status and temperature warning are therefore
// set on each call, whether or not the controller answered.
void KyxAdapterC::readAlarmAndBattery() {
    KYX_ALARM_REQUEST alarm{};
    const bool alarmRead = kyx::alarmReadable(generalInfo.supportedOptions) &&
                           KyxAlarm(handle, KYX_ALARM_READ, &alarm) == KYX_STS_SUCCESS;
    setAlarmState(kyx::alarmStateOf(generalInfo.supportedOptions, alarmRead ? &alarm : nullptr));

    // Cleared before the call so that no values of an earlier read remain in the record.
    std::memset(&batteryRecord, 0, sizeof batteryRecord);
    const bool batteryRead = KyxBattery(handle, KYX_BATTERY_INFO_LEVEL, &batteryRecord) == KYX_STS_SUCCESS;
    const kyx::BatteryReading reading = kyx::batteryReadingOf(batteryRead ? &batteryRecord : nullptr);
    BatteryInfo& battery = getBatteryInfo();
    battery.status = reading.status;
    battery.temperatureWarning = reading.temperatureWarning;
    // Values missing from the reading leave the numbers the battery information already holds.
    if (reading.currentDraw) battery.currentDraw = *reading.currentDraw;
    if (reading.fullCapacity) battery.fullCapacity = *reading.fullCapacity;
    if (reading.remainingCapacity) battery.remainingCapacity = *reading.remainingCapacity;
}

// Collects what KyxArrayC needs to name the owner of a disk set. An id that cannot be read keeps
// its earlier value, at first 0, which clusterStateOf() does not match with any set.
void KyxAdapterC::readOwnersAndNodeNames() {
    ULONGLONG id = 0;
    if (handle != nullptr && KyxGetOwnerId(handle, &id) == KYX_STS_SUCCESS) ownerId1 = id;
    id = 0;
    if (secondHandle != nullptr && KyxGetOwnerId(secondHandle, &id) == KYX_STS_SUCCESS) ownerId2 = id;
    // The first name comes from the general information already stored. The partner's has to be
    // fetched through the second handle and stays empty when there is none or the call fails.
    nodeName1 = generalInfoRead ? nodeNameOf(generalInfo) : std::string();
    nodeName2.clear();
    KYX_GENERAL_INFO partner{};
    if (secondHandle != nullptr && KyxGetGeneralInformation(secondHandle, &partner) == KYX_STS_SUCCESS)
        nodeName2 = nodeNameOf(partner);
}

// Each method object receives this node and attaches itself to it, which is why the pointers are
// not kept here.
void KyxAdapterC::registerMethods() {
    new KyxControllerBuildConfigMethod(this);
    new KyxCreateLogicalDriveMethod(this);
    new KyxGetEventsMethod(this);
    new KyxGetTasksMethod(this);
    new KyxSetTaskPriorityMethod(this);
    new KyxAbortTaskMethod(this);
    new KyxSetAlarmStateMethod(this);
    new KyxSyncRescanMethod(this);
    new KyxAsyncRescanMethod(this);
    new KyxIdentifyDeviceMethod(this);
    new KyxSetControllerDataScrubbingMethod(this);
    new KyxSetControllerDataScrubbingRateMethod(this);
    new KyxCreateDiskSetMethod(this);
    new KyxDeleteAllArraysMethod(this);
    new KyxGetControllerLogMethod(this);
    new KyxClearControllerLogMethod(this);
    new KyxPauseResumeIOMethod(this);
    new KyxTestAllSparesMethod(this);
    new KyxUpgradeControllerFirmwareMethod(this);
    new KyxSetCopybackEnabledMethod(this);
    new KyxIsControllerPausedMethod(this);
    new KyxControllerDiagnosticMethod(this);
    const BatteryInfo& battery = getBatteryInfo();
    // Decided once, at construction, so the battery status must have been read by open() before
    // this point.
    if (battery.status != 3 && battery.reconditionRequired) new KyxStartBatteryCalibrationMethod(this);
}

// Writes stored values and does not call the controller. Before the first successful
// general-information read the record is all zeros, and its attributes are written from that.
void KyxAdapterC::writeAttributes(AttributeWriter& w) const {
    AdapterC::writeAttributes(w);
    const KYX_GENERAL_INFO& g = generalInfo;
    // One KYX_VERSION gives two attributes, the version as text and the build as a number.
    auto version = [&w](const char* text, const char* build, const KYX_VERSION& v) {
        w.writeText(text, kyx::versionText(v.version).c_str());
        w.writeUnsigned64(build, v.build);
    };
    // The same number appears again below as kyxFirmwareBuildNum; the two have to stay equal.
    w.writeUnsigned64("kyxBuildNum", g.firmwareVersion.build);
    w.writeBool("asyncRescanActive", asyncRescanActive);
    w.writeBool("dataScrubbingActive", dataScrubbingActive);
    w.writeUnsigned64("dataScrubErrCount", 0);
    w.writeUnsigned64("dataScrubFixedErrCount", 0);
    w.writeSigned64("dataScrubRate", dataScrubRate);
    w.writeUnsigned64("pciVendor", pciIds.vendor);
    w.writeUnsigned64("pciDevice", pciIds.device);
    w.writeUnsigned64("pciSubVendor", pciIds.subVendor);
    w.writeUnsigned64("pciSubDevice", pciIds.subDevice);
    w.writeUnsigned64("serialNum", serialNumber);
    version("stagedFwVersion", "stagedFwBuildNum", g.stagedFirmwareVersion);
    version("kyxApiVersion", "kyxApiBuildNum", g.apiVersion);
    version("kyxServiceVersion", "kyxServiceBuildNum", g.serviceVersion);
    version("kyxFileSysDriverVersion", "kyxFileSysDriverBuildNum", g.fileSysDriverVersion);
    version("kyxMiniportDriverVersion", "kyxMiniportDriverBuildNum", g.miniportDriverVersion);
    version("kyxFirmwareVersion", "kyxFirmwareBuildNum", g.firmwareVersion);
    version("kyxMonitorVersion", "kyxMonitorBuildNum", g.monitorVersion);
    version("kyxHardwareVersion", "kyxHardwareBuildNum", g.hardwareVersion);
    version("kyxBiosVersion", "kyxBiosBuildNum", g.biosVersion);
    w.writeSigned64("kyxAdapterType", g.adapterType);
    w.writeSigned64("kyxProcessorType", g.processorType);
    w.writeUnsigned64("kyxProcessorSpeed", g.processorSpeed);
    w.writeUnsigned64("kyxExecutionMemSize", g.executionMemSize);
    w.writeUnsigned64("kyxNumBuses", g.numBuses);
    w.writeUnsigned64("kyxDevsPerBus", g.devsPerBus);
    w.writeUnsigned64("kyxMaxPerContainer", g.maxPerContainer);
    w.writeUnsigned64("kyxMaxPerVolSet", g.maxPerVolSet);
    w.writeUnsigned64("kyxMaxPerStripeSet", g.maxPerStripeSet);
    w.writeUnsigned64("kyxMaxPerRaid5Set", g.maxPerRaid5Set);
    w.writeUnsigned64("kyxMaxFailoverPerSet", g.maxFailoverPerSet);
    w.writeUnsigned64("kyxMaxGlobalFailover", g.maxGlobalFailover);
    w.writeSigned64("kyxDeadDrive", g.deadDrive);
    w.writeUnsigned64("kyxMinChunk", g.minChunk);
    w.writeUnsigned64("kyxMaxChunk", g.maxChunk);
    w.writeUnsigned64("kyxChunkGranularity", g.chunkGranularity);
    w.writeUnsigned64("kyxSpaceAlignment", g.spaceAlignment);
    w.writeUnsigned64("kyxMaxContainerNum", g.maxContainerNum);
    w.writeUnsigned64("kyxMaxAccessibleContainers", g.maxAccessibleContainers);
    w.writeUnsigned64("kyxMaxPartsPerDisk", g.maxPartsPerDisk);
    w.writeUnsigned64("kyxSerialNum2", g.serialNumber2);
    w.writeSigned64("kyxOs", g.os);
    w.writeSigned64("kyxPciBusId", g.pciBusId);
    w.writeSigned64("kyxPciSlotNum", g.pciSlotNum);
    w.writeSigned64("kyxExpansionSupported", g.expansionSupported);
    w.writeUnsigned64("kyxOem", g.oem);
    w.writeUnsigned64("kyxClusterEnabled", g.clusterEnabled);
    w.writeSigned64("kyxClusterChanMask", g.clusterChanMask);
    w.writeSigned64("kyxAccessType", g.accessType);
    w.writeSigned64("kyxBatteryPlatform", g.batteryPlatform);
    w.writeUnsigned64("kyxSupportedOptions", g.supportedOptions);
    w.writeUnsigned64("kyxSupportedOptions2", g.supportedOptions2);
    // This is the field of the general information, not the state that readAlarmAndBattery()
    // worked out from the alarm call.
    w.writeSigned64("kyxAlarmState", g.alarmState);
    w.writeUnsigned64("kyxOemId", g.oemId);
    w.writeUnsigned64("kyxMaxNumPorts", g.maxNumPorts);
    w.writeUnsigned64("kyxPCIPhysicalSlot", g.pciPhysicalSlot);
    w.writeSigned64("versionMatchStatus", versionMatchStatus);
    w.writeBool("copyBackEnabled", copybackEnabled);
    w.writeUnsigned64("numSasPorts", g.numSasPorts);
    w.writeText("vpdAssemblyPn", kyx::cleanFixedField(g.vpdAssemblyPn, 8).c_str());
    w.writeText("vpdFruPn", kyx::cleanFixedField(g.vpdFruPn, 8).c_str());
    w.writeText("vpdBatteryFruPn", kyx::cleanFixedField(g.vpdBatteryFruPn, 8).c_str());
    w.writeText("vpdECVersion", kyx::cleanFixedField(g.vpdECVersion, 8).c_str());
    const AdapterFeaturesC& features = getFeatures();
    // A limit is written when its options were read and the feature is present; otherwise the
    // attribute is missing altogether.
    if (containerOptions && features.getFeature("featRaid1E") != 0)
        w.writeUnsigned64("maxRaid1EMembers", containerOptions->maxRaid1EMembers);
    if (containerOptions && features.getFeature("featRaid6") != 0)
        w.writeUnsigned64("maxRaid6Members", containerOptions->maxRaid6Members);
    if (raid6Options && features.getFeature("featRaid6") != 0) {
        w.writeUnsigned64("maxRaid6MajorCycle", raid6Options->maxMajorCycle);
        std::string counts;
        // The count comes from the controller while the array has a fixed size, so it is capped
        // before it is used as the loop bound.
        const uint32_t entries = std::min<uint32_t>(raid6Options->entryCount, KYX_RAID6_MAX_ENTRIES);
        for (uint32_t i = 0; i < entries; ++i) {
            const KYX_RAID6_ENTRY& e = raid6Options->entries[i];
            // The separator goes before each entry but the first: entries (3, 16, 1) and (4, 8, 2)
            // give "3,16,1;4,8,2". With no entries the attribute is written as an empty text.
            if (i != 0) counts += ';';
            counts += std::to_string(int(e.first)) + "," + std::to_string(int(e.second)) + "," +
                      std::to_string(int(e.value));
        }
        w.writeText("raid6DriveCounts", counts.c_str());
    }
}
