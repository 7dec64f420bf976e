#include "sim/tarn/TarnSim.h"

#include <cstring>

#include "platform/seam.h"
#include "platform/win32.h"

namespace tarnsim {

namespace {

// The port device of one controller: every open and IOCTL goes to the machine.
class PortDevice : public stor::platform::DeviceHandler {
public:
    PortDevice(std::shared_ptr<Machine> machine, int port) : machine_(std::move(machine)), port_(port) {}
    uint32_t open() override { return machine_->open(port_); }
    stor::platform::IoctlResult ioctl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override {
        return machine_->ioctl(port_, code, in, out);
    }

private:
    std::shared_ptr<Machine> machine_;
    int port_;
};

std::string portKey(int port) { return "HARDWARE\\DEVICEMAP\\SCSI\\SCSI PORT " + std::to_string(port); }

void registerPort(int port, const std::string& driver) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, portKey(port).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("tarnsim: cannot create the registry key " + portKey(port));
    LSTATUS rc = RegSetValueExA(key, "Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver.c_str()),
                                DWORD(driver.size() + 1));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) throw std::runtime_error("tarnsim: cannot write the Driver value of " + portKey(port));
}

void unregisterPort(int port) { RegDeleteKeyA(HKEY_LOCAL_MACHINE, portKey(port).c_str()); }

}  // namespace

Clock seamClock() {
    return [] { return int64_t(stor::seam::time()); };
}

std::string TarnSim::deviceName(int port) { return "\\\\.\\Scsi" + std::to_string(port) + ":"; }

TarnSim::TarnSim(const std::string& scenario, Serving serving)
    : machine_(std::make_shared<Machine>(seamClock())), serving_(serving) {
    machine_->load(scenario);
    start();
}

TarnSim::TarnSim(std::shared_ptr<Machine> machine, Serving serving) : machine_(std::move(machine)), serving_(serving) {
    start();
}

TarnSim::~TarnSim() { stop(); }

void TarnSim::start() {
    try {
        for (int port : machine_->ports()) {
            auto device = std::make_shared<PortDevice>(machine_, port);
            if (serving_ == Serving::Shared)
                servers_.push_back(std::make_unique<stor::platform::DeviceServer>(deviceName(port), device));
            else
                stor::platform::serveInProcess(deviceName(port), device);
            ports_.push_back(port);
            registerPort(port, machine_->driverOf(port));
        }
    } catch (...) {
        stop();
        throw;
    }
}

void TarnSim::stop() {
    for (int port : ports_) {
        unregisterPort(port);
        if (serving_ == Serving::InProcess) stor::platform::stopServingInProcess(deviceName(port));
    }
    ports_.clear();
    servers_.clear();
}

}  // namespace tarnsim
