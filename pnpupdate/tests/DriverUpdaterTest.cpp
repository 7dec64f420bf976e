// pnpupdate over a folder of INF files on the simulated machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine_root.h"
#include "platform/sim_services.h"
#include "pnpupdate/DriverUpdater.h"

// Runs the updater in two ways: most tests call updateDriversFromInfFolder in this process with
// standard output captured, and the last one starts the built program to check how it reads its
// command line. The fixture gives each test a fresh temporary root with a driver folder and four
// known devices. A test writes INF files there, runs the updater, then compares the exit code, the
// printed text and the updates that the simulated machine recorded. The child process finds the
// same root because it inherits this environment with STOR_ROOT in it.
extern char** environ;

namespace {

// Answers an empty string for a file that cannot be opened as well as for an empty one.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Printed only after the folder could be listed, so its absence shows that the updater gave up
// before scanning.
constexpr const char* kBanner = "\n\n***SCANNING***\n\n";

class DriverUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/stor-pnpupdate-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::setenv("STOR_ROOT", root_.c_str(), 1);
        // folder_ is the host path behind C:\Drivers: the tests write files through it, while the
        // updater is given the Windows path.
        folder_ = stor::platform::resolvePath("C:\\Drivers");
        std::filesystem::create_directories(folder_);
        // Only these ids can be updated. An INF line that names another id is still offered to the
        // installer but adds nothing to the count.
        for (const char* id : {"PCI\\VEN_8086&DEV_1001", "PCI\\VEN_8086&DEV_1002", "PCI\\VEN_10DE&DEV_0001",
                               "PCI\\VEN_1000&DEV_0060"})
            stor::platform::addPlugAndPlayDevice(id);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(folder_ + "/" + name) << text;
    }
    // Runs the updater on C:\Drivers; answers the exit code and keeps what it printed.
    int run(const char* folder = "C:\\Drivers") {
        ::testing::internal::CaptureStdout();
        int code = updateDriversFromInfFolder(folder);
        output_ = ::testing::internal::GetCapturedStdout();
        return code;
    }
    // The ids of every recorded request in the order made, including those that matched no device;
    // comparing it with output_ tells an id that was refused from one that was never asked.
    std::vector<std::string> offered() {
        std::vector<std::string> ids;
        for (const auto& update : stor::platform::readDriverUpdates()) ids.push_back(update.hardwareId);
        return ids;
    }
    std::string root_, folder_, output_;
};

TEST_F(DriverUpdaterTest, OffersEveryPciIdOfTheInfFilesAndCountsTheUpdates) {
    write("driver.INF",
          "[Models]\n"
          "%A% = Install, PCI\\VEN_8086&DEV_1001\n"
          "%B% = Install, PCI\\VEN_8086&DEV_1001\n"    // the same id again: asked and counted twice
          "%C% = Install, PCI\\VEN_8086&DEV_9999\n");  // no such device: passed over silently
    write("x.inf.bak",
          "%A% = Install, PCI\\VEN_10DE&DEV_0001\r\n");  // read; the line end is no part of the id
    write("notes.inf",
          "%A% = Install, PCI\\VEN_1000&DEV_0060 ; old board\n"
          "USB\\VID_0001\n");
    write("last.inf", "%A% = Install, PCI\\VEN_1000&DEV_0060");  // a last line without a line end
    // Names a present device, so only the file name keeps it from being updated; the directory
    // sub.inf below has a fitting name and is left out for being a directory.
    write("readme.txt", "PCI\\VEN_8086&DEV_1002\n");
    std::filesystem::create_directories(folder_ + "/sub.inf");

    EXPECT_EQ(run(), 0);
    // Files are expected in name order: driver.INF gives two updates, last.inf one, notes.inf none
    // because its id still carries the comment, and x.inf.bak one, which makes 4.
    EXPECT_EQ(output_, std::string(kBanner) +
                           "[PCI\\VEN_8086&DEV_1001]\t***UPDATED DRIVER***\n"
                           "[PCI\\VEN_8086&DEV_1001]\t***UPDATED DRIVER***\n"
                           "[PCI\\VEN_1000&DEV_0060]\t***UPDATED DRIVER***\n"
                           "[PCI\\VEN_10DE&DEV_0001]\t***UPDATED DRIVER***\n"
                           "[4]\tdriver(s) updated\n");
    // Six requests for four updates: DEV_9999 and the id with "; old board" are asked for but
    // match no device. The USB line has no PCI prefix and is never asked for.
    EXPECT_EQ(offered(),
              (std::vector<std::string>{"PCI\\VEN_8086&DEV_1001", "PCI\\VEN_8086&DEV_1001",
                                        "PCI\\VEN_8086&DEV_9999", "PCI\\VEN_1000&DEV_0060",
                                        "PCI\\VEN_1000&DEV_0060 ; old board", "PCI\\VEN_10DE&DEV_0001"}));
    for (const auto& update : stor::platform::readDriverUpdates()) {
        // The value of INSTALLFLAG_FORCE, which the updater passes with every request.
        EXPECT_EQ(update.flags, 1u);
        EXPECT_EQ(update.infPath.rfind("C:\\Drivers\\", 0), 0u) << update.infPath;
    }
}

