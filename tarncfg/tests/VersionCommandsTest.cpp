// GETVERSION, ROMUPDATE and PASSTHROUGH run in-process against a tree of the test's own: the version blocks,
// the flash request a command line makes, and the raw SCSI command built from a CDB on the command line with
// its transfer length, data and refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"
#ifndef _WIN32
#include "platform/machine_root.h"
#endif
#include "storlib/tests/ScratchFile.h"
#include "storlib/Channel.h"
#include "storlib/PhysicalDevice.h"
#include "tarncfg/CliSettings.h"
#include "tarncfg/VersionCommands.h"
#include "tarncfg/tests/CommandOutcomes.h"
#include "tarncfg/tests/RecordingLibrary.h"

namespace {

// A refused PASSTHROUGH prints a newline before its usage text, and the expected output has to
// include it.
const std::string kPassUsage = "\n" + kPassthroughUsage;

// Channels named as the Tarn family names them.
class NamedSasChannel : public SASChannel {
public:
    NamedSasChannel(Adapter* c, int id) : SASChannel(c, id, SPEED_SAS_3_0G) {}
    // Adds one name and passes the others to the base class, so the channel still answers to its
    // SASChannel names. The version report tells controllers apart by such names.
    bool isInstanceOf(const char* n) const override {
        return std::string(n) == "TarnSASChannel" || SASChannel::isInstanceOf(n);
    }
};
class NamedSataOnSasChannel : public SATAChannel {
public:
    NamedSataOnSasChannel(Adapter* c, int id) : SATAChannel(c, id, SPEED_SATA_3_0G, 8) {}
    // Falls back to SATAChannel in the same way, so this channel answers to both its own name and
    // the inherited ones.
    bool isInstanceOf(const char* n) const override {
        return std::string(n) == "TarnSataOnSASChannel" || SATAChannel::isInstanceOf(n);
    }
};

// Controller 1: a drive at 0,3 and an enclosure at 0,15.
System* buildDeviceTree() {
    auto* root = new System;
    // The id is 0 here but 1 on the command line: controllers are typed and printed counting from
    // one, while recorded library calls show the zero-based id, as in "0,-,-,0,15". Channel and
    // device numbers are the same in both.
    auto* controller = new TestTarnAdapter(0, 2, 1);
    root->addChild(controller);
    auto* channel = new SCSIChannel(controller, 0, 7, SPEED_ULTRA320);
    controller->addChild(channel);
    channel->addChild(new TestHardDrive(controller, channel, 3, 143374000, PD_STATE_ONLINE));
    channel->addChild(new OtherDevice(controller, channel, 15, PD_TYPE_ENCLOSURE_SERVICES, "VENDE", "SES", "", "1", ""));
    return root;
}

// Expected dumps go through Buffer's own Print, so these tests check which bytes are shown and
// leave the layout of the dump to Print.
std::string printed(const Buffer& b) {
    FILE* f = stor_test::scratchFile();
    b.Print(f);
    std::string text = readAll(f);
    fclose(f);
    return text;
}

// Builds the full argument list, program name first. The name is a parameter because it steers the
// tool: "tarncfg-debug1" and "tarncfg-debug2" bring traces that the plain name does not.
std::vector<std::string> line(const char* command, std::vector<std::string> args, const char* program = "tarncfg") {
    std::vector<std::string> words{program, command};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// The first channel decides what a block shows. A TarnSASChannel gives both BIOS and driver
// versions, a TarnSataOnSASChannel gives the driver only, and a SCSI channel or no channel at all
// gives "Not Supported" twice. An unsupported controller is no failure, so the exit code stays 0.
TEST(GetVersionCommand, OneBlockPerControllerByItsFirstChannel) {
    auto* root = new System;
    Adapter* sas = new TestTarnAdapter(0, 2, 1);
    Adapter* sata = new TestTarnAdapter(1, 2, 1);
    Adapter* scsi = new TestTarnAdapter(2, 2, 1);
    Adapter* bare = new TestTarnAdapter(3, 2, 1);
    for (Adapter* a : {sas, sata, scsi, bare}) root->addChild(a);
    sas->addChild(new NamedSasChannel(sas, 0));
    sata->addChild(new NamedSataOnSasChannel(sata, 0));
    sata->addChild(new NamedSasChannel(sata, 1));  // only the first channel counts
    scsi->addChild(new SCSIChannel(scsi, 0, 7, SPEED_ULTRA320));
    RunResult r = runWithTree({"tarncfg-debug1", "GETVERSION"}, root, 4);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "Controllers found: 4\n\n"
              "Controller #1\n===========\nBIOS            : 7.12.07\nDriver          : 7.1.0.10\n\n"
              "Controller #2\n===========\nBIOS            : Not Supported\nDriver          : 7.1.0.10\n\n"
              "Controller #3\n===========\nBIOS            : Not Supported\nDriver          : Not Supported\n\n"
              "Controller #4\n===========\nBIOS            : Not Supported\nDriver          : Not Supported\n\n" +
                  kDone);
    // The trace goes to the error stream, which keeps the report on standard output unchanged.
    EXPECT_EQ(r.err, "GETVERSION: EXECUTING\nreturns: 0\n");
}

// printUsage is called directly on the command object, with only the output stream redirected, and
// has to leave that stream empty.
TEST(GetVersionCommand, NoUsageText) {
    FILE* out = stor_test::scratchFile();
    setCliStreams(out, nullptr, nullptr);
    GetVersionCommand().printUsage();
    setCliStreams(nullptr, nullptr, nullptr);
    EXPECT_EQ(readAll(out), "");
    fclose(out);
}

// One ROMUPDATE run: the words after the command, the answer the library is told to give, and what
// must come out.
struct RomCase {
    const char* name;
    std::vector<std::string> args;
    // What the recording library returns from the flash call. The rows with 0 that reach the
    // library succeed, and the nonzero ones end with exit code 1. Rows refused with the usage
    // never get this far, so their 0 has no effect.
    int answer;
    int exitCode;
    std::string out;
    // The library calls expected, in order. An empty list means the command line was refused
    // before the library was asked to flash.
    std::vector<std::string> calls;
    // The image "flash.rom" in the args and calls is a file that exists, in the machine's root folder.
    bool imageExists = false;
};

// GoogleTest finds this overload by argument type and shows the row by its name; without it the
// parameter would be printed as raw bytes.
void PrintTo(const RomCase& c, std::ostream* os) { *os << c.name; }

// Replaces every "flash.rom" in the words with the path of a file that exists.
std::vector<std::string> withImage(std::vector<std::string> words, const std::string& image) {
    for (std::string& w : words) {
        // The search goes on behind the inserted path. The path may itself end in "flash.rom", so
        // searching again from the same position would find it there and never finish.
        for (size_t at = w.find("flash.rom"); at != std::string::npos; at = w.find("flash.rom", at + image.size())) {
            // 9 is the length of "flash.rom".
            w.replace(at, 9, image);
        }
    }
    return words;
}

class RomUpdate : public testing::TestWithParam<RomCase> {};

// Runs one row against a recording library and compares exit code, both output streams and the
// calls made.
TEST_P(RomUpdate, FlashesTheTarget) {
    const RomCase& c = GetParam();
    RecordingLibrary library(buildDeviceTree());
    library.answer = c.answer;
    // The recorder belongs to this test and is read after the tool has returned, so the tool gets
    // it on loan and not as its own.
    LentLibrary lent(&library);
    std::vector<std::string> args = c.args, calls = c.calls;
    std::string image;
    // When a flash fails, a file that cannot be opened is reported in place of the library's
    // answer. Rows that test the wording for an answer such as -9 therefore need a file that does
    // open.
    if (c.imageExists) {
#ifdef _WIN32
        // A file of this test process's own: test programs run side by side on one machine.
        image = (std::filesystem::temp_directory_path() / ("flash-" + std::to_string(GetCurrentProcessId()) + ".rom"))
                    .string();
#else
        image = stor::platform::machineRoot() + "/flash.rom";  // each test has a machine of its own
#endif
        // An empty file will do, because the recording library flashes nothing and the file only
        // has to open.
        FILE* f = std::fopen(image.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        args = withImage(args, image);
        calls = withImage(calls, image);
    }
    RunResult r = runTool(line("ROMUPDATE", args), lent);
    if (!image.empty()) std::remove(image.c_str());
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, kCount + c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(library.calls, calls);
}

const std::string kFlashed = "\n" + kDone;

INSTANTIATE_TEST_SUITE_P(
    Tool, RomUpdate,
    testing::Values(
        RomCase{"ControllerWithSkip", {"1", "image.rom", "/SKip"}, 0, 0, kFlashed,
                {"upgradeControllerFirmware 0,-,-,-,- image.rom 1"}},
        RomCase{"ShortFormLowerCasesTheName", {"1", "IMAGE.ROM"}, 0, 0, kFlashed,
                {"upgradeControllerFirmware 0,-,-,-,- image.rom 0"}},
        RomCase{"ControllerWordKeepsTheName", {"1", "CONTROLLER", "Image.ROM", "/SKip"}, 0, 0, kFlashed,
                {"upgradeControllerFirmware 0,-,-,-,- Image.ROM 1"}},
        RomCase{"SkipWordHasItsCase", {"1", "controller", "x.rom", "/skip"}, 0, 0, kFlashed,
                {"upgradeControllerFirmware 0,-,-,-,- x.rom 0"}},
        RomCase{"Enclosure", {"1", "enclosure", "0", "15", "ses.bin"}, 0, 0, kFlashed,
                {"upgradeControllerFirmware 0,-,-,0,15 ses.bin 0"}},
        RomCase{"LongestName", {"1", "controller", std::string(511, 'f')}, 0, 0, kFlashed,
                {"upgradeControllerFirmware 0,-,-,-,- " + std::string(511, 'f') + " 0"}},
        // Every failure names its cause, also one the tool has no words of its own for.
        RomCase{"FlashFails", {"1", "controller", "flash.rom"}, -9, 1,
                "\nUpdating the controller's firmware failed: the library answered -9.\n" + kFailed,
                {"upgradeControllerFirmware 0,-,-,-,- flash.rom 0"}, true},
        RomCase{"FlashRefused", {"1", "controller", "flash.rom"}, -5, 1,
                "\nUpdating the controller's firmware failed: the controller refused it (status 00h).\n" + kFailed,
                {"upgradeControllerFirmware 0,-,-,-,- flash.rom 0"}, true},
        RomCase{"EnclosureBusy", {"1", "enclosure", "0", "15", "flash.rom"}, -6, 1,
                "\nUpdating the firmware of enclosure 0,15 failed: a download to the enclosure is already under "
                "way.\n" +
                    kFailed,
                {"upgradeControllerFirmware 0,-,-,0,15 flash.rom 0"}, true},
        // The library's answer does not say why; a file that cannot be opened is named.
        RomCase{"MissingFile", {"1", "image.rom"}, 27, 1, "\nCannot open \"image.rom\"\n" + kFailed,
                {"upgradeControllerFirmware 0,-,-,-,- image.rom 0"}},
        RomCase{"MissingEnclosureImage", {"1", "enclosure", "0", "15", "/no/such/ses.bin"}, -1, 1,
                "\nCannot open \"/no/such/ses.bin\"\n" + kFailed,
                {"upgradeControllerFirmware 0,-,-,0,15 /no/such/ses.bin 0"}},
        // Refused with the usage, a missing target included.
        RomCase{"NameTooLong", {"1", "controller", std::string(512, 'f')}, 0, 1, kRomUsage, {}},
        RomCase{"NoEnclosureThere", {"1", "enclosure", "0", "9", "ses.bin"}, 0, 1, kRomUsage, {}},
        RomCase{"NoController", {"2", "image.rom"}, 0, 1, kRomUsage, {}},
        RomCase{"ControllerNotANumber", {"x", "image.rom"}, 0, 1, kRomUsage, {}},
        RomCase{"ChannelNotANumber", {"1", "enclosure", "a", "15", "ses.bin"}, 0, 1, kRomUsage, {}},
        RomCase{"NoFile", {"1"}, 0, 1, kRomUsage, {}},
        RomCase{"ControllerWordWithoutFile", {"1", "controller"}, 0, 1, kRomUsage, {}},
        RomCase{"EnclosureWithoutFile", {"1", "enclosure", "0", "15"}, 0, 1, kRomUsage, {}}),
    [](const testing::TestParamInfo<RomCase>& info) { return std::string(info.param.name); });

TEST(RomUpdateCommand, TracesTheParsedTarget) {
    RunResult r = runWithTree(line("ROMUPDATE", {"1", "enclosure", "0", "15", "ses.bin"}, "tarncfg-debug2"),
                              buildDeviceTree());
    EXPECT_EQ(r.exitCode, 1);  // the plain library supports no flashing
    // rfind with position 0 finds the text only at the very start, so this is a prefix test and
    // later trace lines are free to vary. The object line shows that the enclosure was looked up
    // in the tree before execution began.
    EXPECT_EQ(r.err.rfind("ROMUPDATE: controller 1\nROMUPDATE: channel 0\nROMUPDATE: target 15\n"
                          "ROMUPDATE: file ses.bin\nROMUPDATE: skip 0\nROMUPDATE: object OtherDevice\n"
                          "ROMUPDATE: EXECUTING\n",
                          0),
              0u)
        << r.err;
}

// Transfer lengths inferred from a CDB.
TEST(PassthroughCommand, InfersTheLength) {
    // The CDB size picks the generic field: byte 4 of six, bytes 7 and 8 of ten, bytes 6 to 9 of
    // twelve, high byte first. Certain codes override it: 0x08, 0x28 and 0xA8 count blocks of 512,
    // so 5 gives 2560; 0x25 is fixed at 8; 0x3C uses three bytes; and 0x00 transfers nothing
    // whatever byte 4 says. For 0x08 a count of 0 means 256 blocks, hence 0x20000. Other sizes
    // have no length.
    struct {
        std::vector<uint8_t> cdb;
        // Needs 64 bits: 0xFFFFFFFF would be negative in an int32_t, and 0x800000 blocks of 512
        // make 0x100000000, one past the 32-bit range.
        int64_t length;
    } cases[] = {
        {{0x12, 0, 0, 0, 0x24, 0}, 36},
        {{0x00, 0, 0, 0, 0x24, 0}, 0},
        {{0x03, 0, 0, 0, 0x12, 0}, 18},
        {{0x08, 0, 0, 0, 2, 0}, 1024},
        {{0x08, 0, 0, 0, 0, 0}, 0x20000},
        {{0x99, 0, 0, 0, 0x30, 0}, 0x30},
        {{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8},
        {{0x28, 0, 0, 0, 0, 0, 0, 0, 5, 0}, 2560},
        {{0x5A, 0, 0x3F, 0, 0, 0, 0, 0x01, 0x02, 0}, 0x102},
        {{0x3C, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0}, 0x10203},
        {{0x99, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0}, 0x102},
        {{0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}, 0x10},
        {{0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}, 1024},
        {{0x99, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0, 0}, 0x01020304},
        // Counted without wrapping: a four-byte length stays positive, a block count times 512 stays exact.
        {{0xA0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, 0xFFFFFFFFll},
        {{0xA8, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0}, 0x800000ll * 512},
        // The code of a ten-byte command in a six-byte CDB keeps the generic length.
        {{0x28, 0, 0, 0, 0x10, 0}, 0x10},
        {{0x12, 0, 0, 0, 0, 0, 0, 0}, PassthroughCommand::kNoLength},
    };
    for (const auto& c : cases) {
        // The cast prints the code as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(PassthroughCommand::inferLength(c.cdb), c.length) << int(c.cdb[0]) << " size " << c.cdb.size();
    }
}

struct PassCase {
    const char* name;
    std::vector<std::string> args;
    // Fed to the tool as standard input, where write commands get their data.
    std::string input;
    // 0 when the command was sent, 1 when the arguments were refused with the usage, and 2 when
    // the arguments were valid but the device is not in the tree.
    int exitCode;
    std::string out;
    // Each entry ends in the direction number: 0 for read, 1 for write, 5 for no transfer.
    std::vector<std::string> calls;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class Passthrough : public testing::TestWithParam<PassCase> {};

// The recorder's answer stays at its default here, so a row fails only through its arguments or a
// missing device. The expected output starts with the controller count, which the tool prints even
// ahead of a refusal.
TEST_P(Passthrough, SendsTheCommand) {
    const PassCase& c = GetParam();
    RecordingLibrary library(buildDeviceTree());
    LentLibrary lent(&library);
    RunResult r = runTool(line("PASSTHROUGH", c.args, "tarncfg-devel"), lent, c.input);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, kCount + c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(library.calls, c.calls);
}

// The bytes run from 'A' to 'Z' and start over, so byte 26 is 'A' again. They must equal what the
// recording library puts into read data, since the expected dumps are made from them.
Buffer pattern(uint32_t n) {
    Buffer b(n);
    for (uint32_t i = 0; i < n; ++i) b[i] = uint8_t(0x41 + i % 26);
    return b;
}

// Without a length word the length is inferred, so 0x24 in byte 4 reads 36 bytes. A given length
// wins: the 0x28 command would infer 5 * 512 = 2560, which is refused as too long, yet it runs
// with 512. Input shorter than the length shrinks the write to what was read, and longer input is
// cut. The closing bracket may be missing, as in WriteShortInput, but the opening one may not. An
// eight-byte CDB is refused even with a length.
INSTANTIATE_TEST_SUITE_P(
    Tool, Passthrough,
    testing::Values(
        PassCase{"Inquiry", {"1", "0", "3", "read", "[", "12", "00", "00", "00", "24", "00", "]"}, "", 0,
                 "\nCDB: 12 00 00 00 24 00 \n\nBytes read from device: 36\n" + printed(pattern(36)) + kDone,
                 {"scsiPassThruCommand 0,-,-,0,3 0"}},
        PassCase{"ReadWithLengthGiven",
                 {"1", "0", "3", "READ", "512", "[", "28", "00", "00", "00", "00", "00", "00", "00", "05", "00", "]"},
                 "", 0,
                 "\nCDB: 28 00 00 00 00 00 00 00 05 00 \n\nBytes read from device: 512\n" + printed(pattern(512)) +
                     kDone,
                 {"scsiPassThruCommand 0,-,-,0,3 0"}},
        PassCase{"TestUnitReady", {"1", "0", "3", "notransfer", "[", "0", "0", "0", "0", "0", "0", "]"}, "", 0,
                 "\nCDB: 00 00 00 00 00 00 \n\n" + kDone, {"scsiPassThruCommand 0,-,-,0,3 5"}},
        // Write data comes from standard input, as much as there is up to the length.
        PassCase{"WriteShortInput",
                 {"1", "0", "3", "write", "8", "[", "3b", "02", "00", "00", "00", "00", "00", "00", "08", "00"},
                 "ABC", 0,
                 "\nBytes read from stdin: 3\n\nCDB: 3B 02 00 00 00 00 00 00 08 00 \n\n"
                 "Bytes written to device: 3\n" +
                     printed(Buffer(3, "ABC")) + kDone,
                 {"scsiPassThruCommand 0,-,-,0,3 1"}},
        PassCase{"WriteLongInput", {"1", "0", "3", "Write", "4", "[", "0a", "00", "00", "00", "01", "00", "]"},
                 "ABCDEFGH", 0,
                 "\nBytes read from stdin: 4\n\nCDB: 0A 00 00 00 01 00 \n\nBytes written to device: 4\n" +
                     printed(Buffer(4, "ABCD")) + kDone,
                 {"scsiPassThruCommand 0,-,-,0,3 1"}},
        PassCase{"NoSuchDevice", {"1", "0", "9", "read", "[", "12", "00", "00", "00", "24", "00", "]"}, "", 2,
                 "\nThe device specified does not exist.\n" + kAborted, {}},
        // Refused with the usage.
        PassCase{"InferredLengthTooLong",
                 {"1", "0", "3", "read", "[", "28", "00", "00", "00", "00", "00", "00", "00", "05", "00", "]"}, "", 1,
                 kPassUsage, {}},
        PassCase{"GivenLengthTooLong", {"1", "0", "3", "read", "2049", "[", "12", "00", "00", "00", "24", "00", "]"},
                 "", 1, kPassUsage, {}},
        PassCase{"FourByteLengthIsNotNegative",
                 {"1", "0", "3", "read", "[", "a0", "0", "0", "0", "0", "0", "ff", "ff", "ff", "ff", "0", "0", "]"},
                 "", 1, kPassUsage, {}},
        PassCase{"NotHex", {"1", "0", "3", "read", "[", "12", "zz", "00", "00", "24", "00", "]"}, "", 1, kPassUsage,
                 {}},
        PassCase{"EightByteCdb", {"1", "0", "3", "read", "[", "12", "0", "0", "0", "24", "0", "0", "0", "]"}, "", 1,
                 kPassUsage, {}},
        PassCase{"EightByteCdbWithLength",
                 {"1", "0", "3", "read", "36", "[", "12", "0", "0", "0", "24", "0", "0", "0", "]"}, "", 1, kPassUsage,
                 {}},
        PassCase{"NoBracket", {"1", "0", "3", "read", "12", "00", "00", "00", "24", "00"}, "", 1, kPassUsage, {}},
        PassCase{"UnknownDirection", {"1", "0", "3", "both", "[", "12", "00", "00", "00", "24", "00", "]"}, "", 1,
                 kPassUsage, {}},
        PassCase{"DeviceNotANumber", {"1", "0", "x", "read", "[", "12", "00", "00", "00", "24", "00", "]"}, "", 1,
                 kPassUsage, {}}),
    [](const testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

// Looks at the command object itself, which the recorded call strings do not show in full. The
// bytes 0x80 and 0xff would expose a conversion that loses or extends the top bit. Byte 4 also
// sets the inferred length, so the read buffer must hold 255 bytes and the write buffer none.
TEST(PassthroughCommand, SendsTheCdbAndDirection) {
    RecordingLibrary library(buildDeviceTree());
    LentLibrary lent(&library);
    runTool(line("PASSTHROUGH", {"1", "0", "3", "read", "[", "12", "01", "80", "00", "ff", "00", "]"}), lent);
    const SCSICommand& sent = library.sentCommand;
    EXPECT_EQ(sent.getDirection(), DIRECTION_IN);
    const uint8_t cdb[] = {0x12, 0x01, 0x80, 0x00, 0xFF, 0x00};
    EXPECT_EQ(sent.getScsiCmd(), Buffer(6, cdb));
    EXPECT_EQ(sent.getReadData().Size(), 255u);
    EXPECT_EQ(sent.getWriteData().Size(), 0u);
}

// A length of 0 is given explicitly and is traced as an override, distinct from leaving the length
// out. At this debug level the argument trace goes to standard output, between the controller
// count and the command's own report.
TEST(PassthroughCommand, TracesToStandardOutput) {
    RunResult r = runWithTree(
        line("PASSTHROUGH", {"1", "0", "3", "notransfer", "0", "[", "0", "0", "0", "0", "0", "0", "]"},
             "tarncfg-debug1"),
        buildDeviceTree());
    EXPECT_EQ(r.exitCode, 1);  // the plain library sends nothing
    EXPECT_EQ(r.out, kCount +
                         "adapter number: 0\nchannel number: 0\ndevice number: 3\ndirection: 5\n"
                         "overridden length: 0\nArguments are valid\n\nSTR_FUNCTION_PASSTHROUGH: EXECUTING\n"
                         "CDB: 00 00 00 00 00 00 \n\n"
                         "Sending the command to device 0,3 failed: the library passes no commands to devices.\n" +
                         kFailed);
    EXPECT_EQ(r.err.rfind(" ---", 0), 0u) << r.err;
}

}  // namespace
