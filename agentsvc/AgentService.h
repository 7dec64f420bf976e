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

// The program: the command-line switches, else the service control dispatcher. Answers the exit code.
int run(int argc, char** argv);

void installService();
void removeService();
// Runs the agent in this console until it ends (Ctrl+C or Ctrl+Break stops it).
void runInConsole();

// The system message for `error` without its line end, followed by " (0x<error>)"; empty when there is
// none or it is too long.
std::string errorText(DWORD error);

// Reports a state to the service control manager (nothing in console mode); see AgentService.cpp.
BOOL reportStatus(DWORD state, DWORD exitCode, DWORD waitHint);

// The agent run shared by the service and the console: network probe, VM, agent thread, wait.
void runAgentHost();

}  // namespace agentsvc
