// The tree builder: one TarnAdapter and everything below it, from the controller's pages.
#include <cstdio>
#include <memory>
#include <vector>

#include "storlib/Channel.h"
#include "storlib/Debug.h"
#include "storlib/FilterCollection.h"
#include "storlib/FixedText.h"
#include "storlib/LogicalDrive.h"
#include "storlib/PhysicalDevice.h"
#include "tarn/CSMICommands.h"
#include "tarn/PciModelTable.h"
#include "tarn/QrnCommands.h"
#include "tarn/QrnMetaData.h"
#include "tarn/QrnPages.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnChannels.h"
#include "tarn/TarnDiscovery.h"
#include "tarn/TarnFactories.h"
#include "tarn/TarnSystem.h"
#include "tarn/Win32Command.h"

namespace {

constexpr int kControllerType = 512;
// The largest value of a signed 32-bit integer stands for "no slot known". Both constructor calls
// below pass it, so a complete controller and a bare one start out alike.
constexpr int kSlotUnset = 0x7FFFFFFF;

// Entry types and object kinds of the configuration page.
constexpr uint16_t kObjectEntry = 1;
constexpr uint16_t kAdapterEntry = 2;
constexpr uint8_t kKindDrive = 1;
constexpr uint8_t kKindRaid0 = 2;
constexpr uint8_t kKindRaid1 = 3;
constexpr uint8_t kKindRaid10 = 4;
constexpr uint8_t kKindSpare = 7;
constexpr uint8_t kKindOtherDevice = 8;
constexpr uint8_t kKindOtherDevice2 = 12;

// Interface types of the adapter entry.
constexpr uint16_t kInterfaceSAS = 5;
constexpr uint16_t kInterfaceSATA = 7;
constexpr uint16_t kInterfaceSataOnSAS = 8;

// The configuration's subpage is one CDB byte.
constexpr int kMaxSubpage = 255;

// The braces zero the whole path and the length is then set to 1, so the result is a path of one
// zero element. It addresses the first request of build() and is also the path a bare controller
// keeps.
LDPath rootPath() {
    LDPath path{};
    path.length = 1;
    return path;
}

}  // namespace

// Fills the controller's own figures while it builds; a friend of TarnAdapter.
class TarnAdapterBuilder {
public:
    // One builder serves one controller and one call of build(): the path, the SAS flag and the
    // failure gathered on the way are members and are not reset between calls.
    explicit TarnAdapterBuilder(int adapterNumber) : a(adapterNumber) {}
    // Returns the finished tree, or a bare or partial controller where the configuration allows no
    // more. It returns null only after setting the member that getFailure() hands out.
    TarnAdapter* build();
    // The answer of the request that kept the controller from being built at all.
    const Ret& getFailure() const { return failure; }

private:
    // The controller that stands for one whose configuration could not be read (`rootRead` says why).
    TarnAdapter* bareAdapter(const Ret& rootRead);
    void setFeatures(TarnAdapterFeatures& features, const QrnControllerFuncPage& func);
    void applyFunctionPage(TarnAdapter& adapter, const QrnControllerFuncPage& func);
    void setPciIdentity(TarnAdapter& adapter, const QrnAdapterConfigPage& entry);
    // Builds the channels; false when the controller is to be returned as it is.
    bool buildChannels(TarnAdapter& adapter, const QrnAdapterConfigPage& entry);
    void walkEntries(TarnAdapter& adapter, TarnConfig& config, const QrnControllerConfig& firstPage,
                     uint16_t interfaceType);
    void addObject(TarnAdapter& adapter, TarnConfig& config, const QrnConfigPage& entry, uint16_t interfaceType);
    void addDrive(TarnAdapter& adapter, TarnConfig& config, const QrnConfigPage& entry, LDPath devicePath,
                  int channelNumber, int targetID, int lun, uint16_t interfaceType);
    void addOtherDevice(TarnAdapter& adapter, LDPath devicePath, int channelNumber, int targetID, int lun);
    Channel* channelFor(TarnAdapter& adapter, int channelNumber, int targetID);
    void readSASInformation(TarnAdapter& adapter);

    int a;
    // Set by build() from the root page before any other request. Later pages are requested with
    // it, and each device path is this path with the entry's relative path appended.
    LDPath controllerPath{};
    // Set by buildChannels() for interface types 5 and 8 and read by readSASInformation(), so the
    // channels have to be built first.
    bool sasWanted = false;
    Ret failure;
};

