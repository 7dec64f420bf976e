// The commands that change a controller, run as the program against the controller simulator's daemon with
// one controller request refused or failing: each either finishes or leaves the controller as it was, and
// says which step failed and why (never a bare "Command failed."), what it could not put back, and what a
// command done only in part left.
#include <gtest/gtest.h>

#if defined(TARNCFG_WITH_TARN_LIBRARY) && defined(TARNCFG_TARNSIM)

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tarncfg/tests/CommandOutcomes.h"
#include "tarncfg/tests/FourLogicalDrives.h"
#include "tarncfg/tests/SimulatorRun.h"

namespace {

// The lines of the daemon's state that name a drive ("drive channel=1 id=3 ...") or an array.
std::string stateLine(const std::string& state, const std::string& start) {
    std::istringstream lines(state);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(start, 0) == 0) return line;
    }
    return "";
}

// The hex text of the record a drive carries, as the state gives it ("" when empty or all zero).
std::string recordOf(const std::string& state, int channel, int id) {
    const std::string line =
        stateLine(state, "drive channel=" + std::to_string(channel) + " id=" + std::to_string(id) + " ");
    const size_t at = line.find(" record=");
    if (at == std::string::npos) return "";
    std::string hex = line.substr(at + 8);
    hex = hex.substr(0, hex.find(' '));
    return hex.find_first_not_of('0') == std::string::npos ? "" : hex;
}

// The drives and arrays of the state that do not take host I/O (a spare and the members of a new logical
// drive stay blocked once made), each by its first words.
std::vector<std::string> blocked(const std::string& state) {
    std::vector<std::string> found;
    std::istringstream lines(state);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" blocked=1") == std::string::npos) continue;
        found.push_back(line.substr(0, line.find(" lun=")).substr(0, line.find(" level=")));
    }
    return found;
}

// GETCONFIG's report of the logical drive with the name, without its number (numbers are given afresh by
// every run).
std::string logicalDriveReport(Simulator& sim, const std::string& name) {
    const std::string out = sim.tarncfg("GETCONFIG 1 LD").out;
    const size_t at = out.find("   Logical drive name             : " + name + "\n");
    if (at == std::string::npos) return "";
    const size_t next = out.find(" Logical drive number ", at);
    std::string report = out.substr(at, (next == std::string::npos ? out.find("\n\n", at) : next) - at);
    while (!report.empty() && report.back() == '\n') report.pop_back();
    return report;
}

// A deletion refused at any of its steps leaves the logical drive whole, with its drives, its records and its
// dedicated spare, and taking host I/O; the message names the step and the controller's answer.
TEST(FailedRequest, ARefusedDeletionLeavesTheLogicalDriveAsItWas) {
    const std::string deleted = "\nLogical drive ";
    const struct {
        const char* name;
        const char* command;
        const char* fault;
        std::string out;
    } cases[] = {
        {"System, its delete refused", "DELETE 1 LOGICALDRIVE 2 noprompt", "op=0xbb b1=2 path=000100",
         "2 could not be deleted at the controller's delete"},
        {"Data10, its delete refused", "DELETE 1 LOGICALDRIVE 3 noprompt", "op=0xbb b1=2 path=000101",
         "3 could not be deleted at the controller's delete"},
        {"Scratch0, its delete refused", "DELETE 1 LOGICALDRIVE 4 noprompt", "op=0xbb b1=2 path=000102",
         "4 could not be deleted at the controller's delete"},
        {"Vol, its unconfigure refused", "DELETE 1 LOGICALDRIVE 1 noprompt", "op=0x4a path=0001000007",
         "1 could not be deleted at the controller's delete"},
        {"System, its cache setting refused", "DELETE 1 LOGICALDRIVE 2 noprompt", "op=0x4c path=000100",
         "2 could not be deleted at setting its drives' write cache"},
        {"System, a member's record", "DELETE 1 LOGICALDRIVE 2 noprompt", "op=0x99 path=00010001",
         "2 could not be deleted at clearing the record of drive 0,1"},
        {"System, its spare released", "DELETE 1 LOGICALDRIVE 2 noprompt", "op=0xbd b1=2 path=0001000003",
         "2 could not be deleted at releasing its dedicated hot spare"},
    };
    // Each refusal leaves the controller as it was, so that the next case starts from the same state.
    FourLogicalDrives four("Deletion");
    Simulator& sim = four.sim;
    const std::string before = sim.tarncfg("GETCONFIG 1").out;
    const std::string records = sim.state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.control(std::string("fault kind=reject port=3 ") + c.fault + " times=1"));
        const Simulator::Result r = sim.tarncfg(c.command);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(
            r.out.find(deleted + c.out + ": the controller refused it (sense key 05h, ASC 00h, ASCQ 00h).\n"),
            std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("It is as it was"), std::string::npos) << r.out;
        EXPECT_EQ(sim.tarncfg("GETCONFIG 1").out, before);
        const std::string after = sim.state();
        EXPECT_EQ(blocked(after), blocked(records));
        for (int id : {0, 1, 2, 3, 4, 5}) EXPECT_EQ(recordOf(after, 0, id), recordOf(records, 0, id)) << id;
        for (int id : {0, 1, 3, 7}) EXPECT_EQ(recordOf(after, 1, id), recordOf(records, 1, id)) << id;
        ASSERT_TRUE(sim.control("clearfaults"));
    }
}

