/*
 * Builds the object tree of the storage controllers from what the Kyx library answers. The
 * library-wide build makes a new system node beside the old one, adds a node per listed adapter,
 * runs each reachable controller's own build method and then puts the new system in place. A
 * controller's build empties the controller and runs one ControllerBuild, whose steps read
 * channels, enclosures, devices, spares, containers and disk sets in a fixed order. The steps
 * share indexes from channel and device ids to nodes, so a later step finds what an earlier one
 * made. A failed read mostly does not stop the build: its status may go to the status XML, and a
 * read-failure bit on the node can mark that list as incomplete.
 */
#include "kyx/ops/KyxBuild.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/ChannelC.h"
#include "kyx/core/DeviceInterfaceC.h"
#include "kyx/core/EnclosureC.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/core/ReadFailures.h"
#include "kyx/core/SASPhyC.h"
#include "kyx/core/StorLibC.h"
#include "kyx/core/SystemC.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxArrayC.h"
#include "kyx/ops/KyxAttachments.h"
#include "kyx/ops/KyxDeviceMethods.h"
#include "kyx/ops/KyxLogicalDriveC.h"
#include "kyx/ops/KyxMaps.h"
#include "kyx/ops/KyxSes2EnclosureC.h"
#include "kyx/ops/KyxTasks.h"
#include "storlib/Debug.h"

namespace {

// Context of collectAdapter: the good records in the library's order, which also gives each
// controller its index. leftOut holds the last failure when there were several.
struct AdapterList {
    std::vector<KYX_ADAPTER_INFO> records;
    KYX_STATUS leftOut = KYX_STS_SUCCESS;  // the status of a record the library reported with a failure
};

// Returns 1 for a failed record too, where collectDiskSet returns 0. A success without a record
// counts as KYX_STS_FAILURE, so buildConfig can tell that a controller is missing from the list.
int WINAPI collectAdapter(KYX_STATUS status, const KYX_ADAPTER_INFO* record, void* context) {
    auto* list = static_cast<AdapterList*>(context);
    if (status == KYX_STS_SUCCESS && record != nullptr)
        list->records.push_back(*record);
    else
        list->leftOut = status != KYX_STS_SUCCESS ? status : KYX_STS_FAILURE;
    return 1;
}

// Drops a failed record without noting it; buildChannels judges the channel list by the result of
// the enumeration as a whole.
int WINAPI collectChannel(KYX_STATUS status, const KYX_CHANNEL_INFO* record, void* context) {
    if (status == KYX_STS_SUCCESS && record != nullptr)
        static_cast<std::vector<KYX_CHANNEL_INFO>*>(context)->push_back(*record);
    return 1;
}

// Packs target and lun into the device id used as an index key: target 5, lun 2 gives 0x00020005.
// placeholderHardDriveOn splits the id the same way, so the two must change together.
uint32_t deviceIdOf(uint32_t target, uint32_t lun) { return (target & 0xFFFFu) | (lun << 16); }

// Gives the first controller of the earlier tree with this serial number, or null. The tree itself
// may be null, when the library has no system yet.
KyxAdapterC* oldControllerWithSerial(SystemC* tree, uint32_t serial) {
    if (tree == nullptr) return nullptr;
    for (StorObjectC* child : tree->getChildList())
        if (child->isInstanceOf("KyxController")) {
            auto* old = dynamic_cast<KyxAdapterC*>(child);
            if (old != nullptr && old->getSerialNumber() == serial) return old;
        }
    return nullptr;
}

// One controller's build: the nodes it makes, found again by channel id and device id through indexes
// (each holds the first node made with its key, the same node a search of the tree in order finds).
class ControllerBuild : public KyxDriveFinder {
public:
    // Keeps references only, so the controller and the status writer must outlive the object. It
    // is made for a single run: the indexes start empty and nothing clears them.
    ControllerBuild(KyxAdapterC& controller, ApiXmlWriter& status) : controller(controller), status(status) {}

    // The order matters. buildDevices needs the channel codes and the enclosure records; the spare
    // steps look up drives in the index that buildDevices fills; logical drives come from the
    // containers; dedicated spares, slots and disk sets link nodes that must exist by then. Moving
    // a step forward makes its lookups come back empty, without an error.
    void run() {
        buildChannels();
        readEnclosures();
        buildDevices();
        markGlobalSpares();
        readContainers();
        buildLogicalDrives();
        markDedicatedSpares();
        placeSafteSlots();
        placeSesSlots();
        buildDiskSets();
        buildSasPhys();
    }

    // Gives the channel with this id, making a plain one with code 0 if the library did not list
    // it. A device or spare on an unlisted channel thus still gets a parent. Both maps are filled
    // together so that each channel here has a code.
    ChannelC* channel(uint32_t id) {
        auto found = channels.find(id);
        if (found != channels.end()) return found->second;
        auto* plain = new ChannelC(&controller, id, 0, false, false);
        channels.emplace(id, plain);
        codes.emplace(id, 0);
        return plain;
    }

    // Finds reported drives and placeholders alike; a caller that wants only reported drives must
    // check the attachment, as buildDiskSets does.
    HardDriveC* hardDrive(uint32_t channelId, uint32_t deviceId) override {
        auto found = drives.find(key(channelId, deviceId));
        return found != drives.end() ? found->second : nullptr;
    }

    // Found again by the next search for its place, as a search of the tree would.
    HardDriveC* placeholder(uint32_t channelId, uint32_t deviceId) override {
        // Channel 255 is taken as channel 0, as in placeholderHardDrive. The channel is made first
        // when it is not there.
        HardDriveC* drive = kyx::placeholderHardDriveOn(channel(channelId == 255 ? 0 : channelId), deviceId);
        remember(drive);
        return drive;
    }

