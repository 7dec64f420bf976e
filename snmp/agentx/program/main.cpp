// pyx-snmp-agentx: plays the SNMP service's part for the registered extension agents on Linux, as an AgentX
// subagent of the system's SNMP agent (snmpd), so that any SNMP manager reads their views through snmpd and
// their traps reach snmpd's trap sinks.
//
//   pyx-snmp-agentx [--root DIR] [--agentx-socket PATH] [--ping-interval SECONDS] [--log FILE]
//                                         serve until SIGTERM or SIGINT
//   pyx-snmp-agentx [--root DIR] register [--pathname PATH]
//   pyx-snmp-agentx [--root DIR] unregister
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "snmp/AgentRegistration.h"
#include "snmp/agentx/AgentXHost.h"
#include "snmp/agentx/ExtensionHost.h"

namespace agentx = stor::snmp::agentx;

// The SNMP library keeps a few allocations for the life of the process by design; they are not the host's.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libnetsnmp\n"; }
#endif

namespace {

int usage() {
    std::fputs(
        "usage: pyx-snmp-agentx [--root DIR] [--agentx-socket PATH] [--ping-interval SECONDS] [--log FILE]\n"
        "       pyx-snmp-agentx [--root DIR] register [--pathname PATH]\n"
        "       pyx-snmp-agentx [--root DIR] unregister\n",
        stderr);
    return 2;
}

void onStopSignal(int) { agentx::requestStop(); }

bool parseSeconds(const std::string& text, int& seconds) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    seconds = std::stoi(text);
    return seconds >= 1 && seconds <= 86400;
}

int serve(const agentx::HostOptions& options) {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A master that goes away while the host writes to it must not end the host.
    signal(SIGPIPE, SIG_IGN);

    std::string why;
    if (!agentx::startLogging(options.logFile, why)) {
        std::fprintf(stderr, "pyx-snmp-agentx: cannot open the log file %s: %s\n", options.logFile.c_str(),
                     why.c_str());
        return 1;
    }
    agentx::startSockets();
    std::vector<std::unique_ptr<agentx::ExtensionAgent>> agents =
        agentx::loadRegisteredAgents(agentx::tickCount(), agentx::logLine);
    int status = 1;
    if (agents.empty()) {
        agentx::logLine("no extension agent to serve");
    } else {
        status = agentx::runHost(agents, options);
    }
    agents.clear();  // SnmpExtensionClose and FreeLibrary of each
    agentx::stopSockets();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    agentx::HostOptions options;
    std::string command, pathname = stor::snmp::kDefaultPathname;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool hasValue = i + 1 < args.size();
        if (arg == "--root" && hasValue) {
            ::setenv("STOR_ROOT", args[++i].c_str(), 1);
        } else if (arg == "--agentx-socket" && hasValue && command.empty()) {
            options.agentxSocket = args[++i];
        } else if (arg == "--ping-interval" && hasValue && command.empty()) {
            if (!parseSeconds(args[++i], options.pingInterval)) return usage();
        } else if (arg == "--log" && hasValue && command.empty()) {
            options.logFile = args[++i];
        } else if (arg == "--pathname" && hasValue && command == "register") {
            pathname = args[++i];
        } else if ((arg == "register" || arg == "unregister") && command.empty()) {
            command = arg;
        } else {
            return usage();
        }
    }
    if (command.empty()) return serve(options);

    std::string error;
    bool done = command == "register" ? agentx::registerPyxSnmp(pathname, error) : agentx::unregisterPyxSnmp(error);
    if (!done) {
        std::fprintf(stderr, "pyx-snmp-agentx: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