// Deleting an array releases its dedicated hot spare: a spare of an array that no longer exists serves
// nothing, and the drive is free again.
TEST(FailedRequest, DeletingAnArrayReleasesItsDedicatedSpare) {
    FourLogicalDrives four("DeleteSpare");
    Simulator& sim = four.sim;
    runScenarioCases(sim, {{"DELETE 1 LOGICALDRIVE 2 noprompt", 0, "\n" + kDone}});
    const std::string state = sim.state();
    EXPECT_EQ(stateLine(state, "drive channel=1 id=3 ").find(" spare="), std::string::npos) << state;
    EXPECT_EQ(recordOf(state, 1, 3), "");
    // The drive takes a new role at once.
    runScenarioCases(sim, {{"SETSTATE 1 1 3 HSP", 0, "\n" + kDone}});
}

// A reset that leaves a logical drive or a hot spare says so and fails; so does one on a controller whose
// read failed, which changes nothing.
TEST(FailedRequest, AResetDoneOnlyInPartSaysSo) {
    {
        FourLogicalDrives four("ResetDelete");
        Simulator& sim = four.sim;
        const std::string system = logicalDriveReport(sim, "System");
        const std::string before = sim.state();
        ASSERT_TRUE(sim.control("fault kind=reject port=3 op=0xbb b1=2 path=000100 times=1"));
        const Simulator::Result r = sim.tarncfg("SETCONFIG 1 DEFAULT noprompt");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("\nLogical drive 2 could not be deleted at the controller's delete"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("The controller now holds logical drive 2 \"System\" (RAID 1).\n"
                             "The configuration was reset only in part.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(logicalDriveReport(sim, "System"), system);
        // System and its drives take host I/O as before.
        const std::string after = sim.state();
        for (const char* line : {"array number=0 ", "drive channel=0 id=0 ", "drive channel=0 id=1 "}) {
            EXPECT_EQ(stateLine(after, line).find(" blocked=1"), stateLine(before, line).find(" blocked=1"))
                << line;
        }
    }
    {
        FourLogicalDrives four("ResetSpare");
        Simulator& sim = four.sim;
        ASSERT_TRUE(sim.control("fault kind=reject port=3 op=0xbd b1=2 path=0001000002 times=1"));
        const Simulator::Result r = sim.tarncfg("SETCONFIG 1 DEFAULT noprompt");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out,
                  kCount +
                      "\nHot spare drive 1,2 could not be returned to ready at the controller releasing the "
                      "spare: the controller refused it (sense key 05h, ASC 00h, ASCQ 00h).\n"
                      "The controller now holds hot spare drive 1,2.\n"
                      "The configuration was reset only in part.\n" +
                      kFailed);
    }
    {
        // The controller's configuration page refused at start-up: its logical drives are not in the view,
        // and a reset of that view would pass for whole. Nothing is done, and the message says why.
        FourLogicalDrives four("ResetUnread");
        Simulator& sim = four.sim;
        const std::string before = sim.tarncfg("GETCONFIG 1").out;
        ASSERT_TRUE(sim.control("fault kind=reject port=3 op=0x5a b2=0 times=1"));
        const Simulator::Result r = sim.tarncfg("SETCONFIG 1 DEFAULT noprompt");
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.out.find("could not be read"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Command completed successfully"), std::string::npos) << r.out;
        EXPECT_EQ(sim.tarncfg("GETCONFIG 1").out, before);
    }
}

// A creation that fails once the logical drive exists deletes it again and says so; the drives are free and
// carry no record of it.
TEST(FailedRequest, ACreationRefusedPartWayIsTakenBack) {
    const struct {
        const char* fault;
        std::string step;
    } cases[] = {
        {"op=0xbf", "starting its initialization"},
        {"op=0xa4", "setting its initialization priority"},
        {"op=0x4c", "setting its write cache"},
        {"op=0xbc", "defining its member drives"},
        {"op=0x99 path=0001000005", "writing the new logical drive's record to its drives"},
    };
    // Each taken back, so that the next case starts from the same state.
    FourLogicalDrives four("Creation");
    Simulator& sim = four.sim;
    const std::string before = sim.tarncfg("GETCONFIG 1").out;
    const std::vector<std::string> blockedBefore = blocked(sim.state());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(sim.control(std::string("fault kind=reject port=3 ") + c.fault + " times=1"));
        const Simulator::Result r = sim.tarncfg("CREATE 1 LOGICALDRIVE MAX 1 1,4 1,5 noprompt");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out.rfind(kCount + "\nCreating the logical drive failed at " + c.step +
                                  ": the controller refused it (sense key 05h, ASC 00h, ASCQ 00h).\n",
                              0),
                  0u)
            << r.out;
        EXPECT_EQ(sim.tarncfg("GETCONFIG 1").out, before);
        const std::string state = sim.state();
        EXPECT_EQ(recordOf(state, 1, 4), "");
        EXPECT_EQ(recordOf(state, 1, 5), "");
        EXPECT_EQ(blocked(state), blockedBefore);
        ASSERT_TRUE(sim.control("clearfaults"));
    }
}

