/*
 * Turns a request for a new logical drive, or for a change to an existing one, into calls on the
 * Kyx controller library. Creation resolves every chunk to a storage object, runs the checks that
 * need no handle, opens the read-write handle and then branches: a RAID volume is built from the
 * container keys of logical drives, other levels from partitions on hard drives. Both branches end
 * in finish, which reports the new number and sets the task delay. The methods on an existing
 * drive reduce their request to arguments for the shared morph function.
 */
#include "kyx/ops/KyxCreateMethods.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "kyx/api/kyxapi.h"
#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxAttachments.h"
#include "kyx/ops/KyxDebugLog.h"
#include "kyx/ops/KyxDriveRecords.h"
#include "kyx/ops/KyxMaps.h"
#include "kyx/ops/KyxRoutines.h"
#include "storlib/Addr.h"
#include "storlib/Debug.h"
#include "storlib/LogicalDriveSpec.h"

namespace {

constexpr int kNotSupported = -1;
constexpr int kBadParameter = -2;
constexpr int kRefused = -5;
constexpr int kNoHandle = -6;
constexpr int kWrongKind = -9;

// Chunk specs count 512-byte blocks while the library takes bytes. The constant is 64 bits wide so
// that the products are too: 8,388,608 blocks give 4,294,967,296 bytes, one more than the largest
// 32-bit value.
constexpr uint64_t kBlockBytes = 512;

// Device usages: free, the controller's own, foreign, failed, unknown. Free, foreign and unknown drives are
// prepared for the controller before they join a container.
constexpr LONG kUsageOwn = 1;
// Usage 1 needs nothing, and usage 3, a failed drive, must not be prepared: orderMembers refuses a
// usage that is neither the controller's own nor listed here.
bool needsPreparation(LONG usage) { return usage == 0 || usage == 2 || usage == 4; }

// The feature a RAID level needs of the controller; null when every controller creates it.
const char* featureFor(int32_t raidLevel) {
    // A level missing from this list is created without asking for a feature, so a level that some
    // controllers lack needs its case here.
    switch (raidLevel) {
    case RAID_LEVEL_1E: return "featRaid1E";
    case RAID_LEVEL_5EE: return "featRaid5EE";
    case RAID_LEVEL_50: return "featRaid50";
    case RAID_LEVEL_6: return "featRaid6";
    case RAID_LEVEL_60: return "featRaid60";
    default: return nullptr;
    }
}

// For these levels the chunks' group numbers become a members-per-group figure in the create call;
// for the others they merely decide the member order.
bool groupedLevel(int32_t raidLevel) { return raidLevel == RAID_LEVEL_50 || raidLevel == RAID_LEVEL_60; }

// A container record naming only a container number: what the controller library needs to act on a
// container this process has not read yet. The record is large, so it lives on the heap.
std::unique_ptr<KYX_CONTAINER_INFO> recordOfNumber(DWORD number) {
    auto record = std::make_unique<KYX_CONTAINER_INFO>();
    record->key.number = number;
    return record;
}

// Sets the container's delay from a priority; a refusal is reported but changes no result.
void setDelay(KYX_HANDLE handle, const KYX_CONTAINER_INFO& container, int32_t priority, ApiXmlWriter& status,
              bool debug) {
    DWORD delay = kyx::delayOfPriority(priority);
    // The create or morph call has already succeeded when this runs, so a failure here must not
    // make the whole request look failed.
    const KYX_STATUS result = KyxContainer(handle, &container, KYX_CO_SET_DELAY, &delay);
    if (result == KYX_STS_SUCCESS) return;
    status.writeApiResult("KyxContainer(x, x, KYX_CO_SET_DELAY, x)", result);
    if (debug) kyx::debugLog("\nKyxContainer(KYX_CO_SET_DELAY) - FAILED (kyxStatus=%d)", int(result));
}

// The Kyx logical drive a method is registered on, or null.
StorObjectC* kyxLogicalDrive(StorObjectC* owner) {
    // Null, another kind of object and a Kyx drive without a container record all give null.
    // Callers may therefore dereference containerRecordOf on a non-null result.
    return owner != nullptr && owner->isInstanceOf("KyxLogicalDrive") && kyx::containerRecordOf(owner) != nullptr
               ? owner
               : nullptr;
}

// One hard-drive member of a create request, in the order the partition list takes it.
struct Member {
    // Position in the request's chunk list. It survives the regrouping, so createOnDrives can find
    // the start and size that belong to this drive.
    size_t index;
    HardDriveC* drive;
    const KyxPhysicalDeviceAttach* attach;
};

// One create request, from its checks to the library call. The members are gathered in fields that
// are not reset, so an object serves a single run: a second one would add to driveCount and
// logicalDrives again.
class Creation {
public:
    // chunks refers to the vector inside the spec, so the spec must outlive this object;
    // createLogicalDrive uses a temporary that ends with its statement.
    Creation(KyxAdapterC& controller, const LogicalDriveSpec& spec, ApiXmlWriter& status)
        : controller(controller), spec(spec), status(status), chunks(spec.getChunks()) {}

