// The program against the controller simulator's daemon while one request of its start-up read fails: a
// logical drive's number never leads a command to another logical drive, a command that acts on the
// configuration does not run on a tree that lacks part of it, and a report says what it could not read.
#include <gtest/gtest.h>

#if defined(TARNCFG_WITH_TARN_LIBRARY) && defined(TARNCFG_TARNSIM)

#include <initializer_list>
#include <string>

#include "tarncfg/tests/CommandOutcomes.h"
#include "tarncfg/tests/FourLogicalDrives.h"
#include "tarncfg/tests/SimulatorRun.h"

namespace {

// Requests of the start-up read, each failing once.
const std::string kSystemRecord = "fault kind=ioctl port=3 op=0x5a b2=1 path=000100";
const std::string kDevicePage = "fault kind=ioctl port=3 op=0x5a b2=1 path=0000";
const std::string kMemberRecord = "fault kind=reject port=3 op=0x98 path=00010000";  // System's member 0,0

const std::string kUnread = "The configuration could not be read completely:\n   Controller 1: ";
const std::string kNotDelivered = ": the request did not reach the controller (error 31); ";
const std::string kSystemUnread =
    kUnread + "the record of logical drive 2 could not be read" + kNotDelivered + "the logical drive is not shown.\n";
const std::string kDevicesUnread = kUnread + "physical-device page 0 could not be read" + kNotDelivered +
                                   "the devices it lists are not shown, nor the simple volumes on them, and logical "
                                   "drive numbers may be shifted.\n";
const std::string kMemberUnread = kUnread +
                                  "the record on device 0,0 could not be read: the controller refused it (sense key "
                                  "05h, ASC 00h, ASCQ 00h); it is not shown as a member of logical drive 2.\n";

const std::string kNotRun =
    "\nThe command was not run: it needs the whole configuration, and part of it could not be read.\n" + kAborted;
const std::string kIncomplete = "\nCommand completed, but the configuration it reports is incomplete.\n";

const std::string kSeparator = std::string(70, '-') + "\n";
const std::string kLogicalDrives = "\n" + kSeparator + "Logical drive information\n" + kSeparator;
const std::string kVol =
    " Logical drive number 1\n"
    "   Logical drive name             : Vol\n"
    "   Status of logical drive        : Okay (OKY)\n"
    "   RAID level                     : Simple volume\n"
    "   Size (in MB)                   : 70007\n"
    "   Drive(s) (Channel,Device)      : 1,7\n";
const std::string kSystemOn0001 =
    " Logical drive number 2\n"
    "   Logical drive name             : System\n"
    "   Status of logical drive        : Okay (OKY)\n"
    "   RAID level                     : 1\n"
    "   Size (in MB)                   : 70007\n"
    "   Drive(s) (Channel,Device)      : 0,1\n";
const std::string kData10 =
    " Logical drive number 3\n"
    "   Logical drive name             : Data10\n"
    "   Status of logical drive        : Okay (OKY)\n"
    "   RAID level                     : 10\n"
    "   Size (in MB)                   : 140014\n"
    "   Number of chunks               : 4\n"
    "   Stripe-unit size               : 32 KB\n"
    "   Stripe order (Channel,Device)  : 0,2 0,3 0,4 0,5\n";
const std::string kScratch0 =
    " Logical drive number 4\n"
    "   Logical drive name             : Scratch0\n"
    "   Status of logical drive        : Okay (OKY)\n"
    "   RAID level                     : 0\n"
    "   Size (in MB)                   : 140014\n"
    "   Number of chunks               : 2\n"
    "   Stripe-unit size               : 64 KB\n"
    "   Stripe order (Channel,Device)  : 1,0 1,1\n";

struct IncompleteCase {
    const char* name;
    std::string fault;
    std::string arguments;
    int exitCode;
    std::string out;  // after the controller count line
};

// The cases on one simulator, each run with its fault: every case must leave the controller exactly as it
// was (which the next case relies on), the fault spent by the run.
void runIncompleteCases(const std::string& name, std::initializer_list<IncompleteCase> cases) {
    FourLogicalDrives four(name);
    Simulator& sim = four.sim;
    const std::string before = sim.state();
    ASSERT_NE(before, "");
    for (const IncompleteCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.control(c.fault));
        const Simulator::Result r = sim.tarncfg(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, kCount + c.out);
        ASSERT_TRUE(sim.control("clearfaults"));
        ASSERT_EQ(sim.state(), before) << "the controller changed";
    }
}

