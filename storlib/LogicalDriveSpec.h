// Requests to create or change a logical drive: the member extents (ChunkSpec) and the whole request
// (LogicalDriveSpec). Both cross library boundaries by reference, so their layouts are fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "storlib/Enums.h"

// The plain record some interfaces carry: seven 32-bit words, start and count without upper halves.
struct chunkspec {
    uint32_t logicalDriveID;
    uint32_t channelID;
    uint32_t deviceID;
    uint32_t startBlock;
    uint32_t numBlocks;
    uint32_t groupNum;
    uint32_t chunkType;
};
static_assert(sizeof(chunkspec) == 28);

// One member extent: an existing logical drive (logical drive id set, channel and device unset) or a
// region of a hard drive (channel and device set, logical drive id unset).
#pragma pack(push, 4)
class ChunkSpec {
public:
    static constexpr uint32_t kUnset = 0x7FFFFFFF;

    ChunkSpec();
    ChunkSpec(uint32_t channel, uint32_t device, uint64_t start, uint64_t count, uint32_t group,
              EnumChunkType type);
    ChunkSpec(const chunkspec& rec);
    ChunkSpec(const ChunkSpec&) = default;
    ChunkSpec& operator=(const ChunkSpec&) = default;
    ~ChunkSpec();

    // Every field back to its default.
    void reset();

    uint32_t getLogicalDriveID() const { return logicalDriveID; }
    // A set logical drive id unsets the channel and device.
    void setLogicalID(uint32_t id);
    uint32_t getChannelID() const { return channelID; }
    void setChannelID(uint32_t id) { channelID = id; }
    uint32_t getDeviceID() const { return deviceID; }
    void setDeviceID(uint32_t id) { deviceID = id; }
    // When both are set the logical drive id becomes unset.
    void setHardDriveID(uint32_t channel, uint32_t device);
    uint64_t getStartBlock() const { return startBlock; }
    void setStartBlock(uint64_t block) { startBlock = block; }
    uint64_t getNumBlocks() const { return numBlocks; }
    void setNumBlocks(uint64_t count) { numBlocks = count; }
    uint32_t getGroupNum() const { return groupNum; }
    void setGroupNum(uint32_t group) { groupNum = group; }
    EnumChunkType getChunkType() const { return chunkType; }
    void setChunkType(EnumChunkType type) { chunkType = type; }
    // The low 32 bits of the start block.
    uint64_t getChunkID() const { return startBlock & 0xFFFFFFFFu; }

private:
    uint32_t logicalDriveID;
    uint32_t channelID;
    uint32_t deviceID;
    uint64_t startBlock;
    uint64_t numBlocks;
    uint32_t groupNum;
    EnumChunkType chunkType;

    friend struct ChunkSpecLayout;
};
#pragma pack(pop)

class LogicalDriveSpec {
public:
    static constexpr size_t kNameSize = 32;  // at most 31 characters and the terminator

    LogicalDriveSpec();
    LogicalDriveSpec(EnumRaidLevel raidLevel, EnumStripeSize stripeSize, const char* name);
    LogicalDriveSpec(const LogicalDriveSpec&) = default;
    LogicalDriveSpec& operator=(const LogicalDriveSpec&) = default;

    // No chunks, unset RAID level, stripe size 1, empty name, caches on, normal init, high priority.
    void reset();
    void reset(EnumRaidLevel raidLevel, EnumStripeSize stripeSize, const char* name);

    // A null name gives an empty one; longer names are cut to 31 characters.
    void setName(const char* text);
    const char* getName() const { return name; }

    void addChunk(const ChunkSpec& chunk) { chunks.push_back(chunk); }
    void addChunk(uint32_t channel, uint32_t device, uint64_t start, uint64_t count, uint32_t group,
                  EnumChunkType type);
    const std::vector<ChunkSpec>& getChunks() const { return chunks; }
    size_t getChunkCount() const { return chunks.size(); }
    // The index must be below getChunkCount().
    const ChunkSpec& getChunk(size_t i) const { return chunks[i]; }

private:
    char name[kNameSize];
    std::vector<ChunkSpec> chunks;

public:
    EnumRaidLevel raidLevel;
    EnumStripeSize stripeSize;
    int32_t readCache;
    int32_t writeCache;
    int32_t initMethod;
    int32_t taskPriority;
};
