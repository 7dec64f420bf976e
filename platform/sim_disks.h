// Simulated disks for simulators and tests (Linux only): the device-interface entries SetupAPI lists for
// GUID_DEVINTERFACE_DISK, and a device handler answering the two storage IOCTLs the system asks a disk.
//
//     registerDiskInterface("\\\\?\\scsi#disk&ven_tarn#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
//     serveInProcess(thatPath, std::make_shared<SimDisk>(1, 2, 0, 3, 0));   // or a DeviceServer
#pragma once

#include <cstdint>
#include <string>

#include "platform/device_server.h"

namespace stor::platform {

// Lists (or removes) a disk interface path under the current machine root. The path starts with "\\?\"
// and holds no further backslash; std::invalid_argument otherwise, std::runtime_error when the registry
// refuses. Interfaces are listed in the order of their paths, compared without regard to case.
void registerDiskInterface(const std::string& interfacePath);
void unregisterDiskInterface(const std::string& interfacePath);

// A disk: IOCTL_STORAGE_GET_DEVICE_NUMBER answers FILE_DEVICE_DISK, `deviceNumber` and partition 0;
// IOCTL_SCSI_GET_ADDRESS answers the SCSI address. A too small output buffer gets
// ERROR_INSUFFICIENT_BUFFER, any other code ERROR_INVALID_FUNCTION.
class SimDisk : public DeviceHandler {
public:
    SimDisk(uint32_t deviceNumber, uint8_t portNumber, uint8_t pathId, uint8_t targetId, uint8_t lun)
        : deviceNumber_(deviceNumber), port_(portNumber), path_(pathId), target_(targetId), lun_(lun) {}
    IoctlResult ioctl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override;

private:
    uint32_t deviceNumber_;
    uint8_t port_, path_, target_, lun_;
};

}  // namespace stor::platform