    int run() {
        // The order matters: checkLevel reads the counts findMembers gathers, and checkGroupSizes
        // needs its drives and highestGroup. All three come before the handle is opened, so a
        // request they refuse never opens one.
        if (int result = findMembers(); result != 0) return result;
        if (int result = checkLevel(); result != 0) return result;
        const uint32_t type = kyx::containerTypeForRaidLevel(spec.raidLevel, spec.initMethod);
        if (type == 0) {
            status.writeBadParam("invalid RAID level", spec.raidLevel);
            kyx::debugLog("\ncreateLogicalDrive() - invalid RAID level (raid level=%d)", int(spec.raidLevel));
            return kBadParameter;
        }
        if (const char* feature = featureFor(spec.raidLevel);
            feature != nullptr && controller.getFeatures().getFeature(feature) == 0) {
            status.writeBadParam("RAID level not supported by adapter", 0);
            return kNotSupported;
        }
        if (int result = checkGroupSizes(); result != 0) return result;

        cache.readFlags = spec.readCache == LD_CACHE_ON ? 1 : 0;
        // Three write modes: 2 for on, 1 for on while protected, 0 for any other setting. The
        // calls in createOnDrives take these flags; createVolume passes none.
        cache.writeFlags = spec.writeCache == LD_CACHE_ON ? 2 : spec.writeCache == LD_CACHE_WHEN_PROTECTED ? 1 : 0;
        stripeBytes = kyx::stripeSizeInBytes(spec.stripeSize);

        KyxReadWriteHandle handle(&controller, &status);
        if (!handle.isOpen()) {
            kyx::debugLog("\ncreateLogicalDrive() - unable to obtain KYX write handle");
            return kNoHandle;
        }
        return spec.raidLevel == RAID_LEVEL_RAID_VOLUME ? createVolume(handle.get(), type)
                                                        : createOnDrives(handle.get(), type);
    }

private:
    // Every chunk names a hard drive or a logical drive of this controller.
    int findMembers() {
        // One slot per chunk, filled by index. A slot that stays null marks a chunk naming a
        // logical drive, which orderMembers relies on.
        drives.assign(chunks.size(), nullptr);
        for (size_t i = 0; i < chunks.size(); ++i) {
            const ChunkSpec& chunk = chunks[i];
            const Addr addr(controller.getControllerId(), Addr::kUnset, chunk.getLogicalDriveID(),
                            chunk.getChannelID(), chunk.getDeviceID());
            StorObjectC* node = controller.findObject(addr, true);
            if (node == nullptr) {
                status.writeBadParam("member not found", int32_t(i));
                kyx::debugLog("\ncreateLogicalDrive() - member not found (member index=%d)", int(i));
                return kBadParameter;
            }
            if (node->isInstanceOf("HardDrive")) {
                drives[i] = static_cast<HardDriveC*>(node);
                ++driveCount;
            } else if (node->isInstanceOf("LogicalDrive")) {
                logicalDrives.push_back(node);
            } else {
                status.writeBadParam("illegal member object type (not a HardDrive or LogicalDrive)", 0);
                kyx::debugLog("\ncreateLogicalDrive() - illegal member object type (not a HardDrive or LogicalDrive)");
                return kBadParameter;
            }
            // Taken over all chunks, logical drives included. Groups count from 0, so a highest
            // group of 1 means two groups.
            highestGroup = std::max(highestGroup, chunk.getGroupNum());
        }
        return 0;
    }

