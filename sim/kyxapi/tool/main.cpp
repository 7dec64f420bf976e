// kyxsim: sets up and steers the simulated Kyx controller library of one machine root.
//
//   kyxsim [--root DIR] load FILE         the scenario FILE becomes the whole state (handles, faults dropped)
//   kyxsim [--root DIR] ctl REQUEST...    one control request (see sim/kyxapi/README.md)
//
// The machine root is --root, else STOR_ROOT, else the platform's default. Exit 0 on success, 1 when the
// scenario or request is refused (the reason on standard error), 2 on a usage error.
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/kyxapi/Store.h"

namespace {

int usage() {
    std::fputs("usage: kyxsim [--root DIR] load FILE\n"
               "       kyxsim [--root DIR] ctl REQUEST...\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    if (i + 1 < argc && std::string(argv[i]) == "--root") {
        ::setenv("STOR_ROOT", argv[i + 1], 1);
        i += 2;
    }
    if (i >= argc) return usage();
    std::string command = argv[i++];
    try {
        if (command == "load") {
            if (i + 1 != argc) return usage();
            std::ifstream in(argv[i], std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "kyxsim: cannot read %s\n", argv[i]);
                return 1;
            }
            std::stringstream text;
            text << in.rdbuf();
            kyxsim::installScenario(text.str());
            return 0;
        }
        if (command == "ctl") {
            if (i >= argc) return usage();
            std::string request;
            for (; i < argc; ++i) request += (request.empty() ? "" : " ") + std::string(argv[i]);
            std::fputs(kyxsim::control(request).c_str(), stdout);
            return 0;
        }
    } catch (const kyxsim::ScenarioError& e) {
        std::fprintf(stderr, "kyxsim: %s\n", e.what());
        return 1;
    }
    return usage();
}
