// What a configuration build could not read, recorded on the node it concerns and written with the node as
// readFailures="name,name" (only when something failed), so that a reader of the configuration can tell an
// object the read merely missed, or a value taken from a stand-in, from one that is gone or has changed.
//
// The configuration itself stays as the build makes it (a stand-in drive for a member the device list did
// not give, a logical drive degraded by a member whose partition could not be read); the names only say
// which parts of it are not the controller's answer.
#pragma once

#include <cstdint>
#include <string>

namespace readfailure {

// System: the adapter listing failed or reported a controller with a failure status; a controller it
// left out may still be there.
inline constexpr uint32_t kControllers = 1u << 0;
// Controller: it could not be opened or its general information read; nothing below it was read now (it
// shows the last build's subtree, or none).
inline constexpr uint32_t kController = 1u << 1;
// Controller: the channel list failed.
inline constexpr uint32_t kChannels = 1u << 2;
// Controller: the device walk ended on a failure; devices after it are missing.
inline constexpr uint32_t kDevices = 1u << 3;
// Controller: the global spare list failed; no drive shows as a global spare.
inline constexpr uint32_t kGlobalSpares = 1u << 4;
// Controller: the container walk ended on a failure; logical drives after it are missing.
inline constexpr uint32_t kContainers = 1u << 5;
// Controller: a logical drive's dedicated spare list failed.
inline constexpr uint32_t kDedicatedSpares = 1u << 6;
// Logical drive: its cache flags could not be read (they show 0).
inline constexpr uint32_t kCache = 1u << 7;
// Logical drive: a member's partition record or drive could not be read; its state counts that member as
// failed.
inline constexpr uint32_t kMembers = 1u << 8;
// Logical drive: the task running on it could not be read; its state leaves the task out.
inline constexpr uint32_t kTasks = 1u << 9;
// Hard drive: a stand-in for a member or spare that a failed device walk did not give.
inline constexpr uint32_t kDevice = 1u << 10;

// The names in bit order; the attribute lists them in this order.
inline constexpr const char* kNames[] = {"controllers",  "controller", "channels",        "devices",
                                         "globalSpares", "containers", "dedicatedSpares", "cache",
                                         "members",      "tasks",      "device"};
inline constexpr uint32_t kCount = sizeof kNames / sizeof kNames[0];

// "name,name" of the bits set; empty for none.
inline std::string textOf(uint32_t failures) {
    std::string text;
    for (uint32_t bit = 0; bit < kCount; ++bit)
        if ((failures & (1u << bit)) != 0) {
            if (!text.empty()) text += ',';
            text += kNames[bit];
        }
    return text;
}

// The bits of a "name,name" text; names it does not know are left out.
inline uint32_t parse(const char* text) {
    uint32_t failures = 0;
    if (text == nullptr) return 0;
    while (*text != '\0') {
        const char* end = text;
        while (*end != '\0' && *end != ',') ++end;
        const std::string name(text, static_cast<size_t>(end - text));
        for (uint32_t bit = 0; bit < kCount; ++bit)
            if (name == kNames[bit]) failures |= 1u << bit;
        text = *end == ',' ? end + 1 : end;
    }
    return failures;
}

}  // namespace readfailure
