/*
 * Builds the request for a logical drive out of member extents. Each extent names either an
 * existing logical drive or a region of a hard drive, and the combined setters keep the two forms
 * apart by unsetting the other one. The request starts from defaults set in one reset function,
 * after which callers add chunks in order.
 */
#include "storlib/LogicalDriveSpec.h"

#include <cstddef>
#include <cstring>

#include "storlib/Debug.h"

// ChunkSpec names this struct as a friend so that offsetof can reach its private members. The
// 4-byte packing is what puts startBlock at 12; with 8-byte alignment it would move to 16 and the
// size would grow from 36 to 40.
struct ChunkSpecLayout {
    static_assert(sizeof(ChunkSpec) == 36);
    static_assert(offsetof(ChunkSpec, logicalDriveID) == 0);
    static_assert(offsetof(ChunkSpec, channelID) == 4);
    static_assert(offsetof(ChunkSpec, deviceID) == 8);
    static_assert(offsetof(ChunkSpec, startBlock) == 12);
    static_assert(offsetof(ChunkSpec, numBlocks) == 20);
    static_assert(offsetof(ChunkSpec, groupNum) == 28);
    static_assert(offsetof(ChunkSpec, chunkType) == 32);
};

ChunkSpec::ChunkSpec() {
    reset();
    traceConstruct("ChunkSpec (default constructor)");
}

ChunkSpec::ChunkSpec(uint32_t channel, uint32_t device, uint64_t start, uint64_t count, uint32_t group,
                     EnumChunkType type)
    : logicalDriveID(kUnset),
      channelID(channel),
      deviceID(device),
      startBlock(start),
      numBlocks(count),
      groupNum(group),
      chunkType(type) {
    traceConstruct("ChunkSpec");
}

// Start and count are zero-extended to 64 bits, so 0xFFFFFFFF stays 4294967295. The IDs are copied
// as given, without enforcing that only one form is set.
ChunkSpec::ChunkSpec(const chunkspec& rec)
    : logicalDriveID(rec.logicalDriveID),
      channelID(rec.channelID),
      deviceID(rec.deviceID),
      startBlock(rec.startBlock),
      numBlocks(rec.numBlocks),
      groupNum(rec.groupNum),
      chunkType(static_cast<EnumChunkType>(rec.chunkType)) {}

ChunkSpec::~ChunkSpec() { traceDestruct("ChunkSpec"); }

void ChunkSpec::reset() {
    logicalDriveID = channelID = deviceID = kUnset;
    startBlock = numBlocks = 0;
    groupNum = 0;
    chunkType = CHUNK_TYPE_NORMAL;
}

// Passing kUnset clears only the logical drive ID and leaves channel and device as they were.
void ChunkSpec::setLogicalID(uint32_t id) {
    logicalDriveID = id;
    if (id != kUnset) channelID = deviceID = kUnset;
}

// If either half is kUnset the region is incomplete, so an existing logical drive ID is kept.
void ChunkSpec::setHardDriveID(uint32_t channel, uint32_t device) {
    channelID = channel;
    deviceID = device;
    if (channel != kUnset && device != kUnset) logicalDriveID = kUnset;
}

LogicalDriveSpec::LogicalDriveSpec() { reset(); }

LogicalDriveSpec::LogicalDriveSpec(EnumRaidLevel level, EnumStripeSize stripe, const char* text) {
    reset(level, stripe, text);
}

void LogicalDriveSpec::reset() { reset(RAID_LEVEL_UNSET, STRIPE_SIZE_DEFAULT, ""); }

// Clearing the chunks first keeps the extents of an earlier request out of a reused object.
void LogicalDriveSpec::reset(EnumRaidLevel level, EnumStripeSize stripe, const char* text) {
    chunks.clear();
    raidLevel = level;
    stripeSize = stripe;
    setName(text);
    readCache = LD_CACHE_ON;
    writeCache = LD_CACHE_ON;
    initMethod = INIT_METHOD_NORMAL;
    taskPriority = PRIORITY_HIGH;
}

// The whole field is zeroed first, so no bytes of a longer old name remain and the last byte stays
// a terminator that strncpy would not write for a long text. For the same reason text must not
// point into this object's own name.
void LogicalDriveSpec::setName(const char* text) {
    std::memset(name, 0, sizeof name);
    if (text == nullptr) return;
    std::strncpy(name, text, sizeof name - 1);
}

void LogicalDriveSpec::addChunk(uint32_t channel, uint32_t device, uint64_t start, uint64_t count,
                                uint32_t group, EnumChunkType type) {
    chunks.emplace_back(channel, device, start, count, group, type);
}
