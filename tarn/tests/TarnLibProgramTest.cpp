// The tarncfg program run as a process against the tarnsim daemon on a fresh machine root: its reports of
// a parallel-SCSI and a SAS controller line by line (the layout is also read by other programs), its exit
// codes, and its wait for the "StorLock" lock another process holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"

// Starts the simulator daemon and the command-line tool as real child processes and compares the
// tool's exit code, standard output and standard error with expected text. Each test gets a
// temporary directory holding the machine root, through which daemon, tool and test process meet.
// A test first starts the daemon on a scenario text, checks that this did not fail, runs the tool
// one or more times, then stops the daemon. The expected reports are put together from section
// bodies kept beside the scenarios, so a change to a scenario needs the matching change in its
// sections.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The controllers the reports describe.
const char kParallelScsi[] = R"txt(# A parallel SCSI (Ultra320) controller: a mirror, a stripe, a global hot spare and a free drive.
controller port=2 driver=tarnraid interface=scsi uniqueid=0x5C510001 pci=1d5a:0101:1d5a:0001 bus=2 slot=3 reserved=64:2048
limits raid=0,1,10 logical=8 globalspares=2 arrayspares=2 raid0=2:8 raid1=2:2 raid10=4:8 metaslots=5
drive id=0 blocks=71132960 vendor=VEK product="VK73LP U320 DISK" revision=B100 serial=VK0A1234 fru=FRU-73-0001
drive id=1 blocks=71132960 vendor=VEK product="VK73LP U320 DISK" revision=B100 serial=VK0A1235 fru=FRU-73-0001
drive id=2 blocks=35843670 vendor=SEAGATE product=HX36U320LW revision=0003 serial=3KQ0AB12CD34
drive id=3 blocks=35843670 vendor=SEAGATE product=HX36U320LW revision=0003 serial=3KQ0AB12CD35
drive id=4 blocks=71132960 vendor=VEK product="VK73LP U320 DISK" revision=B100 serial=VK0A1236 spare=global
drive id=5 blocks=143374744 vendor=TARNSIM product="SIM146 DISK" revision=0001
array number=0 level=1 name=System uniqueid=0x51A70001 members=0:0,0:1 priority=med
array number=1 level=0 name=Scratch uniqueid=0x51A70002 stripe=64 members=0:2,0:3 priority=low
)txt";

// The spare value of drive 1:2 is the uniqueid of the array, which ties the spare to Data10; the
// two must change together. Members are written channel:id. The SATA drive has no wwn, so its
// report shows the sas value as its world-wide name, while the other drives show their wwn.
const char kSas[] = R"txt(# A SAS controller with two channels: a RAID 10 with a dedicated spare, a SATA drive behind the SAS
# controller and a free SAS drive.
controller port=3 driver=tarnraid interface=sas uniqueid=0x5A550001 pci=1d5a:0301:1d5a:0003 bus=4 slot=1 speedcode=1
limits raid=0,1,10 logical=8 globalspares=4 arrayspares=2 raid0=2:8 raid1=2:2 raid10=4:8 metaslots=8
drive channel=0 id=0 blocks=143374744 sas=0x5000ee0001a00001 wwn=0x5000ee0001a00000 vendor=SEAGATE product=HX146SAS15K serial=3LN0AA01
drive channel=0 id=1 blocks=143374744 sas=0x5000ee0001a00011 wwn=0x5000ee0001a00010 vendor=SEAGATE product=HX146SAS15K serial=3LN0AA02
drive channel=1 id=0 blocks=143374744 sas=0x5000ee0001a00021 wwn=0x5000ee0001a00020 vendor=SEAGATE product=HX146SAS15K serial=3LN0AA03
drive channel=1 id=1 blocks=143374744 sas=0x5000ee0001a00031 wwn=0x5000ee0001a00030 vendor=SEAGATE product=HX146SAS15K serial=3LN0AA04
drive channel=1 id=2 blocks=143374744 sas=0x5000ee0001a00041 wwn=0x5000ee0001a00040 vendor=SEAGATE product=HX146SAS15K serial=3LN0AA05 spare=0x5A550101
drive channel=0 id=3 blocks=156301488 sas=0x5000ee0001a00051 sata=1 vendor=TARNSIM product="SIM80 SATA" serial=SA000011
array number=0 level=10 name=Data10 uniqueid=0x5A550101 stripe=32 members=0:0,0:1,1:0,1:1 priority=high
)txt";