    int checkLevel() {
        if (spec.raidLevel == RAID_LEVEL_RAID_VOLUME) {
            if (logicalDrives.size() >= 2) return 0;
            status.writeBadParam("too few RAID Volume members", int32_t(logicalDrives.size()));
            kyx::debugLog("\ncreateLogicalDrive() - too few RAID Volume members (# members=%u)",
                          unsigned(logicalDrives.size()));
            return kBadParameter;
        }
        // One hard drive is enough at this point. A request mixing hard drives and logical drives
        // also passes, and orderMembers turns it down.
        if (driveCount > 0) return 0;
        status.writeBadParam("no valid members specified", int32_t(driveCount));
        kyx::debugLog("\ncreateLogicalDrive() - no valid members specified");
        return kBadParameter;
    }

    // RAID 50 and 60 give the controller one members-per-group figure: groups of different sizes would be
    // described wrongly, so they are refused before anything is asked of the controller. Groups with a
    // gap are left to the member check, which names the gap.
    int checkGroupSizes() {
        // A highest group at or above the chunk count means a gap, since n chunks fill at most n
        // groups. Returning here also keeps a huge group number from sizing the vector below: two
        // chunks in groups 0 and 4,000,000 would otherwise ask for 4,000,001 counters.
        if (!groupedLevel(spec.raidLevel) || highestGroup >= chunks.size()) return 0;
        std::vector<size_t> sizes(size_t(highestGroup) + 1, 0);
        for (size_t i = 0; i < chunks.size(); ++i)
            if (drives[i] != nullptr) ++sizes[chunks[i].getGroupNum()];
        // An empty group is either a gap or one that names only logical drives; orderMembers
        // refuses both with a more exact message.
        if (std::find(sizes.begin(), sizes.end(), size_t(0)) != sizes.end()) return 0;
        // Chunks in groups 0, 0, 1, 1, 1 give sizes 2 and 3 and are refused; six chunks split
        // three and three pass.
        if (std::all_of(sizes.begin(), sizes.end(), [&](size_t n) { return n == sizes.front(); })) return 0;
        status.writeBadParam("unequal RAID group sizes", int32_t(highestGroup));
        kyx::debugLog("\ncreateLogicalDrive() - unequal RAID group sizes");
        return kBadParameter;
    }

    // The hard-drive members group by group, each group's chunks in request order; every member is
    // checked here, before any is prepared.
    int orderMembers(std::vector<Member>& members) {
        // A null slot is a logical drive among the members. Testing for it first lets the loop
        // below dereference every drives[i].
        if (std::find(drives.begin(), drives.end(), nullptr) != drives.end()) {
            status.writeBadParam("not all members were physical drives", 0);
            kyx::debugLog("\ncreateLogicalDrive() - not all members were physical drives");
            return kBadParameter;
        }
        // Among groups 0 to n for n chunks at least one is empty, so the walk never goes past the chunks.
        const uint32_t lastGroup = std::min<uint64_t>(highestGroup, chunks.size());
        // Taking the groups in rising order, with request order inside each, puts the members of a
        // group next to each other in the partition list: chunks 0 to 3 with groups 0, 1, 0, 1 are
        // taken in the order 0, 2, 1, 3.
        for (uint32_t group = 0; group <= lastGroup; ++group) {
            size_t taken = 0;
            for (size_t i = 0; i < chunks.size(); ++i) {
                if (chunks[i].getGroupNum() != group) continue;
                auto* attach = dynamic_cast<const KyxPhysicalDeviceAttach*>(drives[i]->getAttachment());
                if (attach == nullptr) {
                    status.writeBadParam("HardDrive had no KYX attachment", int32_t(i));
                    kyx::debugLog("\ncreateLogicalDrive() - HardDrive had no KYX attachment (%u)",
                                  unsigned(drives[i]->getDeviceId()));
                    return kBadParameter;
                }
                const LONG usage = attach->getDevice().usage;
                if (usage != kUsageOwn && !needsPreparation(usage)) {
                    status.writeBadParam("invalid member state", int32_t(i));
                    kyx::debugLog("\ncreateLogicalDrive() - invalid KYX usage type (usage=%d)", int(usage));
                    return kBadParameter;
                }
                members.push_back({i, drives[i], attach});
                ++taken;
            }
            // Group numbers must run from 0 without a hole, whatever the RAID level. With two
            // chunks in groups 0 and 2, group 0 takes one chunk, group 1 takes none, and the
            // request is refused.
            if (taken == 0) {
                status.writeBadParam("discontiguous RAID group numbers", 0);
                kyx::debugLog("\ncreateLogicalDrive() - discontiguous RAID group numbers");
                return kBadParameter;
            }
        }
        return 0;
    }

