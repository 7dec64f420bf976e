/*
 * Drives SAF-TE and SES enclosures and reads or sets the port mode page of SAS drives, by wrapping
 * SCSI CDBs in the Quorin packet. Operations share one path: choose a length the data area and CDB
 * field can hold, fill a Packet, call buildPacket, copy in outgoing bytes, send, then parse
 * getData() if isOK(). Requests and answers use the same data area, and result holds the latest
 * outcome, so both must be used or saved before the next command. SAF-TE status and slot reads
 * depend on an earlier configuration read, and the phy list is read twice, first for its count and
 * then for its descriptors.
 */
#include "tarn/QrnEnclosure.h"

#include <algorithm>
#include <cstring>

#include "storlib/Debug.h"
#include "storlib/Enclosure.h"
#include "storlib/PhysicalDevice.h"
#include "tarn/ByteOrder.h"

using namespace tarnbytes;

namespace {
constexpr uint16_t kEnclosureTimeout = 5;
constexpr char kPageResult[] = "Result of page retrieval = %d\n";
}  // namespace

std::string formatSASAddress(const uint8_t* b) {
    // Eight bytes at two digits each plus the terminator. The bytes are unsigned, so none prints
    // wider than two digits, and the zero padding keeps 0x05 as 05 instead of shortening the text.
    char text[17];
    snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    return text;
}

// ---------------------------------------------------------------------------------------------------
// SAF-TE

QrnSafteCommand::QrnSafteCommand(int adapter, LDPath path, int dataSize, bool readFlag)
    : Win32QuorinCommand(adapter, path, dataSize) {
    traceConstruct("QrnSafteCommand command");
    // Without readFlag neither block exists yet: getSafteConfig creates the configuration on
    // demand, and getSafteStatus refuses until that has happened. identify stays refused for the
    // life of the object, because readOK is set in this constructor and nowhere else.
    if (!readFlag) return;
    readAttempted = true;
    config = std::make_unique<SafteConfig>();
    status = std::make_unique<SafteStatus>();
    // The configuration must come first, since it supplies the length of the status buffer and the
    // layout to parse it with. The outcome is kept apart from result, which later commands
    // overwrite, so that identify can still report why construction failed.
    constructionResult = getSafteConfig();
    if (constructionResult.getReturn() == 0) constructionResult = getSafteStatus();
    readOK = constructionResult.getReturn() == 0;
}

QrnSafteCommand::~QrnSafteCommand() { traceDestruct("QrnSafteCommand command"); }

Ret QrnSafteCommand::readBuffer(uint8_t bufferID, int length, const char* inputTitle, const char* resultFormat,
                                const char* outputTitle) {
    // The cut length is also left in inLength, and the callers parse that many bytes rather than
    // the number they asked for. A negative length becomes 0.
    length = std::clamp(length, 0, getDataSize());
    inLength = length;
    Packet p;
    p.direction = kDataIn;
    p.cdb[0] = 0x3C;
    p.cdb[1] = 0x01;
    p.cdb[2] = bufferID;
    // Allocation length in bytes 6-8; every length this enclosure reports fits byte 8 alone.
    p.cdb[6] = static_cast<uint8_t>(length >> 16);
    p.cdb[7] = static_cast<uint8_t>(length >> 8);
    p.cdb[8] = static_cast<uint8_t>(length);
    p.cdbLength = 10;
    p.timeout = kEnclosureTimeout;
    buildPacket(p);
    Traces t;
    t.inputTitle = inputTitle;
    t.resultFormat = resultFormat;
    t.outputTitle = outputTitle;
    t.outputBytes = length;
    return sendTraced(t);
}

Ret QrnSafteCommand::writeBuffer(const uint8_t* bytes, int length, const char* inputTitle) {
    length = std::clamp(length, 0, getDataSize());
    outLength = length;
    Packet p;
    p.direction = kDataOut;
    p.cdb[0] = 0x3B;
    p.cdb[1] = 0x01;
    p.cdb[6] = static_cast<uint8_t>(length >> 16);
    p.cdb[7] = static_cast<uint8_t>(length >> 8);
    p.cdb[8] = static_cast<uint8_t>(length);
    p.cdbLength = 10;
    p.timeout = kEnclosureTimeout;
    buildPacket(p);
    // The payload goes in after the packet is built and before it is sent. With null bytes the
    // data area is sent with whatever it holds at that point.
    if (bytes != nullptr && length > 0) std::memcpy(getData(), bytes, static_cast<size_t>(length));
    Traces t;
    t.inputTitle = inputTitle;
    t.resultFormat = "Result of page write = %d\n";
    return sendTraced(t);
}

