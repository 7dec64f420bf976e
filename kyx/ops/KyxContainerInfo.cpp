/*
 * Keeps a controller's container records and works out from them what a logical drive shows.
 * Records are copied into the list, which owns them and finds them by container number. A walk
 * then goes from one top record through its members and reports each to a ContainerWalker,
 * changing the top record as it goes. The plain functions after it keep no state and map types,
 * flags and counts to levels, states and sizes. The list has to outlive the pointers it gives out
 * and be filled before a walk, because member numbers are looked up in it.
 */
#include "kyx/ops/KyxContainerInfo.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "kyx/ops/KyxMaps.h"

// ---- KyxContainerInfo -----------------------------------------------------------------------------------

KyxContainerInfo::KyxContainerInfo(const KYX_CONTAINER_INFO& value, uint32_t readCacheFlags, uint32_t writeCacheFlags)
    : record(std::make_unique<KYX_CONTAINER_INFO>(value)),
      readCacheFlags(readCacheFlags),
      writeCacheFlags(writeCacheFlags) {}

KyxContainerInfo::~KyxContainerInfo() = default;

// getPartition does not check its index, so loops take their bound from here, not from the raw
// partitionCount.
uint32_t KyxContainerInfo::getPartitionCount() const {
    return std::min<uint32_t>(record->partitionCount, KYX_CONTAINER_MAX_PARTITIONS);
}

int32_t KyxContainerInfo::getRaidLevel() const {
    return kyx::raidLevelOfContainer(record->type, record->extendedType, getPartitionCount());
}

// The name may fill its whole array with no zero byte, hence the bounded length.
std::string KyxContainerInfo::getName() const {
    std::string name(record->name, strnlen(record->name, sizeof record->name));
    kyx::trimTrailing(name);
    return name;
}

// ---- KyxContainerList -----------------------------------------------------------------------------------

KyxContainerList::KyxContainerList() = default;

KyxContainerList::~KyxContainerList() { clear(); }

// Each record is its own allocation, so the pointer stays valid while the list grows, until clear.
// With a duplicate number, emplace keeps the earlier entry: the later record is still listed and
// freed, but find does not reach it.
KyxContainerInfo* KyxContainerList::add(const KYX_CONTAINER_INFO& record, const KYX_CACHE_PARAMS* cache) {
    auto* info = new KyxContainerInfo(record, cache != nullptr ? cache->readFlags : 0,
                                      cache != nullptr ? cache->writeFlags : 0);
    // Tells flags that were not answered from flags answered as 0; the constructor leaves the
    // record marked as read.
    if (cache == nullptr) info->setCacheUnread();
    records.push_back(info);
    byNumber.emplace(info->getNumber(), info);
    return info;
}

// Pointers handed out by add, at and find dangle after this, so their holders must drop them
// first.
void KyxContainerList::clear() {
    for (KyxContainerInfo* info : records) delete info;
    records.clear();
    byNumber.clear();
}

KyxContainerInfo* KyxContainerList::find(uint32_t number) const {
    auto found = byNumber.find(number);
    return found != byNumber.end() ? found->second : nullptr;
}

namespace kyx {

namespace {

// The state of one walk. The seen set ends loops within this walk, while the volume-member mark on
// the records carries over to later walks of the same list.
class MemberWalk {
public:
    MemberWalk(const KyxContainerList& list, KyxContainerInfo& top, ContainerWalker& walker,
               const std::vector<const KyxContainerInfo*>& building)
        : list(list), top(top), walker(walker), building(building) {
        // The top counts as visited from the start, so a record naming itself, directly or through
        // its members, is not joined to itself.
        seen.insert(&top);
    }

    int64_t run(int32_t raidLevel) {
        if (top.isDiskLevel()) {
            walker.diskRecord(top, 0);
            return kNoSnapshotTop;
        }
        if (raidLevel != 14) {
            const uint32_t count = top.getPartitionCount();
            for (uint32_t i = 0; i < count; ++i) {
                KyxContainerInfo* member = take(top.getPartition(i).memberContainer);
                if (member == nullptr) continue;
                // Read before join raises the count, so the group is the member's index among all
                // nested containers. If the first member has two members of its own, it gets group
                // 0 and the next one group 3.
                const uint32_t group = nestedCount;
                join(*member);
                memberBuild(*member, group, 0);
            }
            return kNoSnapshotTop;
        }
        int64_t snapshotTop = kNoSnapshotTop;
        const uint32_t count = top.getPartitionCount();
        for (uint32_t i = 0; i < count; ++i) {
            KyxContainerInfo* member = takeVolumeMember(top.getPartition(i).memberContainer);
            if (member == nullptr) continue;
            if (top.getType() != 6) {
                volumeMember(*member);
                continue;
            }
            // A snapshot of a volume: the volume's own members are this drive's members.
            const uint32_t inner = member->getPartitionCount();
            for (uint32_t j = 0; j < inner; ++j)
                if (KyxContainerInfo* m = takeVolumeMember(member->getPartition(j).memberContainer))
                    volumeMember(*m);
            // The changes go into the listed record itself, so later readers of the top see them.
            // A quick-init flag already set is kept when the source has 0.
            KYX_CONTAINER_INFO& own = top.getRecord();
            const KYX_CONTAINER_INFO& source = member->getRecord();
            std::memcpy(own.name, source.name, sizeof own.name);
            own.chunkSize = source.chunkSize;
            if (source.quickInit != 0) own.quickInit = source.quickInit;
            snapshotTop = member->getNumber();
        }
        return snapshotTop;
    }

private:
    // A listed container not visited yet.
    KyxContainerInfo* take(uint32_t number) {
        KyxContainerInfo* member = list.find(number);
        if (member == nullptr || !seen.insert(member).second) return nullptr;
        return member;
    }