// There are three outcomes. Null comes with the answer of the failed request. A controller with
// unread parts comes with the result of the first one recorded. A controller without unread parts
// comes with a default Ret. A non-null return therefore does not mean that the tree is complete; a
// caller has to look at `failure` as well.
TarnAdapter* buildTarnAdapter(int adapterNumber, Ret& failure) {
    TarnAdapterBuilder builder(adapterNumber);
    TarnAdapter* adapter = builder.build();
    if (adapter == nullptr) {
        failure = builder.getFailure();
    } else {
        const std::vector<UnreadPart>& unread = adapter->getUnreadParts();
        failure = unread.empty() ? Ret() : unread.front().result;
    }
    return adapter;
}

// For callers that need no reason: the result is dropped here, though the unread parts stay on the
// returned controller.
TarnAdapter* buildTarnAdapter(int adapterNumber) {
    Ret failure;
    return buildTarnAdapter(adapterNumber, failure);
}

// The result has the failed status, zero limits and only a features child: no configuration and no
// channels. The root read is stored as an unread part, which is where buildTarnAdapter() finds it,
// since `failure` is not set on this path.
TarnAdapter* TarnAdapterBuilder::bareAdapter(const Ret& rootRead) {
    trace(kDebugBuilder, "new TarnAdapterFeatures\n");
    auto* features = new TarnAdapterFeatures();
    trace(kDebugBuilder, "new TarnAdapter\n");
    auto* adapter = new TarnAdapter(kControllerType, a, CONTROLLER_STATUS_FAILED, "", "", "", kSlotUnset, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0, static_cast<uint16_t>(getAdapterPort(a)), 0, rootPath(), features,
                                    0, 0);
    adapter->addChild(features);
    adapter->addUnreadPart({UnreadPart::kControllerConfiguration, Addr(static_cast<uint32_t>(a)), rootRead});
    return adapter;
}

TarnAdapter* TarnAdapterBuilder::build() {
    // Declared first, at function level, so that it lives until build() returns by whichever path
    // and covers the logical drives and simple volumes created during the walk.
    OSDiskNumberScope disks;  // the logical drives' disk numbers from one walk over the disks
    // The root page names the controller path in its entry 1; a root page without it is as unreadable.
    LDPath root = rootPath();
    {
        QrnControllerConfig rootPage(a, root, 0);
        // getEntry() hands over an object the caller owns, here as in the loops below, so each
        // result goes straight into a unique_ptr. The path is copied out before the page and its
        // entry go at the end of the block.
        std::unique_ptr<QrnConfigPage> first(rootPage.isOK() ? rootPage.getEntry(1) : nullptr);
        if (first == nullptr) return bareAdapter(rootPage.getResult());
        controllerPath = first->getLDPath();
    }

    QrnControllerFuncPage func(a, controllerPath);
    QrnControllerConfig configPage(a, controllerPath, 0);
    QrnInquiry inquiry(a, controllerPath, 36, 0);
    // All three requests have been made by now; the first failed one in this order supplies the
    // reported result. Returning null here and just below leaks nothing, because the controller
    // and its features are created only afterwards.
    const Win32Command* reads[] = {&func, &configPage, &inquiry};
    for (const Win32Command* page : reads) {
        if (!page->isOK()) {
            failure = page->getResult();
            return nullptr;
        }
    }
    // Entry 0 is the controller entry, and it is asked for only when the page reports at least two
    // entries. A count of 0 or 1 therefore ends in kNoSuchObject, although the page itself was
    // read without error.
    std::unique_ptr<QrnControllerConfigPage> controllerEntry(
        configPage.getReportedCount() < 2 ? nullptr : configPage.getControllerEntry(0));
    if (controllerEntry == nullptr) {
        failure = Ret(Ret::kNoSuchObject);
        return nullptr;
    }

    const uint32_t uniqueID = controllerEntry->getUniqueID();
    const uint32_t reservedAtStart = controllerEntry->getReservedSectorsAtStart();
    const uint32_t reservedAtEnd = controllerEntry->getReservedSectorsAtEnd();

    trace(kDebugBuilder, "new TarnAdapterFeatures\n");
    auto* features = new TarnAdapterFeatures();
    setFeatures(*features, func);

    const int maxLogical = func.getMaxLogicalDrives();
    const int maxGlobalSpares = func.getMaxGlobalSpares();
    const int maxPerArray = func.getMaxRaid0Members();
    trace(kDebugBuilder, "new TarnAdapter\n");
    // The limit on devices per array is the member limit plus the global spares: with 8 members
    // and 2 spares it is 10. applyFunctionPage() may overwrite several of these limits with zero
    // afterwards.
    auto* adapter = new TarnAdapter(kControllerType, a, CONTROLLER_STATUS_OK, "", "", "", kSlotUnset, maxLogical,
                                    maxLogical, func.getMaxSpannedArrays(), func.getMaxChannels(), 15, maxPerArray, 4,
                                    maxPerArray + maxGlobalSpares, maxGlobalSpares, func.getMaxAssignedSparesPerArray(),
                                    static_cast<uint16_t>(getAdapterPort(a)), uniqueID, controllerPath, features,
                                    reservedAtStart, reservedAtEnd);
    adapter->addChild(features);
    // This has to come before the walk: walkEntries() divides the configuration into pages by
    // entriesPerPage, and addDrive() sizes a spare's record by metadataMembers.
    applyFunctionPage(*adapter, func);

    trace(kDebugBuilder, "new TarnConfig\n");
    auto* config = new TarnConfig();
    adapter->addChild(config);

    std::unique_ptr<QrnAdapterConfigPage> adapterEntry;
    // The search starts at 1 because entry 0 is the controller entry, and it covers the first page
    // only. Once the type matches, the same position is fetched again as an adapter entry, which
    // has the PCI and interface getters.
    for (int i = 1; i < configPage.getCount(); ++i) {
        std::unique_ptr<QrnConfigPage> entry(configPage.getEntry(i));
        if (entry != nullptr && entry->getEntryType() == kAdapterEntry) {
            adapterEntry.reset(configPage.getAdapterEntry(i));
            break;
        }
    }
    // Without the adapter entry the interface type is unknown, so no channel can be chosen and no
    // device attached. The controller is returned with its features and an empty configuration.
    if (adapterEntry == nullptr) return adapter;

    setPciIdentity(*adapter, *adapterEntry);
    if (!buildChannels(*adapter, *adapterEntry)) return adapter;

    // Channels must exist by now, since a drive or other device whose channel is not found is
    // dropped.
    walkEntries(*adapter, *config, configPage, adapterEntry->getInterfaceType());
    readSASInformation(*adapter);

    // This waits until the walk is over, because the filter can only collect drives that are
    // already attached to the tree. The cast passes over whatever is not a HardDrive.
    if (func.getCapacityCoercionSupported() != 0) {
        FilterCollection drives(adapter);
        drives.apply("TarnHardDrive", false);
        for (int i = 0; i < drives.size(); ++i) {
            if (auto* drive = dynamic_cast<HardDrive*>(drives.elementAt(i))) alignTarnDriveSize(*drive);
        }
    }
    return adapter;
}

