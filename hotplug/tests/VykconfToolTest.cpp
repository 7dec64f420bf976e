// The plug-in: finding the configuration tool, running it, and the three exports through the loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HotplugTestSupport.h"
#include "hotplug/VykconfTool.h"
#include "platform/sim_processes.h"

namespace {

using hotplug_test::kBanner40;
using hotplug_test::report;

class VykconfTool : public hotplug_test::FreshRoot {};

// The tool is expected in the folder of agentsvc.exe, so quotes and arguments are dropped and the
// file name is swapped. An empty result means that no tool path could be derived.
TEST(VykconfToolPath, FromImagePath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"C:\\Program Files\\X\\agentsvc.exe\" -run", "C:\\Program Files\\X\\vykconf.exe"},
        {"C:\\Agent\\agentsvc.exe", "C:\\Agent\\vykconf.exe"},
        {"agentsvc.exe", "vykconf.exe"},
        {"C:\\Agent\\AGENTSVC.EXE", ""},  // the file name is matched with its case
        {"C:\\Agent\\other.exe", ""},
        {"", ""},
    };
    for (const auto& [imagePath, tool] : cases)
        EXPECT_EQ(vykconf::toolPathFromImagePath(imagePath), tool) << imagePath;
}

TEST_F(VykconfTool, PathComesFromTheAgentServiceAndIsKept) {
    EXPECT_EQ(vykconf::toolPath(), "");  // no service key: no tool
    // Drops whatever the first lookup kept, so that the next call reads the registry again.
    vykconf::forgetForTests();
    setImagePath("\"C:\\Program Files\\X\\agentsvc.exe\" -run");
    EXPECT_EQ(vykconf::toolPath(), "C:\\Program Files\\X\\vykconf.exe");
    // There is no forgetForTests() before the next call, so the old path must come back although
    // the registry value has changed.
    setImagePath("C:\\Elsewhere\\agentsvc.exe");
    EXPECT_EQ(vykconf::toolPath(), "C:\\Program Files\\X\\vykconf.exe");  // looked up once per process
}

TEST_F(VykconfTool, GetDiskStatusRunsBannerThenReport) {
    installTool();
    toolAnswers("banner", kBanner40);
    toolAnswers("getconfig", report("Online (ONL)|Ready (RDY)|Defunct Disk Drive (DDD)|Rebuilding (RBL)"));
    DiskStatus status{};
    ASSERT_EQ(vykconf::getDiskStatus(&status, sizeof status), 0);
    EXPECT_EQ(status.present, 0x0Fu);
    EXPECT_EQ(status.ok, 0x0Bu);
    EXPECT_EQ(status.failed, 0x04u);
    EXPECT_EQ(status.rebuilding, 0x08u);
    // Each run leaves its arguments on one line. The empty first line is the banner run, which
    // takes no arguments and comes before the report.
    EXPECT_EQ(toolCalls(), "\ngetconfig 1\n");
}

struct FailureCase {
    const char* name;
    bool install;
    const char* banner;     // nullptr: the tool prints nothing
    const char* getconfig;  // nullptr: the tool prints nothing
    int result;
    const char* calls;
    uint64_t slept;  // 14 tries that find nothing pause 0, 5, 10 ... 65 seconds
};

