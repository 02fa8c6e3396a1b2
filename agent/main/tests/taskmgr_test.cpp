// The task manager with real threads: which slots exclude which, try-only
// requests, bounded waits, the stop of the agent, and exclusion under load.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <thread>
#include <vector>

#include "agent/main/taskmgr.h"
#include "process.h"

namespace {

using qamtest::monotonicMs;

class TaskManager : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(init_taskmgr(), TASK_OK); }
    void TearDown() override { close_taskmgr(); }
};

// An acquisition in a thread of its own: its result and how long it waited.
struct Waiter {
    std::atomic<int> result{-1};
    std::atomic<int64_t> waitedMs{-1};
    std::thread thread;
    Waiter(int slot, int seconds) {
        thread = std::thread([this, slot, seconds] {
            const int64_t start = monotonicMs();
            result = acquire_task_permissions(slot, seconds);
            waitedMs = monotonicMs() - start;
        });
    }
    void join() { thread.join(); }
};

TEST_F(TaskManager, ConflictingTasksWaitForTheRelease) {
    struct Case {
        const char* name;
        int held;
        int requested;
        bool waits;
    };
    const Case cases[] = {
        {"upload while the software scan runs", TASK_SW_SCAN, TASK_UPLOAD, true},
        {"plug-in while parameters run", TASK_PARAMETERS, TASK_PLUGIN, false},
        {"parameters while a plug-in runs", TASK_PLUGIN, TASK_PARAMETERS, true},
        {"two usage snapshots", TASK_USE_SNAPSHOT, TASK_USE_SNAPSHOT, true},
        {"two upload preparations", TASK_PREPARE_UPLOAD, TASK_PREPARE_UPLOAD, false},
        {"usage report during an upload preparation", TASK_PREPARE_UPLOAD, TASK_USE_REPORT, true},
        {"upload preparation during a usage report", TASK_USE_REPORT, TASK_PREPARE_UPLOAD, true},
        {"self-update while an upload runs", TASK_UPLOAD, TASK_SELF_UPDATE, false},
        {"hardware scan while the cache is reset", TASK_RESET_CACHE, TASK_SYSCONF_HW_SCAN, true},
    };
    constexpr int kHoldMs = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(acquire_task_permissions(c.held, 1), TASK_OK);
        Waiter waiter(c.requested, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
        // A waiter that was not held back has its slot by now.
        const int early = waiter.result;
        EXPECT_EQ(early, c.waits ? -1 : TASK_OK);
        ASSERT_EQ(release_task_permissions(c.held), TASK_OK);
        waiter.join();
        EXPECT_EQ(waiter.result, TASK_OK);
        if (c.waits) {
            EXPECT_GE(waiter.waitedMs, kHoldMs - 50);
        }
        EXPECT_EQ(release_task_permissions(c.requested), TASK_OK);
    }
    for (int slot = 0; slot < ZOR_TASK_SLOTS; ++slot) EXPECT_EQ(master_tasks[slot], 0) << slot;
}

TEST_F(TaskManager, SlotStaysTakenUntilItsLastHolderLeaves) {
    // Upload preparations run beside each other; a usage report waits for all.
    ASSERT_EQ(acquire_task_permissions(TASK_PREPARE_UPLOAD, 1), TASK_OK);
    ASSERT_EQ(acquire_task_permissions(TASK_PREPARE_UPLOAD, 1), TASK_OK);
    ASSERT_EQ(release_task_permissions(TASK_PREPARE_UPLOAD), TASK_OK);
    EXPECT_EQ(try_acquire_task_permissions(TASK_USE_REPORT), TASK_NOT_PERMITTED);
    ASSERT_EQ(release_task_permissions(TASK_PREPARE_UPLOAD), TASK_OK);
    EXPECT_EQ(try_acquire_task_permissions(TASK_USE_REPORT), TASK_OK);
}

TEST_F(TaskManager, TryOnlyAnswersAtOnce) {
    ASSERT_EQ(acquire_task_permissions(TASK_PLUGIN, 1), TASK_OK);
    EXPECT_EQ(try_acquire_task_permissions(TASK_SYSCONF_HW_SCAN), TASK_NOT_PERMITTED);
    EXPECT_EQ(master_tasks[TASK_SYSCONF_HW_SCAN], 0);
    EXPECT_EQ(try_acquire_task_permissions(TASK_SW_SCAN), TASK_OK);
    EXPECT_EQ(try_acquire_task_permissions(-1), TASK_FAILED);
    EXPECT_EQ(try_acquire_task_permissions(ZOR_TASK_SLOTS), TASK_FAILED);
}

