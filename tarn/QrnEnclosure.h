// Enclosure and port-mode commands carried in the Quorin packet (timeout 5 s): SES and SES-2 diagnostic
// pages (SEND DIAGNOSTIC / RECEIVE DIAGNOSTIC RESULTS) and the protocol-specific port mode page (0x19) of
// SAS drives with its I_T nexus loss time and phy list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storlib/Buffer.h"
#include "tarn/Win32Command.h"

class SASPhy;
class SafteConfig;
class SafteStatus;

// Sixteen upper-case hex digits of eight address bytes in order.
std::string formatSASAddress(const uint8_t* bytes);

// A SAF-TE enclosure reached through READ BUFFER and WRITE BUFFER (mode 1).
class QrnSafteCommand : public Win32QuorinCommand {
public:
    static constexpr int kConfigLength = 64;

    // With readFlag the configuration and status blocks are created and read at once (the status only
    // when the configuration was read).
    QrnSafteCommand(int adapterNumber, LDPath path, int dataSize, bool readFlag);
    ~QrnSafteCommand() override;

    // Buffer 0, 64 bytes, into the configuration block.
    Ret getSafteConfig();
    // Buffer 1, the status length of the configuration, into the status block.
    Ret getSafteStatus();
    // Turns the identify light of the slot that holds deviceID on or off. Without a status read at
    // construction: the construction's failure, or -2 when nothing was read; no slot holds the device: -2;
    // nothing is sent in either case.
    Ret identify(bool on, int deviceID);
    // WRITE BUFFER of n bytes (at most the data area).
    Ret writeSlotStatus(const uint8_t* bytes, int n);
    // Buffer 4, four bytes per slot; on success the slot hash is computed. Without a configuration that was
    // read successfully: -2, nothing sent.
    Ret readSlotStatus();

    SafteConfig* getConfig() const { return config.get(); }
    SafteStatus* getStatus() const { return status.get(); }
    uint32_t getSlotHash() const { return slotHash; }
    // h = h * 101 + byte 3 of each 4-byte slot entry, over the slots that lie wholly inside `size`.
    static uint32_t slotHashOf(const uint8_t* entries, int slots, int size);

private:
    Ret readBuffer(uint8_t bufferID, int length, const char* inputTitle, const char* resultFormat,
                   const char* outputTitle);
    Ret writeBuffer(const uint8_t* bytes, int length, const char* inputTitle);

    std::unique_ptr<SafteConfig> config;
    std::unique_ptr<SafteStatus> status;
    bool readAttempted = false;
    bool readOK = false;
    bool configRead = false;
    Ret constructionResult;
    uint32_t slotHash = 0;
};

// Shared SEND DIAGNOSTIC of the two SES command classes.
class QrnDiagnosticCommand : public Win32QuorinCommand {
public:
    ~QrnDiagnosticCommand() override;

    // SEND DIAGNOSTIC with the page format bit; the buffer holds the whole page, its code included, and
    // is cut to the data area. The page number is used only in the traces.
    Ret sendDiagnosticPage(int page, const Buffer& data);
    // The enclosure control page (page 2); answers isOK().
    bool sendControlPage(const Buffer& data);

protected:
    QrnDiagnosticCommand(int adapterNumber, LDPath path, int dataSize, const char* className);
    const char* className;
};

class QrnSESCommand : public QrnDiagnosticCommand {
public:
    QrnSESCommand(int adapterNumber, LDPath path, int dataSize);
    ~QrnSESCommand() override;

    bool sendArrayControlPage(const Buffer& data);  // array control, page 6
};

class QrnSES2Command : public QrnDiagnosticCommand {
public:
    QrnSES2Command(int adapterNumber, LDPath path, int dataSize);
    ~QrnSES2Command() override;

    // RECEIVE DIAGNOSTIC RESULTS of page with the given allocation length (at most the data area).
    Ret receiveDiagnosticPage(int page, int length);

    // Each reads its page into out (emptied first; it receives the whole read length) and answers whether
    // the read succeeded.
    bool getSupportedPages(Buffer& out);                 // page 0, 255 bytes
    bool getConfigurationPage(Buffer& out);              // page 1, 2048 bytes
    bool getStatusPage(Buffer& out);                     // page 2
    bool getElementDescriptorPage(Buffer& out);          // page 7
    bool getAdditionalElementStatusPage(Buffer& out);    // page 10
    bool getDownloadMicrocodeStatusPage(Buffer& out);    // page 14

    bool sendDownloadMicrocodeControlPage(const Buffer& data);  // page 14

private:
    bool readInto(int page, int length, Buffer& out);
};

// The protocol-specific port mode page of a SAS drive, read with MODE SENSE(6) (the page starts at data
// offset 12). The constructor reads the current and changeable short pages and the phy subpage.
class QrnProtocolSpecificPort : public Win32QuorinCommand {
public:
    static constexpr int kDataSize = 2048;
    static constexpr int kPageOffset = 12;
    static constexpr int kShortPageLength = 20;
    static constexpr int kPhyDescriptorSize = 48;
    // MODE SENSE(6) carries an 8-bit allocation length, which holds 20 + 48 n bytes for at most four
    // phys; drives that report more have their first four listed.
    static constexpr int kMaxPhys = (255 - kShortPageLength) / kPhyDescriptorSize;

    QrnProtocolSpecificPort(int adapterNumber, LDPath path, const char* deviceName);
    ~QrnProtocolSpecificPort() override;

    Ret getCurrentPage0();
    Ret getChangeablePage0();
    // data: the 20 bytes of the short page to select (saved).
    Ret setCurrentPage0(const uint8_t* data);
    // Reads the phy subpage for n phys; a valid answer that reports at least n phys is stored.
    Ret getCurrentPage1(int n);

    uint16_t getITNexusLossTime() const { return itNexusLossTimeValid ? itNexusLossTime : 0; }
    bool isITNexusLossTimeValid() const { return itNexusLossTimeValid; }
    bool isITNexusLossTimeChangeable() const { return changeable; }
    bool setITNexusLossTime(uint16_t time);
    // The phy count of the stored phy answer, bounded by the descriptors it holds; 0 when none is stored.
    int getPhyCount() const;
    int getReportedPhyCount() const;
    const Buffer& getPhyPage() const { return phyPage; }
    // A new SASPhy for phy i (the caller owns it); null without a stored answer or for i not below the
    // phy count.
    SASPhy* createPhy(int i) const;
    const char* getDeviceName() const { return deviceName; }

private:
    Ret modeSense(uint8_t pageControl, uint8_t subpage, int length, const char* inputTitle);

    char deviceName[17] = {};
    uint16_t itNexusLossTime = 0;
    bool itNexusLossTimeValid = false;
    bool changeable = false;
    Buffer phyPage;
    bool phyPageValid = false;
};
