// The controller's vendor pages, read with MODE SENSE(10) (CDB 0x5A) through the Quorin packet, and the
// views that read them: configuration entries (QrnConfigPage and its adapter and controller views) and
// device-definition records (QrnDeviceDef, short and long layouts).
//
// Every page command has a 2048-byte data area and sends from its constructor; the caller tests isOK().
// Counts that the controller answers are never trusted: entries and records are read only while they
// fit in the data area.
#pragma once

#include <array>
#include <cstdint>

#include "tarn/Win32Command.h"

class QrnPageCommand : public Win32QuorinCommand {
public:
    static constexpr int kPageSize = 2048;
    ~QrnPageCommand() override;

    // The answer (the data area) after a successful send, else null.
    const uint8_t* getAnswer() const { return isOK() ? getData() : nullptr; }

protected:
    // Builds MODE SENSE(10) with the given CDB bytes 2 and 3 and sends with the given traces.
    QrnPageCommand(int adapterNumber, LDPath path);
    void readPage(uint8_t cdb2, uint8_t cdb3, const Traces& traces);
    // Reads of the answer that answer 0 when the command failed or the field lies beyond the page.
    uint8_t u8(int offset) const;
    uint16_t u16(int offset) const;
    uint32_t u32(int offset) const;
};

// One 108-byte entry of the controller configuration page. The view holds a pointer into the page and is
// valid while the page command lives.
class QrnConfigPage {
public:
    static constexpr int kEntrySize = 108;
    static constexpr uint16_t kObjectEntry = 1;
    static constexpr uint16_t kAdapterEntry = 2;

    explicit QrnConfigPage(const uint8_t* entry);
    virtual ~QrnConfigPage();
    QrnConfigPage(const QrnConfigPage&) = delete;
    QrnConfigPage& operator=(const QrnConfigPage&) = delete;

    uint16_t getEntryType() const { return u16(0); }
    LDPath getLDPath() const;
    uint32_t getUniqueID() const { return u32(56); }
    uint8_t getObjectKind() const { return entry[60]; }
    uint16_t getStateCode() const { return u16(64); }
    uint16_t getSubStateCode() const { return u16(66); }
    uint32_t getSize() const { return u32(84); }
    uint16_t getChannel() const { return u16(90); }
    uint16_t getTargetID() const { return u16(92); }
    uint16_t getLUN() const { return u16(94); }
    const uint8_t* getBytes() const { return entry; }

protected:
    uint16_t u16(int offset) const;
    uint32_t u32(int offset) const;
    const uint8_t* entry;
};

// The adapter entry's fields.
class QrnAdapterConfigPage : public QrnConfigPage {
public:
    explicit QrnAdapterConfigPage(const uint8_t* entry);
    ~QrnAdapterConfigPage() override;

    uint8_t getAdapterStatus() const { return entry[64]; }
    uint16_t getPCIVendorID() const { return u16(72); }
    uint16_t getPCIDeviceID() const { return u16(74); }
    uint8_t getPCIFunction() const { return entry[76]; }
    uint8_t getPCIBus() const { return entry[78]; }
    uint8_t getPCIDevice() const { return entry[79]; }
    uint8_t getByte81() const { return entry[81]; }
    uint16_t getPCISubVendorID() const { return u16(82); }
    uint16_t getPCISubDeviceID() const { return u16(84); }
    uint16_t getInterfaceType() const { return u16(86); }
    uint32_t getWord88() const { return u32(88); }
    uint32_t getWord100() const { return u32(100); }
};

// The fields of entry 0 (the controller itself).
class QrnControllerConfigPage : public QrnConfigPage {
public:
    explicit QrnControllerConfigPage(const uint8_t* entry);
    ~QrnControllerConfigPage() override;

    // Reserved sectors at the end of member drives: the word at 80, or byte 67 when that word is 0.
    uint32_t getReservedSectorsAtEnd() const;
    uint8_t getReservedSectorsAtEndByte() const { return entry[67]; }
    uint32_t getReservedSectorsAtEndWord() const { return u32(80); }
    uint8_t getReservedSectorsAtStart() const { return entry[71]; }
};

class QrnControllerConfig : public QrnPageCommand {
public:
    static constexpr int kMaxEntries = (kPageSize - 4) / QrnConfigPage::kEntrySize;  // 18

    // Reads subpage k of the configuration page of the root or controller path.
    QrnControllerConfig(int adapterNumber, LDPath path, int subpage);
    ~QrnControllerConfig() override;

    // The entry count the controller reports, bounded by what fits in the page (0 after a failure).
    int getCount() const;
    int getReportedCount() const { return u16(0); }
    // A new view on entry i (the caller deletes it), null when i is not below getCount().
    QrnConfigPage* getEntry(int i) const;
    QrnAdapterConfigPage* getAdapterEntry(int i) const;
    QrnControllerConfigPage* getControllerEntry(int i) const;

private:
    const uint8_t* entryAt(int i) const;
};

