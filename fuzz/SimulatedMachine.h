// A sample scenario of the controller simulator put on the machine for one input, for the targets whose
// outside data is a file (a configuration blob, a firmware image) or a command line rather than the
// controller's answers.
#pragma once

#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sim/tarn/TarnSim.h"

namespace fuzzing {

class SimulatedMachine {
public:
    // `scenario` is a path below sim/tarn/scenarios, read once.
    explicit SimulatedMachine(const char* scenario) : text_(sourceFile(scenario)) { machineRoot(); }
    // A fresh simulator in the scenario's state; the previous one leaves the machine first.
    void restart() {
        sim_.reset();
        removeEventStores();
        sim_ = std::make_unique<tarnsim::TarnSim>(text_);
    }

private:
    std::string text_;
    std::unique_ptr<tarnsim::TarnSim> sim_;
};

// The target's one simulated machine. It is never destroyed: at exit the platform layer it would take its
// controllers off may already be gone.
inline SimulatedMachine& simulatedMachine(const char* scenario) {
    static SimulatedMachine* machine = new SimulatedMachine(scenario);
    return *machine;
}

}  // namespace fuzzing
