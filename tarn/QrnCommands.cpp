/*
 * Builds the SCSI and controller-specific commands of the Tarn library and sends them through
 * their base class, Win32QuorinCommand. A command fills a Packet with its CDB bytes, has
 * buildPacket() lay it into the object's buffer, copies any payload to getData() and lets
 * sendTraced() issue it with the trace texts. The payload has to follow buildPacket(), because
 * that call rebuilds the buffer. QrnInquiry, QrnInquiryVPD, QrnReadDevice, QrnRescan and
 * QrnGetTrueID already send from their constructors, so their outcome can be tested at once; the
 * action commands wait for a call such as send() or define(). Answers stay in the object's buffer
 * until its next command.
 */
#include "tarn/QrnCommands.h"

#include <algorithm>
#include <cstring>

#include "storlib/Debug.h"
#include "tarn/ByteOrder.h"

using namespace tarnbytes;

namespace {

// Size of the data area for commands that let the caller choose none. QrnGetTrueID also writes it
// into its CDB, where 2048 becomes the bytes 08 00.
constexpr int kPageDataSize = 2048;
// Shared result line; a text used as resultFormat takes exactly one %d, the result code.
constexpr char kPageResult[] = "Result of page retrieval = %d\n";

}  // namespace

// The traces of a command that shows its input and its result line only.
Win32QuorinCommand::Traces Win32QuorinCommand::inputOnlyTraces(const char* inputTitle, int inputBytes,
                                                               const char* resultFormat) {
    // The output fields keep the defaults of Traces; a command that wants its answer dumped fills
    // a Traces itself.
    Traces t;
    t.inputTitle = inputTitle;
    t.inputBytes = inputBytes;
    t.resultFormat = resultFormat;
    return t;
}

// Copies up to count characters, stopping at a zero, turns control and non-ASCII bytes into '?',
// then cuts blanks off the end. No terminator is added when all count characters are used, so dest
// needs a zero behind them, as getSerialNumber() provides. The source "AB1", a space, byte 05 and
// two spaces becomes "AB1 ?": the trailing spaces go, but the '?' stops the trimming.
void copyPrintable(char* dest, const char* src, int count) {
    if (dest == nullptr) return;
    // Without a source or with a count of 0, dest becomes an empty string; with a negative count
    // it is left untouched.
    if (src == nullptr || count <= 0) {
        if (dest != nullptr && count >= 0) dest[0] = '\0';
        return;
    }
    int last = -1;  // last position written
    for (int i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(src[i]);
        last = i;
        if (c == 0) {
            dest[i] = '\0';
            break;
        }
        dest[i] = (c < 32 || c >= 128) ? '?' : static_cast<char>(c);
    }
    // Starts at the last position written, which may be the zero just copied; that zero is below
    // 33 too, so the walk passes over it to the blanks before it. Text made only of blanks ends up
    // empty.
    for (int i = last; i >= 0; --i) {
        if (static_cast<unsigned char>(dest[i]) > 32) break;
        dest[i] = '\0';
    }
}

// ---------------------------------------------------------------------------------------------------
// Action commands with a 2048-byte data area sent by send()

