// Byte-exact request buffers of the Quorin commands: buffer size, direction, CDB and its length,
// timeout, the constant at packet offset 76, segment count and data length.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "tarn/QrnCommands.h"
#include "tarn/QrnEnclosure.h"
#include "tarn/QrnMetaData.h"
#include "tarn/QrnPages.h"
#include "tarn/tests/FakeController.h"

using namespace tarntest;

namespace {

// The level bytes and the final 7 are all different, so the comparison of the path inside the
// packet notices swapped or missing bytes. kOther is the second path, which GetTrueID carries as
// data.
const LDPath kPath = makePath({0x00, 0x01, 0x02, 0x03}, 7);
const LDPath kOther = makePath({0x09, 0x08}, 0);

// One row of the table: how to trigger a command and what its packet must contain. Some commands
// send from the constructor, so their run function only creates the object; others need an
// explicit call.
struct BytesCase {
    const char* name;
    std::function<void()> run;
    // An index is needed where one constructor sends several requests. The three port mode reads
    // are requests 0, 1 and 2 of the same constructor, and the first VPD read is request 0.
    int request;  // which request to look at (-1: the last)
    // Size of the data area behind the fixed 684 bytes. It can be larger than dataLength: an SES
    // command reserves 2048 bytes but may transfer only 16.
    int dataSize;
    uint8_t direction;
    // Only the leading bytes are listed; the test fills the rest up to 12 with zeros and compares
    // those too.
    std::vector<uint8_t> cdb;
    // The length stated in the packet, which is independent of how many bytes the row lists.
    uint16_t cdbLength;
    uint16_t timeout;
    uint16_t constant;
    // Zero means that no data is described, even if the buffer has a data area, as for DeleteSpare
    // with its 228 bytes.
    uint16_t segments;
    uint32_t dataLength;
};

// The table test runs each row against the fake device and compares the recorded request field by
// field. The tests after it cover what the table leaves out: the contents of the data area, and
// the command that sends nothing.
class CommandBytesTest : public ControllerTest {};

// Several rows pin down how arguments are translated. Priorities 0 and 1 become 64 and 16, and
// both 2 and 9 become 8. The drive cache setting 2 sends 1 and setting 1 sends 0, while
// ConfigureSingleDrive sends 1 for false and 0 for true.
std::vector<BytesCase> cases() {
    // The rows capture these vectors by value, because the functions run after cases() has
    // returned and its locals are gone.
    const std::vector<uint8_t> record(228, 0x5C);
    const std::vector<uint8_t> sixty(60, 0x60);
    return {
        {"AbortTask", [] { QrnAbortTask(0, kPath).send(); }, -1, 2048, 1, {0x17}, 10, 60, 16, 1, 2048},
        {"Block", [] { QrnBlockUnblockIO(0, kPath).block(); }, -1, 0, 1, {0xA0}, 10, 60, 16, 0, 0},
        {"Unblock", [] { QrnBlockUnblockIO(0, kPath).unblock(); }, -1, 0, 1, {0xA0, 0, 0, 0, 1}, 10, 60, 16, 0, 0},
        {"ServiceArrayDelete", [] { QrnServiceArrayDelete(0, kPath).send(); }, -1, 2048, 1, {0xBB, 2}, 12, 60, 16, 1,
         2048},
        {"VerifyBothFlags", [] { QrnServiceVerifyDevice(0, kPath, true, true).send(); }, -1, 2048, 1, {0xBB, 5, 3},
         10, 60, 16, 1, 2048},
        {"VerifyFirstFlag", [] { QrnServiceVerifyDevice(0, kPath, true, false).send(); }, -1, 2048, 1, {0xBB, 5, 2},
         10, 60, 16, 1, 2048},
        {"VerifySecondFlag", [] { QrnServiceVerifyDevice(0, kPath, false, true).send(); }, -1, 2048, 1, {0xBB, 5, 1},
         10, 60, 16, 1, 2048},
        {"InitializeMethod2", [] { QrnInitializeArray(0, kPath, 2).send(); }, -1, 2048, 1, {0xBF, 0, 1}, 12, 60, 16,
         1, 2048},
        {"InitializeMethod1", [] { QrnInitializeArray(0, kPath, 1).send(); }, -1, 2048, 1, {0xBF}, 12, 60, 16, 1,
         2048},
        {"Inquiry", [] { QrnInquiry(0, kPath, 36, 1); }, -1, 36, 0, {0x12, 32, 0, 0, 36}, 6, 60, 16, 1, 36},
        {"InquiryVPDFirstRead", [] { QrnInquiryVPD(0, kPath, 2); }, 0, 4, 0, {0x12, 65, 0, 0, 4}, 6, 60, 16, 1, 4},
        {"ReadDevice", [] { QrnReadDevice(0, kPath, 0x01020304); }, -1, 512, 0, {0x28, 0, 1, 2, 3, 4, 0, 0, 1}, 10,
         60, 16, 1, 512},
        {"WriteDevice", [] { QrnWriteDevice(0, kPath).write(nullptr, 0x0A0B0C0D); }, -1, 512, 1,
         {0x2A, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 1}, 10, 60, 16, 1, 512},
        {"DefineLogicalDevice",
         [record] { QrnDefineLogicalDevice(0, kPath, 228).define(record.data(), 228); }, -1, 228, 2,
         {0x55, 0, 0, 0, 0, 0, 0, 0x00, 0xE4}, 10, 60, 16, 1, 228},
        {"DefineArray", [] { QrnDefineArray(0, kPath, 304).define(nullptr, 0); }, -1, 304, 1, {0xBC}, 10, 60, 16, 1,
         304},
        {"RescanAsync", [] { QrnRescan(0, kPath, true); }, -1, 0, 1, {0xA2, 0, 0, 0, 0, 1}, 12, 360, 16, 0, 0},
        {"RescanSync", [] { QrnRescan(0, kPath, false); }, -1, 0, 1, {0xA2}, 12, 360, 16, 0, 0},
        {"FailDrive", [] { QrnFailDrive(0, kPath).send(); }, -1, 0, 1, {0xA1}, 10, 60, 16, 0, 0},
        {"CreateSpare", [record] { QrnCreateSpare(0, kPath, 228).create(record.data(), 228); }, -1, 228, 1,
         {0xBD, 1, 0, 0, 0, 0, 0, 0x00, 0xE4}, 12, 60, 16, 1, 228},
        {"DeleteSpare", [] { QrnDeleteSpare(0, kPath, 228).send(); }, -1, 228, 1, {0xBD, 2}, 12, 60, 16, 0, 0},
        {"ChangeDrive", [sixty] { QrnChangeDrive(0, kPath).send(sixty.data()); }, -1, 60, 1,
         {0xBD, 0, 0, 0, 0, 0, 0, 0, 60}, 12, 60, 16, 1, 60},
        {"RecreateDevice", [] { QrnRecreateDevice(0, kPath).send(); }, -1, 2048, 1, {0xBB, 4}, 10, 60, 16, 1, 2048},
        {"PriorityHigh", [] { QrnSetPriority(0, kPath, 0).send(); }, -1, 2048, 1, {0xA4, 0x19, 0, 0, 0, 0, 0, 0, 64},
         10, 60, 8, 1, 2048},
        {"PriorityMedium", [] { QrnSetPriority(0, kPath, 1).send(); }, -1, 2048, 1,
         {0xA4, 0x19, 0, 0, 0, 0, 0, 0, 16}, 10, 60, 8, 1, 2048},
        {"PriorityLow", [] { QrnSetPriority(0, kPath, 2).send(); }, -1, 2048, 1, {0xA4, 0x19, 0, 0, 0, 0, 0, 0, 8},
         10, 60, 8, 1, 2048},
        {"PriorityAboveOne", [] { QrnSetPriority(0, kPath, 9).send(); }, -1, 2048, 1,
         {0xA4, 0x19, 0, 0, 0, 0, 0, 0, 8}, 10, 60, 8, 1, 2048},
        {"ReactivateArray", [] { QrnReactivateArray(0, kPath).send(); }, -1, 2048, 1, {0xA3}, 10, 60, 16, 1, 2048},
        {"DriveCacheOn", [] { QrnDriveCacheSettings(0, kPath, 2).send(); }, -1, 2048, 1, {0x4C, 0, 1}, 12, 60, 16, 1,
         2048},
        {"DriveCacheOff", [] { QrnDriveCacheSettings(0, kPath, 1).send(); }, -1, 2048, 1, {0x4C}, 12, 60, 16, 1,
         2048},
        {"ConfigureSingleFalse", [] { QrnConfigureSingleDrive(0, kPath).send(false); }, -1, 2048, 1, {0x4A, 0, 1},
         10, 60, 16, 1, 2048},
        {"ConfigureSingleTrue", [] { QrnConfigureSingleDrive(0, kPath).send(true); }, -1, 2048, 1, {0x4A}, 10, 60,
         16, 1, 2048},
        {"GetTrueID", [] { QrnGetTrueID(0, kPath, kOther); }, -1, 2048, 2, {0x5A, 0, 0x0B, 0, 0, 0, 0, 0x08, 0x00},
         10, 60, 16, 1, 2048},
        {"ControllerConfig", [] { QrnControllerConfig(0, kPath, 3); }, -1, 2048, 0,
         {0x5A, 0, 0, 3, 0, 0, 0, 0x08, 0x00}, 10, 60, 16, 1, 2048},
        {"ControllerFuncPage", [] { QrnControllerFuncPage(0, kPath); }, -1, 2048, 0,
         {0x5A, 0, 3, 0, 0, 0, 0, 0x08, 0x00}, 10, 60, 16, 1, 2048},
        {"DeviceFuncPage", [] { QrnDeviceFuncPage(0, kPath); }, -1, 2048, 0, {0x5A, 0, 0, 0, 0, 0, 0, 0x08, 0x00},
         10, 60, 16, 1, 2048},
        {"PhysDevicePage", [] { QrnAdapterPhysDevicePage(0, kPath, 2); }, -1, 2048, 0,
         {0x5A, 0, 1, 2, 0, 0, 0, 0x08, 0x00}, 10, 60, 16, 1, 2048},
        {"ReadMetaDataFromArray",
         [] {
             QrnMetaData md(228, 5);
             // Reading from the array and from the device builds the same packet except for the
             // opcode, 0x5A here and 0x98 below.
             QrnReadMetaData(0, kPath, 228).readFromArray(md);
         },
         -1, 228, 0, {0x5A, 0, 1, 0, 0, 0, 0, 0x00, 0xE4}, 10, 60, 16, 1, 228},
        {"ReadMetaDataFromDevice",
         [] {
             QrnMetaData md(228, 5);
             QrnReadMetaData(0, kPath, 228).readFromDevice(md);
         },
         -1, 228, 0, {0x98, 0, 1, 0, 0, 0, 0, 0x00, 0xE4}, 10, 60, 16, 1, 228},
        {"WriteMetaData",
         [] {
             QrnMetaData md(228, 5);
             // The record of 228 bytes is rounded up to a whole block, so the data area is 512.
             // CDB byte 7 holds the high byte of that size: 0x02 here, 0x04 for two blocks.
             QrnWriteMetaData(0, kPath, 228).writeToDevice(md);
         },
         -1, 512, 1, {0x99, 0, 0, 0, 0, 0, 0, 0x02, 0x01}, 10, 60, 16, 1, 512},
        {"WriteMetaDataTwoBlocks",
         [] {
             // 528 bytes are 16 more than one block, which makes this a two-block write of 1024.
             QrnMetaData md(528, 20);
             QrnWriteMetaData(0, kPath, 528).writeToDevice(md);
         },
         -1, 1024, 1, {0x99, 0, 0, 0, 0, 0, 0, 0x04, 0x01}, 10, 60, 16, 1, 1024},
        {"SESSendDiagnostic",
         [] {
             Buffer page(16);
             // The CDB and the data length carry the page size of 16, while the buffer keeps the
             // 2048 bytes given to the constructor.
             QrnSESCommand(0, kPath, 2048).sendControlPage(page);
         },
         -1, 2048, 1, {0x1D, 0x10, 0, 0, 16, 0}, 6, 5, 16, 1, 16},
        {"SESArrayControl",
         [] {
             // 300 is 0x012C, so both bytes of the length field are in use and their order is
             // checked.
             Buffer page(300);
             QrnSESCommand(0, kPath, 2048).sendArrayControlPage(page);
         },
         -1, 2048, 1, {0x1D, 0x10, 0, 0x01, 0x2C, 0}, 6, 5, 16, 1, 300},
        {"SES2ReceiveStatus",
         [] {
             Buffer page;
             // Receiving starts with an empty buffer, so the requested length comes from the
             // command's size: 2048 is 0x0800.
             QrnSES2Command(0, kPath, 2048).getStatusPage(page);
         },
         -1, 2048, 0, {0x1C, 1, 2, 0x08, 0x00, 0}, 6, 5, 16, 1, 2048},
        {"SES2SupportedPages",
         [] {
             Buffer page;
             // This page is requested with 255 bytes, although the data area has room for 2048.
             QrnSES2Command(0, kPath, 2048).getSupportedPages(page);
         },
         -1, 2048, 0, {0x1C, 1, 0, 0, 255, 0}, 6, 5, 16, 1, 255},
        {"SES2DownloadControl",
         [] {
             Buffer page(24);
             QrnSES2Command(0, kPath, 2048).sendDownloadMicrocodeControlPage(page);
         },
         -1, 2048, 1, {0x1D, 0x10, 0, 0, 24, 0}, 6, 5, 16, 1, 24},
        {"PortModeCurrent", [] { QrnProtocolSpecificPort(0, kPath, "5000EE0012345678"); }, 0, 2048, 0,
         {0x1A, 0, 0x19, 0, 20, 0}, 6, 5, 16, 1, 20},
        {"PortModeChangeable", [] { QrnProtocolSpecificPort(0, kPath, "5000EE0012345678"); }, 1, 2048, 0,
         {0x1A, 0, 0x59, 0, 20, 0}, 6, 5, 16, 1, 20},
        {"PortModePhySubpage", [] { QrnProtocolSpecificPort(0, kPath, "5000EE0012345678"); }, 2, 2048, 0,
         {0x1A, 0, 0x19, 1, 20, 0}, 6, 5, 16, 1, 20},
        {"PortModeSelect",
         [] {
             uint8_t page[20] = {};
             // The constructor may send requests of its own, so the row looks at the last one,
             // which is the mode select.
             QrnProtocolSpecificPort(0, kPath, "").setCurrentPage0(page);
         },
         -1, 2048, 1, {0x15, 0x11, 0, 0, 20, 0}, 6, 5, 16, 1, 20},
    };
}

TEST_F(CommandBytesTest, EveryCommandBuildsItsPacket) {
    for (const BytesCase& c : cases()) {
        SCOPED_TRACE(c.name);
        // Clearing makes the index count from this row's first request. Without it the final check
        // could also pass on a request left by an earlier row.
        device->requests.clear();
        c.run();
        ASSERT_FALSE(device->requests.empty());
        const size_t index = c.request < 0 ? device->requests.size() - 1 : static_cast<size_t>(c.request);
        // Stops before the indexed access if the command sent fewer requests than the row expects.
        ASSERT_LT(index, device->requests.size());
        const std::vector<uint8_t>& b = device->requests[index].in;
        // This must stop the test on failure, as the checks below read fixed offsets inside the
        // 684 bytes.
        ASSERT_EQ(b.size(), static_cast<size_t>(c.dataSize) + 684);
        // The length field leaves out the first 28 bytes. With a data area of 2048 it is 2048 +
        // 684 - 28 = 2704.
        EXPECT_EQ(le32(&b[24]), static_cast<uint32_t>(c.dataSize) + 684 - 28);
        EXPECT_EQ(std::memcmp(&b[4], "KVNT", 4), 0);
        EXPECT_EQ(std::memcmp(&b[kPacket + 4], &kPath, sizeof kPath), 0);
        EXPECT_EQ(b[kPacket + 56], c.direction);
        EXPECT_EQ(b[kPacket + 57], 3);
        // Padding to 12 also catches stray bytes behind a shorter CDB.
        std::vector<uint8_t> cdb(12, 0);
        std::copy(c.cdb.begin(), c.cdb.end(), cdb.begin());
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + kCdb, b.begin() + kCdb + 12), cdb);
        EXPECT_EQ(le16(&b[kPacket + 72]), c.cdbLength);
        EXPECT_EQ(le16(&b[kPacket + 74]), c.timeout);
        EXPECT_EQ(le16(&b[kPacket + 76]), c.constant);
        EXPECT_EQ(le16(&b[kPacket + 78]), 0);
        EXPECT_EQ(le16(&b[kPacket + 80]), c.segments);
        EXPECT_EQ(le32(&b[kPacket + 104]), c.dataLength);
        // The data address must be zero without a segment and set with one. The test goes by the
        // segment count and not by the size, because DeleteSpare has a data area but no segment.
        if (c.segments == 0) {
            EXPECT_EQ(le64(&b[kPacket + 96]), 0u);
        }
        else EXPECT_NE(le64(&b[kPacket + 96]), 0u);
    }
}