// The RAID levels arrive as a bit mask: 0x01 is RAID 0, 0x02 is RAID 1 and 0x20 is RAID 10. A mask
// of 0x03 thus turns on the first two and leaves RAID 10 off. The "Supported" figures are passed
// on as the page gives them.
void TarnAdapterBuilder::setFeatures(TarnAdapterFeatures& features, const QrnControllerFuncPage& func) {
    const uint32_t levels = func.getRaidLevels();
    features.setFeature(featRaid0, (levels & 0x01) ? 1 : 0);
    features.setFeature(featRaid1, (levels & 0x02) ? 1 : 0);
    features.setFeature(featRaid10, (levels & 0x20) ? 1 : 0);
    features.setFeature(featUltra160Scsi, 0);
    features.setFeature(featUltra320Scsi, 0);
    features.setFeature(featSATA150, 0);
    features.setFeature(featDownDrive, 0);
    features.setFeature(featQuickInit, func.getQuickInitSupported());
    features.setFeature(featSimpleVolume, func.getSimpleVolumesSupported());
    features.setFeature(featEnableHDDCache, func.getDriveWriteCacheSupported());
    features.setFeature(featDDFCoercion, func.getCapacityCoercionSupported());
    features.setFeature(featAutoRebuild, func.getAutoRebuildSupported());
    features.setFeature(featFlashBios, func.getFlashBiosSupported());
    for (int f : {41, 42, 43}) features.setFeature(FeatureEnum(f), 1);
}

