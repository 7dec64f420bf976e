// Last error, folders, path mapping, the time seam and the library entry point.
#include <sys/stat.h>

#include <thread>

#include "platform/machine_root.h"
#include "platform/seam.h"
#include "platform/seam_control.h"
#include "platform/tests/test_support.h"
#include "platform/win32.h"

using platform_test::FreshRoot;

namespace {

// Adds nothing to FreshRoot but the suite's name; the path tests use its root_ to build the host
// paths they expect.
class Kernel32Test : public FreshRoot {};

// The new thread must start with 0, not with this thread's 183, and its own 5 must not show here.
// The join comes before the checks, so reading `other` is no race.
TEST_F(Kernel32Test, LastErrorBelongsToEachThread) {
    SetLastError(183);
    DWORD other = 1;
    std::thread([&] {
        other = GetLastError();
        SetLastError(5);
    }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 183u);
}

// On success the folder calls answer the length without the terminator, on a buffer too small the
// size with it: 10 and 11 for the Windows folder, 16 and 17 for the temp folder.
TEST_F(Kernel32Test, FoldersAnswerWindowsPathsWithWindowsSizes) {
    char buffer[256];
    EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), 10u);
    EXPECT_STREQ(buffer, "C:\\WINDOWS");
    EXPECT_EQ(GetTempPathA(sizeof buffer, buffer), 16u);
    EXPECT_STREQ(buffer, "C:\\WINDOWS\\TEMP\\");

    // Too small: the size needed with the terminator, the buffer untouched.
    char small[10] = "unchanged";
    // Ten bytes hold the ten letters of C:\WINDOWS but not the terminator, so the buffer is too
    // small by one.
    EXPECT_EQ(GetWindowsDirectoryA(small, sizeof small), 11u);
    EXPECT_STREQ(small, "unchanged");
    EXPECT_EQ(GetTempPathA(0, nullptr), 17u);

    // A test can take each folder away.
    for (const char* variable : {"STOR_NO_WINDOWS_DIRECTORY", "STOR_NO_TEMP_PATH"}) {
        ::setenv(variable, "1", 1);
        // Picks the call that the variable switches off; both must answer 0 and set the same
        // error.
        EXPECT_EQ(std::string(variable) == "STOR_NO_TEMP_PATH" ? GetTempPathA(sizeof buffer, buffer)
                                                                : GetWindowsDirectoryA(buffer, sizeof buffer),
                  0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
        ::unsetenv(variable);
    }

    // Both folders exist under the root.
    struct stat st {};
    EXPECT_EQ(::stat(stor::platform::resolvePath("C:\\WINDOWS\\TEMP\\").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A drive letter becomes a lower-case folder under the root and the rest is folded to lower case;
// a rooted path without a drive goes to c. The ".." steps stop at the drive, so
// C:\..\..\etc\passwd stays inside as /c/etc/passwd. A relative path just gets its slashes turned,
// and a device name is left as it is.
TEST_F(Kernel32Test, WindowsPathsResolveUnderTheRoot) {
    const std::string r = root_;
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"C:\\WINDOWS\\StorShMem-512-3-evt", r + "/c/windows/storshmem-512-3-evt"},
        {"c:/windows/temp/", r + "/c/windows/temp/"},
        {"/var/log/storcfg.txt", r + "/c/var/log/storcfg.txt"},
        {"\\var\\log\\vdsdbg.txt", r + "/c/var/log/vdsdbg.txt"},
        {"D:\\Program Files\\x.dll", r + "/d/program files/x.dll"},
        {"C:\\..\\..\\etc\\passwd", r + "/c/etc/passwd"},
        {"C:\\a\\.\\b\\..\\c", r + "/c/a/c"},
        {"C:\\", r + "/c"},
        {"relative\\name.txt", "relative/name.txt"},
        {"\\\\.\\Scsi2:", "\\\\.\\Scsi2:"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(stor::platform::resolvePath(c.in), c.out);
    }
    std::string resolved = stor::platform::resolvePath("C:\\WINDOWS\\x");
    EXPECT_EQ(stor::platform::resolvePath(resolved.c_str()), resolved);  // already under the root

    FILE* f = stor::platform::fopen("C:\\WINDOWS\\probe.bin", "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct stat st {};
    // Looks at the host's file system directly, without the platform, to see where the file really
    // went.
    EXPECT_EQ(::stat((root_ + "/c/windows/probe.bin").c_str(), &st), 0);
}

// In seconds: 1000000 plus a sleep of 900 is 1000900, thirty polls of 1 make 1000930, and an
// advance of 70 makes 1001000. The sleep total ends at 930000 ms, because moving the clock isn't
// sleeping.
TEST_F(Kernel32Test, VirtualClockRunsLongTimersInstantly) {
    stor::seam::useVirtualClock(1000000);
    EXPECT_TRUE(stor::seam::isVirtualClock());
    stor::seam::resetSleepTotal();
    DWORD tick = GetTickCount();
    EXPECT_EQ(stor::seam::time(), 1000000);
    Sleep(900 * 1000);
    EXPECT_EQ(stor::seam::time(), 1000900);
    // The subtraction is unsigned, so the difference holds even if the tick count wraps in
    // between.
    EXPECT_EQ(GetTickCount() - tick, 900000u);
    for (int poll = 0; poll < 30; ++poll) Sleep(1000);
    EXPECT_EQ(stor::seam::time(), 1000930);
    stor::seam::advanceClock(70 * 1000);
    EXPECT_EQ(stor::seam::time(), 1001000);
    EXPECT_EQ(stor::seam::sleepTotal(), 930000u);
    stor::seam::useRealClock();
    EXPECT_FALSE(stor::seam::isVirtualClock());
    // The two clocks are read one after the other, so a small difference is allowed.
    EXPECT_NEAR(static_cast<double>(stor::seam::time()), static_cast<double>(::time(nullptr)), 2.0);
}

// The same seed must repeat the whole sequence, and the values stay within 0 to 32767, the range
// of rand in the Windows C runtime.
TEST_F(Kernel32Test, RandRepeatsForASeedWithinTheWindowsRange) {
    std::vector<int> first, second;
    stor::seam::srand(42);
    for (int i = 0; i < 100; ++i) first.push_back(stor::seam::rand());
    stor::seam::srand(42);
    for (int i = 0; i < 100; ++i) second.push_back(stor::seam::rand());
    EXPECT_EQ(first, second);
    for (int v : first) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 32767);
    }
    stor::seam::srand(43);
    EXPECT_NE(stor::seam::rand(), first[0]);
}

}  // namespace
