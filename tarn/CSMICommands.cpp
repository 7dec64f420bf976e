/*
 * Sends storage management requests to one adapter and decodes the answers from fixed offsets in
 * the command's own buffer. The three information queries send from their constructors, so their
 * getters can be used as soon as the object exists, once isOK has been checked. The segment
 * commands only size the buffer at construction; each read or write fills the request through
 * prepare and then sends it, so one object can serve several transfers up to its capacity.
 */
#include "tarn/CSMICommands.h"

#include <algorithm>
#include <cstring>

#include "storlib/Debug.h"
#include "storlib/PhysicalDevice.h"
#include "tarn/ByteOrder.h"
#include "tarn/QrnEnclosure.h"

using namespace tarnbytes;

// ---------------------------------------------------------------------------------------------------
// Phy information

CSMIGetPhyInfo::CSMIGetPhyInfo(int adapter) : Win32CSMICommand(adapter, kControlCode, kBufferSize) {
    traceConstruct("CSMIGetPhyInfo command");
    sendTraced("Result of CSMIGetPhyInfo page retrieval = %d\n", "\n\nOutput buffer (CSMIGetPhyInfo)\n", 256);
}

CSMIGetPhyInfo::~CSMIGetPhyInfo() { traceDestruct("CSMIGetPhyInfo command"); }

int CSMIGetPhyInfo::getPhyCount() const {
    // After a failure the count byte means nothing, and answering 0 also makes createPhy refuse
    // every index.
    if (!isOK()) return 0;
    // The clamp keeps entry reads inside the buffer: 32 entries of 64 bytes from offset 32 end
    // exactly at 2080, the buffer size.
    return std::min<int>(buffer[28], kMaxPhys);
}

// Only these exact bytes match; a value such as 0x11 answers 0, like no device.
int CSMIGetPhyInfo::attachedDeviceTypeCode(uint8_t byte) {
    switch (byte) {
        case 0x10: return 1;  // end device
        case 0x20: return 2;  // edge expander
        case 0x30: return 3;  // fanout expander
        default: return 0;
    }
}

SASPhy* CSMIGetPhyInfo::createPhy(int i) const {
    if (i < 0 || i >= getPhyCount()) return nullptr;
    // Entry 2, for example, starts at 32 + 64 * 2 = 160, with its own address at 172 and the
    // attached address at 208.
    const uint8_t* e = buffer.data() + kEntryOffset + kEntrySize * i;
    const std::string address = formatSASAddress(e + 12);
    const std::string attached = formatSASAddress(e + 48);
    // Bytes 30 and 31 each pack two values: the high halves are passed first, then the low halves,
    // so 0x98 gives 9 and 8.
    return new SASPhy(static_cast<uint8_t>(i), address.c_str(), e[2], e[3], e[56], attached.c_str(), e[38], e[39],
                      attachedDeviceTypeCode(e[36]), e[29], e[30] >> 4, e[31] >> 4, e[30] & 0x0F, e[31] & 0x0F,
                      e[32], false, 0, 0);
}

// ---------------------------------------------------------------------------------------------------
// Controller configurations

CSMISASCntlrConfig::CSMISASCntlrConfig(int adapter) : Win32CSMICommand(adapter, kControlCode, kBufferSize) {
    traceConstruct("CSMISASCntlrConfig command");
    sendTraced("Result of CSMISASCntlrConfig page retrieval = %d\n", "", 0);
}

CSMISASCntlrConfig::~CSMISASCntlrConfig() { traceDestruct("CSMISASCntlrConfig command"); }

// Checks neither offset nor result; the highest offset in use, 176, lies well within the 208
// bytes.
uint16_t CSMISASCntlrConfig::word(int offset) const { return get16(buffer.data() + offset); }

CSMIGetKvntControllerConfig::CSMIGetKvntControllerConfig(int adapter)
    : Win32CSMICommand(adapter, kControlCode, kBufferSize) {
    traceConstruct("CSMIGetKvntControllerConfig command");
    sendTraced("Result of CSMIGetKvntControllerConfig page retrieval = %d\n",
               "\n\nOutput buffer (CSMIGetKvntControllerConfig)\n", kBufferSize);
}

