// The simulated Tarn controllers put on the simulated machine: each controller's SCSI port is listed in
// the registry ("HARDWARE\DEVICEMAP\SCSI\SCSI PORT <n>", value "Driver") and its port device
// "\\.\Scsi<n>:" is served, in this process (unit tests) or to every process of the machine root (the
// daemon). Destroying it takes the controllers off the machine again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/device_server.h"
#include "sim/tarn/Machine.h"

namespace tarnsim {

// The clock of the time seam (real or virtual, as the process runs it).
Clock seamClock();

class TarnSim {
public:
    enum class Serving { InProcess, Shared };

    // Loads the scenario text (ScenarioError on a bad one) and puts the controllers on the machine.
    explicit TarnSim(const std::string& scenario, Serving serving = Serving::InProcess);
    // Puts an already loaded machine on the machine root. Shared serving throws std::runtime_error when a
    // port device is already served by a live process.
    TarnSim(std::shared_ptr<Machine> machine, Serving serving);
    ~TarnSim();
    TarnSim(const TarnSim&) = delete;
    TarnSim& operator=(const TarnSim&) = delete;

    Machine& machine() { return *machine_; }
    std::string control(const std::string& request) { return machine_->control(request); }

    static std::string deviceName(int port);  // "\\.\Scsi<port>:"

private:
    void start();
    void stop();

    std::shared_ptr<Machine> machine_;
    Serving serving_;
    std::vector<int> ports_;
    std::vector<std::unique_ptr<stor::platform::DeviceServer>> servers_;
};

}  // namespace tarnsim
