/*
 * Builds SCSI requests and answers questions about their direction and size. A builder zeroes the
 * command block, fills in the opcode and parameters, sizes the data buffer, sets the direction and
 * prepares the sense buffer. The direction then decides what IsRead, IsWrite and
 * getMaxTransferLength report, so it has to agree with the buffer that was filled.
 */
#include "storlib/SCSICommand.h"

#include <cstring>

SCSICommand::SCSICommand(const Buffer& cdb, EnumDirection dir) : direction(dir), scsiCmd(cdb) {}

bool SCSICommand::IsRead() const {
    return direction == DIRECTION_IN || direction == DIRECTION_BOTH || direction == DIRECTION_IN_WITH_SENSE;
}

bool SCSICommand::IsWrite() const {
    return direction == DIRECTION_OUT || direction == DIRECTION_BOTH || direction == DIRECTION_OUT_WITH_SENSE;
}

// A request in both directions counts the larger buffer, not the sum: 512 bytes in and 64 out give
// 512. Directions without data give 0.
uint32_t SCSICommand::getMaxTransferLength() const {
    switch (direction) {
        case DIRECTION_IN:
        case DIRECTION_IN_WITH_SENSE:
            return readData.Size();
        case DIRECTION_OUT:
        case DIRECTION_OUT_WITH_SENSE:
            return writeData.Size();
        case DIRECTION_BOTH:
            return readData.Size() > writeData.Size() ? readData.Size() : writeData.Size();
        default:
            return 0;
    }
}

// Clearing matters on reuse, since the builders skip bytes that should be zero and an earlier
// command's values would otherwise be sent.
void SCSICommand::sizeZeroed(Buffer& b, uint32_t length) {
    b.Alloc(length, true);
    b.Clear();
}

void SCSICommand::prepareCdb(uint32_t length) { sizeZeroed(scsiCmd, length); }

void SCSICommand::prepareSense(uint32_t length) { sizeZeroed(senseData, length); }

void SCSICommand::initInquiry(uint8_t page) {
    prepareCdb(6);
    scsiCmd[0] = 0x12;
    if (page != 0) {
        // Page 0 here means the standard inquiry, so the vital-page bit is set only for other
        // pages. The overload with evpd can ask for vital page 0 itself.
        scsiCmd[1] = 0x01;
        scsiCmd[2] = page;
    }
    scsiCmd[4] = 0xFF;
    sizeZeroed(readData, 255);
    direction = DIRECTION_IN_WITH_SENSE;
    prepareSense(kSenseSize);
}

void SCSICommand::initInquiry(uint8_t page, uint32_t length, bool evpd) {
    prepareCdb(6);
    scsiCmd[0] = 0x12;
    scsiCmd[1] = evpd ? 0x01 : 0x00;
    if (page != 0) scsiCmd[2] = page;
    // The length goes in high byte first: 0x0124 becomes 0x01 and 0x24.
    scsiCmd[3] = static_cast<uint8_t>(length >> 8);
    scsiCmd[4] = static_cast<uint8_t>(length);
    sizeZeroed(readData, length);
    direction = DIRECTION_IN_WITH_SENSE;
    prepareSense(length);
}

void SCSICommand::initTestUnitReady() {
    // TEST UNIT READY has opcode 0, so the zeroed block is already the complete command.
    prepareCdb(6);
    direction = DIRECTION_NONE_WITH_SENSE;
    prepareSense(kSenseSize);
}

void SCSICommand::initModeSense(uint8_t page) {
    prepareCdb(6);
    scsiCmd[0] = 0x1A;
    scsiCmd[1] = 0x08;
    scsiCmd[2] = page;
    scsiCmd[4] = 0xFF;
    sizeZeroed(readData, 255);
    direction = DIRECTION_IN_WITH_SENSE;
    prepareSense(kSenseSize);
}

void SCSICommand::initModeSelect(uint8_t length, const void* data) {
    prepareCdb(6);
    scsiCmd[0] = 0x15;
    // Sets the page-format and save-pages bits, asking the device to keep the new values.
    scsiCmd[1] = 0x11;
    scsiCmd[4] = length;
    sizeZeroed(writeData, length);
    if (data != nullptr && length != 0) std::memcpy(writeData.Ptr(), data, length);
    direction = DIRECTION_OUT_WITH_SENSE;
    prepareSense(kSenseSize);
}

namespace {
void putReadWrite10(Buffer& cdb, uint8_t opcode, uint32_t lba, uint32_t blocks, bool fua) {
    cdb[0] = opcode;
    if (fua) cdb[1] = 0x08;
    // LBA and block count are big-endian. Bytes 6 and 9 are not written and stay zero from
    // prepareCdb.
    cdb[2] = static_cast<uint8_t>(lba >> 24);
    cdb[3] = static_cast<uint8_t>(lba >> 16);
    cdb[4] = static_cast<uint8_t>(lba >> 8);
    cdb[5] = static_cast<uint8_t>(lba);
    cdb[7] = static_cast<uint8_t>(blocks >> 8);
    cdb[8] = static_cast<uint8_t>(blocks);
}
}  // namespace

bool SCSICommand::initRead(uint32_t lba, uint32_t blocks, bool fua) {
    // This test also bounds the size computed below: 65535 * 512 = 33553920 fits easily in 32
    // bits.
    if (blocks > kMaxBlocks) return false;
    prepareCdb(10);
    putReadWrite10(scsiCmd, 0x28, lba, blocks, fua);
    sizeZeroed(readData, blocks * kBlockSize);
    direction = DIRECTION_IN_WITH_SENSE;
    prepareSense(kSenseSize);
    return true;
}

bool SCSICommand::initWrite(uint32_t lba, uint32_t blocks, const void* data, bool fua) {
    if (blocks > kMaxBlocks) return false;
    prepareCdb(10);
    putReadWrite10(scsiCmd, 0x2A, lba, blocks, fua);
    const uint32_t bytes = blocks * kBlockSize;
    sizeZeroed(writeData, bytes);
    if (data != nullptr && bytes != 0) std::memcpy(writeData.Ptr(), data, bytes);
    direction = DIRECTION_OUT_WITH_SENSE;
    prepareSense(kSenseSize);
    return true;
}

void SCSICommand::initReadSES(uint8_t page, uint32_t length) {
    // Every CDB byte is written, so the block needs no zeroing.
    scsiCmd.Alloc(6, true);
    scsiCmd[0] = 0x1C;
    scsiCmd[1] = 0x01;
    scsiCmd[2] = page;
    scsiCmd[3] = static_cast<uint8_t>(length >> 8);
    scsiCmd[4] = static_cast<uint8_t>(length);
    scsiCmd[5] = 0;
    sizeZeroed(readData, length);
    direction = DIRECTION_IN_WITH_SENSE;
    prepareSense(kSenseSize);
}
