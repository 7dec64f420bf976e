// The exit helper (helper/exit_helper.cpp) started through the Windows API alone, as a program of the system
// starts another; it stands beside the test program.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/tests/portable/SemanticsHelper.h"
#include "platform/win32.h"

namespace exit_test {

// Starts the helper with `words`. With `input`, its standard input is a pipe whose write end `input`
// receives (closing it ends the helper's "wait"); without, it reads nothing.
inline bool startExitHelper(const std::string& words, PROCESS_INFORMATION& process, HANDLE* input = nullptr) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    HANDLE childIn = nullptr;
    if (input) {
        if (!CreatePipe(&childIn, input, &inherit, 0)) {
            ADD_FAILURE() << "CreatePipe: " << GetLastError();
            return false;
        }
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn;
    }
    std::string program = semantics_test::programFolder() + "platform_exit_helper.exe";
    std::string commandLine = "\"" + program + "\" " + words;
    process = {};
    BOOL started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &process);
    if (!started) ADD_FAILURE() << "CreateProcessA " << program << ": " << GetLastError();
    if (childIn) CloseHandle(childIn);
    return started != FALSE;
}

// Waits for the helper to end and answers its exit code; closes its handles.
inline DWORD exitCodeOf(PROCESS_INFORMATION& process) {
    DWORD code = STILL_ACTIVE;
    EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    process = {};
    return code;
}

}  // namespace exit_test
