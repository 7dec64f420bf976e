// A second process for the Windows-semantics tests, started and driven through the Windows API alone, so the
// same test runs on our Linux layer and on Windows (or Wine). See semantics_helper.cpp for its commands.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/win32.h"

namespace semantics_test {

// Names unique to this test process: Windows keeps one namespace of mutexes and one registry for the whole
// machine, and test programs run side by side.
inline std::string uniqueName(const std::string& base) {
    return base + "-" + std::to_string(GetCurrentProcessId());
}

// The folder of this test program, with its separator, where the helper program is built.
inline std::string programFolder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    size_t cut = folder.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
}

class Helper {
public:
    Helper() {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE childIn = nullptr, childOut = nullptr;
        if (!CreatePipe(&childIn, &toChild_, &inherit, 0) || !CreatePipe(&fromChild_, &childOut, &inherit, 0)) {
            ADD_FAILURE() << "CreatePipe: " << GetLastError();
            return;
        }
        // The helper inherits our ends too; it never waits for the end of its input but ends on "exit".
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn;
        startup.hStdOutput = childOut;
        startup.hStdError = childOut;
        std::string program = programFolder() + "platform_semantics_helper.exe";
        std::string commandLine = "\"" + program + "\"";
        if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &startup, &process_)) {
            ADD_FAILURE() << "CreateProcessA " << program << ": " << GetLastError();
            process_ = {};
        }
        CloseHandle(childIn);
        CloseHandle(childOut);
    }
    ~Helper() {
        CloseHandle(toChild_);
        if (process_.hProcess) {
            WaitForSingleObject(process_.hProcess, INFINITE);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        CloseHandle(fromChild_);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // Sends one command and returns the helper's answer line.
    std::string run(const std::string& command) {
        send(command);
        return answer();
    }
    void send(const std::string& command) {
        std::string line = command + "\n";
        DWORD written = 0;
        WriteFile(toChild_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    // One line of the helper's output, without its line end; "<eof>" once it has ended.
    std::string answer() {
        std::string line;
        for (;;) {
            char c = 0;
            DWORD got = 0;
            if (!ReadFile(fromChild_, &c, 1, &got, nullptr) || got == 0) return line.empty() ? "<eof>" : line;
            if (c == '\n') break;
            if (c != '\r') line += c;
        }
        return line;
    }
    // The helper's exit code once it has ended.
    DWORD exitCode() {
        DWORD code = 0;
        WaitForSingleObject(process_.hProcess, INFINITE);
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

private:
    HANDLE toChild_ = nullptr;
    HANDLE fromChild_ = nullptr;
    PROCESS_INFORMATION process_{};
};

}  // namespace semantics_test
