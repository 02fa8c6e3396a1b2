// Mutex wrappers and the toolkit's API lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "cxmutex.h"

namespace {

// Checks one refusal: status 'p' together with the errno value EINVAL. Each caller shares these
// two lines, so the label streamed into both checks is what tells which call failed.
void expectEinval(CxResult r, const char* what) {
    EXPECT_EQ(r.status, 'p') << what;
    EXPECT_EQ(r.code, EINVAL) << what;
}

TEST(CxMutex, NullArgumentsGiveEinval) {
    CxMutex* none = nullptr;
    expectEinval(CxMutexCreate(nullptr), "Create(NULL)");
    expectEinval(CxMutexLock(nullptr), "Lock(NULL)");
    expectEinval(CxMutexUnlock(nullptr), "Unlock(NULL)");
    expectEinval(CxMutexDestroy(nullptr), "Destroy(NULL)");
    // A valid slot that holds a null handle is refused just like a missing slot.
    expectEinval(CxMutexDestroy(&none), "Destroy(&NULL)");
}

TEST(CxMutex, ThreadedSerialisesAndDestroyClearsThePointer) {
    CxMutex* mutex = nullptr;
    ASSERT_EQ(CxMutexCreate(&mutex).status, '-');
    ASSERT_NE(mutex, nullptr);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // An ASSERT in the lambda leaves only the lambda, so it ends that thread's loop and not
        // the test. The shortfall then shows in the final count as well.
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                ASSERT_EQ(CxMutexLock(mutex).status, '-');
                // A plain long, so only the mutex keeps the increments apart. Four threads of
                // 20000 rounds give 80000 only if no update is lost.
                ++counter;
                ASSERT_EQ(CxMutexUnlock(mutex).status, '-');
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(CxMutexDestroy(&mutex).status, '-');
    EXPECT_EQ(mutex, nullptr);
}

TEST(DmrAPIMutex, ExistsFromFirstLockUntilDestroyed) {
    // The API lock is shared by the whole process, so an earlier test may have left one.
    // Destroying it first gives the steps below a known start.
    ASSERT_EQ(dmrAPIMutexDestroy().status, '-');
    EXPECT_EQ(dmrAPIMutexExists(), 0);
    dmrAPIMutexUnlock();  // nothing to unlock: does nothing

    ASSERT_EQ(dmrAPIMutexLock(), 1);
    EXPECT_EQ(dmrAPIMutexExists(), 1);
    // A held lock cannot be destroyed; it stays and stays held.
    const CxResult busy = dmrAPIMutexDestroy();
    EXPECT_EQ(busy.status, 'p');
    EXPECT_EQ(busy.code, EBUSY);
    EXPECT_EQ(dmrAPIMutexExists(), 1);
    dmrAPIMutexUnlock();

    EXPECT_EQ(dmrAPIMutexDestroy().status, '-');
    EXPECT_EQ(dmrAPIMutexExists(), 0);
    {
        const DmrAPILock lock;  // the next call makes the lock anew
        EXPECT_TRUE(static_cast<bool>(lock));
        EXPECT_EQ(dmrAPIMutexExists(), 1);
    }
    // Had the scope kept the lock, this would report EBUSY as the held case above does.
    EXPECT_EQ(dmrAPIMutexDestroy().status, '-') << "the scope released the lock";
}

TEST(DmrAPIMutex, ThreadedFirstUseFromManyThreadsAtOnce) {
    // Without this the lock could exist already, and the threads would not compete to make it.
    ASSERT_EQ(dmrAPIMutexDestroy().status, '-');
    std::atomic<bool> go{false};
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Threads start one after another. Spinning here holds the early ones back until all
            // eight exist, so that their first calls fall close together.
            while (!go.load()) {
            }
            for (int i = 0; i < 5000; ++i) {
                dmrWithAPILock([&] { ++counter; });
            }
        });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    // 8 threads of 5000 rounds on a plain long: a total below 40000 would mean that two threads
    // held the lock at once, for instance because each had made its own.
    EXPECT_EQ(counter, 40000);
    EXPECT_EQ(dmrAPIMutexExists(), 1);
}

TEST(DmrAPIMutexDeathTest, IsNotRecursive) {
    // In this style the child runs the test binary afresh instead of going on from a fork, so
    // threads and lock state of earlier tests do not reach it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifdef QAM_LOCK_CHECKS
    // Checked builds stop at the second lock and say why.
    EXPECT_DEATH(
        {
            dmrAPIMutexLock();
            dmrAPIMutexLock();
        },
        "API lock taken again by the thread that holds it");
#else
    // The second lock on the same thread never returns; the alarm ends it.
    EXPECT_EXIT(
        {
            dmrAPIMutexLock();
            alarm(1);
            dmrAPIMutexLock();
            _exit(0);
        },
        testing::KilledBySignal(SIGALRM), "");
#endif
}

#ifdef QAM_LOCK_CHECKS
// Needs the checked build, since it relies on the lock knowing its holder. The join keeps the
// statement from ending before the other thread has made its call.
TEST(DmrAPIMutexDeathTest, ReleaseByAnotherThreadStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            dmrAPIMutexLock();
            std::thread([] { dmrAPIMutexUnlock(); }).join();
        },
        "API lock released by a thread that does not hold it");
}
#endif

}  // namespace