    // Takes the key from the drive itself, not from what the caller asked for. emplace leaves an
    // existing entry alone, so the first drive at a place stays the one found.
    void remember(HardDriveC* drive) { drives.emplace(key(drive->getChannelId(), drive->getDeviceId()), drive); }

    // Stand-in of the enclosure index an enclosure-management answer gives, to the enclosures a controller can
    // address.
    static constexpr uint32_t kMaxEnclosures = 256;

private:
    // The channel goes in the upper half: channel 1 with device id 0x00020005 gives
    // 0x0000000100020005. The cast must come before the shift, since shifting a 32-bit value by 32
    // is undefined.
    static uint64_t key(uint32_t channelId, uint32_t deviceId) { return (uint64_t(channelId) << 32) | deviceId; }

    void buildChannels() {
        std::vector<KYX_CHANNEL_INFO> records;
        // A failure does not discard what was collected: the channels received before it are still
        // built, and the read-failure bit tells that the list may be short.
        const KYX_STATUS result = KyxEnumChannels(controller.getHandle(), collectChannel, &records);
        if (result != KYX_STS_SUCCESS) {
            status.writeApiResult("KyxEnumChannels", result);
            controller.addReadFailures(readfailure::kChannels);
        }
        for (const KYX_CHANNEL_INFO& r : records) {
            // The code is worked out from type and speed together. It picks the node class here
            // and is kept in codes, because interfaceFor needs it again for each device on the
            // channel.
            const int32_t code = kyx::channelTypeCode(r.channelType, r.speed);
            const bool shared = r.shared != 0;
            ChannelC* node = nullptr;
            switch (kyx::channelKindOfCode(code)) {
            case kyx::ChannelKind::Scsi:
                node = new ScsiChannelC(&controller, r.channelNumber, code, r.initiatorId, false, shared);
                break;
            case kyx::ChannelKind::Ata: node = new AtaChannelC(&controller, r.channelNumber, code, false, shared); break;
            case kyx::ChannelKind::Fibre:
                node = new FibreChannelC(&controller, r.channelNumber, code, false, shared);
                break;
            case kyx::ChannelKind::Sata:
                node = new SataChannelC(&controller, r.channelNumber, code, false, shared);
                break;
            case kyx::ChannelKind::Sas: node = new SasChannelC(&controller, r.channelNumber, code, false, shared); break;
            }
            // One shared channel is enough to make the whole controller clustered; nothing in this
            // loop sets it back.
            if (shared) controller.setClustered(true);
            // The pointer is not kept, because the attachment installs itself on the channel.
            new KyxChannelAttach(node, r);
            new KyxIdentifyDeviceMethod(node);
            // With a channel number listed twice, the first node and its code stay in the indexes,
            // and devices are put on that one.
            channels.emplace(r.channelNumber, node);
            codes.emplace(r.channelNumber, code);
        }
    }

    // Collects the enclosure records before the device walk, which then asks for them by location.
    // When the first request fails, no record is kept and each enclosure device is built as a
    // plain device.
    void readEnclosures() {
        KYX_ENCLOSURE_REQUEST request{};
        request.operation = 1;
        if (KyxEnclosureMgt(controller.getHandle(), &request) != KYX_STS_SUCCESS) return;
        // The count comes from the answer and drives one or more library calls per index, so it is
        // capped: an answer of 1000 gives 256 passes.
        const uint32_t count = std::min<uint32_t>(request.enclosureCount, kMaxEnclosures);
        for (uint32_t index = 0; index < count; ++index) {
            KYX_ENCLOSURE_REQUEST where{};
            where.operation = 7;
            where.enclosureIndex = index;
            const KYX_STATUS found = KyxEnclosureMgt(controller.getHandle(), &where);
            // An enclosure of this type is kept with its index and location only. Its node stays
            // null until buildEnclosure makes it, and its elements come from its own pages, so the
            // two block requests below are skipped.
            if (found == KYX_STS_SUCCESS && where.enclosureType == 80) {
                KyxSesRecord ses;
                ses.index = index;
                ses.channel = where.channel;
                ses.target = where.target;
                ses.lun = where.lun;
                sesEnclosures.push_back(ses);
                continue;
            }
            KyxSafteRecord safte;
            safte.index = index;
            safte.channel = where.channel;
            safte.target = where.target;
            safte.lun = where.lun;
            KYX_ENCLOSURE_REQUEST block{};
            block.operation = 2;
            block.subCode = 576;
            block.enclosureIndex = index;
            // Both blocks are needed. If either request fails the enclosure is not listed, and its
            // device becomes a plain one.
            if (KyxEnclosureMgt(controller.getHandle(), &block) != KYX_STS_SUCCESS) continue;
            safte.config = block.config;
            // The request is cleared between the two calls so that nothing of the first answer
            // goes into the second; the configuration is copied out before that.
            block = KYX_ENCLOSURE_REQUEST{};
            block.operation = 2;
            block.subCode = 640;
            block.enclosureIndex = index;
            if (KyxEnclosureMgt(controller.getHandle(), &block) != KYX_STS_SUCCESS) continue;
            safte.status = block.status;
            safteEnclosures.push_back(safte);
        }
    }

    // Returns a pointer into the vector, valid as long as the vector does not grow. That holds
    // because readEnclosures has finished before buildDevices starts asking.
    KyxSafteRecord* safteAt(const KYX_DEVICE_LOCATION& l) {
        for (KyxSafteRecord& r : safteEnclosures)
            if (r.channel == l.channel && r.target == l.target && r.lun == l.lun) return &r;
        return nullptr;
    }

