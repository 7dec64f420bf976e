// Wide text: UTF-8/UTF-16 conversion, the run time's wide helpers, string resources, message boxes and
// the wide forms of the loader, module path, device open, message loop and thread creation.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_server.h"
#include "platform/sim_user32.h"
#include "platform/tests/test_support.h"
#include "platform/win32.h"

// Registers a small string table for the test program, then calls the wide-character functions
// with known input and checks results and error codes. The conversion tests run rows of a table
// twice, once to ask for the size and once into a buffer. The string resource test reads back the
// three entries declared here, so ids, texts and expected lengths must change together. Tests that
// record message boxes or open devices use a fixture built on FreshRoot. The last test has four
// threads share one counter and then runs a message loop fed by another thread.
STOR_STRING_TABLE({100, u"VykHwPrv"}, {101, u"The provider was installed successfully."}, {7, u"\u00e9t\u00e9"})

namespace {

using platform_test::FreshRoot;

// One conversion row. When error is not 0, expected is not looked at: only a result of 0 and the
// error code are checked.
struct MbCase {
    const char* what;
    UINT codePage;
    DWORD flags;
    std::string input;  // passed with its length (no terminator)
    int outSize;        // characters of room; -1: as many as needed
    std::u16string expected;
    DWORD error;  // 0: succeeds
};

TEST(WideText, MultiByteToWideChar) {
    // Some literals are split, as in "a\xFF" "b", because a hex escape takes every hex digit after
    // it and would swallow the b.
    const MbCase cases[] = {
        {"ascii", CP_UTF8, 0, "abc", -1, u"abc", 0},
        {"two-byte", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3\xA9t\xC3\xA9", -1, u"\u00e9t\u00e9", 0},
        {"three-byte", CP_UTF8, MB_ERR_INVALID_CHARS, "\xE2\x82\xAC", -1, u"\u20ac", 0},
        {"four-byte to a surrogate pair", CP_UTF8, MB_ERR_INVALID_CHARS, "\xF0\x9F\x98\x80", -1, u"\U0001F600", 0},
        {"the ANSI code page is UTF-8 here", CP_ACP, 0, "\xC3\xA9", -1, u"\u00e9", 0},
        {"invalid byte replaced", CP_UTF8, 0, "a\xFF" "b", -1, u"a\uFFFDb", 0},
        {"invalid byte refused", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF" "b", -1, u"", ERROR_NO_UNICODE_TRANSLATION},
        {"cut sequence refused", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xE2\x82", -1, u"", ERROR_NO_UNICODE_TRANSLATION},
        {"cut sequence replaced once", CP_UTF8, 0, "a\xE2\x82" "b", -1, u"a\uFFFDb", 0},
        {"overlong form refused", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\xAF", -1, u"", ERROR_NO_UNICODE_TRANSLATION},
        {"encoded surrogate refused", CP_UTF8, MB_ERR_INVALID_CHARS, "\xED\xA0\x80", -1, u"",
         ERROR_NO_UNICODE_TRANSLATION},
        {"exact room", CP_UTF8, 0, "abc", 3, u"abc", 0},
        {"too small", CP_UTF8, 0, "abc", 2, u"", ERROR_INSUFFICIENT_BUFFER},
        {"surrogate pair needs two", CP_UTF8, 0, "\xF0\x9F\x98\x80", 1, u"", ERROR_INSUFFICIENT_BUFFER},
        {"unknown code page", 1252, 0, "abc", -1, u"", ERROR_INVALID_PARAMETER},
        {"flags UTF-8 does not take", CP_UTF8, MB_PRECOMPOSED, "abc", -1, u"", ERROR_INVALID_FLAGS},
    };
    for (const auto& c : cases) {
        // Clears the code left by an earlier row, so that the check below can only see an error
        // set by this one.
        SetLastError(0);
        int input = static_cast<int>(c.input.size());
        // With no buffer and size 0 the call only reports the room needed. The answer is compared
        // for succeeding rows alone: the "too small" row has a valid size and fails only in the
        // second call.
        int needed = MultiByteToWideChar(c.codePage, c.flags, c.input.data(), input, nullptr, 0);
        std::vector<WCHAR> out(16, u'#');
        // A size of -1 means the whole 16-character buffer, so a row with longer output needs a
        // larger buffer here.
        int room = c.outSize < 0 ? static_cast<int>(out.size()) : c.outSize;
        int n = MultiByteToWideChar(c.codePage, c.flags, c.input.data(), input, out.data(), room);
        if (c.error) {
            EXPECT_EQ(n, 0) << c.what;
            EXPECT_EQ(GetLastError(), c.error) << c.what;
            continue;
        }
        EXPECT_EQ(needed, static_cast<int>(c.expected.size())) << c.what;
        // Stops the test on a wrong count, because the next line uses n as the length to read.
        ASSERT_EQ(n, static_cast<int>(c.expected.size())) << c.what;
        // The input went in without a terminator, so none comes out, and the text has to be cut by
        // n.
        EXPECT_EQ(std::u16string(out.data(), static_cast<size_t>(n)), c.expected) << c.what;
    }

    // -1 takes the terminator along.
    WCHAR out[8];
    // Two letters and the terminator make 3, and the terminator is what lets the next line read
    // out as a plain string.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, out, 8), 3);
    EXPECT_EQ(std::u16string(out), u"ab");
    // A length of 0 is an error, not an empty conversion.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", 0, out, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The same row layout for the other direction; outSize and the expected length count bytes here,
// not UTF-16 units.
struct WcCase {
    const char* what;
    DWORD flags;
    std::u16string input;
    int outSize;
    std::string expected;
    DWORD error;
};

TEST(WideText, WideCharToMultiByte) {
    const WcCase cases[] = {
        {"ascii", 0, u"abc", -1, "abc", 0},
        {"two-byte", WC_ERR_INVALID_CHARS, u"\u00e9", -1, "\xC3\xA9", 0},
        {"three-byte", WC_ERR_INVALID_CHARS, u"\u20ac", -1, "\xE2\x82\xAC", 0},
        {"surrogate pair to four bytes", WC_ERR_INVALID_CHARS, u"\U0001F600", -1, "\xF0\x9F\x98\x80", 0},
        {"lone surrogate replaced", 0, std::u16string(1, u'\xD800') + u"x", -1, "\xEF\xBF\xBDx", 0},
        {"lone surrogate refused", WC_ERR_INVALID_CHARS, std::u16string(1, u'\xDC00'), -1, "",
         ERROR_NO_UNICODE_TRANSLATION},
        {"exact room", 0, u"\u00e9", 2, "\xC3\xA9", 0},
        {"too small for the character", 0, u"\u00e9", 1, "", ERROR_INSUFFICIENT_BUFFER},
        {"flags UTF-8 does not take", 0x400, u"a", -1, "", ERROR_INVALID_FLAGS},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        int input = static_cast<int>(c.input.size());
        // The last two arguments stay null throughout the table, since a used-default pointer
        // alone makes the call fail, as checked further down.
        int needed = WideCharToMultiByte(CP_UTF8, c.flags, c.input.data(), input, nullptr, 0, nullptr, nullptr);
        std::vector<char> out(16, '#');
        int room = c.outSize < 0 ? static_cast<int>(out.size()) : c.outSize;
        int n = WideCharToMultiByte(CP_UTF8, c.flags, c.input.data(), input, out.data(), room, nullptr, nullptr);
        if (c.error) {
            EXPECT_EQ(n, 0) << c.what;
            EXPECT_EQ(GetLastError(), c.error) << c.what;
            continue;
        }
        EXPECT_EQ(needed, static_cast<int>(c.expected.size())) << c.what;
        ASSERT_EQ(n, static_cast<int>(c.expected.size())) << c.what;
        EXPECT_EQ(std::string(out.data(), static_cast<size_t>(n)), c.expected) << c.what;
    }

    // A default character means nothing to UTF-8.
    BOOL used = FALSE;
    char out[8];
    // The text itself would convert; the pointer to used is what causes the refusal.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", -1, out, 8, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // One byte for a, two for the accented letter and one for the terminator make 4.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u00e9", -1, out, 8, nullptr, nullptr), 4);
    EXPECT_STREQ(out, "a\xC3\xA9");
}

// Passes its arguments on to _vsnwprintf with room for 256 characters. The result is built from
// the returned count, so text that fills the buffer exactly, and so has no terminator, is still
// read correctly. A negative count becomes "<cut>".
std::u16string format(const WCHAR* fmt, ...) {
    WCHAR buffer[256];
    va_list args;
    va_start(args, fmt);
    int n = _vsnwprintf(buffer, 256, fmt, args);
    va_end(args);
    return n < 0 ? u"<cut>" : std::u16string(buffer, static_cast<size_t>(n));
}

TEST(WideText, FormattingFollowsTheWindowsRunTime) {
    EXPECT_EQ(format(u"Adapter:%d  Container:%d  OS:%s", 0, 3, u"\\\\.\\PhysicalDrive2"),
              u"Adapter:0  Container:3  OS:\\\\.\\PhysicalDrive2");
    // The 0 flag without a width pads nothing, so the eight digits come from the value itself.
    EXPECT_EQ(format(u"Unable to get IVdsAdviseSink interface (0x%0x)", 0x80004002u),
              u"Unable to get IVdsAdviseSink interface (0x80004002)");
    // %ld is expected to take a 32-bit value, as on Windows, which is why a plain int -5 can be
    // passed. %I64u takes the 64-bit one: 0x100000000 is 4294967296.
    EXPECT_EQ(format(u"hr=0x%08x %u %ld %I64u", 0x57u, 4000000000u, -5, 0x100000000ULL), u"hr=0x00000057 4000000000 -5 4294967296");
    // In a wide format %s and %ls take wide text, while %hs and %S take narrow text. Passing the
    // other width would make the function misread the pointer.
    EXPECT_EQ(format(u"[%5s|%-4ls|%hs|%S|%.2s]", u"ab", u"c", "narrow", "N", u"xyz"), u"[   ab|c   |narrow|N|xy]");
    // %C takes a narrow character here, and * takes the width 4 from the arguments ahead of the
    // value 7, giving three spaces and the digit.
    EXPECT_EQ(format(u"%c%C%% %X %*d", u'\u00e9', 'a', 0xbeefu, 4, 7), u"\u00e9a% BEEF    7");
    EXPECT_EQ(format(u"%s", static_cast<const WCHAR*>(nullptr)), u"(null)");

    // The buffer of the event-log writer: 256 characters, cut text unterminated and answered -1.
    WCHAR small[4] = {u'#', u'#', u'#', u'#'};
    EXPECT_EQ(_snwprintf(small, 4, u"%s", u"abcdef"), -1);
    EXPECT_EQ(std::u16string(small, 4), u"abcd");
    // Four characters fill the buffer and still count as success, though no room is left for a
    // terminator. Only the three-character case below can be read back as a terminated string.
    EXPECT_EQ(_snwprintf(small, 4, u"%s", u"abcd"), 4);
    EXPECT_EQ(_snwprintf(small, 4, u"%s", u"abc"), 3);
    EXPECT_EQ(std::u16string(small), u"abc");
}

TEST(WideText, ComparisonsAndCopies) {
    // Command-line switches compare without regard to case, the whole rest of the line.
    struct Case {
        const WCHAR* a;
        const WCHAR* b;
        int sign;
    } cases[] = {
        {u"RegServer", u"regserver", 0}, {u"UNREGSERVER", u"UnregServer", 0}, {u"RegServer x", u"RegServer", 1},
        {u"Reg", u"RegServer", -1},      {u"\u00e9", u"\u00c9", 1},           {u"", u"", 0},
    };
    for (const auto& c : cases) {
        int r = _wcsicmp(c.a, c.b);
        // Reduces the result to -1, 0 or 1, as only the sign matters. The accented pair expects 1:
        // case is folded for ASCII letters only, and U+00E9 is greater than U+00C9.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    // Only the first 8 characters count, which is all of "-service"; the rest of the line is
    // ignored.
    EXPECT_EQ(_wcsnicmp(u"-SERVICE now", u"-service", 8), 0);
    EXPECT_EQ(wcslen(u"abc"), 3u);
    EXPECT_EQ(wcscmp(u"abc", u"abd"), -1);
    EXPECT_EQ(wcsncmp(u"abc", u"abd", 2), 0);
    const WCHAR* line = u"vykhwprv.exe /Service";
    // The program name takes 12 characters and the space is at index 12, so the slash is at 13.
    EXPECT_EQ(wcschr(line, u'/'), line + 13);
    EXPECT_EQ(wcschr(line, u'-'), nullptr);
    WCHAR copy[6];
    wcsncpy(copy, u"ab", 6);
    // wcsncpy fills the unused room with zeros. The explicit length 6 makes the comparison include
    // them.
    EXPECT_EQ(std::u16string(copy, 6), std::u16string(u"ab\0\0\0\0", 6));
}

TEST(WideText, StringResourcesFollowTheWindowsRules) {
    WCHAR buffer[64];
    // A null module means the program itself, and the result 8 leaves out the terminator.
    EXPECT_EQ(LoadStringW(nullptr, 100, buffer, 64), 8);
    EXPECT_EQ(std::u16string(buffer), u"VykHwPrv");
    // Finds the program's handle from the address of one of its own functions; that handle must
    // lead to the same table as null does.
    HINSTANCE program = stor::platform::moduleOfAddress(reinterpret_cast<const void*>(&format));
    EXPECT_EQ(LoadStringW(program, 7, buffer, 64), 3);
    EXPECT_EQ(std::u16string(buffer), u"\u00e9t\u00e9");

    WCHAR small[4] = {u'#', u'#', u'#', u'#'};
    EXPECT_EQ(LoadStringW(nullptr, 101, small, 4), 3);  // cut and terminated
    EXPECT_EQ(std::u16string(small), u"The");

    const WCHAR* direct = nullptr;
    // With size 0 the buffer argument is taken as the address of a pointer, which is set to the
    // stored text. Nothing is copied, so the text is measured by the returned 40.
    EXPECT_EQ(LoadStringW(nullptr, 101, reinterpret_cast<LPWSTR>(&direct), 0), 40);
    EXPECT_EQ(std::u16string(direct, 40), u"The provider was installed successfully.");

    SetLastError(0);
    buffer[0] = u'#';
    EXPECT_EQ(LoadStringW(nullptr, 102, buffer, 64), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    // A missing id still empties the buffer: the # placed there beforehand must be gone.
    EXPECT_EQ(buffer[0], 0);
    // Another module's table is not the program's.
    int x = 0;
    EXPECT_EQ(LoadStringW(reinterpret_cast<HINSTANCE>(&x), 100, buffer, 64), 0);
}

// A fresh root for each test keeps the message box count exact, as boxes recorded elsewhere would
// otherwise add to it.
class WideMachine : public FreshRoot {};

TEST_F(WideMachine, MessageBoxesAreRecordedAndNeverWait) {
    EXPECT_EQ(MessageBoxW(nullptr, u"Couldn't open service manager", u"VykHwPrv", MB_OK | MB_SERVICE_NOTIFICATION),
              IDOK);
    // The answer is fixed by the button set, here Yes. The tab and line feed check that recording
    // keeps control characters in the text.
    EXPECT_EQ(MessageBoxW(nullptr, u"line\tone\nline two \u00e9", nullptr, MB_YESNO), IDYES);
    auto boxes = stor::platform::readMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "VykHwPrv");
    EXPECT_EQ(boxes[0].text, "Couldn't open service manager");
    // MB_OK is 0, so only the notification flag remains of the two passed in.
    EXPECT_EQ(boxes[0].type, static_cast<unsigned>(MB_SERVICE_NOTIFICATION));
    // A null caption is recorded as "Error", the default title on Windows.
    EXPECT_EQ(boxes[1].caption, "Error");
    EXPECT_EQ(boxes[1].text, "line\tone\nline two \xC3\xA9");
    EXPECT_EQ(boxes[1].type, static_cast<unsigned>(MB_YESNO));
}

TEST_F(WideMachine, WideLoaderModulePathAndDeviceOpen) {
    ::setenv("STOR_DLL_PATH", STOR_PLATFORM_TEST_DLL_DIR, 1);
    // The library is found through STOR_DLL_PATH, so the variable must be set before this call.
    HMODULE module = LoadLibraryW(u"StorPlatformTestDll.dll");
    ASSERT_NE(module, nullptr);
    WCHAR path[MAX_PATH];
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    ASSERT_GT(n, 0u);
    char narrowPath[MAX_PATH];
    ASSERT_EQ(GetModuleFileNameA(module, narrowPath, MAX_PATH), n);
    // Widens the narrow path byte by byte, which matches the real conversion only while the path
    // is plain ASCII. The equal lengths expected above depend on the same thing.
    EXPECT_EQ(std::u16string(path), std::u16string(narrowPath, narrowPath + n));
    WCHAR cut[5];
    // A path that does not fit returns the buffer size, 5, not the length needed. Four characters
    // and a terminator are stored.
    EXPECT_EQ(GetModuleFileNameW(module, cut, 5), 5u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::u16string(cut), std::u16string(narrowPath, narrowPath + 4));
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(LoadLibraryW(u"NoSuchLibrary.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    ::unsetenv("STOR_DLL_PATH");

    class Disk : public stor::platform::DeviceHandler {
        stor::platform::IoctlResult ioctl(uint32_t, std::span<const uint8_t>, std::span<uint8_t>) override {
            return {0, 0};
        }
    };
    // The device must be served before it is opened, and its handle is closed before serving
    // stops.
    stor::platform::serveInProcess("\\\\.\\PhysicalDrive3", std::make_shared<Disk>());
    HANDLE disk = CreateFileW(u"\\\\.\\PhysicalDrive3", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(disk, INVALID_HANDLE_VALUE);
    CloseHandle(disk);
    stor::platform::stopServingInProcess("\\\\.\\PhysicalDrive3");
    // No handler is registered for this number, so the open fails with "file not found".
    EXPECT_EQ(CreateFileW(u"\\\\.\\PhysicalDrive4", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Each thread adds 1000 to the shared counter in interlocked steps, so no count is lost between
// threads. The returned 7 becomes the exit code.
unsigned WINAPI countAndPost(void* argument) {
    auto* counter = static_cast<LONG volatile*>(argument);
    for (int i = 0; i < 1000; ++i) InterlockedIncrement(counter);
    return 7;
}

TEST(WideThreads, RunTimeThreadsInterlockedCountsAndTheWideMessageLoop) {
    LONG volatile counter = 0;
    unsigned ids[4] = {};
    HANDLE threads[4];
    for (int i = 0; i < 4; ++i) {
        // The cast removes volatile only to fit the void pointer parameter; the thread function
        // puts it back.
        threads[i] = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &countAndPost, const_cast<LONG*>(&counter),
                                                             0, &ids[i]));
        ASSERT_NE(threads[i], nullptr);
        EXPECT_NE(ids[i], 0u);
    }
    for (HANDLE thread : threads) {
        // The wait comes before the exit code is read, because a running thread would report
        // STILL_ACTIVE. It also makes the plain read of counter below final.
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, 7u);
        CloseHandle(thread);
    }
    EXPECT_EQ(counter, 4000);
    // InterlockedDecrement returns the new value, InterlockedExchange the one it replaced.
    EXPECT_EQ(InterlockedDecrement(&counter), 3999);
    EXPECT_EQ(InterlockedExchange(&counter, 5), 3999);
    EXPECT_EQ(counter, 5);
    // Failure is 0 here, unlike _beginthread, which returns -1.
    EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);

    // The server loop: another thread posts WM_QUIT to the main thread's queue.
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists from here on
    // Taken on this thread, because inside the lambda the call would give the poster's own id.
    DWORD mainThread = GetCurrentThreadId();
    std::thread poster([&] {
        PostThreadMessageW(mainThread, WM_USER + 1, 3, 0);
        PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
    });
    std::vector<UINT> seen;
    // GetMessageW returns 0 for WM_QUIT, so the loop ends without adding it to seen, while message
    // still holds it for the last check.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        seen.push_back(message.message);
        DispatchMessageW(&message);
    }
    poster.join();
    EXPECT_EQ(seen, std::vector<UINT>{WM_USER + 1});
    EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
}

}  // namespace
