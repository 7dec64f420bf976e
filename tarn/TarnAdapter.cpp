/*
 * Keeps the state of a controller node and answers questions about it from memory, from the
 * logical drives below it or from a process-wide id table. The constructor fills the base, the
 * controller's own limits and the event store; the tree builder then sets the remaining figures
 * and records the device definitions directly. Progress comes from asking the logical drives one
 * after another, while channel and device lookups use only what the builder stored. The
 * logical-drive id calls share one key made from the PCI location, so that location has to be set
 * before the first of them.
 */
#include "tarn/TarnAdapter.h"

#include <cstdio>

#include "storlib/Channel.h"
#include "storlib/Debug.h"
#include "storlib/FilterCollection.h"
#include "storlib/FixedText.h"
#include "storlib/LogicalDrive.h"
#include "storlib/Progress.h"
#include "storlib/StorShMem.h"
#include "storlib/Writer.h"
#include "tarn/LogicalDriveIds.h"
#include "tarn/TarnNames.h"
#include "tarn/TarnSystem.h"

using tarnnames::named;

// Figures that are not arguments here, such as the RAID member limits, the driver name and the
// entries per page, keep their defaults from the class until TarnAdapterBuilder writes them.
TarnAdapter::TarnAdapter(int type, int id, EnumControllerStatus status, const char* biosVersion,
                         const char* firmwareVersion, const char* driverVersion, int physicalSlot, int maxLogicalDrives,
                         int maxArrays, int maxSpannedArrays, int maxChannels, int maxID, int maxDevicesPerArray,
                         int maxControllers, int maxConfiguredDrives, int maxGlobalSpares, int maxAssignedSparesPerArray,
                         uint16_t scsiPort, uint32_t uniqueID, LDPath ldPath, TarnAdapterFeatures* featuresNode,
                         uint32_t reservedSectorsAtStart, uint32_t reservedSectorsAtEnd)
    : Adapter(type, id, status, biosVersion, firmwareVersion, driverVersion, physicalSlot, true, maxLogicalDrives,
              maxArrays, maxSpannedArrays, maxChannels, maxID, maxDevicesPerArray, maxControllers),
      scsiPort(scsiPort),
      uniqueID(uniqueID),
      ldPath(ldPath),
      maxConfiguredDrives(maxConfiguredDrives),
      maxGlobalSpares(maxGlobalSpares),
      maxAssignedSparesPerArray(maxAssignedSparesPerArray) {
    // These three members belong to the base class, so they are assigned here and cannot stand in
    // the initialiser list.
    features = featuresNode;
    reservedInBeginning = reservedSectorsAtStart;
    reservedInEnd = reservedSectorsAtEnd;
    char suffix[32];
    // Controller 3 gives "-3-evt". The longest int takes 11 characters, so at most 17 bytes with
    // the terminator are needed of the 32.
    snprintf(suffix, sizeof suffix, "-%d-evt", id);
    eventStore = std::make_unique<StorShMem>(kEventStoreNumber, suffix);
    traceConstruct("TarnAdapter");
}

TarnAdapter::~TarnAdapter() { traceDestruct("TarnAdapter"); }

bool TarnAdapter::isInstanceOf(const char* name) const {
    return named(name, "TarnAdapter") || Adapter::isInstanceOf(name);
}

void TarnAdapter::writeTo(Writer* w) const {
    Adapter::writeTo(w);
    w->writeAttribute("UniqueID", static_cast<unsigned int>(uniqueID));
    w->writeAttribute("maxConfiguredDrives", maxConfiguredDrives);
    w->writeAttribute("maxGlobalSpares", maxGlobalSpares);
    w->writeAttribute("maxAssignedSparesPerArray", maxAssignedSparesPerArray);
    w->writeAttribute("maxTotalRAIDMembers", maxTotalRAIDMembers);
    w->writeAttribute("maxRaid0Members", maxRaid0Members);
    w->writeAttribute("maxRaid1Members", maxRaid1Members);
    w->writeAttribute("maxRaid10Members", maxRaid10Members);
    w->writeAttribute("pciVendorID", static_cast<int>(pciVendorID));
    w->writeAttribute("pciDeviceID", static_cast<int>(pciDeviceID));
    w->writeAttribute("pciSubVendorID", static_cast<int>(pciSubVendor));
    w->writeAttribute("pciSubDeviceID", static_cast<int>(pciSubDevice));
    w->writeAttribute("pciBus", static_cast<int>(pciBus));
    w->writeAttribute("pciDevice", static_cast<int>(pciDevice));
    w->writeAttribute("pciFunction", static_cast<int>(pciFunction));
    w->writeAttribute("driverName", static_cast<const char*>(driverName));
    w->writeAttribute("deviceName", static_cast<const char*>(deviceName));
    w->writeAttribute("recoveredConfigErrors", recoveredConfigErrors);
    w->writeAttribute("maxStripeSize", maxStripeSize);
    w->writeAttribute("minStripeSize", minStripeSize);
    // Room for 48 characters: formatLDPath keeps a piece only while text, piece and terminator stay below
    // the size.
    char path[LDPath::kMaxLength + 2];
    formatLDPath(ldPath, path, sizeof path);
    w->writeAttribute("LDPath", static_cast<const char*>(path));
}

