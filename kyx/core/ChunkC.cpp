/*
 * Implements extents of drives as nodes that can sit in two child lists at once. The base
 * constructor lists a chunk under its holder with the parent link, and the data chunks then list
 * themselves under their consumer without it. The destructor leaves both lists. When a holder goes
 * away first, releaseHolder copies the holder's ids into the chunk and cuts the link, so that
 * attributes can still be written afterwards from the copies.
 */
#include "kyx/core/ChunkC.h"

#include "kyx/core/AttributeWriter.h"
#include "kyx/core/LogicalDriveC.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "storlib/Addr.h"
#include "storlib/Debug.h"

// ---- ChunkC ---------------------------------------------------------------------------------------------

ChunkC::ChunkC(StorObjectC* parent, uint64_t startBlock, uint64_t blockCount, int32_t chunkType,
               uint32_t groupNumber, int32_t chunkState)
    : startBlock(startBlock),
      blockCount(blockCount),
      groupNumber(groupNumber),
      chunkType(chunkType),
      chunkState(chunkState) {
    traceConstruct("ChunkC");
    // Passing true makes the parent the chunk's holder, the node getParent returns from now on.
    // The derived parts are not built yet at this point, so addChild must not count on their
    // overrides.
    if (parent != nullptr) parent->addChild(this, true);
}

ChunkC::~ChunkC() {
    traceDestruct("ChunkC");
    // An owner deleting its children has emptied its list already; these only matter for a chunk deleted
    // on its own or by the other list's node.
    if (StorObjectC* holder = getParent()) holder->removeChild(this);
    // Only setConsumer changes this pointer, so a consumer has to be still alive when its chunk is
    // destroyed.
    if (consumer != nullptr) consumer->removeChild(this);
}

bool ChunkC::isInstanceOf(const char* name) const {
    return sameName(name, "Chunk") || StorObjectC::isInstanceOf(name);
}

const char* ChunkC::typeName() const { return "Chunk"; }

void ChunkC::writeAttributes(AttributeWriter& writer) const {
    StorObjectC::writeAttributes(writer);
    // The id drops the upper half of the start block: block 4294969344 (0x100000800) gives chunk
    // id 2048 (0x800). Chunks whose starts lie a multiple of 2^32 blocks apart therefore share an
    // id, and startBlock, written in full, tells them apart.
    writer.writeUnsigned64("chunkID", getChunkId());
    writer.writeUnsigned64("startBlock", startBlock);
    writer.writeUnsigned64("numBlocks", blockCount);
    writer.writeUnsigned64("groupNum", groupNumber);
    writer.writeSigned64("chunkType", chunkType);
    writer.writeSigned64("chunkState", chunkState);
}

StorObjectC* ChunkC::addToAddr(Addr& addr) const {
    addr.setChunkID(getChunkId());
    return getParent();
}

// The holder is looked up through the parent link, so its list is left before the link is cleared.
// Afterwards the destructor finds no holder and does not touch the departed node.
void ChunkC::releaseHolder() {
    if (StorObjectC* holder = getParent()) holder->removeChild(this);
    setParentNode(nullptr);
}

// Passing false keeps the parent link on the holder, which addToAddr, releaseHolder and the
// destructor reach through getParent. The data chunk constructors call this once; it does not
// itself take the chunk out of an earlier consumer's list.
void ChunkC::setConsumer(LogicalDriveC* drive) {
    consumer = drive;
    if (drive != nullptr) drive->addChild(this, false);
}

// ---- HardDriveChunk -------------------------------------------------------------------------------------

HardDriveChunk::HardDriveChunk(HardDriveC* drive, uint64_t startBlock, uint64_t blockCount, int32_t chunkType,
                               uint32_t groupNumber, int32_t chunkState)
    : ChunkC(drive, startBlock, blockCount, chunkType, groupNumber, chunkState),
      drive(drive),
      channelId(Addr::kUnset),
      deviceId(Addr::kUnset) {
    // channelId and deviceId stay unset while the drive is there, since writeAttributes asks the
    // drive itself; releaseHolder fills them in.
    traceConstruct("HardDriveChunk");
}

HardDriveChunk::~HardDriveChunk() { traceDestruct("HardDriveChunk"); }

bool HardDriveChunk::isInstanceOf(const char* name) const {
    return sameName(name, "HardDriveChunk") || ChunkC::isInstanceOf(name);
}

const char* HardDriveChunk::typeName() const { return "HardDriveChunk"; }

void HardDriveChunk::writeAttributes(AttributeWriter& writer) const {
    ChunkC::writeAttributes(writer);
    writer.writeUnsigned64("channelID", drive != nullptr ? drive->getChannelId() : channelId);
    writer.writeUnsigned64("deviceID", drive != nullptr ? drive->getDeviceId() : deviceId);
}

