/*
 * Builds the node of one logical drive from its container record and reports it as attributes. The
 * constructor registers the operations, then has a Builder walk the member containers, which
 * creates chunks, child drives and the nested list, and applies the record last. That order
 * matters: applyRecord reads the nested list and looks up the registered "getTasks" operation.
 * Builder and applyRecord both feed their findings into the same state through degrade, and both
 * write into the shared container record, so writeAttributes reports the adjusted fields as well
 * as the derived ones.
 */
#include "kyx/ops/KyxLogicalDriveC.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/AttributeWriter.h"
#include "kyx/core/ChunkC.h"
#include "kyx/core/OperationMethods.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/core/ReadFailures.h"
#include "kyx/core/Task.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxAttachments.h"
#include "kyx/ops/KyxBuild.h"
#include "kyx/ops/KyxCreateMethods.h"
#include "kyx/ops/KyxDeviceMethods.h"
#include "kyx/ops/KyxLogicalDriveMethods.h"
#include "kyx/ops/KyxTasks.h"
#include "storlib/Addr.h"
#include "storlib/Debug.h"

namespace {

// Target 1 with LUN 2 gives 0x20001. Target bits above the low 16 are masked off, so they cannot
// spill into the LUN half.
uint32_t deviceIdOf(uint32_t target, uint32_t lun) { return (target & 0xFFFFu) | (lun << 16); }

// Outside a controller build: the drives are searched in the controller's tree.
class TreeDriveFinder : public KyxDriveFinder {
public:
    explicit TreeDriveFinder(KyxAdapterC* controller) : controller(controller) {}
    // The address leaves its two middle parts unset, so the drive is looked up by controller,
    // channel and device id alone. The kind is checked before the cast because another sort of
    // node may sit at that address.
    HardDriveC* hardDrive(uint32_t channelId, uint32_t deviceId) override {
        if (controller == nullptr) return nullptr;
        const Addr addr(controller->getControllerId(), Addr::kUnset, Addr::kUnset, channelId, deviceId);
        StorObjectC* node = controller->findObject(addr, true);
        return node != nullptr && node->isInstanceOf("HardDrive") ? static_cast<HardDriveC*>(node) : nullptr;
    }
    // Without a controller there is nowhere to put a placeholder, so the answer is null and the
    // caller has to cope with that.
    HardDriveC* placeholder(uint32_t channelId, uint32_t deviceId) override {
        return controller != nullptr ? kyx::placeholderHardDrive(controller, channelId, deviceId) : nullptr;
    }

private:
    KyxAdapterC* controller;
};

// Both conditions are needed: state 2 alone does not mark a placeholder, the device id must be
// unset as well.
bool isPlaceholder(const HardDriveC* drive) {
    return drive->getDeviceState() == 2 && drive->getDeviceId() == KyxLogicalDriveC::kUnset;
}

}  // namespace

// The member build of one logical drive: chunks for the partitions of its disk records, member
// logical drives of a volume, and the nested list.
class KyxLogicalDriveC::Builder : public kyx::ContainerWalker {
public:
    // The finder and the building list are kept by reference, so both must outlive the walk that
    // uses this builder.
    Builder(KyxLogicalDriveC& drive, KyxDriveFinder& drives, const std::vector<const KyxContainerInfo*>& building)
        : drive(drive), drives(drives), building(building) {}

    // The order of these calls is the order of the nested list, and applyRecord takes a snapshot's
    // name, times and quick-init mark from its first entry. The pointers are not owned.
    void nested(KyxContainerInfo& member) override { drive.nested.push_back(&member); }

