// The SNMP side of pyx-snmp-agentx: an AgentX subagent of the system's SNMP agent (snmpd) that serves the
// view of every loaded extension agent and forwards their traps as notifications. Every call into the
// SNMP library happens on the thread that runs runHost (the library is not thread-safe); each agent's trap
// thread only waits on the agent's trap event and wakes that thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "snmp/agentx/ExtensionHost.h"

namespace stor::snmp::agentx {

struct HostOptions {
    std::string agentxSocket;  // empty: the SNMP library's default
    int pingInterval = 0;      // seconds between pings of (and reconnection attempts to) the master; 0: the library's
    std::string logFile;       // empty: standard error
};

// Sends the SNMP library's messages, and the host's own, to the log file or standard error. With a log file,
// standard error goes there too, so the lines the extension agents write there land in the log. False, with
// the system's reason in `error`, when the log file cannot be opened for appending: nothing has changed then.
bool startLogging(const std::string& logFile, std::string& error);
void logLine(const std::string& text);

// Asks a running runHost to stop; safe in a signal handler.
void requestStop();

// Serves the agents until requestStop; unregisters from the master before it returns. 0 when it served and
// stopped cleanly, 1 when not one view could be registered with the SNMP library. While the master cannot be
// reached the log says so once, with its socket and why (and again when the reason changes), and says when
// the host connects.
int runHost(std::vector<std::unique_ptr<ExtensionAgent>>& agents, const HostOptions& options);

}  // namespace stor::snmp::agentx
