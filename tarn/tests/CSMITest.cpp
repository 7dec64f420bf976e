// The CSMI commands: phy information (hostile counts included), controller configurations and the
// non-volatile memory segments.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "storlib/PhysicalDevice.h"
#include "tarn/CSMICommands.h"
#include "tarn/tests/FakeController.h"

using namespace tarntest;

namespace {

// Each test installs device->answer, which plays the controller by filling the output buffer, and
// then builds a command object. The phy and configuration commands send from their constructors,
// so the answer has to be in place first; the segment commands send from read() and write(). Tests
// check the request bytes through sent() and the decoded values through the getters.
class CSMITest : public ControllerTest {};

// Entry i starts at 32 + 64 * i, so entry 1 begins at byte 96. The field values differ from each
// other so that a getter reading a neighbouring byte fails.
void phyEntry(std::span<uint8_t> out, int i, uint8_t attachedType) {
    uint8_t* e = out.data() + 32 + 64 * i;
    e[2] = 0x00;
    e[3] = 0x08;
    for (int k = 0; k < 8; ++k) e[12 + k] = static_cast<uint8_t>(0x50 + k);
    e[29] = 0x0A;
    e[30] = 0x89;
    e[31] = 0xAB;
    e[32] = 7;
    e[36] = attachedType;
    // Each rate byte holds two values: the high nibble is the programmed rate and the low nibble
    // the hardware rate. 0x89 gives minimums 8 and 9, and 0xAB gives maximums 0x0A and 0x0B.
    e[38] = 0x0E;
    e[39] = 0x02;
    // Adding i makes the attached address depend on the entry: entry 0 starts with A0, entry 1
    // with A1.
    for (int k = 0; k < 8; ++k) e[48 + k] = static_cast<uint8_t>(0xA0 + k + i);
    e[56] = static_cast<uint8_t>(i + 1);
}

TEST_F(CSMITest, PhyInfoBuildsPhys) {
    device->answer = [](const Request&, std::span<uint8_t> out) {
        out[28] = 2;
        phyEntry(out, 0, 0x10);
        phyEntry(out, 1, 0x20);
        return IoctlResult{0, static_cast<uint32_t>(out.size())};
    };
    CSMIGetPhyInfo info(0);
    ASSERT_TRUE(info.isOK());
    const std::vector<uint8_t>& b = sent();
    // 2080 bytes are the 32 bytes before the entries plus 32 entries of 64 bytes.
    ASSERT_EQ(b.size(), 2080u);
    EXPECT_EQ(le32(&b[16]), 20u);
    // Comparing eight bytes includes the zero that pads the seven-letter signature.
    EXPECT_EQ(std::memcmp(&b[4], "CSMISAS\0", 8), 0);
    EXPECT_EQ(info.getPhyCount(), 2);
    // createPhy hands over ownership, so the raw pointer goes into a unique_ptr.
    std::unique_ptr<SASPhy> phy(info.createPhy(1));
    ASSERT_TRUE(phy);
    // phyEntry writes no id for the phy itself; the expected 1 equals the index given to
    // createPhy.
    EXPECT_EQ(phy->getPhyID(), 1);
    EXPECT_EQ(phy->getSASAddress(), "5051525354555657");
    EXPECT_EQ(phy->getAttachedSASAddress(), "A1A2A3A4A5A6A7A8");
    EXPECT_EQ(phy->getInitiatorProtocols(), 0);
    EXPECT_EQ(phy->getTargetProtocols(), 8);
    EXPECT_EQ(phy->getAttachedPhyID(), 2);
    EXPECT_EQ(phy->getAttachedInitiatorProtocols(), 0x0E);
    EXPECT_EQ(phy->getAttachedTargetProtocols(), 2);
    EXPECT_EQ(phy->getAttachedDeviceType(), 2);
    EXPECT_EQ(phy->getNegPhyLinkRate(), 0x0A);
    EXPECT_EQ(phy->getProgMinPhyLinkRate(), 8);
    EXPECT_EQ(phy->getProgMaxPhyLinkRate(), 0x0A);
    EXPECT_EQ(phy->getHwMinPhyLinkRate(), 9);
    EXPECT_EQ(phy->getHwMaxPhyLinkRate(), 0x0B);
    EXPECT_EQ(phy->getPhyChangeCount(), 7);
    // With two phys the valid indexes are 0 and 1; an index equal to the count gives null.
    EXPECT_EQ(info.createPhy(2), nullptr);
    struct Case {
        uint8_t byte;
        int code;
    };
    // The codes follow the high nibble for 0x10 to 0x30, and other values fall back to 0.
    for (const Case& c : {Case{0x10, 1}, Case{0x20, 2}, Case{0x30, 3}, Case{0x00, 0}, Case{0x40, 0}})
        EXPECT_EQ(CSMIGetPhyInfo::attachedDeviceTypeCode(c.byte), c.code);
}

TEST_F(CSMITest, PhyCountBeyondTheAnswerStopsAt32) {
    device->answer = [](const Request&, std::span<uint8_t> out) {
        out[28] = 200;
        return IoctlResult{0, static_cast<uint32_t>(out.size())};
    };
    CSMIGetPhyInfo info(0);
    // The reported count keeps the controller's raw byte, while getPhyCount is limited to the 32
    // entries that fit.
    EXPECT_EQ(info.getReportedPhyCount(), 200);
    EXPECT_EQ(info.getPhyCount(), 32);
    // Entry 31 occupies bytes 2016 to 2079, the very end of the buffer.
    std::unique_ptr<SASPhy> last(info.createPhy(31));
    EXPECT_TRUE(last);
    EXPECT_EQ(info.createPhy(32), nullptr);
}

TEST_F(CSMITest, FailedPhyInfoHasNoPhys) {
    device->answer = [](const Request&, std::span<uint8_t> out) {
        out[28] = 4;
        // The ioctl itself succeeds; the failure is carried only by the word at offset 20. The
        // count byte of 4 must then be ignored.
        setLe32(out.data() + 20, 1);
        return IoctlResult{0, static_cast<uint32_t>(out.size())};
    };
    CSMIGetPhyInfo info(0);
    EXPECT_FALSE(info.isOK());
    EXPECT_EQ(info.getResult().getReturn(), -5);
    EXPECT_EQ(info.getPhyCount(), 0);
}

TEST_F(CSMITest, ControllerConfigurations) {
    device->answer = [](const Request& r, std::span<uint8_t> out) {
        // One answer serves both commands, told apart by the control code at offset 16 of the
        // request.
        if (le32(r.in.data() + 16) == 2) {
            for (int i = 0; i < 8; ++i) setLe16(out.data() + 162 + 2 * i, static_cast<uint16_t>(i + 1));
        } else {
            for (int i = 0; i < 4; ++i) setLe16(out.data() + 28 + 2 * i, static_cast<uint16_t>(0x9000 + i));
            out[36] = 0x03;
            setLe16(out.data() + 40, 0x00BF);
            setLe16(out.data() + 42, 0x2782);
        }
        return IoctlResult{0, static_cast<uint32_t>(out.size())};
    };
    CSMISASCntlrConfig sas(0);
    EXPECT_EQ(sent().size(), 208u);
    EXPECT_EQ(std::memcmp(&sent()[4], "CSMIALL\0", 8), 0);
    EXPECT_EQ(sas.getMajorRevision(), 1);
    EXPECT_EQ(sas.getMinorRevision(), 2);
    EXPECT_EQ(sas.getBuildRevision(), 3);
    EXPECT_EQ(sas.getReleaseRevision(), 4);
    EXPECT_EQ(sas.getBIOSMajorRevision(), 5);
    EXPECT_EQ(sas.getBIOSMinorRevision(), 6);
    EXPECT_EQ(sas.getBIOSBuildRevision(), 7);
    EXPECT_EQ(sas.getBIOSReleaseRevision(), 8);

    CSMIGetKvntControllerConfig own(0);
    // sent() now refers to the second command. Its 44 bytes end right after the flash device id at
    // offset 42.
    EXPECT_EQ(sent().size(), 44u);
    EXPECT_EQ(le32(&sent()[16]), 0x8001u);
    EXPECT_EQ(std::memcmp(&sent()[4], "CSMIKVN\0", 8), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(own.getIdentityWord(i), 0x9000 + i);
    EXPECT_EQ(own.getFlashState(), 3);
    EXPECT_EQ(own.getFlashManufacturerID(), 0x00BF);
    EXPECT_EQ(own.getFlashDeviceID(), 0x2782);
    // The first identity word, 0x9000, is stored low byte first, so its first byte is 0x00.
    EXPECT_EQ(own.getConfig()[0], 0x00);
}

TEST_F(CSMITest, SegmentLengthAboveCapacityIsRefusedUnsent) {
    CSMIReadNVSegment read(0, 256);
    EXPECT_EQ(read.read(1, 0, 257).getReturn(), -2);
    CSMIWriteNVSegment write(0, 256);
    // The source holds more than 257 bytes, so the refusal comes from the capacity of 256 and not
    // from short data.
    std::vector<uint8_t> data(300, 1);
    EXPECT_EQ(write.write(1, 0, 257, data.data()).getReturn(), -2);
    EXPECT_TRUE(device->requests.empty());
}

TEST_F(CSMITest, SegmentRequestsAndStatus) {
    uint32_t status = 0;
    // Capturing status by reference lets the test change the outcome later without installing a
    // new answer.
    device->answer = [&status](const Request& r, std::span<uint8_t> out) {
        setLe32(out.data() + 28, status);
        if (le32(r.in.data() + 16) == 0x8004)
            for (uint32_t i = 0; i < le32(r.in.data() + 40); ++i) out[48 + i] = static_cast<uint8_t>(i ^ 0x5A);
        return IoctlResult{0, static_cast<uint32_t>(out.size())};
    };
    CSMIReadNVSegment read(0, 256);
    ASSERT_EQ(read.read(3, 0x100, 256).getReturn(), 0);
    EXPECT_TRUE(read.isOK());
    const std::vector<uint8_t>& r = sent();
    EXPECT_EQ(r.size(), 256u + 51u);
    EXPECT_EQ(le32(&r[16]), 0x8004u);
    // The length field leaves out the first 28 bytes: 307 - 28 = 279.
    EXPECT_EQ(le32(&r[24]), 256u + 51u - 28u);
    EXPECT_EQ(le32(&r[32]), 3u);
    EXPECT_EQ(le32(&r[36]), 0x100u);
    EXPECT_EQ(le32(&r[40]), 256u);
    EXPECT_EQ(read.getData()[1], 1 ^ 0x5A);

    CSMIWriteNVSegment write(0, 64);
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(write.write(2, 8, 64, data.data()).getReturn(), 0);
    const std::vector<uint8_t>& w = sent();
    EXPECT_EQ(w.size(), 64u + 47u);
    EXPECT_EQ(le32(&w[16]), 0x8003u);
    EXPECT_EQ(le32(&w[32]), 2u);
    EXPECT_EQ(le32(&w[36]), 8u);
    EXPECT_EQ(le32(&w[40]), 64u);
    // Write data starts at offset 44, directly after the length word, whereas the read answer puts
    // its data at 48.
    EXPECT_EQ(std::memcmp(&w[44], data.data(), 64), 0);

    // A failed segment status is not OK although the return code is 0.
    status = 5;
    // The same object is used again, so isOK and the segment status must reflect this second
    // answer and not the first success.
    const Ret failed = read.read(3, 0, 16);
    EXPECT_EQ(failed.getReturn(), 0);
    EXPECT_FALSE(read.isOK());
    EXPECT_EQ(read.getSegmentStatus(), 5u);
}

}  // namespace