TEST_F(VykconfTool, GetDiskStatusFailures) {
    // The pauses add up to 5 s times 0 + 1 + ... + 13, which is 5 x 91 = 455 s, or 455000 ms on
    // the virtual clock.
    const uint64_t allTries = 5000u * (13 * 14 / 2);
    const std::vector<FailureCase> cases = {
        {"no tool registered", false, nullptr, nullptr, -601, "", 0},
        {"other version", true, "| Vorx |  Version 5.0 (B1)\n", "x", -602, "\n", 0},
        {"older accepted version, silent report", true, "| Vorx |  Version 3.10 (B4244)\n", nullptr, -4,
         "\ngetconfig 1\n", allTries},
        {"silent banner", true, nullptr, nullptr, -4, "\n", allTries},
        {"no controllers", true, kBanner40, "Controllers found: 0\n", -5, "\ngetconfig 1\n", 0},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case keeps the answers, the call log and the sleep total of the
        // previous case out of this one.
        TearDown();
        SetUp();
        if (c.install) installTool();
        if (c.banner) toolAnswers("banner", c.banner);
        if (c.getconfig) toolAnswers("getconfig", c.getconfig);
        // Nonzero values show that the record is cleared even when the call fails, unlike a record
        // that is refused for its size.
        DiskStatus status{1, 2, 3, 4};
        EXPECT_EQ(vykconf::getDiskStatus(&status, sizeof status), c.result);
        EXPECT_EQ(status.present, 0u);
        // A silent tool still leaves just one line per command, so the 14 tries wait on the same
        // run and do not start it again. A version that is not accepted stops the call before
        // getconfig.
        EXPECT_EQ(toolCalls(), c.calls);
        EXPECT_EQ(stor::seam::sleepTotal(), c.slept);
    }
}

TEST_F(VykconfTool, GetDiskStatusRefusesASmallRecordUntouched) {
    installTool();
    DiskStatus status{1, 2, 3, 4};
    // The record holds four 32-bit masks, 16 bytes, so 8 is too small. The refusal comes before
    // any run of the tool, hence the empty call log below.
    EXPECT_EQ(vykconf::getDiskStatus(&status, 8), -1);
    EXPECT_EQ(vykconf::getDiskStatus(nullptr, 16), -1);
    EXPECT_EQ(status.present, 1u);
    EXPECT_EQ(status.rebuilding, 4u);
    EXPECT_EQ(toolCalls(), "");
}

TEST_F(VykconfTool, RescanWaitsThenRunsTheRescan) {
    installTool();
    toolAnswers("banner", kBanner40);
    toolAnswers("rescan", "Rescan done\n");
    EXPECT_EQ(vykconf::rescanDisk(), 0);
    EXPECT_EQ(toolCalls(), "\nrescan 1\n");
    // The wait of at least 20 s passes on the virtual clock, so the test does not really take that
    // long.
    EXPECT_GE(stor::seam::sleepTotal(), 20000u);

    // Changing the banner between two calls takes effect without forgetForTests(), because the
    // version is checked on each rescan.
    toolAnswers("banner", "| Vorx |  Version 9\n");
    EXPECT_EQ(vykconf::rescanDisk(), -602);
}

TEST_F(VykconfTool, RescanWithoutOutputFails) {
    installTool();
    toolAnswers("banner", kBanner40);
    // Silence after an accepted banner gives -1 here, whereas getDiskStatus() reports a silent
    // tool as -4.
    EXPECT_EQ(vykconf::rescanDisk(), -1);
}

// Windows may split an unquoted command line at its spaces and try "C:\Program" before the full
// path. The tool's folder has such a space, so the test notices if the path is passed without
// protection.
TEST_F(VykconfTool, AFileNamedLikeTheFirstWordOfTheToolsFolderIsNeverRun) {
    installTool();  // in "C:\Program Files\Agent\"
    toolAnswers("banner", kBanner40);
    toolAnswers("getconfig", report("Online|Online"));
    toolAnswers("rescan", "Rescan done\n");
    // A program planted as "C:\Program" notes every run.
    std::string planted = stor::platform::resolvePath("C:\\Program");
    std::ofstream(planted) << "#!/bin/sh\necho \"$@\" >> \"$STOR_ROOT/planted.log\"\n";
    // Without the execute permission the planted file could not run at all, and the final check
    // would pass without proving anything.
    std::filesystem::permissions(planted, std::filesystem::perms::owner_all);

    DiskStatus status{};
    EXPECT_EQ(vykconf::getDiskStatus(&status, sizeof status), 0);
    EXPECT_EQ(status.present, 0x03u);
    EXPECT_EQ(vykconf::rescanDisk(), 0);
    // Both calls run the banner first, which gives four lines: empty, getconfig, empty, rescan.
    EXPECT_EQ(toolCalls(), "\ngetconfig 1\n\nrescan 1\n");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/planted.log"));
}