    // The pointer is into sesEnclosures itself, so the node that buildEnclosure stores through it
    // is what placeSesSlots reads later.
    KyxSesRecord* sesAt(const KYX_DEVICE_LOCATION& l) {
        for (KyxSesRecord& r : sesEnclosures)
            if (r.channel == l.channel && r.target == l.target && r.lun == l.lun) return &r;
        return nullptr;
    }

    // Each SAF-TE slot names the device in it by SCSI id on the enclosure's channel.
    void placeSafteSlots() {
        for (const KyxSafteRecord& r : safteEnclosures) {
            // The reported slot number is cut to both limits before it indexes the status block:
            // 24 reported slots give at most 16 passes.
            const uint32_t slots =
                std::min<uint32_t>({r.config.numSlots, KyxEnclosureAttach::kMaxItems, KYX_SAFTE_MAX_SLOTS});
            for (uint32_t slot = 0; slot < slots; ++slot) {
                // The SCSI id alone serves as the device id, which means lun 0: id 5 looks for
                // target 5, lun 0. A slot whose id matches no reported device is passed over, and
                // that device's enclosure id and slot number stay kUnset.
                auto found = devices.find(key(r.channel, r.status.slots[slot].scsiId));
                if (found == devices.end()) continue;
                auto* attach = dynamic_cast<KyxPhysicalDeviceAttach*>(found->second->getAttachment());
                if (attach == nullptr) continue;
                attach->setEnclosureId(r.index);
                attach->setSafteSlotNum(slot);
            }
        }
    }

    // A device-slot element of an SES enclosure names the device in it by the SAS addresses of its phys; a
    // device matches by either of its own two. Each element takes the first device in tree order that
    // matches and no earlier element took, so an element and a device hold each other at most once.
    void placeSesSlots() {
        // order is the device's position in the tree. It is stored because the multimap sorts by
        // address and would lose it, while the choice between several matches depends on it.
        struct Candidate {
            size_t order;
            PhysicalDeviceC* device;
            KyxPhysicalDeviceAttach* attach;
        };
        // Maps an address to the devices that carry it. A device with two addresses is entered
        // twice, and several devices may share one address; address 0 means unknown and is left
        // out, or unrelated devices would match.
        std::multimap<uint64_t, Candidate> bySas;
        StorObjectC::Children found;
        controller.getChildrenOfType(found, "PhysicalDevice", true, true);
        for (size_t order = 0; order < found.size(); ++order) {
            auto* device = static_cast<PhysicalDeviceC*>(found[order]);
            auto* attach = dynamic_cast<KyxPhysicalDeviceAttach*>(device->getAttachment());
            if (attach == nullptr) continue;
            for (uint64_t address : {attach->getSasAddress1(), attach->getSasAddress2()})
                if (address != 0) bySas.emplace(address, Candidate{order, device, attach});
        }
        // Without a single known address no element can match, so the elements need not be read.
        if (bySas.empty()) return;
        for (const KyxSesRecord& ses : sesEnclosures) {
            // The device walk did not come to this enclosure, so it has no elements to fill.
            if (ses.node == nullptr) continue;
            for (StorObjectC* child : ses.node->getChildList()) {
                auto* element = dynamic_cast<Ses2ElementC*>(child);
                if (element == nullptr || element->getDevice() != nullptr) continue;
                const uint8_t type = element->getTypeRecord()->elementType();
                if (type != kSesDeviceSlot && type != kSesArrayDeviceSlot) continue;
                // The best match over all addresses of the element, not the first one found. If
                // its first address leads to device 7 in tree order and its second to device 3,
                // device 3 is chosen; had an earlier element taken device 3, it would be device 7.
                const Candidate* chosen = nullptr;
                for (uint64_t address : kyx::sesElementAddresses(*element)) {
                    if (address == 0) continue;
                    auto [from, to] = bySas.equal_range(address);
                    for (auto it = from; it != to; ++it)
                        if (it->second.attach->getSesElement() == nullptr &&
                            (chosen == nullptr || it->second.order < chosen->order))
                            chosen = &it->second;
                }
                if (chosen == nullptr) continue;
                // Both directions are set together. The link on the attachment also marks the
                // device as taken for the elements that follow, and the link on the element keeps
                // it from being filled again.
                chosen->attach->setEnclosureId(ses.index);
                chosen->attach->setSesElement(element);
                element->setDevice(chosen->device);
            }
        }
    }

    // Stops at the first bad record and keeps its status in ended, since the enumeration itself
    // may still return success. The sets received before it are kept and built.
    static int WINAPI collectDiskSet(KYX_STATUS result, const KYX_DISK_SET* record, void* context) {
        auto* sets = static_cast<DiskSetList*>(context);
        if (result != KYX_STS_SUCCESS || record == nullptr) {
            sets->ended = result != KYX_STS_SUCCESS ? result : KYX_STS_FAILURE;
            return 0;
        }
        sets->records.push_back(*record);
        return 1;
    }

    // Skips a failed member and goes on, so one bad entry costs the set only that drive.
    static int WINAPI collectMember(KYX_STATUS result, const KYX_DEVICE_LOCATION* member, void* context) {
        if (result == KYX_STS_SUCCESS && member != nullptr)
            static_cast<std::vector<KYX_DEVICE_LOCATION>*>(context)->push_back(*member);
        return 1;
    }

