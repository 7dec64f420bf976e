// agentsvc: the Windows service that hosts the management agent's Java virtual machine.
#pragma once

#include <string>

#include "platform/win32.h"

namespace agentsvc {

constexpr const char* kServiceName = "CorvaneHalvornAgent";
constexpr const char* kDisplayName = "Corvane Halvorn Agent";
constexpr const char* kAgentClass = "com/vek/sysmgt/tolvino/agent/ManagementAgent";
constexpr const char* kInstallFolderKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Quillet";
constexpr const char* kProbeCommand = "ping localhost";
constexpr DWORD kProbeWaitMs = 10000;
constexpr int kProbeMaxWaits = 30;

// After a stop, the agent's main has this long to return; meanwhile the service reports stop-pending every
// kStopReportMs with a wait hint of kStopWaitHintMs.
constexpr DWORD kStopReportMs = 1000;
constexpr DWORD kStopWaitHintMs = 3000;
constexpr DWORD kStopTimeoutMs = 30000;
// The service's own exit code (with ERROR_SERVICE_SPECIFIC_ERROR) when the agent did not end in that time.
constexpr DWORD kAgentDidNotEnd = 1;
// The event written then (source: the service name, error type) and its message.
constexpr DWORD kEventAgentDidNotEnd = 1;
constexpr const char* kAgentDidNotEndMessage =
    "The agent did not end within 30 seconds of the stop; the service stopped without it.";

// The program: the command-line switches, else the service control dispatcher. Answers the exit code.
int run(int argc, char** argv);

void installService();
void removeService();
// Runs the agent in this console until it ends (Ctrl+C or Ctrl+Break stops it).
void runInConsole();

// The system message for `error` without its line end, followed by " (0x<error>)"; empty when there is
// none or it is too long.
std::string errorText(DWORD error);

// Reports a state to the service control manager (nothing in console mode, and nothing once stopped has
// been reported); see AgentService.cpp. `serviceExitCode` goes with ERROR_SERVICE_SPECIFIC_ERROR.
BOOL reportStatus(DWORD state, DWORD exitCode, DWORD waitHint, DWORD serviceExitCode = 0);

// The agent run shared by the service and the console: network probe, VM, agent thread, and the wait for
// the agent's main to return (bounded once a stop was asked for). Answers 0, or kAgentDidNotEnd when main
// had not returned kStopTimeoutMs after the stop. The caller reports the service stopped.
DWORD runAgentHost();

}  // namespace agentsvc
