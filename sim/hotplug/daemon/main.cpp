// hotplugsim: serves the simulated HOTPLUG backplane driver to every process of one machine root.
//
//   hotplugsim [--root DIR] [serve]        serve "\\.\HOTPLUG" until SIGTERM or SIGINT
//   hotplugsim [--root DIR] presence MASK  answer MASK to presence reads from now on
//   hotplugsim [--root DIR] scenario FILE  install a driver scenario (format in sim/hotplug/README.md)
//   hotplugsim [--root DIR] log            print the request log
#include <signal.h>
#include <stdlib.h>

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device_server.h"
#include "sim/hotplug/HotplugDriver.h"
#include "sim/hotplug/SimFiles.h"

namespace hp = stor::sim::hotplug;

namespace {

int usage() {
    std::fputs(
        "usage: hotplugsim [--root DIR] [serve]\n"
        "       hotplugsim [--root DIR] presence MASK\n"
        "       hotplugsim [--root DIR] scenario FILE\n"
        "       hotplugsim [--root DIR] log\n",
        stderr);
    return 2;
}

int serve() {
    // Block the stop signals before the server's thread starts, so that only sigwait below takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::unique_ptr<stor::platform::DeviceServer> server;
    try {
        server = std::make_unique<stor::platform::DeviceServer>(hp::kHotplugDevice,
                                                                std::make_shared<hp::HotplugDriver>());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hotplugsim: cannot serve %s: %s\n", hp::kHotplugDevice, e.what());
        return 1;
    }
    std::printf("hotplugsim: serving %s\n", hp::kHotplugDevice);
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--root") {
        ::setenv("STOR_ROOT", args[1].c_str(), 1);
        args.erase(args.begin(), args.begin() + 2);
    }
    try {
        if (args.empty() || (args.size() == 1 && args[0] == "serve")) return serve();
        if (args.size() == 2 && args[0] == "presence") {
            uint64_t mask = 0;
            if (!hp::parseNumber(args[1], mask) || mask > 0xFFFFFFFFu) return usage();
            hp::setPresence(uint32_t(mask));
            return 0;
        }
        if (args.size() == 2 && args[0] == "scenario") {
            std::ifstream in(args[1]);
            if (!in) {
                std::fprintf(stderr, "hotplugsim: cannot read %s\n", args[1].c_str());
                return 1;
            }
            std::ostringstream text;
            text << in.rdbuf();
            hp::writeDriverScenario(text.str());
            return 0;
        }
        if (args.size() == 1 && args[0] == "log") {
            std::fputs(hp::readWhole(hp::driverFolder() + "/requests.log").c_str(), stdout);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hotplugsim: %s\n", e.what());
        return 1;
    }
    return usage();
}