    int createOnDrives(KYX_HANDLE handle, uint32_t type) {
        std::vector<Member> members;
        if (int result = orderMembers(members); result != 0) return result;

        // One drive may supply several chunks. The set lets it be prepared once, whatever usage
        // its attachment still reports when its next chunk comes up.
        std::set<const KyxPhysicalDeviceAttach*> prepared;
        for (const Member& m : members) {
            if (!needsPreparation(m.attach->getDevice().usage) || !prepared.insert(m.attach).second) continue;
            const KYX_STATUS result = KyxInitStorageDeviceForKyx(handle, 1, &m.attach->getDevice(), 1);
            if (result != KYX_STS_SUCCESS) {
                status.writeApiResult("KyxInitStorageDeviceForKyx()", result);
                return kRefused;
            }
        }

        std::vector<KYX_PARTITION_SPEC> partitions;
        partitions.reserve(members.size());
        for (const Member& m : members) {
            // members is in group order, not request order, so the chunk is looked up by the
            // stored index. A start block of 2048 becomes byte 1,048,576.
            const ChunkSpec& chunk = chunks[m.index];
            partitions.push_back(kyx::partitionSpec(m.attach->getLocation(), chunk.getStartBlock() * kBlockBytes,
                                                    chunk.getNumBlocks() * kBlockBytes));
        }
        const DWORD count = DWORD(partitions.size());
        DWORD number = 0;
        KYX_STATUS result;
        const char* call;
        if (spec.raidLevel == RAID_LEVEL_50 || spec.raidLevel == RAID_LEVEL_60) {
            // orderMembers and checkGroupSizes have ruled out gaps and unequal groups, so the
            // division is exact: six members with a highest group of 1 give 3 per group.
            const DWORD perGroup = count / (highestGroup + 1);
            call = spec.raidLevel == RAID_LEVEL_50 ? "KyxCreateRAID50()" : "KyxCreateRAID60()";
            result = spec.raidLevel == RAID_LEVEL_50
                         ? KyxCreateRAID50(handle, &number, type, spec.getName(), perGroup, count, partitions.data(),
                                           stripeBytes, &cache)
                         : KyxCreateRAID60(handle, &number, type, spec.getName(), perGroup, count, partitions.data(),
                                           stripeBytes, &cache);
        } else {
            call = "KyxCreatePrimaryContainer()";
            result = KyxCreatePrimaryContainer(handle, &number, type, spec.getName(), count, partitions.data(),
                                               stripeBytes, &cache);
        }
        return finish(handle, call, call, result, number);
    }

    int createVolume(KYX_HANDLE handle, uint32_t type) {
        std::vector<KYX_CONTAINER_KEY> keys;
        for (size_t i = 0; i < logicalDrives.size(); ++i) {
            const KYX_CONTAINER_INFO* record = kyx::containerRecordOf(logicalDrives[i]);
            if (record == nullptr) {
                // A logical drive the controller library gave no record of cannot be named to it.
                status.writeBadParam("member not found", int32_t(i));
                kyx::debugLog("\ncreateLogicalDrive() - member not found (member index=%d)", int(i));
                return kBadParameter;
            }
            keys.push_back(kyx::containerKey(*record));
        }
        DWORD number = 0;
        // A secondary container is built on other containers, so it takes their keys, in request
        // order, instead of partitions.
        const KYX_STATUS result = KyxCreateSecondaryContainer(handle, &number, type, spec.getName(),
                                                              DWORD(keys.size()), keys.data(), stripeBytes);
        return finish(handle, "KyxCreateSecondaryContainer()", "KyxCreateSecondaryPartition()", result, number);
    }

