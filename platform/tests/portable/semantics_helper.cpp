// The second process of the Windows-semantics tests, written against the Windows API alone. Reads one command
// per line on standard input and answers one line on standard output:
//   mutex-create NAME OWNED   CreateMutexA                 -> "<id> <last error>" (id 0: failed)
//   mutex-open NAME           OpenMutexA                   -> "<id> <last error>"
//   wait ID MS                WaitForSingleObject          -> "<result>"
//   release ID                ReleaseMutex                 -> "<result> <last error>"
//   close ID                  CloseHandle                  -> "<result>"
//   reg-set KEY NAME TEXT     REG_SZ value under HKLM KEY  -> "<status>"
//   reg-get KEY NAME          REG_SZ value                 -> "<status> <text>"
//   exit CODE                 ends the process at once, releasing nothing
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/win32.h"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main() {
    std::map<unsigned long, HANDLE> handles;
    unsigned long nextId = 1;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        char command[32] = {}, first[256] = {}, second[256] = {}, rest[512] = {};
        std::sscanf(buffer, "%31s %255s %255s %511[^\r\n]", command, first, second, rest);
        const std::string word = command;
        if (word == "mutex-create" || word == "mutex-open") {
            SetLastError(0);
            HANDLE h = word == "mutex-create" ? CreateMutexA(nullptr, std::atoi(second) != 0, first)
                                              : OpenMutexA(SYNCHRONIZE, FALSE, first);
            DWORD error = GetLastError();
            unsigned long id = 0;
            if (h) handles[id = nextId++] = h;
            say(std::to_string(id) + " " + std::to_string(error));
        } else if (word == "wait") {
            HANDLE h = handles.count(std::strtoul(first, nullptr, 10)) ? handles[std::strtoul(first, nullptr, 10)]
                                                                       : nullptr;
            say(std::to_string(WaitForSingleObject(h, static_cast<DWORD>(std::strtoul(second, nullptr, 10)))));
        } else if (word == "release" || word == "close") {
            unsigned long id = std::strtoul(first, nullptr, 10);
            HANDLE h = handles.count(id) ? handles[id] : nullptr;
            SetLastError(0);
            if (word == "release") {
                BOOL ok = ReleaseMutex(h);
                say(std::to_string(ok) + " " + std::to_string(GetLastError()));
            } else {
                handles.erase(id);
                say(std::to_string(CloseHandle(h)));
            }
        } else if (word == "reg-set" || word == "reg-get") {
            HKEY key = nullptr;
            LSTATUS status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, first, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key, nullptr);
            if (status != ERROR_SUCCESS) {
                say(std::to_string(status));
                continue;
            }
            if (word == "reg-set") {
                say(std::to_string(RegSetValueExA(key, second, 0, REG_SZ, reinterpret_cast<const BYTE*>(rest),
                                                  static_cast<DWORD>(std::strlen(rest) + 1))));
            } else {
                char text[256] = {};
                DWORD size = sizeof text - 1, type = 0;
                status = RegQueryValueExA(key, second, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
                say(std::to_string(status) + " " + text);
            }
            RegCloseKey(key);
        } else if (word == "exit") {
            std::fflush(stdout);
            std::_Exit(std::atoi(first));
        } else {
            say("unknown " + word);
        }
    }
    return 0;
}
