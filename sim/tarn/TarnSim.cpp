/*
 * Puts a simulated machine's controllers within reach of Windows callers: port devices and
 * registry entries come first, then one disk per logical drive. Requests pass from a served port
 * device straight into the shared Machine, and its disk hook calls back into syncDisks, which
 * matches the disks to the machine's current list. The disk map, its numbers and the stopped flag
 * are shared between those callbacks and teardown, so diskLock_ guards them. Things are served
 * before they are listed and unlisted before serving ends, so a listed name has a device behind
 * it.
 */
#include "sim/tarn/TarnSim.h"

#include <strings.h>

#include <cstring>

#include "platform/seam.h"
#include "platform/sim_disks.h"
#include "platform/win32.h"

namespace tarnsim {

namespace {

// The port device of one controller: every open and IOCTL goes to the machine.
class PortDevice : public stor::platform::DeviceHandler {
public:
    // Holding a share of the machine keeps it alive for as long as the device is being served.
    PortDevice(std::shared_ptr<Machine> machine, int port) : machine_(std::move(machine)), port_(port) {}
    uint32_t open() override { return machine_->open(port_); }
    stor::platform::IoctlResult ioctl(uint32_t code, std::span<const uint8_t> in,
                                      std::span<uint8_t> out) override {
        return machine_->ioctl(port_, code, in, out);
    }

private:
    std::shared_ptr<Machine> machine_;
    int port_;
};

std::string portKey(int port) { return "HARDWARE\\DEVICEMAP\\SCSI\\SCSI PORT " + std::to_string(port); }

void registerPort(int port, const std::string& driver) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, portKey(port).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("tarnsim: cannot create the registry key " + portKey(port));
    // REG_SZ data includes the terminating null, hence the size plus one. The result is kept in rc
    // so that the key is closed before a failure is thrown.
    LSTATUS rc = RegSetValueExA(key, "Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver.c_str()),
                                DWORD(driver.size() + 1));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        throw std::runtime_error("tarnsim: cannot write the Driver value of " + portKey(port));
}

// The result is ignored because stop() also comes here for a port whose registration failed
// halfway.
void unregisterPort(int port) { RegDeleteKeyA(HKEY_LOCAL_MACHINE, portKey(port).c_str()); }

const char kDiskPrefix[] = "\\\\?\\scsi#disk&ven_tarnsim&prod_logical_drive#";

// Disk interfaces a simulator that did not stop cleanly left listed: SetupAPI would list them, and opening
// them would fail.
void removeLeftoverDisks() {
    const char* classKey =
        "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, classKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    std::vector<std::string> stale;
    // The paths are only collected here and removed after the loop, since deleting subkeys during
    // an enumeration by index would shift the remaining ones.
    for (DWORD i = 0;; ++i) {
        char name[512];
        // The call takes the buffer capacity here and returns the name length without the null, so
        // it must be reset on each round.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        std::string path = std::string(name, size);
        if (path.rfind("##?#", 0) != 0) continue;
        // Key names cannot hold backslashes, so an interface path is stored with "##?#" in place
        // of its first four characters. Swapping them back gives the path form that kDiskPrefix
        // and the unregister call use.
        path = "\\\\?\\" + path.substr(4);
        if (path.size() >= sizeof kDiskPrefix - 1 &&
            strncasecmp(path.c_str(), kDiskPrefix, sizeof kDiskPrefix - 1) == 0)
            stale.push_back(path);
    }
    RegCloseKey(key);
    for (auto& path : stale) {
        try {
            // A path that cannot be removed is skipped, so one failure does not keep the others
            // listed.
            stor::platform::unregisterDiskInterface(path);
        } catch (const std::exception&) {
        }
    }
}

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

TarnSim::TarnSim(std::shared_ptr<Machine> machine, Serving serving)
    : machine_(std::move(machine)), serving_(serving) {
    start();
}

TarnSim::~TarnSim() { stop(); }

int TarnSim::diskNumber(const std::string& key) {
    std::lock_guard lock(diskLock_);
    auto it = disks_.find(key);
    return it == disks_.end() ? -1 : it->second.number;
}

// Brings the disk interfaces in line with the logical drives: new ones get the smallest free disk number
// (from 1: disk 0 stands for the machine's own boot disk), deleted ones disappear.
void TarnSim::syncDisks() {
    std::lock_guard lock(diskLock_);
    if (stopped_) return;
    // The list is read under the lock, so two overlapping calls cannot apply an older list after a
    // newer one.
    auto want = machine_->disks();
    for (auto it = disks_.begin(); it != disks_.end();) {
        bool keep = false;
        for (auto& d : want) keep = keep || d.key == it->first;
        if (keep) {
            ++it;
            continue;
        }
        stor::platform::unregisterDiskInterface(it->second.path);
        if (serving_ == Serving::InProcess) stor::platform::stopServingInProcess(it->second.path);
        // Erasing also destroys the entry's DeviceServer in Shared mode. Removals run before
        // additions, so a freed number can be given out again in the same pass.
        it = disks_.erase(it);
    }
    for (auto& d : want) {
        if (disks_.count(d.key)) continue;
        int number = 1;
        // Each candidate is checked against all entries and raised until none holds it: with disks
        // 1 and 3 present, 1 is taken and 2 is chosen.
        for (bool taken = true; taken;) {
            taken = false;
            for (auto& [k, e] : disks_) taken = taken || e.number == number;
            if (taken) ++number;
        }
        DiskEntry e;
        e.number = number;
        e.path = kDiskPrefix + d.key + "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
        auto disk = std::make_shared<stor::platform::SimDisk>(uint32_t(number), uint8_t(d.port), d.pathId,
                                                              d.targetId, 0);
        if (serving_ == Serving::Shared)
            e.server = std::make_unique<stor::platform::DeviceServer>(e.path, disk);
        else
            stor::platform::serveInProcess(e.path, disk);
        stor::platform::registerDiskInterface(e.path);
        disks_.emplace(d.key, std::move(e));
    }
}

void TarnSim::start() {
    try {
        for (int port : machine_->ports()) {
            auto device = std::make_shared<PortDevice>(machine_, port);
            if (serving_ == Serving::Shared)
                servers_.push_back(std::make_unique<stor::platform::DeviceServer>(deviceName(port), device));
            else
                stor::platform::serveInProcess(deviceName(port), device);
            // Recorded before the registry write, so that stop() also cleans up this port if
            // registerPort throws.
            ports_.push_back(port);
            registerPort(port, machine_->driverOf(port));
        }
        // The ports are ours now, so any disk of ours still listed was left by a simulator that died.
        if (serving_ == Serving::Shared) removeLeftoverDisks();
        syncDisks();
        // Set only after the first sync has built the initial disks; later changes arrive through
        // the hook.
        machine_->setDiskHook([this] { syncDisks(); });
    } catch (...) {
        // The destructor does not run when a constructor throws, so the partial setup is undone
        // here.
        stop();
        throw;
    }
}

void TarnSim::stop() {
    // Ports first, so that no request is left running that could bring a disk back.
    for (int port : ports_) {
        unregisterPort(port);
        if (serving_ == Serving::InProcess) stor::platform::stopServingInProcess(deviceName(port));
    }
    ports_.clear();
    servers_.clear();
    // The hook captures this, and the shared machine may outlive this object, so it must be
    // cleared.
    machine_->setDiskHook(nullptr);
    std::lock_guard lock(diskLock_);
    // A syncDisks call already waiting for the lock sees this flag and returns without adding
    // disks.
    stopped_ = true;
    for (auto& [key, e] : disks_) {
        try {
            stor::platform::unregisterDiskInterface(e.path);
        } catch (const std::exception&) {
            // the machine root may already be gone; nothing is left to take off
        }
        if (serving_ == Serving::InProcess) stor::platform::stopServingInProcess(e.path);
    }
    disks_.clear();
}

}  // namespace tarnsim