TEST_F(VykconfTool, ReportsLargerThanThePipeAreReadWhole) {
    installTool();
    toolAnswers("banner", kBanner40);
    // The sizes are 20 KiB and 1 MiB. A child that fills its pipe blocks until someone reads, so
    // waiting for its end before reading would stall on such reports.
    for (size_t size : {size_t{20} << 10, size_t{1} << 20}) {
        SCOPED_TRACE(size);
        // Lines the parser passes over after the last device, up to the size.
        std::string text = report("Online (ONL)|Ready (RDY)|Defunct Disk Drive (DDD)|Rebuilding (RBL)");
        const std::string filler = "         Note                     : " + std::string(60, 'n') + "\n";
        while (text.size() < size) text += filler;
        toolAnswers("getconfig", text);
        DiskStatus status{};
        ASSERT_EQ(vykconf::getDiskStatus(&status, sizeof status), 0);
        EXPECT_EQ(status.present, 0x0Fu);
        EXPECT_EQ(status.ok, 0x0Bu);
        EXPECT_EQ(status.failed, 0x04u);
        EXPECT_EQ(status.rebuilding, 0x08u);
        // Read while the tool wrote it: nothing waited for a time-out.
        EXPECT_EQ(stor::seam::sleepTotal(), 0u);
    }
}

TEST_F(VykconfTool, AToolThatNeverEndsIsTerminated) {
    installTool();
    toolHangs("banner");
    // Keeps the real wait for the hanging child short, while the virtual clock goes through the
    // full time-outs.
    stor::platform::setChildRealWaitLimit(20);
    std::string output;
    // One command line, so the child is read or killed: the run ends, the clock having moved by all tries.
    EXPECT_EQ(vykconf::runTool(vykconf::toolPath(), "", output), vykconf::RunResult::NoOutput);
    // 14 tries of 120 s each make 1680 s of virtual time.
    EXPECT_GE(stor::seam::sleepTotal(), 14u * 120000u);
    // FreshRoot does not restore this limit, so the test does it. The checks above are EXPECTs,
    // which let the test get here even when they fail.
    stor::platform::setChildRealWaitLimit(3000);
}

TEST_F(VykconfTool, ExportsThroughTheLoader) {
    ::setenv("STOR_DLL_PATH", HOTPLUG_PLUGIN_DIR, 1);
    HMODULE plugin = LoadLibraryA("storage_vykconf.dll");
    ASSERT_NE(plugin, nullptr);
    // Going through void (*)() avoids the warning that compilers can give for a direct cast
    // between unlike function types.
    auto parse = reinterpret_cast<ParseResultProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(plugin, "ParseResult")));
    auto get = reinterpret_cast<GetDiskStatusProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(plugin, "GetDiskStatus")));
    ASSERT_NE(parse, nullptr);
    ASSERT_NE(get, nullptr);
    ASSERT_NE(GetProcAddress(plugin, "RescanDisk"), nullptr);

    // Loading made the permissions key.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\RAIDController\\Tzk\\UserPermissions", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    if (key) RegCloseKey(key);

    std::string text = report("Online|Online");
    DiskStatus status{};
    // ParseResult accepts a size of 0 and still fills the record, while GetDiskStatus below
    // refuses 8.
    EXPECT_EQ(parse(&status, 0, text.c_str(), static_cast<int>(text.size())), 0);
    EXPECT_EQ(status.present, 0x03u);
    EXPECT_EQ(parse(&status, 0, "", 0), -20);
    EXPECT_EQ(get(&status, 8), -1);
    EXPECT_EQ(get(&status, 16), -601);  // no agent service in this machine
    // The function pointers must not be used after this, since the library may be unloaded.
    FreeLibrary(plugin);
    ::unsetenv("STOR_DLL_PATH");
}

