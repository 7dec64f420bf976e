// The Windows semantics the system relies on, written against the Windows API alone: the same tests run on
// our Linux layer and, in the Windows flavour, under Wine, so the two implementations are held to one answer.
// Names carry the process id: on Windows the mutex namespace and the registry are shared by every program.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/tests/portable/SemanticsHelper.h"
#include "platform/win32.h"

#ifndef _WIN32
#include "platform/tests/FreshRoot.h"
#endif

using semantics_test::Helper;
using semantics_test::uniqueName;

namespace {

#ifdef _WIN32
using Machine = ::testing::Test;
#else
using Machine = stor_test::FreshRoot;  // our layer keeps the machine under a root of the test's own
#endif

class Semantics : public Machine {};

// The main thread sets its last error to 183 and the new thread must still start at 0, which shows
// the value is kept per thread. The initial values in Seen differ from the expected ones, so a
// thread body that never ran would fail the checks.
TEST_F(Semantics, LastErrorBelongsToEachThreadAndNamesABadHandle) {
    struct Seen {
        DWORD atStart = 1;
        DWORD afterBadClose = 0;
    } seen;
    // A thread of the Windows API itself: a library's thread start and join may make calls of their own.
    auto body = [](LPVOID context) -> DWORD {
        auto* s = static_cast<Seen*>(context);
        s->atStart = GetLastError();
        // This number did not come from any call that opens a handle here, so the close must fail
        // and leave its error for the next line.
        CloseHandle(reinterpret_cast<HANDLE>(0x7770));
        s->afterBadClose = GetLastError();
        return 0;
    };
    SetLastError(183);
    HANDLE thread = CreateThread(nullptr, 0, body, &seen, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    // Read before CloseHandle, and after CreateThread and the wait: neither of those successful
    // calls, nor the failed close in the other thread, may disturb this thread's 183.
    EXPECT_EQ(GetLastError(), 183u);
    CloseHandle(thread);
    EXPECT_EQ(seen.atStart, 0u);
    EXPECT_EQ(seen.afterBadClose, static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A named mutex lives exactly as long as some handle to it is open. The test goes from no name,
// through three handles on one object, back to no name, and reads the last error directly after
// each call that sets it.
TEST_F(Semantics, MutexCreateOpensAnExistingNameAndOpenNeverCreates) {
    const std::string name = uniqueName("StorLock");
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE first = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(first, nullptr);
    // A creation that succeeds still sets the last error: ERROR_SUCCESS for a new mutex,
    // ERROR_ALREADY_EXISTS for one merely opened. The returned handle alone cannot tell the two
    // apart.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE second = CreateMutexA(nullptr, TRUE, name.c_str());  // exists: opened, and not owned
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The TRUE passed above asked for ownership, but that counts only when the call creates the
    // mutex. Nobody owns it, so the release must fail.
    EXPECT_FALSE(ReleaseMutex(second));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    EXPECT_NE(opened, nullptr);

    for (HANDLE h : {first, second, opened}) EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);  // gone with its last handle
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Follows the ownership count: 1 from creation, 2 after the wait, then 1 and 0 through the two
// releases, so a third release fails. The second half lets a thread end while it owns the mutex.
TEST_F(Semantics, MutexOwnershipIsPerThreadRecursiveAndAbandonedByAThreadThatEnds) {
    HANDLE m = CreateMutexA(nullptr, TRUE, uniqueName("Recursive").c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);  // owned twice now
    // otherRelease starts at 1 so that the later EXPECT_FALSE proves the other thread really
    // stored a failed result.
    DWORD otherWait = 0, otherRelease = 1, otherError = 0;
    // Each call uses a new thread, because a wait on this thread would only raise its own count.
    // The join makes the captured results ready to read before the lambda returns.
    auto tryFromAnotherThread = [&] {
        std::thread([&] {
            // A timeout of 0 only polls. An unlimited wait would hang, since the owner is itself
            // blocked in join.
            otherWait = WaitForSingleObject(m, 0);
            otherRelease = ReleaseMutex(m);
            // The last error belongs to the thread that made the call, so it has to be fetched
            // here and not after the join.
            otherError = GetLastError();
        }).join();
    };
    tryFromAnotherThread();
    EXPECT_EQ(otherWait, static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(otherRelease);
    EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(m));
    tryFromAnotherThread();
    EXPECT_EQ(otherWait, static_cast<DWORD>(WAIT_TIMEOUT));  // still owned once
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

    std::thread([&] { otherWait = WaitForSingleObject(m, INFINITE); }).join();  // ends owning it
    EXPECT_EQ(otherWait, static_cast<DWORD>(WAIT_OBJECT_0));
    // WAIT_ABANDONED still hands over ownership, which is why a release follows. The state is
    // reported once: the next wait gives plain WAIT_OBJECT_0.
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), static_cast<DWORD>(WAIT_ABANDONED));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // an ordinary mutex again
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(CloseHandle(m));
}

// The helper and this process take turns owning one mutex. Each run() waits for the helper's
// answer line, so the steps on both sides happen in a fixed order without sleeps.
TEST_F(Semantics, MutexAcrossProcessesBlocksUntilReleasedAndIsAbandonedByAnOwnerThatExits) {
    const std::string name = uniqueName("Shared");
    Helper helper;
    EXPECT_EQ(helper.run("mutex-create " + name + " 1"), "1 0");
    // The answer is the helper's handle number, then the last error: 183 is ERROR_ALREADY_EXISTS.
    // Handles 1 and 2 name the same mutex, and the second creation adds no ownership, so a single
    // "release 1" frees it below.
    EXPECT_EQ(helper.run("mutex-create " + name + " 1"), "2 183");
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_EQ(helper.run("release 1"), "1 0");
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(helper.run("wait 2 0"), std::to_string(WAIT_TIMEOUT));
    EXPECT_TRUE(ReleaseMutex(m));

    EXPECT_EQ(helper.run("wait 2 0"), std::to_string(WAIT_OBJECT_0));
    // Uses send and not run, because "exit" prints no answer. exitCode then waits for the process
    // to end, so the mutex is surely abandoned before the wait that follows.
    helper.send("exit 9");  // ends owning it
    EXPECT_EQ(helper.exitCode(), 9u);
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), static_cast<DWORD>(WAIT_ABANDONED));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(CloseHandle(m));
    // The helper's two handles went with its process and ours was just closed, so no handle keeps
    // the name alive.
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
}

