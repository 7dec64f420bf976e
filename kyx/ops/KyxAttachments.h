// What a Kyx tree node keeps of the controller library's record of it, beside its generic fields: the
// operations find the library's identity of a channel, chunk or device here. The device attachment also
// completes its device node: identity texts, serial number, WWN, SMART flags, its reserved chunks and SAS
// addresses.
#pragma once

#include <cstdint>
#include <optional>

#include "kyx/api/kyxapi.h"
#include "kyx/core/Serializable.h"

class ChannelC;
class ChunkC;
class HardDriveC;
class PhysicalDeviceC;
class Ses2ElementC;
class Ses2EnclosureC;
class StorObjectC;

class KyxChannelAttach : public Serializable {
public:
    // Installs itself as the channel's attachment; the record's shared flag sets the channel's clustered
    // flag, and a SCSI channel takes its initiator id from it.
    KyxChannelAttach(ChannelC* owner, const KYX_CHANNEL_INFO& record);
    ~KyxChannelAttach() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    void writeAttributes(AttributeWriter& writer) const override;
    const KYX_CHANNEL_INFO& getRecord() const { return record; }

private:
    KYX_CHANNEL_INFO record;
};

class KyxChunkAttach : public Serializable {
public:
    KyxChunkAttach(ChunkC* owner, const KYX_PARTITION_INFO& record);
    ~KyxChunkAttach() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    void writeAttributes(AttributeWriter& writer) const override;
    const KYX_PARTITION_INFO& getRecord() const { return record; }

private:
    KYX_PARTITION_INFO record;
};

class KyxPhysicalDeviceAttach : public Serializable {
public:
    static constexpr uint32_t kUnset = 0x7FFFFFFF;

    // Installs itself as the device's attachment and completes the device from the records (the SMART
    // record only counts for a hard drive; either may be null).
    KyxPhysicalDeviceAttach(PhysicalDeviceC* owner, const KYX_STORAGE_DEVICE* device, const KYX_SMART_INFO* smart);
    ~KyxPhysicalDeviceAttach() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    void writeAttributes(AttributeWriter& writer) const override;

    // False when the attachment was made without a device record (its record is then all zeros).
    bool hasDevice() const { return deviceRecorded; }
    const KYX_STORAGE_DEVICE& getDevice() const { return device; }
    const KYX_DEVICE_LOCATION& getLocation() const { return device.location; }
    PhysicalDeviceC* getOwner() const { return owner; }
    HardDriveC* getHardDrive() const { return hardDrive; }
    bool hasSmart() const { return smart.has_value(); }
    // Listed by the controller as a global spare in the build that made the attachment.
    bool isGlobalSpare() const { return globalSpare; }
    void setGlobalSpare(bool value) { globalSpare = value; }
    uint32_t getEnclosureId() const { return enclosureId; }
    void setEnclosureId(uint32_t value) { enclosureId = value; }
    uint32_t getSafteSlotNum() const { return safteSlotNum; }
    void setSafteSlotNum(uint32_t value) { safteSlotNum = value; }
    // The SES element whose slot holds the device (not owned). The two links are kept in step: a dying
    // attachment clears the element's device link, and a dying SES enclosure clears this one.
    Ses2ElementC* getSesElement() const { return sesElement; }
    void setSesElement(Ses2ElementC* value) { sesElement = value; }
    // The SAS addresses as big-endian numbers (0: unknown).
    uint64_t getSasAddress1() const { return sasAddress1; }
    uint64_t getSasAddress2() const { return sasAddress2; }

protected:
    void setKyxInfo(const KYX_STORAGE_DEVICE* device, const KYX_SMART_INFO* smart);

private:
    void readSerialNumber();
    void reserveChunks();
    void readSasPhys();

    PhysicalDeviceC* owner;
    HardDriveC* hardDrive = nullptr;
    KYX_STORAGE_DEVICE device{};
    bool deviceRecorded = false;
    bool globalSpare = false;
    std::optional<KYX_SMART_INFO> smart;
    uint32_t enclosureId = kUnset;
    uint32_t safteSlotNum = kUnset;
    Ses2ElementC* sesElement = nullptr;
    uint64_t sasAddress1 = 0;
    uint64_t sasAddress2 = 0;
};

// One SAF-TE enclosure as the controller library reports it: its index, where it is, and its
// configuration and status blocks.
struct KyxSafteRecord {
    uint32_t index = 0;
    uint8_t channel = 0, target = 0, lun = 0;
    KYX_SAFTE_CONFIG config{};
    KYX_SAFTE_STATUS status{};
    bool taken = false;
};

// One SES enclosure as the controller library reports it: its index, where it is, and the node the build
// made for it (none while the device walk has not reached it).
struct KyxSesRecord {
    uint32_t index = 0;
    uint8_t channel = 0, target = 0, lun = 0;
    Ses2EnclosureC* node = nullptr;
};

// The attachment of an enclosure device: the device part as for any device (from the device record the
// enclosure was found with, so pass-through names the device), and for a SAF-TE enclosure its state and
// items from the SAF-TE record, which it marks taken. kyxEnclosureId is the enclosure's index.
class KyxEnclosureAttach : public KyxPhysicalDeviceAttach {
public:
    // At most this many items of each kind, whatever the blocks count.
    static constexpr uint32_t kMaxItems = 16;

    KyxEnclosureAttach(PhysicalDeviceC* owner, const KYX_STORAGE_DEVICE* device, KyxSafteRecord& safte);
    // An SES enclosure: its items are its elements, parsed from its pages; the record gives the index only.
    KyxEnclosureAttach(PhysicalDeviceC* owner, const KYX_STORAGE_DEVICE* device, const KyxSesRecord& ses);
    ~KyxEnclosureAttach() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;

    // The FRU texts of the enclosure model that keeps them in its enclosure-services pages, read through the
    // owner's pass-through into its items.
    void readFruTexts();

private:
    void buildSafteItems(const KyxSafteRecord& safte);
};

// The SAF-TE item status codes.
namespace kyx {
int32_t safteFanStatus(uint8_t status);
int32_t saftePowerSupplyStatus(uint8_t status);
int32_t safteDoorLockStatus(uint8_t status);
}  // namespace kyx

// WWNs of drives whose unit serial number page could not be read: never asked again while the library
// is loaded. A WWN of 0 names no drive and is never listed.
namespace kyx {
bool inDoNotQueryList(uint64_t wwn);
void addToDoNotQueryList(uint64_t wwn);
}  // namespace kyx
