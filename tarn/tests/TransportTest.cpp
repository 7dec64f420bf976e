// The miniport transport: adapter-port map, device naming, the SRB_IO_CONTROL and CSMI headers, result
// decoding and the shared traces.
#include <gtest/gtest.h>

#include <cstring>

#include "tarn/CSMICommands.h"
#include "tarn/QrnCommands.h"
#include "tarn/tests/FakeController.h"

using namespace tarntest;

namespace {

class TransportTest : public ControllerTest {};

// Adapters 0 to 3 have an entry each. Any other number tried here is ignored when set and reads
// back as port 0.
TEST_F(TransportTest, AdapterPortMapKeepsFourEntries) {
    struct Case {
        int adapter;
        int port;
        int expected;
    };
    // The four valid adapters get different ports, so a mixed-up index would show. The rest try to
    // store 9 and expect 0, which tells an ignored write from a kept one.
    const Case cases[] = {{0, 5, 5}, {1, 6, 6}, {2, 7, 7}, {3, 8, 8}, {4, 9, 0}, {-1, 9, 0}, {100, 9, 0}};
    // The map belongs to no object, so entries set earlier would still be there without this.
    clearAdapterPorts();
    for (const Case& c : cases) {
        setAdapterPort(c.adapter, c.port);
        EXPECT_EQ(getAdapterPort(c.adapter), c.expected) << "adapter " << c.adapter;
    }
    // Ignored adapter numbers change none of the four entries.
    EXPECT_EQ(getAdapterPort(0), 5);
    // Entry 3 is the neighbour that a write for adapter 4 would be most likely to hit.
    EXPECT_EQ(getAdapterPort(3), 8);
    clearAdapterPorts();
    for (int a = 0; a < 4; ++a) EXPECT_EQ(getAdapterPort(a), 0);
}

// Serves a second fake device under the name the adapter should resolve to, then sends one
// command. Adapter 1 mapped to port 11 must open \\.\Scsi11:, so the request has to turn up at
// that device and not at the fixture's.
TEST_F(TransportTest, EachAdapterNumberOpensItsMappedPort) {
    struct Case {
        int adapter;
        int port;  // -1: leave unmapped
        const char* device;
    };
    const Case cases[] = {
        {1, 11, "\\\\.\\Scsi11:"},
        {3, 0, "\\\\.\\Scsi0:"},
        {4, -1, "\\\\.\\Scsi0:"},  // beyond the map: port 0
        {7, -1, "\\\\.\\Scsi0:"},
    };
    for (const Case& c : cases) {
        auto other = std::make_shared<FakeDevice>();
        stor::platform::serveInProcess(c.device, other);
        // Adapters 4 and 7 stay unmapped and must still reach a device, the one of port 0.
        if (c.port >= 0) setAdapterPort(c.adapter, c.port);
        QrnAbortTask command(c.adapter, makePath({1}));
        command.send();
        EXPECT_TRUE(command.isOK()) << c.device;
        EXPECT_EQ(other->requests.size(), 1u) << c.device;
        EXPECT_EQ(other->opens, 1) << c.device;
        // Three rows share the name of port 0, so each has to withdraw its device before the next
        // registers another.
        stor::platform::stopServingInProcess(c.device);
    }
    EXPECT_TRUE(device->requests.empty());
}

// No handle is kept between sends: two sends of one command object give two opens and two
// requests.
TEST_F(TransportTest, DeviceIsOpenedOncePerSend) {
    QrnAbortTask command(0, makePath({1}));
    command.send();
    command.send();
    EXPECT_EQ(device->opens, 2);
    ASSERT_EQ(device->requests.size(), 2u);
    // 0x4D008 is IOCTL_SCSI_MINIPORT, the Windows control code that carries an SRB_IO_CONTROL
    // request to a miniport driver.
    EXPECT_EQ(device->requests[0].code, 0x4D008u);
    EXPECT_EQ(device->requests[0].outSize, device->requests[0].in.size());
}

// Checks the sent bytes field by field: a 28-byte SRB_IO_CONTROL header, the packet behind it, and
// the data area from byte 684. Moving any field breaks the layout the driver reads.
TEST_F(TransportTest, QuorinHeaderAndPacketFrame) {
    const LDPath path = makePath({0x01, 0x02, 0x83}, 0xBEEF);
    QrnAbortTask command(0, path);
    command.send();
    const std::vector<uint8_t>& b = sent();
    ASSERT_EQ(b.size(), 2048u + 684u);
    EXPECT_EQ(le32(&b[0]), 28u);
    // Compares all eight signature bytes, so the zero padding after the four letters counts too.
    EXPECT_EQ(std::memcmp(&b[4], "KVNT\0\0\0\0", 8), 0);
    EXPECT_EQ(le32(&b[12]), 60u);
    EXPECT_EQ(le32(&b[16]), 0u);
    EXPECT_EQ(le32(&b[20]), 0u);
    // The length field leaves out the header itself: 2048 + 684 = 2732 bytes are sent and 2704 are
    // declared.
    EXPECT_EQ(le32(&b[24]), 2048u + 684u - 28u);
    EXPECT_EQ(le32(&b[kPacket]), 0u);
    EXPECT_EQ(std::memcmp(&b[kPacket + 4], &path, 52), 0);
    EXPECT_EQ(b[kPacket + 57], 3);
    // The data address names the command's own data area, sign-extended to 64 bits.
    const int64_t address = static_cast<int64_t>(reinterpret_cast<intptr_t>(command.getData()));
    // Going through intptr_t matters in a 32-bit build, where an address such as 0x80001000 must
    // become 0xFFFFFFFF80001000. In a 64-bit build the value is unchanged.
    EXPECT_EQ(le64(&b[kPacket + 96]), static_cast<uint64_t>(address));
    EXPECT_EQ(command.getPacket(), command.getInBuffer() + 28);
    EXPECT_EQ(command.getData(), command.getInBuffer() + 684);
    // Request and answer share one buffer, so the answer overwrites what was sent.
    EXPECT_EQ(command.getInBuffer(), command.getOutBuffer());
}

// The first fields say how the fake device behaves, the expect fields what the command must make
// of it.
struct ResultCase {
    const char* name;
    bool served;
    uint32_t openError;
    uint32_t ioctlError;
    // 0 and 12 count as success, and 2 and 128 are the statuses that bring sense data along. The
    // row with 7 shows that sense bytes are ignored for another status.
    uint16_t status;
    uint8_t senseResponse, senseKey, asc, ascq;
    // 0 for success, -5 when the request got through but its status is a failure, -4 when the open
    // or the ioctl itself failed.
    int expectReturn;
    // The raw status, kept even when the command succeeded with 12 or the ioctl failed.
    int expectApi;
    // The system error of the failed open or ioctl. With nobody serving the port it is 2, the
    // Windows code for a file not found.
    uint32_t expectIoctl;
    uint32_t expectError, expectKey, expectAsc, expectAscq;
    // False when the open fails, since no request may then reach the device.
    bool sent;
};

class QuorinResultTest : public ControllerTest, public ::testing::WithParamInterface<ResultCase> {};

// Sets up the failure the row asks for, sends one command, and compares the returned Ret with the
// row and with the result the command keeps.
TEST_P(QuorinResultTest, DecodesStatusSenseAndTransport) {
    const ResultCase& c = GetParam();
    if (!c.served) stor::platform::stopServingInProcess(kDevice);
    device->openError = c.openError;
    // Fills in status and sense even when it also reports an ioctl error, which lets the
    // ioctlFailsStatus12 row prove that -4 wins over a good status.
    device->answer = [&c](const Request&, std::span<uint8_t> out) {
        setStatus(out, c.status);
        setSense(out, c.senseResponse, c.senseKey, c.asc, c.ascq);
        return IoctlResult{c.ioctlError, static_cast<uint32_t>(out.size())};
    };
    QrnAbortTask command(0, makePath({1}));
    const Ret r = command.send();
    EXPECT_EQ(r.getReturn(), c.expectReturn);
    EXPECT_EQ(r.getAPIReturn(), c.expectApi);
    EXPECT_EQ(static_cast<uint32_t>(r.getIOCTLReturn()), c.expectIoctl);
    EXPECT_EQ(r.getSenseDataError(), c.expectError);
    EXPECT_EQ(r.getSenseKey(), c.expectKey);
    EXPECT_EQ(r.getSenseCode(), c.expectAsc);
    EXPECT_EQ(r.getSenseCodeQualifier(), c.expectAscq);
    EXPECT_EQ(r, command.getResult());
    EXPECT_EQ(command.isOK(), c.expectReturn == 0);
    EXPECT_EQ(device->requests.size(), c.sent ? 1u : 0u);
}

// The sense rows also fix the masking: response 0xF0 is reported as 0x70 and key 0x13 as 3, so the
// top bit and the upper four bits are dropped. A sense key of 0 leaves all four sense values at 0,
// although the device supplied code 0x24.
INSTANTIATE_TEST_SUITE_P(
    Results, QuorinResultTest,
    ::testing::Values(
        ResultCase{"status0", true, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, true},
        ResultCase{"status12IsSuccess", true, 0, 0, 12, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, true},
        ResultCase{"status2WithSense", true, 0, 0, 2, 0xF0, 0x05, 0x24, 0x01, -5, 2, 0, 0x70, 5, 0x24, 1, true},
        ResultCase{"status128WithSense", true, 0, 0, 128, 0x71, 0x13, 0x3A, 0x00, -5, 128, 0, 0x71, 3, 0x3A, 0, true},
        ResultCase{"status2SenseKey0CopiesNothing", true, 0, 0, 2, 0x70, 0x00, 0x24, 0x01, -5, 2, 0, 0, 0, 0, 0, true},
        ResultCase{"otherStatusNoSense", true, 0, 0, 7, 0x70, 0x05, 0x24, 0x01, -5, 7, 0, 0, 0, 0, 0, true},
        ResultCase{"ioctlFailsStatus0", true, 0, 31, 0, 0, 0, 0, 0, -4, 0, 31, 0, 0, 0, 0, true},
        ResultCase{"ioctlFailsStatus12", true, 0, 31, 12, 0, 0, 0, 0, -4, 12, 31, 0, 0, 0, 0, true},
        ResultCase{"openRefused", true, 5, 0, 0, 0, 0, 0, 0, -4, 0, 5, 0, 0, 0, 0, false},
        ResultCase{"nobodyServesThePort", false, 0, 0, 0, 0, 0, 0, 0, -4, 0, 2, 0, 0, 0, 0, false}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

// Under bit 0x400 the return code goes to standard output, while the failure block and then the
// result line go to standard error. Status 2 shows up only as the failure block; the other two
// lines still print 0.
TEST_F(TransportTest, ResultTracesGoToTheirStreams) {
    device->answer = [](const Request&, std::span<uint8_t> out) {
        setStatus(out, 2);
        setSense(out, 0x70, 0x05, 0x24, 0x01);
        return IoctlResult{0, static_cast<uint32_t>(out.size())};
    };
    DebugMaskScope mask(0x400);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    QrnAbortTask command(0, makePath({0x12, 0x05}));
    command.send();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "Return Code = 0\n");
    const std::string rule(53, '-');
    // Numbers are printed in hex without padding. The path bytes 0x12 and 0x05 therefore run
    // together as 125, and the qualifier 0x01 appears as 1.
    const std::string block = rule + "\n- Failed IOCTL\n- LDTree: 125\n- CDB: 17 00 00 00 00 00 00 00 00 00 00 00 \n" +
                              "- Error 70  SK 5  ASC 24  ASCQ 1\n" + rule + "\n";
    EXPECT_EQ(err, block + "Result of page retrieval = 0\n");
}

// Each class level writes its own line, the base first on construction and last on destruction, as
// C++ orders them.
TEST_F(TransportTest, ConstructionTracesNameEachLevel) {
    DebugMaskScope mask(0x30);
    testing::internal::CaptureStderr();
    { QrnAbortTask command(0, makePath({1})); }
    // Read after the block above has closed, so that the destructor lines are part of the captured
    // text.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Constructing Win32Command\nConstructing Win32QuorinCommand command\nConstructing QrnAbortTask command\n"
              "Destructing QrnAbortTask command\nDestructing Win32QuorinCommand command\nDestructing Win32Command\n");
}

// Words are printed as little-endian values: the header length 28 shows as 0000001c, and the
// signature bytes 4b 56 4e 54 show as 544e564b.
TEST_F(TransportTest, InputDumpPrintsHeaderAndPacketWords) {
    DebugMaskScope mask(0x100);
    testing::internal::CaptureStderr();
    QrnAbortTask command(0, makePath({1}));
    command.send();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("\n\nInput buffer (QrnAbortTask)\n 0: 0000001c\n 4: 544e564b\n", 0), 0u) << err;
    // 684 bytes, four a line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3 + 684 / 4);
}