TEST_F(VykconfTool, DebugLogGoesToTheFileMarkerOnly) {
    std::string text = report("Online");
    DiskStatus status{};
    EXPECT_EQ(vykconf::parseResult(&status, 16, text.c_str(), static_cast<int>(text.size())), 0);
    // With no marker file, the parse above must not have created a log.
    std::FILE* none = stor::platform::fopen("c:\\debuginfo.txt", "r");
    EXPECT_EQ(none, nullptr);
    if (none) std::fclose(none);

    // The earlier call has already settled that nothing is logged. Forgetting that makes the next
    // call look for the marker again.
    vykconf::forgetForTests();
    std::FILE* marker = stor::platform::fopen("c:\\I_NEED_DEBUG_INTO_FILE.txt", "w");
    ASSERT_NE(marker, nullptr);
    std::fclose(marker);
    EXPECT_EQ(vykconf::parseResult(&status, 16, text.c_str(), static_cast<int>(text.size())), 0);
    EXPECT_EQ(vykconf::parseResult(&status, 16, "", 0), -20);
    vykconf::forgetForTests();  // closes the log
    std::FILE* log = stor::platform::fopen("c:\\debuginfo.txt", "r");
    ASSERT_NE(log, nullptr);
    std::string content;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, log)) content += buffer;
    std::fclose(log);
    EXPECT_NE(content.find(" | find a node!\n"), std::string::npos);
    EXPECT_NE(content.find(" | nDeviceNo = 0\n"), std::string::npos);
    // The entry shows the state code followed by the state text, so 5 stands for Online here too.
    EXPECT_NE(content.find(" | 5 Online\n"), std::string::npos);
    // This entry comes from the call with empty text, the one that returned -20.
    EXPECT_NE(content.find(" | buffer error!\n"), std::string::npos);
    EXPECT_NE(content.find(" | @@ Physical device information\n"), std::string::npos);
}

}  // namespace

#ifdef HOTPLUG_WITH_SIMULATORS
#include "sim/hotplug/Vykconf.h"

namespace {

namespace sim = stor::sim::hotplug;

// The plug-in against the simulated configuration tool: its banner, its report and its rescan.
TEST_F(VykconfTool, AgainstTheSimulatedTool) {
    setImagePath("\"C:\\Program Files\\Corvane\\agentsvc.exe\" -run");
    sim::installVykconf("C:\\Program Files\\Corvane\\");
    // Device 8 is marked new, so the tool leaves it out of its report until a rescan. The first
    // status call therefore sees just slots 0 to 3.
    sim::writeToolScenario(
        "controllers 1\nchannel 0 scsi\ndevice 0 0 ONL\ndevice 0 1 RDY\ndevice 0 2 DDD\ndevice 0 3 RBL\n"
        "device 0 8 HSP new\nlogical 1 5 OKY drives 0,0 0,1 0,2\n");
    DiskStatus status{};
    ASSERT_EQ(vykconf::getDiskStatus(&status, sizeof status), 0);
    EXPECT_EQ(status.present, 0x0Fu);
    EXPECT_EQ(status.ok, 0x0Bu);
    EXPECT_EQ(status.failed, 0x04u);
    EXPECT_EQ(status.rebuilding, 0x08u);

    // The disk put into device 8 shows once the tool has rescanned.
    EXPECT_EQ(vykconf::rescanDisk(), 0);
    EXPECT_EQ(sim::rescanCount(), 1);
    ASSERT_EQ(vykconf::getDiskStatus(&status, sizeof status), 0);
    // Device 8 takes slot 6, so 0x40 joins 0x0F.
    EXPECT_EQ(status.present, 0x4Fu);
    EXPECT_EQ(sim::readToolRuns(),
              (std::vector<std::string>{"", "getconfig 1", "", "rescan 1", "", "getconfig 1"}));

    const std::vector<std::pair<std::string, int>> failures = {
        {"version 5.0 1\n", -602},
        {"silent\n", -4},
        {"controllers 0\n", -5},
    };
    for (const auto& [scenario, result] : failures) {
        sim::writeToolScenario(scenario);
        EXPECT_EQ(vykconf::getDiskStatus(&status, sizeof status), result) << scenario;
    }
}

}  // namespace
#endif
