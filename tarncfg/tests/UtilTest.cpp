// The shared pieces of tarncfg: number parsers, the name check, the confirmation prompt, controller-kind
// tests and the text tables the reports print.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storlib/tests/ScratchFile.h"
#include "storlib/Addr.h"
#include "tarncfg/CliSettings.h"
#include "tarncfg/CliUtil.h"
#include "tarncfg/TextTables.h"
#include "tarncfg/tests/TestSupport.h"

namespace {

// An empty word counts as 0 and not as an error, so a caller that needs a number must test for
// emptiness itself. Signs and blanks are refused, and leading zeros are allowed. 2147483647 is the
// largest int32_t and one more is refused. 4294967297 is 2^32 + 1, which would come out as 1 if
// the parser let it wrap.
TEST(Parsers, Decimal) {
    struct {
        const char* word;
        int32_t value;
    } cases[] = {
        {"0", 0},           {"007", 7},          {"", 0},
        {"12a", kInvalidNumber}, {"-1", kInvalidNumber}, {"+1", kInvalidNumber}, {" 1", kInvalidNumber},
        {"2147483647", 2147483647},
        // Numbers that do not fit are refused instead of wrapping onto a small valid one.
        {"2147483648", kInvalidNumber}, {"4294967297", kInvalidNumber}, {"99999999999999999999", kInvalidNumber},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDecimal(c.word), c.value) << '"' << c.word << '"';
}

// Hex words may fill all 32 bits, so "ffffffff" is accepted and reads as -1 in an int32_t. The
// limit is on the value and not on the digit count: "0000000000ff" has twelve digits and fits,
// while "100000000" has nine and is 2^32. Both letter cases work, but a "0x" prefix is refused.
TEST(Parsers, Hex) {
    struct {
        const char* word;
        int32_t value;
    } cases[] = {
        {"1f", 31}, {"1F", 31}, {"", 0}, {"00", 0}, {"28", 0x28}, {"g", kInvalidNumber}, {"0x12", kInvalidNumber},
        {"7FFFFFFF", 0x7FFFFFFF}, {"ffffffff", -1}, {"0000000000ff", 0xFF},
        {"100000000", kInvalidNumber},
    };
    for (const auto& c : cases) EXPECT_EQ(parseHex(c.word), c.value) << '"' << c.word << '"';
    EXPECT_EQ(hexDigitValue('a'), 10);
    EXPECT_EQ(hexDigitValue('G'), kInvalidNumber);
}

// The result is the number of words consumed: 1 for "0,3" and 2 for "0" "3". It is -1 when a
// number is missing or malformed and -2 when there are too few words, so callers can tell the two
// failures apart.
TEST(Parsers, ChannelDevice) {
    struct {
        std::vector<std::string> words;
        int used;
        int32_t channel;
        int32_t device;
        // The parser cuts the word at the comma in place, so "0,3" is left as "0" even when
        // parsing fails later, as with "0,3,4". Code that wants the whole word for a message must
        // copy it before the call.
        std::string firstWordAfter;
    } cases[] = {
        {{"0,3", "RDY"}, 1, 0, 3, "0"},
        {{"0", "3"}, 2, 0, 3, "0"},
        // An empty number is no number: "1," is not 1,0 nor ",3" 0,3.
        {{"1,"}, -1, -9, -9, "1"},
        {{",3"}, -1, -9, -9, ""},
        {{","}, -1, -9, -9, ""},
        {{"", "3"}, -1, -9, -9, ""},
        {{"1", ""}, -1, -9, -9, "1"},
        {{"0"}, -2, -9, -9, "0"},
        {{}, -2, -9, -9, ""},
        {{"a,3"}, -1, -9, -9, "a"},
        {{"0", "x"}, -1, -9, -9, "0"},
        {{"0,3,4"}, -1, -9, -9, "0"},
    };
    for (auto& c : cases) {
        std::vector<std::vector<char>> storage;
        std::vector<char*> words;
        // The parser writes into its words, so each case gets a writable copy. The + 1 takes the
        // terminating zero along.
        for (const std::string& w : c.words) storage.emplace_back(w.c_str(), w.c_str() + w.size() + 1);
        for (auto& s : storage) words.push_back(s.data());
        // Neither output can be -9 after a successful parse in this table, so an output left unset
        // shows up as a mismatch.
        int32_t channel = -9, device = -9;
        int used = parseChannelDevice(int(words.size()), words.data(), channel, device);
        std::string label = c.words.empty() ? "(none)" : c.words[0];
        EXPECT_EQ(used, c.used) << label;
        // The outputs are compared on success only; what they hold after a failure is left open,
        // and the -9 entries in the failing rows are never read.
        if (used > 0) {
            EXPECT_EQ(channel, c.channel) << label;
            EXPECT_EQ(device, c.device) << label;
        }
        if (!words.empty()) {
            EXPECT_STREQ(words[0], c.firstWordAfter.c_str()) << label;
        }
    }
}

// The answer is the word's length, or kInvalidNumber if one character is unacceptable. A space is
// refused along with control characters, 0x7f and bytes above it, so the two bytes of a UTF-8 "é"
// fail, while '~' at 0x7e still passes.
TEST(Parsers, PrintableName) {
    struct {
        const char* word;
        int32_t answer;
    } cases[] = {
        {"", 0}, {"Data1", 5}, {"a b", kInvalidNumber}, {"tab\t", kInvalidNumber}, {"del\x7f", kInvalidNumber},
        {"caf\xc3\xa9", kInvalidNumber}, {"~!@#", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(checkPrintable(c.word), c.answer) << '"' << c.word << '"';
}

TEST(Parsers, Words) {
    char word[] = "ENClosure-7";
    EXPECT_STREQ(toLowerWord(word), "enclosure-7");
    EXPECT_TRUE(equalsNoCase("GetConfig", "GETCONFIG"));
    // One letter too many and one too few: a comparison that stops at the end of the shorter word
    // would accept one of these.
    EXPECT_FALSE(equalsNoCase("GETCONFIGX", "GETCONFIG"));
    EXPECT_FALSE(equalsNoCase("GETCONFI", "GETCONFIG"));
}

// After a first character other than ENTER, confirm reads one more to swallow the line end and
// prints a newline. That is why "yes\n" leaves "s\n" for the next reader. ENTER alone and closed
// input both mean no, without that newline. With prompting off the answer is yes, and nothing is
// printed or read.
TEST(Confirm, AnswersFromInput) {
    const std::string question = "Delete it?\n";
    const std::string prompt = question + "Press y, then ENTER to continue or press ENTER to abort: ?";
    struct {
        const char* name;
        bool prompting;
        std::string input;
        bool answer;
        std::string out;
        std::string inputLeft;
    } cases[] = {
        {"yes", true, "y\n", true, prompt + "\n", ""},
        {"upper yes", true, "Y\n", true, prompt + "\n", ""},
        {"enter alone", true, "\n", false, prompt, ""},
        {"no", true, "n\n", false, prompt + "\n", ""},
        {"word yes reads two characters", true, "yes\n", true, prompt + "\n", "s\n"},
        {"closed input", true, "", false, prompt, ""},
        {"prompting off", false, "", true, "", ""},
    };
    for (const auto& c : cases) {
        FILE* out = stor_test::scratchFile();
        FILE* in = stor_test::scratchFile();
        fwrite(c.input.data(), 1, c.input.size(), in);
        // Going from writing to reading on one stream needs a reposition in between, and the
        // answer has to be read from the start.
        rewind(in);
        setCliStreams(out, nullptr, in);
        // cliSettings is global, so each case starts from the defaults and puts them back
        // afterwards; otherwise a case with prompting off would leak into later tests.
        cliSettings = CliSettings{};
        cliSettings.prompting = c.prompting;
        EXPECT_EQ(confirm(question.c_str()), c.answer) << c.name;
        // The streams are detached before the files behind them are closed below.
        setCliStreams(nullptr, nullptr, nullptr);
        cliSettings = CliSettings{};
        EXPECT_EQ(readAll(out), c.out) << c.name;
        std::string left;
        // ch is an int so that EOF stays distinct from a byte of 0xFF.
        for (int ch; (ch = fgetc(in)) != EOF;) left += char(ch);
        EXPECT_EQ(left, c.inputLeft) << c.name;
        fclose(out);
        fclose(in);
    }
}

// The two functions look at the channels differently. The description comes from the first channel
// of a described kind, skipping plain ones, while the SAS test accepts a SAS channel at a later
// position. The last row therefore reads "SATA" and still counts as SAS.
TEST(ControllerKind, ChannelDescriptionAndSasTest) {
    struct {
        const char* name;
        std::vector<const char*> channels;  // kinds in tree order
        const char* description;
        bool sas;
    } cases[] = {
        {"none", {}, "Unknown", false},
        {"plain channel only", {"Channel"}, "Unknown", false},
        {"scsi", {"SCSIChannel", "SCSIChannel"}, "SCSI", false},
        {"sata", {"SATAChannel"}, "SATA", false},
        {"sas", {"SASChannel"}, "SAS/SATA", true},
        {"first described kind wins", {"Channel", "SATAChannel", "SASChannel"}, "SATA", true},
    };
    for (const auto& c : cases) {
        System root;
        Adapter* controller = addController(&root, 0);
        int id = 0;
        for (const char* kind : c.channels) {
            Channel* channel;
            if (!strcmp(kind, "SCSIChannel")) {
                channel = new SCSIChannel(controller, id, 7, SPEED_ULTRA320);
            } else if (!strcmp(kind, "SATAChannel")) {
                channel = new SATAChannel(controller, id, SPEED_SATA_1_5G, 4);
            } else if (!strcmp(kind, "SASChannel")) {
                channel = new SASChannel(controller, id, SPEED_SAS_3_0G);
            } else {
                channel = new Channel(controller, id);
            }
            controller->addChild(channel);
            ++id;
        }
        EXPECT_STREQ(channelDescription(controller), c.description) << c.name;
        EXPECT_EQ(isSasController(controller), c.sas) << c.name;
        // The channels come from new and are handed over with addChild, so the tree is emptied
        // before the next case builds its own.
        root.deleteAllChildren();
    }
}

TEST(TextTables, Values) {
    Addr controllerWide(0);
    // Only the controller and the third field are set. That is enough to turn task type 4 from
    // "Data Scrub" into "Verify".
    Addr logicalDrive(0, Addr::kUnset, 2, Addr::kUnset, Addr::kUnset);
    // The rows probe gaps and ends of the code ranges as well as known codes; 0x7FFFFFFF would run
    // far past a table indexed without a bounds check. For logical drives the second argument
    // refines states 1 and 2: state 2 is "Impacted" with 7 but "Okay (OKY)" with an unknown value.
    // State 3 stays "Critical (CRT)" even with 7.
    struct {
        std::string text;
        const char* expected;
    } cases[] = {
        {taskStateText(0), "None"},
        {taskStateText(2), "In Progress"},
        {taskStateText(3), "Unknown"},
        {taskTypeText(4, controllerWide), "Data Scrub"},
        {taskTypeText(4, logicalDrive), "Verify"},
        {taskTypeText(3, logicalDrive), "Verify with fix"},
        {taskTypeText(12, controllerWide), "Backup Snapshot"},
        {taskTypeText(13, controllerWide), "Unknown"},
        {controllerStatusText(0), "OK"},
        {controllerStatusText(6), "Unknown"},
        {controllerStatusText(7), "Down"},
        {raidLevelText(3), "Unknown"},
        {raidLevelText(8), "00"},
        {raidLevelText(15), "Simple volume"},
        {raidLevelText(17), "60"},
        {raidLevelText(0x7FFFFFFF), "Unknown"},
        {logicalDriveStateText(1, 5), "Uninitialized"},
        {logicalDriveStateText(1, 6), "Clearing"},
        {logicalDriveStateText(1, 7), "Offline (OFL)"},
        {logicalDriveStateText(2, 7), "Impacted"},
        {logicalDriveStateText(2, 0x7FFFFFFF), "Okay (OKY)"},
        {logicalDriveStateText(3, 7), "Critical (CRT)"},
        {logicalDriveStateText(10, 0), "Degraded, System"},
        {logicalDriveStateText(11, 0), "Unknown"},
        {physicalDeviceStateText(7), "Does Not Exist (EMP)"},
        {physicalDeviceStateText(8), "Unknown"},
        {speedText(7), "Ultra320"},
        {speedText(302), "SATA 6.0 Gb/s"},
        {speedText(402), "SAS 6.0 Gb/s"},
        {speedText(0x7FFFFFFF), "Unknown"},
        {deviceTypeText(3), "Enclosure"},
        {deviceTypeText(13), "Enclosure services device"},
        {deviceTypeText(2), "Unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// The support flag outranks the mode: write back on a drive without support reads "Unknown". With
// support, HD_CACHE_NOT_SUPPORTED reads as write through.
TEST(TextTables, HardDriveTexts) {
    struct {
        EnumHardDriveCacheMode mode;
        bool supported;
        bool pfa;
        const char* cache;
        const char* pfaText;
    } cases[] = {
        {HD_CACHE_WRITE_BACK, true, false, "Write back (WB)", "No"},
        {HD_CACHE_WRITE_THROUGH, true, true, "Write through (WT)", "Yes"},
        {HD_CACHE_NOT_SUPPORTED, true, false, "Write through (WT)", "No"},
        {HD_CACHE_WRITE_BACK, false, false, "Unknown", "No"},
    };
    for (const auto& c : cases) {
        TestHardDrive drive(nullptr, nullptr, 0, 1, PD_STATE_READY, "", c.mode, c.supported, c.pfa);
        EXPECT_STREQ(writeCacheText(drive), c.cache);
        EXPECT_STREQ(pfaText(drive), c.pfaText);
    }
}

}  // namespace