    // The answer of the create call: the new container number in the status, then its delay.
    int finish(KYX_HANDLE handle, const char* call, const char* reported, KYX_STATUS result, DWORD number) {
        // call is the text for the debug log and reported the text for the status element;
        // createVolume passes two different ones.
        if (result != KYX_STS_SUCCESS) {
            status.writeApiResult(reported, result);
            kyx::debugLog("\n%s - FAILED (kyxStatus=%d)", call, int(result));
            kyx::debugLog("\n   specIN.getName()=%s", spec.getName());
            // The number the call gave back means nothing when it was refused.
            status.writeMisc(0, 0);
            return kRefused;
        }
        kyx::debugLog("\n%s - SUCCESS", call);
        // The number is written before the delay is set, so the caller learns of the new container
        // even when the delay is refused.
        status.writeMisc(number, 0);
        // The temporary record lives until the end of this statement, which is long enough for the
        // library call inside setDelay.
        setDelay(handle, *recordOfNumber(number), spec.taskPriority, status, true);
        return 0;
    }

    KyxAdapterC& controller;
    const LogicalDriveSpec& spec;
    ApiXmlWriter& status;
    const std::vector<ChunkSpec>& chunks;
    std::vector<HardDriveC*> drives;  // per chunk; null for a logical drive
    size_t driveCount = 0;
    std::vector<StorObjectC*> logicalDrives;
    // Stays 0 when no chunk carries a higher group number; the members then form a single group.
    uint32_t highestGroup = 0;
    KYX_CACHE_PARAMS cache{};
    DWORD stripeBytes = 0;
};

// A migration of a logical drive: member list from the chunks, then the morph call and its delay.
int morph(StorObjectC* owner, const std::vector<ChunkSpec>* chunks, DWORD newType, DWORD stripeBytes,
          uint64_t newSize, const int32_t* priority, ApiXmlWriter& status) {
    // modifyLogicalDrive hands over its owner unconverted, so the test is made here for every
    // caller. It also guarantees the record dereferenced further down.
    StorObjectC* drive = kyxLogicalDrive(owner);
    if (drive == nullptr) return kBadParameter;
    KyxReadWriteHandle handle(drive, &status);
    if (!handle.isOpen()) return kNoHandle;
    std::vector<KYX_DEVICE_LOCATION> members;
    // Null chunks mean the caller names no members, and the library gets a count of 0 with a null
    // list. A vector that is present but empty still goes to memberLocations.
    if (chunks != nullptr) {
        if (int result = kyx::memberLocations(handle.getController(), *chunks, status, members); result != 0)
            return result;
    }
    const KYX_CONTAINER_INFO& record = *kyx::containerRecordOf(drive);
    // data() of an empty vector need not be null, hence the explicit null pointer.
    const KYX_STATUS result = KyxMorphContainer(handle.get(), &record, newType, DWORD(members.size()),
                                                members.empty() ? nullptr : members.data(), stripeBytes, newSize, 0);
    if (result != KYX_STS_SUCCESS) {
        status.writeApiResult("KyxMorphContainer()", result);
        return kRefused;
    }
    // A null priority leaves the container's delay alone, as setStripeSize wants.
    if (priority != nullptr) setDelay(handle.get(), record, *priority, status, false);
    return 0;
}

}  // namespace

// ---- createLogicalDrive -----------------------------------------------------------------------------------

KyxCreateLogicalDriveMethod::KyxCreateLogicalDriveMethod(StorObjectC* owner) : CreateLogicalDriveMethod(owner) {
    traceConstruct("KyxCreateLogicalDriveMethod");
}

KyxCreateLogicalDriveMethod::~KyxCreateLogicalDriveMethod() { traceDestruct("KyxCreateLogicalDriveMethod"); }

