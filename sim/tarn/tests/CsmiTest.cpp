/*
 * Builds CSMI request buffers byte by byte, runs them through csmiRequest against an in-memory
 * controller and checks the bytes that come back. sasController supplies a fresh controller for
 * each test or table row, so flash contents and injected faults do not carry over between them.
 * Results come on three levels that the tests keep apart: a Windows error for the whole call, a
 * return code in the 28-byte header, and for flash segments a status of their own at offset 28. A
 * segment failure can therefore arrive with a successful return code.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sim/tarn/csmi.h"
#include "sim/tarn/tests/ScsiTestSupport.h"

namespace tarnsim {
namespace {

using namespace tarnsim::test;

// Stores the value low byte first. at() throws when the offset lies outside the buffer, so a
// request built too small fails here instead of writing past its end.
void putLe(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}

// The request as the host builds it: zeroed buffer, header length 28, signature by control code, timeout
// 60, the code, return code 0, length = size - 28.
std::vector<uint8_t> request(uint32_t code, size_t size, const char* signature = nullptr) {
    // size includes the header and must be at least 28, or the length below would wrap around. For
    // example, 208 bytes give a length of 180. An explicit signature replaces the one chosen by
    // code, which lets a test pair a code with the wrong family. The field runs from 4 to 11, so a
    // signature has at most 8 characters.
    std::vector<uint8_t> b(size, 0);
    putLe(b, 0, 28);
    if (!signature) {
        if (code >= 1 && code <= 4) signature = "CSMIALL";
        else if (code >= 20 && code <= 29) signature = "CSMISAS";
        else if (code >= 0x8001 && code <= 0x8004) signature = "CSMIKVN";
        else signature = "";
    }
    std::memcpy(&b[4], signature, std::strlen(signature));
    putLe(b, 12, 60);
    putLe(b, 16, code);
    putLe(b, 24, uint32_t(size - 28));
    return b;
}

std::vector<uint8_t> segmentRequest(bool write, uint32_t capacity, uint32_t segment, uint32_t offset,
                                    uint32_t length, const uint8_t* data = nullptr) {
    // capacity sizes the buffer and length is what the request claims, so a test can make them
    // disagree. Data starts at 44 for a write and at 48 for a read, and each buffer has 3 bytes
    // more than that plus capacity. When data is given, length must fit in that room, since the
    // copy is not checked.
    auto b = request(write ? kCsmiWriteNvSegment : kCsmiReadNvSegment, capacity + (write ? 47 : 51));
    putLe(b, 32, segment);
    putLe(b, 36, offset);
    putLe(b, 40, length);
    if (write && data) std::memcpy(&b[44], data, length);
    return b;
}

// Sends in place, as the miniport IOCTL does; answers the header return code.
uint32_t send(CsmiController& ctl, std::vector<uint8_t>& b) {
    // The buffer serves as input and output, as with the IOCTL, so the input is copied first;
    // otherwise the answer could overwrite the request while it is still being read.
    std::vector<uint8_t> in = b;
    CsmiOutcome r = csmiRequest(ctl, in, b);
    EXPECT_EQ(r.win32Error, 0u);
    return rdLe32(b, 20);
}

CsmiController sasController() {
    CsmiController c;
    c.firmwareRevision = {5, 2, 0, 17};
    c.biosRevision = {4, 1, 3, 9};
    c.pciVendor = 0x1A2B, c.pciDevice = 0x0410, c.pciSubsystemVendor = 0x1A2B, c.pciSubsystem = 0x0411;
    c.flashState = 0x04;
    c.flashManufacturer = 0x20, c.flashDevice = 0x22D7;
    CsmiPhy toDrive;
    toDrive.sasAddress = 0x5000EE00000C0000ull;
    toDrive.attachedSasAddress = 0x5000EE0000001230ull;
    toDrive.attachedPhyId = 0;
    toDrive.changeCount = 3;
    // Starts as a copy of the first phy and changes the fields that tell them apart, so anything
    // not set here, such as the change count of 3, is the same for both.
    CsmiPhy toExpander = toDrive;
    toExpander.sasAddress += 1;
    toExpander.portId = 1;
    toExpander.attachedDeviceType = kCsmiEdgeExpander;
    toExpander.attachedInitiatorProtocols = 0x02;
    toExpander.attachedTargetProtocols = 0x02;
    toExpander.attachedSasAddress = 0x5000EE0000AA0000ull;
    toExpander.attachedPhyId = 7;
    c.phys = {toDrive, toExpander};
    // The first argument comes back as byte 12 of the check flags segment, the second is the size
    // of the firmware segment, 1 MiB. The firmware starts out empty.
    c.flash = FlashStore::standard(0x8F, 1u << 20);
    return c;
}

TEST(CsmiController, ConfigurationStructuresCarryTheFieldsAtTheirOffsets) {
    CsmiController ctl = sasController();

    auto config = request(kCsmiGetControllerConfig, 208);
    ASSERT_EQ(send(ctl, config), kCsmiSuccess);
    std::vector<uint32_t> revisions;
    // Eight 16-bit values in a row: the four firmware revision numbers at 162 to 168, then the
    // four BIOS ones at 170 to 176.
    for (size_t at = 162; at <= 176; at += 2) revisions.push_back(rdLe16(config, at));
    EXPECT_EQ(revisions, (std::vector<uint32_t>{5, 2, 0, 17, 4, 1, 3, 9}));

    auto vendor = request(kCsmiVendorControllerConfig, 44);
    ASSERT_EQ(send(ctl, vendor), kCsmiSuccess);
    EXPECT_EQ(rdLe16(vendor, 28), 0x1A2Bu);
    EXPECT_EQ(rdLe16(vendor, 30), 0x0410u);
    EXPECT_EQ(rdLe16(vendor, 32), 0x1A2Bu);
    EXPECT_EQ(rdLe16(vendor, 34), 0x0411u);
    EXPECT_EQ(vendor[36], 0x04);
    EXPECT_EQ(rdLe16(vendor, 40), 0x20u);
    EXPECT_EQ(rdLe16(vendor, 42), 0x22D7u);

    auto phys = request(kCsmiGetPhyInfo, 2080);
    ASSERT_EQ(send(ctl, phys), kCsmiSuccess);
    ASSERT_EQ(phys[28], 2);
    struct Expect {
        const char* address;
        const char* attached;
        int attachedType, attachedPhy, attachedInitiator, attachedTarget;
    } rows[] = {
        {"5000EE00000C0000", "5000EE0000001230", 0x10, 0, 0x00, 0x08},
        {"5000EE00000C0001", "5000EE0000AA0000", 0x20, 7, 0x02, 0x02},
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Phy entries are 64 bytes long from offset 32, so the second begins at 96.
        size_t e = 32 + 64 * i;
        EXPECT_EQ(hex8(phys, e + 12), rows[i].address);
        EXPECT_EQ(hex8(phys, e + 48), rows[i].attached);
        EXPECT_EQ(phys[e + 36], rows[i].attachedType);
        EXPECT_EQ(phys[e + 56], rows[i].attachedPhy);
        EXPECT_EQ(phys[e + 38], rows[i].attachedInitiator);
        EXPECT_EQ(phys[e + 39], rows[i].attachedTarget);
        EXPECT_EQ(phys[e + 2], 0x0E);
        EXPECT_EQ(phys[e + 29], 0x09);
        EXPECT_EQ(phys[e + 30] >> 4, 8);
        EXPECT_EQ(phys[e + 31] & 0x0F, 9);
        EXPECT_EQ(phys[e + 32], 3);
    }
}

TEST(CsmiController, FirmwareSegmentReadsBackAsWrittenInChunks) {
    CsmiController ctl = sasController();
    const uint32_t chunk = 65536;
    // Two full chunks and a rest, 132072 bytes, so the last write carries 1000 bytes in a buffer
    // sized for 65536.
    std::vector<uint8_t> payload(2 * chunk + 1000);
    // i * 13 alone repeats every 256 bytes, which would make all chunks look alike. Adding i >> 16
    // shifts each chunk's values by one, so a chunk stored at the wrong offset is noticed.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 13 + (i >> 16));
    for (uint32_t off = 0; off < payload.size(); off += chunk) {
        uint32_t n = std::min<uint32_t>(chunk, uint32_t(payload.size() - off));
        auto w = segmentRequest(true, chunk, kFirmwareSegment, off, n, &payload[off]);
        ASSERT_EQ(send(ctl, w), kCsmiSuccess);
        EXPECT_EQ(rdLe32(w, 28), kSegmentOk);
    }
    EXPECT_EQ(ctl.flash.contents(kFirmwareSegment), payload);
    for (uint32_t off = 0; off < payload.size(); off += chunk) {
        uint32_t n = std::min<uint32_t>(chunk, uint32_t(payload.size() - off));
        auto r = segmentRequest(false, chunk, kFirmwareSegment, off, n);
        ASSERT_EQ(send(ctl, r), kCsmiSuccess);
        ASSERT_EQ(rdLe32(r, 28), kSegmentOk);
        EXPECT_TRUE(std::equal(payload.begin() + off, payload.begin() + off + n, r.begin() + 48)) << off;
    }
    // Check flags: byte 12 of the first 24 bytes; never-written firmware bytes read as erased flash.
    auto flags = segmentRequest(false, chunk, kCheckFlagsSegment, 0, 24);
    ASSERT_EQ(send(ctl, flags), kCsmiSuccess);
    EXPECT_EQ(flags[48 + 12], 0x8F);
    // Offset 196608 is past the 132072 bytes written but inside the 1 MiB segment, so the read
    // succeeds with 0xFF bytes.
    auto beyond = segmentRequest(false, 16, kFirmwareSegment, 3 * chunk, 16);
    ASSERT_EQ(send(ctl, beyond), kCsmiSuccess);
    EXPECT_EQ(beyond[48], 0xFF);
}

TEST(CsmiController, SegmentFaultsFailTheChosenCallOnly) {
    const uint32_t chunk = 65536;
    const std::vector<uint8_t> data(chunk, 0x3C);
    // The fault names the direction, the segment, the call to hit counted from 0, or every call
    // with nullopt, then the segment status and the return code. The second case sets a return
    // code of 1, and the segment status then stays 0 because the controller refused the request as
    // a whole.
    struct Case {
        const char* name;
        NvFault fault;
        std::vector<uint32_t> returnCodes, segmentStatuses;  // per chunk written
    } cases[] = {
        {"write fails on chunk 1", NvFault{true, kFirmwareSegment, 1, kSegmentFailed, 0, 0}, {0, 0, 0}, {0, 1, 0}},
        {"every write refused by the controller", NvFault{true, kFirmwareSegment, std::nullopt, kSegmentFailed, 1, 0},
         {1, 1, 1}, {0, 0, 0}},
        {"a read fault leaves writes alone", NvFault{false, kFirmwareSegment, 0, kSegmentFailed, 0, 0}, {0, 0, 0},
         {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CsmiController ctl = sasController();
        ctl.flash.faults.push_back(c.fault);
        std::vector<uint32_t> rcs, statuses;
        for (uint32_t k = 0; k < 3; ++k) {
            auto w = segmentRequest(true, chunk, kFirmwareSegment, k * chunk, chunk, data.data());
            rcs.push_back(send(ctl, w));
            statuses.push_back(rdLe32(w, 28));
        }
        EXPECT_EQ(rcs, c.returnCodes);
        EXPECT_EQ(statuses, c.segmentStatuses);
        // A failed chunk leaves its range erased.
        auto stored = ctl.flash.contents(kFirmwareSegment);
        for (uint32_t k = 0; k < 3; ++k) {
            // A chunk counts as stored when both levels report success. The contents may end
            // before a chunk's offset, as when every write was refused, and that is taken as
            // erased too. When chunk 1 alone fails, chunk 2 still lands at its own offset and 0xFF
            // fills the gap.
            bool written = rcs[k] == 0 && statuses[k] == 0;
            EXPECT_EQ(k * chunk < stored.size() ? stored[k * chunk] : 0xFF, written ? 0x3C : 0xFF) << k;
        }
    }

    CsmiController ctl = sasController();
    ctl.flash.faults.push_back(NvFault{false, kCheckFlagsSegment, std::nullopt, kSegmentFailed, 0, 0});
    auto flags = segmentRequest(false, 64, kCheckFlagsSegment, 0, 24);
    ASSERT_EQ(send(ctl, flags), kCsmiSuccess);
    EXPECT_EQ(rdLe32(flags, 28), kSegmentFailed);
}

TEST(CsmiController, CorruptedReadBackChangesOnlyTheChosenByte) {
    CsmiController ctl = sasController();
    const uint32_t chunk = 65536;
    const std::vector<uint8_t> data(chunk, 0x11);
    for (uint32_t k = 0; k < 2; ++k) {
        auto w = segmentRequest(true, chunk, kFirmwareSegment, k * chunk, chunk, data.data());
        ASSERT_EQ(send(ctl, w), kCsmiSuccess);
    }
    // Offset 65538 lies in the second chunk, at byte 2 of it. The read answers with the inverted
    // value, 0x11 becoming 0xEE, while the byte next to it and the first chunk stay as written.
    ctl.flash.corruptions.push_back({kFirmwareSegment, chunk + 2});
    for (uint32_t k = 0; k < 2; ++k) {
        auto r = segmentRequest(false, chunk, kFirmwareSegment, k * chunk, chunk);
        ASSERT_EQ(send(ctl, r), kCsmiSuccess);
        EXPECT_EQ(r[48 + 2], k == 1 ? 0xEE : 0x11) << k;
        EXPECT_EQ(r[48 + 3], 0x11);
    }
    EXPECT_EQ(ctl.flash.contents(kFirmwareSegment)[chunk + 2], 0x11);  // stored data untouched
}

TEST(CsmiController, MalformedRequestsGetARejectingReturnCode) {
    // Both helpers take the buffer by value and spoil one header field of an otherwise valid
    // request, so the expected refusal has a single cause. A length of 17 in the 44-byte buffer
    // claims 28 + 17 = 45 bytes, one too many.
    auto withLength = [](std::vector<uint8_t> b, uint32_t length) {
        putLe(b, 24, length);
        return b;
    };
    auto withHeaderLength = [](std::vector<uint8_t> b) {
        putLe(b, 0, 32);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> buffer;
        uint32_t returnCode;
        uint32_t segmentStatus = 0;
    } cases[] = {
        {"unknown vendor code", request(0x8002, 64), kCsmiBadControlCode},
        {"code outside every family", request(99, 64), kCsmiBadControlCode},
        {"phy info under another signature", request(kCsmiGetPhyInfo, 2080, "CSMIALL"), kCsmiBadControlCode},
        {"phy info structure truncated", request(kCsmiGetPhyInfo, 1000), kCsmiInvalidParameter},
        {"controller configuration truncated", request(kCsmiGetControllerConfig, 100), kCsmiInvalidParameter},
        {"vendor configuration truncated", request(kCsmiVendorControllerConfig, 40), kCsmiInvalidParameter},
        {"length beyond the buffer", withLength(request(kCsmiVendorControllerConfig, 44), 17), kCsmiInvalidParameter},
        {"wrong header length", withHeaderLength(request(kCsmiVendorControllerConfig, 44)), kCsmiInvalidParameter},
        {"segment read longer than its room", withLength(segmentRequest(false, 16, kFirmwareSegment, 0, 16), 30),
         kCsmiInvalidParameter},
        {"segment write longer than its data", segmentRequest(true, 16, kFirmwareSegment, 0, 20),
         kCsmiInvalidParameter},
        {"unknown segment", segmentRequest(false, 16, 0x12345678, 0, 16), kCsmiSuccess, kSegmentUnknown},
        {"read beyond the segment", segmentRequest(false, 32, kCheckFlagsSegment, 48, 32), kCsmiSuccess,
         kSegmentOutOfRange},
        {"write beyond the segment", segmentRequest(true, 16, kFirmwareSegment, (1u << 20) - 8, 16), kCsmiSuccess,
         kSegmentOutOfRange},
    };
    // In the segment read case a length of 30 ends the structure at byte 58, leaving 10 bytes
    // after offset 48 for the 16 asked for. In the segment write case the 63-byte buffer has 19
    // bytes from offset 44, one short of 20. The last write starts 8 bytes before the segment's
    // end and would run 8 past it.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CsmiController ctl = sasController();
        EXPECT_EQ(send(ctl, c.buffer), c.returnCode);
        // A status of 0 in the table means it is not compared, as for requests refused by return
        // code.
        if (c.segmentStatus) {
            EXPECT_EQ(rdLe32(c.buffer, 28), c.segmentStatus);
        }
        EXPECT_TRUE(ctl.flash.contents(kFirmwareSegment).empty());
    }

    CsmiController ctl = sasController();
    // Shorter than the 28-byte header, so there is no place for a return code to be trusted by the
    // caller and the call itself fails. This goes to csmiRequest directly because send expects no
    // Windows error.
    std::vector<uint8_t> stub(20, 0);
    EXPECT_EQ(csmiRequest(ctl, stub, stub).win32Error, 87u);  // no whole header: the IOCTL fails
    EXPECT_TRUE(isCsmiRequest(request(kCsmiGetPhyInfo, 2080)));
    auto quorin = request(0, 64, "KVNT");
    EXPECT_FALSE(isCsmiRequest(quorin));
}

}  // namespace
}  // namespace tarnsim
