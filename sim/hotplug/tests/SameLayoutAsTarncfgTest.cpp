// The tool's report against tarncfg's own GETCONFIG report of the same hardware (tarncfg run as a process
// against the Tarn controller simulator's sample scenarios): the plug-in reads both the same way, so the
// two must agree to the character.
#include <gtest/gtest.h>

#if defined(HOTPLUGSIM_TARNCFG) && defined(HOTPLUGSIM_TARNSIM) && defined(HOTPLUGSIM_TARN_SCENARIOS)

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/hotplug/SimFiles.h"
#include "sim/hotplug/Vykconf.h"
#include "sim/hotplug/tests/TestRoot.h"

namespace hp = stor::sim::hotplug;
namespace fs = std::filesystem;

namespace {

// Single quotes keep spaces and shell characters in a path literal. The path itself must not
// contain a single quote.
std::string shellWord(const std::string& p) { return "'" + p + "'"; }

// tarncfg's "GETCONFIG 1" output against the Tarn simulator daemon serving `scenario` on a root of its own.
std::string tarncfgReport(const std::string& scenario) {
    // Problems come back as text in angle brackets rather than as exceptions, so the caller's
    // comparison fails and shows the reason.
    char pattern[] = "/tmp/hotplugsim-tarn-XXXXXX";
    if (!::mkdtemp(pattern)) return "<no root>";
    std::string root = pattern;
    // With exec the shell is replaced by the simulator, leaving no extra process between it and
    // pclose. Standard error joins the pipe, so a start-up message can arrive as the first line
    // too.
    std::string serve = "exec " + shellWord(HOTPLUGSIM_TARNSIM) + " --root " + shellWord(root) +
                        " --scenario " + shellWord(std::string(HOTPLUGSIM_TARN_SCENARIOS) + "/" + scenario) +
                        " 2>&1";
    FILE* daemon = ::popen(serve.c_str(), "r");
    char line[512] = {};
    std::string report = "<simulator did not start>";
    // Blocks until the simulator has printed a line or ended; only a first line containing
    // "serving" lets tarncfg run.
    if (daemon && std::fgets(line, sizeof line, daemon) &&
        std::string(line).find("serving") != std::string::npos) {
        std::string out = root + "/report.txt";
        // STOR_ROOT is set for this one command, so the test's own root stays in force in this
        // process. Input comes from /dev/null so that the tool cannot wait for a key.
        std::string run = "STOR_ROOT=" + shellWord(root) + " " + shellWord(HOTPLUGSIM_TARNCFG) +
                          " GETCONFIG 1 </dev/null >" + shellWord(out) + " 2>/dev/null";
        if (std::system(run.c_str()) == 0) report = hp::readWhole(out);
        // The simulator has to be told to stop before pclose, which waits for it to end and would
        // otherwise block forever.
        std::string stop =
            shellWord(HOTPLUGSIM_TARNSIM) + " --root " + shellWord(root) + " ctl stop >/dev/null 2>&1";
        if (std::system(stop.c_str()) != 0) ADD_FAILURE() << "the Tarn simulator did not stop";
    }
    if (daemon) ::pclose(daemon);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return report;
}

using SameLayoutAsTarncfg = hotplugsim_test::FreshRoot;

// Each case describes one set of hardware twice: as a sample file for the Tarn simulator and as
// scenario text for the simulated tool. Changing a sample file means changing the text here as
// well. The test exists only in builds that define all three HOTPLUGSIM_TARN macros.
TEST_F(SameLayoutAsTarncfg, ForTheSameHardware) {
    struct Case {
        const char* tarnScenario;
        const char* toolScenario;
    } cases[] = {
        {"scsi.txt",
         R"(channel 0 scsi speed=Ultra320 initiator=7
device 0 4 HSP speed=Ultra320 vendor=VEK model="VK73LP U320 DI" firmware=B100 serial=VK0A1236 cache=WB fru=FRU00000000
device 0 5 RDY speed=Ultra320 vendor=TARNSIM model="SIM146 DISK" firmware=0001 serial=SIM000500 sectors=143374744 cache=WB fru=none
device 0 0 ONL speed=Ultra320 vendor=VEK model="VK73LP U320 DI" firmware=B100 serial=VK0A1234 cache=WB fru=FRU-73-0001
device 0 1 ONL speed=Ultra320 vendor=VEK model="VK73LP U320 DI" firmware=B100 serial=VK0A1235 cache=WB fru=FRU-73-0001
device 0 2 ONL speed=Ultra320 vendor=SEAGATE model=HX36U320LW firmware=0003 serial=3KQ0AB12 sectors=35843670 cache=WB fru=none
device 0 3 ONL speed=Ultra320 vendor=SEAGATE model=HX36U320LW firmware=0003 serial=3KQ0AB12 sectors=35843670 cache=WB fru=none
logical 1 1 OKY name=System size=34731 drives 0,0 0,1
logical 2 0 OKY name=Scratch size=35001 stripe=64 drives 0,2 0,3
)"},
        {"sas.txt",
         R"(channel 0 sas
channel 1 sas
device 0 3 RDY speed="SATA 3.0 Gb/s" vendor=TARNSIM model="SIM80 SATA" serial=SA000011 wwn=5000EE0001A00051 sectors=156301488 cache=WB fru=none
device 0 0 ONL speed="SAS 3.0 Gb/s" vendor=SEAGATE model=HX146SAS15K serial=3LN0AA01 wwn=5000EE0001A00000 sectors=143374744 cache=WB fru=none
device 0 1 ONL speed="SAS 3.0 Gb/s" vendor=SEAGATE model=HX146SAS15K serial=3LN0AA02 wwn=5000EE0001A00010 sectors=143374744 cache=WB fru=none
device 1 2 HSP speed="SAS 3.0 Gb/s" vendor=SEAGATE model=HX146SAS15K serial=3LN0AA05 wwn=5000EE0001A00040 sectors=143374744 cache=WB fru=none
device 1 0 ONL speed="SAS 3.0 Gb/s" vendor=SEAGATE model=HX146SAS15K serial=3LN0AA03 wwn=5000EE0001A00020 sectors=143374744 cache=WB fru=none
device 1 1 ONL speed="SAS 3.0 Gb/s" vendor=SEAGATE model=HX146SAS15K serial=3LN0AA04 wwn=5000EE0001A00030 sectors=143374744 cache=WB fru=none
logical 1 10 OKY name=Data10 size=140014 stripe=32 drives 0,0 0,1 1,0 1,1
)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tarnScenario);
        // The tool's scenario goes to the fixture's root while tarncfgReport makes another, so
        // neither program sees the other's files.
        hp::writeToolScenario(c.toolScenario);
        auto run = hp::runVykconf({"getconfig", "1"});
        EXPECT_EQ(run.exitCode, 0);
        // The whole output is compared, including headings, blank lines and the closing message,
        // so a change of a single space in either report shows up.
        EXPECT_EQ(run.out, tarncfgReport(c.tarnScenario));
    }
}

}  // namespace

#endif
