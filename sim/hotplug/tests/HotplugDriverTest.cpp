/*
 * Checks the simulated HOTPLUG driver from the client's side: requests go in through CreateFileA
 * and DeviceIoControl, and both the answers and the driver's own records are compared. The fixture
 * serves the driver inside the test process on a fresh root, while the last test starts the daemon
 * program instead. Tests steer the driver with setPresence or writeDriverScenario, send requests
 * through the helper send, then read the log and the LED and alarm histories. A scenario must be
 * in place before the request it is meant to affect, and presence reads are themselves counted by
 * stepped scenarios.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "sim/hotplug/HotplugDriver.h"
#include "sim/hotplug/tests/TestRoot.h"

// POSIX leaves this declaration to the program. The daemon test hands it to posix_spawn so that
// the child inherits STOR_ROOT.
extern char** environ;

namespace hp = stor::sim::hotplug;

namespace {

// Outcome of one request. The error is 0 on success, and buffer holds the first 8 bytes of the
// shared buffer after the call, whether or not it succeeded.
struct Answer {
    bool ok = false;
    DWORD error = 0;
    DWORD returned = 0;
    uint64_t buffer = 0;
};

// Returns INVALID_HANDLE_VALUE on failure with the reason left in GetLastError, which the injected
// open fault relies on.
HANDLE openDriver() {
    return CreateFileA("\\\\.\\HOTPLUG", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// One request as the watchdog sends it: one buffer for input and output.
Answer send(HANDLE h, DWORD code, uint64_t value, DWORD inSize = 8, DWORD outSize = 8) {
    // The sizes only tell the driver how much it may use: all 8 bytes of the value are copied in
    // regardless, so inSize 2 makes a short request without a short buffer. Sizes passed must stay
    // within the 16 bytes.
    Answer a;
    uint8_t buffer[16] = {};
    std::memcpy(buffer, &value, sizeof value);
    a.ok = DeviceIoControl(h, code, buffer, inSize, buffer, outSize, &a.returned, nullptr) != 0;
    // The last error is read straight after the call, before another call can replace it, and only
    // on failure, since a success need not reset it.
    a.error = a.ok ? 0 : GetLastError();
    std::memcpy(&a.buffer, buffer, sizeof a.buffer);
    return a;
}

class HotplugDriverTest : public hotplugsim_test::FreshRoot {
protected:
    // The root has to exist before the driver is served, so the base class goes first.
    void SetUp() override {
        FreshRoot::SetUp();
        served_ = std::make_unique<hp::InProcessHotplug>();
    }
    // Reverse order of SetUp: the driver stops being served before the base class gives up the
    // root.
    void TearDown() override {
        served_.reset();
        FreshRoot::TearDown();
    }
    // Held by pointer because the fixture's members are built before SetUp runs, which is too
    // early to start serving.
    std::unique_ptr<hp::InProcessHotplug> served_;
};

// One table row is one request. A row with an error expects the call to fail with that code and
// still expects a log entry: a refused alarm value such as 2 is logged as sent, while a request
// with too short a buffer is logged with value 0.
TEST_F(HotplugDriverTest, AnswersEachRequestAndRecordsIt) {
    hp::setPresence(0x0B);
    struct Case {
        const char* what;
        DWORD code;
        uint64_t value;
        DWORD inSize, outSize;
        DWORD error;      // 0: succeeds
        DWORD returned;   // bytes returned on success
        uint64_t logged;  // value the log keeps
    } cases[] = {
        {"presence", hp::kGetPresence, 0xFFFFFFFFFFFFFFFFull, 8, 8, 0, 8, 0x0B},
        {"LEDs of slots 0 and 3", hp::kSetLeds, 0x9, 8, 8, 0, 0, 0x9},
        {"LEDs beyond the watched slots", hp::kSetLeds, 0x100000000ull, 8, 8, 0, 0, 0x100000000ull},
        {"alarm on", hp::kSetAlarm, 1, 8, 8, 0, 0, 1},
        {"alarm off", hp::kSetAlarm, 0, 8, 8, 0, 0, 0},
        {"alarm with a value other than on/off", hp::kSetAlarm, 2, 8, 8, ERROR_INVALID_PARAMETER, 0, 2},
        {"alarm word with its upper half set", hp::kSetAlarm, 0x100000001ull, 8, 8, ERROR_INVALID_PARAMETER,
         0, 0x100000001ull},
        {"presence into a short buffer", hp::kGetPresence, 0, 8, 4, ERROR_INSUFFICIENT_BUFFER, 0, 0},
        {"LEDs from a short buffer", hp::kSetLeds, 1, 4, 8, ERROR_INSUFFICIENT_BUFFER, 0, 0},
        {"alarm from no buffer", hp::kSetAlarm, 1, 0, 0, ERROR_INSUFFICIENT_BUFFER, 0, 0},
        {"a code the driver does not know", 0xB3B02CCC, 0, 8, 8, ERROR_INVALID_FUNCTION, 0, 0},
        {"a storage code", 0x2D1080, 0, 8, 8, ERROR_INVALID_FUNCTION, 0, 0},
    };
    HANDLE h = openDriver();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptying the log before each request lets the size check below prove that one request
        // makes exactly one entry.
        hp::clearDriverLog();
        Answer a = send(h, c.code, c.value, c.inSize, c.outSize);
        EXPECT_EQ(a.ok, c.error == 0);
        EXPECT_EQ(a.error, c.error);
        if (a.ok) {
            EXPECT_EQ(a.returned, c.returned);
            // The presence row sends all ones, so reading back exactly 0x0B shows that the driver
            // wrote all 8 bytes and not just the low 4.
            if (c.code == hp::kGetPresence) {
                EXPECT_EQ(a.buffer, 0x0Bu) << "the upper half of the answer is 0";
            }
        }
        auto log = hp::readDriverLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].code, c.code);
        EXPECT_EQ(log[0].inSize, c.inSize);
        EXPECT_EQ(log[0].outSize, c.outSize);
        EXPECT_EQ(log[0].error, c.error);
        EXPECT_EQ(log[0].value, c.logged);
    }
    CloseHandle(h);
}

// Of the seven requests, two LED and two alarm settings succeed. Refused ones must leave no trace
// in the histories, although the request log does keep them.
TEST_F(HotplugDriverTest, HistoriesKeepOnlyTheSettingsTheDriverTook) {
    HANDLE h = openDriver();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    send(h, hp::kSetLeds, 0x1);
    send(h, hp::kSetAlarm, 1);
    send(h, hp::kSetAlarm, 7);         // refused
    send(h, hp::kSetLeds, 0x3, 2, 8);  // refused
    send(h, hp::kGetPresence, 0);
    send(h, hp::kSetLeds, 0x0);
    send(h, hp::kSetAlarm, 0);
    EXPECT_EQ(hp::ledHistory(), (std::vector<uint64_t>{0x1, 0x0}));
    EXPECT_EQ(hp::alarmHistory(), (std::vector<uint32_t>{1, 0}));
    CloseHandle(h);
}

TEST_F(HotplugDriverTest, PresenceFollowsTheScenarioAndItsSteps) {
    HANDLE h = openDriver();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Each call makes n real presence requests, and each one advances the count that "after" steps
    // go by.
    auto reads = [&](int n) {
        std::vector<uint64_t> got;
        for (int i = 0; i < n; ++i) got.push_back(send(h, hp::kGetPresence, 0).buffer);
        return got;
    };
    EXPECT_EQ(reads(2), (std::vector<uint64_t>{0, 0})) << "no scenario: no disk";

    hp::setPresence(0x0F);
    EXPECT_EQ(reads(2), (std::vector<uint64_t>{0x0F, 0x0F}));

    // A disk pulled from slot 1 after three reads and put back after five; the count starts anew with
    // every new scenario text.
    hp::writeDriverScenario("presence 0x0f\nafter 3 presence 0x0d  # slot 1 pulled\nafter 5 presence 0xf\n");
    // Reads 1 to 3 give the first mask, reads 4 and 5 the mask of "after 3", and from read 6 on
    // the mask of "after 5" holds.
    EXPECT_EQ(reads(7), (std::vector<uint64_t>{0x0F, 0x0F, 0x0F, 0x0D, 0x0D, 0x0F, 0x0F}));
    hp::writeDriverScenario("after 1 presence 0x4\n");
    // This text has no starting mask, so the first read gives 0 and the step applies from the
    // second.
    EXPECT_EQ(reads(3), (std::vector<uint64_t>{0, 4, 4}));
    CloseHandle(h);
}

// A fail line names one kind of request and may carry an error code. Without one, as for the
// alarm, the request fails with ERROR_GEN_FAILURE.
TEST_F(HotplugDriverTest, InjectedFaultsFailTheirRequestOnly) {
    hp::writeDriverScenario("presence 0x3\nfail presence error 1167\nfail alarm\n");
    HANDLE h = openDriver();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(send(h, hp::kGetPresence, 0).error, 1167u);
    EXPECT_EQ(send(h, hp::kSetAlarm, 1).error, ERROR_GEN_FAILURE);
    EXPECT_TRUE(send(h, hp::kSetLeds, 1).ok);
    CloseHandle(h);

    // The new text replaces the former faults entirely; this one hits CreateFileA itself, so no
    // handle comes back.
    hp::writeDriverScenario("fail open error 5\n");
    EXPECT_EQ(openDriver(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST_F(HotplugDriverTest, RefusesScenariosItCannotRead) {
    const char* bad[] = {
        "presence",              // no mask
        "presence 0x1ffffffff",  // wider than 32 bits
        "presence -1",
        "presence 12ab",
        "after presence 0x1",                      // no count
        "after 4 presence 1\nafter 4 presence 2",  // counts must grow
        "fail",                                    // no request
        "fail slot",                               // unknown request
        "fail leds error 0",                       // 0 is no error
        "fail leds code 5",
        "blink 0x1",  // unknown word
    };
    // A known good scenario, there to be found unchanged after all the refusals.
    hp::setPresence(0x1);
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(hp::writeDriverScenario(text), std::invalid_argument);
    }
    HANDLE h = openDriver();
    EXPECT_EQ(send(h, hp::kGetPresence, 0).buffer, 1u) << "a refused scenario leaves the old one";
    CloseHandle(h);
}

TEST_F(HotplugDriverTest, AScenarioSpoiledByHandFailsRequestsWithoutHarm) {
    // Writing the file directly bypasses the check in writeDriverScenario, so the driver meets the
    // bad text only when a request makes it read the scenario.
    std::FILE* f = std::fopen((hp::driverFolder() + "/scenario").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("presence lots\n", f);
    std::fclose(f);
    HANDLE h = openDriver();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "opening does not depend on the scenario";
    EXPECT_EQ(send(h, hp::kGetPresence, 0).error, ERROR_GEN_FAILURE);
    // Replacing the scenario is enough to recover: the same open handle answers again.
    hp::setPresence(0x2);
    EXPECT_EQ(send(h, hp::kGetPresence, 0).buffer, 2u);
    CloseHandle(h);
}

// The daemon serves the driver to other processes of the same root; control and records are the same files.
TEST(HotplugDaemonTest, ServesOtherProcessesOfItsRoot) {
    // mkdtemp writes the final name into this array, so it cannot be a string literal. This test
    // has no fixture and makes and removes its root itself.
    char pattern[] = "/tmp/hotplugsim-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    std::string root = pattern;
    ::setenv("STOR_ROOT", root.c_str(), 1);

    std::string program = hotplugsim_test::binDir() + "/sim/hotplug/hotplugsim";
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; only the copy that adddup2 makes as
    // descriptor 1 survives. Once the parent closes its write end, a daemon that dies early gives
    // end of file instead of a hang.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::FILE* ready = ::fdopen(out[0], "r");
    char line[256] = {};
    // The daemon prints this line after its server is up, so waiting for it guarantees that the
    // open below finds the device.
    bool serving = std::fgets(line, sizeof line, ready) != nullptr;
    EXPECT_TRUE(serving);
    EXPECT_STREQ(line, "hotplugsim: serving \\\\.\\HOTPLUG\n");

    if (serving) {
        hp::setPresence(0x6);
        HANDLE h = openDriver();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(send(h, hp::kGetPresence, 0).buffer, 6u);
        EXPECT_TRUE(send(h, hp::kSetLeds, 0x2).ok);
        EXPECT_EQ(send(h, 0x1234, 0).error, ERROR_INVALID_FUNCTION);
        CloseHandle(h);
        EXPECT_EQ(hp::ledHistory(), (std::vector<uint64_t>{0x2}));
        // The presence read, the LED setting and the refused unknown code; opening and closing add
        // no entries.
        EXPECT_EQ(hp::readDriverLog().size(), 3u);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The daemon takes SIGTERM through sigwait and returns 0, so being killed by the signal would
    // count as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::fclose(ready);
    // With an error code argument, a failed cleanup does not throw out of the test.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

}  // namespace
