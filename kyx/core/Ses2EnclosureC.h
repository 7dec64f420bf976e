// An enclosure that speaks SCSI Enclosure Services: its elements are parsed from five diagnostic pages
// (supported pages 0, configuration 1, enclosure status 2, element descriptor 7, additional element status
// 10). Each element becomes an Ses2ElementC child; a SAS device-slot element gets SASPhyC children.
//
// The pages come from the enclosure, so nothing in them is trusted: every read stays inside a page's own
// length (bytes 2-3 plus 4) and the caller's buffer. A count or length that points past the end ends that
// page's walk; a type whose status elements or descriptors do not all fit gets elements only for those that
// do; an additional descriptor that does not fit leaves its element without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kyx/core/EnclosureC.h"

// A page as the caller holds it: its buffer and the buffer's size.
struct SesPage {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
};

// One possible element of a type: pointers into the caller's pages.
struct SesElementRecord {
    const uint8_t* status = nullptr;      // 4 bytes of page 2
    const uint8_t* descriptor = nullptr;  // page 7: 4-byte header, then descriptorLength bytes of text
    size_t descriptorLength = 0;
    const uint8_t* additional = nullptr;  // page 10, or none
    size_t additionalLength = 0;          // its byte 1 plus 2
};

// One type descriptor header of page 1 with what the other pages say about the type.
struct SesTypeRecord {
    const uint8_t* header = nullptr;  // element type, possible elements, subenclosure id, text length
    const uint8_t* text = nullptr;
    size_t textLength = 0;
    const uint8_t* overallStatus = nullptr;
    const uint8_t* overallDescriptor = nullptr;
    const uint8_t* additionalStart = nullptr;
    std::vector<SesElementRecord> elements;

    uint8_t elementType() const { return header[0]; }
    uint8_t possibleElements() const { return header[1]; }
};

class Ses2EnclosureC : public EnclosureC {
public:
    Ses2EnclosureC(ChannelC* channel, DeviceInterfaceC* deviceInterface, const char* vendor, const char* model,
                   const char* firmwareLevel, const char* serialNumber, const char* fruNumber);
    // Deletes its elements, frees its type records, then as EnclosureC.
    ~Ses2EnclosureC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    const char* serializedName() const override { return "SESEnclosureDevice"; }

    // Builds the elements from the five pages. Nothing happens unless every page is there and their first
    // bytes are 0, 1, 2, 7 and 10. A new parse replaces the elements of an earlier one. The caller keeps the
    // page buffers alive as long as the elements exist: they refer into them.
    void parseSesPages(SesPage page0, SesPage page1, SesPage page2, SesPage page7, SesPage page10);

    const std::vector<uint8_t>& getSupportedPages() const { return supportedPages; }
    const std::vector<std::unique_ptr<SesTypeRecord>>& getTypeRecords() const { return typeRecords; }

private:
    void dropElements();

    std::vector<uint8_t> supportedPages;
    std::vector<std::unique_ptr<SesTypeRecord>> typeRecords;
};

class Ses2ElementC : public StorObjectC {
public:
    // Adds itself to the enclosure with the parent link, then makes a SAS phy child for each of the first two
    // phy descriptors of a SAS additional descriptor that fit in it.
    Ses2ElementC(Ses2EnclosureC* enclosure, const SesTypeRecord* type, const SesElementRecord* element);
    // Deletes its SAS phys.
    ~Ses2ElementC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    const char* serializedName() const override { return "SESElement"; }
    // elementType, status (the four status bytes little-endian), descriptor; with an additional descriptor
    // protocolIdentifier and, for SAS (6), notAllPhys; with a linked device its deviceID and channelID.
    void writeAttributes(AttributeWriter& writer) const override;

    Ses2EnclosureC* getEnclosure() const { return enclosure; }
    const SesTypeRecord* getTypeRecord() const { return type; }
    const SesElementRecord* getElementRecord() const { return element; }
    // The device in the element's slot; not owned.
    void setDevice(PhysicalDeviceC* device) { linkedDevice = device; }
    PhysicalDeviceC* getDevice() const { return linkedDevice; }

private:
    Ses2EnclosureC* enclosure;
    const SesTypeRecord* type;
    const SesElementRecord* element;
    PhysicalDeviceC* linkedDevice = nullptr;
};
