// Threads, the module path, the environment, system messages, the speaker, console handlers, file search,
// the command interpreter and the driver installer of the simulated machine.
#include <fstream>

#include "platform/command.h"
#include "platform/machine_root.h"
#include "platform/seam_control.h"
#include "platform/sim_services.h"
#include "platform/tests/test_support.h"
#include "platform/win32.h"

namespace {

using platform_test::FreshRoot;

// The thread spins on a flag the test controls, so "still running" can be checked without a race:
// STILL_ACTIVE and WAIT_TIMEOUT before the flag is set, 42 and WAIT_OBJECT_0 after it.
TEST(ThreadTest, TheHandleIsSignalledWithTheExitCodeWhenTheThreadEnds) {
    std::atomic<bool> release{false};
    DWORD id = 0;
    HANDLE thread = CreateThread(
        nullptr, 4096,
        [](LPVOID parameter) -> DWORD {
            // The thread gets a pointer to a local variable of the test, so the test must wait for
            // the thread before returning. The lambda captures nothing, which lets it convert to
            // the plain function pointer CreateThread takes.
            auto* flag = static_cast<std::atomic<bool>*>(parameter);
            while (!*flag) std::this_thread::yield();
            return 42;
        },
        &release, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    release = true;
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(thread));
    // Without a start routine no thread is made and the result is null.
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

// The returned length excludes the terminator when the path fits. When it does not, the result
// equals the buffer size, so a caller detects truncation by comparing the two.
TEST(ModuleFileNameTest, TheProgramPathWholeOrTruncatedAndTerminated) {
    char path[1024];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::string(path).size(), length);
    EXPECT_NE(std::string(path).find("platform_tests"), std::string::npos);
    char small[5];
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), DWORD(sizeof small));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // Of the five bytes, four hold the start of the path and the last holds the terminator.
    EXPECT_EQ(std::string(small), std::string(path, 4));
}

// The return value has two meanings: the length without terminator when the value fits, and the
// size with terminator when it does not. For this value of 9 characters these are 9 and 10.
TEST(EnvironmentTest, SetGetAndRemove) {
    ASSERT_TRUE(SetEnvironmentVariableA("STOR_TEST_VARIABLE", "C:\\a;C:\\b"));
    char buffer[64];
    EXPECT_EQ(GetEnvironmentVariableA("STOR_TEST_VARIABLE", buffer, sizeof buffer), 9u);
    EXPECT_STREQ(buffer, "C:\\a;C:\\b");
    // A buffer of exactly 9 has no room for the terminator, so the call asks for 10.
    EXPECT_EQ(GetEnvironmentVariableA("STOR_TEST_VARIABLE", buffer, 9), 10u);  // the size needed
    // A null value removes the variable; the following read returns 0 and the last error gives the
    // reason.
    ASSERT_TRUE(SetEnvironmentVariableA("STOR_TEST_VARIABLE", nullptr));
    EXPECT_EQ(GetEnvironmentVariableA("STOR_TEST_VARIABLE", buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ENVVAR_NOT_FOUND));
    // A name may not contain an equals sign, which separates name from value in the environment.
    EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
}

TEST(FormatMessageTest, SystemMessagesEndInALineEnd) {
    char buffer[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ERROR_SERVICE_EXISTS, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                             sizeof buffer, nullptr);
    ASSERT_GT(n, 2u);
    // n excludes the terminator, so the two characters before position n are the line end. Code
    // that prints a system message has to allow for it.
    EXPECT_EQ(std::string(buffer).substr(n - 2), "\r\n");
    // A code without a message text and a buffer that is too small both return 0; only the last
    // error separates them.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xDEAD, 0, buffer, sizeof buffer, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MR_MID_NOT_FOUND));
    EXPECT_EQ(
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_SERVICE_EXISTS, 0, buffer, 10, nullptr),
        0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    LPSTR allocated = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
    // hence the cast. The call allocates the text, and the caller must free it with LocalFree.
    n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                       ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<LPSTR>(&allocated), 0, nullptr);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::strlen(allocated), n);
    LocalFree(allocated);
}