// The header and the closing text carry their own blank lines. Joined with nothing between them
// they give the whole output of a command that prints no report, as the CREATE test expects.
const char kHeader[] = "Controllers found: 1\n\n";
const char kDone[] = "\nCommand completed successfully.\n";
const char kSeparator[] =
    "----------------------------------------------------------------------\n";

// The bodies of the controller, logical-drive and physical-device sections.
const char* const kParallelScsiSections[3] = {
    R"txt(   Controller Status              : OK
   Channel description            : SCSI
   Defunct disk drive count       : 0
   Logical drives/Offline/Critical: 2/0/0
)txt",
    R"txt( Logical drive number 1
   Logical drive name             : System
   Status of logical drive        : Okay (OKY)
   RAID level                     : 1
   Size (in MB)                   : 34731
   Drive(s) (Channel,Device)      : 0,0 0,1
 Logical drive number 2
   Logical drive name             : Scratch
   Status of logical drive        : Okay (OKY)
   RAID level                     : 0
   Size (in MB)                   : 35001
   Number of chunks               : 2
   Stripe-unit size               : 64 KB
   Stripe order (Channel,Device)  : 0,2 0,3
)txt",
    R"txt(   Channel #0:
      Transfer Speed              : Ultra320
      Initiator at SCSI ID 7
      Device #4
         Device is a Hard drive
         State                    : Hot Spare (HSP)
         Transfer Speed           : Ultra320
         Vendor                   : VEK
         Model                    : VK73LP U320 DI
         Firmware                 : B100
         Serial number            : VK0A1236
         Size (in MB)/(in sectors): 34732/71132960
         Write Cache              : Write back (WB)
         FRU                      : FRU00000000
         PFA                      : No
      Device #5
         Device is a Hard drive
         State                    : Ready (RDY)
         Transfer Speed           : Ultra320
         Vendor                   : TARNSIM
         Model                    : SIM146 DISK
         Firmware                 : 0001
         Serial number            : SIM000500
         Size (in MB)/(in sectors): 70007/143374744
         Write Cache              : Write back (WB)
         FRU                      : none
         PFA                      : No
      Device #0
         Device is a Hard drive
         State                    : Online (ONL)
         Transfer Speed           : Ultra320
         Vendor                   : VEK
         Model                    : VK73LP U320 DI
         Firmware                 : B100
         Serial number            : VK0A1234
         Size (in MB)/(in sectors): 34732/71132960
         Write Cache              : Write back (WB)
         FRU                      : FRU-73-0001
         PFA                      : No
      Device #1
         Device is a Hard drive
         State                    : Online (ONL)
         Transfer Speed           : Ultra320
         Vendor                   : VEK
         Model                    : VK73LP U320 DI
         Firmware                 : B100
         Serial number            : VK0A1235
         Size (in MB)/(in sectors): 34732/71132960
         Write Cache              : Write back (WB)
         FRU                      : FRU-73-0001
         PFA                      : No
      Device #2
         Device is a Hard drive
         State                    : Online (ONL)
         Transfer Speed           : Ultra320
         Vendor                   : SEAGATE
         Model                    : HX36U320LW
         Firmware                 : 0003
         Serial number            : 3KQ0AB12
         Size (in MB)/(in sectors): 17501/35843670
         Write Cache              : Write back (WB)
         FRU                      : none
         PFA                      : No
      Device #3
         Device is a Hard drive
         State                    : Online (ONL)
         Transfer Speed           : Ultra320
         Vendor                   : SEAGATE
         Model                    : HX36U320LW
         Firmware                 : 0003
         Serial number            : 3KQ0AB12
         Size (in MB)/(in sectors): 17501/35843670
         Write Cache              : Write back (WB)
         FRU                      : none
         PFA                      : No
)txt",
};