// Gives each test a key path of its own under HKEY_LOCAL_MACHINE. The tests create the key
// themselves, and TearDown removes it with the subkeys they may have made.
class Registry : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        path_ = "SOFTWARE\\StorSemantics\\" + uniqueName("Run");
    }
    void TearDown() override {
        // Deepest key first, since a key that still has subkeys cannot be deleted. Results are
        // ignored because most tests never create the children.
        for (const char* sub : {"\\Child\\Grandchild", "\\Child", ""}) RegDeleteKeyA(HKEY_LOCAL_MACHINE, (path_ + sub).c_str());
        Machine::TearDown();
    }
    // Creates the key or opens an existing one; `disposition`, if given, tells which. The caller
    // closes the handle. A failure is recorded without ending the test, and the result is then
    // whatever the call left in `key`.
    HKEY create(const std::string& path, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, disposition),
                  ERROR_SUCCESS);
        return key;
    }
    std::string path_;
};

TEST_F(Registry, KeysAreCreatedOnceAndFoundWithoutRegardToCase) {
    DWORD disposition = 0;
    RegCloseKey(create(path_, &disposition));
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    std::string upper = path_;
    // The cast to unsigned char is required: toupper has undefined behaviour for a negative char
    // value.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    RegCloseKey(create(upper, &disposition));
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (path_ + "\\Missing").c_str(), 0, KEY_READ, &opened),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, upper.c_str(), 0, KEY_READ, &opened), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
}

TEST_F(Registry, QueryGivesTheSizeThenTheDataAndSaysWhatIsMissing) {
    HKEY key = create(path_);
    const DWORD number = 0x01020304;
    ASSERT_EQ(RegSetValueExA(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    // The 9 bytes are the eight letters of the text and its terminator; the registry stores the
    // count it is given, and the size checks below expect 9.
    ASSERT_EQ(RegSetValueExA(key, "Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>("tarnraid"), 9),
              ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    // With no data buffer the query succeeds and reports only type and size, so a caller can
    // allocate before asking again.
    EXPECT_EQ(RegQueryValueExA(key, "Driver", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 9u);
    char small[4];
    size = sizeof small;
    // Four bytes cannot hold nine: the call fails but still replaces `size` with the size needed.
    // `size` is therefore set again before each query that passes a buffer.
    EXPECT_EQ(RegQueryValueExA(key, "Driver", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 9u);
    char text[32] = {};
    size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, "driver", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, "tarnraid");

    DWORD read = 0;
    size = sizeof read;
    EXPECT_EQ(RegQueryValueExA(key, "Number", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(read, number);
    EXPECT_EQ(RegQueryValueExA(key, "Absent", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(Registry, EnumerationEndsWithNoMoreItemsAndDeletionKeepsAKeyWithSubkeys) {
    HKEY key = create(path_);
    RegCloseKey(create(path_ + "\\Child"));
    RegCloseKey(create(path_ + "\\Child\\Grandchild"));
    std::vector<std::string> keys;
    for (DWORD i = 0;; ++i) {
        char name[64];
        // Reset on every pass, because the call takes the buffer size here and returns the name's
        // length in the same variable.
        DWORD length = sizeof name;
        LSTATUS status = RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        keys.push_back(name);
    }
    // Only direct subkeys are listed, so Grandchild must not appear.
    EXPECT_EQ(keys, std::vector<std::string>{"Child"});

    // Child can go only after Grandchild. The deletions run in that order, and the last one also
    // spells the name in lower case.
    EXPECT_EQ(RegDeleteKeyA(key, "Child"), ERROR_ACCESS_DENIED);  // it has a subkey
    EXPECT_EQ(RegDeleteKeyA(key, "Nothing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(key, "Child\\Grandchild"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(key, "child"), ERROR_SUCCESS);
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyExA(key, "Child", 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

// Data crosses in both directions while this process keeps its key open, so neither side may
// depend on the other closing the key first.
TEST_F(Registry, AnotherProcessSeesWhatWasWrittenAndWritesWhatWeRead) {
    HKEY key = create(path_);
    ASSERT_EQ(RegSetValueExA(key, "Ours", 0, REG_SZ, reinterpret_cast<const BYTE*>("from the test"), 14),
              ERROR_SUCCESS);
    Helper helper;
    EXPECT_EQ(helper.run("reg-get " + path_ + " Ours"), "0 from the test");
    // The helper splits on spaces: key path, value name, then the rest of the line as the text.
    // Only the text may contain spaces.
    EXPECT_EQ(helper.run("reg-set " + path_ + " Theirs from the helper"), "0");
    helper.send("exit 0");
    EXPECT_EQ(helper.exitCode(), 0u);
    char text[32] = {};
    DWORD size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, "Theirs", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "from the helper");
    RegCloseKey(key);
}

}  // namespace