    // Turns the partitions of one disk record into chunks on hard drives, counting failed members
    // on the way. After the loop the count becomes a state for the logical drive and the record's
    // parity space is added to the drive's total.
    void diskRecord(KyxContainerInfo& record, uint32_t group) override {
        KyxAdapterC* controller = drive.kyxController;
        const KYX_HANDLE handle = controller != nullptr ? controller->getHandle() : nullptr;
        const uint32_t ownFlags = drive.info->getRecord().flags;
        const uint32_t partitions = record.getPartitionCount();
        uint64_t firstChunkBlocks = 0;
        uint32_t failed = 0;
        for (uint32_t k = 0; k < partitions; ++k) {
            // This is a reference into the record, so the rewriting of a lost partition's location
            // further down changes the record itself.
            KYX_PARTITION_ENTRY& entry = record.getPartition(k);
            HardDriveC* hd = drives.hardDrive(entry.channel, deviceIdOf(entry.target, entry.lun));
            const bool lost = entry.status == 1;
            // The controller lost this partition's drive: whatever sits at its place now is not the member.
            if (lost && hd != nullptr && !isPlaceholder(hd)) {
                // With 255 in all three fields the device id becomes 0xFF00FF. The second lookup
                // can then find a node already standing at that location before a new placeholder
                // is made.
                entry.channel = entry.target = entry.lun = 255;
                hd = drives.hardDrive(entry.channel, deviceIdOf(entry.target, entry.lun));
            }
            if (hd == nullptr) hd = drives.placeholder(entry.channel, deviceIdOf(entry.target, entry.lun));
            if (hd == nullptr) continue;
            // The first partition of a disk record stands for the whole record: it supplies the
            // disk set id here and the chunk size for the parity calculation below. A drive
            // without a Kyx attachment gives disk set 0.
            if (k == 0) {
                auto* attach = dynamic_cast<KyxPhysicalDeviceAttach*>(hd->getAttachment());
                drive.diskSetId = attach != nullptr ? attach->getDevice().diskSetId : 0;
            }
            // The partition entry counts in bytes and the chunk in blocks of 512, so a start of
            // 1048576 becomes block 2048.
            auto* chunk = new HardDriveDataChunk(&drive, hd, entry.start / 512, entry.length / 512, group, 0, 0);
            if (k == 0) firstChunkBlocks = chunk->getBlockCount();

            KYX_PARTITION_INFO answer{};
            // The controller is asked with the entry as it now stands, including a location
            // changed to 255. Without a handle the partition counts as not read.
            const bool read = handle != nullptr && KyxGetKyxPartitionInfo(handle, 0, &entry, &answer) == KYX_STS_SUCCESS;
            if (read) {
                new KyxChunkAttach(chunk, answer);
                drive.badBlockCount += answer.badBlocks;
                // This has to come before the memberFailed test below, which looks at the drive's
                // state.
                if (answer.state == 3) hd->setDeviceState(5);
            }
            // The member counts as failed below, but (unless the controller reports it lost) that is not
            // what the controller said of it.
            if ((!read && !lost) || (hd->getReadFailures() & readfailure::kDevice) != 0)
                drive.addReadFailures(readfailure::kMembers);
            // When the partition could not be read a null answer is passed, leaving the drive's
            // state and the logical drive's own flags to decide.
            if (kyx::memberFailed(hd->getDeviceState(), read ? &answer : nullptr, ownFlags)) ++failed;
        }

        const int32_t level = drive.getRaidLevel();
        // Stays empty for other levels, without a handle, or when the controller refuses;
        // paritySpaceOf then receives null instead of options.
        std::optional<KYX_RAID6_OPTIONS> raid6;
        if ((level == 16 || level == 17) && handle != nullptr) {
            KYX_RAID6_OPTIONS options{};
            if (KyxGetRaid6Options(handle, &options) == KYX_STS_SUCCESS) raid6 = options;
        }
        // Added to the present value, not assigned, because a drive with several nested disk
        // records comes through here once for each of them.
        drive.setParitySpace(drive.getParitySpace() +
                             kyx::paritySpaceOf(level, partitions, firstChunkBlocks, raid6 ? &*raid6 : nullptr));
        // The level of the disk record decides what the failed count means, whereas the parity
        // space above goes by the level of the logical drive.
        drive.degrade(kyx::failedMembersDegrade(record.getRaidLevel(), failed));
    }

