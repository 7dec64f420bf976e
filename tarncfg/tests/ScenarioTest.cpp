// tarncfg run as a process against the controller simulator's daemon: the GETCONFIG report of a parallel
// SCSI and of a SAS controller, section by section, from the simulator's sample scenarios.
#include <gtest/gtest.h>

#if defined(TARNCFG_WITH_TARN_LIBRARY) && defined(TARNCFG_TARNSIM)

#include <string>

#include "tarncfg/tests/CommandOutcomes.h"
#include "tarncfg/tests/SimulatorRun.h"

namespace {

// Each section constant is one complete block of the report, from its dashed rule to the blank
// line that closes it. Because the closing blank line belongs to the section, the constants can be
// joined with plain + to form the full report. The 2/0/0 has to agree with kScsiLogical, which
// lists two logical drives, both Okay.
const std::string kScsiController =
    "----------------------------------------------------------------------\n"
    "Controller information\n"
    "----------------------------------------------------------------------\n"
    "   Controller Status              : OK\n"
    "   Channel description            : SCSI\n"
    "   Defunct disk drive count       : 0\n"
    "   Logical drives/Offline/Critical: 2/0/0\n"
    "\n";

// The two RAID levels use different layouts: the RAID 1 drive has a single "Drive(s)" line, while
// the RAID 0 drive lists chunks, stripe-unit size and stripe order. The sizes are not plain member
// sums. The mirror shows 34731 where its members show 34732, and the stripe shows 35001 where 2 x
// 17501 would be 35002, so a changed scenario needs its sizes taken from a real run.
const std::string kScsiLogical =
    "----------------------------------------------------------------------\n"
    "Logical drive information\n"
    "----------------------------------------------------------------------\n"
    " Logical drive number 1\n"
    "   Logical drive name             : System\n"
    "   Status of logical drive        : Okay (OKY)\n"
    "   RAID level                     : 1\n"
    "   Size (in MB)                   : 34731\n"
    "   Drive(s) (Channel,Device)      : 0,0 0,1\n"
    " Logical drive number 2\n"
    "   Logical drive name             : Scratch\n"
    "   Status of logical drive        : Okay (OKY)\n"
    "   RAID level                     : 0\n"
    "   Size (in MB)                   : 35001\n"
    "   Number of chunks               : 2\n"
    "   Stripe-unit size               : 64 KB\n"
    "   Stripe order (Channel,Device)  : 0,2 0,3\n"
    "\n";

// Drives are not in device order: the spare #4 and the ready #5 come before #0 to #3, the members
// named in kScsiLogical. The comparison is exact, so this order is part of what is tested. Here
// the device number is the second half of the channel,device address, under a channel heading.
// Megabytes are sectors divided by 2048 and cut, not rounded: 71132960 / 2048 is 34732.9 and
// prints as 34732.
const std::string kScsiPhysical =
    "----------------------------------------------------------------------\n"
    "Physical device information\n"
    "----------------------------------------------------------------------\n"
    "   Channel #0:\n"
    "      Transfer Speed              : Ultra320\n"
    "      Initiator at SCSI ID 7\n"
    "      Device #4\n"
    "         Device is a Hard drive\n"
    "         State                    : Hot Spare (HSP)\n"
    "         Transfer Speed           : Ultra320\n"
    "         Vendor                   : VEK\n"
    "         Model                    : VK73LP U320 DI\n"
    "         Firmware                 : B100\n"
    "         Serial number            : VK0A1236\n"
    "         Size (in MB)/(in sectors): 34732/71132960\n"
    "         Write Cache              : Write back (WB)\n"
    "         FRU                      : FRU00000000\n"
    "         PFA                      : No\n"
    "      Device #5\n"
    "         Device is a Hard drive\n"
    "         State                    : Ready (RDY)\n"
    "         Transfer Speed           : Ultra320\n"
    "         Vendor                   : TARNSIM\n"
    "         Model                    : SIM146 DISK\n"
    "         Firmware                 : 0001\n"
    "         Serial number            : SIM000500\n"
    "         Size (in MB)/(in sectors): 70007/143374744\n"
    "         Write Cache              : Write back (WB)\n"
    "         FRU                      : none\n"
    "         PFA                      : No\n"
    "      Device #0\n"
    "         Device is a Hard drive\n"
    "         State                    : Online (ONL)\n"
    "         Transfer Speed           : Ultra320\n"
    "         Vendor                   : VEK\n"
    "         Model                    : VK73LP U320 DI\n"
    "         Firmware                 : B100\n"
    "         Serial number            : VK0A1234\n"
    "         Size (in MB)/(in sectors): 34732/71132960\n"
    "         Write Cache              : Write back (WB)\n"
    "         FRU                      : FRU-73-0001\n"
    "         PFA                      : No\n"
    "      Device #1\n"
    "         Device is a Hard drive\n"
    "         State                    : Online (ONL)\n"
    "         Transfer Speed           : Ultra320\n"
    "         Vendor                   : VEK\n"
    "         Model                    : VK73LP U320 DI\n"
    "         Firmware                 : B100\n"
    "         Serial number            : VK0A1235\n"
    "         Size (in MB)/(in sectors): 34732/71132960\n"
    "         Write Cache              : Write back (WB)\n"
    "         FRU                      : FRU-73-0001\n"
    "         PFA                      : No\n"
    "      Device #2\n"
    "         Device is a Hard drive\n"
    "         State                    : Online (ONL)\n"
    "         Transfer Speed           : Ultra320\n"
    "         Vendor                   : SEAGATE\n"
    "         Model                    : HX36U320LW\n"
    "         Firmware                 : 0003\n"
    "         Serial number            : 3KQ0AB12\n"
    "         Size (in MB)/(in sectors): 17501/35843670\n"
    "         Write Cache              : Write back (WB)\n"
    "         FRU                      : none\n"
    "         PFA                      : No\n"
    "      Device #3\n"
    "         Device is a Hard drive\n"
    "         State                    : Online (ONL)\n"
    "         Transfer Speed           : Ultra320\n"
    "         Vendor                   : SEAGATE\n"
    "         Model                    : HX36U320LW\n"
    "         Firmware                 : 0003\n"
    "         Serial number            : 3KQ0AB12\n"
    "         Size (in MB)/(in sectors): 17501/35843670\n"
    "         Write Cache              : Write back (WB)\n"
    "         FRU                      : none\n"
    "         PFA                      : No\n"
    "\n";

// This differs from the SCSI section in two values only, the channel description and the logical
// drive counts. The 1/0/0 has to agree with the single drive in kSasLogical.
const std::string kSasController =
    "----------------------------------------------------------------------\n"
    "Controller information\n"
    "----------------------------------------------------------------------\n"
    "   Controller Status              : OK\n"
    "   Channel description            : SAS/SATA\n"
    "   Defunct disk drive count       : 0\n"
    "   Logical drives/Offline/Critical: 1/0/0\n"
    "\n";

// RAID 10 takes the striped layout, like the RAID 0 drive of the SCSI sample, and its stripe order
// runs across both channels. Half of the four members hold copies, so the size is 2 x 70007 =
// 140014.
const std::string kSasLogical =
    "----------------------------------------------------------------------\n"
    "Logical drive information\n"
    "----------------------------------------------------------------------\n"
    " Logical drive number 1\n"
    "   Logical drive name             : Data10\n"
    "   Status of logical drive        : Okay (OKY)\n"
    "   RAID level                     : 10\n"
    "   Size (in MB)                   : 140014\n"
    "   Number of chunks               : 4\n"
    "   Stripe-unit size               : 32 KB\n"
    "   Stripe order (Channel,Device)  : 0,0 0,1 1,0 1,1\n"
    "\n";

// The SAS layout has no channel headings. "Device #" is a running number over both channels, and
// the address is in "Reported Channel,Device": Device #4 is the drive at 1,0. Within each channel
// the drives outside the array come first, so 0,3 precedes 0,0 and 0,1, and the spare 1,2 precedes
// 1,0 and 1,1. Unlike the SCSI section, each drive also has a world-wide name line.
const std::string kSasPhysical =
    "----------------------------------------------------------------------\n"
    "Physical device information\n"
    "----------------------------------------------------------------------\n"
    "      Device #0\n"
    "         Device is a Hard drive\n"
    "         State                    : Ready (RDY)\n"
    "         Transfer Speed           : SATA 3.0 Gb/s\n"
    "         Reported Channel,Device  : 0,3\n"
    "         Vendor                   : TARNSIM\n"
    "         Model                    : SIM80 SATA\n"
    "         Firmware                 : 0001\n"
    "         Serial number            : SA000011\n"
    "         World-wide name          : 5000EE0001A00051\n"
    "         Size (in MB)/(in sectors): 76319/156301488\n"
    "         Write Cache              : Write back (WB)\n"
    "         FRU                      : none\n"
    "         PFA                      : No\n"
    "      Device #1\n"
    "         Device is a Hard drive\n"
    "         State                    : Online (ONL)\n"
    "         Transfer Speed           : SAS 3.0 Gb/s\n"
    "         Reported Channel,Device  : 0,0\n"
    "         Vendor                   : SEAGATE\n"
    "         Model                    : HX146SAS15K\n"
    "         Firmware                 : 0001\n"
    "         Serial number            : 3LN0AA01\n"
    "         World-wide name          : 5000EE0001A00000\n"
    "         Size (in MB)/(in sectors): 70007/143374744\n"
    "         Write Cache              : Write back (WB)\n"
    "         FRU                      : none\n"
    "         PFA                      : No\n"
    "      Device #2\n"
    "         Device is a Hard drive\n"
    "         State                    : Online (ONL)\n"
    "         Transfer Speed           : SAS 3.0 Gb/s\n"
    "         Reported Channel,Device  : 0,1\n"
    "         Vendor                   : SEAGATE\n"
    "         Model                    : HX146SAS15K\n"
    "         Firmware                 : 0001\n"
    "         Serial number            : 3LN0AA02\n"
    "         World-wide name          : 5000EE0001A00010\n"
    "         Size (in MB)/(in sectors): 70007/143374744\n"
    "         Write Cache              : Write back (WB)\n"
    "         FRU                      : none\n"
    "         PFA                      : No\n"
    "      Device #3\n"
    "         Device is a Hard drive\n"
    "         State                    : Hot Spare (HSP)\n"
    "         Transfer Speed           : SAS 3.0 Gb/s\n"
    "         Reported Channel,Device  : 1,2\n"
    "         Vendor                   : SEAGATE\n"
    "         Model                    : HX146SAS15K\n"
    "         Firmware                 : 0001\n"
    "         Serial number            : 3LN0AA05\n"
    "         World-wide name          : 5000EE0001A00040\n"
    "         Size (in MB)/(in sectors): 70007/143374744\n"
    "         Write Cache              : Write back (WB)\n"
    "         FRU                      : none\n"
    "         PFA                      : No\n"
    "      Device #4\n"
    "         Device is a Hard drive\n"
    "         State                    : Online (ONL)\n"
    "         Transfer Speed           : SAS 3.0 Gb/s\n"
    "         Reported Channel,Device  : 1,0\n"
    "         Vendor                   : SEAGATE\n"
    "         Model                    : HX146SAS15K\n"
    "         Firmware                 : 0001\n"
    "         Serial number            : 3LN0AA03\n"
    "         World-wide name          : 5000EE0001A00020\n"
    "         Size (in MB)/(in sectors): 70007/143374744\n"
    "         Write Cache              : Write back (WB)\n"
    "         FRU                      : none\n"
    "         PFA                      : No\n"
    "      Device #5\n"
    "         Device is a Hard drive\n"
    "         State                    : Online (ONL)\n"
    "         Transfer Speed           : SAS 3.0 Gb/s\n"
    "         Reported Channel,Device  : 1,1\n"
    "         Vendor                   : SEAGATE\n"
    "         Model                    : HX146SAS15K\n"
    "         Firmware                 : 0001\n"
    "         Serial number            : 3LN0AA04\n"
    "         World-wide name          : 5000EE0001A00030\n"
    "         Size (in MB)/(in sectors): 70007/143374744\n"
    "         Write Cache              : Write back (WB)\n"
    "         FRU                      : none\n"
    "         PFA                      : No\n"
    "\n";

// The second newline is the blank line between the controller count and the first section. The
// failing runs in ScenarioFrame search for the count line with one newline only.
const std::string kHead = "Controllers found: 1\n\n";
// SimulatorRun.h declares another ScenarioCase, with other fields, at global scope. Inside this
// unnamed namespace the local type hides it, so code using this one has to stay within the
// namespace; outside, the plain name would be ambiguous.
struct ScenarioCase {
    // Serves both as the last part of the test's name and in the name of the simulator's root
    // directory. It must therefore be unique in the table and hold only letters, digits and
    // underscores, as GoogleTest demands of parameter names.
    const char* name;
    // A file name relative to the TARNCFG_SCENARIOS directory, to which the Simulator joins it.
    const char* scenario;
    // The section word put after "GETCONFIG 1 ". When empty, the command line just ends in a
    // space, which the shell drops, so the program gets no section word at all.
    const char* option;
    // Only the sections; the test itself adds kHead before them and kDone after them.
    std::string report;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScenarioCase. Without it a parameter would be printed as raw bytes, pointers included, which
// change from run to run.
void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.name; }

// The fixture holds no state of its own. Each case builds its own Simulator, so the cases share
// neither a daemon nor a machine root.
class ScenarioReport : public testing::TestWithParam<ScenarioCase> {};

TEST_P(ScenarioReport, MatchesTheGolden) {
    const ScenarioCase& c = GetParam();
    // The constructor clears the root directory, starts the daemon and blocks until its first
    // output line arrives, so once it returns the banner tells whether the daemon is up.
    Simulator sim(c.scenario, c.name);
    // Without a daemon the comparisons below would only add noise, so the test stops here. The
    // daemon's standard error is joined to its output, so the banner may carry the reason. The
    // destructor still runs on this path and can add a failure of its own if the daemon does not
    // take "stop".
    ASSERT_TRUE(sim.serving()) << sim.banner();
    Simulator::Result r = sim.tarncfg(std::string("GETCONFIG 1 ") + c.option);
    // A program ended by a signal gives -1 here, so a crash is not mistaken for an exit code.
    EXPECT_EQ(r.exitCode, 0);
    // The whole output is compared, not searched: for ScsiAD it is the count line, a blank line,
    // the controller section and kDone. An extra line or a changed column width fails the case.
    EXPECT_EQ(r.out, kHead + c.report + kDone);
    EXPECT_EQ(r.err, "");
}

// The SCSI rows give the section word in upper case and the SAS rows in lower case, so both
// spellings are covered. SasAL gives no word and expects the same three sections that AL yields in
// ScsiAL. The lambda turns the name field into the test's suffix, as in
// Simulator/ScenarioReport.MatchesTheGolden/ScsiAD.
INSTANTIATE_TEST_SUITE_P(
    Simulator, ScenarioReport,
    testing::Values(
        ScenarioCase{"ScsiAD", "scsi.txt", "AD", kScsiController},
        ScenarioCase{"ScsiLD", "scsi.txt", "LD", kScsiLogical},
        ScenarioCase{"ScsiPD", "scsi.txt", "PD", kScsiPhysical},
        ScenarioCase{"ScsiAL", "scsi.txt", "AL", kScsiController + kScsiLogical + kScsiPhysical},
        ScenarioCase{"SasAD", "sas.txt", "ad", kSasController},
        ScenarioCase{"SasLD", "sas.txt", "ld", kSasLogical},
        ScenarioCase{"SasPD", "sas.txt", "pd", kSasPhysical},
        ScenarioCase{"SasAL", "sas.txt", "", kSasController + kSasLogical + kSasPhysical}),
    [](const testing::TestParamInfo<ScenarioCase>& info) { return std::string(info.param.name); });

// One daemon serves all the runs of this test, and each run overwrites the captured output files
// of the one before.
TEST(ScenarioFrame, InvalidControllerAndEcho) {
    Simulator sim("sas.txt", "InvalidController");
    ASSERT_TRUE(sim.serving()) << sim.banner();
    // The first row is a well-formed number with no such controller: the count line is still
    // printed and the error goes to standard error. The second is 2^32 + 1, which would wrap to
    // the valid controller 1 if cut to 32 bits, so it has to end in the usage text. The third has
    // an unknown section word followed by valid words, and gets the usage text too.
    struct {
        const char* arguments;
        int exitCode;
        // Despite the name, this text may stand anywhere in the output.
        const char* outEnd;
        const char* err;
    } cases[] = {
        {"GETCONFIG 2", 1, "Controllers found: 1\n", "Invalid controller number.\n"},
        {"GETCONFIG 4294967297", 1, " Usage: GETCONFIG", ""},
        {"GETCONFIG 1 xx noprompt ECHO", 1, " Usage: GETCONFIG", ""},
    };
    // These are EXPECT checks with the arguments as their message, so one failing row is
    // identified and the remaining rows still run.
    for (const auto& c : cases) {
        Simulator::Result r = sim.tarncfg(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.arguments;
        EXPECT_NE(r.out.find(c.outEnd), std::string::npos) << c.arguments << "\n" << r.out;
        EXPECT_EQ(r.err, c.err) << c.arguments;
    }
    // ECHO makes the program print its command line ahead of the report.
    Simulator::Result echoed = sim.tarncfg("GETCONFIG 1 AD noprompt ECHO");
    EXPECT_EQ(echoed.exitCode, 0);
    // The echoed line leaves out the word ECHO itself but keeps the space before it, hence
    // "noprompt " before the newline. The search starts at the space before GETCONFIG, so whatever
    // the program prints ahead of that is left open.
    EXPECT_NE(echoed.out.find(" GETCONFIG 1 AD noprompt \nControllers found: 1\n"), std::string::npos)
        << echoed.out;
}

}  // namespace

#endif
