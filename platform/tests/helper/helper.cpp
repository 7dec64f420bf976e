// A second process for the platform tests. Reads one command per line on standard input and answers one
// line on standard output:
//   serve NAME                  serve NAME with the test device until "unserve NAME"      -> ok
//   unserve NAME                                                                           -> ok
//   mutex-create NAME OWNED     CreateMutexA                 -> "<id> <last error>" (id 0: failed)
//   mutex-open NAME             OpenMutexA                   -> "<id> <last error>"
//   wait ID MS                  WaitForSingleObject          -> "<result>"
//   wait-async ID MS            as wait, answered when the wait ends (the helper reads on meanwhile)
//   release ID                  ReleaseMutex                 -> "<result> <last error>"
//   close ID                    CloseHandle                  -> "<result>"
//   reg-add KEY NAME COUNT      adds COUNT REG_DWORD values NAME0.. under HKLM KEY, one call each -> ok
//   reg-get KEY NAME            REG_SZ value                 -> "<status> <text>"
//   reg-set KEY NAME TEXT       REG_SZ value                 -> "<status>"
//   load NAME                   LoadLibraryA, never freed: the library stays loaded until the helper ends
//                                                            -> "ok" or "failed <last error>"
//   load-free NAME COUNT        LoadLibraryA and FreeLibrary, COUNT times -> the number of exit handlers
//                               the platform (the library holding LoadLibraryA) registered meanwhile, or
//                               "failed <last error>"
// The test device answers code 1 with the input reversed, code 2 by dying (the process exits mid-request),
// code 3 with ERROR_IO_DEVICE; every other code with ERROR_INVALID_FUNCTION.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_server.h"
#include "platform/win32.h"

namespace {

std::mutex outputLock;

void say(const std::string& line) {
    std::lock_guard guard(outputLock);
    std::cout << line << std::endl;
}

class TestDevice : public stor::platform::DeviceHandler {
public:
    stor::platform::IoctlResult ioctl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override {
        if (code == 1) {
            size_t n = std::min(in.size(), out.size());
            for (size_t i = 0; i < n; ++i) out[i] = in[in.size() - 1 - i];
            return {0, static_cast<uint32_t>(n)};
        }
        if (code == 2) ::_exit(7);
        if (code == 3) return {ERROR_IO_DEVICE, 0};
        return {ERROR_INVALID_FUNCTION, 0};
    }
};

// The files of the objects that register exit handlers while `registrants` is set: the C runtime's
// registration passes through this program, and the handle it is given is an address inside the registering
// library (none for the program itself).
std::atomic<std::vector<std::string>*> registrants{nullptr};

std::string fileHolding(const void* address) {
    Dl_info info{};
    return address && ::dladdr(address, &info) && info.dli_fname ? info.dli_fname : "";
}

// LoadLibraryA and FreeLibrary `count` times; the exit handlers the platform registered meanwhile.
std::string loadAndFree(const std::string& name, int count) {
    std::vector<std::string> files;
    registrants.store(&files);
    for (int i = 0; i < count; ++i) {
        HMODULE module = LoadLibraryA(name.c_str());
        if (!module) {
            registrants.store(nullptr);
            return "failed " + std::to_string(GetLastError());
        }
        FreeLibrary(module);
    }
    registrants.store(nullptr);
    const std::string platform = fileHolding(reinterpret_cast<const void*>(&LoadLibraryA));
    return std::to_string(std::count(files.begin(), files.end(), platform));
}

}  // namespace

extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* owner) {
    using Register = int (*)(void (*)(void*), void*, void*);
    static const auto next = reinterpret_cast<Register>(::dlsym(RTLD_NEXT, "__cxa_atexit"));
    if (std::vector<std::string>* files = registrants.load()) files->push_back(fileHolding(owner));
    return next(function, argument, owner);
}

int main() {
    std::map<std::string, std::unique_ptr<stor::platform::DeviceServer>> servers;
    std::map<unsigned long, HANDLE> handles;
    unsigned long nextId = 1;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "serve") {
            std::string name;
            words >> name;
            try {
                servers[name] = std::make_unique<stor::platform::DeviceServer>(name, std::make_shared<TestDevice>());
                say("ok");
            } catch (const std::exception& e) {
                say(std::string("error ") + e.what());
            }
        } else if (command == "unserve") {
            std::string name;
            words >> name;
            servers.erase(name);
            say("ok");
        } else if (command == "mutex-create" || command == "mutex-open") {
            std::string name;
            int owned = 0;
            words >> name >> owned;
            SetLastError(0);
            HANDLE h = command == "mutex-create" ? CreateMutexA(nullptr, owned, name.c_str())
                                                 : OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
            DWORD error = GetLastError();
            unsigned long id = 0;
            if (h) {
                id = nextId++;
                handles[id] = h;
            }
            say(std::to_string(id) + " " + std::to_string(error));
        } else if (command == "wait" || command == "wait-async") {
            unsigned long id = 0;
            DWORD ms = 0;
            words >> id >> ms;
            HANDLE h = handles.count(id) ? handles[id] : nullptr;
            if (command == "wait") {
                say(std::to_string(WaitForSingleObject(h, ms)));
            } else {
                std::thread([h, ms] { say(std::to_string(WaitForSingleObject(h, ms))); }).detach();
            }
        } else if (command == "release") {
            unsigned long id = 0;
            words >> id;
            SetLastError(0);
            BOOL ok = ReleaseMutex(handles.count(id) ? handles[id] : nullptr);
            say(std::to_string(ok) + " " + std::to_string(GetLastError()));
        } else if (command == "close") {
            unsigned long id = 0;
            words >> id;
            BOOL ok = CloseHandle(handles.count(id) ? handles[id] : nullptr);
            handles.erase(id);
            say(std::to_string(ok));
        } else if (command == "reg-add" || command == "reg-get" || command == "reg-set") {
            std::string key, name, text;
            words >> key >> name;
            std::getline(words >> std::ws, text);
            HKEY h = nullptr;
            LSTATUS status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &h, nullptr);
            if (status != ERROR_SUCCESS) {
                say(std::to_string(status));
                continue;
            }
            if (command == "reg-add") {
                int count = std::stoi(text);
                for (int i = 0; i < count; ++i) {
                    DWORD value = static_cast<DWORD>(i);
                    std::string valueName = name + std::to_string(i);
                    RegSetValueExA(h, valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                   sizeof value);
                }
                say("ok");
            } else if (command == "reg-set") {
                say(std::to_string(RegSetValueExA(h, name.c_str(), 0, REG_SZ,
                                                  reinterpret_cast<const BYTE*>(text.c_str()),
                                                  static_cast<DWORD>(text.size() + 1))));
            } else {
                char buffer[256] = {};
                DWORD size = sizeof buffer - 1, type = 0;
                status = RegQueryValueExA(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
                say(std::to_string(status) + " " + buffer);
            }
            RegCloseKey(h);
        } else if (command == "load") {
            std::string name;
            words >> name;
            HMODULE module = LoadLibraryA(name.c_str());
            say(module ? "ok" : "failed " + std::to_string(GetLastError()));
        } else if (command == "load-free") {
            std::string name;
            int count = 0;
            words >> name >> count;
            say(loadAndFree(name, count));
        } else if (command == "exit") {
            break;
        } else {
            say("unknown " + command);
        }
    }
    return 0;
}