#define QRN_TRACE_LIFETIME(Class)                                       \
    Class::~Class() { traceDestruct(#Class " command"); }

// Construction only sets up the target and the data area; nothing goes to the controller until
// send().
QrnAbortTask::QrnAbortTask(int adapter, LDPath path) : Win32QuorinCommand(adapter, path, kPageDataSize) {
    traceConstruct("QrnAbortTask command");
}
// The macro defines the destructor and turns the class name into the traced text, which thus
// matches the constructor's "QrnAbortTask command". Renaming a class changes this text but not the
// literal in the constructor.
QRN_TRACE_LIFETIME(QrnAbortTask)

Ret QrnAbortTask::send() {
    Win32QuorinCommand::Packet p;
    p.cdb[0] = 0x17;
    buildPacket(p);
    return sendTraced(inputOnlyTraces("\n\nInput buffer (QrnAbortTask)\n", kDataOffset, kPageResult));
}

// The data size is 0 because the whole request fits in the CDB; sendMode() clears hasData to
// match.
QrnBlockUnblockIO::QrnBlockUnblockIO(int adapter, LDPath path) : Win32QuorinCommand(adapter, path, 0) {
    traceConstruct("QrnBlockUnblockIO command");
}
QRN_TRACE_LIFETIME(QrnBlockUnblockIO)

Ret QrnBlockUnblockIO::sendMode(bool unblockIO) {
    Win32QuorinCommand::Packet p;
    p.cdb[0] = 0xA0;
    // Byte 4 alone separates the two requests: 1 resumes I/O, 0 blocks it. Both go through this
    // method so that the rest of the packet stays the same.
    p.cdb[4] = unblockIO ? 1 : 0;
    p.hasData = false;
    buildPacket(p);
    Traces t;
    t.inputTitle = unblockIO ? "\n\nQrnBlockUnblockIO (unblock) input buffer\n"
                             : "\n\nQrnBlockUnblockIO (block) input buffer\n";
    t.inputBytes = 128;
    t.resultFormat = unblockIO ? "Result of QrnBlockUnblockIO unblock command = %d\n"
                               : "Result of QrnBlockUnblockIO block command = %d\n";
    return sendTraced(t);
}

Ret QrnBlockUnblockIO::block() { return sendMode(false); }
Ret QrnBlockUnblockIO::unblock() { return sendMode(true); }

QrnServiceArrayDelete::QrnServiceArrayDelete(int adapter, LDPath path)
    : Win32QuorinCommand(adapter, path, kPageDataSize) {
    traceConstruct("QrnServiceArrayDelete command");
}
QRN_TRACE_LIFETIME(QrnServiceArrayDelete)

Ret QrnServiceArrayDelete::send() {
    Win32QuorinCommand::Packet p;
    p.cdb[0] = 0xBB;
    // Opcode BB is shared, and byte 1 selects the action: 2 here, 4 in QrnRecreateDevice and 5 in
    // QrnServiceVerifyDevice. A wrong value in this byte would request a different operation on
    // the same path.
    p.cdb[1] = 2;
    p.cdbLength = 12;
    buildPacket(p);
    return sendTraced(inputOnlyTraces("\n\nInput buffer\n", kDataOffset, kPageResult));
}

QrnServiceVerifyDevice::QrnServiceVerifyDevice(int adapter, LDPath path, bool f1, bool f2)
    : Win32QuorinCommand(adapter, path, kPageDataSize), flag1(f1), flag2(f2) {
    traceConstruct("QrnServiceVerifyDevice command");
}
QRN_TRACE_LIFETIME(QrnServiceVerifyDevice)

Ret QrnServiceVerifyDevice::send() {
    Win32QuorinCommand::Packet p;
    p.cdb[0] = 0xBB;
    p.cdb[1] = 5;
    // Packs the flags into two bits, flag1 as bit 1 and flag2 as bit 0: flag1 alone gives 2, flag2
    // alone 1, both 3.
    p.cdb[2] = static_cast<uint8_t>((flag1 ? 2 : 0) + (flag2 ? 1 : 0));
    buildPacket(p);
    return sendTraced(inputOnlyTraces("\n\nInput buffer (QrnServiceVerifyDevice)\n", kDataOffset, kPageResult));
}

QrnInitializeArray::QrnInitializeArray(int adapter, LDPath path, int m)
    : Win32QuorinCommand(adapter, path, kPageDataSize), method(m) {
    traceConstruct("QrnInitializeArray command");
}
QRN_TRACE_LIFETIME(QrnInitializeArray)

Ret QrnInitializeArray::send() {
    Win32QuorinCommand::Packet p;
    p.cdb[0] = 0xBF;
    // Only method 2 sets this byte; any other value, known or not, is sent as 0.
    p.cdb[2] = method == 2 ? 1 : 0;
    p.cdbLength = 12;
    buildPacket(p);
    return sendTraced(inputOnlyTraces("\n\nInput buffer (QrnInitializeArray)\n", kDataOffset, kPageResult));
}

// ---------------------------------------------------------------------------------------------------
// INQUIRY

QrnInquiry::QrnInquiry(int adapter, LDPath path, int allocationLength, int lun)
    : Win32QuorinCommand(adapter, path, allocationLength) {
    traceConstruct("QrnInquiry command");
    Win32QuorinCommand::Packet p;
    p.direction = kDataIn;
    p.cdb[0] = 0x12;
    // The logical unit number sits in the top three bits of byte 1, so lun 3 gives 60 hex. Bit 0
    // stays clear, which asks for the standard inquiry data and not for a vital product data page.
    p.cdb[1] = static_cast<uint8_t>(lun * 32);
    // This CDB is given a one-byte allocation length, so only data sizes up to 255 reach the
    // device unchanged.
    p.cdb[4] = static_cast<uint8_t>(getDataSize());
    p.cdbLength = 6;
    buildPacket(p);
    Traces t;
    t.inputTitle = "\n\nInput buffer (QrnInquiry)\n";
    t.resultFormat = "SCSI inquiry ioctl return = %d\n";
    t.outputTitle = "\n\nOutput buffer (QrnInquiry)\n";
    t.outputBytes = 168;
    t.outputFormat = DumpFormat::WordsChars;
    sendTraced(t);
    if (!isOK() && debugEnabled(kDebugResult)) result.debug(traceStream());
}
QRN_TRACE_LIFETIME(QrnInquiry)

const char* QrnInquiry::field(int offset, int size) const {
    // Returns null after a failed command or when the range leaves the data area. With 36 bytes of
    // data, offset 8 and size 8 pass, while offset 32 and size 8 would end at 40 and are refused.
    // The pointer leads into this object's buffer and the text there is not terminated, so the
    // caller has to keep to size.
    if (!isOK() || offset < 0 || size < 0 || offset + size > getDataSize()) return nullptr;
    return reinterpret_cast<const char*>(getData() + offset);
}

// ---------------------------------------------------------------------------------------------------
// INQUIRY of vital product data

namespace {
constexpr uint32_t kMaxVpdLength = 0xFFFF;  // the CDB's allocation length is 16 bits
}

// Reads page 00, the list of supported pages, before anything else is asked. If that fails, the
// list stays empty, so getSerialNumber() and getDeviceIdentification() give up without sending a
// command.
QrnInquiryVPD::QrnInquiryVPD(int adapter, LDPath path, int lun_)
    : Win32QuorinCommand(adapter, path, 4), lun(lun_) {
    traceConstruct("QrnInquiryVPD command");
    if (!readWholePage(0x00, false)) return;
    const uint8_t* data = getData();
    // Byte 3 is the device's own count of the page codes after the 4-byte header; it is capped by
    // the data really held so that a larger count cannot lead past the buffer.
    const size_t count = std::min<size_t>(data[3], static_cast<size_t>(getDataSize() - 4));
    supportedPages.assign(data + 4, data + 4 + count);
}
// The list is copied into supportedPages because every later page read reuses the buffer it came
// in.
QRN_TRACE_LIFETIME(QrnInquiryVPD)

Ret QrnInquiryVPD::readPage(uint8_t page, uint32_t length) {
    // Larger requests are cut to what the 16-bit field in the CDB can express.
    length = std::min(length, kMaxVpdLength);
    // The buffer is resized for each page, with kDataOffset bytes on top of the page itself.
    // Pointers taken from getData() before this call must not be used after it.
    resizeBuffer(static_cast<int>(length) + kDataOffset);
    inLength = outLength = static_cast<int>(length);
    Win32QuorinCommand::Packet p;
    p.direction = kDataIn;
    p.cdb[0] = 0x12;
    // Bit 0 asks for vital product data, with the page code in byte 2; the logical unit number
    // keeps the top three bits. For lun 2 the byte is 41 hex.
    p.cdb[1] = static_cast<uint8_t>(lun * 32 + 1);
    p.cdb[2] = page;
    put16be(p.cdb + 3, static_cast<uint16_t>(length));
    p.cdbLength = 6;
    buildPacket(p);
    Traces t;
    t.inputTitle = "\n\nInput buffer (QrnInquiryVPD)\n";
    t.resultFormat = "SCSI inquiry ioctl return = %d\n";
    t.outputTitle = tarnFormat("\n\nOutput buffer (QrnInquiryVPD page %d)\n", page);
    return sendTraced(t);
}

// Reads a page in two steps: the 4-byte header first, to learn the length, then the page again in
// full. Header bytes 01 20 at offsets 2 and 3 give 256 + 32 + 4 = 292 bytes with twoByteLength,
// and 32 + 4 = 36 without it.
bool QrnInquiryVPD::readWholePage(uint8_t page, bool twoByteLength) {
    if (readPage(page, 4).getReturn() != 0) return false;
    const uint8_t* header = getData();
    // The length is worked out before the second readPage(), since that call replaces the buffer
    // header points into. The added 4 is the header, which the page's own length leaves out.
    const uint32_t length = (twoByteLength ? header[2] * 256u : 0u) + header[3] + 4u;
    return readPage(page, length).getReturn() == 0;
}

bool QrnInquiryVPD::isPageSupported(uint8_t page) const {
    return std::find(supportedPages.begin(), supportedPages.end(), page) != supportedPages.end();
}

// Answers an empty string when page 80 is not listed or cannot be read. Otherwise the buffer then
// holds page 80, so an identification page fetched earlier is gone.
std::string QrnInquiryVPD::getSerialNumber() {
    if (!isPageSupported(0x80) || !readWholePage(0x80, false)) return "";
    const uint8_t* data = getData();
    const int count = std::min<int>(data[3], getDataSize() - 4);
    // The extra element stays zero and ends the text, as copyPrintable() may fill all count
    // characters. It also keeps the vector from being empty when the device reports a length of 0.
    std::vector<char> text(static_cast<size_t>(count) + 1, '\0');
    copyPrintable(text.data(), reinterpret_cast<const char*>(data + 4), count);
    return text.data();
}

// The pointer refers to this object's buffer and holds until the next page is read. A successful
// call also prepares getDeviceName(), which sends nothing and parses what is in the buffer.
const uint8_t* QrnInquiryVPD::getDeviceIdentification() {
    if (!isPageSupported(0x83) || !readWholePage(0x83, true)) return nullptr;
    return getData();
}

// Picks an 8-byte world-wide name out of the identification page read last. It needs
// getDeviceIdentification() to have run with no other page read since; both words are 0 whenever
// it returns false.
bool QrnInquiryVPD::getDeviceName(uint32_t& word1, uint32_t& word2) const {
    word1 = word2 = 0;
    const int size = getDataSize();
    if (!isOK() || size < 4) return false;
    const uint8_t* data = getData();
    // Byte 1 of a page is its code, so a serial-number or page-list answer still in the buffer is
    // turned away here.
    if (data[1] != 0x83) return false;

    // The walk ends at the page's stated length or at the data held, whichever is smaller.
    const size_t end = std::min<size_t>(4u + get16be(data + 2), static_cast<size_t>(size));
    const uint8_t* targetDevice = nullptr;  // SAS, target device, PIV set
    const uint8_t* logicalUnit = nullptr;   // logical unit, PIV clear
    const uint8_t* targetPort = nullptr;    // SAS, target port, PIV set
    for (size_t at = 4; at + 4 <= end;) {
        const uint8_t* d = data + at;
        const size_t idLength = d[3];
        // A descriptor that claims to run past the end stops the walk; those found before it still
        // count.
        if (at + 4 + idLength > end) break;
        const uint8_t protocol = d[0] >> 4;
        const uint8_t codeSet = d[0] & 0x0F;
        const bool piv = (d[1] & 0x80) != 0;
        const uint8_t association = (d[1] >> 4) & 0x03;
        const uint8_t type = d[1] & 0x0F;
        // Accepts only binary (1) NAA (3) identifiers of 8 bytes. The header 61 93 00 08 reads as
        // protocol 6, code set 1, PIV set, association 1 and type 3: a SAS target port. With A3 as
        // second byte the association is 2, the target device. If several descriptors are of the
        // same kind, the last one is kept.
        if (codeSet == 1 && type == 3 && idLength == 8) {
            if (protocol == 6 && association == 2 && piv) targetDevice = d + 4;
            if (association == 0 && !piv) logicalUnit = d + 4;
            if (protocol == 6 && association == 1 && piv) targetPort = d + 4;
        }
        // Moves by at least the 4 header bytes, so the walk advances even over an empty
        // identifier.
        at += 4 + idLength;
    }
    // The target device's name is preferred, then the logical unit's, and the port's is the last
    // resort, whatever their order in the page.
    const uint8_t* id = targetDevice ? targetDevice : logicalUnit ? logicalUnit : targetPort;
    if (id == nullptr) return false;
    // word1 takes the last four bytes of the name and word2 the first four; callers that join them
    // have to put word2 in front.
    word1 = get32(id + 4);
    word2 = get32(id);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// READ(10) and WRITE(10) of one block

QrnReadDevice::QrnReadDevice(int adapter, LDPath path, uint32_t blockAddress)
    : Win32QuorinCommand(adapter, path, 512) {
    traceConstruct("QrnReadDevice command");
    Win32QuorinCommand::Packet p;
    p.direction = kDataIn;
    p.cdb[0] = 0x28;
    // READ(10) has the block address in bytes 2 to 5, high byte first, and the block count in
    // bytes 7 and 8. A count of 1 fits the 512-byte data area.
    put32be(p.cdb + 2, blockAddress);
    p.cdb[8] = 1;
    buildPacket(p);
    Traces t;
    t.inputTitle = "\nQrnReadDevice input buffer\n";
    t.inputBytes = 128;
    t.resultFormat = kPageResult;
    sendTraced(t);
    if (isOK() && debugEnabled(kDebugOutputDump)) {
        fprintf(traceStream(), "QrnReadDevice output buffer %x %x\n", getData()[510], getData()[511]);
        dumpBuffer(getData(), 512, static_cast<size_t>(getDataSize()), DumpFormat::Words);
    }
}
QRN_TRACE_LIFETIME(QrnReadDevice)

QrnWriteDevice::QrnWriteDevice(int adapter, LDPath path) : Win32QuorinCommand(adapter, path, 512) {
    traceConstruct("QrnWriteDevice command");
}
QRN_TRACE_LIFETIME(QrnWriteDevice)

Ret QrnWriteDevice::write(const void* data, uint32_t blockAddress) {
    // Keep the data area across the header rebuild when no data is given.
    std::vector<uint8_t> area(getData(), getData() + getDataSize());
    // Exactly 512 bytes are read from data, so the caller's block must be that long. With null the
    // data area goes out as it stands, which lets one block be written to several addresses.
    if (data != nullptr) std::memcpy(area.data(), data, 512);
    Win32QuorinCommand::Packet p;
    p.cdb[0] = 0x2A;
    put32be(p.cdb + 2, blockAddress);
    p.cdb[8] = 1;
    buildPacket(p);
    // Puts the saved or new block back behind the freshly built header; without this the write
    // would not carry the caller's data.
    std::memcpy(getData(), area.data(), area.size());
    Traces t;
    t.inputTitle = "\nQrnWriteDevice input buffer\n";
    t.inputBytes = 128;
    t.resultFormat = kPageResult;
    t.outputTitle = "QrnWriteDevice output buffer\n";
    return sendTraced(t);
}

QrnTestUnitReady::QrnTestUnitReady(int adapter, LDPath path) : Win32QuorinCommand(adapter, path, 0) {
    traceConstruct("QrnTestUnitReady command");
}
QRN_TRACE_LIFETIME(QrnTestUnitReady)

// ---------------------------------------------------------------------------------------------------
// Configuration commands with caller data

QrnDefineLogicalDevice::QrnDefineLogicalDevice(int adapter, LDPath path, int dataSize)
    : Win32QuorinCommand(adapter, path, dataSize) {
    traceConstruct("QrnDefineLogicalDevice command");
}
QRN_TRACE_LIFETIME(QrnDefineLogicalDevice)

Ret QrnDefineLogicalDevice::define(const void* record, int size) {
    Win32QuorinCommand::Packet p;
    p.direction = kDataBoth;
    p.cdb[0] = 0x55;
    put16be(p.cdb + 7, static_cast<uint16_t>(getDataSize()));
    buildPacket(p);
    // The copy is limited to the data area: a longer record is cut, and a negative size copies
    // nothing.
    if (record != nullptr) std::memcpy(getData(), record, static_cast<size_t>(std::clamp(size, 0, getDataSize())));
    Traces t;
    t.inputTitle = "QrnDefineLogicalDevice input buffer\n";
    t.inputBytes = 757;
    t.resultFormat = "Result of QrnDefineLogicalDevice command = %d\n";
    t.outputTitle = "QrnDefineLogicalDevice output buffer\n";
    return sendTraced(t);
}

// Reads the path from the front of the data area, where define() receives the controller's answer
// because it sends with kDataBoth. It checks no result, so call it after a define() that
// succeeded. If the area is shorter than a path, the remaining bytes stay zero.
LDPath QrnDefineLogicalDevice::getLDPath() const {
    LDPath path{};
    std::memcpy(&path, getData(), std::min<size_t>(sizeof(LDPath), static_cast<size_t>(getDataSize())));
    return path;
}

QrnDefineArray::QrnDefineArray(int adapter, LDPath path, int dataSize) : Win32QuorinCommand(adapter, path, dataSize) {
    traceConstruct("QrnDefineArray command");
}
QRN_TRACE_LIFETIME(QrnDefineArray)

Ret QrnDefineArray::define(const void* data, int size) {
    Win32QuorinCommand::Packet p;
    p.cdb[0] = 0xBC;
    buildPacket(p);
    if (data != nullptr) std::memcpy(getData(), data, static_cast<size_t>(std::clamp(size, 0, getDataSize())));
    Traces t;
    t.inputTitle = "QrnDefineArray input buffer\n";
    t.inputBytes = kDataOffset + getDataSize();
    t.resultFormat = "Result of QrnDefineArray command = %d\n";
    return sendTraced(t);
}

QrnRescan::QrnRescan(int adapter, LDPath path, bool asynchronous) : Win32QuorinCommand(adapter, path, 0) {
    traceConstruct("QrnRescan command");
    Win32QuorinCommand::Packet p;
    p.cdb[0] = 0xA2;
    // Byte 5 set to 1 asks for the asynchronous form of the rescan.
    p.cdb[5] = asynchronous ? 1 : 0;
    p.cdbLength = 12;
    p.timeout = 360;
    p.hasData = false;
    buildPacket(p);
    Traces t;
    t.inputTitle = "\n\nInput buffer (QrnRescan)\n";
    t.inputBytes = 128;
    t.resultFormat = "Result of rescan = %d\n";
    sendTraced(t);
}
QRN_TRACE_LIFETIME(QrnRescan)

QrnFailDrive::QrnFailDrive(int adapter, LDPath path) : Win32QuorinCommand(adapter, path, 0) {
    traceConstruct("QrnFailDrive command");
}
QRN_TRACE_LIFETIME(QrnFailDrive)

Ret QrnFailDrive::send() {
    Win32QuorinCommand::Packet p;
    p.cdb[0] = 0xA1;
    p.hasData = false;
    buildPacket(p);
    Traces t;
    t.inputTitle = "\n\nInput buffer (QrnFailDrive)\n";
    t.inputBytes = 128;
    t.resultFormat = "Result of fail drive command = %d\n";
    return sendTraced(t);
}

QrnCreateSpare::QrnCreateSpare(int adapter, LDPath path, int dataSize) : Win32QuorinCommand(adapter, path, dataSize) {
    traceConstruct("QrnCreateSpare command");
}
QRN_TRACE_LIFETIME(QrnCreateSpare)

Ret QrnCreateSpare::create(const void* record, int size) {
    Win32QuorinCommand::Packet p;
    p.cdb[0] = 0xBD;
    // Opcode BD covers three requests, told apart by byte 1: 0 in QrnChangeDrive, 1 here to create
    // a spare, and 2 in QrnDeleteSpare.
    p.cdb[1] = 1;
    put16be(p.cdb + 7, static_cast<uint16_t>(getDataSize()));
    p.cdbLength = 12;
    buildPacket(p);
    if (record != nullptr) std::memcpy(getData(), record, static_cast<size_t>(std::clamp(size, 0, getDataSize())));
    Traces t;
    t.inputTitle = "QrnCreateSpare input buffer\n";
    t.inputBytes = 757;
    t.resultFormat = "Result of QrnCreateSpare command = %d\n";
    t.outputTitle = "QrnCreateSpare output buffer\n";
    return sendTraced(t);
}

QrnDeleteSpare::QrnDeleteSpare(int adapter, LDPath path, int dataSize) : Win32QuorinCommand(adapter, path, dataSize) {
    traceConstruct("QrnDeleteSpare command");
}
QRN_TRACE_LIFETIME(QrnDeleteSpare)

Ret QrnDeleteSpare::send() {
    Win32QuorinCommand::Packet p;
    p.cdb[0] = 0xBD;
    p.cdb[1] = 2;
    p.cdbLength = 12;
    p.hasData = false;
    buildPacket(p);
    Traces t;
    t.inputTitle = "QrnDeleteSpare input buffer\n";
    t.inputBytes = 757;
    t.resultFormat = "Result of QrnDeleteSpare command = %d\n";
    t.outputTitle = "QrnDeleteSpare output buffer\n";
    return sendTraced(t);
}

QrnChangeDrive::QrnChangeDrive(int adapter, LDPath path) : Win32QuorinCommand(adapter, path, kDataSize) {
    traceConstruct("QrnChangeDrive command");
}
QRN_TRACE_LIFETIME(QrnChangeDrive)

Ret QrnChangeDrive::send(const void* data) {
    Win32QuorinCommand::Packet p;
    p.cdb[0] = 0xBD;
    p.cdb[1] = 0;
    put16be(p.cdb + 7, kDataSize);
    p.cdbLength = 12;
    buildPacket(p);
    // Always copies kDataSize bytes, with no size from the caller, so data must point to at least
    // that many.
    if (data != nullptr) std::memcpy(getData(), data, kDataSize);
    Traces t;
    t.inputTitle = "QrnChangeDrive input buffer\n";
    t.resultFormat = "Result of QrnChangeDrive command = %d\n";
    t.outputTitle = "QrnChangeDrive output buffer\n";
    return sendTraced(t);
}

QrnRecreateDevice::QrnRecreateDevice(int adapter, LDPath path) : Win32QuorinCommand(adapter, path, kPageDataSize) {
    traceConstruct("QrnRecreateDevice command");
}
QRN_TRACE_LIFETIME(QrnRecreateDevice)

Ret QrnRecreateDevice::send() {
    Win32QuorinCommand::Packet p;
    p.cdb[0] = 0xBB;
    p.cdb[1] = 4;
    buildPacket(p);
    Traces t;
    t.inputTitle = "QrnRecreateDevice input buffer\n";
    t.resultFormat = "Result of QrnRecreateDevice command = %d\n";
    t.outputTitle = "QrnRecreateDevice output buffer\n";
    return sendTraced(t);
}

// ---------------------------------------------------------------------------------------------------
// SCSI pass-through

QrnSCSIPassthrough::QrnSCSIPassthrough(int adapter, LDPath path, SCSICommand& command_)
    : Win32QuorinCommand(adapter, path, static_cast<int>(command_.getMaxTransferLength())), command(command_) {
    traceConstruct("QrnSCSIPassthrough command");
}
QRN_TRACE_LIFETIME(QrnSCSIPassthrough)

Ret QrnSCSIPassthrough::send() {
    const uint32_t cdbSize = command.getScsiCmdSize();
    // A CDB longer than the packet's field is refused before anything is built or sent, which
    // leaves the caller's read and sense data untouched.
    if (cdbSize > static_cast<uint32_t>(kCdbSize)) {
        result = Ret(Ret::kNoSuchObject);
        return result;
    }
    uint8_t direction = kDataIn;
    bool senseWanted = false;
    // Codes 3 and 4 are the out and in directions with sense data wanted as well; an unknown code
    // is treated as a plain read.
    switch (command.getDirection()) {
        case 0: direction = kDataIn; break;
        case 1: direction = kDataOut; break;
        case 2: direction = kDataBoth; break;
        case 3: direction = kDataOut; senseWanted = true; break;
        case 4: direction = kDataIn; senseWanted = true; break;
        default: direction = kDataIn; break;
    }
    Win32QuorinCommand::Packet p;
    p.direction = direction;
    if (cdbSize > 0) std::memcpy(p.cdb, command.getScsiCmd().Ptr(), cdbSize);
    p.cdbLength = static_cast<uint16_t>(cdbSize);
    p.timeout = 5;
    p.hasData = getDataSize() > 0;
    buildPacket(p);

    // Outgoing data is copied only for the directions that send it, and only as much as both the
    // caller's buffer and the data area hold.
    const Buffer& writeData = command.getWriteData();
    if ((direction == kDataOut || direction == kDataBoth) && writeData.Size() > 0)
        std::memcpy(getData(), writeData.Ptr(), std::min<size_t>(writeData.Size(), static_cast<size_t>(getDataSize())));

    Traces t;
    t.inputTitle = "\nQrnSCSIPassthrough (send) input buffer\n";
    t.inputBytes = 128;
    t.resultFormat = "Result of command = %d\n";
    t.outputTitle = "QrnSCSIPassthrough (send) output buffer\n";
    t.outputBytes = 64;
    sendTraced(t);

    // The caller sizes the read buffer beforehand; an empty one receives nothing. The copy does
    // not depend on the result, so the returned code decides whether the bytes mean anything.
    Buffer& readData = command.getReadData();
    if ((direction == kDataIn || direction == kDataBoth) && readData.Size() > 0)
        std::memcpy(readData.Ptr(), getData(), std::min<size_t>(readData.Size(), static_cast<size_t>(getDataSize())));
    // Sense data is handed over after a failure too, which is when it explains what the device
    // objected to. It comes from the packet's header part, not from the data area.
    if (senseWanted) command.setSenseData(Buffer(kSenseCopySize, getPacket() + kSenseOffset));
    return result;
}

// ---------------------------------------------------------------------------------------------------
// Array and drive settings

QrnSetPriority::QrnSetPriority(int adapter, LDPath path, int p_)
    : Win32QuorinCommand(adapter, path, kPageDataSize), priority(p_) {
    traceConstruct("QrnSetPriority command");
}
QRN_TRACE_LIFETIME(QrnSetPriority)

Ret QrnSetPriority::send() {
    Win32QuorinCommand::Packet p;
    p.cdb[0] = 0xA4;
    p.cdb[1] = 0x19;
    // Maps the priority to the byte the controller takes: 0 gives 64, 1 gives 16 and every other
    // value 8.
    p.cdb[8] = priority == 0 ? 64 : priority == 1 ? 16 : 8;
    p.constant = 8;
    buildPacket(p);
    return sendTraced(inputOnlyTraces("\n\nInput buffer (QrnSetPriority)\n", kDataOffset, kPageResult));
}

QrnReactivateArray::QrnReactivateArray(int adapter, LDPath path) : Win32QuorinCommand(adapter, path, kPageDataSize) {
    traceConstruct("QrnReactivateArray command");
}
QRN_TRACE_LIFETIME(QrnReactivateArray)

Ret QrnReactivateArray::send() {
    Win32QuorinCommand::Packet p;
    p.cdb[0] = 0xA3;
    buildPacket(p);
    return sendTraced(inputOnlyTraces("\n\nInput buffer (QrnReactivateArray)\n", kDataOffset, kPageResult));
}

QrnDriveCacheSettings::QrnDriveCacheSettings(int adapter, LDPath path, int c)
    : Win32QuorinCommand(adapter, path, kPageDataSize), cacheMode(c) {
    traceConstruct("QrnDriveCacheSettings command");
}
QRN_TRACE_LIFETIME(QrnDriveCacheSettings)

Ret QrnDriveCacheSettings::send() {
    Win32QuorinCommand::Packet p;
    p.cdb[0] = 0x4C;
    // Only cacheMode 2 sets this byte; all other modes are sent as 0.
    p.cdb[2] = cacheMode == 2 ? 1 : 0;
    p.cdbLength = 12;
    buildPacket(p);
    return sendTraced(inputOnlyTraces("QrnDriveCacheSettings input buffer\n", 128, kPageResult));
}

QrnConfigureSingleDrive::QrnConfigureSingleDrive(int adapter, LDPath path)
    : Win32QuorinCommand(adapter, path, kPageDataSize) {
    traceConstruct("QrnConfigureSingleDrive command");
}
QRN_TRACE_LIFETIME(QrnConfigureSingleDrive)

Ret QrnConfigureSingleDrive::send(bool flag) {
    Win32QuorinCommand::Packet p;
    p.cdb[0] = 0x4A;
    // The sense is inverted on the way out: true is sent as 0 and false as 1.
    p.cdb[2] = flag ? 0 : 1;
    buildPacket(p);
    return sendTraced(inputOnlyTraces("\n\nInput buffer (QrnConfigureSingleDrive)\n", kDataOffset, kPageResult));
}

// The command is addressed to the controller, while the device in question travels as data. Its
// path is copied in after buildPacket(), and kDataBoth lets the answer return through the same
// data area.
QrnGetTrueID::QrnGetTrueID(int adapter, LDPath controllerPath, LDPath devicePath)
    : Win32QuorinCommand(adapter, controllerPath, kPageDataSize) {
    traceConstruct("QrnGetTrueID command");
    Win32QuorinCommand::Packet p;
    p.direction = kDataBoth;
    p.cdb[0] = 0x5A;
    p.cdb[2] = 0x0B;
    put16be(p.cdb + 7, kPageDataSize);
    buildPacket(p);
    std::memcpy(getData(), &devicePath, sizeof(LDPath));
    Traces t;
    t.inputTitle = "QrnGetTrueID input buffer\n";
    t.resultFormat = "Result of QrnGetTrueID command = %d\n";
    t.outputTitle = "QrnGetTrueID output buffer\n";
    sendTraced(t);
}
QRN_TRACE_LIFETIME(QrnGetTrueID)