TEST_F(FreshRoot, BeepsAreRecordedAndTakeTheirTimeOnTheClock) {
    // On the virtual clock the beeps add their duration to the sleep total, which is cleared first
    // so that only this test's beeps count: 500 + 125 = 625.
    stor::seam::useVirtualClock();
    stor::seam::resetSleepTotal();
    EXPECT_TRUE(Beep(2000, 500));
    EXPECT_TRUE(Beep(5000, 125));
    // 10 Hz lies below the range Beep accepts. The refused beep must leave neither a record nor
    // time on the clock.
    EXPECT_FALSE(Beep(10, 1));
    // Restored before the ASSERT below, which could leave the test early and keep the virtual
    // clock for the tests after it.
    stor::seam::useRealClock();
    auto beeps = stor::platform::readBeeps();
    ASSERT_EQ(beeps.size(), 2u);
    EXPECT_EQ(beeps[0].frequency, 2000u);
    EXPECT_EQ(beeps[0].duration, 500u);
    EXPECT_EQ(beeps[1].frequency, 5000u);
    EXPECT_EQ(stor::seam::sleepTotal(), 625u);
}

// Shared by both handlers, since a console handler is a plain function that receives nothing but
// the event. Each one logs its call before deciding, so the list shows the order and where the
// chain stopped.
std::vector<std::string> consoleCalls;
BOOL WINAPI takesLogOff(DWORD event) {
    consoleCalls.push_back("first " + std::to_string(event));
    return event == CTRL_LOGOFF_EVENT;
}
BOOL WINAPI takesCtrlC(DWORD event) {
    consoleCalls.push_back("second " + std::to_string(event));
    return event == CTRL_C_EVENT;
}

// Events are 0 for Ctrl+C, 1 for Ctrl+Break and 5 for log-off. The handler added second runs
// first: it takes 0, so the first never sees it; 5 passes on to the first, which takes it; 1 is
// refused by both, and the raise returns false.
TEST(ConsoleTest, HandlersRunLastAddedFirstUntilOneTakesTheEvent) {
    consoleCalls.clear();
    ASSERT_TRUE(SetConsoleCtrlHandler(takesLogOff, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(takesCtrlC, TRUE));
    EXPECT_TRUE(stor::platform::raiseConsoleCtrlEvent(CTRL_C_EVENT));
    EXPECT_TRUE(stor::platform::raiseConsoleCtrlEvent(CTRL_LOGOFF_EVENT));
    EXPECT_FALSE(stor::platform::raiseConsoleCtrlEvent(CTRL_BREAK_EVENT));
    EXPECT_EQ(consoleCalls,
              (std::vector<std::string>{"second 0", "second 5", "first 5", "second 1", "first 1"}));
    // Handlers belong to the whole process, so they are removed before other tests run. Removing
    // one that is no longer registered fails.
    EXPECT_TRUE(SetConsoleCtrlHandler(takesCtrlC, FALSE));
    EXPECT_TRUE(SetConsoleCtrlHandler(takesLogOff, FALSE));
    EXPECT_FALSE(SetConsoleCtrlHandler(takesLogOff, FALSE));
}

// Fills C:\Drivers with names that differ in case and extension, each file five bytes long, and
// with a folder called Sub.inf, so that a file pattern can also match a directory.
class FindTest : public FreshRoot {
protected:
    void SetUp() override {
        FreshRoot::SetUp();
        // Turns the machine's path into the host path, which the standard file functions need.
        folder_ = stor::platform::resolvePath("C:\\Drivers");
        std::filesystem::create_directories(folder_ + "/Sub.inf");
        for (const char* name : {"b.INF", "a.inf", "Driver.Inf", "x.inf.bak", "readme.txt"})
            std::ofstream(folder_ + "/" + name) << "12345";
    }
    // Collects a whole search, marking directories with a trailing slash. `error` receives the
    // reason the search ended: the failure of the first call, or the one that stopped
    // FindNextFileA.
    std::vector<std::string> list(const char* pattern, DWORD* error = nullptr) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA(pattern, &data);
        if (find == INVALID_HANDLE_VALUE) {
            if (error) *error = GetLastError();
            return names;
        }
        do {
            names.push_back(std::string(data.cFileName) +
                            ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "/" : ""));
        } while (FindNextFileA(find, &data));
        // Has to come before FindClose, which may change the last error.
        if (error) *error = GetLastError();
        EXPECT_TRUE(FindClose(find));
        return names;
    }
    std::string folder_;
};

