// Enclosures that speak SCSI Enclosure Services: SESEnclosureDevice turns its SES pages into SAF-TE style
// blocks; SES2EnclosureDevice turns its elements into child nodes (with SAS phys below SAS slots), maps
// drives to slots and downloads enclosure firmware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storlib/Buffer.h"
#include "storlib/Enclosure.h"
#include "storlib/Enums.h"
#include "storlib/PhysicalDevice.h"
#include "storlib/Ret.h"

#pragma pack(push, 1)
// One type descriptor header of an SES configuration page.
struct KVNT_SES_TYPE_DESCRIPTOR_HEADER {
    uint8_t elementType;
    uint8_t numberOfPossibleElements;
    uint8_t subenclosureID;
    uint8_t typeDescriptorTextLength;
};
#pragma pack(pop)
static_assert(sizeof(KVNT_SES_TYPE_DESCRIPTOR_HEADER) == 4);

// The four bytes of one SES status element read as a little-endian word: byte 0 (the common status byte,
// element status code in bits 0-3) is bits 0-7.
using KVNT_SES_DEVICE_STATUS = uint32_t;

// SES element types this code names.
enum : uint8_t {
    SES_ELEMENT_DEVICE = 1,
    SES_ELEMENT_POWER_SUPPLY = 2,
    SES_ELEMENT_COOLING = 3,
    SES_ELEMENT_TEMPERATURE = 4,
    SES_ELEMENT_DOOR_LOCK = 5,
    SES_ELEMENT_AUDIBLE_ALARM = 6,
    SES_ELEMENT_ENCLOSURE = 14,
    SES_ELEMENT_ARRAY_DEVICE = 23,
};

// SES diagnostic page codes.
enum : uint8_t {
    SES_PAGE_SUPPORTED = 0x00,
    SES_PAGE_CONFIGURATION = 0x01,
    SES_PAGE_STATUS = 0x02,
    SES_PAGE_ELEMENT_DESCRIPTOR = 0x07,
    SES_PAGE_ADDITIONAL_STATUS = 0x0A,
    SES_PAGE_DOWNLOAD_MICROCODE = 0x0E,
};

// ---- SES element nodes -------------------------------------------------------------------------------------

class SESElement : public RaidObject {
public:
    SESElement(uint32_t status, const char* descriptor, int elementType);

    // Answers only the names of the element family, not the RaidObject ones.
    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "SESElement"; }
    const char* serializedName() const override { return "SESElement"; }

    uint32_t getStatus() const { return status; }
    const std::string& getDescriptor() const { return descriptor; }
    int getElementType() const { return elementType; }

protected:
    uint32_t status;
    std::string descriptor;
    int elementType;
};

// A device slot element (type 1).
class SESDevice : public SESElement {
public:
    SESDevice(uint32_t status, const char* descriptor, int protocolIdentifier);
    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "SESDevice"; }
    int getProtocolIdentifier() const { return protocolIdentifier; }

protected:
    int protocolIdentifier;
};

// A device slot element holding a SAS device (protocol identifier 6); its SAS phys are its children.
class SESDeviceSAS : public SESDevice {
public:
    SESDeviceSAS(uint32_t status, const char* descriptor, bool notAllPhys);
    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "SESDeviceSAS"; }
    bool getNotAllPhys() const { return notAllPhys; }

protected:
    bool notAllPhys;
};

// An array device slot element (type 23).
class SESArrayDevice : public SESElement {
public:
    SESArrayDevice(uint32_t status, const char* descriptor, int protocolIdentifier);
    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "SESArrayDevice"; }
    int getProtocolIdentifier() const { return protocolIdentifier; }

protected:
    int protocolIdentifier;
};

class SESArrayDeviceSAS : public SESArrayDevice {
public:
    SESArrayDeviceSAS(uint32_t status, const char* descriptor, bool notAllPhys);
    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "SESArrayDeviceSAS"; }
    bool getNotAllPhys() const { return notAllPhys; }

protected:
    bool notAllPhys;
};

// ---- SES enclosure (SES pages turned into SAF-TE blocks) ---------------------------------------------------

