// One SCSI request: the command descriptor block, the data to send, the buffer for the data to receive,
// a sense-data buffer and the data direction. Transports read the direction and buffers, send the request
// and store the returned data and sense bytes back into the same object.
#pragma once

#include <cstdint>

#include "storlib/Buffer.h"
#include "storlib/Enums.h"

class SCSICommand {
public:
    static constexpr uint32_t kSenseSize = 255;
    static constexpr uint32_t kBlockSize = 512;
    // READ(10) and WRITE(10) carry a 16-bit block count.
    static constexpr uint32_t kMaxBlocks = 0xFFFF;

    SCSICommand() = default;
    SCSICommand(const Buffer& cdb, EnumDirection direction);
    SCSICommand(const SCSICommand&) = default;
    SCSICommand& operator=(const SCSICommand&) = default;

    EnumDirection getDirection() const { return direction; }
    Buffer& getScsiCmd() { return scsiCmd; }
    const Buffer& getScsiCmd() const { return scsiCmd; }
    uint32_t getScsiCmdSize() const { return scsiCmd.Size(); }
    Buffer& getReadData() { return readData; }
    const Buffer& getReadData() const { return readData; }
    Buffer& getWriteData() { return writeData; }
    const Buffer& getWriteData() const { return writeData; }
    Buffer& getSenseData() { return senseData; }
    const Buffer& getSenseData() const { return senseData; }
    void setReadData(const Buffer& b) { readData = b; }
    void setWriteData(const Buffer& b) { writeData = b; }
    void setSenseData(const Buffer& b) { senseData = b; }

    bool IsRead() const;
    bool IsWrite() const;
    // The number of data bytes the request moves, by direction.
    uint32_t getMaxTransferLength() const;

    // Builders of the standard commands the system issues itself. Each sizes the CDB, the data buffer it
    // names and a 255-byte sense buffer (all zeroed) and sets the direction; other buffers keep their
    // contents.
    void initInquiry(uint8_t page);
    void initInquiry(uint8_t page, uint32_t length, bool evpd);
    void initTestUnitReady();
    void initModeSense(uint8_t page);
    // data may be null for a zeroed parameter list.
    void initModeSelect(uint8_t length, const void* data);
    // READ(10)/WRITE(10) of 512-byte blocks. A block count above kMaxBlocks cannot be carried by the CDB:
    // the command is left untouched and false returned.
    bool initRead(uint32_t lba, uint32_t blocks, bool fua);
    bool initWrite(uint32_t lba, uint32_t blocks, const void* data, bool fua);
    // RECEIVE DIAGNOSTIC RESULTS for an enclosure services page.
    void initReadSES(uint8_t page, uint32_t length);

private:
    // Resizes the CDB to length bytes, zeroed.
    void prepareCdb(uint32_t length);
    void prepareSense(uint32_t length);
    static void sizeZeroed(Buffer& b, uint32_t length);

    EnumDirection direction = DIRECTION_IN;
    Buffer scsiCmd;
    Buffer readData;
    Buffer writeData;
    Buffer senseData;
};