TEST_F(FindTest, PatternsListMatchingEntriesInNameOrder) {
    // Names sort without regard to case, so b.INF comes before Driver.Inf. The pattern *.inf must
    // match the end of the name, which excludes x.inf.bak, and ? stands for one character. An
    // existing folder with no match gives ERROR_FILE_NOT_FOUND, a missing folder
    // ERROR_PATH_NOT_FOUND.
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
        DWORD error;
    } cases[] = {
        {"C:\\Drivers\\*",
         {"./", "../", "a.inf", "b.INF", "Driver.Inf", "readme.txt", "Sub.inf/", "x.inf.bak"},
         ERROR_NO_MORE_FILES},
        {"c:/drivers/*.inf", {"a.inf", "b.INF", "Driver.Inf", "Sub.inf/"}, ERROR_NO_MORE_FILES},
        {"C:\\Drivers\\?.inf", {"a.inf", "b.INF"}, ERROR_NO_MORE_FILES},
        {"C:\\Drivers\\*.sys", {}, ERROR_FILE_NOT_FOUND},
        {"C:\\Missing\\*", {}, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        DWORD error = 0;
        EXPECT_EQ(list(c.pattern, &error), c.names) << c.pattern;
        EXPECT_EQ(error, c.error) << c.pattern;
    }
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("C:\\Drivers\\a.inf", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    // A name without wildcards finds one entry, and the search is then at its end.
    EXPECT_FALSE(FindNextFileA(find, &data));
    FindClose(find);
    // The handle is already closed, so this fails and sets ERROR_INVALID_HANDLE. The last check of
    // the test expects that same value, which means the successful open in between must leave the
    // last error alone.
    EXPECT_FALSE(FindClose(find));
    // A name found with its own spelling opens through any spelling, as on Windows.
    FILE* file = stor::platform::fopen("C:\\DRIVERS\\B.inf", "r");
    EXPECT_NE(file, nullptr);
    if (file) std::fclose(file);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(FindTest, TheProgramsOwnFolderListsItsLibrariesByTheirWindowsNames) {
    // The folder GetModuleFileNameA gives, as a program builds a search from it.
    char path[1024] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    ASSERT_GT(length, 0u);
    // Keeps the characters before the last slash. The searches below then add a backslash, so one
    // path mixes both separators.
    std::string folder(path, std::string(path, length).find_last_of('/'));
    EXPECT_EQ(list((folder + "\\storplatformtest*.dll").c_str()),
              (std::vector<std::string>{"storplatformtestdll.dll"}));
    EXPECT_EQ(list((folder + "\\platform_tests").c_str()), (std::vector<std::string>{"platform_tests"}));
    // Any other host folder is still a folder of the machine.
    DWORD error = 0;
    EXPECT_EQ(list("/usr/lib/*", &error), (std::vector<std::string>{}));
    EXPECT_EQ(error, DWORD(ERROR_PATH_NOT_FOUND));
}

// The first two local pings use up the two failures set here and return 1, the third returns 0.
// The command word matches in any case; another host and an unknown command return 1.
TEST_F(FreshRoot, PingAnswersOnceTheNetworkIsUpAndEveryCommandIsRecorded) {
    stor::platform::setPingFailures(2);
    EXPECT_EQ(stor::platform::system("ping localhost"), 1);
    EXPECT_EQ(stor::platform::system("ping localhost"), 1);
    EXPECT_EQ(stor::platform::system("ping localhost"), 0);
    EXPECT_EQ(stor::platform::system("PING 127.0.0.1"), 0);
    EXPECT_EQ(stor::platform::system("ping 192.0.2.1"), 1);
    EXPECT_EQ(stor::platform::system("format c:"), 1);
    // A null command asks whether an interpreter exists, as in standard C, and runs nothing. That
    // is why seven calls leave six log entries.
    EXPECT_NE(stor::platform::system(nullptr), 0);
    EXPECT_EQ(stor::platform::readCommandLog(),
              (std::vector<std::string>{"ping localhost", "ping localhost", "ping localhost",
                                        "PING 127.0.0.1", "ping 192.0.2.1", "format c:"}));
}

// An update needs the device to be present, the INF file to exist and the INF to name the device.
// Two devices are present but the INF names only one, so each condition can fail by itself with
// its own error.
TEST_F(FreshRoot, DriverUpdatesSucceedForPresentDevicesThatTheInfNames) {
    std::string inf = stor::platform::resolvePath("C:\\Drivers\\net.inf");
    std::filesystem::create_directories(std::filesystem::path(inf).parent_path());
    std::ofstream(inf) << "[Models]\n%Dev% = Install, PCI\\VEN_8086&DEV_1234\n";
    stor::platform::addPlugAndPlayDevice("PCI\\VEN_8086&DEV_1234");
    stor::platform::addPlugAndPlayDevice("PCI\\VEN_1000&DEV_0001");
    // Ids compare without regard to case but as whole strings: the id with "; comment" appended
    // matches no device, though it begins with a present one.
    struct Case {
        const char* id;
        const char* inf;
        BOOL result;
        DWORD error;
    } cases[] = {
        {"pci\\ven_8086&dev_1234", "C:\\Drivers\\net.inf", TRUE, ERROR_SUCCESS},
        {"PCI\\VEN_8086&DEV_9999", "C:\\Drivers\\net.inf", FALSE, ERROR_NO_SUCH_DEVINST},
        {"PCI\\VEN_8086&DEV_1234 ; comment", "C:\\Drivers\\net.inf", FALSE, ERROR_NO_SUCH_DEVINST},
        {"PCI\\VEN_1000&DEV_0001", "C:\\Drivers\\net.inf", FALSE, ERROR_NO_DRIVER_SELECTED},
        {"PCI\\VEN_8086&DEV_1234", "C:\\Drivers\\none.inf", FALSE, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        // Starts as TRUE so that the check below proves the call wrote FALSE, on failure as well
        // as success.
        BOOL reboot = TRUE;
        EXPECT_EQ(UpdateDriverForPlugAndPlayDevicesA(nullptr, c.id, c.inf, INSTALLFLAG_FORCE, &reboot),
                  c.result)
            << c.id;
        EXPECT_EQ(GetLastError(), c.error) << c.id;
        EXPECT_FALSE(reboot);
    }
    EXPECT_FALSE(UpdateDriverForPlugAndPlayDevicesA(nullptr, nullptr, "x", 0, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    auto updates = stor::platform::readDriverUpdates();
    // The five calls of the table are recorded, failed ones included, while the call with a null
    // id is not. Ids are kept as the caller spelled them, not as the device was added.
    ASSERT_EQ(updates.size(), std::size(cases));
    EXPECT_EQ(updates[0].hardwareId, "pci\\ven_8086&dev_1234");
    EXPECT_EQ(updates[0].infPath, "C:\\Drivers\\net.inf");
    EXPECT_EQ(updates[0].flags, DWORD(INSTALLFLAG_FORCE));
    EXPECT_TRUE(updates[0].succeeded);
    EXPECT_FALSE(updates[2].succeeded);
    EXPECT_EQ(updates[2].hardwareId, "PCI\\VEN_8086&DEV_1234 ; comment");
}

}  // namespace