    // Builds a member of a volume as a complete logical drive through the same constructor, so
    // volumes within volumes are handled by recursion. The finished member is moved under this
    // drive, and its bad blocks and state are folded into it.
    void volumeMember(KyxContainerInfo& member) override {
        // The member gets the list of enclosing volumes plus this one. If a volume A is built at
        // the top, its member B receives {A}, and a member of B receives {A, B}. The copy leaves
        // this builder's own list unchanged.
        std::vector<const KyxContainerInfo*> chain = building;
        chain.push_back(drive.info);
        // The member shares this build's drive finder, so its hard drives are found the same way.
        // It is listed in no array and takes its container number as logical drive id.
        auto* m = new KyxLogicalDriveC(&member, drive.kyxController, nullptr, member.getNumber(),
                                       member.getRaidLevel(), member.getBlockCount(), &drives, &chain);
        // A member of a volume is the volume's child, no longer the controller's.
        if (StorObjectC* parent = m->getParent()) parent->removeChild(m);
        drive.addChild(m, true);
        // One chunk covers the member's whole data space, starting at 0.
        new LogicalDriveDataChunk(&drive, m, 0, m->getDataSpace(), 0, 0);
        const KYX_CONTAINER_INFO& theirs = member.getRecord();
        // Copied only when set, so a later member without the mark does not wipe out an earlier
        // one's. It goes into the record because applyRecord reads it there after the walk.
        if (theirs.quickInit != 0) drive.info->getRecord().quickInit = theirs.quickInit;
        // The member's constructor has already run its own walk and applyRecord, so its bad block
        // count and state are ready to be taken over.
        drive.badBlockCount += m->badBlockCount;
        drive.degrade(m->getState());
        drive.addReadFailures(m->getReadFailures() & (readfailure::kMembers | readfailure::kTasks));
    }

private:
    KyxLogicalDriveC& drive;
    KyxDriveFinder& drives;
    const std::vector<const KyxContainerInfo*>& building;
};

// The base class starts in kStateOkay, which gives degrade a defined state to work from during the
// walk.
KyxLogicalDriveC::KyxLogicalDriveC(KyxContainerInfo* info, KyxAdapterC* controller, ArrayC* array,
                                   uint32_t logicalDriveId, int32_t raidLevel, uint64_t dataSpace,
                                   KyxDriveFinder* drives, const std::vector<const KyxContainerInfo*>* building)
    : LogicalDriveC(controller, array, logicalDriveId, raidLevel, dataSpace, 0, kStateOkay, false),
      info(info),
      kyxController(controller) {
    traceConstruct("KyxLogicalDriveC");
    registerMethods();
    // A drive without a record keeps its registered operations but gets no members and no values
    // from a record.
    if (info == nullptr) return;
    // The link back from the record; the destructor takes it away again.
    info->setLogicalDrive(this);
    // The fallback finder and the empty list are declared ahead of the builder because it holds
    // references to them.
    TreeDriveFinder tree(controller);
    const std::vector<const KyxContainerInfo*> none;
    Builder builder(*this, drives != nullptr ? *drives : tree, building != nullptr ? *building : none);
    // The container list to search for members belongs to the controller, so without one the walk
    // is left out and the record is still applied.
    if (controller != nullptr)
        snapshotTopContainer =
            kyx::walkMembers(controller->getContainers(), *info, raidLevel, builder, building != nullptr ? *building : none);
    // Must follow the walk, since the name of a snapshot, the stripe size and the state all depend
    // on what the walk collected.
    applyRecord();
}

KyxLogicalDriveC::~KyxLogicalDriveC() {
    traceDestruct("KyxLogicalDriveC");
    nested.clear();
    // The partner's link is cleared only if it still points here; by now it may have been paired
    // with another drive.
    if (morphPartner != nullptr && morphPartner->morphPartner == this) morphPartner->morphPartner = nullptr;
    // If another node has since been linked to the record, that newer link must survive this
    // destruction.
    if (info != nullptr && info->getLogicalDrive() == this) info->setLogicalDrive(nullptr);
}

