/*
 * Answers a CSMI request in place: csmiRequest copies the input to the output, checks the header,
 * and lets serve fill the structure behind it. Failures have two levels: a buffer too short for
 * the header fails the IOCTL itself, while other errors travel in the header's return code with
 * the IOCTL succeeding. Offsets count from the start of the buffer, so structures begin at 28. The
 * byte helpers do no bounds checks and rely on the length checks made before them, and the phy
 * answer relies on the limit that validate enforces.
 */
#include "sim/tarn/csmi.h"

#include <algorithm>
#include <cstring>

namespace tarnsim {

namespace {

constexpr uint32_t kErrorInvalidParameter = 87;

// Structure sizes after the header.
constexpr size_t kControllerConfigLength = 180;
// A count word and 32 entries of 64 bytes, 2052 in all; the host must offer the full size even
// when fewer phys exist.
constexpr size_t kPhyInfoLength = 4 + 64 * kCsmiMaxPhys;
constexpr size_t kVendorConfigLength = 16;
constexpr size_t kNvWriteFixed = 16;  // status, segment, offset, length
constexpr size_t kNvReadFixed = 20;   // the same and one reserved word

uint32_t le32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
void putLe16(std::span<uint8_t> b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void putLe32(std::span<uint8_t> b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void putBe64(std::span<uint8_t> b, size_t at, uint64_t v) {
    // Most significant byte first: the shift runs from 56 at i = 0 down to 0 at i = 7.
    for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (56 - 8 * i));
}

// Each name has seven characters, so with its null it fills the 8-byte signature field exactly.
// Some codes listed here are not served; they pass the signature check and get the bad control
// code answer from serve.
const char* signatureFor(uint32_t code) {
    if (code >= 1 && code <= 4) return "CSMIALL";
    if (code == 10 || code == 11) return "CSMIARY";
    if (code >= 20 && code <= 29) return "CSMISAS";
    if (code >= 0x8001 && code <= 0x8004) return "CSMIKVN";
    return nullptr;
}

// The caller has zeroed the entry, so bytes not set here stay 0. The attached device's fields
// repeat the phy's own layout 36 bytes further on: the address at 12 and 48, the phy number at 20
// and 56.
void fillPhyEntry(std::span<uint8_t> b, size_t e, uint8_t index, const CsmiPhy& p) {
    b[e] = kCsmiEndDevice;  // the controller's own phy: an initiator end device
    b[e + 2] = p.initiatorProtocols;
    b[e + 3] = p.targetProtocols;
    putBe64(b, e + 12, p.sasAddress);
    b[e + 20] = index;
    b[e + 28] = p.portId;
    b[e + 29] = p.negotiatedRate;
    b[e + 30] = p.minimumRate;
    b[e + 31] = p.maximumRate;
    b[e + 32] = p.changeCount;
    b[e + 36] = p.attachedDeviceType;
    b[e + 38] = p.attachedInitiatorProtocols;
    b[e + 39] = p.attachedTargetProtocols;
    putBe64(b, e + 48, p.attachedSasAddress);
    b[e + 56] = p.attachedPhyId;
}

// Answers the structure; returns the CSMI return code.
uint32_t serve(CsmiController& ctl, uint32_t code, std::span<uint8_t> b, size_t length) {
    // The caller has checked that length fits both buffers, so once a case finds length large
    // enough, its writes stay inside b.
    switch (code) {
        case kCsmiGetControllerConfig: {
            if (length < kControllerConfigLength) return kCsmiInvalidParameter;
            std::fill(b.begin() + kCsmiHeaderLength, b.begin() + kCsmiHeaderLength + kControllerConfigLength, 0);
            for (int i = 0; i < 4; ++i) {
                putLe16(b, 162 + 2 * i, ctl.firmwareRevision[i]);
                putLe16(b, 170 + 2 * i, ctl.biosRevision[i]);
            }
            return kCsmiSuccess;
        }
        case kCsmiGetPhyInfo: {
            if (length < kPhyInfoLength) return kCsmiInvalidParameter;
            std::fill(b.begin() + kCsmiHeaderLength, b.begin() + kCsmiHeaderLength + kPhyInfoLength, 0);
            b[28] = uint8_t(ctl.phys.size());
            // The last possible entry, i = 31, starts at 2016 and ends at 2080, which is exactly
            // the header plus kPhyInfoLength.
            for (size_t i = 0; i < ctl.phys.size(); ++i) fillPhyEntry(b, 32 + 64 * i, uint8_t(i), ctl.phys[i]);
            return kCsmiSuccess;
        }
        case kCsmiVendorControllerConfig: {
            if (length < kVendorConfigLength) return kCsmiInvalidParameter;
            std::fill(b.begin() + kCsmiHeaderLength, b.begin() + kCsmiHeaderLength + kVendorConfigLength, 0);
            putLe16(b, 28, ctl.pciVendor);
            putLe16(b, 30, ctl.pciDevice);
            putLe16(b, 32, ctl.pciSubsystemVendor);
            putLe16(b, 34, ctl.pciSubsystem);
            b[36] = ctl.flashState;
            putLe16(b, 40, ctl.flashManufacturer);
            putLe16(b, 42, ctl.flashDevice);
            return kCsmiSuccess;
        }
        case kCsmiWriteNvSegment:
        case kCsmiReadNvSegment: {
            const bool write = code == kCsmiWriteNvSegment;
            const size_t fixed = write ? kNvWriteFixed : kNvReadFixed;
            if (length < fixed) return kCsmiInvalidParameter;
            // These come from the request copied into the output buffer, so unlike the other cases
            // this one must not clear the structure first.
            const uint32_t segment = le32(b, 32), offset = le32(b, 36), count = le32(b, 40);
            // Subtracting, after the check above, avoids the wrap that adding a huge count could
            // cause. A write with length 20 leaves room for at most 4 data bytes.
            if (count > length - fixed) return kCsmiInvalidParameter;
            const size_t data = kCsmiHeaderLength + fixed;
            NvOutcome r = write ? ctl.flash.write(segment, offset, std::span<const uint8_t>(b.subspan(data, count)))
                                : ctl.flash.read(segment, offset, b.subspan(data, count));
            // A return code from the flash store leaves the status word as the host sent it;
            // otherwise the segment status is reported under a CSMI success.
            if (r.csmiReturnCode != 0) return r.csmiReturnCode;
            putLe32(b, 28, r.segmentStatus);
            return kCsmiSuccess;
        }
        default: return kCsmiBadControlCode;
    }
}

}  // namespace

bool isCsmiRequest(std::span<const uint8_t> buffer) {
    return buffer.size() >= 8 && std::memcmp(&buffer[4], "CSMI", 4) == 0;
}

CsmiOutcome csmiRequest(CsmiController& ctl, std::span<const uint8_t> in, std::span<uint8_t> out) {
    // Without a whole header the request cannot be answered at all: the IOCTL itself fails.
    if (in.size() < kCsmiHeaderLength || out.size() < kCsmiHeaderLength) return {kErrorInvalidParameter, 0};
    // Skipped when the host uses one buffer for both directions, as the request is then already in
    // place.
    if (out.data() != in.data()) std::copy_n(in.begin(), std::min(in.size(), out.size()), out.begin());
    const uint32_t headerLength = le32(in, 0);
    const uint32_t code = le32(in, 16);
    const uint32_t length = le32(in, 24);
    // The structure must fit the shorter buffer, since it is both read from the request and
    // written to the answer.
    const size_t room = std::min(in.size(), out.size()) - kCsmiHeaderLength;
    uint32_t rc;
    const char* signature = signatureFor(code);
    if (headerLength != kCsmiHeaderLength || length > room) {
        rc = kCsmiInvalidParameter;
    } else if (!signature || std::memcmp(&in[4], signature, 8) != 0) {
        rc = kCsmiBadControlCode;  // also a known code under another family's signature
    } else {
        rc = serve(ctl, code, out, length);
    }
    putLe32(out, 20, rc);
    // A claimed length beyond the buffers is capped: with 128-byte buffers and length 5000, room
    // is 100 and 128 bytes are returned.
    return {0, uint32_t(kCsmiHeaderLength + std::min<size_t>(length, room))};
}

std::string validate(const CsmiController& ctl) {
    // More phys would run past the fixed phy structure.
    if (ctl.phys.size() > kCsmiMaxPhys) return "at most 32 controller phys";
    return validate(ctl.flash);
}

}  // namespace tarnsim