TEST_F(TaskManager, WaitEndsAtItsBound) {
    ASSERT_EQ(acquire_task_permissions(TASK_SW_SCAN, 1), TASK_OK);
    for (int seconds : {1, 2}) {
        SCOPED_TRACE(seconds);
        Waiter waiter(TASK_UPLOAD, seconds);
        waiter.join();
        EXPECT_EQ(waiter.result, TASK_TIMEOUT);
        EXPECT_GE(waiter.waitedMs, seconds * 1000 - 20);
        EXPECT_LT(waiter.waitedMs, seconds * 1000 + 1500);
        EXPECT_EQ(master_tasks[TASK_UPLOAD], 0);
    }
}

TEST_F(TaskManager, StopWakesWaitersWithoutTakingTheirSlot) {
    ASSERT_EQ(acquire_task_permissions(TASK_SW_SCAN, 1), TASK_OK);
    Waiter waiter(TASK_UPLOAD, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    set_stopping_agent(1);
    stop_taskmgr();
    waiter.join();
    EXPECT_EQ(waiter.result, TASK_FAILED);
    EXPECT_LT(waiter.waitedMs, 1500);
    EXPECT_EQ(master_tasks[TASK_UPLOAD], 0);
    // Once stopping, a free slot is refused too; a try looks only at the slots.
    EXPECT_EQ(acquire_task_permissions(TASK_SELF_UPDATE, 1), TASK_FAILED);
    EXPECT_EQ(try_acquire_task_permissions(TASK_SELF_UPDATE), TASK_OK);
}

TEST(TaskManagerThreaded, NoWaiterMissesTheStop) {
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(init_taskmgr(), TASK_OK);
        ASSERT_EQ(acquire_task_permissions(TASK_SW_SCAN, 1), TASK_OK);
        Waiter waiter(TASK_UPLOAD, 5);
        // No pause: the stop may come before, during or after the wait starts.
        set_stopping_agent(1);
        stop_taskmgr();
        waiter.join();
        close_taskmgr();
        ASSERT_EQ(waiter.result, TASK_FAILED) << "round " << round;
        ASSERT_LT(waiter.waitedMs, 4000) << "round " << round;
    }
}

TEST(TaskManagerThreaded, ConflictingTasksNeverRunTogether) {
    ASSERT_EQ(init_taskmgr(), TASK_OK);
    // What each of these slots waits for, as the exclusion table lists it.
    struct Slot {
        int slot;
        std::vector<int> waitsFor;
    };
    const Slot slots[] = {
        {TASK_SW_SCAN, {3, 4, 2}},
        {TASK_UPLOAD, {2, 3, 4, 6, 9}},
        {TASK_RESET_CACHE, {2, 3, 1, 4, 9}},
        {TASK_USE_SNAPSHOT, {8, 9, 5}},
        {TASK_USE_REPORT, {9, 8, 5, 4, 7, 3}},
        {TASK_PREPARE_UPLOAD, {1, 2, 6, 9}},
    };
    std::atomic<int> running[ZOR_TASK_SLOTS] = {};
    std::atomic<int> conflicts{0};
    std::atomic<int> taken{0};
    // Two tasks whose lists hold each other never overlap. (Where only one
    // list holds the other, the other may start later, which is allowed.)
    auto excludes = [&](int a, int b) {
        for (const Slot& s : slots)
            if (s.slot == a) return std::find(s.waitsFor.begin(), s.waitsFor.end(), b) != s.waitsFor.end();
        return false;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&, t] {
            const Slot& mine = slots[t % std::size(slots)];
            for (int i = 0; i < 300; ++i) {
                if (acquire_task_permissions(mine.slot, 10) != TASK_OK) continue;
                running[mine.slot].fetch_add(1);
                // A holder marks itself after its acquisition and unmarks
                // before its release, so a mark seen here is a real overlap.
                for (int other : mine.waitsFor)
                    if (excludes(other, mine.slot) && running[other].load() > (other == mine.slot ? 1 : 0)) {
                        ++conflicts;
                        std::fprintf(stderr, "slot %d ran beside slot %d\n", mine.slot, other);
                    }
                ++taken;
                running[mine.slot].fetch_sub(1);
                release_task_permissions(mine.slot);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    close_taskmgr();
    EXPECT_EQ(conflicts, 0);
    EXPECT_EQ(taken, 12 * 300);
}

}  // namespace