bool KyxLogicalDriveC::isInstanceOf(const char* name) const {
    return (name != nullptr && std::strcmp(name, "KyxLogicalDrive") == 0) || LogicalDriveC::isInstanceOf(name);
}

const char* KyxLogicalDriveC::typeName() const { return "KyxLogicalDrive"; }

uint32_t KyxLogicalDriveC::getContainerNumber() const { return info != nullptr ? info->getNumber() : kUnset; }

// A partner that is missing or has no record falls back to this drive's own container, which can
// itself be null.
KyxContainerInfo* KyxLogicalDriveC::getFailoverContainer() const {
    if (info != nullptr && info->getRecord().morphStatus == 3 && morphPartner != nullptr &&
        morphPartner->info != nullptr)
        return morphPartner->info;
    return info;
}

// The objects are found later by name through the node, as applyRecord does with "getTasks", so
// this has to run before the record is applied.
void KyxLogicalDriveC::registerMethods() {
    new KyxDeleteLogicalDriveMethod(this);
    new KyxSetLogicalDriveNameMethod(this);
    new KyxSetStripeSizeMethod(this);
    new KyxIncreaseLogicalDriveSizeMethod(this);
    new KyxModifyLogicalDriveMethod(this);
    new KyxSynchronizeLogicalDriveMethod(this);
    new KyxSetLogicalDriveCacheMethod(this);
    new KyxGetTasksMethod(this);
    new KyxInitializeLogicalDriveMethod(this);
    new KyxIdentifyDeviceMethod(this);
    new KyxRestartLogicalDriveMigrationMethod(this);
    new KyxSetLogicalDriveStateMethod(this);
    // Bit 0 of the controller's supported options decides whether the snapshot operation exists on
    // this drive at all.
    if (kyxController != nullptr && (kyxController->getGeneralInfo().supportedOptions & 0x1u) != 0)
        new KyxSnapshotMethod(this);
}

// The new state is worked out from the present one together with n, so findings from several
// sources combine instead of overwriting each other.
void KyxLogicalDriveC::degrade(int32_t n) { setState(kyx::degradeState(getState(), n)); }

