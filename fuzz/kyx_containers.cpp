// The container records of a Kyx controller, as the configuration build reads them: the input is the
// RAID-6 options record (its first 136 bytes, zero-filled when shorter) and then container records, each a
// 2-byte little-endian length and that many bytes (at most the whole 4632-byte record, the rest zero). The
// records go into a container list; each logical drive the build would make (numbers below 24, the halves
// of pair containers) walks its members as the logical drive does, volume members building their own
// members in turn, and the record rules run over every record and its nested list.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kyx/ops/KyxContainerInfo.h"
#include "kyx/ops/KyxMaps.h"

namespace {

class Build : public kyx::ContainerWalker {
public:
    Build(const KyxContainerList& list, const KYX_RAID6_OPTIONS& raid6, std::vector<const KyxContainerInfo*> building)
        : list(list), raid6(raid6), building(std::move(building)) {}

    void run(KyxContainerInfo& info) {
        building.push_back(&info);
        const int32_t level = info.getRaidLevel();
        kyx::walkMembers(list, info, level, *this, {building.begin(), building.end() - 1});
        const KYX_CONTAINER_INFO& r = info.getRecord();
        sink += kyx::stripeSizeOfChunk(kyx::stripeChunkBytes(info, nested_));
        sink += kyx::osPartitionOfUsage(r.usage);
        const kyx::CacheSettings cache = kyx::cacheSettingsOf(info.getReadCacheFlags(), info.getWriteCacheFlags(), 5);
        sink += cache.read + cache.write + cache.writeState;
        sink += kyx::taskPriorityOfDelay(r.delay) + kyx::raid5EEStateOf(r.flags);
        text += info.getName() + kyx::driveLetterOf(r) + kyx::secondaryContainersText(nested_, r.type == 5);
    }

    void nested(KyxContainerInfo& member) override { nested_.push_back(&member); }

    void diskRecord(KyxContainerInfo& record, uint32_t group) override {
        const uint32_t partitions = record.getPartitionCount();
        uint32_t failed = 0;
        uint64_t first = 0;
        for (uint32_t k = 0; k < partitions; ++k) {
            const KYX_PARTITION_ENTRY& e = record.getPartition(k);
            if (k == 0) first = e.length / 512;
            KYX_PARTITION_INFO info{};
            info.state = int32_t(e.reserved1);
            if (kyx::memberFailed(int32_t(e.channel), e.status == 1 ? nullptr : &info, record.getRecord().flags))
                ++failed;
            sink += e.start / 512 + group;
        }
        const int32_t level = record.getRaidLevel();
        sink += kyx::paritySpaceOf(level, partitions, first, &raid6);
        state = kyx::degradeState(state, kyx::failedMembersDegrade(level, failed));
    }

    void volumeMember(KyxContainerInfo& member) override {
        Build inner(list, raid6, building);
        inner.run(member);
        sink += inner.sink;
        state = kyx::degradeState(state, inner.state);
    }

    uint64_t sink = 0;
    int32_t state = 2;
    std::string text;

private:
    const KyxContainerList& list;
    const KYX_RAID6_OPTIONS& raid6;
    std::vector<const KyxContainerInfo*> building;
    std::vector<KyxContainerInfo*> nested_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KYX_RAID6_OPTIONS raid6{};
    const size_t optionsBytes = std::min(size, sizeof raid6);
    std::memcpy(&raid6, data, optionsBytes);
    size_t at = optionsBytes;

    KyxContainerList list;
    KYX_CONTAINER_INFO record;
    while (at + 2 <= size) {
        const size_t claimed = size_t(data[at]) | (size_t(data[at + 1]) << 8);
        at += 2;
        const size_t length = std::min({claimed, size - at, sizeof record});
        std::memset(&record, 0, sizeof record);
        std::memcpy(&record, data + at, length);
        at += length;
        KYX_CACHE_PARAMS cache{record.key.reserved, record.key.reserved >> 4};
        list.add(record, &cache);
    }

    for (size_t i = 0; i < list.size(); ++i) {
        KyxContainerInfo& info = *list.at(i);
        if (info.getNumber() >= kyx::kFirstMemberContainer) continue;
        if (info.getType() != 16) {
            Build(list, raid6, {}).run(info);
            continue;
        }
        const KYX_CONTAINER_INFO& pair = info.getRecord();
        for (uint32_t ref : {pair.pairRefs[0], pair.pairRefs[1]})
            if (KyxContainerInfo* half = list.find(ref)) {
                Build build(list, raid6, {});
                build.run(*half);
                kyx::pairFirstState(build.state);
                kyx::pairSecondState(build.state);
            }
    }
    return 0;
}
