// tarncfg's frame: start-up (switches, trailing words, library, controller count), the general help, the
// dispatcher's statuses and exit codes.
#include <gtest/gtest.h>

#include <string>

#include "storlib/tests/ScratchFile.h"
#include "tarncfg/CliSettings.h"
#include "tarncfg/CommandRegistry.h"
#include "tarncfg/tests/CommandOutcomes.h"
#include "tarncfg/tests/TestSupport.h"

namespace {

// Runs the tool inside the test program against a fake library and compares exit code, output and
// error output, then tests the dispatcher by itself with a command whose answers are fixed.
// ToolRun and the Frame tests go through runWithTree or runTool, while Dispatch builds its own
// CommandRegistry and scripts the parse status and execute result. Both routes share the global
// cliSettings and output streams, which is why Dispatch resets them before and after its work.
// Expected texts are joined from common constants, so one changed banner or summary line shows up
// in many cases.
const std::string kBanner =
    "\n"
    "  | Vorx |  Corvane uniform command line interface\n"
    "  | Vorx |  Version 3.10 (B4244)\n"
    "\n";

// Lacks GETXML and PASSTHROUGH, which kAllSummaries has. The lines are in alphabetical order, and
// a new visible command needs its line in both lists.
const std::string kVisibleSummaries =
    " BACKUP        | saves the current configuration to a file\n"
    " CREATE        | creates a logical drive\n"
    " DELETE        | deletes a logical drive\n"
    " GETCONFIG     | prints controller information\n"
    " GETSTATUS     | displays the status of running background tasks\n"
    " GETVERSION    | prints version information for all controllers\n"
    " RESCAN        | checks for new or removed drives\n"
    " RESTORE       | restores a configuration from a saved file\n"
    " ROMUPDATE     | updates controller firmware\n"
    " SETCONFIG     | restores the default configuration\n"
    " SETSTATE      | manually sets the state of a physical device\n";

const std::string kAllSummaries =
    " BACKUP        | saves the current configuration to a file\n"
    " CREATE        | creates a logical drive\n"
    " DELETE        | deletes a logical drive\n"
    " GETCONFIG     | prints controller information\n"
    " GETSTATUS     | displays the status of running background tasks\n"
    " GETVERSION    | prints version information for all controllers\n"
    " GETXML        | returns XML'ized controller info\n"
    " PASSTHROUGH   | sends a passthrough SCSI command to a device\n"
    " RESCAN        | checks for new or removed drives\n"
    " RESTORE       | restores a configuration from a saved file\n"
    " ROMUPDATE     | updates controller firmware\n"
    " SETCONFIG     | restores the default configuration\n"
    " SETSTATE      | manually sets the state of a physical device\n";

// kHelp and kDevelHelp must stay below the constants they join: namespace-scope objects of one
// source file that are built at start-up are initialized from top to bottom.
const std::string kHelp = kBanner + kVisibleSummaries + "\n";
const std::string kDevelHelp = kBanner + kAllSummaries + "\n";

const std::string kRescanUsage =
    " Usage: RESCAN <Controller#>\n =========================================          \n\n"
    " Scan for any change in available drives.\n\n";

// Whole runs of the tool and everything they print.
struct RunCase {
    // Also becomes part of the googletest name, so it must be unique within the suite and contain
    // no blanks or punctuation.
    const char* name;
    // The program path comes first and matters, since a name such as tarncfg-devel changes what
    // the help lists.
    std::vector<std::string> words;
    int exitCode;
    std::string out;
    std::string err;
};

// googletest finds this by argument-dependent lookup and shows the case name in a failure instead
// of the bytes of the struct, so it must stay in the namespace of RunCase.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ToolRun : public testing::TestWithParam<RunCase> {};

// A new SAS tree is built for each case, so a case cannot see what an earlier command did to the
// tree.
TEST_P(ToolRun, PrintsAndExits) {
    const RunCase& c = GetParam();
    RunResult r = runWithTree(c.words, buildSasTree(), 1);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}


// In these cases help, usage and errors end with 1, and only a completed command gives 0.
// PASSTHROUGH with too few words shows the choice for hidden commands: plain tarncfg prints the
// whole general help and then the usage, while tarncfg-devel prints one newline and the usage.
INSTANTIATE_TEST_SUITE_P(
    Frame, ToolRun,
    testing::Values(
        RunCase{"NoCommandWord", {"tarncfg"}, 1, kCount + kHelp, ""},
        RunCase{"UnknownCommand", {"tarncfg", "FROB", "1"}, 1, kCount + kHelp, ""},
        RunCase{"DevelPathListsHiddenCommandsWithoutTrace", {"/opt/x/tarncfg-devel.exe"}, 1, kCount + kDevelHelp, ""},
        RunCase{"Debug2PathListsHiddenCommands", {"tarncfg-debug2"}, 1, kCount + kDevelHelp, ""},
        RunCase{"UsageOfAVisibleCommand", {"tarncfg", "rescan", "1", "x"}, 1, kCount + "\n" + kRescanUsage, ""},
        // A hidden command still runs when named; without developer mode its usage follows the general help.
        RunCase{"HiddenCommandUsage", {"tarncfg", "PASSTHROUGH", "1"}, 1, kCount + kHelp + kPassthroughUsage, ""},
        RunCase{"HiddenCommandUsageInDevelMode", {"tarncfg-devel", "PASSTHROUGH", "1"}, 1,
                kCount + "\n" + kPassthroughUsage, ""},
        // GETVERSION takes every line (its words are ignored), so it never shows a usage.
        RunCase{"GetVersionIgnoresItsWords", {"tarncfg", "GETVERSION", "x", "y"}, 0,
                kCount + "\nController #1\n===========\nBIOS            : Not Supported\n"
                         "Driver          : Not Supported\n\n\nCommand completed successfully.\n",
                ""},
        RunCase{"EchoLineWithProgramPathFirst", {"tarncfg", "GETCONFIG", "1", "AD", "ECHO"}, 0,
                "ECHO: tarncfg GETCONFIG 1 AD \n" + kCount + "\n" +
                    "----------------------------------------------------------------------\n"
                    "Controller information\n"
                    "----------------------------------------------------------------------\n"
                    "   Controller Status              : OK\n"
                    "   Channel description            : SAS/SATA\n"
                    "   Defunct disk drive count       : 0\n"
                    "   Logical drives/Offline/Critical: 0/0/0\n"
                    "\n"
                    "\nCommand completed successfully.\n",
                ""},
        // noprompt then echo: both removed, so GETCONFIG sees its three words.
        RunCase{"NopromptThenEcho", {"tarncfg", "GETCONFIG", "9", "noprompt", "echo"}, 1,
                "ECHO: tarncfg GETCONFIG 9 noprompt \n" + kCount, "Invalid controller number.\n"},
        // echo then noprompt: only noprompt is removed; echo stays an argument and GETCONFIG refuses it.
        RunCase{"EchoThenNoprompt", {"tarncfg", "GETCONFIG", "1", "echo", "NOPROMPT"}, 1,
                kCount + "\n" +
                    " Usage: GETCONFIG <Controller#> [AD/LD/PD/AL]       \n"
                    " =========================================          \n\n"
                    " Prints controller configuration info.              \n"
                    "                                                    \n"
                    "    Option  AD:  Adapter information only           \n"
                    "            LD:  Logical drive information only     \n"
                    "            PD:  Physical device information only   \n"
                    "            AL:  All information (optional)         \n\n",
                ""},
        RunCase{"ProgramNamedEchoIsNotRemoved", {"echo"}, 1, kCount + kHelp, ""}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// The prefix "ECHO: tarncfg " takes 14 characters, so 199 - 14 = 185 of the 300 x's are left. The
// newline does not count towards the limit.
TEST(Frame, EchoLineIsCutAt199Characters) {
    std::string longWord(300, 'x');
    RunResult r = runWithTree({"tarncfg", longWord, "echo"}, buildSasTree());
    std::string line = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(line, "ECHO: tarncfg " + std::string(199 - 14, 'x'));
}

// noprompt works only as the last word or directly before a last echo. The final case expects true
// although the runs before it left prompting false, so it also shows that a run does not inherit
// the previous run's setting.
TEST(Frame, TrailingWordsSetPrompting) {
    struct Case {
        std::vector<std::string> words;
        bool prompting;
    } cases[] = {
        {{"tarncfg", "GETCONFIG", "1"}, true},
        {{"tarncfg", "GETCONFIG", "1", "NoPrompt"}, false},
        {{"tarncfg", "GETCONFIG", "1", "noprompt", "echo"}, false},
        {{"tarncfg", "GETCONFIG", "1", "echo", "noprompt"}, false},
        {{"tarncfg", "GETCONFIG", "1", "noprompt", "x"}, true},
    };
    for (const Case& c : cases) {
        runWithTree(c.words, buildSasTree());
        EXPECT_EQ(cliSettings.prompting, c.prompting) << c.words.back();
    }
}

TEST(Frame, NoLibrary) {
    // The null tree makes opening the library fail. The run ends before the controller count is
    // printed, hence the empty output.
    RunResult r = runWithTree({"tarncfg", "GETCONFIG", "1"}, nullptr);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error, cannot load library.\n");
}

TEST(Frame, BuildsTheTreeOnceAndClosesTheLibrary) {
    auto* library = new FakeLibrary(buildSasTree(), 3);
    FakeProvider provider(library);
    // A value no count can have, so the test also fails if the tool never closes the library.
    int calls = -1;
    struct Watch : LibraryProvider {
        FakeProvider& inner;
        FakeLibrary* lib;
        int* calls;
        Watch(FakeProvider& p, FakeLibrary* l, int* c) : inner(p), lib(l), calls(c) {}
        StorLib* open() override { return inner.open(); }
        // Takes the count before passing the call on, so the test does not touch the library after
        // it is closed.
        void close() override {
            *calls = lib->configCalls;
            inner.close();
        }
    } watch(provider, library, &calls);
    RunResult r = runTool({"tarncfg", "GETCONFIG", "1", "AD"}, watch);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(provider.closed);
    EXPECT_EQ(r.out.rfind("Controllers found: 3\n", 0), 0u) << r.out;
}

// The dispatcher's answer to every parse status and execute result, through a command that answers them.
class ScriptedCommand : public WordCommand {
public:
    ScriptedCommand(int parseStatus, int result, bool hidden)
        : WordCommand("TEST", " TEST          | test\n", " Usage: TEST\n", hidden), parseStatus_(parseStatus),
          result_(result) {}
    // Ignores the words and the library, which lets the test dispatch with a null library.
    int parse(char**, int, StorLib*) override { return parseStatus_; }
    int execute(StorLib*) override { return result_; }

private:
    int parseStatus_;
    int result_;
};

struct DispatchCase {
    const char* name;
    int parseStatus;
    // Matters only with parse status 0; the other statuses are expected to end the command before
    // its result counts.
    int result;
    bool hidden;
    bool trace;
    // What dispatch returns: execute's result unchanged, 2 for an aborted parse, and 1 for the
    // other parse statuses.
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

class Dispatch : public testing::TestWithParam<DispatchCase> {};

// TEST is the registry's only command, so while it is hidden the general help shrinks to the
// banner and a blank line.
const std::string kTestHelp = kBanner + "\n";
const std::string kTestDevelHelp = kBanner + " TEST          | test\n\n";

TEST_P(Dispatch, AnswersTheStatus) {
    const DispatchCase& c = GetParam();
    FILE* out = stor_test::scratchFile();
    FILE* err = stor_test::scratchFile();
    setCliStreams(out, err, nullptr);
    cliSettings = CliSettings{};
    cliSettings.traceMode = c.trace;
    cliSettings.developerMode = c.trace;

    // Writable arrays, because the registry takes char* words. The lower-case word must still find
    // the command named TEST.
    char w0[] = "tarncfg", w1[] = "test";
    char* words[] = {w0, w1, nullptr};
    int status;
    {
        // The inner block ends the registry's life while the streams and settings it worked with
        // are still in place.
        CommandRegistry registry(words, 2);
        registry.add(new ScriptedCommand(c.parseStatus, c.result, c.hidden));
        status = registry.dispatch(nullptr);
    }
    // Detaches the global streams before the files are closed below, so that a later print cannot
    // go to a closed file.
    setCliStreams(nullptr, nullptr, nullptr);
    cliSettings = CliSettings{};
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(readAll(out), c.out);
    EXPECT_EQ(readAll(err), c.err);
    fclose(out);
    fclose(err);
}

// With parse status 0 one newline comes before execute and one after it, which is why a silent
// command gives two before its closing message. The "returns:" line needs trace mode and an
// execute: HiddenUsageInDevelopment has trace on but stops at the usage, so its error output is
// empty. Values outside the known statuses, such as -1 and 8, fall back to the general help.
INSTANTIATE_TEST_SUITE_P(
    Statuses, Dispatch,
    testing::Values(
        DispatchCase{"Completed", 0, 0, false, false, 0, "\n\nCommand completed successfully.\n", ""},
        DispatchCase{"ExecuteAborted", 0, 2, false, false, 2, "\n\nCommand aborted.\n", ""},
        DispatchCase{"ExecuteFailed", 0, 1, false, false, 1, "\n\nCommand failed.\n", ""},
        DispatchCase{"ExecuteOtherValue", 0, 7, false, false, 7, "\n\nCommand failed.\n", ""},
        DispatchCase{"TraceShowsResult", 0, 1, false, true, 1, "\n\nCommand failed.\n", "returns: 1\n"},
        DispatchCase{"ParseAborted", 2, 0, false, false, 2, "\nCommand aborted.\n", ""},
        DispatchCase{"Usage", 3, 0, false, false, 1, "\n Usage: TEST\n", ""},
        DispatchCase{"HiddenUsage", 3, 0, true, false, 1, kTestHelp + " Usage: TEST\n", ""},
        DispatchCase{"HiddenUsageInDevelopment", 3, 0, true, true, 1, "\n Usage: TEST\n", ""},
        DispatchCase{"NotLegal", 4, 0, false, false, 1, "", "Operation currently not legal.\n"},
        DispatchCase{"NoHardware", 5, 0, false, false, 1, "", "Command aborted.  No hardware found.\n"},
        DispatchCase{"BadController", 6, 0, false, false, 1, "", "Invalid controller number.\n"},
        DispatchCase{"NoSuchItem", 7, 0, false, false, 1, "Item(s) specified in parameters do not exist.\n", ""},
        DispatchCase{"StatusOne", 1, 0, false, false, 1, kBanner + " TEST          | test\n\n", ""},
        DispatchCase{"NegativeStatus", -1, 0, false, false, 1, kBanner + " TEST          | test\n\n", ""},
        DispatchCase{"StatusEight", 8, 0, true, true, 1, kTestDevelHelp, ""}),
    [](const testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

}  // namespace