CSMIGetKvntControllerConfig::~CSMIGetKvntControllerConfig() { traceDestruct("CSMIGetKvntControllerConfig command"); }

uint16_t CSMIGetKvntControllerConfig::getIdentityWord(int i) const {
    if (i < 0 || i > 3) return 0;
    // The four words take offsets 28 to 35, so index 1 reads bytes 30 and 31; the byte after the
    // last word is the flash state.
    return get16(buffer.data() + 28 + 2 * i);
}

uint16_t CSMIGetKvntControllerConfig::getFlashManufacturerID() const { return get16(buffer.data() + 40); }

uint16_t CSMIGetKvntControllerConfig::getFlashDeviceID() const { return get16(buffer.data() + 42); }

// ---------------------------------------------------------------------------------------------------
// Non-volatile memory segments

CSMINVSegmentCommand::CSMINVSegmentCommand(int adapter, uint32_t code, int capacity_, int overhead)
    : Win32CSMICommand(adapter, code, std::max(capacity_, 0) + overhead), capacity(std::max(capacity_, 0)) {}

CSMINVSegmentCommand::~CSMINVSegmentCommand() = default;

// Both are needed: a request can be delivered and still report a failed segment operation in its
// own status field.
bool CSMINVSegmentCommand::isOK() const { return result.getReturn() == 0 && getSegmentStatus() == 0; }

uint32_t CSMINVSegmentCommand::getSegmentStatus() const { return get32(buffer.data() + 28); }

void CSMINVSegmentCommand::prepare(uint32_t segment, uint32_t offset, uint32_t length) {
    buildHeader();
    put32(buffer.data() + 32, segment);
    put32(buffer.data() + 36, offset);
    put32(buffer.data() + 40, length);
}

// The data starts at 44, so an overhead of 47 leaves three bytes after a full payload: capacity
// 512 makes a buffer of 559 with data up to 556. A negative capacity counts as 0.
CSMIWriteNVSegment::CSMIWriteNVSegment(int adapter, int capacity_)
    : CSMINVSegmentCommand(adapter, kControlCode, capacity_, 47) {
    traceConstruct("CSMIWriteNVSegment command");
}

CSMIWriteNVSegment::~CSMIWriteNVSegment() { traceDestruct("CSMIWriteNVSegment command"); }

Ret CSMIWriteNVSegment::write(uint32_t segment, uint32_t offset, uint32_t length, const void* data) {
    // This bound keeps the copy below inside the buffer. The refusal is also stored in the result,
    // so isOK turns false even after an earlier success.
    if (length > static_cast<uint32_t>(capacity)) {
        result = Ret(Ret::kNoSuchObject);
        return result;
    }
    prepare(segment, offset, length);
    // Null data or length 0 skips the copy, but the request is still sent.
    if (data != nullptr && length > 0) std::memcpy(buffer.data() + kDataOffset, data, length);
    return sendTraced("Result of CSMIWriteNVSegment page retrieval = %d\n", "\n\nOutput buffer (CSMIWriteNVSegment)\n",
                      kDataOffset);
}

// The data starts four bytes later than in the write command, hence 51 instead of 47 for the same
// three bytes to spare.
CSMIReadNVSegment::CSMIReadNVSegment(int adapter, int capacity_)
    : CSMINVSegmentCommand(adapter, kControlCode, capacity_, 51) {
    traceConstruct("CSMIReadNVSegment command");
}

CSMIReadNVSegment::~CSMIReadNVSegment() { traceDestruct("CSMIReadNVSegment command"); }

Ret CSMIReadNVSegment::read(uint32_t segment, uint32_t offset, uint32_t length) {
    if (length > static_cast<uint32_t>(capacity)) {
        result = Ret(Ret::kNoSuchObject);
        return result;
    }
    prepare(segment, offset, length);
    // The dump length covers the fields and the data read: 16 bytes give 64.
    return sendTraced("Result of CSMIReadNVSegment page retrieval = %d\n", "\n\nOutput buffer (CSMIReadNVSegment)\n",
                      static_cast<int>(kDataOffset + length));
}
