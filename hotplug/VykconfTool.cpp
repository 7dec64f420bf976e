#include "hotplug/VykconfTool.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "hotplug/DebugLog.h"
#include "hotplug/ReportParser.h"
#include "platform/win32.h"

namespace vykconf {
namespace {

constexpr const char* kAgentServiceKey = "SYSTEM\\CurrentControlSet\\Services\\CorvaneHalvornAgent";
constexpr const char* kPermissionsKey = "SOFTWARE\\Corvane\\RAIDController\\Tzk\\UserPermissions";
constexpr const char* kBanners[] = {"| Vorx |  Version 4.0 (B4489)", "| Vorx |  Version 3.10 (B4244)"};

constexpr DWORD kPipeSize = 16384;
constexpr DWORD kOutputSize = 32768;
constexpr int kAttempts = 14;
constexpr DWORD kAttemptWait = 120000;
constexpr DWORD kPauseStep = 5000;
constexpr DWORD kRescanDelay = 20000;

CRITICAL_SECTION section;
bool sectionReady = false;

// The tool's path, computed once per process.
std::mutex pathMutex;
bool pathKnown = false;
std::string keptPath;

bool sameName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

std::string lookUpToolPath() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAgentServiceKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return "";
    std::string path;
    for (DWORD index = 0;; ++index) {
        char name[260] = {};
        BYTE data[261] = {};
        DWORD nameSize = 260, dataSize = 260, type = 0;
        LSTATUS status = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize);
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) break;
        if (!sameName(name, "ImagePath")) continue;
        // A value too long for the buffer was not delivered: it names no usable folder.
        if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
            data[dataSize < 260 ? dataSize : 260] = '\0';
            path = toolPathFromImagePath(reinterpret_cast<const char*>(data));
        }
        break;
    }
    RegCloseKey(key);
    return path;
}

struct Child {
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    HANDLE outputRead = nullptr;
    HANDLE inputWrite = nullptr;
    void close() {
        for (HANDLE* handle : {&process, &thread, &outputRead, &inputWrite}) {
            if (*handle) CloseHandle(*handle);
            *handle = nullptr;
        }
    }
};

// Banner check: 0, or the negative result of the operation that asked for it.
int checkBanner() {
    std::string path = toolPath();
    if (path.empty()) return kToolMissing;
    std::string output;
    switch (runTool(path, output)) {
        case RunResult::NotStarted:
            return kToolMissing;
        case RunResult::NoOutput:
            return kNoOutput;
        case RunResult::Output:
            break;
    }
    for (const char* banner : kBanners) {
        if (output.find(banner) != std::string::npos) return 0;
    }
    return kWrongVersion;
}

class SectionGuard {
public:
    SectionGuard() { EnterCriticalSection(&section); }
    ~SectionGuard() { LeaveCriticalSection(&section); }
    SectionGuard(const SectionGuard&) = delete;
    SectionGuard& operator=(const SectionGuard&) = delete;
};

}  // namespace

void attach() {
    if (!sectionReady) {
        InitializeCriticalSection(&section);
        sectionReady = true;
    }
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPermissionsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition) == ERROR_SUCCESS) {
        RegCloseKey(key);
    }
}

void detach() {
    if (sectionReady) {
        DeleteCriticalSection(&section);
        sectionReady = false;
    }
}

std::string toolPathFromImagePath(const std::string& imagePath) {
    size_t at = imagePath.find("agentsvc.exe");
    if (imagePath.empty() || at == std::string::npos) return "";
    std::string path = imagePath.substr(0, at) + "vykconf.exe";
    if (!path.empty() && path[0] == '"') path.erase(0, 1);
    return path;
}

std::string toolPath() {
    std::lock_guard guard(pathMutex);
    if (!pathKnown) {
        keptPath = lookUpToolPath();
        pathKnown = true;
    }
    return keptPath;
}

void forgetForTests() {
    {
        std::lock_guard guard(pathMutex);
        pathKnown = false;
        keptPath.clear();
    }
    pluginLog().reset();
}

RunResult runTool(const std::string& commandLine, std::string& output) {
    output.clear();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outputRead = nullptr, outputWrite = nullptr, inputRead = nullptr, inputWrite = nullptr;
    if (!CreatePipe(&outputRead, &outputWrite, &inherit, kPipeSize)) return RunResult::NotStarted;
    if (!CreatePipe(&inputRead, &inputWrite, &inherit, kPipeSize)) {
        CloseHandle(outputRead);
        CloseHandle(outputWrite);
        return RunResult::NotStarted;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdOutput = outputWrite;
    startup.hStdInput = inputRead;
    startup.hStdError = nullptr;
    PROCESS_INFORMATION info{};
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        for (HANDLE handle : {outputRead, outputWrite, inputRead, inputWrite}) CloseHandle(handle);
        return RunResult::NotStarted;
    }
    // The child holds its own ends now; nothing is ever written to its input.
    CloseHandle(outputWrite);
    CloseHandle(inputRead);
    Child child{info.hProcess, info.hThread, outputRead, inputWrite};

    // One byte more than a read can deliver, so the output is always a terminated text.
    std::vector<char> buffer(kOutputSize + 1);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (WaitForSingleObject(child.process, kAttemptWait) == WAIT_OBJECT_0) {
            std::memset(buffer.data(), 0, buffer.size());
            DWORD read = 0;
            if (ReadFile(child.outputRead, buffer.data(), kOutputSize, &read, nullptr) && read > 0) {
                output.assign(buffer.data(), read);
                child.close();
                return RunResult::Output;
            }
        }
        Sleep(static_cast<DWORD>(attempt) * kPauseStep);
    }
    TerminateProcess(child.process, 1);
    child.close();
    return RunResult::NoOutput;
}

int getDiskStatus(DiskStatus* record, int size) {
    SectionGuard guard;
    if (!record || size < static_cast<int>(sizeof(DiskStatus))) return kNoRecord;
    *record = DiskStatus{0, 0, 0, 0};
    int banner = checkBanner();
    if (banner < 0) return banner;
    std::string output;
    switch (runTool(toolPath() + " getconfig 1", output)) {
        case RunResult::NotStarted:
            return kRunNotStarted;
        case RunResult::NoOutput:
            return kNoOutput;
        case RunResult::Output:
            break;
    }
    int parsed = parseResultInto(*record, output.data(), static_cast<int>(output.size()), &pluginLog());
    return parsed < 0 ? kNoDevices : 0;
}

int rescanDisk() {
    Sleep(kRescanDelay);
    SectionGuard guard;
    int banner = checkBanner();
    if (banner < 0) return banner;
    std::string output;
    return runTool(toolPath() + " rescan 1", output) == RunResult::Output ? 0 : kRescanFailed;
}

int parseResult(DiskStatus* record, int, const char* text, int length) {
    if (!record) return kNoRecord;
    return parseResultInto(*record, text, length, &pluginLog());
}

}  // namespace vykconf