    // Each disk set becomes a KyxArrayC listing its member drives (found by the location the controller
    // library names them with) and the logical drives whose disk-set id is the set's.
    void buildDiskSets() {
        // Either failure is reported under the same function name, and the result of the call goes
        // first. Neither ends the step: the sets that did arrive are built.
        DiskSetList sets;
        const KYX_STATUS result = KyxEnumDiskSets(controller.getHandle(), 0, collectDiskSet, &sets);
        if (result != KYX_STS_SUCCESS) status.writeApiResult("KyxEnumDiskSets", result);
        else if (sets.ended != KYX_STS_SUCCESS) status.writeApiResult("KyxEnumDiskSets", sets.ended);
        // Each set's index is the number of disk sets the controller has when it is made.
        StorObjectC::Children arrays;
        controller.getChildrenOfType(arrays, "KyxArray", false, false);
        // Counted once and then raised by one per set, in place of a new search of the tree for
        // each: with no array there yet, three sets get 0, 1 and 2.
        uint32_t index = uint32_t(arrays.size());
        // The logical drives on a set's drives carry its id; nested members of volumes included.
        std::multimap<uint64_t, KyxLogicalDriveC*> logicalDrivesBySet;
        // The tree is searched once and indexed by set id, and only when there is a set to serve.
        // Logical drives with set id 0 are left out, as 0 stands for no set.
        if (!sets.records.empty()) {
            StorObjectC::Children found;
            controller.getChildrenOfType(found, "KyxLogicalDrive", true, true);
            for (StorObjectC* node : found)
                if (auto* drive = dynamic_cast<KyxLogicalDriveC*>(node); drive != nullptr && drive->getDiskSetId() != 0)
                    logicalDrivesBySet.emplace(drive->getDiskSetId(), drive);
        }
        for (const KYX_DISK_SET& record : sets.records) {
            auto* set = new KyxArrayC(record, &controller, index++);
            std::vector<KYX_DEVICE_LOCATION> members;
            // When the member list fails, its status is written and the members received so far
            // are still added.
            const KYX_STATUS listed =
                KyxEnumDiskSetMembers(controller.getHandle(), record.id, collectMember, &members);
            if (listed != KYX_STS_SUCCESS) status.writeApiResult("KyxEnumDiskSetMembers", listed);
            // A member is a drive the device walk reported (one with the library's record), never a
            // placeholder made for a location the walk did not report.
            for (const KYX_DEVICE_LOCATION& m : members) {
                // placeholderHardDriveOn gives its drives no KyxPhysicalDeviceAttach, which is how
                // the cast tells them from reported drives. A location with no drive at all is
                // passed over too.
                HardDriveC* drive = hardDrive(m.channel, deviceIdOf(m.target, m.lun));
                if (drive != nullptr && dynamic_cast<KyxPhysicalDeviceAttach*>(drive->getAttachment()) != nullptr)
                    set->addHardDrive(drive);
            }
            // A set with id 0 keeps its member drives but gets no logical drives.
            if (record.id == 0) continue;
            // Entries with equal keys keep their insertion order, so the logical drives are added
            // in the order the tree search gave them.
            auto [from, to] = logicalDrivesBySet.equal_range(record.id);
            for (auto it = from; it != to; ++it) set->addLogicalDrive(it->second);
        }
    }

    // Adds one phy node per port that answers. A controller that reports no SAS ports is not
    // asked, and a port whose request fails is skipped without ending the loop.
    void buildSasPhys() {
        const KYX_GENERAL_INFO& info = controller.getGeneralInfo();
        if (info.numSasPorts == 0) return;
        const uint32_t ports = std::min<uint32_t>(info.maxNumPorts, kyx::kMaxSasPorts);
        for (uint32_t port = 0; port < ports; ++port) {
            KYX_ADAPTER_SAS_PHY phy{};
            if (KyxGetAdapterSasPhyInfo(controller.getHandle(), port, &phy) != KYX_STS_SUCCESS) continue;
            // The phy record is handed over as raw bytes with its size. It is a local of this
            // pass, so the pointer must not be used after the pass ends.
            controller.addChild(
                new SASPhyC(SASPhyC::Form::ControllerPhy, reinterpret_cast<const uint8_t*>(&phy), sizeof phy), true);
        }
    }

    // The kind of interface follows from the channel's code together with the device's own speed
    // and protocol, so devices on one channel can get different kinds. SAS is also the result for
    // a kind the switch does not name, so each path returns an interface.
    DeviceInterfaceC* interfaceFor(const KYX_STORAGE_DEVICE& d, int32_t code) {
        const kyx::DeviceSpeed speed = kyx::deviceSpeed(code, d.transferSpeed, d.protocol);
        const uint32_t target = d.location.target, lun = d.location.lun;
        switch (speed.kind) {
        case kyx::InterfaceKind::Scsi:
            return new ScsiDeviceInterfaceC(speed.speed, target, lun, d.peripheralType, CHANNEL_TYPE_SCSI);
        case kyx::InterfaceKind::Fibre: return new FibreDeviceInterfaceC(speed.speed, target, lun, d.peripheralType);
        case kyx::InterfaceKind::Sata: return new SataDeviceInterfaceC(speed.speed, target, lun, d.peripheralType);
        case kyx::InterfaceKind::Sas: break;
        }
        return new SasDeviceInterfaceC(speed.speed, target, lun, d.peripheralType);
    }

    // A SAF-TE enclosure (processor device type) or SES enclosure (enclosure-services type) that the
    // enclosure management reported at the device's location; false when there is none.
    bool buildEnclosure(const KYX_STORAGE_DEVICE& d, ChannelC* bus, DeviceInterfaceC* iface) {
        // In both branches the record is looked up before a node is made. On false, nothing has
        // been built and iface is unused, so the caller can give it to the plain device.
        if (d.peripheralType == PD_TYPE_ENCLOSURE) {
            KyxSafteRecord* safte = safteAt(d.location);
            if (safte == nullptr) return false;
            auto* enclosure = new SafteEnclosureC(bus, iface, nullptr, nullptr, nullptr, nullptr, nullptr);
            auto* attach = new KyxEnclosureAttach(enclosure, &d, *safte);
            registerEnclosureMethods(enclosure);
            // Must follow registerEnclosureMethods: the texts are read through the owner's
            // pass-through, which is registered there. It also needs the items that the attachment
            // made from the SAF-TE record.
            attach->readFruTexts();
            return true;
        }
        KyxSesRecord* ses = sesAt(d.location);
        if (ses == nullptr) return false;
        auto* enclosure = new KyxSes2EnclosureC(bus, iface, ses->index);
        // Stored in the shared record so that placeSesSlots can go from the enclosure index to the
        // node and its elements.
        ses->node = enclosure;
        new KyxEnclosureAttach(enclosure, &d, *ses);
        registerEnclosureMethods(enclosure);
        return true;
    }

