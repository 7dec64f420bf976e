// The GETCONFIG report: golden texts of every section on a parallel-SCSI and a SAS controller, the option
// words, and the report's edge cases. The layout is read by other programs, so the texts are compared whole.
#include <gtest/gtest.h>

#include <string>

#include "storlib/Array.h"
#include "tarncfg/tests/TestSupport.h"

namespace {

// Runs GETCONFIG through the whole tool on device trees built in memory and compares what it
// prints. The golden section texts come first, and GetConfigReport joins them in the order the
// chosen option asks for, between the dispatcher's opening and closing lines. GetConfigRefusal
// covers command lines that never reach the report. The single tests at the end build small trees
// of their own for edge cases such as empty channels, very large drives and over-long drive lists.
// Since the comparison is by whole text, changed padding or label width fails a test just as a
// wrong value does.
const std::string kSep = "----------------------------------------------------------------------\n";

// Must agree with the other two SCSI sections: the one defunct drive is device 2 on channel 0, and
// the one critical logical drive is Data10. The total of 4 is one more than the blocks in
// kScsiLogical, none of which shows an offline status.
const std::string kScsiController = kSep + "Controller information\n" + kSep +
                                    "   Controller Status              : OK\n"
                                    "   Channel description            : SCSI\n"
                                    "   Defunct disk drive count       : 1\n"
                                    "   Logical drives/Offline/Critical: 4/1/1\n"
                                    "\n";

// Three layouts are covered. The RAID 10 drive lists its chunk count, stripe-unit size and stripe
// order; the RAID 1 drive has only a Drive(s) line; the spanned volume shows no members. In the
// stripe order DDD takes the place of the defunct member, so 0,0 0,1 DDD 0,3 still has four
// entries for four chunks. The numbers go from 2 to 4, so a block's number is not its position in
// the list.
const std::string kScsiLogical = kSep + "Logical drive information\n" + kSep +
                                 " Logical drive number 1\n"
                                 "   Logical drive name             : Data10\n"
                                 "   Status of logical drive        : Critical (CRT)\n"
                                 "   RAID level                     : 10\n"
                                 "   Size (in MB)                   : 139000\n"
                                 "   Number of chunks               : 4\n"
                                 "   Stripe-unit size               : 64 KB\n"
                                 "   Stripe order (Channel,Device)  : 0,0 0,1 DDD 0,3\n"
                                 " Logical drive number 2\n"
                                 "   Logical drive name             : Mirror\n"
                                 "   Status of logical drive        : Uninitialized\n"
                                 "   RAID level                     : 1\n"
                                 "   Size (in MB)                   : 70000\n"
                                 "   Drive(s) (Channel,Device)      : 0,0 0,1\n"
                                 " Logical drive number 4\n"
                                 "   Logical drive name             : Span\n"
                                 "   Status of logical drive        : Impacted\n"
                                 "   RAID level                     : Spanned volume\n"
                                 "   Size (in MB)                   : 200000\n"
                                 "\n";

// Shows which lines a device can do without: device 1 has no serial number, device 2 no transfer
// speed, and only device 0 has a world-wide name. A cache state that is not known still gets its
// line, as on device 3. Device 4 is a spare for two logical drives and has one line for each. The
// enclosure stops after the firmware line. Sizes are sectors of 512 bytes divided by 2048 and
// rounded down: 143374000 / 2048 = 70006.8, printed as 70006. Channel 1 keeps its header although
// it has no drives.
const std::string kScsiPhysical = kSep + "Physical device information\n" + kSep +
                                  "   Channel #0:\n"
                                  "      Transfer Speed              : Ultra320\n"
                                  "      Initiator at SCSI ID 7\n"
                                  "      Device #0\n"
                                  "         Device is a Hard drive\n"
                                  "         State                    : Online (ONL)\n"
                                  "         Transfer Speed           : Ultra320\n"
                                  "         Vendor                   : VENDA\n"
                                  "         Model                    : DISK-73\n"
                                  "         Firmware                 : B03A\n"
                                  "         Serial number            : 3HZ0AB12\n"
                                  "         World-wide name          : 5000EE0011223344\n"
                                  "         Size (in MB)/(in sectors): 70006/143374000\n"
                                  "         Write Cache              : Write back (WB)\n"
                                  "         FRU                      : 26K5123\n"
                                  "         PFA                      : No\n"
                                  "      Device #1\n"
                                  "         Device is a Hard drive\n"
                                  "         State                    : Online (ONL)\n"
                                  "         Transfer Speed           : Ultra160\n"
                                  "         Vendor                   : VENDA\n"
                                  "         Model                    : DISK-73\n"
                                  "         Firmware                 : B03A\n"
                                  "         Size (in MB)/(in sectors): 70006/143374000\n"
                                  "         Write Cache              : Write through (WT)\n"
                                  "         FRU                      : 26K5123\n"
                                  "         PFA                      : Yes\n"
                                  "      Device #2\n"
                                  "         Device is a Hard drive\n"
                                  "         State                    : Defunct Disk Drive (DDD)\n"
                                  "         Vendor                   : VENDA\n"
                                  "         Model                    : DISK-73\n"
                                  "         Firmware                 : B03A\n"
                                  "         Serial number            : 3HZ0AB14\n"
                                  "         Size (in MB)/(in sectors): 35003/71687000\n"
                                  "         Write Cache              : Write back (WB)\n"
                                  "         FRU                      : 26K5123\n"
                                  "         PFA                      : No\n"
                                  "      Device #3\n"
                                  "         Device is a Hard drive\n"
                                  "         State                    : Online (ONL)\n"
                                  "         Vendor                   : VENDA\n"
                                  "         Model                    : DISK-73\n"
                                  "         Firmware                 : B03A\n"
                                  "         Size (in MB)/(in sectors): 70006/143374000\n"
                                  "         Write Cache              : Unknown\n"
                                  "         FRU                      : 26K5123\n"
                                  "         PFA                      : No\n"
                                  "      Device #4\n"
                                  "         Device is a Hard drive\n"
                                  "         State                    : Hot Spare (HSP)\n"
                                  "         Assigned Spare for       : LD:1\n"
                                  "         Assigned Spare for       : LD:4\n"
                                  "         Vendor                   : VENDA\n"
                                  "         Model                    : DISK-73\n"
                                  "         Firmware                 : B03A\n"
                                  "         Serial number            : 3HZ0AB16\n"
                                  "         Size (in MB)/(in sectors): 70006/143374000\n"
                                  "         Write Cache              : Write back (WB)\n"
                                  "         FRU                      : 26K5123\n"
                                  "         PFA                      : No\n"
                                  "      Device #6\n"
                                  "         Device is a Enclosure\n"
                                  "         State                    : Standby (SBY)\n"
                                  "         Vendor                   : VENDE\n"
                                  "         Model                    : BP-SAFTE\n"
                                  "         Firmware                 : 1.05\n"
                                  "   Channel #1:\n"
                                  "      Transfer Speed              : Ultra160\n"
                                  "      Initiator at SCSI ID 7\n"
                                  "      No physical drives attached\n"
                                  "\n";

// The tree behind this text also has a device with id 255, which kSasPhysical skips.
const std::string kSasController = kSep + "Controller information\n" + kSep +
                                   "   Controller Status              : OK\n"
                                   "   Channel description            : SAS/SATA\n"
                                   "   Defunct disk drive count       : 0\n"
                                   "   Logical drives/Offline/Critical: 0/0/0\n"
                                   "\n";

// An empty list still gets its heading and one line saying so, so a program reading the report
// finds the section in either case.
const std::string kSasLogical = kSep + "Logical drive information\n" + kSep +
                                "   No logical drives configured\n"
                                "\n";

// Devices are numbered by their position among the controller's devices; position 1 (id 255) is skipped.
const std::string kSasPhysical = kSep + "Physical device information\n" + kSep +
                                 "      Device #0\n"
                                 "         Device is a Hard drive\n"
                                 "         State                    : Ready (RDY)\n"
                                 "         Transfer Speed           : SAS 3.0 Gb/s\n"
                                 "         Reported Channel,Device  : 0,0\n"
                                 "         Vendor                   : VENDA\n"
                                 "         Model                    : DISK-73\n"
                                 "         Firmware                 : B03A\n"
                                 "         Serial number            : J8W1KX\n"
                                 "         World-wide name          : 5000CA11BBAA9988\n"
                                 "         Size (in MB)/(in sectors): 140014/286749488\n"
                                 "         Write Cache              : Write back (WB)\n"
                                 "         FRU                      : 26K5123\n"
                                 "         PFA                      : No\n"
                                 "      Device #2\n"
                                 "         Device is a Hard drive\n"
                                 "         State                    : Hot Spare (HSP)\n"
                                 "         Transfer Speed           : SAS 1.5 Gb/s\n"
                                 "         Reported Channel,Device  : 1,2\n"
                                 "         Vendor                   : VENDA\n"
                                 "         Model                    : DISK-73\n"
                                 "         Firmware                 : B03A\n"
                                 "         Serial number            : J8W1KY\n"
                                 "         Size (in MB)/(in sectors): 140014/286749488\n"
                                 "         Write Cache              : Write back (WB)\n"
                                 "         FRU                      : 26K5123\n"
                                 "         PFA                      : No\n"
                                 "      Device #3\n"
                                 "         Device is a Enclosure services device\n"
                                 "         State                    : Standby (SBY)\n"
                                 "         Reported Channel,Device  : 1,5\n"
                                 "         Vendor                   : VENDE\n"
                                 "         Model                    : SES-2 BP\n"
                                 "         Firmware                 : 0210\n"
                                 "\n";

// The count line comes from start-up, and the blank line after it is the newline printed before a
// command executes; neither belongs to the report.
const std::string kHead = "Controllers found: 1\n\n";
// The leading newline is printed after execute. With the blank line that ends each section, it
// leaves two empty lines before the message.
const std::string kDone = "\nCommand completed successfully.\n";

struct ReportCase {
    const char* name;
    // A function and not a finished tree, so that the tree is built when the case runs and no two
    // cases share one.
    System* (*tree)();
    // Words after the controller number; empty means that the option is left out.
    std::vector<std::string> options;
    std::string report;
};

// Makes a failure name the case; otherwise googletest would print the raw bytes of the struct.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class GetConfigReport : public testing::TestWithParam<ReportCase> {};

// The three words before the options are the same for all cases, so a difference in the output
// comes from the tree or the option alone. Error output must be empty, which also shows that
// nothing is traced in a normal run.
TEST_P(GetConfigReport, PrintsTheSectionsOfTheMode) {
    const ReportCase& c = GetParam();
    std::vector<std::string> words = {"tarncfg", "GETCONFIG", "1"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    RunResult r = runWithTree(words, c.tree());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kHead + c.report + kDone);
    EXPECT_EQ(r.err, "");
}

// Leaving the option out must give the same text as AL, the three sections in the order
// controller, logical drives, physical devices. The SAS cases write the option in lower or mixed
// case to show that case does not matter. A section printed alone is identical to its part of the
// full report, so the constants can simply be joined.
INSTANTIATE_TEST_SUITE_P(
    Golden, GetConfigReport,
    testing::Values(ReportCase{"ScsiAD", buildScsiTree, {"AD"}, kScsiController},
                    ReportCase{"ScsiLD", buildScsiTree, {"LD"}, kScsiLogical},
                    ReportCase{"ScsiPD", buildScsiTree, {"PD"}, kScsiPhysical},
                    ReportCase{"ScsiAL", buildScsiTree, {"AL"}, kScsiController + kScsiLogical + kScsiPhysical},
                    ReportCase{"ScsiNoOption", buildScsiTree, {}, kScsiController + kScsiLogical + kScsiPhysical},
                    ReportCase{"SasAD", buildSasTree, {"ad"}, kSasController},
                    ReportCase{"SasLD", buildSasTree, {"Ld"}, kSasLogical},
                    ReportCase{"SasPD", buildSasTree, {"pd"}, kSasPhysical},
                    ReportCase{"SasAL", buildSasTree, {"al"}, kSasController + kSasLogical + kSasPhysical}),
    [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// Command lines GETCONFIG refuses, with what the dispatcher prints for each.
struct RefusalCase {
    const char* name;
    std::vector<std::string> words;
    // What follows the count line; empty when the message goes to the error output.
    std::string out;
    std::string err;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class GetConfigRefusal : public testing::TestWithParam<RefusalCase> {};

// The same text as in the EchoThenNoprompt case of FrameTest.cpp, so a change to the usage has to
// be made in both places. The blanks before the line ends are part of the printed text.
const std::string kUsage =
    " Usage: GETCONFIG <Controller#> [AD/LD/PD/AL]       \n =========================================          \n"
    "\n Prints controller configuration info.              \n                                                    \n"
    "    Option  AD:  Adapter information only           \n            LD:  Logical drive information only     \n"
    "            PD:  Physical device information only   \n            AL:  All information (optional)         \n\n";

// The count line is expected in every refusal, because the controllers are counted before the
// command's words are parsed. The exit code is 1 whichever message is printed.
TEST_P(GetConfigRefusal, PrintsItsMessageAndFails) {
    const RefusalCase& c = GetParam();
    RunResult r = runWithTree(c.words, buildSasTree());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Controllers found: 1\n" + c.out);
    EXPECT_EQ(r.err, c.err);
}

// There are two kinds of refusal. Words that do not fit the syntax give the usage on the output: a
// wrong number of words, an unknown option, or a controller word that is not a plain number, such
// as 1a or -1. A well-formed number without a controller gives a message on the error output, and
// 0 belongs here because numbering starts at 1. 4294967297 is 2^32 + 1 and would become 1 if cut
// to 32 bits; 2147483647, or 2^31 - 1, is still taken as a number.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, GetConfigRefusal,
    testing::Values(
        RefusalCase{"UnknownOption", {"tarncfg", "GETCONFIG", "1", "xx"}, "\n" + kUsage, ""},
        RefusalCase{"NoController", {"tarncfg", "GETCONFIG"}, "\n" + kUsage, ""},
        RefusalCase{"TooManyWords", {"tarncfg", "GETCONFIG", "1", "AD", "LD"}, "\n" + kUsage, ""},
        RefusalCase{"NotANumber", {"tarncfg", "GETCONFIG", "1a"}, "\n" + kUsage, ""},
        RefusalCase{"Negative", {"tarncfg", "GETCONFIG", "-1"}, "\n" + kUsage, ""},
        // A number too large for 32 bits is refused, not wrapped onto controller 1.
        RefusalCase{"WrapsToOne", {"tarncfg", "GETCONFIG", "4294967297"}, "\n" + kUsage, ""},
        RefusalCase{"NoSuchController", {"tarncfg", "GETCONFIG", "9"}, "", "Invalid controller number.\n"},
        RefusalCase{"ControllerZero", {"tarncfg", "GETCONFIG", "0"}, "", "Invalid controller number.\n"},
        RefusalCase{"LargestNumber", {"tarncfg", "GETCONFIG", "2147483647"}, "", "Invalid controller number.\n"},
        // The controller is checked before the option word.
        RefusalCase{"NoSuchControllerBadOption", {"tarncfg", "GETCONFIG", "2", "xx"}, "",
                    "Invalid controller number.\n"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Controller numbers on the command line start at 1 while the tree counts from 0, so 2 must pick
// the controller added with index 1. The two have different states on purpose: reporting the first
// one would print OK and fail the test.
TEST(GetConfig, ReportsTheControllerTheNumberNames) {
    auto* root = new System;
    addController(root, 0, CONTROLLER_STATUS_OK);
    addController(root, 1, CONTROLLER_STATUS_SIGNATURE_ERROR);
    RunResult r = runWithTree({"tarncfg", "getconfig", "2", "AD"}, root, 2);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("   Controller Status              : Signature Error\n"), std::string::npos) << r.out;
    // This controller has no channels, so there is no channel type to describe.
    EXPECT_NE(r.out.find("   Channel description            : Unknown\n"), std::string::npos) << r.out;
}

// A SATA channel has a transfer speed but no initiator line, unlike the SCSI channels in
// kScsiPhysical. A plain Channel has neither, so only its header and the line about no drives are
// left. The whole output is compared, so an extra line for a value that is not known would fail
// the test.
TEST(GetConfig, SataChannelShowsItsSpeedAndEmptyChannels) {
    auto* root = new System;
    Adapter* controller = addController(root, 0);
    controller->addChild(new SATAChannel(controller, 0, SPEED_SATA_3_0G, 4));
    controller->addChild(new Channel(controller, 1));
    RunResult r = runWithTree({"tarncfg", "GETCONFIG", "1", "PD"}, root);
    EXPECT_EQ(r.out, kHead + kSep + "Physical device information\n" + kSep +
                         "   Channel #0:\n"
                         "      Transfer Speed              : SATA 3.0 Gb/s\n"
                         "      No physical drives attached\n"
                         "   Channel #1:\n"
                         "      No physical drives attached\n"
                         "\n" + kDone);
}

// Sector counts are unsigned 32-bit: a drive of 2^31 sectors (1 TiB) or more must not print a negative size.
TEST(GetConfig, DrivesOfATebibyteAndMorePrintTheirWholeSize) {
    auto* root = new System;
    Adapter* controller = addController(root, 0);
    auto* channel = new SATAChannel(controller, 0, SPEED_SATA_3_0G, 4);
    controller->addChild(channel);
    // 0x80000000 is 2147483648 sectors, the first count that turns negative in a signed 32-bit
    // number. Divided by 2048 it is exactly 1048576 MB.
    channel->addChild(new TestHardDrive(controller, channel, 0, 0x80000000u, PD_STATE_READY));
    // The largest count 32 bits can hold: 4294967295 / 2048 = 2097151.9995, rounded down to
    // 2097151. Adding 2047 first to round up would overflow 32 bits.
    channel->addChild(new TestHardDrive(controller, channel, 1, 0xFFFFFFFFu, PD_STATE_READY));
    RunResult r = runWithTree({"tarncfg", "GETCONFIG", "1", "PD"}, root);
    EXPECT_NE(r.out.find("      Device #0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("         Size (in MB)/(in sectors): 1048576/2147483648\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("         Size (in MB)/(in sectors): 2097151/4294967295\n"), std::string::npos) << r.out;
}

// With no channel at all the section is just its heading and a blank line. The line about no
// drives attached is not printed here, in contrast to a channel without drives and to the SAS case
// below.
TEST(GetConfig, ControllerWithoutChannelsHasAnEmptyDeviceSection) {
    auto* root = new System;
    addController(root, 0);
    RunResult r = runWithTree({"tarncfg", "GETCONFIG", "1", "PD"}, root);
    EXPECT_EQ(r.out, kHead + kSep + "Physical device information\n" + kSep + "\n" + kDone);
}

// A device with id 255 counts as absent: it is neither listed nor added to the defunct count, even
// though its state is defunct.
TEST(GetConfig, SasControllerWithOnlyAbsentDevices) {
    auto* root = new System;
    Adapter* controller = addController(root, 0);
    auto* channel = new SASChannel(controller, 0, SPEED_SAS_3_0G);
    controller->addChild(channel);
    // The defunct state is what gives the count check below its meaning; a ready drive would leave
    // the count at 0 in any case.
    channel->addChild(new TestHardDrive(controller, channel, 255, 1000, PD_STATE_DEFUNCT));
    RunResult r = runWithTree({"tarncfg", "GETCONFIG", "1"}, root);
    EXPECT_NE(r.out.find("   Defunct disk drive count       : 0\n"), std::string::npos) << r.out;
    // The text starts with the separator, so the line must follow the section heading directly.
    // This also shows that a SAS controller prints no "Channel #0:" header, which a SCSI or SATA
    // channel would have.
    EXPECT_NE(r.out.find(kSep + "      No physical drives attached\n\n"), std::string::npos) << r.out;
}

// The list would take 40 * 5 = 200 characters, one more than fits, so only the final digit is
// lost: the last member, 0,13, ends as 0,1. A longer list would also test the cut, but this one
// catches a limit that is off by one.
TEST(GetConfig, DriveListIsCutAt199Characters) {
    auto* root = new System;
    Adapter* controller = addController(root, 0);
    auto* channel = new SCSIChannel(controller, 0, 7, SPEED_ULTRA320);
    controller->addChild(channel);
    // Puts online drives at the ids the chunks below refer to, 10 to 15, so that members print as
    // channel and device and not as DDD, which would change the length of the list.
    for (int id = 0; id < 16; ++id) channel->addChild(new TestHardDrive(controller, channel, id, 1000, PD_STATE_ONLINE));
    auto* drive = new TestLogicalDrive(controller, 0, LD_STATE_OKAY, RAID_LEVEL_0, 1, "Wide", 0x7FFFFFFF, 16);
    // 40 members of 5 characters each (" 0,10" .. " 0,15") are more than the 199-character text holds.
    for (int i = 0; i < 40; ++i) drive->addChild(new Chunk(0, 10 + i % 6, 0, 1, 0, i));
    // The chunks name only six different drives, each several times. The report does not merge
    // repeated members, so all 40 count.
    controller->addChild(drive);
    RunResult r = runWithTree({"tarncfg", "GETCONFIG", "1", "LD"}, root);
    // Ends at the colon without a blank, because each member brings its own leading blank; that
    // blank counts towards the 199 characters.
    const std::string label = "   Stripe order (Channel,Device)  :";
    size_t at = r.out.find(label);
    // Stops the test here if the label was not printed, as the offsets computed below would then
    // be meaningless.
    ASSERT_NE(at, std::string::npos) << r.out;
    size_t end = r.out.find('\n', at);
    std::string list = r.out.substr(at + label.size(), end - at - label.size());
    EXPECT_EQ(list.size(), 199u);
    // Three whole members of 5 characters and the first 3 characters of the fourth make 18.
    // Starting with a blank shows that the first member is written like the others.
    EXPECT_EQ(list.substr(0, 18), " 0,10 0,11 0,12 0,");
    // The cut shortens only the text of the list; the chunk count still covers every member.
    EXPECT_NE(r.out.find("   Number of chunks               : 40\n"), std::string::npos);
}

// Trace mode is switched on through the program name. It adds lines to the error output and an
// Array line to the logical drive block, so the report a normal run prints is not the same as a
// traced one.
TEST(GetConfig, TraceModeShowsModeAndArray) {
    auto* root = new System;
    Adapter* controller = addController(root, 0);
    // The 3 passed here is the number expected in the Array line below.
    auto* array = new BasicArray(controller, 3, 1000, 0);
    controller->addChild(array);
    // The drive hangs under the array and not directly under the controller, so the report has to
    // find logical drives one level further down as well.
    array->addChild(new BasicLogicalDrive(controller, array, 0, LD_STATE_OKAY, RAID_LEVEL_RAID_VOLUME, 10, 0, false,
                                          LD_CACHE_ON, false, false));
    RunResult r = runWithTree({"tarncfg-debug1", "GETCONFIG", "1", "LD"}, root);
    EXPECT_EQ(r.exitCode, 0);
    // The mode line is written by GETCONFIG, where LD gives 1, and the returns line by the
    // dispatcher after execute, so their order follows the order of the calls.
    EXPECT_EQ(r.err, "mode: 1\nreturns: 0\n");
    // A drive without a name of its own prints an empty name.
    EXPECT_NE(r.out.find(" Logical drive number 1\n"
                         "   Logical drive name             : \n"
                         "   Array                          : 3\n"
                         "   Status of logical drive        : Okay (OKY)\n"
                         "   RAID level                     : RAID volume\n"
                         "   Size (in MB)                   : 10\n\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