TEST_F(CommandBytesTest, DataAreasCarryTheCallersBytes) {
    std::vector<uint8_t> block(512);
    // Multiplying by 7 gives neighbouring bytes different values, so shifted data is noticed; the
    // pattern repeats after 256 bytes.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    QrnWriteDevice(0, kPath).write(block.data(), 1);
    EXPECT_EQ(std::vector<uint8_t>(sent().begin() + kData, sent().end()), block);

    QrnGetTrueID trueId(0, kPath, kOther);
    // Only the start of the 2048-byte area is compared, as the path is much shorter than the area.
    EXPECT_EQ(std::memcmp(sent().data() + kData, &kOther, sizeof kOther), 0);

    const std::vector<uint8_t> sixty(60, 0x60);
    QrnChangeDrive(0, kPath).send(sixty.data());
    EXPECT_EQ(std::vector<uint8_t>(sent().begin() + kData, sent().end()), sixty);

    // A record longer than the data area is cut to it.
    const std::vector<uint8_t> record(300, 0xAB);
    QrnCreateSpare(0, kPath, 228).create(record.data(), 300);
    // Comparing the whole tail checks the size as well as the bytes: exactly 228 must follow the
    // packet, not the 300 passed in.
    EXPECT_EQ(std::vector<uint8_t>(sent().begin() + kData, sent().end()), std::vector<uint8_t>(228, 0xAB));
}

