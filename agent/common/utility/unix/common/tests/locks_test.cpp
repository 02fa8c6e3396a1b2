// Mutex and TOMutex between real threads. The suites are named *Threaded so
// that the ThreadSanitizer pass runs them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/common/utility/unix/common/system_unix.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A counter kept the way callers keep guarded data.
struct Counter {
    Mutex* lock;
    long value ZOR_GUARDED_BY(lock) = 0;
};

int addOne(Counter* c) {
    if (lockMutex(c->lock) != 0) return 1;
    ++c->value;
    return unlockMutex(c->lock);
}

int addOneWithin(Counter* c, int seconds) {
    const int rc = lockMutexTimed(c->lock, seconds);
    if (rc != 0) return rc;
    ++c->value;
    return unlockMutex(c->lock);
}

long valueOf(Counter* c) {
    if (lockMutex(c->lock) != 0) return -1;
    const long value = c->value;
    unlockMutex(c->lock);
    return value;
}

}  // namespace

// The tests below take lock results through gtest's macros, which the lock
// analysis cannot follow; the helpers above are written the way it checks.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

TEST(MutexThreaded, ExcludesOtherThreads) {
    Counter c{createMutex()};
    ASSERT_NE(c.lock, nullptr);
    std::thread threads[4];
    for (auto& t : threads)
        t = std::thread([&c] {
            for (int i = 0; i < 2000; ++i) ASSERT_EQ(i % 2 ? addOne(&c) : addOneWithin(&c, 5), 0);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(valueOf(&c), 8000);
    EXPECT_EQ(deleteMutex(c.lock), 0);
}

// The timed attempt: free at once; held by another thread, 2 after the
// wait; free again once the holder lets go.
TEST(MutexThreaded, TimedAttemptWaitsAtMostItsSeconds) {
    Mutex* m = createMutex();
    ASSERT_EQ(lockMutexTimed(m, 2), ZOR_LOCK_OK);
    ASSERT_EQ(unlockMutex(m), 0);

    std::atomic<bool> held{false}, letGo{false};
    std::thread holder([&] {
        ASSERT_EQ(lockMutex(m), 0);
        held = true;
        while (!letGo) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(unlockMutex(m), 0);
    });
    while (!held) std::this_thread::sleep_for(1ms);
    const auto start = Clock::now();
    EXPECT_EQ(lockMutexTimed(m, 1), ZOR_LOCK_TIMEOUT);
    EXPECT_GE(Clock::now() - start, 900ms);
    letGo = true;
    EXPECT_EQ(lockMutexTimed(m, 10), ZOR_LOCK_OK);
    EXPECT_EQ(unlockMutex(m), 0);
    holder.join();
    EXPECT_EQ(deleteMutex(m), 0);
}

TEST(MutexThreaded, NullHandles) {
    EXPECT_EQ(lockMutex(nullptr), ZOR_LOCK_ERROR);
    EXPECT_EQ(lockMutexTimed(nullptr, 1), ZOR_LOCK_ERROR);
    EXPECT_EQ(unlockMutex(nullptr), ZOR_LOCK_ERROR);
    EXPECT_EQ(deleteMutex(nullptr), 0);
    EXPECT_EQ(lockMutexTimeout(nullptr, 1), ZOR_LOCK_ERROR);
    EXPECT_EQ(unlockTOMutex(nullptr), ZOR_LOCK_ERROR);
    EXPECT_EQ(deleteTOMutex(nullptr), 0);
}

TEST(TOMutexThreaded, TimesOutAgainstAnotherHolderAndAgainstItself) {
    TOMutex* lock = createTOMutex();
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(lockMutexTimeout(lock, 2), ZOR_LOCK_OK);  // free: at once
    // Not owner-aware: the holder asking again waits like anyone else.
    auto start = Clock::now();
    EXPECT_EQ(lockMutexTimeout(lock, 1), ZOR_LOCK_TIMEOUT);
    EXPECT_GE(Clock::now() - start, 900ms);

    std::atomic<int> other{-1};
    std::thread waiter([&] {
        const auto begin = Clock::now();
        other = lockMutexTimeout(lock, 1);
        EXPECT_GE(Clock::now() - begin, 900ms);
    });
    waiter.join();
    EXPECT_EQ(other, ZOR_LOCK_TIMEOUT);  // the lock stays with its holder
    EXPECT_EQ(unlockTOMutex(lock), ZOR_LOCK_OK);
    EXPECT_EQ(deleteTOMutex(lock), 0);
}

// A waiter is woken by the release well before its deadline.
TEST(TOMutexThreaded, ReleaseHandsTheLockToAWaiter) {
    TOMutex* lock = createTOMutex();
    ASSERT_EQ(lockMutexTimeout(lock, 1), ZOR_LOCK_OK);
    std::atomic<int> got{-1};
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        waiting = true;
        got = lockMutexTimeout(lock, 30);
        if (got == ZOR_LOCK_OK) unlockTOMutex(lock);
    });
    while (!waiting) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    ASSERT_EQ(unlockTOMutex(lock), ZOR_LOCK_OK);
    waiter.join();
    EXPECT_EQ(got, ZOR_LOCK_OK);
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_EQ(deleteTOMutex(lock), 0);
}

TEST(TOMutexThreaded, ExcludesOtherThreads) {
    TOMutex* lock = createTOMutex();
    long value = 0;
    std::thread threads[4];
    for (auto& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 2000; ++i) {
                ASSERT_EQ(lockMutexTimeout(lock, 30), ZOR_LOCK_OK);
                ++value;
                ASSERT_EQ(unlockTOMutex(lock), ZOR_LOCK_OK);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(value, 8000);
    EXPECT_EQ(deleteTOMutex(lock), 0);
}

}  // namespace
