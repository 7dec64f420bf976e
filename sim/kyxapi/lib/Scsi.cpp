/*
 * Answers SCSI command blocks for a simulated device: scsiCommand picks a branch by the opcode
 * byte and returns a ScsiAnswer with either data or a check condition and its sense bytes. Inquiry
 * data is built from the device's model by standardInquiry and vpdPage, enclosure pages come from
 * sesPage. Inquiry replies are built whole and only then cut to the allocation length, so their
 * own length fields still tell the caller how much there was to send.
 */
#include "sim/kyxapi/lib/Scsi.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sim/kyxapi/Ses.h"

namespace kyxsim {

namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kReceiveDiagnostic = 0x1C;
constexpr size_t kStandardInquiryLength = 128;

ScsiAnswer checkCondition(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
    ScsiAnswer a;
    a.status = KYX_SCSI_STS_CHECK_CONDITION;
    a.sense[0] = 0x70;
    a.sense[2] = key;
    // Ten more bytes follow byte 7, which fills the 18-byte sense array exactly (8 + 10).
    a.sense[7] = 10;
    a.sense[12] = asc;
    a.sense[13] = ascq;
    return a;
}

ScsiAnswer illegalRequest(uint8_t asc) { return checkCondition(0x05, asc); }

void putText(std::vector<uint8_t>& to, size_t at, const std::string& text, size_t size) {
    // Stops at the shorter of text and field, so the rest of the field keeps the vector's zeros;
    // the vector must already reach at + size.
    for (size_t i = 0; i < size && i < text.size(); ++i) to[at + i] = uint8_t(text[i]);
}

std::vector<uint8_t> standardInquiry(const Device& d) {
    std::vector<uint8_t> b(kStandardInquiryLength, 0);
    b[0] = uint8_t(d.record.peripheralType & 0x1F);
    b[2] = 5;  // the standard it follows
    b[3] = 2;  // response data format
    // The additional length counts what follows byte 4: 128 - 5 = 123.
    b[4] = uint8_t(kStandardInquiryLength - 5);
    std::memcpy(&b[8], d.record.vendor, 8);
    std::memcpy(&b[16], d.record.product, 16);
    std::memcpy(&b[32], d.record.revision, 4);
    putText(b, 36, d.inquirySerial, 8);
    putText(b, 114, d.inquiryFru, 12);
    return b;
}

bool answersPage(const Device& d, uint8_t page) {
    return std::find(d.vpdPages.begin(), d.vpdPages.end(), page) != d.vpdPages.end();
}

std::vector<uint8_t> vpdPage(const Device& d, uint8_t page) {
    std::vector<uint8_t> b(4, 0);
    b[0] = uint8_t(d.record.peripheralType & 0x1F);
    b[1] = page;
    // A listed page without a branch here goes out as a bare header with length 0.
    if (page == 0x00) {
        for (uint8_t p : d.vpdPages) b.push_back(p);
    } else if (page == 0x80) {
        b.insert(b.end(), d.unitSerial.begin(), d.unitSerial.end());
    } else if (page == 0x83) {
        // One NAA designator from the drive's world wide name.
        for (uint8_t v : {0x01, 0x03, 0x00, 0x08}) b.push_back(v);
        // Most significant byte first: the shifts run 56, 48, down to 0.
        for (int i = 0; i < 8; ++i) b.push_back(uint8_t(d.record.wwn >> (56 - 8 * i)));
    }
    // The length field is one byte, so a longer payload is cut to 255 and the resize keeps content
    // and length in step. Page 0x83 gives 4 + 8 = 12.
    b[3] = uint8_t(std::min<size_t>(b.size() - 4, 255));
    b.resize(4 + b[3]);
    return b;
}

}  // namespace

ScsiAnswer scsiCommand(const Device& d, const Enclosure* enclosure, const uint8_t* cdb, size_t cdbLength,
                       bool dataIn) {
    ScsiAnswer a;
    switch (cdb[0]) {
    case kTestUnitReady:
        return a;
    case kInquiry: {
        if (!dataIn) return illegalRequest(0x24);
        size_t allocation = size_t(cdb[3]) << 8 | cdb[4];
        if (cdb[1] & 1) {
            uint8_t page = cdb[2];
            if (!answersPage(d, page)) return illegalRequest(0x24);
            // A page the drive lists but cannot deliver: a hardware error on each read.
            if (d.failPage == page) return checkCondition(0x04, 0x44);
            a.data = vpdPage(d, page);
        } else {
            if (cdb[2] != 0) return illegalRequest(0x24);
            a.data = standardInquiry(d);
        }
        if (a.data.size() > allocation) a.data.resize(allocation);
        return a;
    }
    case kRead10: {
        if (!dataIn || cdbLength < 10) return illegalRequest(0x24);
        // A failed drive answers no read: hardware error, logical unit failure.
        if (d.record.usage == 3) return checkCondition(0x04, 0x3E, 0x01);
        uint64_t lba = uint64_t(cdb[2]) << 24 | uint64_t(cdb[3]) << 16 | uint64_t(cdb[4]) << 8 | cdb[5];
        uint64_t blocks = uint64_t(cdb[7]) << 8 | cdb[8];
        // The sum is taken in 64 bits, so a 32-bit address near its top cannot wrap round; a read
        // ending exactly at numBlocks passes.
        if (lba + blocks > d.record.numBlocks) return illegalRequest(0x21);
        uint64_t bytes = blocks * (d.record.blockSize ? d.record.blockSize : 512);
        // The drive's blocks read as zeros; a transfer never grows past what one request can carry.
        a.data.assign(size_t(std::min<uint64_t>(bytes, 16u << 20)), 0);
        return a;
    }
    case kReceiveDiagnostic: {
        if (!dataIn) return illegalRequest(0x24);
        if (!enclosure || enclosure->types.empty()) return illegalRequest(0x20);
        if (!(cdb[1] & 1)) return illegalRequest(0x24);  // only page requests are answered
        // An empty result stands for a page the enclosure does not have and becomes a check
        // condition.
        std::vector<uint8_t> page = sesPage(*enclosure, cdb[2]);
        if (page.empty()) return illegalRequest(0x24);
        size_t allocation = size_t(cdb[3]) << 8 | cdb[4];
        if (page.size() > allocation) page.resize(allocation);
        a.data = std::move(page);
        return a;
    }
    default:
        return illegalRequest(0x20);
    }
}

}  // namespace kyxsim