class QrnControllerFuncPage : public QrnPageCommand {
public:
    QrnControllerFuncPage(int adapterNumber, LDPath controllerPath);
    ~QrnControllerFuncPage() override;

    uint32_t getRaidLevels() const { return u32(4); }  // bit 0 RAID 0, bit 1 RAID 1, bit 5 RAID 10
    uint8_t getMaxLogicalDrives() const { return u8(8); }
    uint8_t getQuickInitSupported() const { return u8(22); }
    uint8_t getMaxAssignedSparesPerArray() const { return u8(29); }
    uint8_t getMaxGlobalSpares() const { return u8(30); }
    uint8_t getMaxRaid0Members() const { return u8(31); }
    uint8_t getMinRaid0Members() const { return u8(32); }
    uint8_t getMaxRaid1Members() const { return u8(33); }
    uint8_t getMinRaid1Members() const { return u8(34); }
    uint8_t getMaxRaid10Members() const { return u8(41); }
    uint8_t getMinRaid10Members() const { return u8(42); }
    uint8_t getMaxChannels() const { return u8(46); }
    uint8_t getMaxSpannedArrays() const { return u8(53); }
    uint8_t getAutoRebuildSupported() const { return u8(58); }
    uint8_t getSimpleVolumesSupported() const { return u8(63); }
    uint8_t getDriveWriteCacheSupported() const { return u8(64); }
    uint8_t getCapacityCoercionSupported() const { return u8(65); }
    // Member slots of the array metadata record as stored (0 means 5).
    uint8_t getMetadataMembers() const { return u8(68); }
    uint8_t getFlashBiosSupported() const { return u8(69); }
    // Maximum total RAID members as stored (0 means 4).
    uint8_t getMaxTotalRaidMembers() const { return u8(70); }
    // Entries per configuration page (0: one page).
    uint8_t getEntriesPerConfigPage() const { return u8(73); }
    uint8_t getByte74() const { return u8(74); }
};

class QrnDeviceFuncPage : public QrnPageCommand {
public:
    static constexpr int kMaxMembers = (kPageSize - 20) / 2;

    QrnDeviceFuncPage(int adapterNumber, LDPath logicalDrivePath);
    ~QrnDeviceFuncPage() override;

    uint8_t getTaskCode() const { return u8(0); }
    uint8_t getTaskDetail() const { return u8(1); }
    uint32_t getTotalWork() const { return u32(4); }
    uint32_t getWorkDone() const { return u32(8); }
    // State code of member i (3: being rebuilt); 0 beyond the page.
    uint16_t getMemberState(int i) const;
};

// One physical-device record in either layout, copied out of the page.
class QrnDeviceDef {
public:
    static constexpr int kShortSize = 24;
    static constexpr int kLongSize = 32;

    QrnDeviceDef();  // short layout, zeroed
    QrnDeviceDef(const uint8_t* record, bool longLayout);
    QrnDeviceDef(const QrnDeviceDef& other);
    QrnDeviceDef& operator=(const QrnDeviceDef& other);
    ~QrnDeviceDef();

    // Replaces the record (24 or 32 bytes copied).
    void assign(const uint8_t* record, bool longLayout);

    bool isLong() const { return longLayout; }
    uint32_t getChannel() const;
    uint32_t getTargetID() const;
    uint32_t getLUN() const;
    uint32_t getSize() const;
    uint32_t getDeviceType() const;
    uint8_t getAttributes() const;
    uint32_t getRequestedRate() const;
    uint32_t getNegotiatedRate() const;
    uint8_t getByte20() const;
    uint8_t getBusWidth() const;
    uint8_t getFlags() const;
    uint32_t getPhyNumber() const;
    uint32_t getSASAddress0() const;
    uint32_t getSASAddress1() const;
    const uint8_t* getBytes() const { return bytes.data(); }

private:
    bool longLayout = false;
    std::array<uint8_t, 56> bytes{};
};

class QrnAdapterPhysDevicePage : public QrnPageCommand {
public:
    static constexpr int kMaxShortRecords = (kPageSize - 4) / QrnDeviceDef::kShortSize;  // 85
    static constexpr int kMaxLongRecords = 32;

    QrnAdapterPhysDevicePage(int adapterNumber, LDPath controllerPath, int pageIndex);
    ~QrnAdapterPhysDevicePage() override;

    // The record count the controller reports (0 after a failure). Records beyond what fits are not read.
    int getCount() const { return u16(0); }
    // Short record i: false unless the page was read, i is below the count and the record fits.
    bool getEntry(int i, QrnDeviceDef& out) const;
    // Long record i: the same, also false for i of 32 and up.
    bool getEntry32(int i, QrnDeviceDef& out) const;
};
