// The named lock: its mutex name, the hand-over of a loading thread's ownership, and exclusion across
// processes.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/win32.h"
#include "storlib/StorLock.h"
#include "storlib/tests/EnclosureTestSupport.h"
#include "storlib/tests/ProcessTestSupport.h"

namespace {

class StorLockTest : public testing::Test {
protected:
    encltest::FreshRoot root;
};

// Another thread's look at the mutex: whether it could take it at once (and then gives it back).
bool freeForOtherThread(HANDLE mutex) {
    DWORD result = 0;
    std::thread([&] {
        result = WaitForSingleObject(mutex, 0);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
    }).join();
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

TEST_F(StorLockTest, NameIsThePrefixAndTheSuffixCutTo63Characters) {
    const std::string longSuffix(100, 'x');
    struct Case {
        const char* suffix;
        std::string name;
    } cases[] = {
        {nullptr, "StorLock"},
        {"", "StorLock"},
        {"-3-evt", "StorLock-3-evt"},
        {longSuffix.c_str(), "StorLock" + std::string(55, 'x')},
    };
    for (const Case& c : cases) {
        StorLock lock(512, c.suffix);
        EXPECT_EQ(std::string(lock.getName()), c.name);
    }
}

TEST_F(StorLockTest, WithoutTheMutexLockAndUnlockDoNothing) {
    StorLock lock(0, "-nobody");
    EXPECT_FALSE(lock.isOpen());
    EXPECT_EQ(lock.lock(), WAIT_FAILED);
    EXPECT_EQ(lock.unlock(), FALSE);
}

// The loading thread creates the mutex owned; the first lock built on that thread gives the ownership up.
TEST_F(StorLockTest, GivesUpTheLoadingThreadsOwnership) {
    HANDLE created = CreateMutexA(nullptr, TRUE, "StorLock");
    ASSERT_NE(created, nullptr);
    ASSERT_NE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    ASSERT_FALSE(freeForOtherThread(created));
    {
        StorLock lock(0, nullptr);
        EXPECT_TRUE(lock.isOpen());
        EXPECT_TRUE(freeForOtherThread(created));
        EXPECT_EQ(lock.lock(), WAIT_OBJECT_0);
        EXPECT_FALSE(freeForOtherThread(created));
        EXPECT_EQ(lock.unlock(), TRUE);
        EXPECT_TRUE(freeForOtherThread(created));
        // Recursive on one thread, released as often as taken.
        EXPECT_EQ(lock.lock(), WAIT_OBJECT_0);
        EXPECT_EQ(lock.lock(), WAIT_OBJECT_0);
        EXPECT_EQ(lock.unlock(), TRUE);
        EXPECT_FALSE(freeForOtherThread(created));
        EXPECT_EQ(lock.unlock(), TRUE);
        EXPECT_EQ(lock.unlock(), FALSE);
    }
    CloseHandle(created);
}

// When the creation found the mutex already there, the thread owns nothing through it, and a lock it holds
// otherwise must not be dropped.
TEST_F(StorLockTest, KeepsOwnershipWhenTheCreationFoundTheMutex) {
    HANDLE first = CreateMutexA(nullptr, FALSE, "StorLock");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);  // this thread holds it
    HANDLE second = CreateMutexA(nullptr, TRUE, "StorLock");
    ASSERT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    {
        StorLock lock(0, nullptr);
        EXPECT_FALSE(freeForOtherThread(first));
    }
    ReleaseMutex(first);
    EXPECT_TRUE(freeForOtherThread(first));
    CloseHandle(second);
    CloseHandle(first);
}

TEST_F(StorLockTest, LockHeldByAnotherProcessExcludesThisOne) {
    HANDLE created = CreateMutexA(nullptr, FALSE, "StorLock-xp");
    ASSERT_NE(created, nullptr);
    encltest::Handshake hs;
    pid_t pid = fork();
    if (pid == 0) {
        StorLock lock(0, "-xp");
        bool ok = lock.lock() == WAIT_OBJECT_0;
        hs.tellParent('L');
        hs.fromParent();
        ok = lock.unlock() == TRUE && ok;
        hs.tellParent('U');
        _exit(ok ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    ASSERT_EQ(hs.fromChild(), 'L');
    StorLock mine(0, "-xp");
    EXPECT_EQ(WaitForSingleObject(created, 0), DWORD(WAIT_TIMEOUT));
    hs.tellChild('G');
    EXPECT_EQ(hs.fromChild(), 'U');
    EXPECT_EQ(mine.lock(), WAIT_OBJECT_0);
    EXPECT_EQ(mine.unlock(), TRUE);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CloseHandle(created);
}

// A process that dies holding the lock leaves the mutex abandoned: the next locker gets it.
TEST_F(StorLockTest, OwnerThatDiesLeavesTheLockAbandoned) {
    HANDLE created = CreateMutexA(nullptr, FALSE, "StorLock-dead");
    ASSERT_NE(created, nullptr);
    int rc = encltest::runInChild([] {
        StorLock lock(0, "-dead");
        return lock.lock() == WAIT_OBJECT_0 ? 0 : 1;  // exits without unlocking
    });
    EXPECT_EQ(rc, 0);
    StorLock mine(0, "-dead");
    EXPECT_EQ(mine.lock(), DWORD(WAIT_ABANDONED));
    EXPECT_EQ(mine.unlock(), TRUE);
    CloseHandle(created);
}

}  // namespace
