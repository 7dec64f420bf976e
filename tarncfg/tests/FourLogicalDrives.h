// One SAS controller with a logical drive of each kind (scenarios/sas-four-logical-drives.txt) served by the
// controller simulator's daemon: logical drive 1 Vol (a simple volume on 1,7), 2 System (RAID 1 on 0,0 0,1),
// 3 Data10 (RAID 10 on 0,2 to 0,5), 4 Scratch0 (RAID 0 on 1,0 1,1), and free drives 1,2 to 1,6, of which the
// program itself makes 1,2 a global hot spare and 1,3 the dedicated hot spare of System, so that each spare
// carries the record the library writes.
#pragma once

#include <map>
#include <string>

#include "tarncfg/tests/SimulatorRun.h"

#if defined(TARNCFG_TARNSIM)

inline std::string fourLogicalDrivesScenario() {
    return slurp(std::string(STOR_SOURCE_DIR) + "/tarncfg/tests/scenarios/sas-four-logical-drives.txt");
}

class FourLogicalDrives {
public:
    // The simulator on `scenario` (the file's text, or a variant of it), with the spares made unless
    // `withSpares` is false. The daemon's state once the spares are made is kept for the test program's life:
    // a later simulator on the same text starts from it instead of running the program for the spares again.
    explicit FourLogicalDrives(const std::string& name, const std::string& scenario = fourLogicalDrivesScenario(),
                               bool withSpares = true)
        : file_("tarncfg-four-logical-drives-" + name, startFrom(scenario, withSpares)), sim(file_.path(), name) {
        EXPECT_TRUE(sim.serving()) << sim.banner();
        if (!withSpares || madeBefore(scenario)) return;
        for (const char* spare : {"SETSTATE 1 1 2 HSP", "SETSTATE 1 1 3 HSP LOGICALDRIVE 2"}) {
            const Simulator::Result r = sim.tarncfg(spare);
            EXPECT_EQ(r.exitCode, 0) << spare << "\n" << r.out;
            if (r.exitCode != 0) return;
        }
        const std::string state = sim.state();
        if (!state.empty()) saved()[scenario] = state;
    }

private:
    static std::map<std::string, std::string>& saved() {
        static std::map<std::string, std::string> states;
        return states;
    }
    static bool madeBefore(const std::string& scenario) { return saved().count(scenario) != 0; }
    static std::string startFrom(const std::string& scenario, bool withSpares) {
        if (!withSpares || !madeBefore(scenario)) return scenario;
        return saved()[scenario];
    }

    ScenarioFile file_;

public:
    Simulator sim;
};

#endif
