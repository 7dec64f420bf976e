// The CSMI side of a simulated Tarn controller's SCSI port device: a request is the 28-byte IOCTL header
// (signature "CSMIALL", "CSMISAS" or "CSMIKVN" by control code) followed by the structure of its control
// code, answered in place. Served: controller configuration (2), phy information (20), and the maker's
// controller configuration (0x8001) and non-volatile segment write (0x8003) and read (0x8004).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/tarn/flashstore.h"

namespace tarnsim {

inline constexpr uint32_t kCsmiGetControllerConfig = 2;
inline constexpr uint32_t kCsmiGetPhyInfo = 20;
inline constexpr uint32_t kCsmiVendorControllerConfig = 0x8001;
inline constexpr uint32_t kCsmiWriteNvSegment = 0x8003;
inline constexpr uint32_t kCsmiReadNvSegment = 0x8004;

// Return codes in the header (offset 20).
inline constexpr uint32_t kCsmiSuccess = 0;
inline constexpr uint32_t kCsmiFailed = 1;
inline constexpr uint32_t kCsmiBadControlCode = 2;
inline constexpr uint32_t kCsmiInvalidParameter = 3;

inline constexpr size_t kCsmiHeaderLength = 28;
inline constexpr size_t kCsmiMaxPhys = 32;

// Attached device types of a phy entry.
inline constexpr uint8_t kCsmiNoDevice = 0x00;
inline constexpr uint8_t kCsmiEndDevice = 0x10;
inline constexpr uint8_t kCsmiEdgeExpander = 0x20;
inline constexpr uint8_t kCsmiFanoutExpander = 0x30;

struct CsmiPhy {
    uint8_t initiatorProtocols = 0x0E;  // SMP 0x02, STP 0x04, SSP 0x08
    uint8_t targetProtocols = 0x00;
    uint64_t sasAddress = 0;
    uint8_t portId = 0;
    uint8_t negotiatedRate = 0x09;  // 8 1.5 Gbit/s, 9 3 Gbit/s, 0x0A 6 Gbit/s
    uint8_t minimumRate = 0x88;     // programmed (high nibble) and hardware (low nibble) minimum
    uint8_t maximumRate = 0x99;
    uint8_t changeCount = 0;
    uint8_t attachedDeviceType = kCsmiEndDevice;
    uint8_t attachedInitiatorProtocols = 0x00;
    uint8_t attachedTargetProtocols = 0x08;
    uint64_t attachedSasAddress = 0;
    uint8_t attachedPhyId = 0;
};

struct CsmiController {
    std::array<uint16_t, 4> firmwareRevision{1, 0, 0, 0};  // major, minor, build, release
    std::array<uint16_t, 4> biosRevision{1, 0, 0, 0};
    uint16_t pciVendor = 0, pciDevice = 0, pciSubsystemVendor = 0, pciSubsystem = 0;
    uint8_t flashState = 0;  // bits 0 and 1 set: the flash is busy or locked
    uint16_t flashManufacturer = 0x20, flashDevice = 0x22D7;  // a flash part the controller supports
    std::vector<CsmiPhy> phys;
    FlashStore flash = FlashStore::standard(0);
};

struct CsmiOutcome {
    uint32_t win32Error = 0;     // 0: DeviceIoControl succeeds
    uint32_t bytesReturned = 0;
};

// Whether a miniport IOCTL buffer is a CSMI request (its signature begins "CSMI").
bool isCsmiRequest(std::span<const uint8_t> buffer);

// Answers one CSMI request. `in` is what the host sent; `out` (the host's output buffer, starting as a copy
// of `in`) receives the header with its return code and the filled structure.
CsmiOutcome csmiRequest(CsmiController& ctl, std::span<const uint8_t> in, std::span<uint8_t> out);

std::string validate(const CsmiController& ctl);

}  // namespace tarnsim
