// Container records of a Kyx controller. A controller keeps every record of its last build, with the
// container's cache flags, in its KyxContainerList; each logical drive refers to its own record and to those
// of its member containers (the list owns them all).
//
// A record is what the controller answered: its partition count, member numbers and pair or morph
// references are only followed inside the record (at most 128 partitions) and inside the list, and a walk
// over nested members visits each container once, so a record naming itself or a loop of records ends.
// The rules that turn record values into what a logical drive shows are plain functions here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kyx/api/kyxapi.h"

class KyxLogicalDriveC;

class KyxContainerInfo {
public:
    // A copy of the whole record (the caller's buffer holds the whole record) and the cache flags.
    KyxContainerInfo(const KYX_CONTAINER_INFO& record, uint32_t readCacheFlags, uint32_t writeCacheFlags);
    ~KyxContainerInfo();
    KyxContainerInfo(const KyxContainerInfo&) = delete;
    KyxContainerInfo& operator=(const KyxContainerInfo&) = delete;

    const KYX_CONTAINER_INFO& getRecord() const { return *record; }
    KYX_CONTAINER_INFO& getRecord() { return *record; }
    // A fresh read of the container replaces the copy (the logical drive applies it again itself).
    void setRecord(const KYX_CONTAINER_INFO& value) { *record = value; }

    uint32_t getNumber() const { return record->key.number; }
    uint32_t getUid() const { return record->key.uid; }
    uint32_t getType() const { return record->type; }
    bool isDiskLevel() const { return record->diskLevel != 0; }
    // The partitions the record holds: its count, at most KYX_CONTAINER_MAX_PARTITIONS.
    uint32_t getPartitionCount() const;
    const KYX_PARTITION_ENTRY& getPartition(uint32_t index) const { return record->partitions[index]; }
    KYX_PARTITION_ENTRY& getPartition(uint32_t index) { return record->partitions[index]; }
    // EnumRaidLevel of the container type (the extended type when it is set).
    int32_t getRaidLevel() const;
    // The container's size in 512-byte blocks.
    uint64_t getBlockCount() const { return record->size / 512; }
    // The 16-byte name up to a zero byte, trailing blanks removed.
    std::string getName() const;

    uint32_t getReadCacheFlags() const { return readCacheFlags; }
    void setReadCacheFlags(uint32_t value) {
        readCacheFlags = value;
        cacheRead = true;
    }
    uint32_t getWriteCacheFlags() const { return writeCacheFlags; }
    void setWriteCacheFlags(uint32_t value) {
        writeCacheFlags = value;
        cacheRead = true;
    }
    // False when the controller did not answer the cache flags (both then read 0).
    bool isCacheRead() const { return cacheRead; }
    void setCacheUnread() { cacheRead = false; }

    // The logical drive built for this record, once there is one.
    KyxLogicalDriveC* getLogicalDrive() const { return logicalDrive; }
    void setLogicalDrive(KyxLogicalDriveC* drive) { logicalDrive = drive; }
    // Taken as a member logical drive of a volume (once per build: a container belongs to one volume).
    bool isVolumeMember() const { return volumeMember; }
    void setVolumeMember() { volumeMember = true; }

private:
    std::unique_ptr<KYX_CONTAINER_INFO> record;
    uint32_t readCacheFlags;
    uint32_t writeCacheFlags;
    bool cacheRead = true;
    KyxLogicalDriveC* logicalDrive = nullptr;
    bool volumeMember = false;
};

// The container records of one controller, in the order the controller answered them.
class KyxContainerList {
public:
    using Records = std::vector<KyxContainerInfo*>;

    KyxContainerList();
    ~KyxContainerList();
    KyxContainerList(const KyxContainerList&) = delete;
    KyxContainerList& operator=(const KyxContainerList&) = delete;

    // Appends a record; cache null: both cache flags words 0, and the record's cache unread.
    KyxContainerInfo* add(const KYX_CONTAINER_INFO& record, const KYX_CACHE_PARAMS* cache);
    void clear();
    size_t size() const { return records.size(); }
    bool empty() const { return records.empty(); }
    KyxContainerInfo* at(size_t index) const { return records[index]; }
    Records::const_iterator begin() const { return records.begin(); }
    Records::const_iterator end() const { return records.end(); }
    // The first record with that container number; null when none has it.
    KyxContainerInfo* find(uint32_t number) const;

private:
    Records records;
    std::unordered_map<uint32_t, KyxContainerInfo*> byNumber;
};