// The spare and the records of its array change together or not at all, and a spare keeps its record until
// the controller has let it go.
TEST(FailedRequest, ASpareAndItsRecordsChangeTogether) {
    {
        FourLogicalDrives four("DedicatedRemoval");
        Simulator& sim = four.sim;
        const std::string records = sim.state();
        ASSERT_TRUE(sim.control("fault kind=reject port=3 op=0x99 path=0001000003 times=1"));
        const Simulator::Result r = sim.tarncfg("SETSTATE 1 1 3 RDY");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out,
                  kCount +
                      "\nReturning drive 1,3 to ready failed at clearing the spare's record: the controller "
                      "refused it (sense key 05h, ASC 00h, ASCQ 00h).\nNothing was changed.\n" +
                      kFailed);
        const std::string state = sim.state();
        for (int id : {0, 1}) EXPECT_EQ(recordOf(state, 0, id), recordOf(records, 0, id)) << id;
        EXPECT_EQ(recordOf(state, 1, 3), recordOf(records, 1, 3));
        // Nothing was left half done: the spare can be removed and given to System again.
        runScenarioCases(sim, {{"SETSTATE 1 1 3 RDY", 0, "\n" + kDone},
                               {"SETSTATE 1 1 3 HSP LOGICALDRIVE 2", 0, "\n" + kDone}});
    }
    {
        FourLogicalDrives four("GlobalSpares");
        Simulator& sim = four.sim;
        // Made a spare, the controller refusing to take it: the free drive carries no spare's record.
        ASSERT_TRUE(sim.control("fault kind=reject port=3 op=0xbd b1=1 times=1"));
        Simulator::Result r = sim.tarncfg("SETSTATE 1 1 4 HSP");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("Making drive 1,4 a hot spare failed at the controller making it a hot spare"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(recordOf(sim.state(), 1, 4), "");
        // Removed, the controller refusing to let it go: the spare keeps its record, so a backup still holds
        // it.
        runScenarioCases(sim, {{"SETSTATE 1 1 4 HSP", 0, "\n" + kDone}});
        const std::string spare = recordOf(sim.state(), 1, 4);
        ASSERT_NE(spare, "");
        ASSERT_TRUE(sim.control("fault kind=reject port=3 op=0xbd b1=2 path=0001000004 times=1"));
        r = sim.tarncfg("SETSTATE 1 1 4 RDY");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("Nothing was changed.\n"), std::string::npos) << r.out;
        EXPECT_EQ(recordOf(sim.state(), 1, 4), spare);
    }
}