void TarnAdapterBuilder::applyFunctionPage(TarnAdapter& adapter, const QrnControllerFuncPage& func) {
    // A reported zero is replaced by a default, 5 for the metadata members and 4 for the total of
    // RAID members, while the other figures are taken as they come. The first default also holds
    // for a controller without RAID levels; the second is put back to 0 below.
    const int slots = func.getMetadataMembers();
    adapter.metadataMembers = slots != 0 ? slots : 5;
    const int total = func.getMaxTotalRaidMembers();
    adapter.maxTotalRAIDMembers = total != 0 ? total : 4;
    adapter.maxRaid0Members = func.getMaxRaid0Members();
    adapter.maxRaid1Members = func.getMaxRaid1Members();
    adapter.maxRaid10Members = func.getMaxRaid10Members();
    adapter.maxStripeSize = 64;
    adapter.minStripeSize = 16;
    adapter.entriesPerPage = func.getEntriesPerConfigPage();

    if (func.getRaidLevels() == 0) {
        // A controller without RAID levels offers no arrays, members or spares.
        adapter.maxTotalRAIDMembers = 0;
        adapter.maxRaid0Members = 0;
        adapter.maxRaid1Members = 0;
        adapter.maxRaid10Members = 0;
        // These limits were already given to the constructor from the function page, so they have
        // to be overwritten here and not just left unset.
        adapter.setLimit(LIMIT_MAX_ARRAYS, 0);
        adapter.setLimit(LIMIT_MAX_SPANNED_ARRAYS, 0);
        adapter.setLimit(LIMIT_MAX_LOGICAL_DRIVES, 0);
        adapter.setLimit(LIMIT_MAX_DEVICES_PER_ARRAY, 0);
        adapter.maxGlobalSpares = 0;
        adapter.maxAssignedSparesPerArray = 0;
        adapter.maxConfiguredDrives = 0;
        // The three RAID level features need no clearing: setFeatures() derived them from the same
        // mask, which is zero here. These four come from separate fields of the page and could
        // still be on.
        adapter.setFeature(featSimpleVolume, 0);
        adapter.setFeature(featEnableHDDCache, 0);
        adapter.setFeature(featAutoRebuild, 0);
        adapter.setFeature(featQuickInit, 0);
    }
}

void TarnAdapterBuilder::setPciIdentity(TarnAdapter& adapter, const QrnAdapterConfigPage& entry) {
    adapter.pciDeviceID = entry.getPCIDeviceID();
    adapter.pciVendorID = entry.getPCIVendorID();
    adapter.pciBus = entry.getPCIBus();
    adapter.pciDevice = entry.getPCIDevice();
    adapter.physicalSlot = entry.getPCIDevice();
    adapter.pciFunction = entry.getPCIFunction();
    adapter.pciSubVendor = entry.getPCISubVendorID();
    adapter.pciSubDevice = entry.getPCISubDeviceID();
    // Both names are emptied first, so a controller that is not in the model table ends up with
    // empty names. The lookup uses the four IDs stored above and has to follow them.
    copyFixedText(adapter.driverName, "");
    copyFixedText(adapter.deviceName, "");
    if (const PciModelRow* row =
            findPciModel(adapter.pciVendorID, adapter.pciDeviceID, adapter.pciSubVendor, adapter.pciSubDevice)) {
        copyFixedText(adapter.deviceName, row->modelName);
        copyFixedText(adapter.driverName, row->driverName);
    }
}

// The interface type decides the channel type, the channels and whether SAS details are read
// later. The returned channels become children of the controller, where findChannel() looks for
// them during the walk.
bool TarnAdapterBuilder::buildChannels(TarnAdapter& adapter, const QrnAdapterConfigPage& entry) {
    switch (entry.getInterfaceType()) {
        case kInterfaceSAS:
            adapter.channelType = TarnAdapter::kChannelSAS;
            sasWanted = true;
            // Status 1 marks the controller as failed and stops before any channel is made;
            // build() then skips the walk and the SAS details too. Status 2 only sets a flag and
            // goes on. The status is looked at for this interface type alone.
            if (entry.getAdapterStatus() == 1) {
                adapter.setAdapterStatus(CONTROLLER_STATUS_FAILED);
                return false;
            }
            if (entry.getAdapterStatus() == 2) adapter.recoveredConfigErrors = true;
            for (TarnSASChannel* channel : buildTarnSASChannels(adapter, entry)) adapter.addChild(channel);
            break;
        case kInterfaceSATA:
            adapter.channelType = TarnAdapter::kChannelSATA;
            adapter.addChild(buildTarnSATAChannel(adapter, entry));
            break;
        case kInterfaceSataOnSAS:
            // The channel type is SATA although SAS details are wanted, so readSASInformation()
            // fills in the versions for such a controller but adds no phys.
            adapter.channelType = TarnAdapter::kChannelSATA;
            sasWanted = true;
            for (TarnSataOnSASChannel* channel : buildTarnSataOnSASChannels(adapter, entry)) adapter.addChild(channel);
            break;
        // Every interface type not named above, including the type 1 that addDrive() tests for,
        // gets a parallel SCSI channel.
        default:
            adapter.channelType = TarnAdapter::kChannelParallelSCSI;
            adapter.addChild(buildTarnSCSIChannel(adapter, entry));
            break;
    }
    return true;
}

