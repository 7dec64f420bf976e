// The lock wrapper: re-enterable by its holder, exclusive between threads, left on every exit path.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "vds/VdsLock.h"

namespace {

TEST(VdsLockTest, ExcludesOtherThreadsAndLetsItsHolderIn) {
    VdsLock lock;
    long counter = 0;  // deliberately plain: only the lock keeps the increments apart
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            VdsLockGuard outer(lock);
            VdsLockGuard inner(lock);  // the holder enters again without blocking itself
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}

TEST(VdsLockTest, AnExceptionLeavesTheLock) {
    VdsLock lock;
    EXPECT_THROW(
        {
            VdsLockGuard hold(lock);
            VdsLockGuard again(lock);
            throw std::runtime_error("inside");
        },
        std::runtime_error);
    // Both levels were left: another thread gets in (it would block for good otherwise).
    bool entered = false;
    std::thread other([&] {
        VdsLockGuard hold(lock);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
}

}  // namespace
