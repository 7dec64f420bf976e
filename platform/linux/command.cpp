// The simulated command interpreter behind stor::platform::system (platform/command.h).
//
// <root>/commands/log            every command line run, one a line
// <root>/commands/ping-failures  how many of the next pings fail (the network does not answer yet)
#include "platform/command.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/linux/internal.h"
#include "platform/sim_services.h"

namespace {

using namespace stor::platform::detail;

std::string folder() { return rootFolder("commands"); }

// Answers 0 for success and 1 for failure. It reads and rewrites the failure count without taking
// a lock, so it relies on system() holding the folder's lock.
int ping(const std::string& host) {
    std::string h = host;
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (h != "localhost" && h.rfind("127.", 0) != 0 && h != "::1") return 1;  // no other host is reachable
    unsigned failures = 0;
    std::string path = folder() + "/ping-failures";
    {
        // A missing file or one without a number leaves the count at 0, so the ping succeeds.
        std::ifstream in(path);
        in >> failures;
    }
    if (failures == 0) return 0;
    // With 2 stored, two pings answer 1 and leave 1, then 0; the third answers 0.
    std::ofstream(path, std::ios::trunc) << failures - 1 << '\n';
    return 1;
}

}  // namespace

namespace stor::platform {

int system(const char* command) {
    if (!command) return 1;  // an interpreter is there
    // Held until return, covering both the log append and the count that ping() changes.
    FileLock lock(folder() + "/lock");
    {
        std::ofstream log(folder() + "/log", std::ios::app);
        std::string line = command;
        // Line breaks become spaces so that one command stays one entry for readCommandLog().
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        log << line << '\n';
    }
    std::istringstream words(command);
    std::string program, argument;
    words >> program;
    for (char& c : program) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (program == "ping" || program == "ping.exe") {
        std::string host;
        // A later plain word replaces an earlier one: in "ping -n 1 localhost" the 1 is taken
        // first, then localhost.
        while (words >> argument)
            if (argument[0] != '-' && argument[0] != '/') host = argument;
        return host.empty() ? 1 : ping(host);
    }
    return 1;
}

std::vector<std::string> readCommandLog() {
    FileLock lock(folder() + "/lock");
    std::vector<std::string> lines;
    std::ifstream in(folder() + "/log");
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void setPingFailures(unsigned count) {
    FileLock lock(folder() + "/lock");
    std::ofstream(folder() + "/ping-failures", std::ios::trunc) << count << '\n';
}

}  // namespace stor::platform
