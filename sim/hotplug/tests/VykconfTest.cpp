/*
 * Runs the simulated vykconf tool and compares its output, exit codes and run records with fixed
 * expectations. Most tests install a scenario with writeToolScenario and then call runVykconf,
 * which returns the exit code and both output streams without starting a process; one test
 * installs the program and runs it as a child to show that both ways agree. Scenario, run record
 * and rescan count persist between runs within a test, so the order of calls matters: a rescan
 * changes what later reports list. The last test loads the sample scenarios, including those for
 * the driver.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/machine_root.h"
#include "sim/hotplug/HotplugDriver.h"
#include "sim/hotplug/Vykconf.h"
#include "sim/hotplug/tests/TestRoot.h"

// POSIX leaves this declaration to the program; posix_spawn needs it to pass this process's
// environment to the installed tool.
extern char** environ;

namespace hp = stor::sim::hotplug;

namespace {

using VykconfTest = hotplugsim_test::FreshRoot;

// Printed above and below each section title, so its length is part of the expected layout.
const char kSeparator[] = "----------------------------------------------------------------------\n";

// The body brings its own final newline, so the one added after it becomes the blank line that
// ends each section.
std::string section(const char* title, const std::string& body) {
    return std::string(kSeparator) + title + "\n" + kSeparator + body + "\n";
}

// Pins the full report for one SCSI controller, with devices and logical drives chosen so that
// each brings out a different printing rule. A layout change in the tool has to be repeated here
// line by line.
TEST_F(VykconfTest, GetconfigPrintsTheWholeReportLayout) {
    // Several entries are there for what must not be printed: the serial NONE, the world-wide name
    // beginning with 2000, the whole device 0 255 and the details of the SYS logical drive.
    hp::writeToolScenario(R"(# one SCSI channel, a degraded RAID 5, a mirror, a spanned volume
version 3.10 4244
channel 0 scsi speed=Ultra320 initiator=7
device 0 0 ONL vendor=VYKSIM model=M1 firmware=F1 serial=S0 sectors=143374000 cache=WB fru=FRU1
device 0 1 RDY serial=NONE
device 0 2 DDD pfa=yes cache=unknown
device 0 3 RBL speed="Ultra320" wwn=5000EE0012345678
device 0 4 HSP spare-for=1,3 wwn=2000C50012345678
device 0 255 ONL
device 0 6 ONL type=13 model=ENCL
logical 1 5 CRT name=Data size=70000 stripe=64 drives 0,0 0,1 0,2 0,3
logical 2 1 OKY name=Boot size=35000 drives 0,0 0,1
logical 3 "Spanned volume" OFL name=Span size=1000 drives 0,4
logical 4 0 SYS name=Hidden size=10 drives 0,0
)");
    // What a device shows when its scenario line names no vendor, model or firmware. The
    // enclosure, device 6, overrides only the model and so shares the other two values.
    std::string defaults =
        "         Vendor                   : VYKSIM\n"
        "         Model                    : SIMDISK-36\n"
        "         Firmware                 : 0001\n";
    // Remaining lines of a disk with default settings. The size in MB is the sector count divided
    // by 2048 and cut off: 71132960 / 2048 is about 34732.9 and prints as 34732.
    std::string plainDisk =
        "         Size (in MB)/(in sectors): 34732/71132960\n"
        "         Write Cache              : Write through (WT)\n"
        "         FRU                      : \n"
        "         PFA                      : No\n";
    // The summary counts all 4 logical drives, the unlisted SYS one among them, with 1 offline and
    // 1 critical. In logical drive 1 the third member prints as DDD instead of 0,2 because that
    // disk is defunct. RAID 5 shows chunks, stripe size and stripe order, RAID 1 only its drives,
    // and the spanned volume neither. Device 2 spells out its lines instead of using plainDisk, as
    // its cache and PFA values differ.
    std::string expected =
        "Controllers found: 1\n"
        "\n" +
        section("Controller information",
                "   Controller Status              : OK\n"
                "   Channel description            : SCSI\n"
                "   Defunct disk drive count       : 1\n"
                "   Logical drives/Offline/Critical: 4/1/1\n") +
        section("Logical drive information",
                " Logical drive number 1\n"
                "   Logical drive name             : Data\n"
                "   Status of logical drive        : Critical (CRT)\n"
                "   RAID level                     : 5\n"
                "   Size (in MB)                   : 70000\n"
                "   Number of chunks               : 4\n"
                "   Stripe-unit size               : 64 KB\n"
                "   Stripe order (Channel,Device)  : 0,0 0,1 DDD 0,3\n"
                " Logical drive number 2\n"
                "   Logical drive name             : Boot\n"
                "   Status of logical drive        : Okay (OKY)\n"
                "   RAID level                     : 1\n"
                "   Size (in MB)                   : 35000\n"
                "   Drive(s) (Channel,Device)      : 0,0 0,1\n"
                " Logical drive number 3\n"
                "   Logical drive name             : Span\n"
                "   Status of logical drive        : Offline (OFL)\n"
                "   RAID level                     : Spanned volume\n"
                "   Size (in MB)                   : 1000\n") +
        section("Physical device information",
                "   Channel #0:\n"
                "      Transfer Speed              : Ultra320\n"
                "      Initiator at SCSI ID 7\n"
                "      Device #0\n"
                "         Device is a Hard drive\n"
                "         State                    : Online (ONL)\n"
                "         Vendor                   : VYKSIM\n"
                "         Model                    : M1\n"
                "         Firmware                 : F1\n"
                "         Serial number            : S0\n"
                "         Size (in MB)/(in sectors): 70006/143374000\n"
                "         Write Cache              : Write back (WB)\n"
                "         FRU                      : FRU1\n"
                "         PFA                      : No\n"
                "      Device #1\n"
                "         Device is a Hard drive\n"
                "         State                    : Ready (RDY)\n" +
                    defaults + plainDisk +
                    "      Device #2\n"
                    "         Device is a Hard drive\n"
                    "         State                    : Defunct Disk Drive (DDD)\n" +
                    defaults +
                    "         Size (in MB)/(in sectors): 34732/71132960\n"
                    "         Write Cache              : Unknown\n"
                    "         FRU                      : \n"
                    "         PFA                      : Yes\n"
                    "      Device #3\n"
                    "         Device is a Hard drive\n"
                    "         State                    : Rebuilding (RBL)\n"
                    "         Transfer Speed           : Ultra320\n" +
                    defaults + "         World-wide name          : 5000EE0012345678\n" + plainDisk +
                    "      Device #4\n"
                    "         Device is a Hard drive\n"
                    "         State                    : Hot Spare (HSP)\n"
                    "         Assigned Spare for       : LD:1\n"
                    "         Assigned Spare for       : LD:3\n" +
                    defaults + plainDisk +
                    "      Device #6\n"
                    "         Device is a Enclosure services device\n"
                    "         State                    : Online (ONL)\n"
                    "         Vendor                   : VYKSIM\n"
                    "         Model                    : ENCL\n"
                    "         Firmware                 : 0001\n") +
        "\nCommand completed successfully.\n";
    auto run = hp::runVykconf({"getconfig", "1"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
}

// On SAS the number after "Device #" is not the scenario's device id: ids 4 and 9 on two channels
// become 1 and 2 in one sequence, without channel headings. The real address moves to the
// "Reported Channel,Device" line. A quoted state, such as "failed drive", is printed as written.
TEST_F(VykconfTest, ASasControllerNumbersDevicesByPosition) {
    hp::writeToolScenario(
        "channel 0 sas\nchannel 1 sas\n"
        "device 0 255 ONL\ndevice 0 4 ONL\ndevice 1 9 \"failed drive\" speed=\"SAS 3.0 Gb/s\"\n");
    // Mixed case in these calls is deliberate: the command and the section word are accepted in
    // either case.
    auto run = hp::runVykconf({"GETCONFIG", "1", "pd"});
    EXPECT_EQ(run.exitCode, 0);
    std::string common =
        "         Vendor                   : VYKSIM\n"
        "         Model                    : SIMDISK-36\n"
        "         Firmware                 : 0001\n"
        "         Size (in MB)/(in sectors): 34732/71132960\n"
        "         Write Cache              : Write through (WT)\n"
        "         FRU                      : \n"
        "         PFA                      : No\n";
    // With "pd" only the physical section appears, still framed by the controller count and the
    // closing message.
    EXPECT_EQ(run.out, "Controllers found: 1\n\n" +
                           section("Physical device information",
                                   "      Device #1\n"
                                   "         Device is a Hard drive\n"
                                   "         State                    : Online (ONL)\n"
                                   "         Reported Channel,Device  : 0,4\n" +
                                       common +
                                       "      Device #2\n"
                                       "         Device is a Hard drive\n"
                                       "         State                    : failed drive\n"
                                       "         Transfer Speed           : SAS 3.0 Gb/s\n"
                                       "         Reported Channel,Device  : 1,9\n" +
                                       common) +
                           "\nCommand completed successfully.\n");

    // Two SAS channels are described together as SAS/SATA, not by the word used in the scenario.
    auto ad = hp::runVykconf({"getconfig", "1", "AD"});
    EXPECT_NE(ad.out.find("   Channel description            : SAS/SATA\n"), std::string::npos) << ad.out;
}

// Exit codes and messages for good and bad command lines. Usage errors go to standard output with
// exit code 1, while a controller number out of range is reported on standard error; with one
// controller, both 0 and 2 are out of range.
TEST_F(VykconfTest, CommandLines) {
    hp::writeToolScenario("channel 0 sata\ndevice 0 0 ONL\n");
    // The version shown when the scenario has no version line.
    const std::string banner4 = "  | Vorx |  Version 4.0 (B4489)\n";
    struct Case {
        std::vector<std::string> words;
        int exitCode;
        std::string outHas;  // a piece of standard output ("" for none expected: output must be empty)
        std::string err;
    } cases[] = {
        {{}, 1, "Controllers found: 1\n\n  | Vorx |  Corvane uniform command line interface\n" + banner4, ""},
        {{"status"}, 1, banner4, ""},
        {{"getconfig", "1", "ld"}, 0, "Logical drive information\n", ""},
        {{"getconfig", "1", "xx"}, 1, "\n Usage: GETCONFIG <Controller#> [AD/LD/PD/AL]", ""},
        {{"getconfig"}, 1, " Usage: GETCONFIG", ""},
        {{"getconfig", "1", "al", "x"}, 1, " Usage: GETCONFIG", ""},
        {{"getconfig", "x1"}, 1, " Usage: GETCONFIG", ""},
        {{"getconfig", "2"}, 1, "Controllers found: 1\n", "Invalid controller number.\n"},
        {{"getconfig", "0"}, 1, "Controllers found: 1\n", "Invalid controller number.\n"},
        {{"rescan", "1"}, 0, "\nRescan complete.\n\nCommand completed successfully.\n", ""},
        {{"RESCAN", "1", "force"}, 0, "Rescan complete.\n", ""},
        {{"rescan", "1", "Force"}, 1, " Usage: RESCAN <Controller#>", ""},
        {{"rescan", "3"}, 1, "", "Invalid controller number.\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        // Joined only for the trace message, so that a failure names the command line it belongs
        // to.
        for (auto& w : c.words) line += w + " ";
        SCOPED_TRACE(line);
        auto run = hp::runVykconf(c.words);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.out.find(c.outHas), std::string::npos) << run.out;
        // Standard error is compared whole, so usage cases also prove that nothing was written
        // there.
        EXPECT_EQ(run.err, c.err);
    }
    // Only "rescan 1" and "RESCAN 1 force" count. "Force" with a capital is refused as usage, and
    // controller 3 does not exist.
    EXPECT_EQ(hp::rescanCount(), 2);
    auto runs = hp::readToolRuns();
    // Every run is recorded, refused ones included, so the list is as long as the table.
    ASSERT_EQ(runs.size(), std::size(cases));
    // A run without arguments is recorded as an empty string, not left out. Index 2 below is the
    // table's third row, with its words joined by single spaces.
    EXPECT_EQ(runs[0], "");
    EXPECT_EQ(runs[2], "getconfig 1 ld");
}

// Each row pairs one scenario setting with the command that reveals it. Two controllers still
// leave devices and logical drives with the first, so the second reports an unknown channel type
// and 0/0/0. A silent tool prints nothing and still exits with 0.
TEST_F(VykconfTest, ScenarioChoicesShowInTheOutput) {
    struct Case {
        const char* scenario;
        std::vector<std::string> words;
        int exitCode;
        std::string out;  // whole standard output when `whole`, else a piece of it
        bool whole;
    } cases[] = {
        {"version 3.10 4244\n", {}, 1, "  | Vorx |  Version 3.10 (B4244)\n", false},
        {"version 5.2 7\n", {}, 1, "  | Vorx |  Version 5.2 (B7)\n", false},
        {"controllers 0\n", {"getconfig", "1"}, 1, "Controllers found: 0\n", true},
        {"silent\n", {}, 0, "", true},
        {"silent\n", {"getconfig", "1"}, 0, "", true},
        {"channel 0 sas\n",
         {"rescan", "1"},
         2,
         "Controllers found: 1\n\nCommand not supported for SAS controllers\n\nCommand aborted.\n",
         true},
        {"status Failed\n",
         {"getconfig", "1", "ad"},
         0,
         "   Controller Status              : Failed\n",
         false},
        {"controllers 2\ndevice 0 1 ONL\nlogical 1 0 OKY drives 0,1\n",
         {"getconfig", "2"},
         0,
         "   Channel description            : Unknown\n   Defunct disk drive count       : 0\n"
         "   Logical drives/Offline/Critical: 0/0/0\n",
         false},
        {"channel 2 scsi speed=\"Ultra160\" initiator=15\n",
         {"getconfig", "1", "pd"},
         0,
         "   Channel #2:\n      Transfer Speed              : Ultra160\n      Initiator at SCSI ID 15\n"
         "      No physical drives attached\n",
         false},
        {"channel 0 sata speed=\"SATA 1.5 Gb/s\"\nchannel 1 scsi\n",
         {"getconfig", "1", "pd"},
         0,
         "   Channel #0:\n      Transfer Speed              : SATA 1.5 Gb/s\n      No physical drives "
         "attached\n"
         "   Channel #1:\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Installing a scenario replaces the previous one completely, so no row inherits settings
        // from the row before.
        hp::writeToolScenario(c.scenario);
        auto run = hp::runVykconf(c.words);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // Rows marked whole also prove that nothing else was printed; this matters for the silent
        // tool and for the refused SAS rescan, which exits with 2.
        if (c.whole)
            EXPECT_EQ(run.out, c.out);
        else
            EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    }
    EXPECT_EQ(hp::rescanCount(), 0) << "a refused rescan is not counted";
}

// A device marked "new" in the scenario stays out of the report until a rescan, like a disk
// inserted into a running machine.
TEST_F(VykconfTest, ANewDiskShowsOnlyAfterARescan) {
    hp::writeToolScenario("device 0 0 ONL\ndevice 0 2 RDY new\n");
    // Yields a pair: whether device 0 is listed, then whether device 2 is. Device 0 is not marked
    // new and serves as the control that must be visible each time.
    auto listed = [] {
        std::string out = hp::runVykconf({"getconfig", "1", "pd"}).out;
        return std::make_pair(out.find("Device #0") != std::string::npos,
                              out.find("Device #2") != std::string::npos);
    };
    EXPECT_EQ(listed(), std::make_pair(true, false));
    EXPECT_EQ(hp::runVykconf({"rescan", "1"}).exitCode, 0);
    EXPECT_EQ(listed(), std::make_pair(true, true));
    // A new scenario hides its new disks again until the next rescan.
    hp::writeToolScenario("device 0 0 ONL\ndevice 0 2 RDY new\ndevice 0 3 DDD new\n");
    EXPECT_EQ(listed(), std::make_pair(true, false));
    // The count survives the new scenario text while the new disks are hidden again, so visibility
    // cannot depend merely on the count being above 0.
    EXPECT_EQ(hp::rescanCount(), 1);
}

TEST_F(VykconfTest, RefusesScenariosItCannotRead) {
    // The good scenario that must outlive the refusals. It has no channel line and is accepted
    // because channel 0 exists by default.
    hp::writeToolScenario("device 0 1 ONL\n");
    const char* bad[] = {
        "device 0 1 ONLL",  // a mistyped state code
        "device 0 1",       // no state
        "device 1 1 ONL",   // a channel not declared (channel 0 only by default)
        "device 0 1 ONL colour=red",
        "device 0 1 ONL cache=fast",
        "device 0 x ONL",
        "device 0 1 \"Online",  // an open quote
        "channel 0 fibre",
        "channel 0 scsi\nchannel 0 sata",
        "logical 1 3 OKY drives 0,1",  // no RAID level 3
        "logical 1 5 OKAY",
        "logical 1 5 OKY drives 0",
        "version 4 4489",
        "version 4.0",
        "controllers many",
        "blink",
    };
    // writeToolScenario has to throw before it replaces the stored scenario; the check after the
    // loop would otherwise find device 1 gone.
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(hp::writeToolScenario(text), std::invalid_argument);
    }
    EXPECT_NE(hp::runVykconf({"getconfig", "1"}).out.find("Device #1"), std::string::npos)
        << "refused scenarios leave the old one";

    // A scenario spoiled by hand: the tool says why on standard error and prints no report.
    std::FILE* f = std::fopen((hp::toolFolder() + "/scenario").c_str(), "w");
    // Stops the test if the scenario file could not be opened, since the writes below need a valid
    // stream.
    ASSERT_NE(f, nullptr);
    std::fputs("device 0 1 XYZ\n", f);
    std::fclose(f);
    auto run = hp::runVykconf({"getconfig", "1"});
    EXPECT_EQ(run.exitCode, 1);
    // The scenario is read before anything is printed, so not even the "Controllers found" line
    // appears.
    EXPECT_EQ(run.out, "");
    // The message carries the line number and the offending word, which is how someone editing the
    // file by hand finds the mistake.
    EXPECT_EQ(run.err, "vykconf: vykconf scenario line 1: unknown device state code \"XYZ\"\n");
}

// The program installed into a Windows folder of the machine, run as another process would run it.
TEST_F(VykconfTest, TheInstalledProgramPrintsTheSameAsTheInProcessRun) {
    hp::writeToolScenario("device 0 0 ONL\ndevice 0 1 DDD\n");
    // The folder is given with a trailing backslash, and the returned path must not contain a
    // doubled one.
    std::string windowsPath = hp::installVykconf("C:\\Program Files\\Corvane\\");
    EXPECT_EQ(windowsPath, "C:\\Program Files\\Corvane\\vykconf.exe");
    // Turns the Windows path into the real file under the root: the drive becomes the folder "c"
    // and the names become lower case. posix_spawn needs this form, not the Windows one.
    std::string file = stor::platform::resolvePath(windowsPath.c_str());
    EXPECT_EQ(file, root_ + "/c/program files/corvane/vykconf.exe");

    // The words are taken by value because argv needs writable char pointers, and the elements of
    // an initializer list are const.
    for (std::vector<std::string> words : {std::vector<std::string>{}, {"getconfig", "1"}, {"rescan", "1"}}) {
        int out[2];
        // Close-on-exec keeps the pipe's own descriptors out of the child, which gets only the
        // copy made as its standard output.
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // By convention argv[0] is the program's path. The pointers refer to file and words, which
        // both outlive the spawn, and the list must end with a null pointer.
        std::vector<char*> argv{file.data()};
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, file.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string printed;
        char buf[4096];
        // Reading goes on until end of file, which comes when the child, the last holder of the
        // write end, exits. It must happen before waitpid: a child blocked on a full pipe would
        // never end.
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) printed.append(buf, size_t(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The in-process run comes after the program's, so a rescan is already seen by both.
        auto expected = hp::runVykconf(words);
        EXPECT_EQ(printed, expected.out);
        EXPECT_TRUE(WIFEXITED(status));
        // WEXITSTATUS means something only after a normal exit, which the line above checks.
        EXPECT_EQ(WEXITSTATUS(status), expected.exitCode);
    }
    // Both ways of running write to the same record, so each command line appears twice: first
    // from the program, then from the in-process run.
    EXPECT_EQ(hp::readToolRuns(),
              (std::vector<std::string>{"", "", "getconfig 1", "getconfig 1", "rescan 1", "rescan 1"}));
    // One rescan by the program and one in process, added up in the same count.
    EXPECT_EQ(hp::rescanCount(), 2);
}

}  // namespace

namespace {

// The sample scenarios shipped beside the simulators load, each into the simulator its name says.
TEST_F(VykconfTest, ShippedScenariosLoad) {
    // Counts the files so that an empty folder fails the test instead of passing with nothing
    // checked.
    int loaded = 0;
    // The folder is a path set by the build. The iterator throws if it does not exist, and its
    // order is unspecified, so no sample may depend on another.
    for (const auto& entry : std::filesystem::directory_iterator(HOTPLUGSIM_SCENARIOS)) {
        std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::ifstream in(entry.path());
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: "tool-x.txt" gives 0, "my-tool-x.txt" gives npos.
        if (name.rfind("tool-", 0) == 0) {
            EXPECT_NO_THROW(hp::writeToolScenario(text));
            // Loading alone is not enough for a tool sample: it must also describe a controller 1,
            // as getconfig would otherwise exit with 1.
            EXPECT_EQ(hp::runVykconf({"getconfig", "1"}).exitCode, 0);
        } else {
            EXPECT_EQ(name.rfind("driver-", 0), 0u) << "a scenario is named tool-* or driver-*";
            // Driver samples are only parsed and installed; no driver is served in this fixture to
            // send requests to.
            EXPECT_NO_THROW(hp::writeDriverScenario(text));
        }
        ++loaded;
    }
    EXPECT_GT(loaded, 0);
}

}  // namespace
