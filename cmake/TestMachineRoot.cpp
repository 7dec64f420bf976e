// Linked into every Linux test program: unless STOR_ROOT is already set (by the caller, or by a parent test
// process whose child this is), the program gets a new empty machine root of its own before main runs, and
// removes it when it exits. CTest runs each test in a process of its own, so no two tests share registry,
// log files or device endpoints, whatever order and parallelism they run in.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

struct TestMachineRoot {
    std::string made;
    pid_t owner = 0;

    TestMachineRoot() {
        const char* set = std::getenv("STOR_ROOT");
        if (set && *set) return;
        char pattern[] = "/tmp/stor-test-root-XXXXXX";
        if (!::mkdtemp(pattern)) return;  // the default root then serves, as it would outside tests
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