// Copies record values into the node, then derives state and sub-state from them. The state is not
// reset first: degrade goes on from what the walk or an earlier run left. Sub-states are simply
// replaced, so the later steps win over the earlier ones.
void KyxLogicalDriveC::applyRecord() {
    if (info == nullptr) return;
    KYX_CONTAINER_INFO& r = info->getRecord();
    const bool snapshotRecord = r.type == 5 || r.type == 6;
    // A snapshot shows the name and creation time of what it is a snapshot of.
    if (!nested.empty() && snapshotRecord) {
        // The values are written into this drive's own record, so writeAttributes reports the
        // copied creation time too. This must precede setName, which reads the name from the
        // record.
        const KYX_CONTAINER_INFO& first = nested.front()->getRecord();
        std::memcpy(r.name, first.name, sizeof r.name);
        r.creationMonth = first.creationMonth;
        r.creationDay = first.creationDay;
        r.creationYear = first.creationYear;
        r.creationHour = first.creationHour;
        r.creationMinute = first.creationMinute;
        r.creationSecond = first.creationSecond;
    }
    setName(info->getName().c_str());
    setStripeSize(kyx::stripeSizeOfChunk(kyx::stripeChunkBytes(*info, nested)));
    setOsPartition(kyx::osPartitionOfUsage(r.usage));
    // Without a controller there is no battery to ask, and status 1 is assumed for the cache
    // calculation.
    const int32_t battery = kyxController != nullptr ? kyxController->getBatteryInfo().status : 1;
    const kyx::CacheSettings cache = kyx::cacheSettingsOf(info->getReadCacheFlags(), info->getWriteCacheFlags(), battery);
    setReadCacheSetting(cache.read);
    setWriteCacheSetting(cache.write);
    setWriteCacheState(cache.writeState);
    // Clears the cache and task bits so that this run can set them afresh, and leaves the others,
    // such as kMembers from the walk, as they are.
    setReadFailures((getReadFailures() & ~(readfailure::kCache | readfailure::kTasks)) |
                    (info->isCacheRead() ? 0 : readfailure::kCache));

    // Type 6 becomes snapshot type 2 and type 5 becomes 1; other records keep 0. The quick-init
    // mark is taken over here because the sub-state further down depends on it.
    if (r.type == 6) {
        snapshotType = 2;
        if (!nested.empty() && nested.front()->getRecord().quickInit != 0)
            r.quickInit = nested.front()->getRecord().quickInit;
    } else if (r.type == 5) {
        snapshotType = 1;
    }
    // Bits 4 and 5 of the flags are independent: 0x30 sets both fields, 0x20 only the second.
    snapshotBUMode = (r.flags & 0x10u) != 0;
    snapshotBUComplete = (r.flags & 0x20u) != 0;
    // Outside a snapshot the partner stays kUnset, so the record's field is not mistaken for a
    // drive id.
    if (snapshotType != 0) snapshotPartnerId = r.snapshotPartner;

    // Missing redundancy gives sub-state 7 if the drive did not start out redundant, if flag 0x4
    // or 0x8 is set, or in states 8 to 10. Otherwise it degrades the drive: flags 0x10 on an
    // initially redundant drive in state 2 lead to degrade(3).
    if (r.raid5NotRedundant != 0) {
        const int32_t state = getState();
        if (r.raid5InitiallyRedundant == 0 || (r.flags & 0xCu) != 0 || state == 8 || state == 9 || state == 10)
            setSubState(7);
        else
            degrade(3);
    }
    if (r.unconfigured != 0) degrade(1);
    // Replaces a sub-state 7 set just above; a running task below may replace it in turn.
    if (r.quickInit != 0) setSubState(8);

    if (r.taskInProgress != 0) {
        // The operation is looked up by name, and if it is not found the task is left out of the
        // state.
        if (auto* method = dynamic_cast<GetTasksMethod*>(findMethod("getTasks"))) {
            TaskCollection tasks;
            // The status text is dropped; a failed query leaves its trace in the kTasks bit
            // instead.
            ApiXmlWriter status(256);
            const int listed = method->getTasks(tasks, status);
            if (listed != 0) addReadFailures(readfailure::kTasks);
            if (listed == 0 && tasks.getTaskCount() > 0) {
                // Only the first listed task influences the state.
                const int32_t type = tasks.getTask(0).getTaskType();
                if (type == 1) {
                    degrade(1);
                    setSubState(6);
                } else if (type == 6) {
                    // Type 45 is exempt from the degrading but still gets the sub-state.
                    if (r.type != 45) degrade(3);
                    setSubState(7);
                }
            }
        }
    }
}

