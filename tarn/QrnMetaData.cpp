/*
 * Keeps a metadata record as one byte buffer and moves it to and from drives in Quorin packets.
 * Field accessors work on fixed offsets in that buffer, and member views hold bare pointers into
 * it, so a change through a view lands in the record at once; this relies on the buffer keeping
 * its length after construction. The read command sends first and merges the answer into the
 * caller's record only on success, while the write command fills its data area between building
 * and sending the packet.
 */
#include "tarn/QrnMetaData.h"

#include <algorithm>
#include <cstring>

#include "storlib/Debug.h"
#include "tarn/ByteOrder.h"

using namespace tarnbytes;

// ---------------------------------------------------------------------------------------------------
// Member views

QrnStoredMember::QrnStoredMember(uint8_t* entry_) : entry(entry_) { traceConstruct("QrnStoredMember command"); }
QrnStoredMember::~QrnStoredMember() { traceDestruct("QrnStoredMember command"); }

uint16_t QrnStoredMember::getWord0() const { return get16(entry + 0); }
uint16_t QrnStoredMember::getWord2() const { return get16(entry + 2); }
void QrnStoredMember::setWord0(uint16_t value) { put16(entry + 0, value); }
void QrnStoredMember::setWord2(uint16_t value) { put16(entry + 2, value); }
uint32_t QrnStoredMember::getBlockCount() const { return get32(entry + 4); }
uint32_t QrnStoredMember::getStartBlock() const { return get32(entry + 8); }
uint32_t QrnStoredMember::getLastBlock() const { return get32(entry + 12); }
uint16_t QrnStoredMember::getChannel() const { return get16(entry + 16); }
uint16_t QrnStoredMember::getDevice() const { return get16(entry + 18); }
void QrnStoredMember::setBlockCount(uint32_t value) { put32(entry + 4, value); }
void QrnStoredMember::setStartBlock(uint32_t value) { put32(entry + 8, value); }
void QrnStoredMember::setLastBlock(uint32_t value) { put32(entry + 12, value); }
void QrnStoredMember::setChannel(uint16_t value) { put16(entry + 16, value); }
void QrnStoredMember::setDevice(uint16_t value) { put16(entry + 18, value); }

// ---------------------------------------------------------------------------------------------------
// The record

QrnMetaData::QrnMetaData(int size_, uint8_t capacity_)
    : size(std::max(size_, 0)),
      capacity(capacity_),
      record(static_cast<size_t>(std::max(size, kFixedSize)), 0) {
    // size keeps the requested length even when the buffer is longer: with size 100 the buffer has
    // 128 bytes, but copyFrom and copyTo still move 100.
    traceConstruct("QrnMetaData object");
}

QrnMetaData::~QrnMetaData() {
    for (auto& view : members) view.reset();
    traceDestruct("QrnMetaData object");
}

// The source must hold at least size bytes. A null source leaves the record as it was.
void QrnMetaData::copyFrom(const void* bytes) {
    if (bytes != nullptr) std::memcpy(record.data(), bytes, static_cast<size_t>(size));
}

void QrnMetaData::copyTo(void* bytes) const {
    if (bytes != nullptr) std::memcpy(bytes, record.data(), static_cast<size_t>(size));
}

void QrnMetaData::clear() { std::fill(record.begin(), record.end(), 0); }

void QrnMetaData::getSignature(char out[16]) const { std::memcpy(out, record.data(), 16); }

void QrnMetaData::setSignature(const char* signature) {
    if (signature != nullptr) std::memcpy(record.data(), signature, 16);
}

// strnlen stops at 16 because a name that fills the field has no terminator, and the bytes after
// it belong to the unique id.
std::string QrnMetaData::getName() const {
    const char* name = reinterpret_cast<const char*>(record.data() + 20);
    return std::string(name, strnlen(name, 16));
}

void QrnMetaData::setName(const char* name) {
    // Zeroing first keeps the tail of a longer old name from showing behind a shorter new one; a
    // null name thus just empties the field.
    std::memset(record.data() + 20, 0, 16);
    if (name != nullptr) std::memcpy(record.data() + 20, name, strnlen(name, 16));
}

uint16_t QrnMetaData::u16(int offset) const { return get16(record.data() + offset); }
uint32_t QrnMetaData::u32(int offset) const { return get32(record.data() + offset); }
void QrnMetaData::set16(int offset, uint16_t v) { put16(record.data() + offset, v); }
void QrnMetaData::set32(int offset, uint32_t v) { put32(record.data() + offset, v); }

