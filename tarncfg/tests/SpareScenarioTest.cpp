// SETSTATE making dedicated hot spares, run as the program against the controller simulator's daemon: a
// spare for several logical drives is made whole or not at all, and a logical drive takes one spare only.
#include <gtest/gtest.h>

#if defined(TARNCFG_WITH_TARN_LIBRARY) && defined(TARNCFG_TARNSIM)

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tarncfg/tests/CommandOutcomes.h"
#include "tarncfg/tests/SimulatorRun.h"

namespace {

// Two mirrors (logical drives 1 and 2) and two free drives at 1,3 and 1,4 that fit both.
constexpr const char* kTwoMirrors = R"(controller port=2 driver=tarnraid interface=sas
limits raid=0,1,10 logical=8 globalspares=2 arrayspares=2 raid0=2:8 raid1=2:2 raid10=4:8 metaslots=8
drive channel=0 id=0 blocks=600000
drive channel=0 id=1 blocks=600000
drive channel=1 id=0 blocks=600000
drive channel=1 id=1 blocks=600000
drive channel=1 id=3 blocks=800000
drive channel=1 id=4 blocks=800000
array number=0 level=1 name=First uniqueid=0x31 members=0:0,0:1
array number=1 level=1 name=Second uniqueid=0x32 members=1:0,1:1
)";

const std::string kOnlyOne = "A logical drive can have only one.\n";

TEST(SpareScenario, DedicatedSparesOfTwoMirrors) {
    ScenarioFile scenario("tarncfg-two-mirrors", kTwoMirrors);
    Simulator sim(scenario.path(), "TwoMirrors");
    ASSERT_TRUE(sim.serving()) << sim.banner();
    runScenarioCases(
        sim, {
                 // A drive serves one array only: the second assignment is refused and the first taken back,
                 // so the drive is still ready.
                 {"SETSTATE 1 1 3 HSP LOGICALDRIVE 1 2", 1,
                  "\nMaking drive 1,3 a dedicated hot spare failed: the drive is not free.\nNothing was changed.\n" +
                      kFailed},
                 {"SETSTATE 1 1 3 RDY", 2,
                  "\nCannot change device state from Ready (RDY) to Ready (RDY)\n\n" + kAborted},
                 {"SETSTATE 1 1 3 HSP LOGICALDRIVE 3", 2, "\nLogical drive does not exist.\n" + kAborted},
                 {"SETSTATE 1 1 3 HSP LOGICALDRIVE 1", 0, "\n" + kDone},
                 // The first mirror has its spare; the second takes one of its own.
                 {"SETSTATE 1 1 4 HSP LOGICALDRIVE 1", 2,
                  "\nLogical drive 1 already has a dedicated hot spare.\n" + kOnlyOne + kAborted},
                 {"SETSTATE 1 1 4 HSP LOGICALDRIVE 2", 0, "\n" + kDone},
                 // Removing the first spare works: nothing overwrote it.
                 {"SETSTATE 1 1 3 RDY", 0, "\n" + kDone},
             });
}

// The SAS sample lists a dedicated spare (1,2) for its RAID 10 (logical drive 1).
TEST(SpareScenario, AnArrayWithASpareTakesNoSecond) {
    Simulator sim("sas.txt", "SecondSpare");
    ASSERT_TRUE(sim.serving()) << sim.banner();
    runScenarioCases(sim,
                     {
                         {"SETSTATE 1 0 3 HSP LOGICALDRIVE 1", 2,
                          "\nLogical drive 1 already has a dedicated hot spare.\n" + kOnlyOne + kAborted},
                     });
}

}  // namespace

#endif
