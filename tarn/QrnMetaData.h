// The array metadata record every member drive of a Tarn array carries (and the controller answers for a
// whole array): the record, its member views and the commands that read and write it.
//
// Record layout (little-endian), 128 + 20 * m bytes for a controller with m member slots:
//   0 signature "CORVANE ARRAY" (16, zero-padded)   16-19 bytes 16, 17, 18 and the flags byte
//   20 name (16, zero-padded, not always terminated) 36 unique id   40 creation time   44 data size
//   48, 52, 56 words   60 index of the member this copy is on   62 member count
//   64, 66, 68 words   70 stripe field   72-74 bytes   75 priority code   84 twice the stripe size
//   86 mirror flag   88, 89 bytes   92 + 20 i member i
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tarn/Win32Command.h"

// A view on one 20-byte member entry of a record; valid while the record lives.
class QrnStoredMember {
public:
    static constexpr int kSize = 20;

    explicit QrnStoredMember(uint8_t* entry);
    ~QrnStoredMember();
    QrnStoredMember(const QrnStoredMember&) = delete;
    QrnStoredMember& operator=(const QrnStoredMember&) = delete;

    uint16_t getWord0() const;
    uint16_t getWord2() const;
    void setWord0(uint16_t value);
    void setWord2(uint16_t value);
    uint32_t getBlockCount() const;
    uint32_t getStartBlock() const;
    uint32_t getLastBlock() const;
    uint16_t getChannel() const;
    uint16_t getDevice() const;
    void setBlockCount(uint32_t value);
    void setStartBlock(uint32_t value);
    void setLastBlock(uint32_t value);
    void setChannel(uint16_t value);
    void setDevice(uint16_t value);

private:
    uint8_t* entry;
};

class QrnMetaData {
public:
    static constexpr int kFixedSize = 128;
    static constexpr int kMembersOffset = 92;
    static constexpr int kMemberViews = 16;
    static constexpr char kSignature[] = "CORVANE ARRAY";

    // The record size for m member slots.
    static int recordSize(int members) { return kFixedSize + QrnStoredMember::kSize * members; }

    // A zero-filled record of `size` bytes for a controller with `capacity` member slots.
    QrnMetaData(int size, uint8_t capacity);
    ~QrnMetaData();
    QrnMetaData(const QrnMetaData&) = delete;
    QrnMetaData& operator=(const QrnMetaData&) = delete;

    int getSize() const { return size; }
    uint8_t getCapacity() const { return capacity; }
    const uint8_t* getBytes() const { return record.data(); }

    // Fills the record from `size` bytes, copies it out, zero-fills it.
    void copyFrom(const void* bytes);
    void copyTo(void* bytes) const;
    void clear();

    // 16 bytes each way.
    void getSignature(char out[16]) const;
    void setSignature(const char* signature);
    // The name field as text (at most 16 characters); setName zero-fills the field and stores at most 16
    // characters, without a terminator when the name fills the field.
    std::string getName() const;
    void setName(const char* name);