// Sizes in MB are sectors divided by 2048, rounded down: 156301488 / 2048 gives 76319. Data10 has
// four drives of 70007 MB and mirrors them, so it shows 2 x 70007 = 140014. The device number here
// is only a running count; the address is in the "Reported Channel,Device" line. Within a channel
// the drives outside the array come before its members, so 0,3 is listed ahead of 0,0.
const char* const kSasSections[3] = {
    R"txt(   Controller Status              : OK
   Channel description            : SAS/SATA
   Defunct disk drive count       : 0
   Logical drives/Offline/Critical: 1/0/0
)txt",
    R"txt( Logical drive number 1
   Logical drive name             : Data10
   Status of logical drive        : Okay (OKY)
   RAID level                     : 10
   Size (in MB)                   : 140014
   Number of chunks               : 4
   Stripe-unit size               : 32 KB
   Stripe order (Channel,Device)  : 0,0 0,1 1,0 1,1
)txt",
    R"txt(      Device #0
         Device is a Hard drive
         State                    : Ready (RDY)
         Transfer Speed           : SATA 3.0 Gb/s
         Reported Channel,Device  : 0,3
         Vendor                   : TARNSIM
         Model                    : SIM80 SATA
         Firmware                 : 0001
         Serial number            : SA000011
         World-wide name          : 5000EE0001A00051
         Size (in MB)/(in sectors): 76319/156301488
         Write Cache              : Write back (WB)
         FRU                      : none
         PFA                      : No
      Device #1
         Device is a Hard drive
         State                    : Online (ONL)
         Transfer Speed           : SAS 3.0 Gb/s
         Reported Channel,Device  : 0,0
         Vendor                   : SEAGATE
         Model                    : HX146SAS15K
         Firmware                 : 0001
         Serial number            : 3LN0AA01
         World-wide name          : 5000EE0001A00000
         Size (in MB)/(in sectors): 70007/143374744
         Write Cache              : Write back (WB)
         FRU                      : none
         PFA                      : No
      Device #2
         Device is a Hard drive
         State                    : Online (ONL)
         Transfer Speed           : SAS 3.0 Gb/s
         Reported Channel,Device  : 0,1
         Vendor                   : SEAGATE
         Model                    : HX146SAS15K
         Firmware                 : 0001
         Serial number            : 3LN0AA02
         World-wide name          : 5000EE0001A00010
         Size (in MB)/(in sectors): 70007/143374744
         Write Cache              : Write back (WB)
         FRU                      : none
         PFA                      : No
      Device #3
         Device is a Hard drive
         State                    : Hot Spare (HSP)
         Transfer Speed           : SAS 3.0 Gb/s
         Reported Channel,Device  : 1,2
         Vendor                   : SEAGATE
         Model                    : HX146SAS15K
         Firmware                 : 0001
         Serial number            : 3LN0AA05
         World-wide name          : 5000EE0001A00040
         Size (in MB)/(in sectors): 70007/143374744
         Write Cache              : Write back (WB)
         FRU                      : none
         PFA                      : No
      Device #4
         Device is a Hard drive
         State                    : Online (ONL)
         Transfer Speed           : SAS 3.0 Gb/s
         Reported Channel,Device  : 1,0
         Vendor                   : SEAGATE
         Model                    : HX146SAS15K
         Firmware                 : 0001
         Serial number            : 3LN0AA03
         World-wide name          : 5000EE0001A00020
         Size (in MB)/(in sectors): 70007/143374744
         Write Cache              : Write back (WB)
         FRU                      : none
         PFA                      : No
      Device #5
         Device is a Hard drive
         State                    : Online (ONL)
         Transfer Speed           : SAS 3.0 Gb/s
         Reported Channel,Device  : 1,1
         Vendor                   : SEAGATE
         Model                    : HX146SAS15K
         Firmware                 : 0001
         Serial number            : 3LN0AA04
         World-wide name          : 5000EE0001A00030
         Size (in MB)/(in sectors): 70007/143374744
         Write Cache              : Write back (WB)
         FRU                      : none
         PFA                      : No
)txt",
};


// Gives an empty string for a file that cannot be opened, the same as for an empty one. The wait
// in startDaemon() and the request log check rely on this, since they may look before the file
// exists.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The exit code stays -1 when the process could not be started or did not exit normally. A real
// exit status is 0 to 255, so -1 cannot be mistaken for one.
struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A section as the report prints it: separator, title, separator, body, blank line.
std::string section(const char* title, const char* body) {
    // The body already ends with a line break, so the last one added here makes the blank line
    // after the section.
    return std::string(kSeparator) + title + "\n" + kSeparator + body + "\n";
}

