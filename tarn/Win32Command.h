// The transport every Tarn controller command travels through: one buffer sent in place with
// DeviceIoControl(IOCTL_SCSI_MINIPORT) on the controller's SCSI port device "\\.\ScsiN:".
//
//   Win32Command        device, IOCTL and result
//   Win32QuorinCommand  the controller's vendor request (the Quorin packet) behind an SRB_IO_CONTROL header
//   Win32CSMICommand    Common Storage Management Interface requests
//
// A command is built for one request, sent, read and destroyed; its buffer lives and dies with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storlib/LDPath.h"
#include "storlib/Ret.h"

// The adapter-port map: adapter number 0..3 to the number of the SCSI port device to open. Controller
// discovery fills it; larger adapter numbers are ignored when set and read as port 0.
void setAdapterPort(int adapterNumber, int port);
int getAdapterPort(int adapterNumber);
void clearAdapterPorts();

// Hex dumps of command buffers for the debug traces. Each prints `count` bytes from `bytes` but never more
// than `available`, so a dump never reads past the buffer it shows.
enum class DumpFormat {
    Words,       // "%2x: %02x%02x%02x%02x": a little-endian 32-bit word a line, highest byte first
    Bytes8,      // "%2x:  %02x %02x ...": eight bytes a line in order
    WordsChars,  // the word line followed by " : " and the same four bytes as characters
};
void dumpBuffer(const uint8_t* bytes, size_t count, size_t available, DumpFormat format);

class Win32Command {
public:
    Win32Command(int adapterNumber, int bufferSize);
    virtual ~Win32Command();
    Win32Command(const Win32Command&) = delete;
    Win32Command& operator=(const Win32Command&) = delete;

    // The request is sent and received in place, so both are the same buffer.
    virtual uint8_t* getInBuffer();
    virtual uint8_t* getOutBuffer();
    // Opens the port device, sends the whole buffer, closes the device; the result holds the Win32 error
    // (0 on success) as its IOCTL return and nothing else.
    virtual Ret send();
    // The last result's return code is 0.
    virtual bool isOK() const;

    const Ret& getResult() const { return result; }
    int getAdapterNumber() const { return adapterNumber; }
    int getBufferSize() const { return bufferSize; }

protected:
    // Replaces the buffer by a zeroed one of the given size.
    void resizeBuffer(int size);

    std::vector<uint8_t> buffer;
    Ret result;
    int adapterNumber;
    int bufferSize;
};

class Win32QuorinCommand : public Win32Command {
public:
    static constexpr int kHeaderSize = 28;
    static constexpr int kPacketSize = 656;
    static constexpr int kDataOffset = kHeaderSize + kPacketSize;  // 684

    // Packet offsets.
    static constexpr int kPathOffset = 4;
    static constexpr int kDirectionOffset = 56;
    static constexpr int kRequestKindOffset = 57;
    static constexpr int kCdbOffset = 60;
    static constexpr int kCdbSize = 12;
    static constexpr int kCdbLengthOffset = 72;
    static constexpr int kTimeoutOffset = 74;
    static constexpr int kConstantOffset = 76;
    static constexpr int kStatusOffset = 78;
    static constexpr int kSegmentCountOffset = 80;
    static constexpr int kDataAddressOffset = 96;
    static constexpr int kDataLengthOffset = 104;
    static constexpr int kSenseOffset = 608;
    static constexpr int kSenseSize = 48;

    // Packet directions.
    static constexpr uint8_t kDataIn = 0;
    static constexpr uint8_t kDataOut = 1;  // also commands without data
    static constexpr uint8_t kDataBoth = 2;

    // Controller statuses that mean success.
    static constexpr uint16_t kStatusGood = 0;
    static constexpr uint16_t kStatusGoodAlt = 12;

    // The buffer is dataSize + 684 bytes; both transfer lengths start as dataSize.
    Win32QuorinCommand(int adapterNumber, LDPath path, int dataSize);
    ~Win32QuorinCommand() override;

    Ret send() override;
    virtual int getInLength() const { return inLength; }
    virtual int getOutLength() const { return outLength; }

    void setInLength(int length) { inLength = length; }
    void setOutLength(int length) { outLength = length; }
    LDPath getLDPath() const { return ldPath; }
    uint8_t* getPacket() { return buffer.data() + kHeaderSize; }
    const uint8_t* getPacket() const { return buffer.data() + kHeaderSize; }
    uint8_t* getData() { return buffer.data() + kDataOffset; }
    const uint8_t* getData() const { return buffer.data() + kDataOffset; }
    int getDataSize() const { return bufferSize - kDataOffset; }

    // Zeroes the whole buffer and writes the SRB_IO_CONTROL header.
    void buildHeader();
    // Decodes the controller's status and sense bytes of the packet into the result.
    void checkResult();

protected:
    // What a command puts into the packet. The CDB is copied up to its length (at most 12 bytes).
    struct Packet {
        uint8_t direction = kDataOut;
        uint8_t cdb[kCdbSize] = {};
        uint16_t cdbLength = 10;
        uint16_t timeout = 60;
        uint16_t constant = 16;
        bool hasData = true;  // false: segment count 0, no address, length 0
    };
    // buildHeader, then the packet fields; the data length is the in-length for data in, else the
    // out-length, bounded by the data area.
    void buildPacket(const Packet& packet);

    // The trace lines of one send.
    struct Traces {
        std::string inputTitle;  // bit 0x100, followed by the first inputBytes bytes of the buffer
        int inputBytes = kDataOffset;
        DumpFormat inputFormat = DumpFormat::Words;
        std::string resultFormat;  // bit 0x400, printf format with one %d: the IOCTL return
        std::string outputTitle;   // bit 0x200 after a successful send, then outputBytes data bytes
        int outputBytes = 128;
        DumpFormat outputFormat = DumpFormat::Words;
    };
    static Traces inputOnlyTraces(const char* inputTitle, int inputBytes, const char* resultFormat);
    // Sends with the given traces and returns the result.
    Ret sendTraced(const Traces& traces);

    LDPath ldPath;
    int inLength;
    int outLength;
};

class Win32CSMICommand : public Win32Command {
public:
    static constexpr int kHeaderSize = 28;
    static constexpr int kReturnCodeOffset = 20;

    // The buffer holds the 28-byte header followed by the CSMI structure of the control code; the header
    // is built at once.
    Win32CSMICommand(int adapterNumber, uint32_t controlCode, int bufferSize);
    ~Win32CSMICommand() override;

    Ret send() override;

    // Zeroes the whole buffer and writes the CSMI IOCTL header (signature by control code).
    void buildHeader();
    // IOCTL failure: -4; a CSMI return code other than 0: -5 with the code as API return.
    void checkResult();

    uint32_t getControlCode() const { return controlCode; }
    int getInLength() const { return inLength; }
    int getOutLength() const { return outLength; }

    // The eight signature bytes for a control code (all zero outside the known ranges).
    static void signatureFor(uint32_t controlCode, uint8_t out[8]);

protected:
    // Sends, then prints the result line (bit 0x400) and, after success, the output dump (bit 0x200).
    Ret sendTraced(const std::string& resultFormat, const std::string& outputTitle, int outputBytes);

    uint32_t controlCode;
    int inLength;
    int outLength;
};

// printf into a std::string (trace titles that carry a number).
std::string tarnFormat(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