// RESTORE keeps the controller's configuration before it deletes anything: when the file's cannot be written,
// or a logical drive cannot be deleted, the kept one is written back and the controller's holdings named.
TEST(FailedRequest, RestoreWritesBackTheConfigurationItKept) {
    const struct {
        const char* name;
        const char* fault;
        std::string said;
    } cases[] = {
        {"the first array definition refused", "op=0xbc times=1",
         "could not be written: record 1 (the RAID 1 \"System\" on 2 drives) failed at defining its member "
         "drives: "
         "the controller refused it (sense key 05h, ASC 00h, ASCQ 00h).\n"},
        {"Data10 cannot be deleted", "op=0xbb b1=2 path=000101 times=1",
         "was not written: the controller's configuration could not be deleted whole.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FourLogicalDrives four("RestoreKept");
        Simulator& sim = four.sim;
        const std::filesystem::path file = sim.root() / "four.cfg";
        runScenarioCases(sim, {{"BACKUP 1 " + quoted(file), 0, "\n" + kDone}});
        ASSERT_TRUE(sim.control(std::string("fault kind=reject port=3 ") + c.fault));
        const Simulator::Result r = sim.tarncfg("RESTORE 1 " + quoted(file) + " noprompt");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(
                      "The controller's previous configuration was written back.\nThe controller now holds "),
                  std::string::npos)
            << r.out;
        // Nothing was lost: four logical drives (the mirrors may still be clearing) and both spares, in one
        // report of the logical drives and the devices.
        const std::string config = sim.tarncfg("GETCONFIG 1").out;
        size_t logicalDrives = 0;
        for (size_t at = config.find(" Logical drive number "); at != std::string::npos;
             at = config.find(" Logical drive number ", at + 1))
            ++logicalDrives;
        EXPECT_EQ(logicalDrives, 4u) << config;
        size_t spares = 0;
        for (size_t at = config.find("Hot Spare (HSP)"); at != std::string::npos;
             at = config.find("Hot Spare (HSP)", at + 1))
            ++spares;
        EXPECT_EQ(spares, 2u) << config;
    }
}

// RESTORE names the real reason it cannot start: a controller whose every request fails cannot be read, and
// says so rather than that the backup came from another kind of controller.
TEST(FailedRequest, RestoreSaysWhyItCannotStart) {
    FourLogicalDrives four("RestoreUnread");
    Simulator& sim = four.sim;
    const std::filesystem::path file = sim.root() / "four.cfg";
    runScenarioCases(sim, {{"BACKUP 1 " + quoted(file), 0, "\n" + kDone}});
    for (const char* fault :
         {"fault kind=ioctl port=3 times=0", "fault kind=reject port=3 op=0x5a b2=0 times=0"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(sim.control(fault));
        const Simulator::Result r = sim.tarncfg("RESTORE 1 " + quoted(file) + " noprompt");
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.out.find("could not be read"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("does not read records"), std::string::npos) << r.out;
        ASSERT_TRUE(sim.control("clearfaults"));
    }
    EXPECT_NE(sim.tarncfg("GETCONFIG 1 AD").out.find("Logical drives/Offline/Critical: 4/0/0\n"),
              std::string::npos);
}

// A read that fails after the start names what could not be read and why; a report never shows a drive whose
// task could not be read as one without a task.
TEST(FailedRequest, AFailedReadIsNamedWithItsCause) {
    const std::string refused = "the controller refused it (sense key 05h, ASC 00h, ASCQ 00h).\n";
    const struct {
        const char* name;
        const char* fault;
        const char* arguments;
        std::string out;  // after the controller count line
    } cases[] = {
        // The start-up read reads System's task once; the report's read is the second.
        {"the task of a logical drive", "op=0x5a b2=0 path=000100 after=1", "GETSTATUS 1",
         "\nThe task of logical drive 2 could not be read: " + refused + kFailed},
        {"a command passed through to a drive", "op=0x25 path=0001000004",
         "PASSTHROUGH 1 1 4 read [ 25 00 00 00 00 00 00 00 00 00 ]",
         "\nSending the command to device 1,4 failed: " + refused + kFailed},
    };
    // Neither changes the controller: the cases share it.
    FourLogicalDrives four("FailedReads");
    Simulator& sim = four.sim;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.control(std::string("fault kind=reject port=3 times=1 ") + c.fault));
        const Simulator::Result r = sim.tarncfg(c.arguments);
        EXPECT_EQ(r.exitCode, 1);
        // What the command printed before it failed, then the failure.
        EXPECT_GE(r.out.size(), c.out.size());
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), c.out.size())), c.out) << r.out;
        ASSERT_TRUE(sim.control("clearfaults"));
    }
}

