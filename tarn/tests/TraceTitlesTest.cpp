// The trace lines of the commands: input titles (bit 0x100), result lines (bit 0x400) and output titles
// (bit 0x200), each written to standard error.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tarn/CSMICommands.h"
#include "tarn/QrnCommands.h"
#include "tarn/QrnEnclosure.h"
#include "tarn/QrnMetaData.h"
#include "tarn/QrnPages.h"
#include "tarn/tests/FakeController.h"

using namespace tarntest;

namespace {

// Every row below uses this one path; the checks look at the start of the trace, not at the path
// in it.
const LDPath kPath = makePath({0x00, 0x01});

class TraceTitlesTest : public ControllerTest {};

// One row runs one command under a single mask bit. With the other trace bits off, the title or
// result line under test is the first thing to reach standard error, which is what makes a plain
// prefix comparison possible.
struct TitleCase {
    const char* name;
    uint32_t mask;
    // Some rows only construct the command, as inquiryOutput does, so their trace has to come out
    // without a separate call to send it. Others call send(), block(), define() and the like on a
    // temporary.
    std::function<void()> run;
    const char* expectedStart;  // stderr begins with this
};

// Builds the rows on call. A new row needs a mask with just the bit it tests; a second bit could
// put another dump in front of the expected text.
std::vector<TitleCase> titleCases() {
    // The defineResult row captures this by copy, because the lambdas run after this function has
    // returned and its locals are gone.
    const std::vector<uint8_t> record(228, 0);
    return {
        {"abortInput", 0x100, [] { QrnAbortTask(0, kPath).send(); }, "\n\nInput buffer (QrnAbortTask)\n 0: "},
        {"blockInput", 0x100, [] { QrnBlockUnblockIO(0, kPath).block(); },
         "\n\nQrnBlockUnblockIO (block) input buffer\n"},
        {"unblockResult", 0x400, [] { QrnBlockUnblockIO(0, kPath).unblock(); },
         "Result of QrnBlockUnblockIO unblock command = 0\n"},
        {"inquiryOutput", 0x200, [] { QrnInquiry(0, kPath, 36, 0); }, "\n\nOutput buffer (QrnInquiry)\n 0: "},
        {"inquiryResult", 0x400, [] { QrnInquiry(0, kPath, 36, 0); }, "SCSI inquiry ioctl return = 0\n"},
        {"readDeviceInput", 0x100, [] { QrnReadDevice(0, kPath, 0); }, "\nQrnReadDevice input buffer\n"},
        {"defineResult", 0x400, [record] { QrnDefineLogicalDevice(0, kPath, 228).define(record.data(), 228); },
         "Result of QrnDefineLogicalDevice command = 0\n"},
        {"defineArrayInput", 0x100, [] { QrnDefineArray(0, kPath, 64).define(nullptr, 0); },
         "QrnDefineArray input buffer\n"},
        {"rescanResult", 0x400, [] { QrnRescan(0, kPath, true); }, "Result of rescan = 0\n"},
        {"failDriveResult", 0x400, [] { QrnFailDrive(0, kPath).send(); }, "Result of fail drive command = 0\n"},
        {"changeDriveOutput", 0x200, [] { QrnChangeDrive(0, kPath).send(nullptr); }, "QrnChangeDrive output buffer\n"},
        {"passthroughResult", 0x400,
         [] {
             // Lives in the lambda's own scope, so it outlasts the temporary passthrough command
             // that is built from it and sent.
             SCSICommand c;
             c.initTestUnitReady();
             QrnSCSIPassthrough(0, kPath, c).send();
         },
         "Result of command = 0\n"},
        {"trueIdResult", 0x400, [] { QrnGetTrueID(0, kPath, kPath); }, "Result of QrnGetTrueID command = 0\n"},
        {"configInputEightPerLine", 0x100, [] { QrnControllerConfig(0, kPath, 0); },
         "\n\nInput buffer\n 0:  1c 00 00 00 4b 56 4e 54\n"},
        {"funcPageOutput", 0x200, [] { QrnControllerFuncPage(0, kPath); }, "QrnControllerFuncPage output buffer\n"},
        {"physPageOutput", 0x200, [] { QrnAdapterPhysDevicePage(0, kPath, 0); },
         "\n\nOutput buffer (AdapterPhysDevicePage)\n"},
        {"readMetaDataResult", 0x400,
         [] {
             QrnMetaData md(228, 5);
             QrnReadMetaData(0, kPath, 228).readFromArray(md);
         },
         "Result of ReadMetaData page retrieval = 0\n"},
        {"writeMetaDataResult", 0x400,
         [] {
             QrnMetaData md(228, 5);
             QrnWriteMetaData(0, kPath, 228).writeToDevice(md);
         },
         "Result of QrnWriteMetaData writeToDevice operation = 0\n"},
        {"sesInput", 0x100,
         [] {
             Buffer page(8);
             QrnSESCommand(0, kPath, 64).sendControlPage(page);
         },
         "\nQrnSESCommand (sendDiagnosticPage 2) input request\n"},
        {"ses2Output", 0x200,
         [] {
             Buffer page;
             QrnSES2Command(0, kPath, 64).getStatusPage(page);
         },
         "QrnSES2Command (receiveDiagnosticPage 2) output buffer\n"},
        {"portModeInvalid", 0x400, [] { QrnProtocolSpecificPort(0, kPath, "x"); },
         "Result of page retrieval = 0\nPage data invalid (getCurrentPage0)\n"},
        {"safteInput", 0x100, [] { QrnSafteCommand(0, kPath, 64, true); },
         "\nQrnSafteCommand (getSafteConfig) input buffer\n"},
        {"csmiPhyResult", 0x400, [] { CSMIGetPhyInfo info(0); }, " ----"},
        {"csmiKvntOutput", 0x200, [] { CSMIGetKvntControllerConfig config(0); },
         "\n\nOutput buffer (CSMIGetKvntControllerConfig)\n"},
    };
}

// Runs each row with both streams captured. Standard output is captured too because bit 0x400 also
// writes a line there; it is dropped, and the text of standard error is compared.
TEST_F(TraceTitlesTest, TitlesAndResultLines) {
    for (const TitleCase& c : titleCases()) {
        // Declared inside the loop so that each row runs under its own mask.
        DebugMaskScope mask(c.mask);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        c.run();
        // Must be called even though the text is unused: googletest allows one capturer per
        // stream, so the next row's CaptureStdout would fail while this one is still open.
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // rfind with position 0 can match at index 0 alone, so it answers 0 for a prefix and npos
        // otherwise. What follows the title is not compared; a failure shows the first 200
        // characters.
        EXPECT_EQ(err.rfind(c.expectedStart, 0), 0u) << c.name << ": " << err.substr(0, 200);
    }
}

// Here the dump comes first and the result line last, so the end of the text is compared instead
// of its start. Constructing the command is enough to produce both.
TEST_F(TraceTitlesTest, CSMIResultLineFollowsTheResultDump) {
    DebugMaskScope mask(0x400);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CSMISASCntlrConfig config(0);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "Result of CSMISASCntlrConfig page retrieval = 0\n";
    // Has to stop the test when the text is too short: the subtraction below is unsigned and would
    // wrap, and substr throws for a start beyond the end.
    ASSERT_GE(err.size(), line.size());
    EXPECT_EQ(err.substr(err.size() - line.size()), line);
}

}  // namespace