    // Does for an enclosure what the end of buildDevice does for other devices, since buildDevice
    // returns before reaching it. Without the entry in devices and the pass-through method, the
    // enclosure could not be found by location or sent commands.
    void registerEnclosureMethods(EnclosureC* enclosure) {
        new KyxSetEnclosureAlarmStateMethod(enclosure);
        new KyxIdentifyDeviceMethod(enclosure);
        new KyxScsiPassThruMethod(enclosure);
        devices.emplace(key(enclosure->getChannelId(), enclosure->getDeviceId()), enclosure);
    }

    void buildDevice(const KYX_STORAGE_DEVICE& d) {
        // Called before codes is read, as it enters code 0 for a channel the library did not list.
        ChannelC* bus = channel(d.location.channel);
        DeviceInterfaceC* iface = interfaceFor(d, codes[d.location.channel]);
        PhysicalDeviceC* node = nullptr;
        std::optional<KYX_SMART_INFO> smart;
        switch (d.peripheralType) {
        case PD_TYPE_HARD_DRIVE: {
            // Made as ready and without texts; the attachment at the end fills in what the device
            // record knows, and markGlobalSpares may change the state later.
            auto* drive = new HardDriveC(bus, iface, d.numBlocks, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                         nullptr, PD_STATE_READY, CLUSTER_STATE_UNOWNED);
            drive->setBlockSize(d.blockSize);
            new KyxCreateGlobalSpareMethod(drive);
            new KyxCreateDedicatedSpareMethod(drive);
            new KyxDeleteSpareMethod(drive);
            new KyxSetDeviceStateMethod(drive);
            new KyxIdentifyDeviceMethod(drive);
            new KyxStartHardDriveTaskMethod(drive);
            new KyxGetTasksMethod(drive);
            new KyxInitializeHardDriveMethod(drive);
            new KyxDownHardDriveMethod(drive);
            new KyxCreateCandidateSpareMethod(drive);
            new KyxDiskDiagnosticMethod(drive);
            KYX_SMART_INFO record{};
            // A failed SMART read is not reported: the optional stays empty, and the attachment is
            // made without a SMART record.
            if (KyxGetSmartDeviceInfo(controller.getHandle(), 0, &d, &record) == KYX_STS_SUCCESS) smart = record;
            // Enters the drive in the index of hard drives, which the spare, logical drive and
            // disk set steps use; the entry in devices below serves the SAF-TE slots.
            remember(drive);
            node = drive;
            break;
        }
        case PD_TYPE_TAPE_DRIVE:
            node = new TapeDriveC(bus, iface, nullptr, nullptr, nullptr, nullptr, nullptr, PD_STATE_READY,
                                  CLUSTER_STATE_UNOWNED);
            break;
        case PD_TYPE_CDROM:
            node = new CDROMDriveC(bus, iface, nullptr, nullptr, nullptr, nullptr, nullptr, PD_STATE_READY,
                                   CLUSTER_STATE_UNOWNED);
            break;
        case PD_TYPE_ENCLOSURE:
        case PD_TYPE_ENCLOSURE_SERVICES:
            // An enclosure the enclosure management does not report is a plain device.
            if (buildEnclosure(d, bus, iface)) return;
            node = new PhysicalDeviceC(bus, iface, int32_t(d.peripheralType), nullptr, nullptr, nullptr, nullptr,
                                       nullptr, PD_STATE_READY, CLUSTER_STATE_UNOWNED);
            break;
        default:
            node = new PhysicalDeviceC(bus, iface, 10, nullptr, nullptr, nullptr, nullptr, nullptr, PD_STATE_READY,
                                       CLUSTER_STATE_UNOWNED);
            break;
        }
        new KyxScsiPassThruMethod(node);
        // The attachment keeps its own device and SMART records, which matters because d is the
        // walk's buffer, overwritten by the next answer, and smart ends with this call.
        new KyxPhysicalDeviceAttach(node, &d, smart ? &*smart : nullptr);
        devices.emplace(key(bus->getChannelId(), node->getDeviceId()), node);
    }

    // The walk ends where the library says there is no further device; any other answer (or a device
    // answered twice) leaves the devices after it unread.
    void buildDevices() {
        // Each request names the device before the one wanted; null asks for the first. The last
        // answer is therefore kept in previous while current takes the next.
        KYX_STORAGE_DEVICE previous{}, current{};
        bool first = true;
        // A library that answers a device twice would keep the walk going for ever: each location once.
        std::set<uint32_t> seen;
        for (;;) {
            const KYX_STATUS result =
                KyxGetStorageDeviceInfo(controller.getHandle(), 1, first ? nullptr : &previous, &current);
            // KYX_STS_NO_SUCH_OBJECT is the normal end and leaves no trace. Any other status is
            // written and marks the device list as cut short, which later placeholders take over
            // as a failure of their own.
            if (result != KYX_STS_SUCCESS) {
                if (result != KYX_STS_NO_SUCH_OBJECT)
                    walkCut("KyxGetStorageDeviceInfo", result, readfailure::kDevices);
                break;
            }
            // One number per location: channel 1, target 5, lun 2 gives 0x00010502. It is used
            // only within this walk and is not the key of the indexes.
            const uint32_t location = (uint32_t(current.location.channel) << 16) |
                                      (uint32_t(current.location.target) << 8) | current.location.lun;
            // The library reported success here, so there is no status to write; only the
            // read-failure bit tells that devices may be missing.
            if (!seen.insert(location).second) {
                controller.addReadFailures(readfailure::kDevices);
                break;
            }
            first = false;
            previous = current;
            buildDevice(current);
        }
    }