// A command that acts on what the tree shows does not run on a tree that lacks part of the controller.
TEST(IncompleteReadScenario, CommandsOnAnIncompleteConfiguration) {
    runIncompleteCases(
        "Commands",
        {
            // Without System's record, LD 2 would be Data10 and LD 1 System, without the device page LD 1
            // System.
            {"DeleteWithoutAnArrayRecord", kSystemRecord, "DELETE 1 LOGICALDRIVE 2 noprompt", 2,
             kSystemUnread + kNotRun},
            {"SpareWithoutAnArrayRecord", kSystemRecord, "SETSTATE 1 1 4 HSP LOGICALDRIVE 2", 2,
             kSystemUnread + kNotRun},
            {"DeleteOfAnotherDriveWithoutAnArrayRecord", kSystemRecord, "DELETE 1 LOGICALDRIVE 3 noprompt", 2,
             kSystemUnread + kNotRun},
            {"CreateWithoutAnArrayRecord", kSystemRecord, "CREATE 1 LOGICALDRIVE NAME New MAX 1 1,4 1,5 noprompt", 2,
             kSystemUnread + kNotRun},
            {"ResetWithoutAnArrayRecord", kSystemRecord, "SETCONFIG 1 DEFAULT noprompt", 2, kSystemUnread + kNotRun},
            {"DeleteWithoutTheDevicePage", kDevicePage, "DELETE 1 LOGICALDRIVE 1 noprompt", 2,
             kDevicesUnread + kNotRun},
            {"SpareWithoutAMemberRecord", kMemberRecord, "SETSTATE 1 1 4 HSP LOGICALDRIVE 2", 2,
             kMemberUnread + kNotRun},
        });
}

// A report runs, keeps every logical drive's own number and does not pass for whole.
TEST(IncompleteReadScenario, ReportsOfAnIncompleteConfiguration) {
    runIncompleteCases(
        "Reports",
        {
            {"ReportWithoutAnArrayRecord", kSystemRecord, "GETCONFIG 1 LD", 1,
             kSystemUnread + kLogicalDrives + kVol + kData10 + kScratch0 + "\n" + kIncomplete},
            {"ReportWithoutAMemberRecord", kMemberRecord, "GETCONFIG 1 LD", 1,
             kMemberUnread + kLogicalDrives + kVol + kSystemOn0001 + kData10 + kScratch0 + "\n" + kIncomplete},
            {"ReportWithoutTheDevicePage", kDevicePage, "GETCONFIG 1 AD", 1,
             kDevicesUnread + "\n" + kSeparator + "Controller information\n" + kSeparator +
                 "   Controller Status              : OK\n"
                 "   Channel description            : Unknown\n"
                 "   Defunct disk drive count       : 0\n"
                 "   Logical drives/Offline/Critical: 3/0/0\n\n" +
                 kIncomplete},
            {"StatusWithoutAnArrayRecord", kSystemRecord, "GETSTATUS 1", 1,
             kSystemUnread + "\n   Current operation              : None\n" + kIncomplete},
        });
}

// GETXML reads the configuration again itself: the XML of what it could read, then what it could not.
TEST(IncompleteReadScenario, XmlOfAnIncompleteConfiguration) {
    FourLogicalDrives four("XmlIncomplete");
    Simulator& sim = four.sim;
    ASSERT_TRUE(sim.control(kSystemRecord + " times=2"));
    const Simulator::Result r = sim.tarncfg("GETXML");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind(kCount + kSystemUnread + "\n<System>", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("name=\"System\""), std::string::npos) << r.out;
    const std::string end = "</System>\n\n" + kSystemUnread + kFailed;
    EXPECT_EQ(r.out.compare(r.out.size() - std::min(r.out.size(), end.size()), end.size(), end), 0) << r.out;
}

}  // namespace

#endif