namespace kyx {

// Container numbers below this one are logical drives of their own; the higher ones are members.
constexpr uint32_t kFirstMemberContainer = 24;
// The nesting depth below which member containers are followed.
constexpr int kMaxNestingDepth = 3;
constexpr int32_t kNoSnapshotTop = -1;

// What a logical drive does at each step of the walk over its record's members.
class ContainerWalker {
public:
    virtual ~ContainerWalker() = default;
    // A member container joins the drive's nested list (the drive's redundancy flags already merged).
    virtual void nested(KyxContainerInfo& member) = 0;
    // A record whose partitions lie on drives; its chunks get the group number.
    virtual void diskRecord(KyxContainerInfo& record, uint32_t group) = 0;
    // A member logical drive of a volume of logical drives.
    virtual void volumeMember(KyxContainerInfo& member) = 0;
};

// Walks the members of the record of a logical drive of RAID level raidLevel: a disk-level record is one
// disk record of group 0; a volume (level 14) has member logical drives (for a type-6 record those of its
// member, whose name, chunk size and quick-init flag it then takes); any other record has nested member
// containers, followed down to kMaxNestingDepth, their disk records grouped by position. Each container is
// visited once; a volume member that is being built further up (building), or was taken by a volume
// before, is left out, so the member logical drives of one list are at most as many as its records.
// Answers the snapshot top container (kNoSnapshotTop when none).
int64_t walkMembers(const KyxContainerList& list, KyxContainerInfo& top, int32_t raidLevel, ContainerWalker& walker,
                    const std::vector<const KyxContainerInfo*>& building);

// EnumLogicalDeviceState after degrading with n: 3 keeps 1, 6 and 7, makes 4 into 6, 5 into 7, anything
// else 3; 1 gives 1; 8 makes 0 and 2 into 8; any other n changes nothing.
int32_t degradeState(int32_t state, int32_t n);
// The state a pair's first member shows (2 to 4, 3 to 6, 8 to 9) and its second (2 to 5, 3 to 7, 8 to 10).
int32_t pairFirstState(int32_t state);
int32_t pairSecondState(int32_t state);
// The degrade value for f failed members of a record of a RAID level; 0 when nothing changes.
int32_t failedMembersDegrade(int32_t raidLevel, uint32_t failed);
// A partition's member counts as failed (partition state 3 only unless the logical drive's flags word has
// bit 2 or 3); info null: it could not be read.
bool memberFailed(int32_t driveState, const KYX_PARTITION_INFO* info, uint32_t logicalDriveFlags);
// The parity space a disk record adds to a logical drive of a RAID level, from its partition count and the
// block count of its first chunk; RAID 6 and 60 take the options entry of that many drives (raid6 null: the
// options could not be read; an entry past the options' count, or shares adding up to 0, add nothing).
uint64_t paritySpaceOf(int32_t raidLevel, uint32_t partitions, uint64_t firstChunkBlocks,
                       const KYX_RAID6_OPTIONS* raid6);

// stripeSize of a chunk size in bytes: kilobytes when a power of two from 2 to 1024, else 1.
int32_t stripeSizeOfChunk(uint32_t chunkBytes);
// The chunk size a logical drive's stripe comes from: its own, or a nested member's for the container
// types whose own chunk size is not the stripe.
uint32_t stripeChunkBytes(const KyxContainerInfo& record, const std::vector<KyxContainerInfo*>& nested);
// osPartition of a container usage: 0, 14 and 16 no (0), 3 unknown (2), anything else yes (1).
int32_t osPartitionOfUsage(int32_t usage);

struct CacheSettings {
    int32_t read;
    int32_t write;
    int32_t writeState;
    bool operator==(const CacheSettings&) const = default;
};
// readCacheSetting, writeCacheSetting and writeCacheState of the cache flags; a write cache used only while
// the cache is protected is on (1) when the battery protects it (batStatus 1, 2, 3, 4 or 6).
CacheSettings cacheSettingsOf(uint32_t readFlags, uint32_t writeFlags, int32_t batteryStatus);

// taskPriority of a container delay: 2 below 30, 1 below 80, else 0.
int32_t taskPriorityOfDelay(uint32_t delay);
// Raid5EEState of the flags word: bit 0 gives 2, else bit 1 gives 1, else bit 2 gives 3, else 0.
int32_t raid5EEStateOf(uint32_t flags);
// kyxDriveLetter: the letter, else the record's drive text, else "none".
std::string driveLetterOf(const KYX_CONTAINER_INFO& record);
// kyxSecContainers: the numbers of the nested containers joined by ",", the first left out for a snapshot.
std::string secondaryContainersText(const std::vector<KyxContainerInfo*>& nested, bool snapshot);

}  // namespace kyx
