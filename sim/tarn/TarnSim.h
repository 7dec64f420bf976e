// The simulated Tarn controllers put on the simulated machine: each controller's SCSI port is listed in
// the registry ("HARDWARE\DEVICEMAP\SCSI\SCSI PORT <n>", value "Driver") and its port device
// "\\.\Scsi<n>:" is served, in this process (unit tests) or to every process of the machine root (the
// daemon). Each logical drive also shows as a Windows disk: a disk interface listed for SetupAPI whose
// device answers the storage IOCTLs with a disk number and the logical drive's SCSI address. Destroying it
// takes the controllers and their disks off the machine again.
#pragma once

#include <map>
#include <memory>
#include <mutex>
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

    // The Windows disk number of a logical drive (Machine::Disk::key), -1 when it has no disk.
    int diskNumber(const std::string& key);

private:
    struct DiskEntry {
        int number;
        std::string path;
        std::unique_ptr<stor::platform::DeviceServer> server;
    };
    void start();
    void stop();
    void syncDisks();

    std::shared_ptr<Machine> machine_;
    Serving serving_;
    std::vector<int> ports_;
    std::vector<std::unique_ptr<stor::platform::DeviceServer>> servers_;
    std::mutex diskLock_;
    std::map<std::string, DiskEntry> disks_;
    bool stopped_ = false;
};

}  // namespace tarnsim
