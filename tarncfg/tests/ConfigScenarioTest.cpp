// CREATE, DELETE, SETCONFIG, RESTORE and GETXML run as the program against the controller simulator's
// daemon: the checks CREATE makes on the controller's own tree before it sends anything, and what a deletion
// or a reset leaves on the simulated controller.
#include <gtest/gtest.h>

#if defined(TARNCFG_WITH_TARN_LIBRARY) && defined(TARNCFG_TARNSIM)

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tarncfg/CommandTexts.h"
#include "tarncfg/tests/CommandOutcomes.h"
#include "tarncfg/tests/SimulatorRun.h"

namespace {

// The parallel-SCSI sample: a mirror "System" (logical drive 1) on 0,0 and 0,1, a stripe (2) on 0,2 and 0,3,
// a global hot spare at 0,4 and a ready drive at 0,5.
TEST(ConfigScenario, ChecksBeforeTheControllerIsAsked) {
    Simulator sim("scsi.txt", "Checks");
    ASSERT_TRUE(sim.serving()) << sim.banner();
    runScenarioCases(
        sim, {
                 {"CREATE 1 LOGICALDRIVE MAX 1 0,5 0,4", 2,
                  "\nA selected hard drive is not available for use.\n" + kAborted},
                 {"CREATE 1 LOGICALDRIVE MAX 5 0,5 0,2", 2,
                  "\nIncorrect number of disks for the requested RAID type.\n" + kAborted},
                 {"CREATE 1 LOGICALDRIVE NAME system MAX 1 0,5 0,2", 1,
                  "\nThere exists another logical drive with that name.\n\n" + std::string(kUsageCreate)},
                 {"DELETE 1 LOGICALDRIVE 3", 2, "\nLogical drive does not exist.\n" + kAborted},
                 // No answer on standard input: nothing is deleted.
                 {"RESTORE 1 /no/such/file", 2,
                  "\nWARNING: All data and partitions on all configured logical drives will be lost!\n"
                  "Do you wish to continue?\nPress y, then ENTER to continue or press ENTER to abort: ?" +
                      kAborted},
                 {"SETCONFIG 1 DEFAULT", 2,
                  "\nWARNING: All data and partitions on all configured logical drives will be lost!\n"
                  "Do you wish to continue?\nPress y, then ENTER to continue or press ENTER to abort: ?" +
                      kAborted},
             });
    // Both logical drives are still there.
    Simulator::Result config = sim.tarncfg("GETCONFIG 1 AD");
    EXPECT_NE(config.out.find("Logical drives/Offline/Critical: 2/0/0\n"), std::string::npos) << config.out;
}

TEST(ConfigScenario, DeleteThenReset) {
    Simulator sim("scsi.txt", "DeleteReset");
    ASSERT_TRUE(sim.serving()) << sim.banner();

    runScenarioCases(sim, {{"DELETE 1 LOGICALDRIVE 2 noprompt", 0, "\n" + kDone}});
    Simulator::Result afterDelete = sim.tarncfg("GETCONFIG 1 LD");
    EXPECT_NE(afterDelete.out.find(" Logical drive number 1\n"), std::string::npos) << afterDelete.out;
    EXPECT_EQ(afterDelete.out.find(" Logical drive number 2\n"), std::string::npos) << afterDelete.out;

    runScenarioCases(sim, {{"setconfig 1 default noprompt", 0, "\n" + kDone}});
    Simulator::Result afterReset = sim.tarncfg("GETCONFIG 1");
    EXPECT_NE(afterReset.out.find("   No logical drives configured\n"), std::string::npos) << afterReset.out;
    // Every drive, the hot spare and the members included, is ready again.
    size_t states = 0, ready = 0;
    for (size_t at = afterReset.out.find("State   "); at != std::string::npos;
         at = afterReset.out.find("State   ", at + 1)) {
        ++states;
        size_t end = afterReset.out.find('\n', at);
        ready += afterReset.out.compare(end - 11, 11, "Ready (RDY)") == 0;
    }
    EXPECT_EQ(states, 6u) << afterReset.out;
    EXPECT_EQ(ready, states) << afterReset.out;
}

// The value of the attribute in the first element of the XML that starts with `element`.
std::string attribute(const std::string& xml, const std::string& element, const std::string& name) {
    const size_t at = xml.find(element);
    if (at == std::string::npos) return "";
    const size_t end = xml.find('>', at);
    const std::string key = " " + name + " =\"";
    const size_t value = xml.find(key, at);
    if (value == std::string::npos || value > end) return "";
    const size_t from = value + key.size();
    return xml.substr(from, xml.find('"', from) - from);
}

// A file of zeros is no configuration: RESTORE refuses it before anything is deleted.
TEST(ConfigScenario, RestoreOfAFileOfZerosLosesNothing) {
    Simulator sim("scsi.txt", "RestoreZeros");
    ASSERT_TRUE(sim.serving()) << sim.banner();
    const std::filesystem::path file = sim.root() / "zeros.cfg";
    std::ofstream(file, std::ios::binary) << std::string(0x20000, '\0');
    const std::string before = sim.tarncfg("GETCONFIG 1").out;
    runScenarioCases(sim,
                     {{"RESTORE 1 " + quoted(file) + " noprompt", 1,
                       "\n\"" + file.string() +
                           "\" does not hold a configuration that can be restored: it does not begin with a "
                           "configuration.\n" +
                           kFailed}});
    EXPECT_EQ(sim.tarncfg("GETCONFIG 1").out, before);
}

// A backup of the SAS sample (records for eight members) on the same controller made with records for five:
// the controller does not read them, which RESTORE learns before it deletes anything.
TEST(ConfigScenario, RestoreOfAnotherKindOfControllersBackupLosesNothing) {
    std::string scenario = slurp(std::filesystem::path(TARNCFG_SCENARIOS) / "sas.txt");
    const std::string eight = " metaslots=8";
    ASSERT_NE(scenario.find(eight), std::string::npos);
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("tarncfg-metaslots-" + std::to_string(::getpid()) + ".cfg");
    {
        Simulator sim("sas.txt", "BackupEightSlots");
        ASSERT_TRUE(sim.serving()) << sim.banner();
        runScenarioCases(sim, {{"BACKUP 1 " + quoted(file), 0, "\n" + kDone}});
    }
    scenario.replace(scenario.find(eight), eight.size(), " metaslots=5");
    const std::filesystem::path scenarioFile =
        std::filesystem::temp_directory_path() / ("tarncfg-metaslots-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(scenarioFile) << scenario;
    Simulator sim(scenarioFile.string(), "RestoreFiveSlots");
    std::filesystem::remove(scenarioFile);
    ASSERT_TRUE(sim.serving()) << sim.banner();
    const std::string before = sim.tarncfg("GETCONFIG 1").out;
    ASSERT_NE(before.find("Logical drive number 1"), std::string::npos) << before;
    runScenarioCases(sim, {{"RESTORE 1 " + quoted(file) + " noprompt", 1,
                            "\n\"" + file.string() +
                                "\" does not hold a configuration that can be restored: this controller does not "
                                "read records of 288 bytes (the backup was taken from a controller of another "
                                "kind).\n" +
                                kFailed}});
    std::filesystem::remove(file);
    EXPECT_EQ(sim.tarncfg("GETCONFIG 1").out, before);
}

// A dedicated spare made with SETSTATE comes back with the array it serves, which has a new unique id.
TEST(ConfigScenario, ADedicatedSpareSurvivesBackupAndRestore) {
    // The SAS sample without its spare: drive 1,2 is free.
    std::string scenario = slurp(std::filesystem::path(TARNCFG_SCENARIOS) / "sas.txt");
    const std::string spare = " spare=0x5A550101";
    ASSERT_NE(scenario.find(spare), std::string::npos);
    scenario.erase(scenario.find(spare), spare.size());
    const std::filesystem::path scenarioFile =
        std::filesystem::temp_directory_path() / ("tarncfg-dedicated-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(scenarioFile) << scenario;
    Simulator sim(scenarioFile.string(), "DedicatedSpare");
    std::filesystem::remove(scenarioFile);
    ASSERT_TRUE(sim.serving()) << sim.banner();

    const std::string file = quoted(sim.root() / "sas.cfg");
    runScenarioCases(
        sim, {
                 {"SETSTATE 1 1 2 HSP LOGICALDRIVE 1", 0, "\n" + kDone},
                 {"BACKUP 1 " + file, 0, "\n" + kDone},
                 {"RESTORE 1 " + file + " noprompt", 0,
                  "\nConfiguration restored.\nThe system must be rebooted for the restored configuration to "
                  "take effect.\n" +
                      kDone},
             });
    const std::string xml = sim.tarncfg("GETXML").out;
    const std::string array = attribute(xml, "<LogicalDrive ", "uniqueID");
    ASSERT_NE(array, "") << xml;
    EXPECT_NE(array, std::to_string(0x5A550101)) << "the array was rebuilt";
    const size_t spareAt = xml.find("serialNumber =\"3LN0AA05\"");
    ASSERT_NE(spareAt, std::string::npos);
    const std::string spareElement = xml.substr(xml.rfind("<HardDrive ", spareAt));
    EXPECT_EQ(attribute(spareElement, "<HardDrive ", "state"), "4");
    EXPECT_EQ(attribute(spareElement, "<HardDrive ", "arrayUniqueID"), array);
}

// BACKUP writes what the controller gives, but names the logical drive it left out and fails.
TEST(ConfigScenario, BackupNamesACriticalArrayItLeftOut) {
    Simulator sim("sas.txt", "BackupCritical");
    ASSERT_TRUE(sim.serving()) << sim.banner();
    ASSERT_TRUE(sim.control("fail port=3 channel=0 id=1"));
    const std::filesystem::path file = sim.root() / "part.cfg";
    runScenarioCases(sim, {{"BACKUP 1 " + quoted(file), 1,
                            "\nLogical drive 1 is not in the backup: its state is Critical (CRT).\n\"" +
                                file.string() + "\" does not hold the whole configuration.\n" + kFailed}});
    EXPECT_EQ(std::filesystem::file_size(file), 0x20000u);
}

// A deletion the controller refuses fails the reset; the logical drives stay and the rest is still done.
TEST(ConfigScenario, ResetFailsWhenALogicalDriveCannotBeDeleted) {
    Simulator sim("scsi.txt", "ResetRefused");
    ASSERT_TRUE(sim.serving()) << sim.banner();
    ASSERT_TRUE(sim.control("fault kind=reject op=0xbb b1=2 times=0"));
    const std::string refused =
        " could not be deleted at the controller's delete: the controller refused it (sense key 05h, ASC 00h, "
        "ASCQ 00h).\nIt is as it was, except its drives' write cache, which is switched on.\n";
    runScenarioCases(sim, {{"SETCONFIG 1 DEFAULT noprompt", 1,
                            "\nLogical drive 1" + refused + "Logical drive 2" + refused +
                                "The controller now holds logical drive 1 \"System\" (RAID 1), logical drive 2 "
                                "\"Scratch\" (RAID 0).\nThe configuration was reset only in part.\n" +
                                kFailed}});
    Simulator::Result after = sim.tarncfg("GETCONFIG 1 AD");
    EXPECT_NE(after.out.find("Logical drives/Offline/Critical: 2/0/0\n"), std::string::npos) << after.out;
    // The hot spare was still returned to ready.
    EXPECT_EQ(sim.tarncfg("GETCONFIG 1 PD").out.find("Hot Spare (HSP)"), std::string::npos);
}

TEST(ConfigScenario, GetXmlDescribesEveryController) {
    Simulator sim("sas.txt", "GetXml");
    ASSERT_TRUE(sim.serving()) << sim.banner();
    // Whatever controller number is given.
    Simulator::Result r = sim.tarncfg("GETXML 7");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(kCount + "\n<System>\n<Controller controllerID =\"0\"", 0), 0u) << r.out;
    const std::string tail = "</System>\n\n" + kDone;
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out.substr(r.out.size() - 200);
}

}  // namespace

#endif
