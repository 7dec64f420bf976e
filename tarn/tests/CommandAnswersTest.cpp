// Answers of the Quorin commands: INQUIRY fields, vital product data pages (hostile lengths included),
// the SCSI pass-through, copyPrintable, and the answers of define-logical-device and true-id.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tarn/QrnCommands.h"
#include "tarn/tests/FakeController.h"

using namespace tarntest;

namespace {

// Target path for the fixture tests below. They look at the answers; that the path reaches the
// packet is checked in CommandBytesTest.
const LDPath kPath = makePath({0x00, 0x02}, 0);

// A test sets device->answer before it creates a command, because several commands send from their
// constructors. The answer writes status, sense and data into the output buffer, and the test then
// reads them back through the command's getters. A lambda that captures locals by reference relies
// on them living until the last request.
class CommandAnswersTest : public ControllerTest {};

// The rules work in order: copying stops at a zero or at the count, bytes outside the printable
// range become question marks, and only then are trailing blanks removed. That is why A, blank,
// 0x01 gives "A ?": the replaced byte is no longer blank and protects the space before it.
TEST(CopyPrintableTest, CleansAndTrims) {
    struct Case {
        const char* name;
        std::vector<uint8_t> source;
        int count;
        std::string expected;
    };
    const Case cases[] = {
        {"tabBecomesQuestionTrailingBlanksGo", {'A', 'B', '\t', 'C', ' ', ' '}, 6, "AB?C"},
        {"stopsAtZero", {'A', 0, 'B'}, 3, "A"},
        {"highBytesBecomeQuestion", {'x', 0x80, 0xFF, 'y'}, 4, "x??y"},
        {"trailingControlIsTrimmedAfterReplacement", {'A', ' ', 0x01}, 3, "A ?"},
        {"countLimitsTheCopy", {'A', 'B', 'C', 'D'}, 2, "AB"},
        {"allBlank", {' ', ' '}, 2, ""},
        {"zeroCount", {'A'}, 0, ""},
        {"keeps127", {'A', 127}, 2, "A\x7f"},
    };
    for (const Case& c : cases) {
        // One byte more than the count leaves room for the terminator, also when the count is 0.
        std::vector<char> dest(static_cast<size_t>(c.count) + 1, '\0');
        copyPrintable(dest.data(), reinterpret_cast<const char*>(c.source.data()), c.count);
        EXPECT_EQ(std::string(dest.data()), c.expected) << c.name;
    }
    // The leading z shows that a null source still empties the destination instead of leaving old
    // text there.
    char dest[4] = {'z', 0, 0, 0};
    copyPrintable(dest, nullptr, 3);
    EXPECT_STREQ(dest, "");
}

TEST_F(CommandAnswersTest, InquiryFieldsPointIntoTheAnswer) {
    device->answer = [](const Request&, std::span<uint8_t> out) {
        // Blanks fill everything not set below, so a getter with a wrong offset returns spaces
        // instead of the expected text.
        std::vector<uint8_t> data(164, ' ');
        std::memcpy(&data[8], "VEKTOR  ", 8);
        std::memcpy(&data[16], "DISK MODEL 1234 ", 16);
        std::memcpy(&data[32], "1.02", 4);
        std::memcpy(&data[36], "SER12345", 8);
        std::memcpy(&data[114], "FRU-00112233", 12);
        putData(out, 0, data);
        return IoctlResult{0, static_cast<uint32_t>(out.size())};
    };
    QrnInquiry full(0, kPath, 164, 0);
    ASSERT_TRUE(full.isOK());
    // The fields have fixed widths and no terminator, so each string is built with an explicit
    // length.
    EXPECT_EQ(std::string(full.getVendorID(), 8), "VEKTOR  ");
    EXPECT_EQ(std::string(full.getProductID(), 16), "DISK MODEL 1234 ");
    EXPECT_EQ(std::string(full.getProductRevision(), 4), "1.02");
    EXPECT_EQ(std::string(full.getVendorSpecific36(), 8), "SER12345");
    EXPECT_EQ(std::string(full.getVendorSpecific114(), 12), "FRU-00112233");
    // The getters return pointers into the command's own data and not copies, so they are usable
    // only while the command lives.
    EXPECT_EQ(full.getVendorID(), reinterpret_cast<const char*>(full.getData() + 8));

    // A 36-byte answer holds the standard fields only.
    QrnInquiry shortAnswer(0, kPath, 36, 0);
    // The revision occupies bytes 32 to 35 and is the last field that fits into 36 bytes; the
    // fields at 36 and 114 lie past the end and give null.
    EXPECT_NE(shortAnswer.getProductRevision(), nullptr);
    EXPECT_EQ(shortAnswer.getVendorSpecific36(), nullptr);
    EXPECT_EQ(shortAnswer.getVendorSpecific114(), nullptr);
}

TEST_F(CommandAnswersTest, FailedInquiryAnswersNoFieldsAndPrintsTheResult) {
    device->answer = [](const Request&, std::span<uint8_t> out) {
        // The ioctl returns 0 while the SCSI status reports a check condition, with sense key 5,
        // illegal request. The command has to look beyond the ioctl result to see the failure.
        setStatus(out, 2);
        setSense(out, 0x70, 5, 0x25, 0);
        return IoctlResult{0, static_cast<uint32_t>(out.size())};
    };
    // The mask and both captures must be set up before the command is created, since the
    // constructor sends and prints.
    DebugMaskScope mask(0x400);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    QrnInquiry command(0, kPath, 36, 0);
    // Standard output is captured as well, so its capture has to be ended here; the expected lines
    // are looked for in standard error only.
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(command.isOK());
    EXPECT_EQ(command.getVendorID(), nullptr);
    // The printed value is the ioctl's own return, which is 0 even though the command failed.
    EXPECT_NE(err.find("SCSI inquiry ioctl return = 0\n"), std::string::npos);
    EXPECT_NE(err.find("(DEBUG) Return structure details:\n"), std::string::npos);
}

// A device that answers vital product data pages from a table, up to the allocation length asked.
class VpdDevice {
public:
    // Maps a page code to the complete page, including its four header bytes. Header lengths are
    // stored as given and may disagree with the real size.
    std::map<uint8_t, std::vector<uint8_t>> pages;

