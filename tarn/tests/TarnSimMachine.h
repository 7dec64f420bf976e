// The simulated Tarn controllers (tarnsim), linked in-process: every controller of a scenario is served on
// its SCSI port device and registered in the simulated registry, and a test may rewrite the answers on
// their way back to present a hostile controller.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/seam.h"
#include "sim/tarn/Machine.h"
#include "tarn/TarnAdapter.h"
#include "tarn/tests/TarnTestRoot.h"

namespace tarntest {

// Owns a built adapter and the tree below it.
struct AdapterDeleter {
    void operator()(TarnAdapter* a) const {
        if (a == nullptr) return;
        a->deleteAllChildren();
        delete a;
    }
};
using AdapterPtr = std::unique_ptr<TarnAdapter, AdapterDeleter>;

// Rewrites an answer in place: `in` is the request, `out` the buffer going back to the caller.
using AnswerPatch = std::function<void(std::span<const uint8_t> in, std::span<uint8_t> out)>;

class MachinePort : public stor::platform::DeviceHandler {
public:
    MachinePort(tarnsim::Machine& machine, int port, const AnswerPatch& patch)
        : machine(machine), port(port), patch(patch) {}
    uint32_t open() override { return machine.open(port); }
    stor::platform::IoctlResult ioctl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override {
        const stor::platform::IoctlResult result = machine.ioctl(port, code, in, out);
        if (patch) patch(in, out);
        return result;
    }

private:
    tarnsim::Machine& machine;
    int port;
    const AnswerPatch& patch;
};

class SimulatedControllers : public FreshMachine {
protected:
    void load(const char* scenario) {
        machine.load(scenario);
        for (int port : machine.ports()) {
            serve(portDevice(port), std::make_shared<MachinePort>(machine, port, patch));
            setPortDriver(port, machine.driverOf(port).c_str());
        }
    }

    // Builds adapter 0 on the scenario's first controller.
    AdapterPtr build(const char* scenario) {
        load(scenario);
        setAdapterPort(0, machine.ports().at(0));
        return AdapterPtr(buildTarnAdapter(0));
    }

    // The logged requests with the given opcode (and CDB byte 2, unless -1).
    std::vector<tarnsim::LogEntry> requests(int opcode, int cdb2 = -1) const {
        std::vector<tarnsim::LogEntry> found;
        for (const tarnsim::LogEntry& e : machine.requestLog()) {
            if (e.opcode() == opcode && (cdb2 < 0 || e.cdb(2) == cdb2)) found.push_back(e);
        }
        return found;
    }

    tarnsim::Machine machine{[] { return static_cast<int64_t>(stor::seam::time()); }};
    AnswerPatch patch;
};

// One controller port of a scenario served in-process for the given adapter, on a machine whose clock stands
// at 1000: the command classes reach only the device, so no machine root is needed.
class OneSimulatedPort : public ::testing::Test {
protected:
    void servePort(const char* scenario, int adapter, int port) {
        machine = std::make_unique<tarnsim::Machine>([] { return int64_t{1000}; });
        machine->load(scenario);
        clearAdapterPorts();
        setAdapterPort(adapter, port);
        device = "\\\\.\\Scsi" + std::to_string(port) + ":";
        stor::platform::serveInProcess(device, std::make_shared<MachinePort>(*machine, port, noPatch));
    }
    void TearDown() override {
        if (!device.empty()) stor::platform::stopServingInProcess(device);
        clearAdapterPorts();
    }

    std::unique_ptr<tarnsim::Machine> machine;

private:
    std::string device;
    AnswerPatch noPatch;
};

}  // namespace tarntest
