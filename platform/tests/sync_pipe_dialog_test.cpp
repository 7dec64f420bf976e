// Events, critical sections, pipes, child processes and thread message queues with dialogs.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine_root.h"
#include "platform/seam_control.h"
#include "platform/sim_processes.h"
#include "platform/sim_user32.h"
#include "platform/win32.h"
#include "test_support.h"

namespace {

using platform_test::FreshRoot;

// Exercises the simulated kernel and user32 objects: events, critical sections, threads, pipes,
// child processes and a dialog driven by a thread's message queue. The common thread is waiting:
// tests check what signals a handle, what a wait consumes, and how a timed wait moves the virtual
// clock. Worker functions return their findings as thread exit codes, which the tests read after
// the wait. Clock and wait-limit settings are shared by the process, so tests that change them set
// them again at the end.
TEST(Events, ManualAndAutoReset) {
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The second argument selects manual reset and the third the starting state, so this event
    // resets itself and starts set, the opposite of the one above on both counts.
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(manual, nullptr);
    // A timeout of 0 polls the state and does not block.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // the wait took it
    // Event names are not supported, so a named request gives null.
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "Named"), nullptr);
    EXPECT_FALSE(SetEvent(nullptr));
    CloseHandle(manual);
    CloseHandle(automatic);
}

TEST(Events, VirtualClockTimeOutMovesTheClock) {
    stor::seam::useVirtualClock();
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD before = GetTickCount();
    // Nobody sets the event, so the wait can end just by timeout. The virtual clock then jumps by
    // the full 5000.
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_TIMEOUT);
    EXPECT_EQ(GetTickCount() - before, 5000u);
    CloseHandle(event);
    stor::seam::useRealClock();
}

// The counter is a plain int, so a correct total depends on the critical section. The thread
// returns its own id for the creator to compare.
DWORD WINAPI countUnderSection(LPVOID parameter) {
    auto* shared = static_cast<std::pair<CRITICAL_SECTION*, int*>*>(parameter);
    for (int i = 0; i < 1000; ++i) {
        EnterCriticalSection(shared->first);
        // The owner may enter again, but each enter needs its own leave. With one leave missing
        // the other thread would wait for good.
        EnterCriticalSection(shared->first);  // recursive
        ++*shared->second;
        LeaveCriticalSection(shared->first);
        LeaveCriticalSection(shared->first);
    }
    return GetCurrentThreadId();
}

TEST(Threads, RunWaitAndExitCodeUnderACriticalSection) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    int counter = 0;
    // Both threads use this pair on the test's stack. That holds because the test waits for them
    // without limit before returning.
    std::pair<CRITICAL_SECTION*, int*> shared{&section, &counter};
    DWORD ids[2] = {};
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i) threads[i] = CreateThread(nullptr, 0, countUnderSection, &shared, 0, &ids[i]);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(threads[i], nullptr);
        EXPECT_EQ(WaitForSingleObject(threads[i], INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(threads[i], &code));
        EXPECT_EQ(code, ids[i]);  // the thread saw the id its creator was given
        CloseHandle(threads[i]);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[0], GetCurrentThreadId());
    // Two threads with 1000 rounds each. A lost update would make the total smaller.
    EXPECT_EQ(counter, 2000);
    DeleteCriticalSection(&section);
}

TEST(Pipes, WriteReadAndBrokenPipe) {
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 16384));
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(write, "hello", 5, &n, nullptr));
    EXPECT_EQ(n, 5u);
    char buffer[16] = {};
    // The read returns with the 5 bytes that are there and does not wait to fill all 16.
    EXPECT_TRUE(ReadFile(read, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "hello");
    // With the last write end closed and the pipe drained, the next read fails as a broken pipe
    // instead of blocking, and sets the count to 0.
    CloseHandle(write);
    EXPECT_FALSE(ReadFile(read, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(n, 0u);
    CloseHandle(read);
}

TEST(Pipes, TheSizeAskedForIsTheRoomAWriterHas) {
    // Whole pages, as the host gives them; 0 leaves the system's default.
    for (DWORD size : {4096u, 16384u, 65536u}) {
        HANDLE read = nullptr, write = nullptr;
        ASSERT_TRUE(CreatePipe(&read, &write, nullptr, size));
        EXPECT_EQ(stor::platform::pipeCapacity(write), size);
        EXPECT_EQ(stor::platform::pipeCapacity(read), size);
        CloseHandle(read);
        CloseHandle(write);
    }
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    EXPECT_GT(stor::platform::pipeCapacity(write), 0u);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A handle that is not a pipe has a capacity of 0.
    EXPECT_EQ(stor::platform::pipeCapacity(event), 0u);
    for (HANDLE h : {read, write, event}) CloseHandle(h);
}

DWORD WINAPI waitForEvent(LPVOID event) { return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE); }

TEST(Threads, AFiniteWaitOnARunningThreadMovesTheVirtualClock) {
    stor::seam::useVirtualClock();
    // Keeps the real waiting on the thread short, so the ten-minute wait below does not take ten
    // minutes.
    stor::platform::setChildRealWaitLimit(20);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, waitForEvent, release, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    DWORD before = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(thread, 600000), WAIT_TIMEOUT);
    // The clock may fall short by as much as the limit of 20, so at least 599980 must have passed.
    EXPECT_GE(GetTickCount() - before, 600000u - 20u);
    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    // An ended thread stays signalled, so a further wait succeeds at once.
    EXPECT_EQ(WaitForSingleObject(thread, 600000), WAIT_OBJECT_0);
    stor::platform::setChildRealWaitLimit(3000);
    stor::seam::useRealClock();
    for (HANDLE h : {thread, release}) CloseHandle(h);
}