// A command that reads the configuration again after it changed the controller does not act on, or report
// success from, a read that left part of the controller out: it says what could not be read.
TEST(FailedRequest, ARereadThatLeftPartOutIsNotActedOn) {
    const std::string devicePageUnread =
        "The configuration could not be read completely:\n   Controller 1: physical-device page 0 could not be read: "
        "the request did not reach the controller (error 31); the devices it lists are not shown, nor the simple "
        "volumes on them, and logical drive numbers may be shifted.\n";
    const struct {
        const char* name;
        std::string fault;
        std::string arguments;  // "<file>" stands for a backup of the controller taken before
        std::vector<std::string> said;
    } cases[] = {
        // The new logical drive is array 3; the controller is read again to follow its initialization.
        {"CREATE's read to follow the new drive", "fault kind=ioctl port=3 op=0x5a b2=1 path=000103",
         "CREATE 1 LOGICALDRIVE SYNC INIT_METHOD quick MAX 1 1,4 1,5 noprompt",
         {"\nThe logical drive was created, but the configuration could not be read again whole: its "
          "initialization cannot be followed.\nThe configuration could not be read completely:\n   Controller 1: "
          "the record of logical drive 5 could not be read: the request did not reach the controller (error 31); "
          "the logical drive is not shown.\n" +
          kFailed}},
        // The start-up read reads the device page once; the reset's read after the deletions is the second.
        {"SETCONFIG's read after the deletions", "fault kind=ioctl port=3 op=0x5a b2=1 path=0000 after=1",
         "SETCONFIG 1 DEFAULT noprompt",
         {devicePageUnread +
              "The controller could not be read whole after the deletions: its hot spares were not returned to "
              "ready.\n",
          "The configuration was reset only in part.\n" + kFailed}},
        {"RESTORE's read after the deletions", "fault kind=ioctl port=3 op=0x5a b2=1 path=0000 after=1",
         "RESTORE 1 <file> noprompt",
         {devicePageUnread +
              "The controller could not be read whole after the deletions: its hot spares were not returned to "
              "ready.\n",
          "was not written: the controller's configuration could not be deleted whole.\n",
          "The controller's previous configuration was written back.\n"}},
        {"RESTORE's read before it writes", "fault kind=ioctl port=3 op=0x5a b2=1 path=0000 after=2",
         "RESTORE 1 <file> noprompt",
         {devicePageUnread, "was not written: the controller could not be read whole after the deletions.\n",
          "The controller's previous configuration was written back.\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FourLogicalDrives four("Reread");
        Simulator& sim = four.sim;
        const std::filesystem::path file = sim.root() / "four.cfg";
        std::string arguments = c.arguments;
        if (const size_t at = arguments.find("<file>"); at != std::string::npos) {
            runScenarioCases(sim, {{"BACKUP 1 " + quoted(file), 0, "\n" + kDone}});
            arguments.replace(at, 6, quoted(file));
        }
        ASSERT_TRUE(sim.control(c.fault));
        const Simulator::Result r = sim.tarncfg(arguments);
        EXPECT_EQ(r.exitCode, 1);
        size_t at = 0;
        for (const std::string& line : c.said) {
            at = r.out.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\nin\n" << r.out;
            if (at == std::string::npos) break;
        }
    }
}

// The per-array limit of dedicated spares counts only the spares of that array, not the global ones.
TEST(FailedRequest, AGlobalSpareDoesNotCountAgainstTheArraysLimit) {
    std::string text = fourLogicalDrivesScenario();
    text.replace(text.find("arrayspares=2"), 13, "arrayspares=1");
    FourLogicalDrives four("ArrayLimit", text, false);
    runScenarioCases(four.sim, {{"SETSTATE 1 1 2 HSP", 0, "\n" + kDone},
                                {"SETSTATE 1 1 3 HSP LOGICALDRIVE 2", 0, "\n" + kDone}});
}

// Nor do dedicated spares count against the limit of global spares: with two global spares allowed, one
// global and one dedicated spare leave room for a second global one, and only a third is refused (by the
// library, which counts the global spares), changing nothing.
TEST(FailedRequest, ADedicatedSpareDoesNotCountAgainstTheGlobalLimit) {
    std::string text = fourLogicalDrivesScenario();
    text.replace(text.find("globalspares=4"), 14, "globalspares=2");
    FourLogicalDrives four("GlobalLimit", text);
    Simulator& sim = four.sim;
    runScenarioCases(sim, {{"SETSTATE 1 1 4 HSP", 0, "\n" + kDone},
                           {"SETSTATE 1 1 5 HSP", 2,
                            "\nThe maximum number of spares allowed for this controller\nhave already been "
                            "configured.\n\n" +
                                kAborted}});
    EXPECT_EQ(recordOf(sim.state(), 1, 5), "");
}

}  // namespace

#endif