    uint8_t getByte16() const { return u8(16); }
    void setByte16(uint8_t v) { set8(16, v); }
    uint8_t getByte17() const { return u8(17); }
    void setByte17(uint8_t v) { set8(17, v); }
    uint8_t getByte18() const { return u8(18); }
    void setByte18(uint8_t v) { set8(18, v); }
    uint8_t getFlags() const { return u8(19); }
    void setFlags(uint8_t v) { set8(19, v); }
    uint32_t getUniqueID() const { return u32(36); }
    void setUniqueID(uint32_t v) { set32(36, v); }
    uint32_t getCreationTime() const { return u32(40); }
    void setCreationTime(uint32_t v) { set32(40, v); }
    uint32_t getDataSize() const { return u32(44); }
    void setDataSize(uint32_t v) { set32(44, v); }
    uint32_t getWord48() const { return u32(48); }
    void setWord48(uint32_t v) { set32(48, v); }
    uint32_t getWord52() const { return u32(52); }
    void setWord52(uint32_t v) { set32(52, v); }
    uint32_t getWord56() const { return u32(56); }
    void setWord56(uint32_t v) { set32(56, v); }
    uint16_t getMemberIndex() const { return u16(60); }
    void setMemberIndex(uint16_t v) { set16(60, v); }
    uint16_t getMemberCount() const { return u16(62); }
    void setMemberCount(uint16_t v) { set16(62, v); }
    uint16_t getWord64() const { return u16(64); }
    void setWord64(uint16_t v) { set16(64, v); }
    uint16_t getWord66() const { return u16(66); }
    void setWord66(uint16_t v) { set16(66, v); }
    uint16_t getWord68() const { return u16(68); }
    void setWord68(uint16_t v) { set16(68, v); }
    uint16_t getStripeField() const { return u16(70); }
    void setStripeField(uint16_t v) { set16(70, v); }
    uint8_t getByte72() const { return u8(72); }
    void setByte72(uint8_t v) { set8(72, v); }
    uint8_t getByte73() const { return u8(73); }
    void setByte73(uint8_t v) { set8(73, v); }
    uint8_t getByte74() const { return u8(74); }
    void setByte74(uint8_t v) { set8(74, v); }
    uint8_t getPriority() const { return u8(75); }
    void setPriority(uint8_t v) { set8(75, v); }
    uint16_t getStripeSize2() const { return u16(84); }
    void setStripeSize2(uint16_t v) { set16(84, v); }
    uint16_t getMirrorFlag() const { return u16(86); }
    void setMirrorFlag(uint16_t v) { set16(86, v); }
    uint8_t getByte88() const { return u8(88); }
    void setByte88(uint8_t v) { set8(88, v); }
    uint8_t getByte89() const { return u8(89); }
    void setByte89(uint8_t v) { set8(89, v); }

    // A fresh view on member i (0..15), replacing and deleting the view this slot handed out before; null
    // for any other i and for an entry that does not lie wholly inside the record, whatever member count
    // the record claims. The record keeps ownership of the view.
    QrnStoredMember* getMember(int i);

private:
    uint8_t u8(int offset) const { return record[static_cast<size_t>(offset)]; }
    uint16_t u16(int offset) const;
    uint32_t u32(int offset) const;
    void set8(int offset, uint8_t v) { record[static_cast<size_t>(offset)] = v; }
    void set16(int offset, uint16_t v);
    void set32(int offset, uint32_t v);

    int size;
    uint8_t capacity;
    // At least the fixed part, so every field accessor stays inside it even for a short record.
    std::vector<uint8_t> record;
    std::unique_ptr<QrnStoredMember> members[kMemberViews];
};

// Reads a record of s bytes from an array or logical-drive path (readFromArray) or from a drive
// (readFromDevice). On success the s bytes (at most the record's size) are copied into the record; a
// failed read leaves it unchanged.
class QrnReadMetaData : public Win32QuorinCommand {
public:
    QrnReadMetaData(int adapterNumber, LDPath path, int recordSize);
    ~QrnReadMetaData() override;
    Ret readFromArray(QrnMetaData& out);
    Ret readFromDevice(QrnMetaData& out);

private:
    Ret read(uint8_t opcode, QrnMetaData& out, const Traces& traces);
    int recordSize;
};

// Writes a record to a drive. The data area is the record rounded up to whole 512-byte blocks; the
// CDB's length carries that size plus 1 when the record is not a multiple of 512 bytes.
class QrnWriteMetaData : public Win32QuorinCommand {
public:
    QrnWriteMetaData(int adapterNumber, LDPath path, int recordSize);
    ~QrnWriteMetaData() override;
    Ret writeToDevice(const QrnMetaData& record);

    static int dataAreaFor(int recordSize);
    static uint16_t cdbLengthFor(int recordSize);

private:
    int recordSize;
};