TEST_F(CommandBytesTest, MetaDataWriteFillsOneBlock) {
    QrnMetaData md(QrnMetaData::recordSize(5), 5);
    // The record size depends on the second argument; for 5 it is 228, the size used by the
    // single-block rows of the table.
    ASSERT_EQ(md.getSize(), 228);
    md.setSignature("CORVANE ARRAY\0\0\0");
    md.setUniqueID(0x11223344);
    // The command is created for 228 bytes, yet it must send a full block, so the remainder has to
    // be filled.
    QrnWriteMetaData(0, kPath, 228).writeToDevice(md);
    const std::vector<uint8_t>& b = sent();
    ASSERT_EQ(b.size(), 684u + 512u);
    EXPECT_EQ(std::memcmp(&b[kData], md.getBytes(), 228), 0);
    // The 512 - 228 = 284 bytes behind the record must be zero, so that no leftover memory is
    // written to the device.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + kData + 228, b.end()), std::vector<uint8_t>(284, 0));
}

TEST_F(CommandBytesTest, TestUnitReadyNeverTouchesTheController) {
    // Creating the command is enough to report ready. No answer is installed because none is
    // needed: the result is a fixed success and does not tell whether the device responds.
    QrnTestUnitReady command(0, kPath);
    EXPECT_EQ(command.isReady(), 1);
    EXPECT_TRUE(command.isOK());
    EXPECT_EQ(command.getResult(), Ret(0));
    EXPECT_EQ(command.send(), Ret(0));
    // Counting opens as well as requests shows that not even a handle to the controller is taken,
    // also after the explicit send.
    EXPECT_EQ(device->opens, 0);
    EXPECT_TRUE(device->requests.empty());
}

}  // namespace