TEST_F(DriverUpdaterTest, NothingUpdatedOrNothingListed) {
    struct Case {
        const char* what;
        const char* folder;
        const char* infName;  // nullptr: no INF file
        const char* infText;
        std::string output;
    } cases[] = {
        {"empty folder", "C:\\Drivers", nullptr, nullptr, std::string(kBanner) + "[0]\tdriver(s) updated\n"},
        {"INF without PCI ids", "C:\\Drivers", "a.inf", "[Version]\nSignature=x\n",
         std::string(kBanner) + "[0]\tdriver(s) updated\n"},
        {"INF spelt with neither .inf nor .INF", "C:\\Drivers", "Driver.Inf", "PCI\\VEN_8086&DEV_1002\n",
         std::string(kBanner) + "[0]\tdriver(s) updated\n"},
        {"folder that cannot be listed", "C:\\Missing", nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty folder, so the INF file of one case cannot change the
        // count of the next.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        if (c.infName) write(c.infName, c.infText);
        EXPECT_EQ(run(c.folder), 1) << c.what;
        EXPECT_EQ(output_, c.output) << c.what;
    }
}

TEST_F(DriverUpdaterTest, AnIdInALineLongerThanOneReadIsTakenFromItsPiece) {
    // The id starts inside the second 399-character piece of the line and reaches its end.
    write("long.inf", std::string(420, ' ') + "PCI\\VEN_8086&DEV_1002\n");
    // The first read takes 399 of the 420 spaces; the second starts with the other 21 and holds
    // the whole id.
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(offered(), (std::vector<std::string>{"PCI\\VEN_8086&DEV_1002"}));
}

TEST_F(DriverUpdaterTest, TheProgramTakesTheFolderFromItsCommandLine) {
    write("a.inf", "PCI\\VEN_8086&DEV_1001\n");
    const std::string usage = "usage: pnpupdate <folder of INF files>\n";
    struct Case {
        std::vector<std::string> argv;  // as the program receives it, its own name first
        int exitCode;
        bool scans;
        std::string error;
    } cases[] = {
        {{STOR_PNPUPDATE_PROGRAM, "C:\\Drivers"}, 0, true, ""},
        {{STOR_PNPUPDATE_PROGRAM, "C:\\Missing"}, 1, false, ""},  // cannot be listed: no output at all
        {{"C:\\Drivers"}, 0, true, ""},  // a parent that passes the folder alone as the command line
        {{STOR_PNPUPDATE_PROGRAM}, 1, false, usage},
        {{STOR_PNPUPDATE_PROGRAM, "--help"}, 1, false, usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.back());
        std::string out = root_ + "/out.txt", err = root_ + "/err.txt";
        std::vector<char*> argv;
        // posix_spawn wants pointers to non-const characters; they point into the strings of
        // `cases`, which outlive the call, and the list must end with a null pointer.
        for (const auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both files are truncated on opening, so every case reads only what its own child wrote.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        // The program to run is given apart from argv, which lets the third case pass the folder
        // as argv[0] and still start pnpupdate.
        ASSERT_EQ(posix_spawn(&pid, STOR_PNPUPDATE_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        EXPECT_EQ(readFile(out).find("***SCANNING***") != std::string::npos, c.scans);
        EXPECT_EQ(readFile(err), c.error);
    }
}

}  // namespace