class Processes : public FreshRoot {};

TEST_F(Processes, ChildWritesToAPipeFromAWindowsPathWithBlanks) {
    // A program in "C:\Program Files\Tool\" reached through an unquoted command line.
    std::string program = stor::platform::resolvePath("C:\\Program Files\\Tool\\echo.exe");
    std::filesystem::create_directories(std::filesystem::path(program).parent_path());
    std::filesystem::create_symlink("/bin/echo", program);
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 16384));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    PROCESS_INFORMATION info{};
    // A writable array, because CreateProcessA takes a non-const command line. With no quotes
    // round the path, the program name has to be found by trying longer parts up to a blank:
    // "C:\Program" first, then the full path to echo.exe.
    char line[] = "C:\\Program Files\\Tool\\echo.exe one \"two three\"";
    ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
    // The child has its own write end. Dropping this one leaves the child as the last writer.
    CloseHandle(write);
    // Waiting before reading works because the 14 bytes of output fit in the pipe. A child that
    // wrote more than the pipe holds would block and not end.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    // Starts at 1, so the 0 below must have come from the call.
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 0u);
    char buffer[64] = {};
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(read, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "one two three\n");
    EXPECT_FALSE(TerminateProcess(info.hProcess, 1));  // already ended
    for (HANDLE h : {read, info.hProcess, info.hThread}) CloseHandle(h);

    char missing[] = "C:\\Program Files\\Tool\\none.exe";
    EXPECT_FALSE(
        CreateProcessA(nullptr, missing, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Processes, TerminateARunningChild) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    char line[] = "/bin/sleep 30";
    ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    // The child is still running, so the poll times out and the exit code reads as STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_TRUE(TerminateProcess(info.hProcess, 7));
    // The child has ended by the time TerminateProcess returns, so a poll is enough. The 7 passed
    // there becomes the exit code.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
}

// The message count is atomic because the dialog thread raises it and the test thread reads it.
struct DialogRun {
    std::atomic<DWORD> threadId{0};
    std::atomic<int> initMessages{0};
};
// A dialog procedure cannot capture locals, so it finds the test's data here. The pointer is set
// before the thread starts and cleared after it has ended.
DialogRun* dialogRun = nullptr;

INT_PTR CALLBACK dialogProc(HWND, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) ++dialogRun->initMessages;
    // Nonzero for WM_INITDIALOG lets the system set the focus. Zero for other messages leaves them
    // to the default handling.
    return message == WM_INITDIALOG;
}

DWORD WINAPI dialogThread(LPVOID) {
    HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(127), nullptr, dialogProc, 0);
    ShowWindow(dialog, SW_SHOW);
    MSG message;
    // GetMessageA gives 0 for WM_QUIT and -1 on an error, and the test for more than 0 ends the
    // loop on both.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        // The dialog gets the first look at a message, and what it does not use is dispatched
        // normally.
        if (!IsDialogMessageA(dialog, &message)) DispatchMessageA(&message);
    }
    DestroyWindow(dialog);
    // After the loop the message is still the WM_QUIT, so its parameter becomes the thread's exit
    // code: the posted 9 comes back as 9.
    return static_cast<DWORD>(message.wParam);
}

class Dialogs : public FreshRoot {};

TEST_F(Dialogs, ModelessDialogUntilQuit) {
    DialogRun run;
    dialogRun = &run;
    DWORD id = 0;
    EXPECT_FALSE(PostThreadMessageA(0x7FFFFFFF, WM_QUIT, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    HANDLE thread = CreateThread(nullptr, 0, dialogThread, nullptr, 0, &id);
    // The thread has a queue once it has called user32: retry the post until then.
    while (!PostThreadMessageA(id, WM_QUIT, 9, 0)) Sleep(1);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 9u);
    CloseHandle(thread);
    EXPECT_EQ(run.initMessages.load(), 1);
    // The order is fixed even if the quit is posted early, because it stays in the queue until the
    // loop starts, after the dialog is created and shown. 127 is the template id and 5 is SW_SHOW.
    auto log = stor::platform::readWindowLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[0].find(" create 127"), std::string::npos);
    EXPECT_NE(log[1].find(" show 5"), std::string::npos);
    EXPECT_NE(log[2].find(" destroy"), std::string::npos);
    dialogRun = nullptr;
}

}  // namespace