    // Refusals come before take, so a refused container is not marked as seen.
    KyxContainerInfo* takeVolumeMember(uint32_t number) {
        KyxContainerInfo* member = list.find(number);
        if (member == nullptr || member->isVolumeMember() ||
            std::find(building.begin(), building.end(), member) != building.end())
            return nullptr;
        return take(number);
    }

    // Marked before the callback, so a walk started from inside it already finds this container
    // taken.
    void volumeMember(KyxContainerInfo& member) {
        member.setVolumeMember();
        walker.volumeMember(member);
    }

    // The logical drive is only as redundant as its members.
    void join(KyxContainerInfo& member) {
        // Redundancy is only ever lowered: one flag can only be cleared and the other only set, so
        // member order does not matter.
        KYX_CONTAINER_INFO& own = top.getRecord();
        const KYX_CONTAINER_INFO& theirs = member.getRecord();
        if (theirs.raid5InitiallyRedundant == 0) own.raid5InitiallyRedundant = 0;
        if (theirs.raid5NotRedundant != 0) own.raid5NotRedundant = 1;
        ++nestedCount;
        walker.nested(member);
    }

    // Members of the top enter at depth 0. At depth 3 a record's members are still joined but not
    // entered, so their disk records are not reported. Below the top's direct members, the group
    // is the partition position in the parent, not the nested index.
    void memberBuild(KyxContainerInfo& record, uint32_t group, int depth) {
        if (record.isDiskLevel()) {
            walker.diskRecord(record, group);
            return;
        }
        const uint32_t count = record.getPartitionCount();
        for (uint32_t i = 0; i < count; ++i) {
            KyxContainerInfo* member = take(record.getPartition(i).memberContainer);
            if (member == nullptr) continue;
            join(*member);
            if (depth < kMaxNestingDepth) memberBuild(*member, i, depth + 1);
        }
    }

