// Shared pieces of the platform tests: a fresh machine root per test and a second process to talk to.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tests/FreshRoot.h"

extern char** environ;

namespace platform_test {

// Points STOR_ROOT at a new empty folder for the life of the test.
using FreshRoot = stor_test::FreshRoot;

// The helper program in a second process, driven by one command line at a time (see helper/helper.cpp).
class Helper {
public:
    Helper() {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        char* argv[] = {const_cast<char*>(STOR_PLATFORM_TEST_HELPER), nullptr};
        if (posix_spawn(&pid_, STOR_PLATFORM_TEST_HELPER, &actions, nullptr, argv, environ) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in_ = ::fdopen(toChild[1], "w");
        out_ = ::fdopen(fromChild[0], "r");
    }
    ~Helper() {
        if (in_) std::fclose(in_);
        if (pid_ > 0) {
            int status;
            ::waitpid(pid_, &status, 0);
        }
        if (out_) std::fclose(out_);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // Sends one command and returns the helper's answer line (without its line feed).
    std::string run(const std::string& command) {
        send(command);
        return answer();
    }
    void send(const std::string& command) {
        std::fprintf(in_, "%s\n", command.c_str());
        std::fflush(in_);
    }
    std::string answer() {
        char line[4096];
        if (!std::fgets(line, sizeof line, out_)) return "<eof>";
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // Ends the helper's input, so that it returns from main, and reaps it: its wait status.
    int finish() {
        if (in_) std::fclose(in_);
        in_ = nullptr;
        int status = -1;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    // Kills the helper at once (no clean-up of any kind runs in it) and reaps it.
    void kill() {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

}  // namespace platform_test
