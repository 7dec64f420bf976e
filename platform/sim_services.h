// What the simulated machine's service control manager, event log and driver installer recorded (Linux
// only), for tests to read back. Every reader works on the current machine root (STOR_ROOT).
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace stor::platform {

// One entry of the application event log, as ReportEvent wrote it.
struct EventLogEntry {
    std::string source;
    WORD type = 0;
    WORD category = 0;
    DWORD eventId = 0;
    std::vector<std::string> strings;  // UTF-8
    std::vector<uint8_t> data;
};
std::vector<EventLogEntry> readEventLog();

// The run-time record of a service: its last reported status, whether a start waits for the service's
// program (StartService done, no StartServiceCtrlDispatcher has claimed it yet), how often it was started
// and the arguments of the last start.
struct ServiceRecord {
    SERVICE_STATUS status{};
    bool startPending = false;
    DWORD startCount = 0;
    std::vector<std::string> startArgs;
};
// False when the service has never been started nor reported a status.
bool readServiceRecord(const std::string& serviceName, ServiceRecord& record);
// Every status the service's program reported with SetServiceStatus, oldest first.
std::vector<SERVICE_STATUS> readServiceStatusHistory(const std::string& serviceName);

// ---- The speaker ----
struct BeepRecord {
    DWORD frequency = 0;
    DWORD duration = 0;
};
std::vector<BeepRecord> readBeeps();

// ---- The command interpreter (platform/command.h) ----
// Every command line run, oldest first.
std::vector<std::string> readCommandLog();
// The next `count` runs of "ping" fail (the network does not answer yet); 0 lets every ping succeed.
void setPingFailures(unsigned count);

// ---- The console ----
// Calls the console control handlers as the console does for `event` (CTRL_C_EVENT...), on this thread;
// answers whether a handler took it (TRUE) or the process would end.
BOOL raiseConsoleCtrlEvent(DWORD event);

// ---- The Plug and Play driver installer (UpdateDriverForPlugAndPlayDevicesA) ----
// A present device of the machine with this hardware id.
void addPlugAndPlayDevice(const std::string& hardwareId);
struct DriverUpdateRecord {
    std::string hardwareId;
    std::string infPath;  // as the caller passed it
    DWORD flags = 0;
    bool succeeded = false;
};
std::vector<DriverUpdateRecord> readDriverUpdates();

}  // namespace stor::platform