void TarnAdapterBuilder::walkEntries(TarnAdapter& adapter, TarnConfig& config, const QrnControllerConfig& firstPage,
                                     uint16_t interfaceType) {
    // The entry count of the first page counts every entry of the configuration; with entriesPerPage set
    // they come in pages of that many (subpages 1, 2, ...), the first page holding the controller entry too.
    const int count = firstPage.getReportedCount();
    const int perPage = adapter.entriesPerPage;
    std::unique_ptr<QrnControllerConfig> extraPage;
    int subpage = 0;
    // `i` counts entries over the whole configuration and `j` is the position within the current
    // page. It starts at 1 to pass over the controller entry, which only the first page holds.
    int j = 1;
    for (int i = 0; i < count; ++i, ++j) {
        // With 8 entries per page, the first page yields positions 1 to 7 for i = 0 to 6. At i =
        // 7, j is 8, so subpage 1 is read and j restarts at 0; subpage 2 follows at i = 15. A page
        // size of 0 means that everything is on the first page.
        if (perPage != 0 && j >= perPage) {
            if (subpage >= kMaxSubpage) return;
            ++subpage;
            // Frees the old page before the next is requested, so that at most one extra page is
            // held. The assignment alone would build the new one first.
            extraPage.reset();
            extraPage = std::make_unique<QrnControllerConfig>(a, controllerPath, subpage);
            j = 0;
        }
        const QrnControllerConfig& page = extraPage ? *extraPage : firstPage;
        // build() has already checked the first page, so only an extra page can fail here. Objects
        // added from earlier pages stay in the tree, and the recorded part carries the subpage
        // number.
        if (!page.isOK()) {
            // The entries of this page and of every later one stay unknown.
            adapter.addUnreadPart(
                {UnreadPart::kConfigurationPage, Addr(static_cast<uint32_t>(a)), page.getResult(), subpage});
            return;
        }
        std::unique_ptr<QrnConfigPage> entry(page.getEntry(j));
        if (entry == nullptr) return;
        // Entries of other types, such as the adapter entry, are skipped but still counted: both
        // `i` and `j` move on.
        if (entry->getEntryType() != kObjectEntry) continue;
        addObject(adapter, config, *entry, interfaceType);
    }
}

void TarnAdapterBuilder::addObject(TarnAdapter& adapter, TarnConfig& config, const QrnConfigPage& entry,
                                   uint16_t interfaceType) {
    const LDPath relative = entry.getLDPath();
    // A path that does not fit behind the controller path names nothing this controller can address.
    if (static_cast<uint32_t>(controllerPath.length) + relative.length > LDPath::kMaxLength) return;
    const LDPath devicePath = extendLDPath(controllerPath, relative);
    const int channelNumber = entry.getChannel();
    const int targetID = entry.getTargetID();
    const int lun = entry.getLUN();

    switch (entry.getObjectKind()) {
        case kKindDrive:
        case kKindSpare:
            addDrive(adapter, config, entry, devicePath, channelNumber, targetID, lun, interfaceType);
            break;
        // Logical drives go under the configuration and need no channel, so the address read above
        // is not used for them.
        case kKindRaid0:
        case kKindRaid1:
        case kKindRaid10:
            config.addChild(buildTarnLogicalDrive(adapter, entry));
            break;
        case kKindOtherDevice:
        case kKindOtherDevice2:
            addOtherDevice(adapter, devicePath, channelNumber, targetID, lun);
            break;
        default:
            break;
    }
}

// Returns null for a channel the controller does not have, after a line in the trace. Both callers
// then drop the device and the walk goes on with the next entry.
Channel* TarnAdapterBuilder::channelFor(TarnAdapter& adapter, int channelNumber, int targetID) {
    Channel* channel = adapter.findChannel(channelNumber);
    if (channel == nullptr) {
        fprintf(traceStream(), "Driver reported a device on a nonexistent channel: Bus %d, ID %d\n", channelNumber,
                targetID);
    }
    return channel;
}