// The ids must be copied before drive is cleared, and the drive must still be able to answer for
// them when this is called. A second call finds drive null and keeps the copies from the first.
void HardDriveChunk::releaseHolder() {
    if (drive != nullptr) {
        channelId = drive->getChannelId();
        deviceId = drive->getDeviceId();
        drive = nullptr;
    }
    ChunkC::releaseHolder();
}

// The last three arguments come in a different order from the base class, which takes chunkType,
// groupNumber, chunkState. All are integers, so a swapped call can compile unnoticed.
HardDriveDataChunk::HardDriveDataChunk(LogicalDriveC* consumer, HardDriveC* drive, uint64_t startBlock,
                                       uint64_t blockCount, uint32_t groupNumber, int32_t chunkState,
                                       int32_t chunkType)
    : HardDriveChunk(drive, startBlock, blockCount, chunkType, groupNumber, chunkState) {
    traceConstruct("HardDriveDataChunk");
    setConsumer(consumer);
    // Only state 0 is moved on to 1; a drive in any other state keeps it when it gains a data
    // chunk.
    if (drive != nullptr && drive->getDeviceState() == 0) drive->setDeviceState(1);
}

HardDriveDataChunk::~HardDriveDataChunk() { traceDestruct("HardDriveDataChunk"); }

bool HardDriveDataChunk::isInstanceOf(const char* name) const {
    return sameName(name, "HardDriveDataChunk") || HardDriveChunk::isInstanceOf(name);
}

const char* HardDriveDataChunk::typeName() const { return "HardDriveDataChunk"; }

void HardDriveDataChunk::writeAttributes(AttributeWriter& writer) const {
    HardDriveChunk::writeAttributes(writer);
    writer.writeUnsigned64("consumerLogicalID",
                           getConsumer() != nullptr ? getConsumer()->getLogicalDriveId() : Addr::kUnset);
}

// ---- LogicalDriveChunk ----------------------------------------------------------------------------------

LogicalDriveChunk::LogicalDriveChunk(LogicalDriveC* drive, uint64_t startBlock, uint64_t blockCount,
                                     int32_t chunkType, uint32_t groupNumber, int32_t chunkState)
    : ChunkC(drive, startBlock, blockCount, chunkType, groupNumber, chunkState),
      drive(drive),
      logicalDriveId(Addr::kUnset) {
    traceConstruct("LogicalDriveChunk");
}

LogicalDriveChunk::~LogicalDriveChunk() { traceDestruct("LogicalDriveChunk"); }

bool LogicalDriveChunk::isInstanceOf(const char* name) const {
    return sameName(name, "LogicalDriveChunk") || ChunkC::isInstanceOf(name);
}

const char* LogicalDriveChunk::typeName() const { return "LogicalDriveChunk"; }

void LogicalDriveChunk::writeAttributes(AttributeWriter& writer) const {
    ChunkC::writeAttributes(writer);
    writer.writeUnsigned64("logicalDriveID", drive != nullptr ? drive->getLogicalDriveId() : logicalDriveId);
}

// Works as HardDriveChunk::releaseHolder does, with the logical drive id as the one value to save.
void LogicalDriveChunk::releaseHolder() {
    if (drive != nullptr) {
        logicalDriveId = drive->getLogicalDriveId();
        drive = nullptr;
    }
    ChunkC::releaseHolder();
}

// Consumer and member have the same type, so their order matters: the member becomes the holder
// with the parent link, and an address walk from the chunk goes to the member, not to the
// consuming volume.
LogicalDriveDataChunk::LogicalDriveDataChunk(LogicalDriveC* consumer, LogicalDriveC* member, uint64_t startBlock,
                                             uint64_t blockCount, uint32_t groupNumber, int32_t chunkState)
    : LogicalDriveChunk(member, startBlock, blockCount, 0, groupNumber, chunkState) {
    traceConstruct("LogicalDriveDataChunk");
    setConsumer(consumer);
}

LogicalDriveDataChunk::~LogicalDriveDataChunk() { traceDestruct("LogicalDriveDataChunk"); }

bool LogicalDriveDataChunk::isInstanceOf(const char* name) const {
    return sameName(name, "LogicalDriveDataChunk") || LogicalDriveChunk::isInstanceOf(name);
}

const char* LogicalDriveDataChunk::typeName() const { return "LogicalDriveDataChunk"; }

void LogicalDriveDataChunk::writeAttributes(AttributeWriter& writer) const {
    LogicalDriveChunk::writeAttributes(writer);
    // For a chunk of member 3 in volume 7 the base class has written logicalDriveID 3, and this
    // adds consumerLogicalID 7.
    writer.writeUnsigned64("consumerLogicalID",
                           getConsumer() != nullptr ? getConsumer()->getLogicalDriveId() : Addr::kUnset);
}
