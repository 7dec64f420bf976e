/*
 * Carries a controller request in one buffer that DeviceIoControl reads and overwrites in place. A
 * command lays out its header and fields, the base class opens the mapped SCSI port and sends, and
 * checkResult of the derived class turns the returned bytes into the shared result. Building a
 * header zeroes the whole buffer, so payload has to be written after it and before the send. The
 * traced variants wrap the same path with dumps that depend on the debug bits.
 */
#include "tarn/Win32Command.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/win32.h"
#include "storlib/Debug.h"
#include "tarn/ByteOrder.h"

#ifndef IOCTL_SCSI_MINIPORT
#define IOCTL_SCSI_MINIPORT 0x0004D008
#endif

using namespace tarnbytes;

namespace {

constexpr int kAdapterPorts = 4;
// Port 0 is both the initial value and the answer for numbers out of range, so a reader cannot
// tell an unmapped adapter from one on port 0.
int g_adapterPorts[kAdapterPorts] = {0, 0, 0, 0};

constexpr char kFailedIoctlRule[] = "-----------------------------------------------------\n";  // 53

}  // namespace

void setAdapterPort(int adapterNumber, int port) {
    if (adapterNumber >= 0 && adapterNumber < kAdapterPorts) g_adapterPorts[adapterNumber] = port;
}

int getAdapterPort(int adapterNumber) {
    if (adapterNumber >= 0 && adapterNumber < kAdapterPorts) return g_adapterPorts[adapterNumber];
    return 0;
}

void clearAdapterPorts() { std::fill(std::begin(g_adapterPorts), std::end(g_adapterPorts), 0); }

