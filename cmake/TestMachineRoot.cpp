// Linked into every Linux test program: before main runs, the program gets a new empty machine root of its
// own, whatever STOR_ROOT held when it started, and removes it when it exits. A user who runs a test program
// by hand from a shell whose STOR_ROOT names the machine they set up (its registry, its simulated
// controllers) keeps that machine as it was. CTest runs each test in a process of its own, so no two tests
// share registry, log files or device endpoints, whatever order and parallelism they run in; the processes a
// test starts inherit its root.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

struct TestMachineRoot {
    std::string made;
    pid_t owner = 0;

    TestMachineRoot() {
        char pattern[] = "/tmp/stor-test-root-XXXXXX";
        if (!::mkdtemp(pattern)) {
            // Any root left to fall back on is someone's machine: better no test at all.
            ::perror("cannot make a machine root under /tmp");
            ::_exit(1);
        }
        made = pattern;
        owner = ::getpid();
        ::setenv("STOR_ROOT", made.c_str(), 1);
    }
    ~TestMachineRoot() {
        // A forked child that exits through exit() must not take its parent's root away.
        if (made.empty() || ::getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
    }
};

TestMachineRoot testMachineRoot;

}  // namespace
