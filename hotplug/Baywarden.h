// baywarden: the hot-plug watchdog. It watches four drive slots of the backplane through the HOTPLUG
// driver, learns the disks' health from the storage plug-in, lights the LEDs of failed disks steadily and
// blinks those of rebuilding ones, sounds the alarm while a present disk has failed, rescans the disks
// after a confirmed slot change (showing the "Rescanning Disks" window meanwhile) and logs insertions,
// removals and new failures.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "hotplug/DiskStatus.h"
#include "platform/win32.h"

namespace baywarden {

constexpr DWORD IOCTL_HOTPLUG_GET_PRESENCE = 0xB3B02CC0;
constexpr DWORD IOCTL_HOTPLUG_SET_LEDS = 0xB3B02CC4;
constexpr DWORD IOCTL_HOTPLUG_SET_ALARM = 0xB3B02CC8;

constexpr DWORD EVENT_SERVICE_INFO = 70;
constexpr DWORD EVENT_DISK_INSERTED = 91;
constexpr DWORD EVENT_DISK_REMOVED = 92;
constexpr DWORD EVENT_DISK_FAILED = 93;

constexpr const char* kServiceName = "Baywarden service";
constexpr const char* kEventSource = "Baywarden";
constexpr int kRescanDialog = 127;
constexpr int kWatchedSlots = 4;

// One entry of the application log under the source "Baywarden": the id's type, category 0, the message
// as its one insertion string.
void reportEvent(DWORD id, const char* message);

// The backplane driver "\\.\HOTPLUG". The LED mask is kept here and sent whenever it changes.
class Driver {
public:
    ~Driver() { close(); }
    bool open();
    void close();
    // The presence mask; false when the read failed (`mask` is then 0).
    bool readPresence(uint32_t& mask);
    void ledOn(int slot);
    void ledOff(int slot);
    void setAlarm(bool on);
    uint64_t leds() const { return leds_; }

private:
    bool send(DWORD code, uint64_t value, uint64_t* answer);
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    uint64_t leds_ = 0;
};

// The bound plug-in.
struct Plugin {
    HMODULE module = nullptr;
    GetDiskStatusProc getDiskStatus = nullptr;
    RescanDiskProc rescanDisk = nullptr;
};

// The folder of the program's own file.
std::string programFolder();

// Loads the first file matching "storage*.dll" in `folder` and binds its two entry points; on failure
// writes the event naming the cause and answers false.
bool loadPlugin(const std::string& folder, Plugin& plugin);

// The monitor loop with its LED thread and rescan dialogs.
class Watchdog {
public:
    Watchdog(Driver& driver, const Plugin& plugin, HINSTANCE resources);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Runs until the stop event is set. `reportRunning` tells the service control manager; when it fails
    // the loop does not start.
    void run(bool (*reportRunning)());
    void stop() { SetEvent(stopEvent_); }
    HANDLE stopEvent() const { return stopEvent_; }

private:
    static DWORD WINAPI ledThreadMain(LPVOID self);
    static DWORD WINAPI dialogThreadMain(LPVOID self);
    void ledLoop();
    bool stopped() const { return WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0; }
    void readIntoShared(uint32_t& latest);
    void rescanWithDialog();
    void publishFaults(const DiskStatus& record, uint32_t presence, uint32_t lastConfirmed);

    Driver& driver_;
    Plugin plugin_;
    HINSTANCE resources_;
    HANDLE stopEvent_;

    // Shared between the monitor and the LED thread, one writer each.
    std::atomic<uint32_t> presence_{0};     // LED thread (the monitor at start)
    std::atomic<uint32_t> faultMask_{0};    // monitor
    std::atomic<uint32_t> rebuildMask_{0};  // monitor
};

// The program: "-debug" (any case) runs in the foreground, anything else as the service. Answers the
// process's exit code.
int run(const char* commandLine, HINSTANCE instance);

}  // namespace baywarden