    // The returned function keeps a pointer to this object, so the VpdDevice must outlive the
    // requests it answers. Pages are looked up at request time.
    FakeDevice::Answer answer() {
        return [this](const Request& r, std::span<uint8_t> out) {
            const uint8_t* cdb = r.in.data() + kCdb;
            const uint8_t page = cdb[2];
            // The allocation length is big-endian in CDB bytes 3 and 4.
            const size_t length = static_cast<size_t>(cdb[3] << 8 | cdb[4]);
            auto it = pages.find(page);
            // An unknown page, or a request without the EVPD bit, is rejected with key 5 and code
            // 0x24, invalid field in CDB, as a real SCSI device would do.
            if (it == pages.end() || (cdb[1] & 1) == 0) {
                setStatus(out, 2);
                setSense(out, 0x70, 5, 0x24, 0);
            } else {
                // Shortening a copy keeps the stored page whole for the second, longer read.
                std::vector<uint8_t> bytes = it->second;
                bytes.resize(std::min(bytes.size(), length));
                putData(out, 0, bytes);
            }
            return IoctlResult{0, static_cast<uint32_t>(out.size())};
        };
    }
};

std::vector<uint8_t> supportedList(std::vector<uint8_t> codes) {
    // The fourth header byte is the number of codes, so three codes make a page of 7 bytes.
    std::vector<uint8_t> page = {0, 0x00, 0, static_cast<uint8_t>(codes.size())};
    page.insert(page.end(), codes.begin(), codes.end());
    return page;
}

// A designation descriptor: code set, protocol, association, type, PIV and the identifier.
std::vector<uint8_t> designator(uint8_t protocol, uint8_t codeSet, bool piv, uint8_t association, uint8_t type,
                                std::vector<uint8_t> id) {
    // Protocol 6, code set 1, PIV set, association 2 and type 3 give the bytes 0x61 and 0xA3. The
    // fourth byte is the identifier's length.
    std::vector<uint8_t> d = {static_cast<uint8_t>(protocol << 4 | codeSet),
                              static_cast<uint8_t>((piv ? 0x80 : 0) | association << 4 | type), 0,
                              static_cast<uint8_t>(id.size())};
    d.insert(d.end(), id.begin(), id.end());
    return d;
}

std::vector<uint8_t> identificationPage(const std::vector<std::vector<uint8_t>>& descriptors) {
    std::vector<uint8_t> body;
    for (const auto& d : descriptors) body.insert(body.end(), d.begin(), d.end());
    // The body length is 16 bits, high byte first. One descriptor with an 8-byte identifier makes
    // a body of 12, stored as 0x00 0x0C.
    std::vector<uint8_t> page = {0, 0x83, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    page.insert(page.end(), body.begin(), body.end());
    return page;
}

TEST_F(CommandAnswersTest, VpdReadsEachPageTwiceAndCleansTheSerialNumber) {
    VpdDevice vpd;
    vpd.pages[0x00] = supportedList({0x00, 0x80, 0x83});
    // The length byte of 10 covers the tab, two blanks and three zeros. Copying stops at the first
    // zero, the tab becomes a question mark and the blanks are cut, which leaves "ABC?D".
    vpd.pages[0x80] = {0, 0x80, 0, 10, 'A', 'B', 'C', '\t', 'D', ' ', ' ', 0, 0, 0};
    device->answer = vpd.answer();
    // The constructor reads only the list of supported pages; the serial number page is fetched
    // when getSerialNumber is called.
    QrnInquiryVPD command(0, kPath, 0);
    ASSERT_TRUE(command.isOK());
    EXPECT_TRUE(command.isPageSupported(0x80));
    EXPECT_TRUE(command.isPageSupported(0x83));
    EXPECT_FALSE(command.isPageSupported(0xB0));
    EXPECT_EQ(command.getSerialNumber(), "ABC?D");
    // Page 0 with 4 then 7 bytes, page 0x80 with 4 then 14.
    ASSERT_EQ(device->requests.size(), 4u);
    // The first read of a page takes just the header to learn its length, and the second asks for
    // the header plus that length: 4 + 3 = 7 and 4 + 10 = 14.
    const uint32_t lengths[] = {4, 7, 4, 14};
    const uint8_t pages[] = {0, 0, 0x80, 0x80};
    for (size_t i = 0; i < 4; ++i) {
        const std::vector<uint8_t>& b = device->requests[i].in;
        EXPECT_EQ(b.size(), 684u + lengths[i]);
        EXPECT_EQ(b[kCdb + 2], pages[i]);
        EXPECT_EQ(b[kCdb + 3] << 8 | b[kCdb + 4], static_cast<int>(lengths[i]));
        EXPECT_EQ(le32(&b[kPacket + 104]), lengths[i]);
    }
}

TEST_F(CommandAnswersTest, VpdWithoutPagesAnswersNothing) {
    VpdDevice vpd;
    vpd.pages[0x00] = supportedList({0x00});
    device->answer = vpd.answer();
    QrnInquiryVPD command(0, kPath, 0);
    EXPECT_EQ(command.getSerialNumber(), "");
    EXPECT_EQ(command.getDeviceIdentification(), nullptr);
    // Starting from 1 shows that a failed lookup sets both words to zero.
    uint32_t w1 = 1, w2 = 1;
    EXPECT_FALSE(command.getDeviceName(w1, w2));
    EXPECT_EQ(w1, 0u);
    EXPECT_EQ(w2, 0u);
    // Two requests are the two reads of page 0. Pages missing from the list are not asked for.
    EXPECT_EQ(device->requests.size(), 2u);
}

TEST_F(CommandAnswersTest, VpdHostileLengthsStayInsideTheAnswer) {
    // The header claims 255 supported pages but the second answer holds two: the list is read only as far
    // as the answer reaches, and the 0x83 page length is bounded by the 16-bit CDB field.
    VpdDevice vpd;
    vpd.pages[0x00] = {0, 0, 0, 255, 0x00, 0x83};
    std::vector<uint8_t> big = identificationPage({});
    // A claimed length of 0xFFFF plus the 4-byte header would be 65539, which does not fit the CDB
    // field, so the request stays at 0xFFFF.
    big[2] = 0xFF;
    big[3] = 0xFF;
    vpd.pages[0x83] = big;
    device->answer = vpd.answer();
    QrnInquiryVPD command(0, kPath, 0);
    EXPECT_TRUE(command.isPageSupported(0x83));
    // The list has the claimed size, although only two codes were delivered. Its size therefore
    // says nothing about how many pages the device named.
    EXPECT_EQ(command.getSupportedPages().size(), 255u);
    ASSERT_NE(command.getDeviceIdentification(), nullptr);
    const std::vector<uint8_t>& b = sent();
    EXPECT_EQ(b[kCdb + 3] << 8 | b[kCdb + 4], 0xFFFF);
    EXPECT_EQ(b.size(), 684u + 0xFFFF);
    uint32_t w1 = 0, w2 = 0;
    EXPECT_FALSE(command.getDeviceName(w1, w2));
}

TEST_F(CommandAnswersTest, DeviceNamePrefersTargetDeviceThenLogicalUnitThenTargetPort) {
    // The three identifiers share their first four bytes and differ in the last four, so word1
    // tells which descriptor was chosen.
    const std::vector<uint8_t> a = {0x50, 0x00, 0xEE, 0x00, 0x11, 0x22, 0x33, 0x44};
    const std::vector<uint8_t> b = {0x50, 0x00, 0xEE, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
    const std::vector<uint8_t> c = {0x50, 0x00, 0xEE, 0x00, 0x01, 0x02, 0x03, 0x04};
    const auto targetDevice = designator(6, 1, true, 2, 3, a);
    // The logical unit designator is built with PIV off; the same descriptor with PIV set is one
    // of the ignored cases below.
    const auto logicalUnit = designator(0, 1, false, 0, 3, b);
    const auto targetPort = designator(6, 1, true, 1, 3, c);
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> descriptors;
        bool found;
        // Both words are loaded low byte first, word2 from identifier bytes 0 to 3 and word1 from
        // bytes 4 to 7. 50 00 EE 00 11 22 33 44 gives word2 0x00EE0050 and word1 0x44332211.
        uint32_t word1, word2;
    };
    // The port comes first in the mixed lists, so the result shows a preference by association and
    // not by position. Among descriptors of the same association the last one wins.
    const Case cases[] = {
        {"allThree", {targetPort, logicalUnit, targetDevice}, true, 0x44332211, 0x00EE0050},
        {"logicalUnitBeforePort", {targetPort, logicalUnit}, true, 0xDDCCBBAA, 0x00EE0050},
        {"portOnly", {targetPort}, true, 0x04030201, 0x00EE0050},
        {"asciiCodeSetIgnored", {designator(6, 2, true, 2, 3, a)}, false, 0, 0},
        {"notNaaIgnored", {designator(6, 1, true, 2, 2, a)}, false, 0, 0},
        {"wrongLengthIgnored", {designator(6, 1, true, 2, 3, {1, 2, 3, 4})}, false, 0, 0},
        {"logicalUnitWithPivIgnored", {designator(0, 1, true, 0, 3, b)}, false, 0, 0},
        {"laterReplacesEarlier", {designator(6, 1, true, 1, 3, a), targetPort}, true, 0x04030201, 0x00EE0050},
        // A descriptor that claims more than the page holds ends the walk.
        {"truncatedDescriptor", {std::vector<uint8_t>{0x61, 0x93, 0, 60, 1, 2, 3}}, false, 0, 0},
    };
    for (const Case& cs : cases) {
        VpdDevice vpd;
        vpd.pages[0x00] = supportedList({0x83});
        vpd.pages[0x83] = identificationPage(cs.descriptors);
        device->answer = vpd.answer();
        QrnInquiryVPD command(0, kPath, 0);
        // This call is more than a check: it loads page 0x83 into the data area, which
        // getDeviceName then walks.
        ASSERT_NE(command.getDeviceIdentification(), nullptr) << cs.name;
        uint32_t w1 = 9, w2 = 9;
        EXPECT_EQ(command.getDeviceName(w1, w2), cs.found) << cs.name;
        EXPECT_EQ(w1, cs.word1) << cs.name;
        EXPECT_EQ(w2, cs.word2) << cs.name;
    }
}

TEST_F(CommandAnswersTest, DeviceNameNeedsTheIdentificationPageInTheDataArea) {
    VpdDevice vpd;
    vpd.pages[0x00] = supportedList({0x80, 0x83});
    vpd.pages[0x80] = {0, 0x80, 0, 2, 'S', 'N'};
    vpd.pages[0x83] = identificationPage({designator(6, 1, true, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8})});
    device->answer = vpd.answer();
    QrnInquiryVPD command(0, kPath, 0);
    uint32_t w1 = 0, w2 = 0;
    // getDeviceName does not fetch anything; it works on whatever page was read last. Here that is
    // the supported list, and after getSerialNumber it is page 0x80, so both attempts fail.
    EXPECT_FALSE(command.getDeviceName(w1, w2));
    command.getSerialNumber();
    EXPECT_FALSE(command.getDeviceName(w1, w2));
    command.getDeviceIdentification();
    EXPECT_TRUE(command.getDeviceName(w1, w2));
    EXPECT_EQ(w1, 0x08070605u);
    EXPECT_EQ(w2, 0x04030201u);
}

TEST_F(CommandAnswersTest, PassthroughByDirection) {
    struct Case {
        const char* name;
        int direction;
        uint8_t packetDirection;
        bool sendsWriteData;
        bool returnsReadData;
        bool returnsSense;
    };
    // The sense variants 3 and 4 use the same packet direction as plain out and in; they differ
    // only in handing the sense bytes back to the caller.
    const Case cases[] = {
        {"in", 0, 0, false, true, false},        {"out", 1, 1, true, false, false},
        {"both", 2, 2, true, true, false},       {"outWithSense", 3, 1, true, false, true},
        {"inWithSense", 4, 0, false, true, true}, {"noDataNoSense", 5, 0, false, false, false},
    };
    device->answer = [](const Request&, std::span<uint8_t> out) {
        // The whole data area is filled for each direction, so it is the command that must decide
        // whether those bytes reach the caller.
        for (size_t i = kData; i < out.size(); ++i) out[i] = 0xD0;
        setStatus(out, 2);
        setSense(out, 0x70, 0x06, 0x29, 0x02);
        // Marks the last of the 32 sense bytes, to show that the full length is copied.
        out[kSense + 31] = 0x31;
        return IoctlResult{0, static_cast<uint32_t>(out.size())};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t cdbBytes[10] = {0x28, 0, 0, 0, 0, 9, 0, 0, 1, 0};
        Buffer cdb(10, cdbBytes);
        SCSICommand command(cdb, static_cast<EnumDirection>(c.direction));
        if (c.direction != 5) {
            // The pure write directions get an empty read buffer. In direction 2 the two sizes
            // differ, 16 bytes out and 512 in, and one data area has to serve both.
            command.setReadData(Buffer(c.direction == 1 || c.direction == 3 ? 0 : 512));
            std::vector<uint8_t> w(c.direction == 2 ? 16 : 512, 0x77);
            if (c.direction != 0 && c.direction != 4) command.setWriteData(Buffer(static_cast<uint32_t>(w.size()), w.data()));
        }
        // The results are read from command after the send, so it must stay alive as long as pass
        // uses it.
        QrnSCSIPassthrough pass(0, kPath, command);
        const Ret r = pass.send();
        // The check condition becomes -5 in each direction. The sense key is available from the
        // result even when no sense buffer is returned.
        EXPECT_EQ(r.getReturn(), -5);
        EXPECT_EQ(r.getSenseKey(), 6u);
        const std::vector<uint8_t>& b = sent();
        const uint32_t transfer = command.getMaxTransferLength();
        EXPECT_EQ(b.size(), 684u + transfer);
        EXPECT_EQ(b[kPacket + 56], c.packetDirection);
        EXPECT_EQ(std::memcmp(&b[kCdb], cdbBytes, 10), 0);
        EXPECT_EQ(b[kCdb + 10], 0);
        EXPECT_EQ(le16(&b[kPacket + 72]), 10);
        EXPECT_EQ(le16(&b[kPacket + 74]), 5);
        EXPECT_EQ(le32(&b[kPacket + 104]), transfer);
        // Without data there must be no segment, and the packet ends after the fixed 684 bytes.
        EXPECT_EQ(le16(&b[kPacket + 80]), transfer > 0 ? 1 : 0);
        if (c.sendsWriteData) {
            EXPECT_EQ(b[kData], 0x77);
        }
        if (c.returnsReadData) {
            EXPECT_EQ(command.getReadData().getByte(0), 0xD0);
        }
        if (!c.returnsReadData && command.getReadData().Size() > 0) {
            EXPECT_EQ(command.getReadData().getByte(0), 0);
        }
        if (c.returnsSense) {
            ASSERT_EQ(command.getSenseData().Size(), 32u);
            EXPECT_EQ(command.getSenseData()[2], 0x06);
            EXPECT_EQ(command.getSenseData()[31], 0x31);
        } else {
            EXPECT_EQ(command.getSenseData().Size(), 0u);
        }
    }
}

TEST_F(CommandAnswersTest, PassthroughRefusesACdbLongerThanThePacketField) {
    std::vector<uint8_t> bytes(16, 0x88);
    Buffer cdb(16, bytes.data());
    SCSICommand command(cdb, DIRECTION_NONE_WITH_SENSE);
    QrnSCSIPassthrough pass(0, kPath, command);
    // The CDB is refused before the controller sees a request, not cut to fit.
    EXPECT_EQ(pass.send().getReturn(), -2);
    EXPECT_TRUE(device->requests.empty());

    Buffer six(6, bytes.data());
    SCSICommand shortCommand(six, DIRECTION_NONE_WITH_SENSE);
    QrnSCSIPassthrough shortPass(0, kPath, shortCommand);
    EXPECT_EQ(shortPass.send().getReturn(), 0);
    EXPECT_EQ(le16(&sent()[kPacket + 72]), 6);
    // The source still holds 0x88 at index 6, so a zero here proves that exactly six bytes were
    // copied.
    EXPECT_EQ(sent()[kCdb + 6], 0);
}

TEST_F(CommandAnswersTest, DefineLogicalDeviceAnswersTheNewPath) {
    // Differs from the path the command is sent to, so returning kPath by mistake would fail.
    const LDPath answer = makePath({0x05, 0x01}, 3);
    device->answer = [&answer](const Request&, std::span<uint8_t> out) {
        // The new path is taken as raw structure bytes from the start of the data area.
        std::memcpy(out.data() + kData, &answer, sizeof answer);
        return IoctlResult{0, static_cast<uint32_t>(out.size())};
    };
    std::vector<uint8_t> record(228, 1);
    QrnDefineLogicalDevice command(0, kPath, 228);
    ASSERT_EQ(command.define(record.data(), 228).getReturn(), 0);
    const LDPath got = command.getLDPath();
    EXPECT_TRUE(isSameLDPath(got, answer));
}

TEST_F(CommandAnswersTest, TrueIdIsByte52OfTheAnswer) {
    device->answer = [](const Request&, std::span<uint8_t> out) {
        out[kData + 52] = 0x2A;
        return IoctlResult{0, static_cast<uint32_t>(out.size())};
    };
    // The constructor already sends, so the id can be read right away.
    QrnGetTrueID command(0, kPath, makePath({1, 2, 3}));
    EXPECT_TRUE(command.isOK());
    EXPECT_EQ(command.getTrueID(), 0x2A);
}

TEST_F(CommandAnswersTest, ReadDeviceAnswersOneBlock) {
    device->answer = [](const Request&, std::span<uint8_t> out) {
        // Marks the last two bytes of the 512-byte block, which are the two the debug line is
        // expected to show.
        out[kData + 510] = 0x55;
        out[kData + 511] = 0xAA;
        return IoctlResult{0, static_cast<uint32_t>(out.size())};
    };
    DebugMaskScope mask(0x200);
    testing::internal::CaptureStderr();
    QrnReadDevice command(0, kPath, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(command.isOK());
    EXPECT_EQ(command.getData()[510], 0x55);
    // Searching backwards from position 0 can match only at the start, so the debug line must be
    // the first output.
    EXPECT_EQ(err.rfind("QrnReadDevice output buffer 55 aa\n", 0), 0u);
}

}  // namespace
