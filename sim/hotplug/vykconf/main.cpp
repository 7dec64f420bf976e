// vykconf: the simulated configuration tool. Prints its banner, the configuration report of a controller
// ("getconfig 1") or rescans ("rescan 1") from the scenario under the machine root (sim/hotplug/README.md).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "sim/hotplug/Vykconf.h"

int main(int argc, char** argv) {
    try {
        auto run = stor::sim::hotplug::runVykconf(std::vector<std::string>(argv + 1, argv + argc));
        std::fwrite(run.out.data(), 1, run.out.size(), stdout);
        std::fflush(stdout);
        std::fputs(run.err.c_str(), stderr);
        return run.exitCode;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vykconf: %s\n", e.what());
        return 1;
    }
}
