#include "hotplug/VykconfTool.h"

#include <algorithm>
#include <cstring>
#include <memory>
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
constexpr DWORD kReadChunk = 32768;
// A report is a few hundred bytes a device; anything beyond this is not a report the parser needs.
constexpr size_t kOutputLimit = 16u << 20;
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

// Whatever is left of a child once its run is over: the process, its thread and the unused input pipe.
struct Child {
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    HANDLE inputWrite = nullptr;
    void close() {
        for (HANDLE* handle : {&process, &thread, &inputWrite}) {
            if (*handle) CloseHandle(*handle);
            *handle = nullptr;
        }
    }
};

// The child's output, read by a thread of its own while the run waits for the child: a report larger than
// the pipe would otherwise keep the tool blocked on its write until it is killed. Shared with that thread,
// which owns the pipe's read end and closes it once every writer has gone.
struct OutputDrain {
    HANDLE pipe = nullptr;
    std::mutex mutex;
    std::string text;
};

DWORD WINAPI drainOutput(LPVOID parameter) {
    auto* handOver = static_cast<std::shared_ptr<OutputDrain>*>(parameter);
    std::shared_ptr<OutputDrain> drain = std::move(*handOver);
    delete handOver;
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(drain->pipe, chunk.data(), kReadChunk, &got, nullptr) || got == 0) break;
        std::lock_guard guard(drain->mutex);
        // Past the limit the rest is still read, so the tool can write it and end.
        size_t room = kOutputLimit - drain->text.size();
        drain->text.append(chunk.data(), std::min<size_t>(got, room));
    }
    CloseHandle(drain->pipe);
    return 0;
}

// Starts the thread that drains `drain->pipe`; nullptr when it cannot run.
HANDLE startDrain(const std::shared_ptr<OutputDrain>& drain) {
    auto* handOver = new std::shared_ptr<OutputDrain>(drain);
    HANDLE thread = CreateThread(nullptr, 0, drainOutput, handOver, 0, nullptr);
    if (!thread) delete handOver;
    return thread;
}

// Banner check: 0, or the negative result of the operation that asked for it.
int checkBanner() {
    std::string path = toolPath();
    if (path.empty()) return kToolMissing;
    std::string output;
    switch (runTool(path, "", output)) {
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

RunResult runTool(const std::string& program, const std::string& arguments, std::string& output) {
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
    // The program is named on its own and quoted in the command line: its folder may hold blanks, and an
    // unquoted "C:\Program Files\..." would start a file "C:\Program" with the rest as its arguments.
    std::string commandLine = "\"" + program + "\"" + arguments;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
        for (HANDLE handle : {outputRead, outputWrite, inputRead, inputWrite}) CloseHandle(handle);
        return RunResult::NotStarted;
    }
    // The child holds its own ends now; nothing is ever written to its input.
    CloseHandle(outputWrite);
    CloseHandle(inputRead);
    Child child{info.hProcess, info.hThread, inputWrite};
    auto drain = std::make_shared<OutputDrain>();
    drain->pipe = outputRead;
    HANDLE reader = startDrain(drain);
    if (!reader) {
        TerminateProcess(child.process, 1);
        CloseHandle(outputRead);
        child.close();
        return RunResult::NotStarted;
    }

    bool ended = false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (ended || WaitForSingleObject(child.process, kAttemptWait) == WAIT_OBJECT_0) {
            ended = true;
            // The reader reaches the end of the output once the child's end of the pipe has closed.
            if (WaitForSingleObject(reader, kAttemptWait) == WAIT_OBJECT_0) {
                std::lock_guard guard(drain->mutex);
                if (!drain->text.empty()) {
                    output = std::move(drain->text);
                    CloseHandle(reader);
                    child.close();
                    return RunResult::Output;
                }
            }
        }
        Sleep(static_cast<DWORD>(attempt) * kPauseStep);
    }
    TerminateProcess(child.process, 1);
    child.close();
    // The killed child's end of the pipe is closed, so the reader ends; should another process still hold
    // it, the reader is left to finish on its own with what it shares.
    WaitForSingleObject(reader, kAttemptWait);
    CloseHandle(reader);
    return RunResult::NoOutput;
}

int getDiskStatus(DiskStatus* record, int size) {
    SectionGuard guard;
    if (!record || size < static_cast<int>(sizeof(DiskStatus))) return kNoRecord;
    *record = DiskStatus{0, 0, 0, 0};
    int banner = checkBanner();
    if (banner < 0) return banner;
    std::string output;
    switch (runTool(toolPath(), " getconfig 1", output)) {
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
    return runTool(toolPath(), " rescan 1", output) == RunResult::Output ? 0 : kRescanFailed;
}

int parseResult(DiskStatus* record, int, const char* text, int length) {
    if (!record) return kNoRecord;
    return parseResultInto(*record, text, length, &pluginLog());
}

}  // namespace vykconf
