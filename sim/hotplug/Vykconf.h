// The simulated vykconf configuration tool (Linux only).
//
// vykconf is the maker's console tool that the disk-status plug-in runs: with no arguments it prints its
// banner (the general help), with "getconfig 1" the configuration report of controller 1, with "rescan 1"
// it rescans. The report layout is the one tarncfg's GETCONFIG prints; the hardware behind it comes from a
// scenario file under the machine root that tests rewrite between runs. Every run is recorded there too.
// File formats: sim/hotplug/README.md.
#pragma once

#include <string>
#include <vector>

namespace stor::sim::hotplug {

// The folder of the tool's files: <root>/vykconf.
std::string toolFolder();

// Replaces the tool scenario; throws std::invalid_argument (naming the line) for a text the tool could
// not read, leaving the old scenario in place.
void writeToolScenario(const std::string& text);

// One run of the tool in this process: what it prints and its exit code. `words` are the arguments after
// the program name (e.g. {"getconfig", "1"}). The run is recorded like a run of the program.
struct VykconfRun {
    int exitCode = 0;
    std::string out;  // standard output
    std::string err;  // standard error
};
VykconfRun runVykconf(const std::vector<std::string>& words);

// The arguments of every run under the current root, oldest first, each joined by single blanks ("" for a
// run without arguments).
std::vector<std::string> readToolRuns();
void clearToolRuns();
// Runs whose rescan was carried out.
int rescanCount();

// The vykconf program of this build.
std::string vykconfProgram();
// Puts the vykconf program into the Windows folder `windowsFolder` of the machine (e.g.
// "C:\\Program Files\\Corvane\\"): the file that resolvePath gives for <folder>vykconf.exe becomes a link to
// the program. Answers the Windows path of the tool ("C:\\Program Files\\Corvane\\vykconf.exe").
std::string installVykconf(const std::string& windowsFolder);

}  // namespace stor::sim::hotplug
