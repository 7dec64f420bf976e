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

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();  // an empty file fails only this stream, never the one it is copied to
    return text.str();
}

std::string guidText(const GUID& id) {
    WCHAR wide[39] = {};
    StringFromGUID2(id, wide, 39);
    std::string text;
    for (WCHAR c : wide)
        if (c) text += static_cast<char>(c);
    return text;
}

bool readText(const std::string& path, const char* name, std::string& value) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char data[520] = {};
    DWORD size = sizeof data - 1, type = 0;
    LONG error = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (error != ERROR_SUCCESS || type != REG_SZ) return false;
    value = data;
    return true;
}

// A provider registered as a service keeps running when its last client goes, as on Windows. vdssim's
// process is the whole simulated machine of the servers it hosts, so before it ends it stops each such
// service the way an administrator would.
void stopProviderServices() {
    for (const auto& registration : vdssim::readRegistrations()) {
        std::string appId, service;
        if (!readText("CLSID\\" + guidText(registration.clsid), "AppID", appId) ||
            !readText("AppID\\" + appId, "LocalService", service) || service.empty())
            continue;
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE handle = manager ? OpenServiceA(manager, service.c_str(), SERVICE_STOP) : nullptr;
        SERVICE_STATUS status{};
        if (handle) ControlService(handle, SERVICE_CONTROL_STOP, &status);  // fails when it does not run
        if (handle) CloseServiceHandle(handle);
        if (manager) CloseServiceHandle(manager);
    }
}

// Waits for every hosted program started from `first` on (in hostedProcesses' order) to end: a server
// that is still unloading its libraries when vdssim returns from main would race the process's exit.
void waitForHostedPrograms(size_t first) {
    auto all = stor::platform::hostedProcesses();
    for (size_t i = first; i < all.size(); ++i) {
        HANDLE process = stor::platform::openHostedProcess(all[i].id);
        if (!process) continue;
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }
}

// The console lines of the hosted programs started from `first` on, each after its program's name, on
// standard error: why a provider's server could not start is written there, not by vdssim.
void printHostedLines(size_t first) {
    auto all = stor::platform::hostedProcesses();
    for (size_t i = first; i < all.size(); ++i) {
        for (const std::string& path :
             {stor::platform::hostedOutputPath(all[i].id), stor::platform::hostedErrorPath(all[i].id)}) {
            std::istringstream lines(readFile(path));
            for (std::string line; std::getline(lines, line);) std::cerr << all[i].program << ": " << line << '\n';
        }
    }
}

// A code as vdssim prints it: in hex, with its name beside it when it is a failure vdssim knows by name
// (an exit code below 0x80000000 may be anything the program chose, so it stays a number).
std::string codeText(DWORD code) {
    std::ostringstream text;
    text << "0x" << std::hex << code;
    std::string name = (code & 0x80000000u) ? vdssim::resultName(static_cast<HRESULT>(code)) : "";
    if (!name.empty()) text << " (" << name << ")";
    return text.str();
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
    const size_t firstHosted = stor::platform::hostedProcesses().size();
    {
        vdssim::Service service(mode);
        HRESULT hr = service.registerLoader();
        if (FAILED(hr)) {
            std::cerr << "vdssim: cannot register the loader: " << codeText(static_cast<DWORD>(hr)) << '\n';
            return 1;
        }
        // Each run's part of the call log, which every run appends to, begins with the run's command.
        std::string command = "vdssim";
        for (size_t a = i; a < args.size(); ++a) command += " " + args[a];
        if (args[i] == "exec" && i + 1 < args.size()) {
            std::string commandLine;
            for (size_t a = i + 2; a < args.size(); ++a) commandLine += (a > i + 2 ? " " : "") + args[a];
            service.note("=== " + command);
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
            std::cout << readFile(stor::platform::hostedOutputPath(id));
            std::cerr << readFile(stor::platform::hostedErrorPath(id));
            std::cout << "exit code " << codeText(exitCode) << '\n';
            code = static_cast<int>(exitCode & 0xFF);
        } else if (args[i] == "run" && i + 1 < args.size()) {
            std::ifstream in(args[i + 1]);
            if (!in) {
                std::cerr << "vdssim: cannot read " << args[i + 1] << '\n';
                return 1;
            }
            std::stringstream script;
            script << in.rdbuf();
            service.note("=== " + command);
            const bool loaded = service.load();
            if (!loaded) {
                std::cerr << "vdssim: no hardware provider could be loaded\n";
                printHostedLines(firstHosted);
            }
            std::cout << "Inventory before the script:\n" << service.inventory();
            std::string error;
            if (!service.runScript(script.str(), error)) {
                std::cerr << "vdssim: " << args[i + 1] << ": " << error << '\n';
                code = 1;
            }
            // Read again, so that it shows what the script changed: created, deleted, renamed.
            service.reread();
            std::cout << "Inventory after the script:\n" << service.inventory();
            service.unload();
            stopProviderServices();
            waitForHostedPrograms(firstHosted);
        } else {
            return usage();
        }
    }
    CoUninitialize();
    return code;
}
