// SCSI pass-through (INQUIRY with its VPD pages, READ(10), the SES pages of an enclosure device) and the
// SES pages read through enclosure management.
#include <cstring>
#include <string>
#include <vector>

#include "sim/kyxapi/tests/KyxSimTest.h"

namespace {

using kyxsim_test::KyxSim;

struct Result {
    KYX_STATUS status = 0;
    DWORD scsi = 0;
    std::vector<BYTE> data;
    BYTE sense[18]{};
};

Result send(KYX_HANDLE h, BYTE target, std::vector<BYTE> cdb, DWORD capacity, BYTE channel = 0) {
    KYX_STORAGE_DEVICE d{};
    d.location.channel = channel;
    d.location.target = target;
    Result r;
    r.data.assign(capacity, 0xEE);
    DWORD length = capacity;
    r.status = KyxSendScsiCommand(h, &d, cdb.data(), DWORD(cdb.size()), r.data.data(), &length, KYX_DIR_IN, 1,
                                  r.sense, sizeof r.sense, &r.scsi);
    r.data.resize(length);
    return r;
}

std::string text(const std::vector<BYTE>& d, size_t at, size_t n) {
    return std::string(reinterpret_cast<const char*>(d.data()) + at, n);
}

TEST_F(KyxSim, StandardInquiry) {
    KYX_HANDLE h = readOnly();
    Result r = send(h, 2, {0x12, 0, 0, 0, 128, 0}, 255);
    ASSERT_EQ(r.status, KYX_STS_SUCCESS);
    EXPECT_EQ(r.scsi, unsigned(KYX_SCSI_STS_UNDERRUN));  // 128 bytes of a 255-byte buffer
    ASSERT_EQ(r.data.size(), 128u);
    EXPECT_EQ(r.data[0], 0);
    EXPECT_EQ(text(r.data, 8, 8), "VEK     ");
    EXPECT_EQ(text(r.data, 16, 16), "VK1000 SATA     ");
    EXPECT_EQ(text(r.data, 32, 4), "A1  ");
    EXPECT_EQ(text(r.data, 36, 8), "\x13VK00001");
    EXPECT_EQ(text(r.data, 114, 12), "FRU-VK-00001");

    r = send(h, 2, {0x12, 0, 0, 0, 36, 0}, 36);
    EXPECT_EQ(r.scsi, unsigned(KYX_SCSI_STS_GOOD));
    EXPECT_EQ(r.data.size(), 36u);
}

TEST_F(KyxSim, VitalProductDataPagesWithTheAllocationLengthAsked) {
    KYX_HANDLE h = readOnly();
    // Page 0 with 4 bytes first, then with the reported length + 4.
    Result r = send(h, 1, {0x12, 1, 0x00, 0, 4, 0}, 4);
    ASSERT_EQ(r.status, KYX_STS_SUCCESS);
    ASSERT_EQ(r.data.size(), 4u);
    EXPECT_EQ(r.data[1], 0x00);
    ASSERT_EQ(r.data[3], 3);
    r = send(h, 1, {0x12, 1, 0x00, 0, BYTE(r.data[3] + 4), 0}, 64);
    ASSERT_EQ(r.data.size(), 7u);
    EXPECT_EQ(std::vector<BYTE>(r.data.begin() + 4, r.data.end()), (std::vector<BYTE>{0x00, 0x80, 0x83}));

    r = send(h, 1, {0x12, 1, 0x80, 0, 4, 0}, 4);
    ASSERT_EQ(r.data[3], 20);
    r = send(h, 1, {0x12, 1, 0x80, 0, 24, 0}, 24);
    EXPECT_EQ(r.scsi, unsigned(KYX_SCSI_STS_GOOD));
    EXPECT_EQ(text(r.data, 4, 20), "3LQ0ABCD1234567890AB");

    r = send(h, 1, {0x12, 1, 0x83, 0, 64, 0}, 64);
    ASSERT_EQ(r.data.size(), 16u);
    EXPECT_EQ(r.data[8], 0x50);
    EXPECT_EQ(r.data[15], 0x11);

    // A page the drive does not list is an illegal request; the scenario's failing page a hardware error.
    r = send(h, 1, {0x12, 1, 0xB0, 0, 64, 0}, 64);
    EXPECT_EQ(r.scsi, unsigned(KYX_SCSI_STS_CHECK_CONDITION));
    EXPECT_EQ(r.sense[2], 5);
    EXPECT_EQ(r.sense[12], 0x24);
    r = send(h, 2, {0x12, 1, 0x80, 0, 64, 0}, 64);
    EXPECT_EQ(r.scsi, unsigned(KYX_SCSI_STS_CHECK_CONDITION));
    EXPECT_EQ(r.sense[2], 4);
    EXPECT_TRUE(r.data.empty());
    r = send(h, 2, {0x12, 1, 0x00, 0, 64, 0}, 64);
    EXPECT_EQ(r.data.size(), 6u);  // it still lists the page
}

TEST_F(KyxSim, ReadTenAndUnknownCommands) {
    KYX_HANDLE h = readOnly();
    Result r = send(h, 1, {0x28, 0, 0, 0, 0, 0, 0, 0, 100, 0}, 100 * 512);
    ASSERT_EQ(r.status, KYX_STS_SUCCESS);
    EXPECT_EQ(r.scsi, unsigned(KYX_SCSI_STS_GOOD));
    EXPECT_EQ(r.data.size(), 51200u);
    // Past the end of the drive.
    r = send(h, 1, {0x28, 0, 0x08, 0x8B, 0xB6, 0xA0, 0, 0, 100, 0}, 100 * 512);
    EXPECT_EQ(r.scsi, unsigned(KYX_SCSI_STS_CHECK_CONDITION));
    EXPECT_EQ(r.sense[12], 0x21);
    // A buffer smaller than the transfer: what fits, and the device had more.
    r = send(h, 1, {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 512);
    EXPECT_EQ(r.scsi, unsigned(KYX_SCSI_STS_OVERRUN));
    EXPECT_EQ(r.data.size(), 512u);
    r = send(h, 1, {0xAA, 0, 0, 0, 0, 0}, 16);
    EXPECT_EQ(r.sense[12], 0x20);
    r = send(h, 77, {0x12, 0, 0, 0, 36, 0}, 36);
    EXPECT_EQ(r.status, KYX_STS_NO_SUCH_OBJECT);
}

// A minimal reading of page 1: the type descriptor headers after the one enclosure descriptor.
std::vector<std::pair<int, int>> typeHeaders(const std::vector<BYTE>& p1) {
    std::vector<std::pair<int, int>> out;
    size_t at = 8 + 4 + p1[11];
    for (int i = 0; i < p1[10]; ++i, at += 4) out.emplace_back(p1[at], p1[at + 1]);
    return out;
}

std::vector<BYTE> sesRead(KYX_HANDLE h, DWORD index, DWORD page, DWORD length, KYX_STATUS* status = nullptr) {
    std::vector<BYTE> buffer(length, 0xCD);
    KYX_ENCLOSURE_REQUEST r{};
    r.operation = KYX_EM_OP_SES;
    r.subCode = KYX_EM_SUB_SES_READ_PAGE;
    r.enclosureIndex = index;
    r.pageCode = page;
    r.bufferLength = length;
    r.buffer = buffer.data();
    KYX_STATUS s = KyxEnclosureMgt(h, &r);
    if (status) *status = s;
    return buffer;
}

TEST_F(KyxSim, SesPagesThroughEnclosureManagement) {
    KYX_HANDLE h = readOnly();
    std::vector<BYTE> p0 = sesRead(h, 1, 0, 512);
    EXPECT_EQ(p0[0], 0);
    EXPECT_EQ((p0[2] << 8 | p0[3]), 5);
    EXPECT_EQ(std::vector<BYTE>(p0.begin() + 4, p0.begin() + 9), (std::vector<BYTE>{0, 1, 2, 7, 10}));

    std::vector<BYTE> p1 = sesRead(h, 1, 1, 2048);
    EXPECT_EQ(p1[0], 1);
    EXPECT_EQ(p1[1], 0);  // no secondary subenclosures
    EXPECT_EQ(text(p1, 20, 8), "CORVEX  ");
    EXPECT_EQ(typeHeaders(p1), (std::vector<std::pair<int, int>>{{23, 2}, {2, 1}}));
    size_t texts = 48 + 2 * 4;
    EXPECT_EQ(text(p1, texts, 17), "Array Device Slot");
    EXPECT_EQ(text(p1, texts + 17, 12), "Power Supply");
    EXPECT_EQ((p1[2] << 8 | p1[3]) + 4, int(texts + 29));

    // Page 2: overall status then one status per element, type by type.
    std::vector<BYTE> p2 = sesRead(h, 1, 2, 512);
    EXPECT_EQ((p2[2] << 8 | p2[3]) + 4, 8 + 4 * 5);
    EXPECT_EQ(p2[12], 0x01);
    EXPECT_EQ(p2[16], 0x05);
    EXPECT_EQ(p2[27], 0x80);

    // Page 7: descriptors as 4-byte headers and their texts.
    std::vector<BYTE> p7 = sesRead(h, 1, 7, 2048);
    EXPECT_EQ(p7[11], 5);
    EXPECT_EQ(text(p7, 12, 5), "Slots");
    EXPECT_EQ(p7[20], 7);
    EXPECT_EQ(text(p7, 21, 7), "Slot 00");

    // Page 10: one SAS descriptor per device slot; the first slot has two phys.
    std::vector<BYTE> p10 = sesRead(h, 1, 10, 2048);
    EXPECT_EQ(p10[8] & 0x0F, 6);
    EXPECT_EQ(p10[10], 2);
    EXPECT_EQ(p10[9] + 2, 4 + 2 * 28);
    auto address = [&](size_t at) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | p10[at + i];
        return v;
    };
    EXPECT_EQ(address(8 + 4 + 12), 0x5000EE0003A00011ull);
    EXPECT_EQ(address(8 + 4 + 4), 0x5000EE0003B0E340ull);
    EXPECT_EQ(address(8 + 32 + 12), 0x5000EE0003A00012ull);
    size_t second = 8 + 4 + 2 * 28;
    EXPECT_EQ(p10[second + 2], 0);  // the second slot has no phys
    EXPECT_EQ((p10[2] << 8 | p10[3]) + 4, int(second + 8));

    // A buffer shorter than the page gets what fits and nothing more.
    std::vector<BYTE> part = sesRead(h, 1, 1, 16);
    EXPECT_EQ(part.size(), 16u);
    EXPECT_EQ(part[0], 1);
}

TEST_F(KyxSim, EnclosureDeviceAnswersReceiveDiagnosticResults) {
    KYX_HANDLE h = readOnly();
    // The SAF-TE enclosure device answers SES pages 1 and 7 of its own.
    Result r = send(h, 5, {0x1C, 1, 1, 0x02, 0x00, 0}, 512, 1);
    ASSERT_EQ(r.status, KYX_STS_SUCCESS);
    EXPECT_EQ(r.scsi, unsigned(KYX_SCSI_STS_UNDERRUN));
    EXPECT_EQ(r.data[0], 1);
    EXPECT_EQ(typeHeaders(r.data), (std::vector<std::pair<int, int>>{{2, 1}}));
    r = send(h, 5, {0x1C, 1, 7, 0x08, 0x00, 0}, 2048, 1);
    ASSERT_EQ(r.data[0], 7);
    size_t element = 8 + 4;  // after the overall descriptor, which has no text
    EXPECT_EQ(r.data[element + 3], 68);
    EXPECT_EQ(text(r.data, element + 4, 11), "PN-PSU-0001");
    // A drive is not an enclosure.
    r = send(h, 1, {0x1C, 1, 1, 0x02, 0x00, 0}, 512);
    EXPECT_EQ(r.scsi, unsigned(KYX_SCSI_STS_CHECK_CONDITION));
}

}  // namespace