// Builds the full expected output. The bodies are taken by position, 0 controller, 1 logical
// drives, 2 physical devices, and the sections keep that order whichever of them are chosen.
std::string report(const char* const bodies[3], bool controller, bool logical, bool physical) {
    std::string text = kHeader;
    if (controller) text += section("Controller information", bodies[0]);
    if (logical) text += section("Logical drive information", bodies[1]);
    if (physical) text += section("Physical device information", bodies[2]);
    return text + kDone;
}

// Owns the temporary directory, the daemon process and the paths of both programs for one test.
// SetUp() prepares the directory but starts nothing, because each test picks its own scenario and
// passes it to startDaemon(). The process helpers build on each other: run() uses spawn() to start
// a program and exitCodeOf() to wait for it.
class ProgramOnDaemon : public testing::Test {
public:
    // Public, unlike run(), because expectReports() is a free function and cannot reach the
    // protected members.
    Result tool(const std::vector<std::string>& arguments) { return run(tarncfg, arguments); }

protected:
    // The program paths are checked here so that a missing build shows up as a clear message and
    // not as a failed start later. A fatal failure in SetUp() makes the test framework skip the
    // test body but still call TearDown().
    void SetUp() override {
        const char* bin = std::getenv("STOR_TEST_BIN_DIR");
        ASSERT_NE(bin, nullptr) << "STOR_TEST_BIN_DIR is not set";
        tarncfg = fs::path(bin) / "tarncfg" / "tarncfg";
        tarnsim = fs::path(bin) / "sim" / "tarn" / "tarnsim";
        ASSERT_TRUE(fs::exists(tarncfg)) << tarncfg;
        ASSERT_TRUE(fs::exists(tarnsim)) << tarnsim;
        // Short: the daemon's control socket lives below it, and socket paths are short.
        std::string pattern = (fs::temp_directory_path() / "tlp-XXXXXX").string();
        // mkdtemp replaces the X characters inside the string itself, so the pattern holds the
        // real directory name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        root = dir / "machine";
        fs::create_directories(root);
        // Child processes get this variable from spawn() in any case; setting it here covers code
        // that runs in the test process itself.
        setenv("STOR_ROOT", root.c_str(), 1);
    }

    void TearDown() override {
        // The check for a positive id matters: kill() with -1 would signal every process this user
        // may signal. stopDaemon() sets the id back to -1, so after a normal stop nothing is
        // signalled here.
        if (daemon > 0) {
            // The daemon is ours: end it by its id if the stop request did not.
            kill(daemon, SIGTERM);
            // Waits for the daemon to be gone before its directory is removed, so it is not still
            // writing there, and leaves no zombie process.
            waitpid(daemon, nullptr, 0);
        }
        fs::remove_all(dir);
    }