// Every drive asked writes into the same progress object, so the caller gets the values of the
// drive whose answer is returned.
Ret TarnAdapter::getProgress(Progress& progress) {
    FilterCollection drives(this);
    drives.apply("TarnBasicLogicalDrive", false);
    for (int i = 0; i < drives.size(); ++i) {
        auto* drive = dynamic_cast<LogicalDrive*>(drives.elementAt(i));
        if (drive == nullptr) continue;
        Ret answer = drive->getProgress(progress);
        // A drive that fails to answer is passed over like an idle one. With drive 0 idle, drive 1
        // failing and drive 2 rebuilding, the answer is that of drive 2.
        if (answer.getReturn() == 0 && progress.getStatus() != 0) return answer;
    }
    // Only type and status are reset. Percent, logical drive and address may still hold what the
    // last drive asked left there, so callers go by the status.
    progress.setType(EnumTaskType(0));
    progress.setStatus(EnumTaskState(0));
    return Ret(0);
}

Ret TarnAdapter::setDefective() { return Ret(-1); }

int TarnAdapter::getLimit(Limit which) const {
    switch (which) {
        case LIMIT_MAX_CONFIGURED_DRIVES: return maxConfiguredDrives;
        case LIMIT_MAX_GLOBAL_SPARES: return maxGlobalSpares;
        case LIMIT_MAX_ASSIGNED_SPARES_PER_ARRAY: return maxAssignedSparesPerArray;
        default: return Adapter::getLimit(which);
    }
}

// Looks at direct children only; the cast skips children of other kinds.
Channel* TarnAdapter::findChannel(int channelNumber) const {
    for (RaidObject* child : children) {
        auto* channel = dynamic_cast<Channel*>(child);
        if (channel != nullptr && channel->getChannelID() == channelNumber) return channel;
    }
    return nullptr;
}

void TarnAdapter::addDeviceDef(const QrnDeviceDef& def) {
    // The index is taken before the push, so with 4 records stored the new one is entered as 4,
    // its place after the push. emplace leaves an existing entry alone: a second record for the
    // same address joins the list, but lookups keep finding the first.
    firstDeviceDef.emplace(std::tuple(def.getChannel(), def.getTargetID(), def.getLUN()), deviceDefs.size());
    deviceDefs.push_back(def);
}

bool TarnAdapter::getDeviceDef(int channel, int targetID, int lun, QrnDeviceDef& out) const {
    // The casts give the key the types stored in the map; an argument of -1 becomes 4294967295 and
    // matches only a record holding that value. When nothing matches, out is left untouched.
    auto it = firstDeviceDef.find(std::tuple(static_cast<uint32_t>(channel), static_cast<uint32_t>(targetID),
                                             static_cast<uint32_t>(lun)));
    if (it == firstDeviceDef.end()) return false;
    out = deviceDefs[it->second];
    return true;
}

// Allocation and release must compute the same key, or an id taken under one PCI location could
// not be given back under another.
int TarnAdapter::allocateLogicalDriveID(LDPath path) {
    return tarnids::allocate(tarnids::controllerKey(pciBus, pciDevice, pciFunction), path);
}

// Called by deleteLogicalDrive only once the controller has accepted the deletion, so a failed
// deletion keeps its id.
bool TarnAdapter::releaseLogicalDriveID(LDPath path) {
    return tarnids::release(tarnids::controllerKey(pciBus, pciDevice, pciFunction), path);
}

bool TarnAdapter::hasNoSerialPage(LDPath path) {
    return tarnids::hasNoSerialPage(tarnids::controllerKey(pciBus, pciDevice, pciFunction), path);
}

void TarnAdapter::markNoSerialPage(LDPath path) {
    tarnids::markNoSerialPage(tarnids::controllerKey(pciBus, pciDevice, pciFunction), path);
}

TarnConfig::TarnConfig(RaidObject* parentNode) : Config(0) {
    setParent(parentNode);
    traceConstruct("TarnConfig");
}

TarnConfig::~TarnConfig() { traceDestruct("TarnConfig"); }

bool TarnConfig::isInstanceOf(const char* name) const { return named(name, "TarnConfig") || Config::isInstanceOf(name); }