Ret QrnSafteCommand::getSafteConfig() {
    readBuffer(0, kConfigLength, "\nQrnSafteCommand (getSafteConfig) input buffer\n", kPageResult,
               "QrnSafteCommand (getSafteConfig) output buffer\n");
    if (isOK()) {
        if (!config) config = std::make_unique<SafteConfig>();
        config->setConfig(getData(), static_cast<size_t>(inLength));
        // Records a successful read, which the existence of the block does not prove: the
        // constructor allocates it before reading. A later failed read leaves both this flag and
        // the earlier contents in place.
        configRead = true;
    }
    return result;
}

Ret QrnSafteCommand::getSafteStatus() {
    if (!config) {
        result = Ret(Ret::kNoSuchObject);
        return result;
    }
    readBuffer(1, config->getStatusLength(), "\nQrnSafteCommand (getSafteStatus) input buffer\n", kPageResult,
               "QrnSafteCommand (getSafteStatus) output buffer\n");
    if (isOK()) {
        if (!status) status = std::make_unique<SafteStatus>();
        status->setStatus(*config, getData(), static_cast<size_t>(inLength));
    }
    return result;
}

Ret QrnSafteCommand::identify(bool on, int deviceID) {
    // A failed construction read is answered with its own saved error, while an object built
    // without readFlag answers kNoSuchObject.
    if (!readOK || !status) {
        result = readAttempted ? constructionResult : Ret(Ret::kNoSuchObject);
        return result;
    }
    const uint32_t slot = status->findSlot(deviceID);
    // This value is findSlot's answer for no match. It has to be caught before the slot is
    // narrowed to one byte below, where it would become slot 255.
    if (slot == 0x7FFFFFFFu) {
        result = Ret(Ret::kNoSuchObject);
        return result;
    }
    // Bytes not set below stay zero, so the slot operation carries no flag but identify: 4 in byte
    // 2 turns the light on, and 0 turns it off.
    uint8_t request[kConfigLength] = {};
    request[0] = 0x12;  // perform slot operation
    request[1] = static_cast<uint8_t>(slot);
    request[2] = on ? 4 : 0;
    return writeBuffer(request, kConfigLength, "\nQrnSafteCommand (identify) input buffer\n");
}

Ret QrnSafteCommand::writeSlotStatus(const uint8_t* bytes, int n) {
    return writeBuffer(bytes, n, "\nQrnSafteCommand (writeSlotStatus) input buffer\n");
}

uint32_t QrnSafteCommand::slotHashOf(const uint8_t* entries, int slots, int size) {
    uint32_t h = 0;
    // The multiplier makes the hash depend on slot order: last bytes 1 and 2 give 1 * 101 + 2 =
    // 103, while 2 and 1 give 203. Overflow wraps harmlessly in unsigned arithmetic. The size test
    // drops a partial entry, so 3 slots in 10 bytes hash just the first two.
    for (int i = 0; i < slots && 4 * i + 4 <= size; ++i) h = h * 101u + entries[4 * i + 3];
    return h;
}

