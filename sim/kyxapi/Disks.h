// The disks the simulated controllers present to the host: every container that is no member of another
// container is "\\.\PhysicalDrive<n>" on the machine, n its record's disk number, while it exists. The
// disk answers the storage property query (standard device descriptor), the extended drive geometry with
// its partition information, the device number and the SCSI address (see README.md, "The host's disks").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_server.h"
#include "sim/kyxapi/Model.h"

namespace kyxsim {

// Whether the host sees the container as a disk: it is no member of a container of containers.
bool presented(const Controller& c, const Container& k);

// Gives each presented container whose disk number is below 1 (0 is the host's own disk) or already an
// earlier presented container's the lowest number from 1 that no other presented container of the machine
// has. Numbers that are in order stay as they are.
void settleDiskNumbers(State& s);

// Throws ScenarioError when two presented containers give one disk number of 1 or more.
void checkDiskNumbers(const State& s);

// The descriptor texts of the container's disk, defaults filled in; a text set empty stays empty.
struct DiskTexts {
    std::string vendor, product, revision, serial;
};
DiskTexts diskTexts(const Controller& c, const Container& k);

// One open of the disk: it answers the container as it was when opened.
std::shared_ptr<stor::platform::DeviceHandler> openDisk(const Controller& c, uint8_t port, const Container& k);

// The platform's device lookup: "\\.\PhysicalDrive<n>" (any case, "\\?\" too) names the presented container
// with disk number n in the machine's current state; null when there is none.
std::shared_ptr<stor::platform::DeviceHandler> lookupDisk(const std::string& deviceName);

}  // namespace kyxsim
