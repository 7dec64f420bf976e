// The serving side of simulated devices (Linux only): simulators and unit tests use it to answer the
// CreateFileA/DeviceIoControl calls the system makes on names such as "\\.\Scsi2:" or "\\.\PhysicalDrive1".
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// Calls to one handler never overlap: the open and IOCTL calls of every handle to a device served in-process,
// or of every connection to one DeviceServer, run one at a time. An exception thrown by a handler fails
// that open or IOCTL with ERROR_GEN_FAILURE. Device names are matched without regard to case, and "\\.\"
// and "\\?\" name the same device.
namespace stor::platform {

struct IoctlResult {
    uint32_t error = 0;          // Win32 error; 0 means DeviceIoControl succeeds
    uint32_t bytesReturned = 0;  // bytes of `out` copied back to the caller's output buffer
};

class DeviceHandler {
public:
    virtual ~DeviceHandler() = default;
    // Called for every CreateFileA on the device: 0 lets the open succeed, any other value is the Win32
    // error the open fails with.
    virtual uint32_t open() { return 0; }
    // One DeviceIoControl. `in` holds the caller's input bytes. `out` has the caller's output size and
    // starts as a copy of the input (zero beyond it), as a buffered IOCTL's system buffer does; the first
    // `bytesReturned` bytes of it are copied back to the caller's output buffer.
    virtual IoctlResult ioctl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) = 0;
};

// Serves `deviceName` (e.g. "\\\\.\\Scsi2:") inside this process until stopServingInProcess; takes
// precedence over a device served by another process under the same machine root.
void serveInProcess(const std::string& deviceName, std::shared_ptr<DeviceHandler> handler);
void stopServingInProcess(const std::string& deviceName);

// A lookup for devices that follow a simulator's own shared state rather than being served one by one
// (e.g. a controller that presents each of its logical drives as a disk while it exists). CreateFileA asks
// the lookups when nothing in this process serves the name, before the devices of other processes: a
// lookup answers the handler for this one open, or null when the device is not its. `deviceName` is the
// name as opened. The handler answers that handle only. Lookups stay for the life of the process; adding
// one twice adds it once.
using DeviceLookup = std::shared_ptr<DeviceHandler> (*)(const std::string& deviceName);
void addDeviceLookup(DeviceLookup lookup);

// Serves `deviceName` to every process of the current machine root (STOR_ROOT) through an endpoint under
// that root, on a thread of its own, until destroyed. Construction fails with std::runtime_error when the
// endpoint is already served by a live process.
class DeviceServer {
public:
    DeviceServer(const std::string& deviceName, std::shared_ptr<DeviceHandler> handler);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace stor::platform