int KyxCreateLogicalDriveMethod::createLogicalDrive(const LogicalDriveSpec& spec, ApiXmlWriter& status) {
    StorObjectC* owner = getOwner();
    // The object must pass both the tree's own kind test and the C++ cast. Failing either gives -9
    // and a line on the trace stream, with nothing added to the status.
    auto* controller = owner != nullptr && owner->isInstanceOf("KyxController") ? dynamic_cast<KyxAdapterC*>(owner)
                                                                                : nullptr;
    if (controller == nullptr) {
        std::fputs("DEBUG: wrong controller type\n", traceStream());
        return kWrongKind;
    }
    return Creation(*controller, spec, status).run();
}

// ---- modifyLogicalDrive -----------------------------------------------------------------------------------

KyxModifyLogicalDriveMethod::KyxModifyLogicalDriveMethod(StorObjectC* owner) : ModifyLogicalDriveMethod(owner) {
    traceConstruct("KyxModifyLogicalDriveMethod");
}

KyxModifyLogicalDriveMethod::~KyxModifyLogicalDriveMethod() { traceDestruct("KyxModifyLogicalDriveMethod"); }

int KyxModifyLogicalDriveMethod::modifyLogicalDrive(const LogicalDriveSpec& spec, ApiXmlWriter& status) {
    if (kyxLogicalDrive(getOwner()) == nullptr) return kBadParameter;
    const uint32_t type = kyx::containerTypeForRaidLevel(spec.raidLevel, 0);
    if (type == 0) {
        status.writeBadParam("invalid RAID level", spec.raidLevel);
        return kBadParameter;
    }
    // getChunk(0) below needs at least one chunk: the first chunk's size stands for the new size,
    // so 1,000,000 blocks are passed as 512,000,000 bytes.
    if (spec.getChunkCount() == 0) {
        status.writeBadParam("no members specified", 0);
        return kBadParameter;
    }
    // A mirror has no stripes.
    const DWORD stripe = type == 1 ? 0 : kyx::stripeSizeInBytes(spec.stripeSize);
    return morph(getOwner(), &spec.getChunks(), type, stripe, spec.getChunk(0).getNumBlocks() * kBlockBytes,
                 &spec.taskPriority, status);
}

// ---- increaseLogicalDriveSize -----------------------------------------------------------------------------

KyxIncreaseLogicalDriveSizeMethod::KyxIncreaseLogicalDriveSizeMethod(StorObjectC* owner)
    : IncreaseLogicalDriveSizeMethod(owner) {
    traceConstruct("KyxIncreaseLogicalDriveSizeMethod");
}

KyxIncreaseLogicalDriveSizeMethod::~KyxIncreaseLogicalDriveSizeMethod() {
    traceDestruct("KyxIncreaseLogicalDriveSizeMethod");
}

int KyxIncreaseLogicalDriveSizeMethod::increaseLogicalDriveSize(const std::vector<ChunkSpec>& chunks,
                                                                EnumPriorityLevel priority, ApiXmlWriter& status) {
    StorObjectC* drive = kyxLogicalDrive(getOwner());
    if (drive == nullptr) return kBadParameter;
    // The size comes from the first chunk; without chunks the member list refuses the request.
    const uint64_t size = chunks.empty() ? 0 : chunks.front().getNumBlocks() * kBlockBytes;
    // morph takes the priority by pointer to a 32-bit integer, so the enum is copied into a
    // variable that lasts for the call.
    const int32_t level = priority;
    return morph(drive, &chunks, kyx::containerRecordOf(drive)->extendedType, 0, size, &level, status);
}

// ---- setStripeSize ----------------------------------------------------------------------------------------

KyxSetStripeSizeMethod::KyxSetStripeSizeMethod(StorObjectC* owner) : SetStripeSizeMethod(owner) {
    traceConstruct("KyxSetStripeSizeMethod");
}

KyxSetStripeSizeMethod::~KyxSetStripeSizeMethod() { traceDestruct("KyxSetStripeSizeMethod"); }

int KyxSetStripeSizeMethod::setStripeSize(EnumStripeSize size, ApiXmlWriter& status) {
    StorObjectC* drive = kyxLogicalDrive(getOwner());
    if (drive == nullptr) return kBadParameter;
    // The stripe size is the one new value here: the container type goes back as it is, without
    // members, with a size of 0 and without a priority.
    return morph(drive, nullptr, kyx::containerRecordOf(drive)->extendedType, kyx::stripeSizeInBytes(size), 0,
                 nullptr, status);
}