QrnStoredMember* QrnMetaData::getMember(int i) {
    if (i < 0 || i >= kMemberViews) return nullptr;
    const int offset = kMembersOffset + QrnStoredMember::kSize * i;
    // The test uses the byte size, not the capacity. In a 228-byte record, entry 5 ends at 92 +
    // 100 + 20 = 212 and is handed out, while entry 6 would end at 232 and gives null.
    if (offset + QrnStoredMember::kSize > size) return nullptr;
    // This ends the life of the earlier view for the same index, so callers must not keep a
    // pointer across a second call with that i.
    members[i].reset();
    members[i] = std::make_unique<QrnStoredMember>(record.data() + offset);
    return members[i].get();
}

// ---------------------------------------------------------------------------------------------------
// Read and write commands

QrnReadMetaData::QrnReadMetaData(int adapter, LDPath path, int recordSize_)
    : Win32QuorinCommand(adapter, path, recordSize_), recordSize(std::max(recordSize_, 0)) {
    traceConstruct("QrnReadMetaData command");
}

QrnReadMetaData::~QrnReadMetaData() { traceDestruct("QrnReadMetaData command"); }

Ret QrnReadMetaData::read(uint8_t opcode, QrnMetaData& out, const Traces& traces) {
    Packet p;
    p.direction = kDataIn;
    p.cdb[0] = opcode;
    p.cdb[2] = 1;
    put16be(p.cdb + 7, static_cast<uint16_t>(recordSize));
    buildPacket(p);
    sendTraced(traces);
    if (isOK()) {
        // The copy starts from the present record because copyFrom replaces all its bytes. If the
        // command reads 228 bytes into a 448-byte record, bytes 228 to 447 therefore keep their
        // old values.
        std::vector<uint8_t> copy(static_cast<size_t>(out.getSize()), 0);
        out.copyTo(copy.data());
        std::memcpy(copy.data(), getData(), static_cast<size_t>(std::min(recordSize, out.getSize())));
        out.copyFrom(copy.data());
    }
    return result;
}

Ret QrnReadMetaData::readFromArray(QrnMetaData& out) {
    Traces t;
    t.inputTitle = "\n\nInput buffer\n";
    t.inputFormat = DumpFormat::Bytes8;
    t.resultFormat = "Result of ReadMetaData page retrieval = %d\n";
    t.outputTitle = "QrnReadMetaData (readFromArray) output buffer\n";
    t.outputBytes = recordSize;
    return read(0x5A, out, t);
}

Ret QrnReadMetaData::readFromDevice(QrnMetaData& out) {
    Traces t;
    t.inputTitle = "\n\nInput buffer\n";
    t.inputFormat = DumpFormat::Bytes8;
    t.resultFormat = "Result of page retrieval = %d\n";
    t.outputTitle = "QrnReadMetaData (readFromDevice) output buffer\n";
    t.outputBytes = recordSize;
    return read(0x98, out, t);
}

int QrnWriteMetaData::dataAreaFor(int recordSize) {
    // Rounds up, with one block as the minimum: 0, 228 and 512 give 512 bytes, 513 gives 1024.
    const int blocks = std::max((recordSize + 511) / 512, 1);
    return blocks * 512;
}

uint16_t QrnWriteMetaData::cdbLengthFor(int recordSize) {
    // The area is a multiple of 512, so the added 1 never disturbs the size: 228 gives 513, 512
    // gives 512.
    return static_cast<uint16_t>(dataAreaFor(recordSize) + (recordSize % 512 != 0 ? 1 : 0));
}

QrnWriteMetaData::QrnWriteMetaData(int adapter, LDPath path, int recordSize_)
    : Win32QuorinCommand(adapter, path, dataAreaFor(std::max(recordSize_, 0))), recordSize(std::max(recordSize_, 0)) {
    traceConstruct("QrnWriteMetaData command");
}

QrnWriteMetaData::~QrnWriteMetaData() { traceDestruct("QrnWriteMetaData command"); }

Ret QrnWriteMetaData::writeToDevice(const QrnMetaData& record) {
    Packet p;
    p.direction = kDataOut;
    p.cdb[0] = 0x99;
    put16be(p.cdb + 7, cdbLengthFor(recordSize));
    buildPacket(p);
    std::vector<uint8_t> bytes(static_cast<size_t>(record.getSize()), 0);
    record.copyTo(bytes.data());
    // The smaller size bounds the copy, so neither the local buffer nor the data area is overrun
    // when the two differ.
    std::memcpy(getData(), bytes.data(), static_cast<size_t>(std::min(recordSize, record.getSize())));
    Traces t;
    t.inputTitle = "QrnWriteMetaData input buffer\n";
    t.inputBytes = kDataOffset + recordSize;
    t.resultFormat = "Result of QrnWriteMetaData writeToDevice operation = %d\n";
    return sendTraced(t);
}