class SESEnclosureDevice : public PhysicalDevice {
public:
    SESEnclosureDevice(Adapter* controller, Channel* channel, int deviceID, const char* vendor, const char* model,
                       const char* serialNumber, const char* firmwareLevel, EnumPhysicalDeviceState state,
                       const char* fruNumber);
    SESEnclosureDevice(const SESEnclosureDevice&) = delete;
    SESEnclosureDevice& operator=(const SESEnclosureDevice&) = delete;
    ~SESEnclosureDevice() override;

    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "SESEnclosureDevice"; }
    const char* serializedName() const override { return "Enclosure"; }

    // Page readers. Every walk is bounded by the page: by the bytes present and by the page's own length.
    void setSupportedDiagnosticPages(const Buffer& page);
    bool supportsDiagnosticPage(uint8_t code) const;
    // Appends the type descriptor headers and texts of the page (the lists are not emptied first).
    void setConfigurationPage(const Buffer& page);
    // Sorts the status elements into the six element lists; the data becomes valid only when the page
    // holds every element its headers describe.
    void setStatusPage(const Buffer& page);
    void setElementDescriptorPage(const Buffer& page);

    // Rebuilds the SafteConfig and SafteStatus children from the element lists.
    void initSafteData();

    bool isSESDataValid() const { return sesDataValid; }
    bool isSAFTEDataValid() const { return safteDataValid; }
    Buffer getConfigurationPage() const { return configurationPage; }
    Buffer getStatusPage() const { return statusPage; }
    std::vector<KVNT_SES_TYPE_DESCRIPTOR_HEADER> getTypeDescriptorHeaders() const { return typeHeaders; }
    std::vector<std::string> getTypeDescriptorTexts() const { return typeTexts; }
    std::vector<KVNT_SES_DEVICE_STATUS> getDeviceStatus() const { return deviceElements; }

protected:
    bool safteDataValid = false;
    bool sesDataValid = false;
    Buffer configurationPage;
    Buffer statusPage;
    Buffer elementDescriptorPage;
    std::vector<uint8_t> supportedPages;
    std::vector<KVNT_SES_TYPE_DESCRIPTOR_HEADER> typeHeaders;
    std::vector<std::string> typeTexts;
    std::vector<KVNT_SES_DEVICE_STATUS> deviceElements;
    std::vector<KVNT_SES_DEVICE_STATUS> powerSupplyElements;
    std::vector<KVNT_SES_DEVICE_STATUS> coolingElements;
    std::vector<KVNT_SES_DEVICE_STATUS> temperatureElements;
    std::vector<KVNT_SES_DEVICE_STATUS> doorLockElements;
    std::vector<KVNT_SES_DEVICE_STATUS> alarmElements;
};

// ---- SES-2 enclosure -------------------------------------------------------------------------------------

class SES2EnclosureDevice : public PhysicalDevice {
public:
    static constexpr uint32_t kNoIndex = 0x7FFFFFFF;
    static constexpr int kSesVersionDescriptor = 0x03E0;