void TarnAdapterBuilder::addDrive(TarnAdapter& adapter, TarnConfig& config, const QrnConfigPage& entry,
                                  LDPath devicePath, int channelNumber, int targetID, int lun, uint16_t interfaceType) {
    // For these interface types the target ID is asked from the controller and replaces the one in
    // the entry. If that request fails, the entry's own ID is used. The change has to come before
    // the channel lookup and the drive's creation, which both take the ID.
    if (interfaceType == 1 || interfaceType == kInterfaceSATA) {
        QrnGetTrueID trueID(a, controllerPath, devicePath);
        if (trueID.isOK()) targetID = trueID.getTrueID();
    }
    Channel* channel = channelFor(adapter, channelNumber, targetID);
    if (channel == nullptr) return;

    const bool spare = entry.getObjectKind() == kKindSpare;
    HardDrive* drive =
        buildTarnHardDrive(adapter, channel, targetID, lun, devicePath, spare ? PD_STATE_HOT_SPARE : PD_STATE_READY);
    // No drive means nothing to attach, and the rest of this function needs one.
    if (drive == nullptr) return;
    channel->addChild(drive);
    setTarnDriveMemberPath(*drive, devicePath);

    // A spare is tied to its array by the unique ID in its entry and never becomes a simple
    // volume. Any other drive that is configured as a single one appears twice in the tree: itself
    // under its channel and its volume under the configuration.
    if (spare) {
        setTarnDriveArrayUniqueID(*drive, entry.getUniqueID());
        // The spare's record is read once, as the controller expects; nothing of it is kept.
        const int size = QrnMetaData::recordSize(adapter.metadataMembers);
        // The record and the read request must agree on the size, so both take the one worked out
        // from metadataMembers.
        QrnMetaData record(size, static_cast<uint8_t>(adapter.metadataMembers));
        QrnReadMetaData read(a, getTarnDriveDevicePath(*drive), size);
        read.readFromDevice(record);
    } else if (isTarnDriveConfiguredSingle(*drive)) {
        config.addChild(buildTarnSimpleVolume(adapter, *drive, entry));
    }
}

void TarnAdapterBuilder::addOtherDevice(TarnAdapter& adapter, LDPath devicePath, int channelNumber, int targetID,
                                        int lun) {
    Channel* channel = channelFor(adapter, channelNumber, targetID);
    if (channel == nullptr) return;
    QrnDeviceDef def;
    // The entry says only that this is some other device; its definition gives the type that
    // selects the builder. A device without a definition is left out.
    if (!adapter.getDeviceDef(channel->getChannelID(), targetID, lun, def)) return;

    PhysicalDevice* device = nullptr;
    switch (def.getDeviceType()) {
        case 1: device = buildTarnTapeDrive(adapter, channel, targetID, lun, devicePath); break;
        case 3: device = buildTarnEnclosure(adapter, channel, targetID, lun, devicePath); break;
        case 5: device = buildTarnCDROMDrive(adapter, channel, targetID, lun, devicePath); break;
        case 13: device = buildTarnSES2EnclosureDevice(adapter, channel, targetID, lun, devicePath); break;
        case 2:
        case 4:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10: device = buildTarnOtherDevice(adapter, channel, targetID, lun, devicePath); break;
        default: break;
    }
    channel->addChild(device);
}

// Everything here is optional: when a request fails, its fields or phys are left as they are and
// no unread part is recorded. The flag covers both SAS and SATA on SAS, while the phys depend on
// the channel type and are added for SAS alone.
void TarnAdapterBuilder::readSASInformation(TarnAdapter& adapter) {
    if (sasWanted) {
        CSMISASCntlrConfig info(a);
        if (info.isOK()) {
            snprintf(adapter.deviceDriverVersion, sizeof adapter.deviceDriverVersion, "%d.%d.%d.%d",
                     info.getMajorRevision(), info.getMinorRevision(), info.getBuildRevision(),
                     info.getReleaseRevision());
            snprintf(adapter.biosVersion, sizeof adapter.biosVersion, "%d.%d.%d.%d", info.getBIOSMajorRevision(),
                     info.getBIOSMinorRevision(), info.getBIOSBuildRevision(), info.getBIOSReleaseRevision());
        }
    }
    if (adapter.channelType == TarnAdapter::kChannelSAS) {
        CSMIGetPhyInfo phys(a);
        if (phys.isOK()) {
            for (int i = 0; i < phys.getPhyCount(); ++i) adapter.addChild(phys.createPhy(i));
        }
    }
}
