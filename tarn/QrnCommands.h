// The Quorin command set: one class per controller request. Each builds its CDB and transfer fields into
// the Quorin packet, sends with its traces and reads its answer. Commands named "sent at construction"
// send from their constructor and the caller tests isOK(); the others are sent by the named operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storlib/SCSICommand.h"
#include "tarn/Win32Command.h"

// Copies up to count characters of src into dest (room for count + 1, zero-filled by the caller),
// replacing control and non-ASCII characters by '?' and stopping after a zero byte, then trims the
// trailing blanks and control characters.
void copyPrintable(char* dest, const char* src, int count);

// ABORT of the running task (CDB 0x17).
class QrnAbortTask : public Win32QuorinCommand {
public:
    QrnAbortTask(int adapterNumber, LDPath path);
    ~QrnAbortTask() override;
    Ret send() override;
};

// Blocks or unblocks host I/O to the target (CDB 0xA0, no data).
class QrnBlockUnblockIO : public Win32QuorinCommand {
public:
    QrnBlockUnblockIO(int adapterNumber, LDPath path);
    ~QrnBlockUnblockIO() override;
    Ret block();
    Ret unblock();

private:
    Ret sendMode(bool unblockIO);
};

class QrnServiceArrayDelete : public Win32QuorinCommand {
public:
    QrnServiceArrayDelete(int adapterNumber, LDPath path);
    ~QrnServiceArrayDelete() override;
    Ret send() override;
};

class QrnServiceVerifyDevice : public Win32QuorinCommand {
public:
    QrnServiceVerifyDevice(int adapterNumber, LDPath path, bool flag1, bool flag2);
    ~QrnServiceVerifyDevice() override;
    Ret send() override;

private:
    bool flag1;
    bool flag2;
};

class QrnInitializeArray : public Win32QuorinCommand {
public:
    QrnInitializeArray(int adapterNumber, LDPath path, int method);
    ~QrnInitializeArray() override;
    Ret send() override;

private:
    int method;
};

// Standard INQUIRY with allocation length n (CDB byte 4 carries its low byte); sent at construction.
// The field readers answer pointers into the answer (not terminated), valid while the command lives, or
// null when the command failed or the answer is too short to hold the field.
class QrnInquiry : public Win32QuorinCommand {
public:
    QrnInquiry(int adapterNumber, LDPath path, int allocationLength, int lun);
    ~QrnInquiry() override;

    const char* getVendorID() const { return field(8, 8); }           // 8 bytes at 8
    const char* getProductID() const { return field(16, 16); }        // 16 bytes at 16
    const char* getProductRevision() const { return field(32, 4); }   // 4 bytes at 32
    const char* getVendorSpecific36() const { return field(36, 8); }  // 8 bytes at 36
    const char* getVendorSpecific114() const { return field(114, 12); }  // 12 bytes at 114
    // The answer bytes from offset on, null unless size bytes fit in the answer.
    const char* field(int offset, int size) const;
};

// INQUIRY of vital product data pages. Reads the list of supported pages at construction; every page is
// read twice, first its 4-byte header, then the whole page as long as the header says (bounded by the
// 16-bit CDB field). Page data past what the data area received is never read.
class QrnInquiryVPD : public Win32QuorinCommand {
public:
    QrnInquiryVPD(int adapterNumber, LDPath path, int lun);
    ~QrnInquiryVPD() override;

    bool isPageSupported(uint8_t page) const;
    const std::vector<uint8_t>& getSupportedPages() const { return supportedPages; }
    // The unit serial number (page 0x80), cleaned by copyPrintable; empty when the page is not
    // supported or cannot be read.
    std::string getSerialNumber();
    // Reads the device identification page (0x83); answers the page (in the data area, getDataSize()
    // bytes) or null when it is not supported or cannot be read.
    const uint8_t* getDeviceIdentification();
    // The 8-byte NAA name from the device identification page that the data area holds now (call
    // getDeviceIdentification first): word1 receives identifier bytes 4-7, word2 bytes 0-3 (each read
    // little-endian). False with both words 0 when no candidate is found.
    bool getDeviceName(uint32_t& word1, uint32_t& word2) const;

private:
    // One read of page with the given allocation length; the data area becomes length bytes.
    Ret readPage(uint8_t page, uint32_t length);
    // Header read, then whole-page read; lengthOf computes the page length from the 4-byte header.
    bool readWholePage(uint8_t page, bool twoByteLength);

    int lun;
    std::vector<uint8_t> supportedPages;
};

// READ(10) of one 512-byte block; sent at construction.
class QrnReadDevice : public Win32QuorinCommand {
public:
    QrnReadDevice(int adapterNumber, LDPath path, uint32_t blockAddress);
    ~QrnReadDevice() override;
};

