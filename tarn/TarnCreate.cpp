#include "tarn/TarnCreate.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/seam.h"
#include "storlib/Adapter.h"
#include "storlib/FilterCollection.h"
#include "storlib/LDPath.h"
#include "tarn/ByteOrder.h"
#include "tarn/ChangeJournal.h"
#include "tarn/QrnCommands.h"
#include "tarn/QrnMetaData.h"
#include "tarn/QrnPages.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnBasicLogicalDrive.h"
#include "tarn/TarnHardDrive.h"

using namespace tarncreate;
using tarnbytes::put16;
using tarnbytes::put32;

namespace {

constexpr uint32_t kUnset = Addr::kUnset;
constexpr uint64_t k32Bits = 0x100000000ull;
constexpr size_t kMetadataNameLength = 15;
constexpr int kMemberEntrySize = 60;  // member-definition entry: 52-byte path, start, last block
constexpr uint32_t kNoArray = 0;

Ret refused(int32_t subCode) {
    Ret r(-2);
    r.setAPIReturn(subCode);
    return r;
}

// What a RAID level asks of the request.
struct LevelRule {
    int minMembers;
    int maxMembers;
    FeatureEnum feature;
    bool mirrored;
    bool striped;  // needs a stripe size of 16, 32 or 64
};

bool ruleOf(EnumRaidLevel level, const QrnControllerFuncPage& page, LevelRule& rule) {
    switch (level) {
        case RAID_LEVEL_0:
            rule = {page.getMinRaid0Members(), page.getMaxRaid0Members(), featRaid0, false, true};
            return true;
        case RAID_LEVEL_1:
            rule = {page.getMinRaid1Members(), page.getMaxRaid1Members(), featRaid1, true, false};
            return true;
        case RAID_LEVEL_10:
            rule = {page.getMinRaid10Members(), page.getMaxRaid10Members(), featRaid10, true, true};
            return true;
        case RAID_LEVEL_SIMPLE_VOLUME:
            rule = {1, 1, featSimpleVolume, false, false};
            return true;
        default:
            return false;
    }
}

// Data blocks the new drive offers: the members' blocks, halved by mirroring (a RAID 10 of n members holds
// n / 2 copies' worth).
uint32_t dataSizeOf(EnumRaidLevel level, int members, uint32_t memberBlocks) {
    uint64_t blocks = memberBlocks;
    if (level == RAID_LEVEL_0) blocks *= static_cast<uint64_t>(members);
    if (level == RAID_LEVEL_10) blocks *= static_cast<uint64_t>(members / 2);
    return static_cast<uint32_t>(blocks);
}

uint8_t priorityCode(int32_t priority) {
    if (priority == PRIORITY_LOW) return 64;
    if (priority == PRIORITY_HIGH) return 8;
    return 16;
}

bool uniqueIDInUse(TarnAdapter& adapter, uint32_t id) {
    FilterCollection drives(&adapter);
    drives.apply("TarnBasicLogicalDrive", false);
    for (int i = 0; i < drives.size(); ++i) {
        if (static_cast<TarnBasicLogicalDrive*>(drives.elementAt(i))->getUniqueID() == id) return true;
    }
    return false;
}

}  // namespace

namespace tarncreate {

// 0 and all ones are never handed out: member disks read them as "no array" and "global spare". A
// collision draws a whole new value: multiplying the old one on would keep its factors and soon wrap to 0.
bool pickUniqueID(const std::function<uint32_t()>& draw, const std::function<bool(uint32_t)>& inUse, uint32_t& id) {
    for (int i = 0; i < kMaxUniqueIDDraws; ++i) {
        const uint32_t u = draw();
        if (u != kNoArray && u != TarnHardDrive::kGlobalSpare && !inUse(u)) {
            id = u;
            return true;
        }
    }
    return false;
}

}  // namespace tarncreate

void unblockMembers(TarnAdapter& adapter, TarnHardDrive* const* members, int count) {
    for (int i = 0; i < count; ++i) {
        QrnBlockUnblockIO command(adapter.getAdapterID(), members[i]->getMemberPath());
        command.unblock();
    }
}

