// Extents of hard drives and logical drives. A chunk is a child of the node whose space it is (its
// holder, with the parent link); a data chunk is also a child of the logical drive that consumes it,
// which owns it. Every chunk class writes a Chunk element; its id is the low 32 bits of its start block.
//
// A dying chunk leaves the lists of its holder and its consumer. A holder that dies first hands the chunk
// over (releaseHolder): it leaves the holder's list and keeps the holder's ids for its attributes.
#pragma once

#include <cstdint>

#include "kyx/core/StorObjectC.h"

class HardDriveC;
class LogicalDriveC;

class ChunkC : public StorObjectC {
public:
    // Adds itself to the parent with the parent link.
    ChunkC(StorObjectC* parent, uint64_t startBlock, uint64_t blockCount, int32_t chunkType, uint32_t groupNumber,
           int32_t chunkState);
    // Leaves its holder's and its consumer's lists.
    ~ChunkC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    const char* serializedName() const override { return "Chunk"; }
    // chunkID, startBlock, numBlocks, groupNum, chunkType, chunkState.
    void writeAttributes(AttributeWriter& writer) const override;
    // The chunk id; the walk goes on to the holder (none after a hand-over).
    StorObjectC* addToAddr(Addr& addr) const override;

    uint32_t getChunkId() const { return static_cast<uint32_t>(startBlock); }
    uint64_t getStartBlock() const { return startBlock; }
    void setStartBlock(uint64_t value) { startBlock = value; }
    uint64_t getBlockCount() const { return blockCount; }
    void setBlockCount(uint64_t value) { blockCount = value; }
    uint32_t getGroupNumber() const { return groupNumber; }
    void setGroupNumber(uint32_t value) { groupNumber = value; }
    int32_t getChunkType() const { return chunkType; }
    void setChunkType(int32_t value) { chunkType = value; }
    int32_t getChunkState() const { return chunkState; }
    void setChunkState(int32_t value) { chunkState = value; }

    // The logical drive that consumes (and owns) a data chunk; none for other chunks.
    LogicalDriveC* getConsumer() const { return consumer; }
    // The node whose space the chunk is, until it hands the chunk over.
    StorObjectC* getHolder() const { return getParent(); }
    // The holder is going away: leave its list and stop referring to it.
    virtual void releaseHolder();

protected:
    // Lists the chunk under its consumer too (without parent link).
    void setConsumer(LogicalDriveC* drive);

private:
    uint64_t startBlock;
    uint64_t blockCount;
    uint32_t groupNumber;
    int32_t chunkType;
    int32_t chunkState;
    LogicalDriveC* consumer = nullptr;
};

class HardDriveChunk : public ChunkC {
public:
    HardDriveChunk(HardDriveC* drive, uint64_t startBlock, uint64_t blockCount, int32_t chunkType,
                   uint32_t groupNumber, int32_t chunkState);
    ~HardDriveChunk() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // The chunk attributes, then channelID and deviceID of the drive.
    void writeAttributes(AttributeWriter& writer) const override;
    void releaseHolder() override;

    HardDriveC* getDrive() const { return drive; }

private:
    HardDriveC* drive;
    uint32_t channelId;
    uint32_t deviceId;
};

class HardDriveDataChunk : public HardDriveChunk {
public:
    // Also listed under the consumer, which owns it; a drive in device state 0 goes to state 1.
    HardDriveDataChunk(LogicalDriveC* consumer, HardDriveC* drive, uint64_t startBlock, uint64_t blockCount,
                       uint32_t groupNumber, int32_t chunkState, int32_t chunkType);
    ~HardDriveDataChunk() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // The hard-drive chunk attributes, then consumerLogicalID.
    void writeAttributes(AttributeWriter& writer) const override;
};

class LogicalDriveChunk : public ChunkC {
public:
    LogicalDriveChunk(LogicalDriveC* drive, uint64_t startBlock, uint64_t blockCount, int32_t chunkType,
                      uint32_t groupNumber, int32_t chunkState);
    ~LogicalDriveChunk() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // The chunk attributes, then logicalDriveID of the holding logical drive.
    void writeAttributes(AttributeWriter& writer) const override;
    void releaseHolder() override;

    LogicalDriveC* getDrive() const { return drive; }

private:
    LogicalDriveC* drive;
    uint32_t logicalDriveId;
};

// The link between a volume of logical drives (the consumer) and one of its members (the holder).
class LogicalDriveDataChunk : public LogicalDriveChunk {
public:
    // Chunk type 0; also listed under the consumer, which owns it.
    LogicalDriveDataChunk(LogicalDriveC* consumer, LogicalDriveC* member, uint64_t startBlock, uint64_t blockCount,
                          uint32_t groupNumber, int32_t chunkState);
    ~LogicalDriveDataChunk() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // The logical-drive chunk attributes, then consumerLogicalID.
    void writeAttributes(AttributeWriter& writer) const override;
};