std::string tarnFormat(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 511 characters plus the terminator.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

void dumpBuffer(const uint8_t* bytes, size_t count, size_t available, DumpFormat format) {
    FILE* out = traceStream();
    // A null pointer dumps nothing, and the smaller of the two counts wins.
    const size_t n = bytes == nullptr ? 0 : std::min(count, available);
    const size_t perLine = format == DumpFormat::Bytes8 ? 8 : 4;
    for (size_t line = 0; line < n; line += perLine) {
        const size_t inLine = std::min(perLine, n - line);
        fprintf(out, "%2x: ", static_cast<unsigned>(line));
        if (format == DumpFormat::Bytes8) {
            for (size_t i = 0; i < inLine; ++i) fprintf(out, " %02x", bytes[line + i]);
        } else {
            // Walks backwards so that a little-endian word reads naturally: bytes 78 56 34 12 at
            // offset 0 print as " 0: 12345678". A short last line prints just the bytes it has.
            for (size_t i = inLine; i-- > 0;) fprintf(out, "%02x", bytes[line + i]);
            if (format == DumpFormat::WordsChars) {
                fprintf(out, " : ");
                for (size_t i = inLine; i-- > 0;) fputc(bytes[line + i], out);
            }
        }
        fprintf(out, "\n");
    }
}

// ---------------------------------------------------------------------------------------------------
// Win32Command

Win32Command::Win32Command(int adapterNumber_, int bufferSize_)
    : buffer(static_cast<size_t>(std::max(bufferSize_, 0)), 0),
      adapterNumber(adapterNumber_),
      bufferSize(std::max(bufferSize_, 0)) {
    // The buffer is declared before bufferSize and so is initialized first; that is why both clamp
    // the parameter instead of one using the other.
    traceConstruct("Win32Command");
}

Win32Command::~Win32Command() { traceDestruct("Win32Command"); }

uint8_t* Win32Command::getInBuffer() { return buffer.data(); }

uint8_t* Win32Command::getOutBuffer() { return buffer.data(); }

// Looks at the return code alone. An IOCTL error shows up here once checkResult of a derived class
// has translated it.
bool Win32Command::isOK() const { return result.getReturn() == 0; }

// Drops header and payload, and may move the storage: pointers from getData and the address stored
// by buildPacket no longer hold, so the request must be built again.
void Win32Command::resizeBuffer(int size) {
    bufferSize = std::max(size, 0);
    buffer.assign(static_cast<size_t>(bufferSize), 0);
}

Ret Win32Command::send() {
    char deviceName[32];
    snprintf(deviceName, sizeof deviceName, "\\\\.\\Scsi%d:", getAdapterPort(adapterNumber));

    DWORD error = 0;
    HANDLE device = CreateFileA(deviceName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (device != INVALID_HANDLE_VALUE) {
        DWORD returned = 0;
        const BOOL ok = DeviceIoControl(device, IOCTL_SCSI_MINIPORT, buffer.data(), static_cast<DWORD>(bufferSize),
                                        buffer.data(), static_cast<DWORD>(bufferSize), &returned, nullptr);
        // Read before CloseHandle, which may replace the thread's last error.
        if (!ok) error = GetLastError();
        CloseHandle(device);
    } else {
        error = GetLastError();
    }

    if (debugEnabled(kDebugResult)) fprintf(stdout, "Return Code = %d\n", static_cast<int>(error));

    // Starts from a fresh result so that status or sense values of an earlier send do not linger.
    result = Ret();
    result.setIOCTLReturn(static_cast<int32_t>(error));
    return result;
}

// ---------------------------------------------------------------------------------------------------
// Win32QuorinCommand

Win32QuorinCommand::Win32QuorinCommand(int adapterNumber_, LDPath path, int dataSize)
    : Win32Command(adapterNumber_, std::max(dataSize, 0) + kDataOffset),
      ldPath(path),
      inLength(std::max(dataSize, 0)),
      outLength(std::max(dataSize, 0)) {
    // A data size of 2048 makes a buffer of 2732 bytes; a negative size counts as 0 and still
    // leaves room for header and packet.
    traceConstruct("Win32QuorinCommand command");
}

Win32QuorinCommand::~Win32QuorinCommand() { traceDestruct("Win32QuorinCommand command"); }

void Win32QuorinCommand::buildHeader() {
    std::fill(buffer.begin(), buffer.end(), 0);
    uint8_t* h = buffer.data();
    put32(h + 0, kHeaderSize);
    std::memcpy(h + 4, "KVNT", 4);
    put32(h + 12, 60);
    put32(h + 16, 0);
    put32(h + 20, 0);
    // The length field counts what follows the header: 2732 - 28 = 2704 for 2048 data bytes.
    put32(h + 24, static_cast<uint32_t>(bufferSize - kHeaderSize));
}

void Win32QuorinCommand::buildPacket(const Packet& packet) {
    // Clears the data area too, so outgoing data must be filled in after this call.
    buildHeader();
    uint8_t* p = getPacket();
    std::memcpy(p + kPathOffset, &ldPath, sizeof(LDPath));
    p[kDirectionOffset] = packet.direction;
    p[kRequestKindOffset] = 3;
    const uint16_t cdbLength = std::min<uint16_t>(packet.cdbLength, kCdbSize);
    std::memcpy(p + kCdbOffset, packet.cdb, cdbLength);
    put16(p + kCdbLengthOffset, packet.cdbLength);
    put16(p + kTimeoutOffset, packet.timeout);
    put16(p + kConstantOffset, packet.constant);
    if (packet.hasData) {
        const int wanted = packet.direction == kDataIn ? inLength : outLength;
        // Keeps the controller within the buffer: an out-length of 100 with a data area of 64
        // bytes is sent as 64. Directions other than data in take the out-length.
        const int length = std::clamp(wanted, 0, getDataSize());
        put16(p + kSegmentCountOffset, 1);
        // The address travels as a sign-extended 64-bit value whatever the width of a pointer.
        const int64_t address = static_cast<int64_t>(reinterpret_cast<intptr_t>(getData()));
        // Points into this command's own buffer, which therefore must not be resized between
        // building and sending.
        put64(p + kDataAddressOffset, static_cast<uint64_t>(address));
        put32(p + kDataLengthOffset, static_cast<uint32_t>(length));
    }
}

void Win32QuorinCommand::checkResult() {
    uint8_t packet[kPacketSize];
    std::memcpy(packet, getPacket(), kPacketSize);
    const uint16_t status = get16(packet + kStatusOffset);
    result.setAPIReturn(status);
    // The controller's status outranks the IOCTL error. When the request never got through, the
    // status is still the zero from buildHeader, and the second branch reports the transport
    // failure.
    if (status != kStatusGood && status != kStatusGoodAlt) {
        result.setReturn(Ret::kRejected);
    } else if (result.getIOCTLReturn() != 0) {
        result.setReturn(Ret::kTransportFailure);
    }

    const uint8_t* sense = packet + kSenseOffset;
    // Sense is decoded only for these two statuses and a nonzero sense key. For example, bytes 0,
    // 2, 12 and 13 of F0, 05, 24 and 00 give error 70, key 5, code 24 and qualifier 0, all in hex.
    if ((status == 2 || status == 128) && (sense[2] & 0x0F) != 0) {
        const uint32_t error = sense[0] & 0x7F;
        const uint32_t key = sense[2] & 0x0F;
        const uint32_t code = sense[12];
        const uint32_t qualifier = sense[13];
        if (debugEnabled(kDebugResult)) {
            FILE* out = traceStream();
            fputs(kFailedIoctlRule, out);
            fputs("- Failed IOCTL\n", out);
            fputs("- LDTree: ", out);
            printLDPath(ldPath);
            fputs("- CDB: ", out);
            for (int i = 0; i < kCdbSize; ++i) fprintf(out, "%02x ", packet[kCdbOffset + i]);
            fputs("\n", out);
            fprintf(out, "- Error %x  SK %x  ASC %x  ASCQ %x\n", error, key, code, qualifier);
            fputs(kFailedIoctlRule, out);
        }
        result.setSenseDataError(error);
        result.setSenseKey(key);
        result.setSenseCode(code);
        result.setSenseCodeQualifier(qualifier);
    }
}

Ret Win32QuorinCommand::send() {
    // Resets the result and overwrites the buffer, so the decoding has to follow it.
    Win32Command::send();
    checkResult();
    return result;
}

Ret Win32QuorinCommand::sendTraced(const Traces& traces) {
    if (!traces.inputTitle.empty() && debugEnabled(kDebugInputDump)) {
        fputs(traces.inputTitle.c_str(), traceStream());
        dumpBuffer(buffer.data(), static_cast<size_t>(std::max(traces.inputBytes, 0)), buffer.size(),
                   traces.inputFormat);
    }
    // The qualified name bypasses virtual dispatch, so a subclass can call sendTraced from its own
    // send without recursing.
    Win32QuorinCommand::send();
    if (!traces.resultFormat.empty() && debugEnabled(kDebugResult))
        fprintf(traceStream(), traces.resultFormat.c_str(), result.getIOCTLReturn());
    if (!traces.outputTitle.empty() && isOK() && debugEnabled(kDebugOutputDump)) {
        fputs(traces.outputTitle.c_str(), traceStream());
        // Starts at the data area, unlike the input dump, which starts at the header.
        dumpBuffer(getData(), static_cast<size_t>(std::max(traces.outputBytes, 0)),
                   static_cast<size_t>(getDataSize()), traces.outputFormat);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------
// Win32CSMICommand

Win32CSMICommand::Win32CSMICommand(int adapterNumber_, uint32_t controlCode_, int bufferSize_)
    : Win32Command(adapterNumber_, std::max(bufferSize_, kHeaderSize)),
      controlCode(controlCode_),
      inLength(bufferSize - kHeaderSize),
      outLength(bufferSize - kHeaderSize) {
    traceConstruct("Win32CSMICommand command");
    // Done after the base class has raised the size to at least 28 bytes, so the header fits even
    // when a smaller size was asked for; both lengths are then 0.
    buildHeader();
}

Win32CSMICommand::~Win32CSMICommand() { traceDestruct("Win32CSMICommand command"); }

void Win32CSMICommand::signatureFor(uint32_t code, uint8_t out[8]) {
    // The names have seven characters, so the eighth byte stays the zero set here.
    std::memset(out, 0, 8);
    const char* signature = nullptr;
    if (code >= 1 && code <= 4) {
        signature = "CSMIALL";
    } else if (code == 10 || code == 11) {
        signature = "CSMIARY";
    } else if (code >= 20 && code <= 29) {
        signature = "CSMISAS";
    } else if (code >= 0x8001 && code <= 0x8004) {
        signature = "CSMIKVN";
    }
    if (signature != nullptr) std::memcpy(out, signature, std::strlen(signature));
}

void Win32CSMICommand::buildHeader() {
    std::fill(buffer.begin(), buffer.end(), 0);
    uint8_t* h = buffer.data();
    put32(h + 0, kHeaderSize);
    signatureFor(controlCode, h + 4);
    put32(h + 12, 60);
    put32(h + 16, controlCode);
    put32(h + kReturnCodeOffset, 0);
    put32(h + 24, static_cast<uint32_t>(bufferSize - kHeaderSize));
}

void Win32CSMICommand::checkResult() {
    // The return code in the buffer counts only if the IOCTL went through; otherwise it may still
    // be the zero written by buildHeader.
    if (result.getIOCTLReturn() != 0) {
        result.setReturn(Ret::kTransportFailure);
    } else {
        const uint32_t code = get32(buffer.data() + kReturnCodeOffset);
        if (code != 0) {
            result.setReturn(Ret::kRejected);
            result.setAPIReturn(static_cast<int32_t>(code));
        }
    }
    if (debugEnabled(kDebugResult)) result.debug(traceStream());
}

Ret Win32CSMICommand::send() {
    if (debugEnabled(kDebugInputDump)) {
        fputs("\n\nInput buffer (CSMI)\n", traceStream());
        dumpBuffer(buffer.data(), kHeaderSize, buffer.size(), DumpFormat::Words);
    }
    Win32Command::send();
    checkResult();
    return result;
}

Ret Win32CSMICommand::sendTraced(const std::string& resultFormat, const std::string& outputTitle,
                                 int outputBytes) {
    // Dispatched virtually, so a subclass's send runs here; such an override must not call
    // sendTraced in turn.
    send();
    if (!resultFormat.empty() && debugEnabled(kDebugResult))
        fprintf(traceStream(), resultFormat.c_str(), result.getIOCTLReturn());
    if (!outputTitle.empty() && isOK() && debugEnabled(kDebugOutputDump)) {
        fputs(outputTitle.c_str(), traceStream());
        // Dumps from the start of the buffer, so outputBytes includes the 28 header bytes.
        dumpBuffer(buffer.data(), static_cast<size_t>(std::max(outputBytes, 0)), buffer.size(), DumpFormat::Words);
    }
    return result;
}
