// How a code above 255 outlives the Linux exit status: recorded under the machine root by the program,
// taken by the process that started it, never taken for another process.
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/tests/portable/ExitHelper.h"
#include "platform/tests/test_support.h"
#include "platform/win32.h"

extern char** environ;

namespace {

using exit_test::exitCodeOf;
using exit_test::startExitHelper;

class ExitRecordTest : public platform_test::FreshRoot {
protected:
    std::filesystem::path records() { return std::filesystem::path(root_) / "exitcodes"; }
    bool recordsLeft() {
        std::error_code ignored;
        return std::filesystem::exists(records(), ignored) && !std::filesystem::is_empty(records(), ignored);
    }
};

struct EndCase {
    const char* name;
    const char* words;
    DWORD code;
};

class EndedOtherwiseTest : public ExitRecordTest, public ::testing::WithParamInterface<EndCase> {};

// A program that recorded its code and then did not end with it: its status, not its record, is its code.
TEST_P(EndedOtherwiseTest, TheRecordOnlyCountsWhenTheProgramEndedWithIt) {
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(startExitHelper(GetParam().words, process));
    EXPECT_EQ(exitCodeOf(process), GetParam().code) << GetParam().words;
    EXPECT_FALSE(recordsLeft());
}

INSTANTIATE_TEST_SUITE_P(Cases, EndedOtherwiseTest,
                         ::testing::Values(EndCase{"EndedWithAnotherStatus", "record 0x80042403 die 7", 7},
                                           // killed by a signal: 1, as a child without a record
                                           EndCase{"Killed", "record 0x80042403 kill", 1},
                                           EndCase{"NothingRecorded", "die 3", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExitRecordTest, TerminateProcessGivesItsOwnCodeWhateverTheChildRecorded) {
    PROCESS_INFORMATION process{};
    HANDLE input = nullptr;
    ASSERT_TRUE(startExitHelper("record 0x80042403 wait return 0x80042403", process, &input));
    // The child has recorded once it reads its input: wait for the record to appear.
    const auto record = records() / std::to_string(process.dwProcessId);
    while (!std::filesystem::exists(record) && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
        std::this_thread::yield();
    ASSERT_TRUE(std::filesystem::exists(record));
    EXPECT_TRUE(TerminateProcess(process.hProcess, 9));
    EXPECT_EQ(exitCodeOf(process), 9u);
    CloseHandle(input);
    EXPECT_FALSE(recordsLeft());
}

TEST_F(ExitRecordTest, AStaleRecordUnderTheSameIdIsNotTheChildsCode) {
    PROCESS_INFORMATION process{};
    HANDLE input = nullptr;
    ASSERT_TRUE(startExitHelper("wait return 2", process, &input));
    // What an earlier process with this id left (one a shell started, say): the same boot, another start
    // time, and a code whose low byte is the child's own status.
    std::string bootId;
    std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), bootId);
    std::filesystem::create_directories(records());
    std::ofstream(records() / std::to_string(process.dwProcessId))
        << process.dwProcessId << ' ' << bootId << " 1 0x80070002\n";
    CloseHandle(input);
    EXPECT_EQ(exitCodeOf(process), 2u);
    EXPECT_FALSE(recordsLeft());
}

TEST_F(ExitRecordTest, AShellSeesTheLowEightBits) {
    std::string program = semantics_test::programFolder() + "platform_exit_helper.exe";
    char* argv[] = {program.data(), const_cast<char*>("return"), const_cast<char*>("0x80042403"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0x03);
    // Nobody took its record; it names that process alone.
    EXPECT_TRUE(std::filesystem::exists(records() / std::to_string(pid)));
}

}  // namespace
