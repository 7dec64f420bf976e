// One SAS phy: of the controller, of a disk, or of an enclosure slot's additional element status. Made from
// one of three record layouts; the creator adds it to its parent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kyx/core/StorObjectC.h"

class SASPhyC : public StorObjectC {
public:
    enum class Form {
        ControllerPhy,  // the controller's phy record (Kyx API), 57 bytes used
        DiskPhy,        // a disk's phy record (Kyx API), 34 bytes used
        SesPhy,         // a SAS phy descriptor of SES-2 additional element status, 21 bytes used
    };

    // Reads the record's fields at the offsets of its form; bytes at or past size read as 0, so a short
    // record never leads outside itself.
    SASPhyC(Form form, const uint8_t* record, size_t size);
    ~SASPhyC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    const char* serializedName() const override { return "SASPhy"; }
    // phyID, SASaddress, initiatorProtocols, targetProtocols, attachedPhyID, attachedSASaddress,
    // attachedInitiatorProtocols, attachedTargetProtocols, attachedDeviceType, negPhyLinkRate,
    // progMinPhyLinkRate, progMaxPhyLinkRate, hwMinPhyLinkRate, hwMaxPhyLinkRate, phyChangeCount,
    // virtualPhy, pathTimeout, routingType.
    void writeAttributes(AttributeWriter& writer) const override;

    uint8_t getPhyId() const { return phyId; }
    const char* getSasAddress() const { return sasAddress; }
    const char* getAttachedSasAddress() const { return attachedSasAddress; }

    // The 8 address bytes as 16 uppercase hexadecimal digits, high nibble first (out holds 17 bytes).
    static void addressText(const uint8_t* bytes, char* out);

private:
    uint8_t phyId = 0;
    char sasAddress[17] = {};
    uint8_t initiatorProtocols = 0;
    uint8_t targetProtocols = 0;
    uint8_t attachedPhyId = 0;
    char attachedSasAddress[17] = {};
    uint8_t attachedInitiatorProtocols = 0;
    uint8_t attachedTargetProtocols = 0;
    int32_t attachedDeviceType = 0;
    int32_t negotiatedLinkRate = 0;
    int32_t programmedMinLinkRate = 0;
    int32_t programmedMaxLinkRate = 0;
    int32_t hardwareMinLinkRate = 0;
    int32_t hardwareMaxLinkRate = 0;
    uint8_t phyChangeCount = 0;
    bool virtualPhy = false;
    uint8_t pathTimeout = 0;
    int32_t routingType = 0;
};