    // A list the library's answer cut short: its status in the status XML, the list unread.
    void walkCut(const char* function, KYX_STATUS result, uint32_t failure) {
        status.writeApiResult(function, result);
        controller.addReadFailures(failure);
    }

    // Asks with a null container, which addresses the whole controller and not one logical drive.
    void markGlobalSpares() {
        KYX_FAILOVER_ENTRY entries[kyx::kFailoverEntries]{};
        // Goes in as the room in the array and comes back as the number of entries.
        DWORD count = kyx::kFailoverEntries;
        const KYX_STATUS result =
            KyxFailoverSpace(controller.getHandle(), nullptr, KYX_FF_GET_GLOBAL_SPARE, &count, entries);
        if (result != KYX_STS_SUCCESS) {
            status.writeApiResult("KyxFailoverSpace(x,x,KYX_FF_GET_GLOBAL_SPARE,x,x)", result);
            controller.addReadFailures(readfailure::kGlobalSpares);
            return;
        }
        // Cut to the array size, so a larger number in the answer cannot lead the loop past the
        // end.
        const DWORD answered = std::min<DWORD>(count, kyx::kFailoverEntries);
        for (DWORD i = 0; i < answered; ++i) {
            const KYX_FAILOVER_ENTRY& e = entries[i];
            const uint32_t deviceId = deviceIdOf(e.target, e.lun);
            HardDriveC* drive = hardDrive(e.channel, deviceId);
            // Three cases: a spare the walk did not report gets a placeholder, which is defunct
            // from the start; a defunct drive stays defunct, so that its failure is not hidden;
            // any other becomes a hot spare. All three get spare type 1.
            if (drive == nullptr) {
                drive = placeholder(e.channel, deviceId);
            } else if (drive->getDeviceState() != PD_STATE_DEFUNCT) {
                drive->setDeviceState(PD_STATE_HOT_SPARE);
            }
            drive->setSpareType(1);
            // A global spare that also serves logical drives shows spare type 2; removing its spares must
            // still know it is global.
            if (auto* attach = dynamic_cast<KyxPhysicalDeviceAttach*>(drive->getAttachment()))
                attach->setGlobalSpare(true);
        }
    }

    // Every container record with its cache flags, in the controller's order, into the controller's list. A
    // record whose cache flags cannot be read is kept (flags 0, marked unread) and ends the walk; so does a
    // container the library answers a second time. Only the library's end of the walk reads the list whole.
    void readContainers() {
        // Appends to the controller's own list, which buildConfig emptied beforehand; leftovers
        // would look like repeated containers and end the walk at once.
        KyxContainerList& list = controller.getContainers();
        auto previous = std::make_unique<KYX_CONTAINER_INFO>();
        auto record = std::make_unique<KYX_CONTAINER_INFO>();
        for (bool first = true;; first = false) {
            *record = KYX_CONTAINER_INFO{};
            const KYX_STATUS result =
                KyxGetContainerInfo2(controller.getHandle(), 1, first ? nullptr : previous.get(),
                                     record.get(), DWORD(sizeof *record));
            if (result != KYX_STS_SUCCESS) {
                if (result != KYX_STS_NO_SUCH_OBJECT)
                    walkCut("KyxGetContainerInfo2", result, readfailure::kContainers);
                break;
            }
            // Checked before adding, so the list holds a container number once. Without this
            // check, a library that repeats its answers would keep the loop from ending.
            if (list.find(record->key.number) != nullptr) {
                controller.addReadFailures(readfailure::kContainers);
                break;
            }
            KYX_CACHE_PARAMS cache{};
            const KYX_STATUS cacheResult =
                KyxContainerGetCacheParams(controller.getHandle(), record.get(), &cache);
            const bool cached = cacheResult == KYX_STS_SUCCESS;
            // A null pointer in place of the flags is how the list learns that they could not be
            // read.
            list.add(*record, cached ? &cache : nullptr);
            if (!cached) {
                walkCut("KyxContainerGetCacheParams", cacheResult, readfailure::kContainers);
                break;
            }
            // Exchanges the two buffers without copying: the record just read becomes the one to
            // continue from, and the older buffer is cleared at the top of the next pass.
            std::swap(previous, record);
        }
    }

