// The simulated HOTPLUG kernel driver of the drive backplane (Linux only).
//
// The driver answers three requests on "\\.\HOTPLUG", each with one 8-byte buffer: the presence mask of the
// four watched slots, the 64-bit LED mask and the alarm switch. Its presence answers come from a scenario
// file under the machine root that tests rewrite between polls; every request it is sent is appended to a
// log under the same root. Both files are shared by every process of the root, so a driver served in a
// test process and one served by the hotplugsim daemon are driven and read back the same way. See
// sim/hotplug/README.md for the file formats.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/device_server.h"

namespace stor::sim::hotplug {

inline constexpr char kHotplugDevice[] = "\\\\.\\HOTPLUG";
inline constexpr uint32_t kGetPresence = 0xB3B02CC0;
inline constexpr uint32_t kSetLeds = 0xB3B02CC4;
inline constexpr uint32_t kSetAlarm = 0xB3B02CC8;

// Win32 errors the driver fails requests with.
inline constexpr uint32_t kErrorInvalidFunction = 1;       // an IOCTL code the driver does not know
inline constexpr uint32_t kErrorGenFailure = 31;           // default error of an injected fault
inline constexpr uint32_t kErrorInvalidParameter = 87;     // an alarm value other than 0 or 1
inline constexpr uint32_t kErrorInsufficientBuffer = 122;  // a buffer shorter than the request's 8 bytes

// The folder of the driver's files: <root>/hotplugsim.
std::string driverFolder();

// Replaces the driver scenario (format in README.md). Written whole (a new file renamed over the old), so
// a driver reading it at the same time sees either the old or the new text.
void writeDriverScenario(const std::string& text);
// A scenario that answers `mask` to every presence read from now on.
void setPresence(uint32_t mask);

enum class RequestKind { Presence, Leds, Alarm, Other };

// One request the driver received, in arrival order.
struct DriverRequest {
    uint32_t tick = 0;    // GetTickCount of the serving process when the request came (virtual or real)
    uint32_t code = 0;    // the IOCTL code as sent
    uint32_t inSize = 0;  // the caller's input and output buffer sizes
    uint32_t outSize = 0;
    // The presence mask answered, or the LED mask or alarm word received (also when refused); 0 when the
    // buffer was too short or a fault was injected.
    uint64_t value = 0;
    uint32_t error = 0;  // 0 when the request succeeded, else the Win32 error it failed with
    RequestKind kind() const;
};

// Every request logged under the current root, oldest first (an unfinished last line is left out).
std::vector<DriverRequest> readDriverLog();
void clearDriverLog();
// The LED masks and alarm words of the successful SET_LEDS and SET_ALARM requests, oldest first.
std::vector<uint64_t> ledHistory();
std::vector<uint32_t> alarmHistory();

// The driver itself: a device handler for platform/device_server.h.
class HotplugDriver : public stor::platform::DeviceHandler {
public:
    uint32_t open() override;
    stor::platform::IoctlResult ioctl(uint32_t code, std::span<const uint8_t> in,
                                      std::span<uint8_t> out) override;

private:
    std::string scenarioSeen_;  // the scenario text the read count below belongs to
    uint64_t presenceReads_ = 0;
};

// Serves the driver as "\\.\HOTPLUG" inside this process for the life of the object.
class InProcessHotplug {
public:
    InProcessHotplug();
    ~InProcessHotplug();
    InProcessHotplug(const InProcessHotplug&) = delete;
    InProcessHotplug& operator=(const InProcessHotplug&) = delete;
};

}  // namespace stor::sim::hotplug