// The count asked for is cut to the buffer's size. With 128 requested of 6 bytes, the second word
// has two bytes left and prints as 0605 rather than reading on.
TEST(DumpTest, NeverPrintsPastTheBuffer) {
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    struct Case {
        DumpFormat format;
        size_t count;
        const char* expected;
    };
    const Case cases[] = {
        {DumpFormat::Words, 128, " 0: 04030201\n 4: 0605\n"},
        {DumpFormat::Bytes8, 128, " 0:  01 02 03 04 05 06\n"},
        {DumpFormat::Words, 4, " 0: 04030201\n"},
        {DumpFormat::Words, 0, ""},
    };
    // Even with no trace bit set the dump prints, so testing the mask is up to whoever calls
    // dumpBuffer.
    DebugMaskScope mask(0);
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        dumpBuffer(bytes, c.count, sizeof bytes, c.format);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------------
// CSMI transport

// A bare CSMI command to look at the header and the result decoding.
class BareCSMI : public Win32CSMICommand {
public:
    BareCSMI(int adapter, uint32_t code, int size) : Win32CSMICommand(adapter, code, size) {}
};

// Probes both ends of each code range and the codes just outside: 20 and 29 get CSMISAS, while 12
// and 30 get an empty signature. Nothing is sent, so the header has to be complete after
// construction.
TEST(CSMIHeaderTest, SignatureByControlCode) {
    struct Case {
        uint32_t code;
        const char* signature;
    };
    const Case cases[] = {{1, "CSMIALL"}, {4, "CSMIALL"}, {10, "CSMIARY"}, {11, "CSMIARY"}, {20, "CSMISAS"},
                          {29, "CSMISAS"}, {0x8001, "CSMIKVN"}, {0x8004, "CSMIKVN"}, {0, ""}, {5, ""},
                          {12, ""},       {30, ""},        {0x8000, ""},     {0x8005, ""}};
    for (const Case& c : cases) {
        BareCSMI command(0, c.code, 64);
        const uint8_t* b = command.getInBuffer();
        // Starts zeroed, so the comparison of eight bytes also checks the zero after a
        // seven-letter signature, and all eight zeros for an unknown code.
        char expected[8] = {};
        std::memcpy(expected, c.signature, std::strlen(c.signature));
        EXPECT_EQ(std::memcmp(b + 4, expected, 8), 0) << c.code;
        EXPECT_EQ(le32(b + 0), 28u);
        EXPECT_EQ(le32(b + 12), 60u);
        EXPECT_EQ(le32(b + 16), c.code);
        EXPECT_EQ(le32(b + 20), 0u);
        // 64 bytes in all less the 28 of the header.
        EXPECT_EQ(le32(b + 24), 36u);
    }
}

class CSMIResultTest : public ControllerTest {};

// A nonzero return code gives -5 and is passed on as the API return. When the ioctl fails, the 3
// in the buffer is disregarded and the API return stays 0, unlike the Quorin commands, which keep
// the status.
TEST_F(CSMIResultTest, DecodesReturnCodeAndTransport) {
    struct Case {
        const char* name;
        uint32_t ioctlError;
        uint32_t csmiReturn;
        int expectReturn;
        int expectApi;
    };
    const Case cases[] = {{"success", 0, 0, 0, 0}, {"rejected", 0, 3, -5, 3}, {"transport", 1117, 3, -4, 0}};
    for (const Case& c : cases) {
        device->answer = [&c](const Request&, std::span<uint8_t> out) {
            // Offset 20 is the return code field of the header, which the header test expects to
            // be 0 before sending.
            setLe32(out.data() + 20, c.csmiReturn);
            return IoctlResult{c.ioctlError, static_cast<uint32_t>(out.size())};
        };
        BareCSMI command(0, 20, 64);
        const Ret r = command.send();
        EXPECT_EQ(r.getReturn(), c.expectReturn) << c.name;
        EXPECT_EQ(r.getAPIReturn(), c.expectApi) << c.name;
        EXPECT_EQ(static_cast<uint32_t>(r.getIOCTLReturn()), c.ioctlError) << c.name;
        EXPECT_EQ(sent().size(), 64u);
    }
}

// 0x500 joins the input bit 0x100 and the result bit 0x400, so one send produces both traces.
TEST_F(CSMIResultTest, TracesHeaderAndResult) {
    DebugMaskScope mask(0x500);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    BareCSMI command(0, 0x8001, 44);
    command.send();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // The words 494d5343 and 004e564b are the bytes of "CSMI" and "KVN" with its closing zero,
    // read as little-endian values.
    EXPECT_EQ(err.rfind("\n\nInput buffer (CSMI)\n 0: 0000001c\n 4: 494d5343\n 8: 004e564b\n", 0), 0u) << err;
    EXPECT_NE(err.find("(DEBUG) Return structure details:\n"), std::string::npos);
}

}  // namespace