    SES2EnclosureDevice(Adapter* controller, Channel* channel, int deviceID, const char* vendor, const char* model,
                        const char* serialNumber, const char* firmwareLevel, EnumPhysicalDeviceState state,
                        const char* fruNumber);
    SES2EnclosureDevice(const SES2EnclosureDevice&) = delete;
    SES2EnclosureDevice& operator=(const SES2EnclosureDevice&) = delete;
    ~SES2EnclosureDevice() override;

    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "SES2EnclosureDevice"; }
    const char* serializedName() const override { return "SESEnclosureDevice"; }

    // Firmware download is offered for the enclosure models that accept the download microcode page.
    Ret upgradeFirmware(const char* file, bool flag) override;

    virtual Ret setAlarmState(EnumAlarmState state);
    // Answers success here; a family may pause its I/O to the enclosure around a download.
    virtual Ret quiesceForDownload(bool quiesce);
    // Sends one piece of a firmware image (download microcode control page); not supported here.
    virtual Ret sendDownloadMicrocodeControlPage(unsigned char subenclosureID, unsigned char mode,
                                                 unsigned char bufferID, uint32_t offset, uint32_t imageLength,
                                                 Buffer& data);
    // Reads the download microcode status page into the buffer; not supported here.
    virtual Ret getDownloadMicrocodeStatusPage(Buffer& page);
    // The download status and additional status of one subenclosure (0xFF each when unknown); -2 when the
    // page is not a download status page or does not name the subenclosure.
    virtual Ret getDownloadMicrocodeStatus(int subenclosureID, unsigned char& status,
                                           unsigned char& additionalStatus);

    // Page setters. Each takes only a page of its own page code.
    void setSupportedDiagnosticPages(const Buffer& page);
    bool supportsDiagnosticPage(uint8_t code) const;
    void setConfigurationPage(const Buffer& page);
    void setStatusPage(const Buffer& page);
    void setElementDescriptorPage(const Buffer& page);
    void setDeviceElementStatusPage(const Buffer& page);

    // Builds the element nodes from the kept pages (needs the status page).
    void initSESData();

    // Downloads the firmware image in `file` to the enclosure, 512 bytes at a time. When the enclosure took
    // the whole image but its download status could not be read afterwards, the failing read's answer comes
    // back with the image's length as its signed return value (else 0). A file that holds no image it could
    // send answers -2 with the API return kImageUnreadable. A failed request answers with the step it
    // failed at in its unsigned return (a download error, -10, carries the enclosure's status there).
    Ret flashTessely(const char* file, bool flag);
    static constexpr int32_t kImageUnreadable = 27;
    static constexpr uint32_t kStepStatusBefore = 1;        // the download status read before the download
    static constexpr uint32_t kStepQuiesce = 2;             // pausing the enclosure's I/O for the download
    static constexpr uint32_t kStepSend = 3;                // sending a piece of the image
    static constexpr uint32_t kStepStatusAfterPiece = 4;    // the download status read after a piece
    static constexpr uint32_t kStepStatusWhileStoring = 5;  // the download status read while it stores it

    // The drive's position among all device slot elements (type 1) / array device slot elements (type 23)
    // in page order, found by a SAS address shared by a phy of the slot and a phy of the drive; 0x7FFFFFFF
    // when the data is not valid or no slot holds the drive.
    uint32_t getDeviceIndexForDrive(const PhysicalDevice& drive);
    uint32_t getArrayDeviceIndexForDrive(const PhysicalDevice& drive);

    bool isSESDataValid() const { return dataValid; }
    bool isSupportedPagesValid() const { return supportedPagesValid; }
    bool isConfigurationPageValid() const { return configurationPageValid; }
    bool isStatusPageValid() const { return statusPageValid; }
    bool isElementDescriptorPageValid() const { return elementDescriptorPageValid; }
    bool isAdditionalStatusValid() const { return additionalStatusValid; }
    Buffer getConfigurationPage() const { return configurationPage; }
    Buffer getStatusPage() const { return statusPage; }
    int getNumberOfElementTypesSupported() const { return int(typeHeaders.size()); }
    std::vector<KVNT_SES_TYPE_DESCRIPTOR_HEADER> getTypeDescriptorHeaders() const { return typeHeaders; }
    std::vector<std::string> getTypeDescriptorTexts() const { return typeTexts; }

    // Longest time the end of a download waits for the enclosure to finish storing the image.
    static constexpr uint32_t kFinishPollMillis = 1000;
    static constexpr uint32_t kFinishTimeoutMillis = 600000;
    static constexpr uint32_t kMaxImageSize = 1048576;

protected:
    uint32_t indexForDrive(const char* className, const PhysicalDevice& drive);

    bool dataValid = false;
    bool supportedPagesValid = false;
    bool configurationPageValid = false;
    bool statusPageValid = false;
    bool elementDescriptorPageValid = false;
    bool additionalStatusValid = false;
    Buffer configurationPage;
    Buffer statusPage;
    Buffer elementDescriptorPage;
    Buffer additionalStatusPage;
    std::vector<uint8_t> supportedPages;
    std::vector<KVNT_SES_TYPE_DESCRIPTOR_HEADER> typeHeaders;
    std::vector<std::string> typeTexts;
};
