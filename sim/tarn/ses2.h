// A simulated SES-2 enclosure: RECEIVE DIAGNOSTIC RESULTS of the supported-pages (0), configuration (1),
// enclosure status (2), element descriptor (7), additional element status (0x0A) and download microcode
// status (0x0E) pages; SEND DIAGNOSTIC of the enclosure control page (2), whose selected elements are
// recorded and change the next status page, and of the download microcode control page (0x0E), which runs
// the download state machine of each subenclosure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/tarn/scsiexchange.h"

namespace tarnsim {

// Element types the model gives meaning to.
inline constexpr uint8_t kSesDevice = 0x01;
inline constexpr uint8_t kSesPowerSupply = 0x02;
inline constexpr uint8_t kSesCooling = 0x03;
inline constexpr uint8_t kSesTemperature = 0x04;
inline constexpr uint8_t kSesDoorLock = 0x05;
inline constexpr uint8_t kSesAudibleAlarm = 0x06;
inline constexpr uint8_t kSesEnclosure = 0x0E;
inline constexpr uint8_t kSesArrayDevice = 0x17;

// Download microcode status codes.
inline constexpr uint8_t kDlIdle = 0x00;
inline constexpr uint8_t kDlInProgress = 0x01;
inline constexpr uint8_t kDlUpdating = 0x02;
inline constexpr uint8_t kDlCompleteActive = 0x10;
inline constexpr uint8_t kDlErrorDiscarded = 0x80;
inline constexpr uint8_t kDlImageError = 0x81;

// One phy of a device slot, as the additional element status page reports it.
struct SesPhy {
    uint8_t phyId = 0;
    uint8_t deviceType = 1;              // of the device in the slot: 0 none, 1 end device
    uint8_t initiatorProtocols = 0;      // SMP 0x02, STP 0x04, SSP 0x08
    uint8_t targetProtocols = 0x08;
    uint64_t sasAddress = 0;             // the device's phy (0 for an empty slot)
    uint64_t attachedSasAddress = 0;     // the enclosure's expander
};

struct SesElement {
    std::array<uint8_t, 4> status{0x01, 0, 0, 0};  // status element; byte 0 bits 0-3: 1 OK, 5 not installed
    std::string descriptor;
    std::vector<SesPhy> phys;  // device and array device elements
    bool notAllPhys = false;
    // Control state, changed by the enclosure control page.
    bool identify = false;
    bool fault = false;
    std::vector<std::array<uint8_t, 4>> controls;  // every control element selected for it, in order
};

struct SesTypeGroup {
    uint8_t elementType = 0;
    uint8_t subenclosureId = 0;
    std::string text;  // type descriptor text
    std::array<uint8_t, 4> overallStatus{0x01, 0, 0, 0};
    std::string overallDescriptor;
    std::vector<SesElement> elements;
    std::vector<std::array<uint8_t, 4>> overallControls;  // overall control elements sent selected
};

// A download fault: the download reports `status` (0x80 to 0x84) after the segment with index `atSegment`
// (0 the first) of a download, or once the whole image is in when `atSegment` is empty.
struct SesDownloadFault {
    std::optional<uint32_t> atSegment;
    uint8_t status = kDlErrorDiscarded;
    uint8_t additionalStatus = 0;
};

struct SesDownload {
    uint8_t status = kDlIdle;
    uint8_t additionalStatus = 0;
    uint32_t maximumSize = 1u << 20;
    uint8_t expectedBufferId = 0;
    uint32_t expectedOffset = 0;
    uint32_t imageLength = 0;
    uint32_t segments = 0;              // segments accepted in the running download
    std::vector<uint8_t> received;      // image of the running download
    uint32_t updatingPolls = 1;         // status reads that show "updating" once an image is in
    uint32_t updatingLeft = 0;
    uint8_t finalStatus = kDlCompleteActive;
    std::optional<SesDownloadFault> fault;
    // Results kept for tests.
    std::vector<uint8_t> lastImage;     // the last image taken in whole
    uint32_t completed = 0;             // images taken in whole
    std::vector<uint32_t> segmentOffsets;  // offsets of the segments of the running or last download
};

struct SesSubenclosure {
    uint8_t id = 0;
    uint64_t logicalId = 0;  // enclosure logical identifier (its SAS address)
    std::string vendor = "VEK", product = "TKV-208 SES-2", revision = "0100";
    SesDownload download;
};

struct Ses2Enclosure {
    std::vector<SesSubenclosure> subenclosures{SesSubenclosure{}};  // [0] the primary
    std::vector<SesTypeGroup> types;
    std::vector<uint8_t> supportedPages{0x00, 0x01, 0x02, 0x07, 0x0A, 0x0E};
    uint32_t generation = 1;
    uint8_t statusFlags = 0;  // byte 1 of the enclosure status page

    bool supports(uint8_t page) const;
    SesSubenclosure* subenclosure(uint8_t id);
    // Type groups in page order: by subenclosure in the order listed, each in its own order.
    std::vector<const SesTypeGroup*> pageOrder() const;
    std::vector<SesTypeGroup*> pageOrder();

    std::vector<uint8_t> supportedPagesPage() const;
    std::vector<uint8_t> configurationPage() const;
    std::vector<uint8_t> statusPage() const;
    std::vector<uint8_t> elementDescriptorPage() const;
    std::vector<uint8_t> additionalElementStatusPage() const;
    std::vector<uint8_t> downloadStatusPage();  // reading it moves the download state machine on
};

// Answers RECEIVE DIAGNOSTIC RESULTS (0x1C) and SEND DIAGNOSTIC (0x1D); any other command is rejected.
ScsiReply ses2Command(Ses2Enclosure& enc, const ScsiRequest& req);

// Checks what a scenario set up; an empty text means the enclosure is usable.
std::string validate(const Ses2Enclosure& enc);

}  // namespace tarnsim
