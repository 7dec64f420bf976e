// The simulated Tarn controllers of one machine and the request dispatcher that answers the host's
// miniport requests. Independent of how the requests arrive: the device layer, the daemon and the unit
// tests all call `open` and `ioctl` with the controller's SCSI port number.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/device_server.h"
#include "sim/tarn/Model.h"

namespace tarnsim {

// A scenario or state file that cannot be read; the message names the line and the field.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Seconds on the simulator's clock.
using Clock = std::function<int64_t()>;

class Machine {
public:
    // `clock` gives the current time in seconds; tasks advance with it (plus whatever `advance` adds).
    explicit Machine(Clock clock);

    // Reads a scenario (or a saved state: the same format). Throws ScenarioError.
    void load(const std::string& text);
    // Writes the whole state in the scenario format; `load` of it gives the same machine back.
    std::string save() const;

    // The device face: one open and one IOCTL of the SCSI port device of controller `port`.
    uint32_t open(int port);
    stor::platform::IoctlResult ioctl(int port, uint32_t code, std::span<const uint8_t> in,
                                      std::span<uint8_t> out);

    // Control face for tests and the daemon. Each returns false (with `error` set) when it names
    // something that does not exist.
    void addFault(const Fault& fault);
    void clearFaults();
    bool addEvent(int port, const EventEntry& entry, std::string& error);
    bool setPresence(int port, int channel, int id, Presence presence, std::string& error);
    bool makeStuck(int port, int array, std::string& error);  // running task, or the next one
    bool startTask(int port, int array, uint8_t code, bool stuck, std::string& error);
    void advance(int64_t seconds);
    int64_t now() const;

    // Runs fn with the state locked (for tests and the daemon's state dump).
    template <typename Fn>
    auto inspect(Fn fn) {
        std::lock_guard lock(mutex_);
        advanceTasks();
        for (Controller& c : controllers_) c.modelsLinked = c.ownersKnown = false;  // fn may change anything
        tasksIdle_ = false;
        return fn(controllers_);
    }
    std::vector<LogEntry> requestLog() const;
    void clearRequestLog();
    // Every new log entry is also handed to this sink (the daemon appends it to its log file).
    void setLogSink(std::function<void(const LogEntry&)> sink);
    // Called after every request that changed the state, outside the state lock (the daemon saves its
    // state file).
    void setChangeHook(std::function<void()> hook);

    // One request of the control language (see README): answers its output followed by "ok\n", or
    // "error: <reason>\n". "stop" answers "ok\n" and sets `stopRequested`.
    std::string control(const std::string& request);
    bool stopRequested() const { return stop_; }

    // The Windows disks that show the controllers' logical drives: one per array (SCSI path id 8, target
    // id = the array's number) and one per single-drive volume (path id = channel, target id = drive id).
    struct Disk {
        int port;
        uint8_t pathId, targetId;
        std::string key;  // stable name of the logical drive ("2-array-0", "2-drive-0-3")
    };
    std::vector<Disk> disks() const;
    // A second hook, run after the change hook (the disk list of TarnSim).
    void setDiskHook(std::function<void()> hook);

    std::vector<int> ports() const;
    std::string driverOf(int port) const;

private:
    struct Reply;
    struct Request;
    struct Notify;

    Controller* controller(int port);
    const Controller* controller(int port) const;
    bool faultMatches(const Fault& f, int port, std::span<const uint8_t> packet) const;
    std::optional<Fault> takeFault(Fault::Kind kind, int port, std::span<const uint8_t> packet);
    void advanceTasks();
    void advanceTask(Controller& c, Array& a, int64_t t);
    void finishVolumeTask(Controller& c, Drive& d, bool aborted);

    Reply dispatch(Request& r);
    Reply controllerCommand(Request& r);
    Reply arrayCommand(Request& r, Array& a);
    Reply memberCommand(Request& r, Array& a, int member);
    Reply driveCommand(Request& r, int drive, Array* array, int member);
    Reply volumeCommand(Request& r, int drive);    // initialise, set priority and abort on a simple volume
    Reply deviceExtension(Request& r, int drive);  // enclosure and mode-page commands (later)
    stor::platform::IoctlResult csmi(int port, std::span<const uint8_t> in, std::span<uint8_t> out);

    Reply configPage(Request& r);
    Reply functionPage(Request& r);
    Reply physicalDevicePage(Request& r);
    Reply deviceFunctionPage(Request& r, const Array* a, const Drive* volume = nullptr);
    Reply trueId(Request& r);
    Reply logSense(Request& r);
    Reply inquiry(Request& r, const Drive* d, const Array* a);
    Reply readWrite(Request& r, Drive& d);
    Reply readMetadata(Request& r, const std::vector<uint8_t>& record);
    Reply writeMetadata(Request& r, int drive);
    Reply defineLogicalDevice(Request& r);
    Reply defineArray(Request& r, Array& a);
    Reply createSpare(Request& r, int drive);
    Reply changeDrive(Request& r, Array& a, int member);

    std::vector<uint8_t> arrayRecord(const Controller& c, const Array& a) const;
    void failDrive(Controller& c, int drive, uint8_t qualifier);
    void autoRebuild(Controller& c, Array& a, int member);
    void startTaskOn(Controller& c, Array& a, uint8_t code, int member);
    void finishTask(Controller& c, Array& a, bool aborted);
    void pushEvent(Controller& c, std::vector<uint8_t> relPath, uint8_t qualifier, uint8_t key, uint8_t asc,
                   uint32_t lba = 0);
    void arrayEvent(Controller& c, const Array& a, uint8_t qualifier, uint8_t key, uint8_t asc);
    void driveEvent(Controller& c, const Drive& d, uint8_t qualifier, uint8_t key, uint8_t asc);
    void log(LogEntry entry);

    mutable std::mutex mutex_;
    Clock clock_;
    int64_t offset_ = 0;
    std::vector<Controller> controllers_;
    std::vector<Fault> faults_;
    std::vector<LogEntry> log_;
    uint64_t seq_ = 0;
    bool changed_ = false;
    // No task was running at the last advanceTasks and nothing changed since: the next one has nothing to do.
    bool tasksIdle_ = false;
    bool stop_ = false;
    std::function<void(const LogEntry&)> sink_;
    std::function<void()> changeHook_;
    std::function<void()> diskHook_;
};

// Controller state code of an array (0 ok, 1 offline, 2 critical) from its members.
uint16_t arrayStateCode(const Array& a);
// Reads the fields of an event line ("path=0100 status=128 qual=7 key=6 asc=20 ..."). Throws ScenarioError.
EventEntry parseEvent(const std::string& fields);
// Parses the hex text of a path ("0001", "00 01"): bytes.
bool parseHex(const std::string& text, std::vector<uint8_t>& out);
std::string toHex(std::span<const uint8_t> bytes);

}  // namespace tarnsim
