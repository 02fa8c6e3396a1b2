// The readers-writer lock between real threads. The suite is named
// *Threaded so that the ThreadSanitizer pass runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "agent/common/utility/unix/linux/rwl.h"

// Lock results go through gtest's macros, which the lock analysis cannot
// follow.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

using namespace std::chrono_literals;

// The lock's counters, read under its mutex.
int waitingWriters(Rwl* lock) {
    pthread_mutex_lock(&lock->mutex);
    const int n = lock->waitingWriters;
    pthread_mutex_unlock(&lock->mutex);
    return n;
}

template <class F>
bool eventually(F condition) {
    for (int i = 0; i < 20000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
    return condition();
}

TEST(RwlThreaded, NullAndFreedLocks) {
    EXPECT_EQ(initRwl(nullptr), 1);
    EXPECT_EQ(readLock(nullptr), 1);
    EXPECT_EQ(writeLock(nullptr), 1);
    EXPECT_EQ(releaseLock(nullptr), 1);
    EXPECT_EQ(freeRwl(nullptr), 1);
    Rwl invalid{};
    EXPECT_EQ(readLock(&invalid), 1);
}

// A reader holds the lock; a writer waits; a second reader still gets in at
// once; the writer gets the lock when both readers have let go.
TEST(RwlThreaded, ReadersGoAheadOfAWaitingWriter) {
    Rwl* lock = nullptr;
    ASSERT_EQ(initRwl(&lock), 0);
    ASSERT_EQ(lock->valid, 1);
    ASSERT_EQ(readLock(lock), 0);

    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        ASSERT_EQ(writeLock(lock), 0);
        writerIn = true;
        ASSERT_EQ(releaseLock(lock), 0);
    });
    ASSERT_TRUE(eventually([&] { return waitingWriters(lock) == 1; }));

    std::atomic<bool> secondIn{false}, secondDone{false};
    std::thread second([&] {
        ASSERT_EQ(readLock(lock), 0);
        secondIn = true;
        while (!secondDone) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(releaseLock(lock), 0);
    });
    ASSERT_TRUE(eventually([&] { return secondIn.load(); }));

    ASSERT_EQ(releaseLock(lock), 0);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writerIn);  // the second reader still holds it
    secondDone = true;
    second.join();
    writer.join();
    EXPECT_TRUE(writerIn);
    EXPECT_EQ(freeRwl(lock), 0);
}

// Writers exclude everybody, readers only writers; the plain counter is
// read and written only under the lock, which ThreadSanitizer checks.
TEST(RwlThreaded, WritersExcludeEverybody) {
    Rwl* lock = nullptr;
    ASSERT_EQ(initRwl(&lock), 0);
    long value = 0;
    std::atomic<int> readers{0}, writers{0}, violations{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1500; ++i) {
                if ((i + t) % 3 == 0) {
                    ASSERT_EQ(writeLock(lock), 0);
                    if (++writers != 1 || readers != 0) ++violations;
                    ++value;
                    --writers;
                } else {
                    ASSERT_EQ(readLock(lock), 0);
                    ++readers;
                    if (writers != 0) ++violations;
                    volatile long seen = value;
                    (void)seen;
                    --readers;
                }
                ASSERT_EQ(releaseLock(lock), 0);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(violations, 0);
    EXPECT_EQ(value, 6 * 500);
    EXPECT_EQ(freeRwl(lock), 0);
}

}  // namespace