    const KyxContainerList& list;
    KyxContainerInfo& top;
    ContainerWalker& walker;
    const std::vector<const KyxContainerInfo*>& building;
    std::unordered_set<const KyxContainerInfo*> seen;
    uint32_t nestedCount = 0;
};

bool isPowerOfTwoStripe(int32_t kilobytes) {
    for (int32_t k = 2; k <= 1024; k *= 2)
        if (k == kilobytes) return true;
    return false;
}

bool hasStripeOfMembers(uint32_t extendedType) { return extendedType == 26 || extendedType == 50; }

}  // namespace

int64_t walkMembers(const KyxContainerList& list, KyxContainerInfo& top, int32_t raidLevel, ContainerWalker& walker,
                    const std::vector<const KyxContainerInfo*>& building) {
    return MemberWalk(list, top, walker, building).run(raidLevel);
}

int32_t degradeState(int32_t state, int32_t n) {
    switch (n) {
    case 3:
        if (state == 1 || state == 6 || state == 7) return state;
        if (state == 4) return 6;
        if (state == 5) return 7;
        return 3;
    case 1: return 1;
    case 8: return (state == 0 || state == 2) ? 8 : state;
    default: return state;
    }
}

// Degrading by 3 before or after this mapping agrees: 2 becomes 3 and then 6, or 4 and then 6.
int32_t pairFirstState(int32_t state) {
    switch (state) {
    case 2: return 4;
    case 3: return 6;
    case 8: return 9;
    default: return state;
    }
}

int32_t pairSecondState(int32_t state) {
    switch (state) {
    case 2: return 5;
    case 3: return 7;
    case 8: return 10;
    default: return state;
    }
}

// The result is the n for degradeState. One failed member gives 3 at level 5 but 8 at level 16;
// two give 1 and 3. Levels outside both groups, such as 0, go to 1 at the first failure.
int32_t failedMembersDegrade(int32_t raidLevel, uint32_t failed) {
    if (failed == 0) return 0;
    if ((raidLevel >= 1 && raidLevel <= 7) || (raidLevel >= 9 && raidLevel <= 12)) return failed == 1 ? 3 : 1;
    if (raidLevel == 16 || raidLevel == 17) return failed == 1 ? 8 : failed == 2 ? 3 : 1;
    return 1;
}

bool memberFailed(int32_t driveState, const KYX_PARTITION_INFO* info, uint32_t logicalDriveFlags) {
    if (info == nullptr || driveState == 2) return true;
    switch (info->state) {
    case 2: case 4: case 5: case 7: return true;
    case 3: return (logicalDriveFlags & 0xCu) == 0;
    default: return false;
    }
}

// Multiplies before dividing so the share is not rounded away. With 8 partitions, first chunks of
// 1000 blocks and an entry of second 2 and value 6, the result is 2 * 8 * 1000 / 8 = 2000. The
// partition count is itself the index into the entries, so it must be below their count.
uint64_t paritySpaceOf(int32_t raidLevel, uint32_t partitions, uint64_t firstChunkBlocks,
                       const KYX_RAID6_OPTIONS* raid6) {
    switch (raidLevel) {
    case 1: case 3: case 4: case 5: case 7: case 9: case 11: return firstChunkBlocks;
    case 2: return uint64_t(partitions) * firstChunkBlocks / 2;
    case 16:
    case 17: {
        if (raid6 == nullptr) return 0;
        const uint32_t entries = std::min<uint32_t>(raid6->entryCount, KYX_RAID6_MAX_ENTRIES);
        if (partitions >= entries) return 0;
        const KYX_RAID6_ENTRY& entry = raid6->entries[partitions];
        const uint64_t parity = entry.second, data = entry.value;
        if (parity + data == 0) return 0;
        return parity * partitions * firstChunkBlocks / (parity + data);
    }
    default: return 0;
    }
}

// Part kilobytes are dropped first: 65536 gives 64, 2560 gives 2, and 1536 gives 1, as does 0.
int32_t stripeSizeOfChunk(uint32_t chunkBytes) {
    const uint32_t kilobytes = chunkBytes / 1024;
    return kilobytes <= 1024 && isPowerOfTwoStripe(int32_t(kilobytes)) ? int32_t(kilobytes) : 1;
}

// walkMembers reports a member before that member's own members, so in that order the second
// nested entry is normally the first one's own member.
uint32_t stripeChunkBytes(const KyxContainerInfo& record, const std::vector<KyxContainerInfo*>& nested) {
    const KYX_CONTAINER_INFO& r = record.getRecord();
    const bool fromMembers = (r.type == 2 && hasStripeOfMembers(r.extendedType)) ||
                             ((r.type == 5 || r.type == 6) && !nested.empty());
    if (!fromMembers || nested.empty()) return r.chunkSize;
    const KyxContainerInfo* source = nested[0];
    if (hasStripeOfMembers(source->getRecord().extendedType) && nested.size() > 1) source = nested[1];
    return source->getRecord().chunkSize;
}

int32_t osPartitionOfUsage(int32_t usage) {
    switch (usage) {
    case 0: case 14: case 16: return 0;
    case 3: return 2;
    default: return 1;
    }
}

// The 0xC test comes before the battery: flags 0x8 give write 3 and writeState 1 whatever the
// battery, while 0x1 gives write 3 and a writeState of 1 or 2 by battery status. Flags 0x2 give 2
// and 2.
CacheSettings cacheSettingsOf(uint32_t readFlags, uint32_t writeFlags, int32_t batteryStatus) {
    CacheSettings s{};
    s.read = readFlags != 0 ? 2 : 1;
    s.write = (writeFlags & 0x9u) != 0 ? 3 : (writeFlags & 0x6u) != 0 ? 2 : 1;
    if (writeFlags == 0 || (writeFlags & 0xCu) != 0) {
        s.writeState = 1;
    } else if (s.write == 3) {
        const bool protectedCache = batteryStatus == 1 || batteryStatus == 2 || batteryStatus == 3 ||
                                    batteryStatus == 4 || batteryStatus == 6;
        s.writeState = protectedCache ? 1 : 2;
    } else {
        s.writeState = 2;
    }
    return s;
}

int32_t taskPriorityOfDelay(uint32_t delay) { return delay < 30 ? 2 : delay < 80 ? 1 : 0; }

int32_t raid5EEStateOf(uint32_t flags) {
    if (flags & 0x1u) return 2;
    if (flags & 0x2u) return 1;
    if (flags & 0x4u) return 3;
    return 0;
}

std::string driveLetterOf(const KYX_CONTAINER_INFO& record) {
    if (record.driveLetter != 0) return std::string(1, char(record.driveLetter));
    std::string text(record.driveText, strnlen(record.driveText, sizeof record.driveText));
    return text.empty() ? "none" : text;
}

// A snapshot with one nested container, or none, gives an empty text.
std::string secondaryContainersText(const std::vector<KyxContainerInfo*>& nested, bool snapshot) {
    std::string text;
    for (size_t i = snapshot ? 1 : 0; i < nested.size(); ++i) {
        if (!text.empty()) text += ',';
        text += std::to_string(nested[i]->getNumber());
    }
    return text;
}

}  // namespace kyx