// WRITE(10) of one 512-byte block.
class QrnWriteDevice : public Win32QuorinCommand {
public:
    QrnWriteDevice(int adapterNumber, LDPath path);
    ~QrnWriteDevice() override;
    // data: 512 bytes, or null to send the data area as it is.
    Ret write(const void* data, uint32_t blockAddress);
};

// Never touches the controller: every device counts as ready.
class QrnTestUnitReady : public Win32QuorinCommand {
public:
    QrnTestUnitReady(int adapterNumber, LDPath path);
    ~QrnTestUnitReady() override;
    int isReady() const { return 1; }
    // Sends nothing either: the answer is always return code 0.
    Ret send() override { return result; }
};

// Defines a logical device from an n-byte record; the answer names the new device's path.
class QrnDefineLogicalDevice : public Win32QuorinCommand {
public:
    QrnDefineLogicalDevice(int adapterNumber, LDPath path, int dataSize);
    ~QrnDefineLogicalDevice() override;
    // Copies up to the data size of record (size bytes) into the data area and sends.
    Ret define(const void* record, int size);
    // The path of the new logical device: the first 52 bytes of the data area after the send.
    LDPath getLDPath() const;
};

class QrnDefineArray : public Win32QuorinCommand {
public:
    QrnDefineArray(int adapterNumber, LDPath path, int dataSize);
    ~QrnDefineArray() override;
    Ret define(const void* data, int size);
};

// Rescan of the controller's buses (timeout 360 s, no data); sent at construction.
class QrnRescan : public Win32QuorinCommand {
public:
    QrnRescan(int adapterNumber, LDPath path, bool asynchronous);
    ~QrnRescan() override;
};

class QrnFailDrive : public Win32QuorinCommand {
public:
    QrnFailDrive(int adapterNumber, LDPath path);
    ~QrnFailDrive() override;
    Ret send() override;
};

class QrnCreateSpare : public Win32QuorinCommand {
public:
    QrnCreateSpare(int adapterNumber, LDPath path, int dataSize);
    ~QrnCreateSpare() override;
    Ret create(const void* record, int size);
};

class QrnDeleteSpare : public Win32QuorinCommand {
public:
    QrnDeleteSpare(int adapterNumber, LDPath path, int dataSize);
    ~QrnDeleteSpare() override;
    Ret send() override;
};

class QrnChangeDrive : public Win32QuorinCommand {
public:
    static constexpr int kDataSize = 60;
    QrnChangeDrive(int adapterNumber, LDPath path);
    ~QrnChangeDrive() override;
    // Sends the 60 bytes of data.
    using Win32QuorinCommand::send;
    Ret send(const void* data);
};

class QrnRecreateDevice : public Win32QuorinCommand {
public:
    QrnRecreateDevice(int adapterNumber, LDPath path);
    ~QrnRecreateDevice() override;
    Ret send() override;
};

// Any SCSI command to a device, carried in the packet (timeout 5 s). The data area holds the command's
// maximum transfer length. A CDB longer than the packet's 12-byte field is refused with -2, unsent.
class QrnSCSIPassthrough : public Win32QuorinCommand {
public:
    QrnSCSIPassthrough(int adapterNumber, LDPath path, SCSICommand& command);
    ~QrnSCSIPassthrough() override;
    Ret send() override;

    static constexpr int kSenseCopySize = 32;

private:
    SCSICommand& command;
};

class QrnSetPriority : public Win32QuorinCommand {
public:
    QrnSetPriority(int adapterNumber, LDPath path, int priority);
    ~QrnSetPriority() override;
    Ret send() override;

private:
    int priority;
};

class QrnReactivateArray : public Win32QuorinCommand {
public:
    QrnReactivateArray(int adapterNumber, LDPath path);
    ~QrnReactivateArray() override;
    Ret send() override;
};

class QrnDriveCacheSettings : public Win32QuorinCommand {
public:
    QrnDriveCacheSettings(int adapterNumber, LDPath path, int cacheMode);
    ~QrnDriveCacheSettings() override;
    Ret send() override;

private:
    int cacheMode;
};

class QrnConfigureSingleDrive : public Win32QuorinCommand {
public:
    QrnConfigureSingleDrive(int adapterNumber, LDPath path);
    ~QrnConfigureSingleDrive() override;
    using Win32QuorinCommand::send;
    Ret send(bool flag);
};

// Asks the controller (the command's own path) for the true target id of a device; sent at
// construction.
class QrnGetTrueID : public Win32QuorinCommand {
public:
    QrnGetTrueID(int adapterNumber, LDPath controllerPath, LDPath devicePath);
    ~QrnGetTrueID() override;
    uint8_t getTrueID() const { return getData()[52]; }
};