Ret QrnSafteCommand::readSlotStatus() {
    // A configuration that could not be read knows no slots: a read of nothing would answer a hash of 0
    // that looks like an emptied enclosure.
    if (!config || !configRead) {
        result = Ret(Ret::kNoSuchObject);
        return result;
    }
    const int slots = config->getSlotCount();
    readBuffer(4, 4 * slots, "\nQrnSafteCommand (readSlotStatus) input buffer\n", "Result of page read = %d\n", "");
    if (isOK()) {
        // Hashes over inLength, not 4 * slots, because readBuffer may have cut the read to the
        // data area. After a failed read the previous hash stays, so callers should check the
        // result before comparing hashes.
        slotHash = slotHashOf(getData(), slots, inLength);
        if (debugEnabled(kDebugOutputDump)) {
            fputs("QrnSafteCommand (readSlotStatus) output buffer\n", traceStream());
            dumpBuffer(getData(), static_cast<size_t>(inLength), static_cast<size_t>(getDataSize()), DumpFormat::Words);
            fprintf(traceStream(), "Slot hash = %d\n", static_cast<int>(slotHash));
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------
// SES and SES-2

QrnDiagnosticCommand::QrnDiagnosticCommand(int adapter, LDPath path, int dataSize, const char* className_)
    : Win32QuorinCommand(adapter, path, dataSize), className(className_) {}

QrnDiagnosticCommand::~QrnDiagnosticCommand() = default;

Ret QrnDiagnosticCommand::sendDiagnosticPage(int page, const Buffer& data) {
    // The size is capped at 0xFFFF while still unsigned, because a very large value cast to int
    // first could turn negative and slip through the second minimum. The cap also matches the
    // 16-bit length field of the CDB.
    const int length = std::min<int>(static_cast<int>(std::min<uint32_t>(data.Size(), 0xFFFF)), getDataSize());
    outLength = length;
    Packet p;
    p.direction = kDataOut;
    p.cdb[0] = 0x1D;
    p.cdb[1] = 0x10;
    put16be(p.cdb + 3, static_cast<uint16_t>(length));
    p.cdbLength = 6;
    p.timeout = kEnclosureTimeout;
    buildPacket(p);
    if (length > 0) std::memcpy(getData(), data.Ptr(), static_cast<size_t>(length));

    if (debugEnabled(kDebugInputDump)) {
        fprintf(traceStream(), "\n%s (sendDiagnosticPage %d) input request\n", className, page);
        dumpBuffer(buffer.data(), 96, buffer.size(), DumpFormat::Words);
        fprintf(traceStream(), "%s (sendDiagnosticPage %d) input data\n", className, page);
        dumpBuffer(getData(), static_cast<size_t>(length), static_cast<size_t>(getDataSize()), DumpFormat::Words);
    }
    // The qualified call sends the packet just built, whatever send() a derived class may define.
    Win32QuorinCommand::send();
    trace(kDebugResult, kPageResult, result.getIOCTLReturn());
    if (isOK() && debugEnabled(kDebugOutputDump)) {
        fprintf(traceStream(), "%s (quorin packet %d) output request\n", className, page);
        dumpBuffer(buffer.data(), 96, buffer.size(), DumpFormat::Words);
    }
    return result;
}

bool QrnDiagnosticCommand::sendControlPage(const Buffer& data) {
    sendDiagnosticPage(2, data);
    return isOK();
}

// The base class keeps the name as a bare pointer for its traces, so it must outlive the command;
// a string literal does.
QrnSESCommand::QrnSESCommand(int adapter, LDPath path, int dataSize)
    : QrnDiagnosticCommand(adapter, path, dataSize, "QrnSESCommand") {
    traceConstruct("QrnSESCommand command");
}

QrnSESCommand::~QrnSESCommand() { traceDestruct("QrnSESCommand command"); }

bool QrnSESCommand::sendArrayControlPage(const Buffer& data) {
    sendDiagnosticPage(6, data);
    return isOK();
}

QrnSES2Command::QrnSES2Command(int adapter, LDPath path, int dataSize)
    : QrnDiagnosticCommand(adapter, path, dataSize, "QrnSES2Command") {
    traceConstruct("QrnSES2Command command");
}

QrnSES2Command::~QrnSES2Command() { traceDestruct("QrnSES2Command command"); }

Ret QrnSES2Command::receiveDiagnosticPage(int page, int length) {
    length = std::clamp(length, 0, std::min(getDataSize(), 0xFFFF));
    inLength = length;
    Packet p;
    p.direction = kDataIn;
    p.cdb[0] = 0x1C;
    // Sets the page code valid bit. Without it the device ignores the page code in byte 2 and
    // chooses for itself what to return.
    p.cdb[1] = 1;
    p.cdb[2] = static_cast<uint8_t>(page);
    put16be(p.cdb + 3, static_cast<uint16_t>(length));
    p.cdbLength = 6;
    p.timeout = kEnclosureTimeout;
    buildPacket(p);
    Traces t;
    t.inputTitle = tarnFormat("\nQrnSES2Command (receiveDiagnosticPage %d) input buffer\n", page);
    t.resultFormat = kPageResult;
    t.outputTitle = tarnFormat("QrnSES2Command (receiveDiagnosticPage %d) output buffer\n", page);
    t.outputBytes = 320;
    return sendTraced(t);
}

bool QrnSES2Command::readInto(int page, int length, Buffer& out) {
    // Emptied before the read so that a failure cannot leave an older page in out. On success out
    // has the cut length: a 2048-byte request on a 1024-byte data area yields 1024 bytes. Readers
    // should take the real page length from the page header, as the tail is not trimmed.
    out.Alloc(0, false);
    if (receiveDiagnosticPage(page, length).getReturn() != 0) return false;
    out = Buffer(static_cast<uint32_t>(inLength), getData());
    return true;
}

bool QrnSES2Command::getSupportedPages(Buffer& out) { return readInto(0, 255, out); }
bool QrnSES2Command::getConfigurationPage(Buffer& out) { return readInto(1, 2048, out); }
bool QrnSES2Command::getStatusPage(Buffer& out) { return readInto(2, 2048, out); }
bool QrnSES2Command::getElementDescriptorPage(Buffer& out) { return readInto(7, 2048, out); }
bool QrnSES2Command::getAdditionalElementStatusPage(Buffer& out) { return readInto(10, 2048, out); }
bool QrnSES2Command::getDownloadMicrocodeStatusPage(Buffer& out) { return readInto(14, 2048, out); }

bool QrnSES2Command::sendDownloadMicrocodeControlPage(const Buffer& data) {
    sendDiagnosticPage(14, data);
    return isOK();
}

// ---------------------------------------------------------------------------------------------------
// Protocol-specific port mode page

QrnProtocolSpecificPort::QrnProtocolSpecificPort(int adapter, LDPath path, const char* name)
    : Win32QuorinCommand(adapter, path, kDataSize) {
    traceConstruct("QrnProtocolSpecificPort command");
    // Copies at most 16 characters into the zero-filled 17-byte array, so the last byte stays zero
    // and terminates even a longer name.
    if (name != nullptr) std::strncpy(deviceName, name, 16);
    getCurrentPage0();
    getChangeablePage0();
    // Asking for 0 phys fetches the 20 bytes up to the phy count, which then sizes the second
    // read. If that second read fails, the short answer stays stored and getPhyCount answers 0.
    // Failures here do not stop construction; callers learn of them from the validity getters.
    getCurrentPage1(0);
    if (phyPageValid) getCurrentPage1(getReportedPhyCount());
}

QrnProtocolSpecificPort::~QrnProtocolSpecificPort() { traceDestruct("QrnProtocolSpecificPort command"); }

Ret QrnProtocolSpecificPort::modeSense(uint8_t page, uint8_t subpage, int length, const char* inputTitle) {
    inLength = length;
    Packet p;
    p.direction = kDataIn;
    p.cdb[0] = 0x1A;
    // The top two bits of this byte select the kind of values: 0x19 asks for the current ones, and
    // 0x59, which is 0x40 + 0x19, for the mask of changeable bits.
    p.cdb[2] = page;
    p.cdb[3] = subpage;
    p.cdb[4] = static_cast<uint8_t>(length);
    p.cdbLength = 6;
    p.timeout = kEnclosureTimeout;
    buildPacket(p);
    Traces t;
    t.inputTitle = inputTitle;
    t.resultFormat = kPageResult;
    return sendTraced(t);
}

Ret QrnProtocolSpecificPort::getCurrentPage0() {
    modeSense(0x19, 0, kShortPageLength, "\nQrnProtocolSpecificPort (getCurrentPage0) input buffer\n");
    if (!isOK()) return result;
    const uint8_t* d = getData();
    // Accepts page 0x19 in its short form (subpage bit 0x40 clear), with page length 6 and
    // protocol identifier 6 for SAS. The top bit of byte 12 is ignored because it only says
    // whether the page can be saved. An answer that fails the test still returns success, since
    // result covers the transfer alone, and it leaves any earlier value and valid flag standing.
    if ((d[12] & 0x3F) == 0x19 && (d[12] & 0x40) == 0 && d[13] == 6 && (d[14] & 0x0F) == 6) {
        itNexusLossTime = get16be(d + 16);
        itNexusLossTimeValid = true;
        if (debugEnabled(kDebugOutputDump)) {
            fprintf(traceStream(), "QrnProtocolSpecificPort (getCurrentPage0) output buffer, itnlt = %04x\n",
                    itNexusLossTime);
            dumpBuffer(d, kShortPageLength, static_cast<size_t>(getDataSize()), DumpFormat::Words);
        }
    } else {
        trace(kDebugResult, "Page data invalid (getCurrentPage0)\n");
    }
    return result;
}

Ret QrnProtocolSpecificPort::getChangeablePage0() {
    modeSense(0x59, 0, kShortPageLength, "\nQrnProtocolSpecificPort (getChangeablePage0) input buffer\n");
    if (!isOK()) return result;
    const uint8_t* d = getData();
    if ((d[12] & 0x3F) == 0x19 && (d[12] & 0x40) == 0 && d[13] == 6) {
        // The answer holds masks, not values: a set bit marks a changeable bit. Both bytes of the
        // time must have bits set, so FF FF counts as changeable and FF 00 does not. The protocol
        // nibble is not compared here for the same reason.
        changeable = d[16] != 0 && d[17] != 0;
        if (debugEnabled(kDebugOutputDump)) {
            fprintf(traceStream(), "QrnProtocolSpecificPort (getChangeablePage0) output buffer, itnlt = %04x\n",
                    get16be(d + 16));
            dumpBuffer(d, kShortPageLength, static_cast<size_t>(getDataSize()), DumpFormat::Words);
        }
    } else {
        trace(kDebugResult, "Page data invalid (getChangeablePage0)\n");
    }
    return result;
}

Ret QrnProtocolSpecificPort::setCurrentPage0(const uint8_t* data) {
    outLength = kShortPageLength;
    Packet p;
    p.direction = kDataOut;
    p.cdb[0] = 0x15;
    // Page format bit 0x10 plus save bit 0x01, so the drive keeps the new value in its saved page
    // as well as applying it.
    p.cdb[1] = 0x11;
    p.cdb[4] = kShortPageLength;
    p.cdbLength = 6;
    p.timeout = kEnclosureTimeout;
    buildPacket(p);
    if (data != nullptr) std::memcpy(getData(), data, kShortPageLength);
    if (debugEnabled(kDebugInputDump)) {
        fputs("\nQrnProtocolSpecificPort (setCurrentPage0) command buffer\n", traceStream());
        dumpBuffer(buffer.data(), kDataOffset, buffer.size(), DumpFormat::Words);
        fputs("QrnProtocolSpecificPort (setCurrentPage0) data buffer\n", traceStream());
        dumpBuffer(getData(), kShortPageLength, static_cast<size_t>(getDataSize()), DumpFormat::Words);
    }
    Win32QuorinCommand::send();
    trace(kDebugResult, "Result of page write = %d\n", result.getIOCTLReturn());
    return result;
}

Ret QrnProtocolSpecificPort::getCurrentPage1(int n) {
    // The 8-bit allocation length sets the limit: 4 phys need 20 + 48 * 4 = 212 bytes, while 5
    // would need 260. Raising kMaxPhys would wrap the length byte in modeSense.
    n = std::clamp(n, 0, kMaxPhys);
    const int length = kShortPageLength + kPhyDescriptorSize * n;
    modeSense(0x19, 1, length, "\nQrnProtocolSpecificPort (getCurrentPage1) input buffer\n");
    if (!isOK()) return result;
    const uint8_t* d = getData();
    // The phy list is the long form of the page, so here the subpage bit must be set and byte 13
    // holds the subpage number instead of a length.
    if ((d[12] & 0x3F) == 0x19 && (d[12] & 0x40) != 0 && d[13] == 1) {
        // Byte 19 is the drive's phy count. If it is below n, some of the requested descriptors
        // were not supplied, so the answer is dropped and any earlier stored page is kept.
        if (d[19] >= n) {
            phyPage = Buffer(static_cast<uint32_t>(length), d);
            phyPageValid = true;
            if (debugEnabled(kDebugOutputDump)) {
                fputs("QrnProtocolSpecificPort (getCurrentPage1) output buffer\n", traceStream());
                dumpBuffer(d, static_cast<size_t>(length), static_cast<size_t>(getDataSize()), DumpFormat::Words);
            }
        } else {
            trace(kDebugResult, "Too few phys found (getCurrentPage1)\n");
        }
    } else {
        trace(kDebugResult, "Page data invalid (getCurrentPage1)\n");
    }
    return result;
}

bool QrnProtocolSpecificPort::setITNexusLossTime(uint16_t time) {
    if (!changeable) return false;
    // Reads the page afresh so that the other fields are written back as the drive holds them now.
    // This also refills the data area, which may hold another command's answer.
    getCurrentPage0();
    if (!isOK() || !itNexusLossTimeValid) return false;
    const uint8_t* d = getData();
    // The valid flag may date from an earlier read, so the bytes just received are tested again
    // before they serve as a template for the write.
    if (!((d[12] & 0x3F) == 0x19 && (d[12] & 0x40) == 0 && d[13] == 6 && (d[14] & 0x0F) == 6)) return false;
    uint8_t page[kShortPageLength];
    // Edited in a local copy because d points into the data area, which setCurrentPage0 reuses for
    // the outgoing packet and copies its argument into.
    std::memcpy(page, d, kShortPageLength);
    // The savable bit is reported by MODE SENSE but reserved in MODE SELECT, so it must be cleared
    // before the page is sent back.
    page[12] &= 0x7F;
    put16be(page + 16, time);
    // The first three header bytes, including the mode data length, are zeroed for MODE SELECT.
    // Byte 3, the block descriptor length, is kept because the drive uses it to find where the
    // page starts.
    page[0] = page[1] = page[2] = 0;
    page[15] = 0;
    setCurrentPage0(page);
    return isOK();
}

int QrnProtocolSpecificPort::getReportedPhyCount() const {
    if (!phyPageValid || phyPage.Size() < static_cast<uint32_t>(kShortPageLength)) return 0;
    return phyPage[19];
}

int QrnProtocolSpecificPort::getPhyCount() const {
    if (!phyPageValid) return 0;
    // Counts the whole descriptors behind the 20-byte header. A drive that reports 8 phys but was
    // read for 4 stores 212 bytes, giving (212 - 20) / 48 = 4, so the smaller number is answered.
    const int stored = (static_cast<int>(phyPage.Size()) - kShortPageLength) / kPhyDescriptorSize;
    return std::min(getReportedPhyCount(), stored);
}

SASPhy* QrnProtocolSpecificPort::createPhy(int i) const {
    // This bound guarantees that the whole 48-byte descriptor lies inside phyPage, so the fixed
    // offsets below need no checks of their own. Phy 1, for example, starts at 20 + 48 = 68.
    if (i < 0 || i >= getPhyCount()) return nullptr;
    const uint8_t* d = phyPage.Ptr() + kShortPageLength + kPhyDescriptorSize * i;
    const std::string address = formatSASAddress(d + 8);
    const std::string attached = formatSASAddress(d + 16);
    // Several descriptor bytes pack two fields. The mask 0x0E keeps the SSP, STP and SMP bits of
    // the attached initiator and target roles, and bytes 32 and 33 hold the programmed link rate
    // in the high nibble and the hardware rate in the low one, for minimum and maximum
    // respectively.
    return new SASPhy(d[1], address.c_str(), 0, 0, d[24], attached.c_str(), d[6] & 0x0E, d[7] & 0x0E,
                      (d[4] >> 4) & 7, d[5] & 0x0F, d[32] >> 4, d[33] >> 4, d[32] & 0x0F, d[33] & 0x0F, 0, false, 0,
                      0);
}