    // One logical drive per container numbered below the members' numbers; a pair container gives its two
    // halves, each the other's morph partner.
    void buildLogicalDrives() {
        const KyxContainerList& list = controller.getContainers();
        for (KyxContainerInfo* container : list) {
            // A member container is not a logical drive of the controller itself, so it gets no
            // node directly under it here.
            if (container->getNumber() >= kyx::kFirstMemberContainer) continue;
            if (container->getType() != 16) {
                // Passing this object lets the logical drive look up its hard drives in the
                // build's index and have placeholders made for those not reported.
                logicalDrives.push_back(new KyxLogicalDriveC(container, &controller, nullptr, container->getNumber(),
                                                             container->getRaidLevel(), container->getBlockCount(),
                                                             this));
                continue;
            }
            // The first two references name the halves and the third the container that lends its
            // identity. A reference that is not in the list gives null, and what depends on it is
            // left out.
            const KYX_CONTAINER_INFO& pair = container->getRecord();
            KyxContainerInfo* first = list.find(pair.pairRefs[0]);
            KyxContainerInfo* second = list.find(pair.pairRefs[1]);
            KyxContainerInfo* identity = list.find(pair.pairRefs[2]);
            KyxLogicalDriveC* source = nullptr;
            KyxLogicalDriveC* target = nullptr;
            if (first != nullptr) {
                if (identity != nullptr) {
                    // Must come before the drive is made from first. It changes the record in the
                    // controller's list itself, so later readers of that container see the
                    // borrowed uid and usage too.
                    first->getRecord().key.uid = identity->getRecord().key.uid;
                    first->getRecord().usage = identity->getRecord().usage;
                }
                // The first half appears under the pair's number and the second under its own:
                // pair 3 with halves 70 and 71 gives logical drives 3 and 71.
                source = new KyxLogicalDriveC(first, &controller, nullptr, container->getNumber(),
                                              first->getRaidLevel(), first->getBlockCount(), this);
                // The constructor has already set a state from the container; it is read back and
                // translated into the state for this half of a pair.
                source->setState(kyx::pairFirstState(source->getState()));
                logicalDrives.push_back(source);
            }
            if (second != nullptr) {
                target = new KyxLogicalDriveC(second, &controller, nullptr, second->getNumber(),
                                              second->getRaidLevel(), second->getBlockCount(), this);
                target->setState(kyx::pairSecondState(target->getState()));
                logicalDrives.push_back(target);
            }
            // Linked only when both exist, so a partner link is mutual. A half whose other half is
            // missing stands as a logical drive without a partner.
            if (source != nullptr && target != nullptr) {
                source->setMorphPartner(target);
                target->setMorphPartner(source);
            }
        }
    }

    // Goes through the drives that buildLogicalDrives made directly under the controller. A
    // failure for one of them is recorded and the loop goes on, so the others still get their
    // spares.
    void markDedicatedSpares() {
        for (KyxLogicalDriveC* drive : logicalDrives) {
            KyxContainerInfo* container = drive->getFailoverContainer();
            if (container == nullptr) continue;
            KYX_FAILOVER_ENTRY entries[kyx::kFailoverEntries]{};
            DWORD count = kyx::kFailoverEntries;
            const KYX_STATUS result = KyxFailoverSpace(controller.getHandle(), &container->getRecord(),
                                                       KYX_FF_GETFAILOVER, &count, entries);
            if (result != KYX_STS_SUCCESS) {
                status.writeApiResult("KyxFailoverSpace(x,x,KYX_FF_GETFAILOVER,x,x)", result);
                controller.addReadFailures(readfailure::kDedicatedSpares);
                continue;
            }
            // The same limit as for the global spares: the answered number may not exceed the
            // array.
            const DWORD answered = std::min<DWORD>(count, kyx::kFailoverEntries);
            // Unlike a global spare, a dedicated spare at an unknown location is skipped and gets
            // no placeholder. A drive that serves several logical drives gets each of them as a
            // consumer.
            for (DWORD i = 0; i < answered; ++i)
                if (HardDriveC* spare = hardDrive(entries[i].channel, deviceIdOf(entries[i].target, entries[i].lun)))
                    spare->addConsumer(drive);
        }
    }

    KyxAdapterC& controller;
    ApiXmlWriter& status;
    // The controller's direct logical drives in build order, both halves of a pair included. The
    // pointers here and in the maps below are for lookup; this class deletes none of the nodes.
    std::vector<KyxLogicalDriveC*> logicalDrives;
    std::map<uint32_t, ChannelC*> channels;
    // Channel type codes under the same ids as channels, 0 for a channel made without a library
    // record.
    std::map<uint32_t, int32_t> codes;
    std::map<uint64_t, HardDriveC*> drives;
    // Devices of each kind from the device walk, hard drives and enclosures included. Placeholders
    // are not entered, so a SAF-TE slot cannot be tied to one.
    std::map<uint64_t, PhysicalDeviceC*> devices;
    std::vector<KyxSesRecord> sesEnclosures;
    // Context of collectDiskSet. ended stays at success unless a bad record stopped the
    // enumeration.
    struct DiskSetList {
        std::vector<KYX_DISK_SET> records;
        KYX_STATUS ended = KYX_STS_SUCCESS;
    };
    // The two element types that placeSesSlots fills; elements of other types hold no device.
    static constexpr uint8_t kSesDeviceSlot = 1;
    static constexpr uint8_t kSesArrayDeviceSlot = 23;
    std::vector<KyxSafteRecord> safteEnclosures;
};

}  // namespace

namespace kyx {

// For use without a ControllerBuild: it searches the controller's children for the channel in
// place of an index, and makes a plain channel if there is none. It does not look for an existing
// drive at the place, so the caller must have done that.
HardDriveC* placeholderHardDrive(KyxAdapterC* controller, uint32_t channelId, uint32_t deviceId) {
    if (channelId == 255) channelId = 0;
    ChannelC* bus = nullptr;
    for (StorObjectC* child : controller->getChildList())
        if (child->isInstanceOf("Channel") && static_cast<ChannelC*>(child)->getChannelId() == channelId) {
            bus = static_cast<ChannelC*>(child);
            break;
        }
    if (bus == nullptr) bus = new ChannelC(controller, channelId, 0, false, false);
    return placeholderHardDriveOn(bus, deviceId);
}

HardDriveC* placeholderHardDriveOn(ChannelC* bus, uint32_t deviceId) {
    // Undoes deviceIdOf: 0x00020005 becomes target 5, lun 2. The rest of the drive is unknown, so
    // it gets no blocks, no texts and the defunct state.
    auto* iface = new ScsiDeviceInterfaceC(0x7FFFFFFF, deviceId & 0xFFFFu, deviceId >> 16, 0, CHANNEL_TYPE_SCSI);
    auto* drive = new HardDriveC(bus, iface, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                 PD_STATE_DEFUNCT, CLUSTER_STATE_UNOWNED);
    // With the device walk cut short, the drive may well be there: the stand-in only fills its place.
    KyxAdapterC* controller = controllerOf(bus);
    // Depends on the device walk having run: before it, the bit is not yet set and the placeholder
    // would count as a drive known to be absent. A bus without a controller gets no mark.
    if (controller != nullptr && (controller->getReadFailures() & readfailure::kDevices) != 0)
        drive->addReadFailures(readfailure::kDevice);
    return drive;
}

}  // namespace kyx

