// A Windows program that ends as its command line says, for the exit-code tests. Its words, done in order:
//   return N    WinMain returns N (decimal, or hexadecimal after "0x")
//   exit N      ExitProcess(N)
// and on Linux, where a code a process's exit status cannot hold is recorded under the machine root:
//   wait        reads its standard input to the end first
//   record N    records N as its exit code, as returning N would, and goes on
//   die N       ends at once with exit status N, recording nothing
//   kill        is killed by SIGKILL
// Without an ending word it returns 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
    std::string line = commandLine ? commandLine : "";
    std::vector<std::string> words;
    for (char* word = std::strtok(line.data(), " \t"); word; word = std::strtok(nullptr, " \t")) words.push_back(word);
    auto number = [&](size_t i) {
        return i < words.size() ? static_cast<DWORD>(std::strtoul(words[i].c_str(), nullptr, 0)) : 0;
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "return") return static_cast<int>(number(i + 1));
        if (word == "exit") ExitProcess(number(i + 1));
#ifndef _WIN32
        if (word == "wait") {
            char buffer[256];
            while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
            }
        } else if (word == "record") {
            stor::platform::recordExitCode(static_cast<int>(number(i + 1)));
        } else if (word == "die") {
            ::_exit(static_cast<int>(number(i + 1)));
        } else if (word == "kill") {
            ::raise(SIGKILL);
        }
#endif
    }
    return 0;
}
STOR_WINMAIN_ENTRY(WinMain)
