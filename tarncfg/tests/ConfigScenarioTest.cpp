// CREATE, DELETE, SETCONFIG, RESTORE and GETXML run as the program against the controller simulator's
// daemon: the checks CREATE makes on the controller's own tree before it sends anything, and what a deletion
// or a reset leaves on the simulated controller.
#include <gtest/gtest.h>

#if defined(TARNCFG_WITH_TARN_LIBRARY) && defined(TARNCFG_TARNSIM)

#include <string>

#include "tarncfg/CommandTexts.h"
#include "tarncfg/tests/CommandOutcomes.h"
#include "tarncfg/tests/SimulatorRun.h"

namespace {

struct Case {
    const char* arguments;
    int exitCode;
    std::string out;  // after the controller count line
};

void runCases(Simulator& sim, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        Simulator::Result r = sim.tarncfg(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.arguments;
        EXPECT_EQ(r.out, kCount + c.out) << c.arguments;
        EXPECT_EQ(r.err, "") << c.arguments;
    }
}

// The parallel-SCSI sample: a mirror "System" (logical drive 1) on 0,0 and 0,1, a stripe (2) on 0,2 and 0,3,
// a global hot spare at 0,4 and a ready drive at 0,5.
TEST(ConfigScenario, ChecksBeforeTheControllerIsAsked) {
    Simulator sim("scsi.txt", "Checks");
    ASSERT_TRUE(sim.serving()) << sim.banner();
    runCases(sim,
             {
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

    runCases(sim, {{"DELETE 1 LOGICALDRIVE 2 noprompt", 0, "\n" + kDone}});
    Simulator::Result afterDelete = sim.tarncfg("GETCONFIG 1 LD");
    EXPECT_NE(afterDelete.out.find(" Logical drive number 1\n"), std::string::npos) << afterDelete.out;
    EXPECT_EQ(afterDelete.out.find(" Logical drive number 2\n"), std::string::npos) << afterDelete.out;

    runCases(sim, {{"setconfig 1 default noprompt", 0, "\n" + kDone}});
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
