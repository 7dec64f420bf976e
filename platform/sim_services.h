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

}  // namespace stor::platform
