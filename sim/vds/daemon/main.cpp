// vdssim: the simulated Virtual Disk Service (sim/vds/README.md).
//   vdssim [--load <library>]... [--notify outside|inside|nosink] run <script>
//   vdssim [--load <library>]... exec <program> [<arguments>...]
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/hosted.h"
#include "sim/vds/VdsSim.h"

namespace {

int usage() {
    std::cerr << "usage: vdssim [--load <library>]... [--notify outside|inside|nosink] run <script>\n"
                 "       vdssim [--load <library>]... exec <program> [<arguments>...]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    vdssim::NotifyMode mode = vdssim::NotifyMode::Outside;
    size_t i = 0;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
        if (i + 1 >= args.size()) return usage();
        if (args[i] == "--load") {
            std::string error;
            if (!stor::platform::loadHostedPrograms(args[i + 1], error)) {
                std::cerr << "vdssim: " << error << '\n';
                return 1;
            }
        } else if (args[i] == "--notify") {
            const std::string& m = args[i + 1];
            if (m == "outside") mode = vdssim::NotifyMode::Outside;
            else if (m == "inside") mode = vdssim::NotifyMode::Inside;
            else if (m == "nosink") mode = vdssim::NotifyMode::NoSink;
            else return usage();
        } else {
            return usage();
        }
    }
    if (i >= args.size()) return usage();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int code = 0;
    {
        vdssim::Service service(mode);
        HRESULT hr = service.registerLoader();
        if (FAILED(hr)) {
            std::cerr << "vdssim: cannot register the loader: 0x" << std::hex << hr << '\n';
            return 1;
        }
        if (args[i] == "exec" && i + 1 < args.size()) {
            std::string commandLine;
            for (size_t a = i + 2; a < args.size(); ++a) commandLine += (a > i + 2 ? " " : "") + args[a];
            DWORD id = 0;
            HANDLE process = stor::platform::startHostedProgram(args[i + 1], commandLine, &id);
            if (!process) {
                std::cerr << "vdssim: " << args[i + 1] << " is not a hosted program\n";
                return 1;
            }
            WaitForSingleObject(process, INFINITE);
            DWORD exitCode = 0;
            GetExitCodeProcess(process, &exitCode);
            CloseHandle(process);
            // The program's console lines, after it ended.
            std::ifstream out(stor::platform::hostedOutputPath(id));
            std::cout << out.rdbuf();
            std::ifstream err(stor::platform::hostedErrorPath(id));
            std::cerr << err.rdbuf();
            std::cout << "exit code 0x" << std::hex << exitCode << std::dec << '\n';
            code = static_cast<int>(exitCode & 0xFF);
        } else if (args[i] == "run" && i + 1 < args.size()) {
            std::ifstream in(args[i + 1]);
            if (!in) {
                std::cerr << "vdssim: cannot read " << args[i + 1] << '\n';
                return 1;
            }
            std::stringstream script;
            script << in.rdbuf();
            if (!service.load()) std::cerr << "vdssim: no hardware provider could be loaded\n";
            std::cout << service.inventory();
            std::string error;
            if (!service.runScript(script.str(), error)) {
                std::cerr << "vdssim: " << args[i + 1] << ": " << error << '\n';
                code = 1;
            }
            std::cout << service.inventory();
            service.unload();
        } else {
            return usage();
        }
    }
    CoUninitialize();
    return code;
}
