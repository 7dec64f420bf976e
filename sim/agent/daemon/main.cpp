// agentsim: the management agent's SOAP service on 127.0.0.1, for every process of one machine root.
//
//   agentsim [--root DIR] [--port N] [--register] [--no-properties] --scenario FILE
//                                             serve until SIGTERM or SIGINT
//   agentsim [--root DIR] post-event CODE SEQ MESSAGE [adapter N] [logicalDrive N] [type T] [date D]
//   agentsim [--root DIR] config FILE         replace the configuration document
//   agentsim [--root DIR] fault KIND [N [N]] [once|always] [on METHOD]  |  fault clear
//   agentsim [--root DIR] hold SECONDS        the waitNextEvent hold time
//   agentsim [--root DIR] log                 print the request log
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/agent/AgentSim.h"

namespace agent = stor::sim::agent;

namespace {

int usage() {
    std::fputs(
        "usage: agentsim [--root DIR] [--port N] [--register] [--no-properties] --scenario FILE\n"
        "       agentsim [--root DIR] post-event CODE SEQ MESSAGE [adapter N] [logicalDrive N] [type T] [date D]\n"
        "       agentsim [--root DIR] config FILE\n"
        "       agentsim [--root DIR] fault KIND [N [N]] [once|always] [on METHOD]\n"
        "       agentsim [--root DIR] fault clear\n"
        "       agentsim [--root DIR] hold SECONDS\n"
        "       agentsim [--root DIR] log\n",
        stderr);
    return 2;
}

int serve(const std::string& scenarioPath, const agent::Options& options) {
    // Block the stop signals before any thread starts, so that only sigwait below takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::unique_ptr<agent::AgentSim> sim;
    try {
        sim = std::make_unique<agent::AgentSim>(agent::loadScenario(scenarioPath), options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "agentsim: %s\n", e.what());
        return 1;
    }
    std::printf("agentsim: serving 127.0.0.1:%u\n", static_cast<unsigned>(sim->port()));
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    sim->stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    agent::Options options;
    options.serveControl = true;
    std::string scenario;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        if (args[i] == "--root" && i + 1 < args.size()) {
            ::setenv("STOR_ROOT", args[++i].c_str(), 1);
        } else if (args[i] == "--port" && i + 1 < args.size()) {
            uint64_t port = 0;
            if (!agent::parseUint64(args[++i], port) || port > 65535) return usage();
            options.port = static_cast<uint16_t>(port);
        } else if (args[i] == "--scenario" && i + 1 < args.size()) {
            scenario = args[++i];
        } else if (args[i] == "--register") {
            options.registerAgent = true;
        } else if (args[i] == "--no-properties") {
            options.writeProperties = false;
        } else {
            break;
        }
    }
    std::vector<std::string> command(args.begin() + static_cast<long>(i), args.end());
    if (command.empty()) return scenario.empty() ? usage() : serve(scenario, options);
    try {
        if (command[0] == "log" && command.size() == 1) {
            std::ifstream in(agent::agentFolder() + "/requests.log", std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            std::fputs(text.str().c_str(), stdout);
            return 0;
        }
        if (command[0] == "config" && command.size() == 2) {
            std::ifstream in(command[1], std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "agentsim: cannot read %s\n", command[1].c_str());
                return 1;
            }
            std::ostringstream text;
            text << in.rdbuf();
            command = {"config-text", text.str()};
        } else if (command[0] != "post-event" && command[0] != "fault" && command[0] != "hold") {
            return usage();
        }
        std::fputs(agent::sendControl(command).c_str(), stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "agentsim: %s\n", e.what());
        return 1;
    }
}