// ---- KyxBuildConfigMethod -------------------------------------------------------------------------------

KyxBuildConfigMethod::KyxBuildConfigMethod(StorObjectC* owner) : BuildConfigMethod(owner) {
    traceConstruct("KyxBuildConfigMethod");
}

KyxBuildConfigMethod::~KyxBuildConfigMethod() { traceDestruct("KyxBuildConfigMethod"); }

// Returns -1 if the owner is not the library node, else 0, even when some controllers could not be
// read; those are told by their read-failure bits and the status XML.
int KyxBuildConfigMethod::buildConfig(ApiXmlWriter& status) {
    auto* library = dynamic_cast<StorLibC*>(getOwner());
    if (library == nullptr) return -1;
    // Fetched before the new system is made and kept during the build, since controllers that no
    // longer answer are taken over from it.
    SystemC* old = library->getSystem();
    auto* system = new SystemC(library);
    try {
        AdapterList listed;
        const KYX_STATUS result = KyxEnumAdaptersA(0, "", collectAdapter, &listed);
        // A single status is written: the failure of the whole call, or else that of a left-out
        // record.
        if (result != KYX_STS_SUCCESS) status.writeApiResult("KyxEnumAdapters", result);
        else if (listed.leftOut != KYX_STS_SUCCESS)
            status.writeApiResult("KyxEnumAdapters", listed.leftOut);
        // A controller the listing left out may still be there.
        if (result != KYX_STS_SUCCESS || listed.leftOut != KYX_STS_SUCCESS)
            system->addReadFailures(readfailure::kControllers);
        const std::vector<KYX_ADAPTER_INFO>& records = listed.records;
        for (uint32_t index = 0; index < records.size(); ++index) {
            auto* controller = new KyxAdapterC(records[index], system, index);
            if (controller->getControllerStatus() != KyxAdapterC::kStatusOk) {
                // The serial number is what ties the two builds together, as a controller's index
                // may differ from one listing to the next.
                KyxAdapterC* predecessor = oldControllerWithSerial(old, records[index].serialNumber);
                if (predecessor != nullptr) {
                    // The controller cannot be reached now: what was known of it stays in the tree.
                    old->removeChild(predecessor);
                    // The old node takes the position at index and pushes the new one behind it,
                    // which is then removed and deleted, so the order still follows the listing.
                    // It leaves the old tree first so that it is never in two trees at once.
                    system->insertChild(predecessor, index, true);
                    system->removeChild(controller);
                    delete controller;
                    predecessor->setControllerStatus(KyxAdapterC::kStatusFailed);
                    controller = predecessor;
                }
                // Nothing below it is what the controller holds now.
                controller->setReadFailures(readfailure::kController);
                continue;
            }
            // The return value is not used: a controller that cannot be opened sets its own
            // read-failure bit, and the remaining ones are still built.
            if (auto* build = dynamic_cast<BuildConfigMethod*>(controller->findMethod("buildConfig")))
                build->buildConfig(status);
        }
        // The new system becomes the current one only after all controllers are done; until then
        // getSystem still gives the old one.
        library->setSystem(system);
    } catch (...) {
        // The new system was made with the library as its parent, so it is taken out before it is
        // deleted; otherwise the library would keep a dangling child. The exception then goes on
        // to the caller.
        library->removeChild(system);
        delete system;
        throw;
    }
    return 0;
}

// ---- KyxControllerBuildConfigMethod ---------------------------------------------------------------------

KyxControllerBuildConfigMethod::KyxControllerBuildConfigMethod(StorObjectC* owner) : BuildConfigMethod(owner) {
    traceConstruct("KyxControllerBuildConfigMethod");
}

KyxControllerBuildConfigMethod::~KyxControllerBuildConfigMethod() {
    traceDestruct("KyxControllerBuildConfigMethod");
}

// Returns -6 if the owner is not a Kyx controller or cannot be opened, else 0, also when single
// lists failed; their bits on the controller tell which.
int KyxControllerBuildConfigMethod::buildConfig(ApiXmlWriter& status) {
    auto* controller = dynamic_cast<KyxAdapterC*>(getOwner());
    if (controller == nullptr) return -6;
    // Checked before anything is deleted, so a controller that cannot be opened keeps the nodes it
    // had, marked as unread.
    if (!controller->ensureOpen()) {
        controller->addReadFailures(readfailure::kController);
        return -6;
    }
    // The nodes go before the containers, because the logical drives were made from pointers into
    // that list.
    if (controller->getChildCount() != 0) controller->deleteConfiguration();
    controller->getContainers().clear();
    // Cleared before the run, since its steps only add bits; otherwise a failure of an earlier
    // build would stay for good.
    controller->setReadFailures(0);
    // The object and its indexes are gone after this line, while the nodes stay in the
    // controller's tree.
    ControllerBuild(*controller, status).run();
    return 0;
}