    // Starts a process with the machine root in its environment; its output goes to the files named.
    pid_t spawn(const std::vector<std::string>& words, const fs::path& out, const fs::path& err) {
        std::vector<std::string> env;
        // Copies the environment without any inherited STOR_ROOT, so that the child sees one value
        // only. The 10 is the length of "STOR_ROOT=" with its equals sign, which keeps a longer
        // name such as STOR_ROOT_X in the copy.
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "STOR_ROOT=", 10) != 0) env.push_back(*e);
        }
        env.push_back("STOR_ROOT=" + root.string());
        env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
        // These arrays hold pointers into the strings of words and env. Nothing may be added to
        // env from here on, since growing the vector could move the strings and leave the pointers
        // dangling. Both arrays must end with a null pointer.
        std::vector<char*> argv, envp;
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child reads from /dev/null, so a prompt would meet end of file and not wait for a
        // terminal.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Truncating on open lets run() use the same file names again without text left over from
        // an earlier, longer output.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        // posix_spawn does not search PATH, so the first word must be the path of the program. It
        // returns an error number directly, and pid is used only when that is 0.
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }

    // Blocks until the process ends and reaps it, so it can succeed once per process. A process
    // ended by a signal gives -1, which keeps a crash apart from an ordinary failing exit code.
    static int exitCodeOf(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Serves the scenario from a daemon; returns once the daemon says it serves (or has died).
    void startDaemon(const char* scenario) {
        const fs::path file = dir / "scenario.txt";
        // The stream is a temporary, closed at the end of this statement, so the scenario is
        // completely written before the daemon is started to read it.
        std::ofstream(file) << scenario;
        const fs::path out = dir / "daemon.out";
        daemon = spawn({tarnsim.string(), "--root", root.string(), "--scenario", file.string()}, out,
                       dir / "daemon.err");
        ASSERT_GT(daemon, 0);
        // A generous limit that is reached only when something is wrong; the loop normally ends as
        // soon as the serving line appears. The steady clock keeps a change of the system time
        // from shortening or stretching it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (slurp(out).find("tarnsim: serving") == std::string::npos) {
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the daemon runs and its id once it has ended.
            // A daemon that gives up on its scenario therefore fails the test at once, with its
            // error output, and not after the full minute.
            ASSERT_EQ(waitpid(daemon, &status, WNOHANG), 0) << "tarnsim ended: " << slurp(dir / "daemon.err");
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "tarnsim did not start serving";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Asks the daemon to stop through a second run of its own program, then waits for the daemon
    // itself. Both must exit with 0, so the tests that call this also check that the daemon was
    // still healthy at the end. Clearing the id afterwards keeps TearDown() from signalling a
    // process that is already reaped and whose id may have been reused.
    void stopDaemon() {
        Result r = run(tarnsim, {"--root", root.string(), "ctl", "stop"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(exitCodeOf(daemon), 0);
        daemon = -1;
    }

    // Runs a program to its end and collects what it wrote. Each call overwrites the same two
    // files, so only one run may be under way at a time; a process that must overlap with other
    // work is started with spawn() and files of its own.
    Result run(const fs::path& program, const std::vector<std::string>& arguments) {
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        const fs::path out = dir / "out.txt", err = dir / "err.txt";
        Result r;
        pid_t pid = spawn(words, out, err);
        if (pid <= 0) return r;
        // The files are read only after the process has ended, when its output is complete.
        r.exitCode = exitCodeOf(pid);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    // Empty as long as the daemon has written no log, whether or not the file exists.
    std::string requestLog() const { return slurp(root / "tarnsim" / "requests.log"); }

    fs::path tarncfg, tarnsim, dir, root;
    // A value of -1 means there is no daemon to stop or reap.
    pid_t daemon = -1;
    // Added to the environment of every process started from here on.
    std::vector<std::string> extraEnvironment;
};

struct ReportCase {
    std::vector<std::string> arguments;
    bool controller, logical, physical;
};

// Every option word, in any case, and no option at all.
const ReportCase kReportCases[] = {
    {{"GETCONFIG", "1", "AD"}, true, false, false},  {{"GETCONFIG", "1", "LD"}, false, true, false},
    {{"GETCONFIG", "1", "PD"}, false, false, true},  {{"GETCONFIG", "1", "AL"}, true, true, true},
    {{"GETCONFIG", "1"}, true, true, true},           {{"getconfig", "1", "pd"}, false, false, true},
};

// Runs the cases one after another against the same daemon, so it also shows that reading the
// configuration leaves the next report unchanged. Standard error must stay empty, which keeps a
// warning from slipping through beside a correct report.
void expectReports(ProgramOnDaemon& test, const char* const bodies[3]) {
    for (const ReportCase& c : kReportCases) {
        std::string words;
        for (const std::string& w : c.arguments) words += w + " ";
        const Result r = test.tool(c.arguments);
        EXPECT_EQ(r.exitCode, 0) << words;
        EXPECT_EQ(r.out, report(bodies, c.controller, c.logical, c.physical)) << words;
        EXPECT_EQ(r.err, "") << words;
    }
}

TEST_F(ProgramOnDaemon, ReportsOfAParallelScsiController) {
    startDaemon(kParallelScsi);
    // A failed ASSERT inside startDaemon() returns from that function only. Without this check the
    // test would go on and run the tool with no daemon serving.
    if (HasFatalFailure()) return;
    expectReports(*this, kParallelScsiSections);
    stopDaemon();
}

TEST_F(ProgramOnDaemon, ReportsOfASasController) {
    startDaemon(kSas);
    if (HasFatalFailure()) return;
    expectReports(*this, kSasSections);
    stopDaemon();
}

TEST_F(ProgramOnDaemon, ExitCodesOfBadControllerNumbersAndOptions) {
    startDaemon(kSas);
    if (HasFatalFailure()) return;
    // The header is part of the expected text: the controllers are counted and printed before the
    // arguments are found to be wrong.
    const std::string usage = std::string(kHeader) + " Usage: GETCONFIG <Controller#> [AD/LD/PD/AL]";
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::string outStart;  // standard output starts with this
        const char* err;
    } cases[] = {
        // No such controller.
        {{"GETCONFIG", "2"}, 1, "Controllers found: 1\n", "Invalid controller number.\n"},
        {{"GETCONFIG", "0"}, 1, "Controllers found: 1\n", "Invalid controller number.\n"},
        // Not a controller number at all (a number that does not fit is not taken modulo 2^32), a bad
        // option or a missing number: the usage text.
        {{"GETCONFIG", "4294967297"}, 1, usage, ""},
        {{"GETCONFIG", "one"}, 1, usage, ""},
        {{"GETCONFIG", "1", "XX"}, 1, usage, ""},
        {{"GETCONFIG"}, 1, usage, ""},
        {{"GETCONFIG", "1", "AD", "noprompt"}, 0, report(kSasSections, true, false, false), ""},
    };
    // The number 4294967297 is 2^32 + 1. Cut down to 32 bits it would become 1, the controller
    // that does exist, and a report would be printed where the usage text is expected.
    for (const auto& c : cases) {
        std::string words;
        for (const std::string& w : c.arguments) words += w + " ";
        const Result r = tool(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << words;
        // Only the start is compared, so the usage text may go on after its first line. When the
        // output is shorter than the expected start, substr returns what there is and the
        // comparison fails without an exception.
        EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart) << words;
        EXPECT_EQ(r.err, c.err) << words;
    }

    // "echo" repeats the command line first, then the run goes on as without it.
    const Result echoed = tool({"GETCONFIG", "1", "AD", "echo"});
    EXPECT_EQ(echoed.exitCode, 0);
    // The echoed line has the program path as it was started, a space after each word, and leaves
    // out the word "echo" itself.
    EXPECT_EQ(echoed.out, "ECHO: " + tarncfg.string() + " GETCONFIG 1 AD \n" +
                              report(kSasSections, true, false, false));
    stopDaemon();
}

// While another process holds "StorLock" (as the management agent does around its own controller work),
// the tool sends nothing to the controller; it goes on once the lock is released.
TEST_F(ProgramOnDaemon, WaitsForTheLockAnotherProcessHolds) {
    startDaemon(kSas);
    if (HasFatalFailure()) return;
    // TRUE makes this thread the owner from the moment the mutex is created, so the lock is
    // already held when the tool starts.
    HANDLE held = CreateMutexA(nullptr, TRUE, "StorLock");
    ASSERT_NE(held, nullptr);
    // The tool is still running while the test looks at its output, so it gets its own files and
    // is started with spawn(), as run() would block until it ended.
    const fs::path out = dir / "locked.out", err = dir / "locked.err";
    const pid_t pid = spawn({tarncfg.string(), "GETCONFIG", "1", "AD"}, out, err);
    ASSERT_GT(pid, 0);

    // The tool cannot get past the lock, however long it is given; a short look is enough to catch a
    // tool that does not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A result of 0 means the tool is still running. It is not reaped by this call, so its exit
    // code can still be fetched below.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "tarncfg ended while the lock was held:\n" << slurp(out);
    EXPECT_EQ(requestLog(), "");

    // A mutex must be released by the thread that owns it, which is this one. It has to happen
    // before the wait for the tool, or both would wait for each other.
    ASSERT_TRUE(ReleaseMutex(held));
    EXPECT_EQ(exitCodeOf(pid), 0);
    EXPECT_EQ(slurp(out), report(kSasSections, true, false, false));
    // Shows that the log does record the tool's requests, which gives the earlier check for an
    // empty log its meaning.
    EXPECT_NE(requestLog(), "");
    CloseHandle(held);
    stopDaemon();
}

// CREATE ... SYNC follows the new logical drive's own clearing only: another drive's clear that never ends
// does not hold it. A new drive without initialisation returns at once; a new mirror returns once its own
// clear is done. The simulator's clear takes one second of its clock; the tool runs on the virtual clock,
// so its pauses between reads take no time and a stall is never seen while the clear moves.
TEST_F(ProgramOnDaemon, CreateSyncFollowsOnlyTheNewDrivesOwnClear) {
    // Drives 4 and 5 belong to Busy, whose clear is under way from the start. That leaves drives 0
    // to 3 free, just enough for the stripe and the mirror created below.
    startDaemon(
        "controller port=2 driver=tarnraid interface=scsi uniqueid=0x5C510002 reserved=64:2048 taskseconds=1\n"
        "limits raid=0,1,10 logical=8 raid0=2:8 raid1=2:2 raid10=4:8 metaslots=5\n"
        "drive id=0 blocks=1000000\ndrive id=1 blocks=1000000\ndrive id=2 blocks=1000000\n"
        "drive id=3 blocks=1000000\ndrive id=4 blocks=1000000\ndrive id=5 blocks=1000000\n"
        "array number=0 level=1 name=Busy uniqueid=0x51A70009 members=0:4,0:5 task=clear taskstuck=1\n");
    if (HasFatalFailure()) return;
    // Set after the daemon has started, so the daemon keeps the real clock and only the processes
    // run later get the virtual one.
    extraEnvironment = {"STOR_VIRTUAL_CLOCK=1"};
    const std::string done = "Controllers found: 1\n\n\nCommand completed successfully.\n";

    const Result stripe = tool({"CREATE", "1", "LOGICALDRIVE", "SYNC", "MAX", "0", "0,0", "0,1", "noprompt"});
    EXPECT_EQ(stripe.exitCode, 0) << stripe.out << stripe.err;
    EXPECT_EQ(stripe.out, done);

    // The stripe has taken drives 0 and 1, so the mirror uses the remaining pair. The order of the
    // two CREATE commands does not matter to the drives, but both must come before the status
    // check.
    const Result mirror = tool({"CREATE", "1", "LOGICALDRIVE", "SYNC", "MAX", "1", "0,2", "0,3", "noprompt"});
    EXPECT_EQ(mirror.exitCode, 0) << mirror.out << mirror.err;
    EXPECT_EQ(mirror.out, done);

    // The mirror's clear ended before the tool did; the other drive's clear still runs.
    const Result status = tool({"GETSTATUS", "1"});
    EXPECT_EQ(status.exitCode, 0);
    // Logical drive 1 is Busy, still at 0 percent. Its clear was therefore in progress during both
    // CREATE commands, and their return shows that they did not wait for it.
    EXPECT_EQ(status.out,
              "Controllers found: 1\n\n"
              "   Current operation              : Clear\n"
              "   Logical drive                  : 1\n"
              "   Status                         : In Progress\n"
              "   Percentage complete            : 0\n\n"
              "\nCommand completed successfully.\n");
    stopDaemon();
}

// The README's main job serves scripts/main-job-scenario.txt; the file must keep giving the machine the
// job promises.
TEST_F(ProgramOnDaemon, TheMainJobsScenarioGivesItsMirrorStripedMirrorSpareAndEnclosure) {
    const fs::path file = fs::path(STOR_SOURCE_DIR) / "scripts" / "main-job-scenario.txt";
    const std::string scenario = slurp(file);
    // A missing file reads as an empty string, so this reports the path here and does not leave it
    // to the daemon to fail on an empty scenario.
    ASSERT_NE(scenario, "") << file;
    startDaemon(scenario.c_str());
    if (HasFatalFailure()) return;
    const Result r = tool({"GETCONFIG", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Looks for single lines and not for a whole report, so other details of the scenario may
    // change freely. The line break at the end of each text is needed: without it the line for
    // RAID level 1 would also be found in the one for RAID level 10, and a missing mirror would go
    // unnoticed.
    for (const char* line : {"   Logical drives/Offline/Critical: 2/0/0\n", "   RAID level                     : 1\n",
                             "   RAID level                     : 10\n", "         State                    : Hot Spare (HSP)\n",
                             "         Device is a Enclosure services device\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    }
    stopDaemon();
}

}  // namespace
