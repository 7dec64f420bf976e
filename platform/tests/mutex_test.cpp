// Mutexes: creation and opening by name, per-thread recursive ownership, and the behaviour across real
// processes, a killed owner included.
#include <atomic>
#include <thread>

#include "platform/tests/test_support.h"
#include "platform/win32.h"

using platform_test::FreshRoot;
using platform_test::Helper;

namespace {

// Adds nothing to FreshRoot but the suite's name. The tests drive mutexes from this process, its
// threads and Helper processes.
class MutexTest : public FreshRoot {};

// Clears up what a name's life depends on: creating makes or opens it, opening alone doesn't make
// it, and closing the last handle ends it.
TEST_F(MutexTest, CreateOpensAnExistingNameAndOpenNeverCreates) {
    SetLastError(0);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, TRUE, "StorLock"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE first = CreateMutexA(nullptr, FALSE, "StorLock");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE second = CreateMutexA(nullptr, TRUE, "StorLock");  // exists: opened, not taken
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The second create asked for ownership, but that request counts for a new mutex alone, so
    // there is nothing to release.
    EXPECT_FALSE(ReleaseMutex(second));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

    HANDLE opened = OpenMutexA(SYNCHRONIZE, TRUE, "StorLock");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, TRUE, "storlock"), nullptr);  // names are case-sensitive

    // The name lives while any handle is open.
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
    // Of the three earlier handles just `opened` is left, and it is enough to keep the name.
    HANDLE again = OpenMutexA(SYNCHRONIZE, FALSE, "StorLock");
    EXPECT_NE(again, nullptr);
    CloseHandle(again);
    EXPECT_TRUE(CloseHandle(opened));
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "StorLock"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A null name and an empty one fail with different errors.
    const struct {
        const char* name;
        DWORD error;
    } bad[] = {{nullptr, ERROR_INVALID_PARAMETER}, {"", ERROR_FILE_NOT_FOUND}};
    for (const auto& c : bad) {
        EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // MAX_PATH is 260, so this name has 261 characters.
    std::string tooLong(MAX_PATH + 1, 'x');
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, tooLong.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

// Runs the same steps on a named and an unnamed mutex, which must follow the same ownership rules.
TEST_F(MutexTest, OwnershipIsPerThreadAndRecursive) {
    // The cast gives both list entries one type; a bare nullptr would leave the loop's list
    // without a common type.
    for (const char* name : {"Named-Recursive", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(name ? name : "unnamed");
        HANDLE m = CreateMutexA(nullptr, TRUE, name);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);  // twice owned now

        DWORD otherWait = 0;
        BOOL otherRelease = TRUE;
        DWORD otherError = 0;
        // The error is read inside the thread because last errors are kept per thread. The join
        // makes the results readable here.
        std::thread([&] {
            otherWait = WaitForSingleObject(m, 0);
            otherRelease = ReleaseMutex(m);
            otherError = GetLastError();
        }).join();
        EXPECT_EQ(otherWait, WAIT_TIMEOUT);
        EXPECT_FALSE(otherRelease);
        EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_NOT_OWNER));

        EXPECT_TRUE(ReleaseMutex(m));
        // One of two releases is done, so another thread must still time out.
        std::thread([&] { otherWait = WaitForSingleObject(m, 20); }).join();
        EXPECT_EQ(otherWait, WAIT_TIMEOUT);  // still owned once
        EXPECT_TRUE(ReleaseMutex(m));
        // Both acquisitions are paid back, so a third release has no ownership to give up.
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

        // A thread that ends while owning abandons it.
        std::thread([&] { otherWait = WaitForSingleObject(m, INFINITE); }).join();
        EXPECT_EQ(otherWait, WAIT_OBJECT_0);
        // WAIT_ABANDONED hands over the ownership as well, so it needs its own release.
        EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_ABANDONED);
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // consistent again
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_TRUE(CloseHandle(m));
    }
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x777), 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReleaseMutex(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The helper answers with a handle number or result, then the last error: "1 0" is its first
// handle without error, "0 288" a refused release with ERROR_NOT_OWNER, and 183 is
// ERROR_ALREADY_EXISTS.
TEST_F(MutexTest, AWaiterInAnotherProcessBlocksUntilTheOwnerReleases) {
    HANDLE m = CreateMutexA(nullptr, TRUE, "StorLock");
    ASSERT_NE(m, nullptr);
    Helper helper;
    EXPECT_EQ(helper.run("mutex-open StorLock"), "1 0");
    EXPECT_EQ(helper.run("release 1"), "0 288");  // not its owner
    EXPECT_EQ(helper.run("wait 1 0"), std::to_string(WAIT_TIMEOUT));
    // 4294967295 is INFINITE. Sent without reading an answer, since none comes until the mutex is
    // released.
    helper.send("wait-async 1 4294967295");
    EXPECT_EQ(helper.run("mutex-create StorLock 1"), "2 183");  // answered while the wait blocks
    EXPECT_TRUE(ReleaseMutex(m));
    // Picks up the answer of the wait sent earlier, which the release above let through.
    EXPECT_EQ(helper.answer(), std::to_string(WAIT_OBJECT_0));
    // The helper's waiting thread owned it and ended without releasing: abandoned to us.
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
    EXPECT_EQ(helper.run("exit"), "<eof>");
}

TEST_F(MutexTest, AKilledOwnerLeavesItAbandonedToTheNextWaiter) {
    Helper owner;
    EXPECT_EQ(owner.run("mutex-create Shared 1"), "1 0");
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "Shared");
    ASSERT_NE(m, nullptr);
    // The helper really owns the mutex, so the waiter below can't get it before the kill.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);

    // A value that is no wait result, so a thread that stored nothing would be noticed.
    std::atomic<DWORD> result{12345};
    std::thread waiter([&] { result = WaitForSingleObject(m, INFINITE); });
    // The kill may come before or after the waiter starts to wait; the result must be the same,
    // because the handle here keeps the mutex alive.
    owner.kill();
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_ABANDONED);
    // The waiting thread got the ownership and kept it when it ended: abandoned again for this thread.
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST_F(MutexTest, ANameWhoseLastHolderDiedNoLongerExists) {
    {
        Helper holder;
        EXPECT_EQ(holder.run("mutex-create Gone 1"), "1 0");
        Helper second;
        // This second process keeps the name alive when the owner is killed, without owning the
        // mutex itself.
        EXPECT_EQ(second.run("mutex-open Gone"), "1 0");
        holder.kill();
        HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "Gone");  // the second helper still holds it
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_ABANDONED);
        ReleaseMutex(m);
        CloseHandle(m);
        // Kills the last process with a handle, which has no chance to close it; the name must go
        // all the same.
        second.kill();
    }
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Gone"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE fresh = CreateMutexA(nullptr, FALSE, "Gone");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // WAIT_ABANDONED here would mean that state from the dead processes had come back with the
    // name.
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_OBJECT_0);  // a new mutex, not an abandoned one
    ReleaseMutex(fresh);
    CloseHandle(fresh);
}

// Names are kept apart by STOR_ROOT. The mutex under the first root stays open and owned
// throughout, so a name shared between the roots would be found by the open below or reported as
// ERROR_ALREADY_EXISTS by the create.
TEST_F(MutexTest, TheSameNameUnderAnotherRootIsAnotherMutex) {
    HANDLE m = CreateMutexA(nullptr, TRUE, "StorLock");
    std::string other = root_ + "/other";
    ::setenv("STOR_ROOT", other.c_str(), 1);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "StorLock"), nullptr);
    HANDLE there = CreateMutexA(nullptr, TRUE, "StorLock");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    ReleaseMutex(there);
    CloseHandle(there);
    ::setenv("STOR_ROOT", root_.c_str(), 1);
    ReleaseMutex(m);
    CloseHandle(m);
}

}  // namespace