// Fields held by the node come first and need no record; everything after the null check is taken
// from the record or asked of the controller.
void KyxLogicalDriveC::writeAttributes(AttributeWriter& w) const {
    LogicalDriveC::writeAttributes(w);
    if (morphPartner != nullptr) w.writeUnsigned64("morphPartnerID", morphPartner->getLogicalDriveId());
    if (!nested.empty()) {
        const std::string secondary = kyx::secondaryContainersText(nested, snapshotType != 0);
        if (!secondary.empty()) w.writeText("kyxSecContainers", secondary.c_str());
        if (snapshotType != 0) w.writeUnsigned64("kyxSnapshotTopContainer", nested.front()->getNumber());
    }
    if (snapshotTopContainer != kyx::kNoSnapshotTop) w.writeSigned64("kyxSnapshotTopContainer", snapshotTopContainer);
    w.writeUnsigned64("badBlockCount", badBlockCount);
    w.writeSigned64("snapshotType", snapshotType);
    if (snapshotType != 0) {
        w.writeBool("snapshotBUMode", snapshotBUMode);
        w.writeBool("snapshotBUComplete", snapshotBUComplete);
        w.writeUnsigned64("snapshotPartnerID", snapshotPartnerId);
    }
    if (info == nullptr) return;
    const KYX_CONTAINER_INFO& r = info->getRecord();
    if (kyxController != nullptr && kyxController->getHandle() != nullptr) {
        ULONGLONG targets = 0;
        // Asked of the controller at each call, not cached. If it refuses, the attribute is left
        // out and the rest is still written.
        if (KyxContainer(kyxController->getHandle(), &r, KYX_CO_GET_SNAPSHOT_TARGETS, &targets) == KYX_STS_SUCCESS)
            w.writeUnsigned64("snapshotTargets", targets);
    }
    w.writeUnsigned64("kyxUID", r.key.uid);
    w.writeUnsigned64("kyxContainerNum", r.key.number);
    w.writeSigned64("kyxContainerType", int32_t(r.type));
    w.writeSigned64("kyxExtendedContainerType", int32_t(r.extendedType));
    w.writeSigned64("kyxMirrorStatus", r.mirrorStatus);
    w.writeSigned64("kyxContainerUsage", r.usage);
    w.writeSigned64("kyxNotConfigured", r.notConfigured);
    w.writeSigned64("kyxReadOnly", r.readOnly);
    w.writeSigned64("kyxLocked", r.locked);
    w.writeText("kyxDriveLetter", kyx::driveLetterOf(r).c_str());
    w.writeSigned64("kyxDiskNumber", r.diskNumber);
    w.writeUnsigned64("kyxContainerDelay", r.delay);
    // Derived from the same delay that is written raw just above.
    w.writeSigned64("taskPriority", kyx::taskPriorityOfDelay(r.delay));
    w.writeUnsigned64("kyxCreationSerialNumber0", r.creationSerial0);
    w.writeUnsigned64("kyxCreationSerialNumber1", r.creationSerial1);
    w.writeUnsigned64("kyxCreationMonth", r.creationMonth);
    w.writeUnsigned64("kyxCreationDay", r.creationDay);
    w.writeUnsigned64("kyxCreationYear", r.creationYear);
    w.writeUnsigned64("kyxCreationHour", r.creationHour);
    w.writeUnsigned64("kyxCreationMinute", r.creationMinute);
    w.writeUnsigned64("kyxCreationSecond", r.creationSecond);
    w.writeUnsigned64("kyxCreationMethod", r.creationMethod);
    w.writeUnsigned64("kyxChunkSize", r.chunkSize);
    w.writeSigned64("kyxMorphStatus", r.morphStatus);
    w.writeSigned64("kyxTaskInProgress", r.taskInProgress);
    w.writeUnsigned64("kyxCreationBuildNumber", r.creationBuild);
    w.writeSigned64("kyxRaid5IsNotRedundant", r.raid5NotRedundant);
    w.writeSigned64("kyxUsedAsBootContainer", r.bootContainer);
    w.writeSigned64("kyxFileSysCanBeExpanded", r.fileSysExpandable);
    w.writeSigned64("kyxPartitionNotTakeUpFullDisk", r.partitionNotFullDisk);
    w.writeSigned64("kyxRaid5InitiallyRedundant", r.raid5InitiallyRedundant);
    w.writeSigned64("kyxOrphanMorph", r.orphanMorph);
    w.writeSigned64("kyxUsedAsSystemContainer", r.systemContainer);
    w.writeSigned64("kyxContainerIsQuickInit", r.quickInit);
    w.writeSigned64("kyxContainerIsUnconfig", r.unconfigured);
    w.writeUnsigned64("kyxReadCacheFlags", info->getReadCacheFlags());
    w.writeUnsigned64("kyxWriteCacheFlags", info->getWriteCacheFlags());
    if (kyxController != nullptr) {
        const AdapterFeaturesC& features = kyxController->getFeatures();
        // These attributes appear only where the controller has the feature, so a reader can tell
        // "not supported" from "not in progress".
        if (features.getFeature("featCopyback") != 0) w.writeBool("copybackInProgress", (r.flags & 0x8u) != 0);
        if (features.getFeature("featRaid5EE") != 0 && r.type == 34)
            w.writeSigned64("Raid5EEState", kyx::raid5EEStateOf(r.flags));
    }
    if (r.usage != 13) w.writeText("unixMountPoint", "none");
}
