// kernel32: the 32-bit exit code of a process. A Linux exit status keeps 8 bits, and the system's programs end
// with HRESULTs and registry errors, so a program that ends with a code the status cannot hold records the
// whole code under the machine root ("exitcodes/<pid>"), and the process that started it with CreateProcessA
// takes the record when it reaps the child.
//
// A record names the process it belongs to by its id, the boot it ran in and its start time (the kernel's,
// in clock ticks since boot): process ids are reused, and a record nobody took (a program started from a
// shell) must never pass for a later process with the same id.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/linux/internal.h"

namespace stor::platform::detail {
namespace {

std::string bootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

std::string recordPath(DWORD pid) { return rootFolder("exitcodes") + "/" + std::to_string(pid); }

}  // namespace

std::string processIdentity(DWORD pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name in parentheses may hold blanks and parentheses itself: the fields after the last ')'
    // are the state (field 3) onward, the start time field 22.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number)
        if (number == 22) {
            std::string boot = bootId();
            return boot.empty() ? std::string() : boot + " " + field;
        }
    return {};
}

void recordOwnExitCode(DWORD code) {
    if (code <= 0xFF) return;  // the exit status holds it whole
    const DWORD pid = static_cast<DWORD>(::getpid());
    const std::string identity = processIdentity(pid);
    if (identity.empty()) return;
    // Written aside and renamed into place, so a reader never sees half a record.
    const std::string path = recordPath(pid);
    const std::string partial = path + ".partial";
    FILE* file = std::fopen(partial.c_str(), "w");
    if (!file) return;
    bool written = std::fprintf(file, "%lu %s 0x%08lX\n", static_cast<unsigned long>(pid), identity.c_str(),
                                static_cast<unsigned long>(code)) > 0;
    written = std::fclose(file) == 0 && written;
    if (!written || std::rename(partial.c_str(), path.c_str()) != 0) std::remove(partial.c_str());
}

bool takeRecordedExitCode(DWORD pid, const std::string& identity, int exitStatus, DWORD& code) {
    const std::string path = recordPath(pid);
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    std::getline(in, line);
    in.close();
    // Called while the ended child still holds its id, so a record under that id is the child's or stale:
    // either way nobody else will take it.
    std::remove(path.c_str());
    std::istringstream fields(line);
    unsigned long recordedPid = 0;
    std::string boot, start, codeText;
    if (!(fields >> recordedPid >> boot >> start >> codeText)) return false;
    if (identity.empty() || recordedPid != pid || boot + " " + start != identity) return false;
    char* end = nullptr;
    unsigned long recorded = std::strtoul(codeText.c_str(), &end, 0);
    if (*end != '\0' || recorded > 0xFFFFFFFFul) return false;
    // A process that recorded its code and then ended otherwise (killed, or another exit in a destructor)
    // ended with its status, not with its record.
    if ((recorded & 0xFF) != static_cast<unsigned long>(exitStatus)) return false;
    code = static_cast<DWORD>(recorded);
    return true;
}

void discardRecordedExitCode(DWORD pid) { std::remove(recordPath(pid).c_str()); }

}  // namespace stor::platform::detail

int stor::platform::recordExitCode(int code) {
    detail::recordOwnExitCode(static_cast<DWORD>(code));
    return code;
}

int stor::platform::runWinMain(int(WINAPI* winMain)(HINSTANCE, HINSTANCE, LPSTR, int), int argc, char** argv) {
    // What WinMain receives: the arguments after the program's name, a word with blanks quoted again.
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (i > 1) commandLine += ' ';
        if (word.empty() || word.find_first_of(" \t") != std::string::npos)
            commandLine += '"' + word + '"';
        else
            commandLine += word;
    }
    HINSTANCE instance = moduleOfAddress(reinterpret_cast<const void*>(winMain));
    return recordExitCode(winMain(instance, nullptr, commandLine.data(), SW_SHOWNORMAL));
}

VOID WINAPI ExitProcess(UINT uExitCode) {
    stor::platform::detail::recordOwnExitCode(uExitCode);
    std::exit(static_cast<int>(uExitCode & 0xFF));
}