Ret createTarnLogicalDrive(TarnAdapter& adapter, Addr, const LogicalDriveSpec& spec) {
    const int adapterID = adapter.getAdapterID();
    const int n = static_cast<int>(spec.getChunkCount());
    if (n == 0) return refused(kNoChunks);

    QrnControllerFuncPage page(adapterID, adapter.getLDPath());
    if (!page.isOK()) return refused(kNoFunctionPage);

    const EnumRaidLevel level = spec.raidLevel;
    LevelRule rule{};
    if (!ruleOf(level, page, rule)) return refused(kLevelNotSupported);
    if (adapter.getFeature(rule.feature) <= 0) return refused(kLevelNotSupported);
    if (n < rule.minMembers || n > rule.maxMembers) return refused(kMemberCount);
    // The metadata record and the member list have room for the controller's member slots only; a mirror
    // of stripes pairs its members.
    const int slots = adapter.getMetadataMembers();
    if (n > slots || (level == RAID_LEVEL_10 && n % 2 != 0)) return refused(kMemberCount);

    std::vector<TarnHardDrive*> members;
    const uint64_t memberBlocks = spec.getChunk(0).getNumBlocks();
    for (const ChunkSpec& chunk : spec.getChunks()) {
        const uint64_t count = chunk.getNumBlocks();
        const uint64_t start = chunk.getStartBlock();
        // The record keeps start, count and last block in 32 bits each.
        if (count != memberBlocks || count == 0 || count >= k32Bits || start >= k32Bits ||
            start + count - 1 >= k32Bits) {
            return refused(kChunkSize);
        }
        RaidObject* node = adapter.getObject(static_cast<uint32_t>(adapterID), kUnset, kUnset, chunk.getChannelID(),
                                             chunk.getDeviceID());
        if (node == nullptr || !node->isInstanceOf("TarnHardDrive")) return refused(kNoSuchDrive);
        auto* drive = static_cast<TarnHardDrive*>(node);
        // A drive an earlier chunk already took is no longer free: one disk twice would make a mirror
        // without a second copy.
        const bool taken = std::find(members.begin(), members.end(), drive) != members.end();
        if (drive->getState() != PD_STATE_READY || taken) return refused(kDriveNotReady);
        // The chunk must lie inside the drive, not only be no larger than it.
        if (drive->getSize() < start + count) return refused(kDriveTooSmall);
        if (drive->getOSPartitionInfo()) return refused(kDrivePartitioned);
        QrnTestUnitReady ready(adapterID, drive->getDevicePath());
        if (!ready.isReady()) return refused(kDriveNotResponding);
        members.push_back(drive);
    }

    int stripe = 1;
    if (rule.striped) {
        stripe = spec.stripeSize;
        if (stripe != STRIPE_SIZE_16K && stripe != STRIPE_SIZE_32K && stripe != STRIPE_SIZE_64K) {
            Ret r = refused(kStripeSize);
            r.setUnsignedReturn(static_cast<uint32_t>(stripe));
            return r;
        }
    }

    // Drawn before any drive is blocked, so that running out of draws leaves nothing to undo.
    uint32_t uniqueID = 0;
    const auto draw = [] {
        return static_cast<uint32_t>(stor::seam::rand()) * static_cast<uint32_t>(stor::seam::rand());
    };
    const auto inUse = [&adapter](uint32_t id) { return uniqueIDInUse(adapter, id); };
    if (!pickUniqueID(draw, inUse, uniqueID)) return refused(kNoUniqueID);

    bool blocked = true;
    for (TarnHardDrive* drive : members) {
        QrnBlockUnblockIO command(adapterID, drive->getMemberPath());
        if (command.block().getReturn() != 0) blocked = false;
    }
    if (!blocked) {
        unblockMembers(adapter, members.data(), n);
        return refused(kBlockFailed);
    }
    // From here on a failure takes back what was made, the last change first.
    ChangeJournal journal(adapterID, QrnMetaData::recordSize(slots), static_cast<uint8_t>(slots));
    for (int i = 0; i < n; ++i) {
        journal.blocked(members[static_cast<size_t>(i)]->getMemberPath(), kTakeBackUnblock + static_cast<uint32_t>(i));
    }

    // The record every member carries.
    const uint32_t blocks = static_cast<uint32_t>(memberBlocks);
    std::vector<uint8_t> bytes(static_cast<size_t>(QrnMetaData::recordSize(slots)), 0);
    uint8_t* r = bytes.data();
    std::memcpy(r, QrnMetaData::kSignature, sizeof QrnMetaData::kSignature);
    r[16] = 1;
    r[17] = 1;
    r[18] = 0;
    std::memcpy(r + 20, spec.getName(), strnlen(spec.getName(), kMetadataNameLength));  // the field is zeroed
    put32(r + 36, uniqueID);
    put32(r + 40, static_cast<uint32_t>(stor::seam::time()));
    put32(r + 44, dataSizeOf(level, n, blocks));
    put16(r + 62, static_cast<uint16_t>(n));
    put16(r + 64, 255);
    put16(r + 66, 63);
    put16(r + 70, static_cast<uint16_t>(stripe == 1 ? 0 : 2 * stripe));
    r[75] = priorityCode(spec.taskPriority);
    put16(r + 84, static_cast<uint16_t>(2 * stripe));
    put16(r + 86, rule.mirrored ? 1 : 0);
    for (int i = 0; i < n; ++i) {
        const ChunkSpec& chunk = spec.getChunk(static_cast<size_t>(i));
        const uint32_t start = static_cast<uint32_t>(chunk.getStartBlock());
        uint8_t* m = r + QrnMetaData::kMembersOffset + QrnStoredMember::kSize * i;
        put32(m + 4, blocks);
        put32(m + 8, start);
        put32(m + 12, start + blocks - 1);
        put16(m + 16, static_cast<uint16_t>(chunk.getChannelID()));
        put16(m + 18, static_cast<uint16_t>(chunk.getDeviceID()));
    }
    QrnMetaData record(static_cast<int>(bytes.size()), static_cast<uint8_t>(slots));

    for (int i = 0; i < n; ++i) {
        const LDPath path = members[static_cast<size_t>(i)]->getDevicePath();
        // What the free drive carried goes back on it if the creation fails; one that cannot be read gets
        // an empty record back, which is what a free drive carries.
        std::vector<uint8_t> before;
        if (journal.readRecord(path, before).getReturn() != 0) before.clear();
        put16(r + 60, static_cast<uint16_t>(i));
        record.copyFrom(r);
        QrnWriteMetaData write(adapterID, path, record.getSize());
        Ret written = write.writeToDevice(record);
        if (written.getReturn() != 0) return journal.failed(written, kMetadataWriteFailed);
        journal.recordWritten(path, std::move(before), kTakeBackRecord + static_cast<uint32_t>(i));
    }

    Ret last;
    LDPath drivePath{};
    if (level == RAID_LEVEL_SIMPLE_VOLUME) {
        QrnConfigureSingleDrive single(adapterID, members[0]->getMemberPath());
        last = single.send(true);
        if (last.getReturn() != 0) return journal.failed(last, kDefineDeviceFailed);
        drivePath = members[0]->getMemberPath();
        journal.changed(kTakeBackDelete, [adapterID, drivePath] {
            QrnConfigureSingleDrive unconfigure(adapterID, drivePath);
            return unconfigure.send(false);
        });
    } else {
        put16(r + 60, 0);
        QrnDefineLogicalDevice define(adapterID, members[0]->getMemberPath(), static_cast<int>(bytes.size()));
        last = define.define(r, static_cast<int>(bytes.size()));
        if (last.getReturn() != 0) return journal.failed(last, kDefineDeviceFailed);
        drivePath = extendLDPath(adapter.getLDPath(), define.getLDPath());

        std::vector<uint8_t> list(static_cast<size_t>(kMemberEntrySize * slots + 4), 0);
        put16(list.data(), static_cast<uint16_t>(n));
        for (int i = 0; i < n; ++i) {
            const ChunkSpec& chunk = spec.getChunk(static_cast<size_t>(i));
            const uint32_t start = static_cast<uint32_t>(chunk.getStartBlock());
            uint8_t* e = list.data() + 4 + kMemberEntrySize * i;
            const LDPath memberPath = members[static_cast<size_t>(i)]->getMemberPath();
            std::memcpy(e, &memberPath, sizeof memberPath);
            put32(e + sizeof(LDPath), start);
            put32(e + sizeof(LDPath) + 4, start + blocks - 1);
        }
        QrnDefineArray defineArray(adapterID, drivePath, static_cast<int>(list.size()));
        last = defineArray.define(list.data(), static_cast<int>(list.size()));
        if (last.getReturn() != 0) return journal.failed(last, kDefineMembersFailed);
        // From here on the drive exists: a failure deletes it again, so that a creation either is made
        // whole (cache set, initialisation started) or leaves nothing behind.
        journal.changed(kTakeBackDelete, [adapterID, drivePath] {
            QrnServiceArrayDelete remove(adapterID, drivePath);
            return remove.send();
        });
        if (adapter.getFeature(featEnableHDDCache) > 0 &&
            (spec.writeCache == LD_CACHE_OFF || spec.writeCache == LD_CACHE_ON)) {
            QrnDriveCacheSettings cache(adapterID, drivePath, spec.writeCache);
            last = cache.send();
            if (last.getReturn() != 0) return journal.failed(last, kCacheFailed);
        }
    }

    if (spec.initMethod == INIT_METHOD_CLEAR || spec.initMethod == INIT_METHOD_QUICK) {
        QrnBlockUnblockIO block(adapterID, drivePath);
        last = block.block();
        if (last.getReturn() != 0) return journal.failed(last, kInitBlockFailed);
        QrnInitializeArray initialize(adapterID, drivePath, spec.initMethod);
        last = initialize.send();
        if (last.getReturn() != 0) return journal.failed(last, kInitFailed);
        QrnSetPriority priority(adapterID, drivePath, spec.taskPriority);
        last = priority.send();
        if (last.getReturn() != 0) return journal.failed(last, kPriorityFailed);
    }
    return last;
}
