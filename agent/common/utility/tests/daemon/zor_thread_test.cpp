// Worker threads: creation, the status rules, wake-ups against the sleep,
// and stopping, restarting and cleaning. The suites are named *Threaded so
// that the ThreadSanitizer pass runs them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/common/utility/zor_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The callbacks take no argument, so the thread under test and what its body
// does are here.
std::atomic<ZorThread*> worker{nullptr};
std::atomic<int> initCalls{0};
std::atomic<int> cleanAnswer{0};
std::atomic<bool> release{false};
std::atomic<int> wakes{0};
std::atomic<int> request{0};
std::atomic<int> answer{0};
std::atomic<bool> requested{false};

int initOk() { return ++initCalls, 0; }
int initFails() { return 1; }
int cleanAsTold() { return cleanAnswer.load(); }
void releaseBody() { release = true; }

int status() {
    int s = -1;
    EXPECT_EQ(getZorThreadStatus(worker.load(), &s), 0);
    return s;
}

// Waits (bounded) for a condition that another thread makes true.
template <class F>
bool eventually(F condition, std::chrono::seconds limit = 20s) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Sleeps until stopped; counts and re-arms every wake-up.
int sleeperBody() {
    ZorThread* self = worker.load();
    for (;;) {
        sleepZorThread(self, 30);
        int s = 0;
        getZorThreadStatus(self, &s);
        if (s == ZOR_THREAD_STOPPED) return 0;
        if (s == ZOR_THREAD_WAKE_UP) {
            ++wakes;
            setZorThreadStatus(self, ZOR_THREAD_RUNNING);
        }
    }
}

// Never looks at its status: runs until released.
int stubbornBody() {
    while (!release) std::this_thread::sleep_for(1ms);
    return 0;
}

// Carries out status requests in the thread itself until released.
int servantBody() {
    ZorThread* self = worker.load();
    while (!release) {
        if (requested) {
            answer = setZorThreadStatus(self, request);
            requested = false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return 0;
}

class ZorThreadThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        initCalls = 0;
        cleanAnswer = 0;
        release = false;
        wakes = 0;
        requested = false;
    }
    // Stops and frees the thread under test.
    void TearDown() override {
        ZorThread* t = worker.load();
        if (t == nullptr) return;
        release = true;
        while (stopZorThread(t) == 1) {
        }
        cleanAnswer = 0;
        EXPECT_EQ(cleanZorThread(t), 0);
        worker = nullptr;
    }
    ZorThread* make(ZorThreadRunFn body, ZorThreadStopFn stop = nullptr, ZorThreadCleanFn clean = nullptr) {
        ZorThread* t = createZorThread(initOk, body, stop, clean);
        worker = t;
        return t;
    }
};

TEST_F(ZorThreadThreaded, CreationNeedsABodyAndASucceedingInit) {
    EXPECT_EQ(createZorThread(initOk, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(initCalls, 0);
    EXPECT_EQ(createZorThread(initFails, sleeperBody, nullptr, nullptr), nullptr);  // ASan: nothing leaks
    ZorThread* t = make(sleeperBody);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(initCalls, 1);
    EXPECT_EQ(status(), ZOR_THREAD_STOPPED);
    EXPECT_EQ(sleepZorThread(t, 1), 1);  // a created thread has a request pending
}

// Each row: the status the thread is brought to, who asks for which new
// status, the answer and the status afterwards.
TEST_F(ZorThreadThreaded, StatusTransitions) {
    struct Row {
        int from;
        bool bySelf;
        int to;
        int result;
        int after;
    };
    const Row rows[] = {
        {0, false, 2, 0, 2},  {0, false, 1, 0, 1},  {0, false, 0, 0, 0},  {0, true, 1, 0, 1},
        {1, false, 2, -1, 1}, {1, false, 0, -1, 1}, {2, false, 0, -1, 2}, {2, false, 1, -1, 2},
        {1, true, 0, 0, 0},   {2, true, 0, 0, 0},   {2, true, 1, -1, 2},  {0, true, 2, 0, 2},
    };
    ZorThread* t = make(servantBody);
    ASSERT_EQ(startZorThread(t), 0);
    auto bySelf = [](int s) {
        request = s;
        requested = true;
        EXPECT_TRUE(eventually([] { return !requested; }));
        return answer.load();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "from " << row.from << (row.bySelf ? " by itself" : " by another")
                                        << " to " << row.to);
        ASSERT_EQ(bySelf(0), 0);  // back to running, then to the starting status
        if (row.from != 0) {
            ASSERT_EQ(setZorThreadStatus(t, row.from), 0);
        }
        EXPECT_EQ(row.bySelf ? bySelf(row.to) : setZorThreadStatus(t, row.to), row.result);
        EXPECT_EQ(status(), row.after);
    }
    EXPECT_EQ(setZorThreadStatus(nullptr, 0), -1);
    EXPECT_EQ(getZorThreadStatus(t, nullptr), -1);
}

// Every accepted wake-up request is seen by the thread exactly once, however
// the request and the sleep interleave: none is lost before the sleep.
TEST_F(ZorThreadThreaded, WakeAgainstSleepInALoop) {
    ZorThread* t = make(sleeperBody);
    ASSERT_EQ(startZorThread(t), 0);
    int accepted = 0;
    for (int i = 0; i < 1000; ++i) {
        if (setZorThreadStatus(t, ZOR_THREAD_WAKE_UP) == 0) ++accepted;
        if (i % 7 == 0) std::this_thread::yield();
        ASSERT_TRUE(eventually([&] { return wakes.load() == accepted; })) << "a wake-up was lost after " << accepted;
    }
    EXPECT_GT(accepted, 0);
    const auto start = Clock::now();
    EXPECT_EQ(stopZorThread(t), 0);
    EXPECT_LT(Clock::now() - start, 2s);  // the stop woke the 30-second sleep
}

TEST_F(ZorThreadThreaded, SleepAnswersAPendingRequestAtOnceAndTimesOutOtherwise) {
    static std::atomic<int> first{0}, second{0}, done{0};
    first = second = done = 0;
    ZorThread* t = make([] {
        ZorThread* self = worker.load();
        while (!release) std::this_thread::sleep_for(1ms);  // the test sets status 2 meanwhile
        first = sleepZorThread(self, 30);
        setZorThreadStatus(self, ZOR_THREAD_RUNNING);
        second = sleepZorThread(self, 1);
        done = 1;
        return sleepZorThread(self, -1);  // until stopped
    });
    ASSERT_EQ(startZorThread(t), 0);
    ASSERT_EQ(setZorThreadStatus(t, ZOR_THREAD_WAKE_UP), 0);
    EXPECT_EQ(sleepZorThread(t, 1), 1);  // status 2 is answered before anything else
    release = true;
    ASSERT_TRUE(eventually([] { return done.load() == 1; }, 10s));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(sleepZorThread(t, 1), -1);  // status 0: only the thread itself sleeps
}

TEST_F(ZorThreadThreaded, StartIsRefusedWhileRunning) {
    ZorThread* t = make(sleeperBody);
    ASSERT_EQ(startZorThread(t), 0);
    EXPECT_EQ(startZorThread(t), -1);
    EXPECT_EQ(status(), ZOR_THREAD_RUNNING);
    EXPECT_EQ(cleanZorThread(t), -1);
    EXPECT_EQ(stopZorThread(t), 0);
    // Stopped and joined: it may run again.
    ASSERT_EQ(startZorThread(t), 0);
    EXPECT_EQ(status(), ZOR_THREAD_RUNNING);
}

// A thread that does not end within the stop's wait (about three seconds)
// gives 1; it is not cancelled, and the object is neither restarted nor
// freed until the run has ended.
TEST_F(ZorThreadThreaded, StopOfAThreadThatDoesNotEnd) {
    ZorThread* t = make(stubbornBody);
    ASSERT_EQ(startZorThread(t), 0);
    const auto start = Clock::now();
    EXPECT_EQ(stopZorThread(t), 1);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 2500ms);
    EXPECT_LT(waited, 10s);
    EXPECT_EQ(cleanZorThread(t), -1);
    EXPECT_EQ(startZorThread(t), -1);
    EXPECT_EQ(status(), ZOR_THREAD_STOPPED);
    release = true;
    EXPECT_EQ(stopZorThread(t), 0);  // ended now: joined
    EXPECT_EQ(cleanZorThread(t), 0);
    worker = nullptr;
}

// The stop callback interrupts the body's own blocking work.
TEST_F(ZorThreadThreaded, StopCallbackEndsTheBody) {
    ZorThread* t = make(stubbornBody, releaseBody);
    ASSERT_EQ(startZorThread(t), 0);
    const auto start = Clock::now();
    EXPECT_EQ(stopZorThread(t), 0);
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(ZorThreadThreaded, AThreadStoppingItselfGetsZeroAtOnce) {
    static std::atomic<int> result{-5}, statusAfter{-5};
    static std::atomic<bool> quick{false};
    result = statusAfter = -5;
    ZorThread* t = make([] {
        ZorThread* self = worker.load();
        const auto start = Clock::now();
        result = stopZorThread(self);
        quick = Clock::now() - start < 2s;
        int s = -5;
        getZorThreadStatus(self, &s);
        statusAfter = s;
        return 0;
    });
    ASSERT_EQ(startZorThread(t), 0);
    ASSERT_TRUE(eventually([] { return statusAfter.load() != -5; }));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(quick);
    EXPECT_EQ(statusAfter, ZOR_THREAD_STOPPED);
    EXPECT_EQ(stopZorThread(t), 0);  // joins the ended run
    EXPECT_EQ(cleanZorThread(t), 0);
    worker = nullptr;
}

TEST_F(ZorThreadThreaded, CleanFollowsTheCleanCallback) {
    ZorThread* t = make(sleeperBody, nullptr, cleanAsTold);
    ASSERT_EQ(startZorThread(t), 0);
    ASSERT_EQ(stopZorThread(t), 0);
    cleanAnswer = 1;
    EXPECT_EQ(cleanZorThread(t), -1);
    cleanAnswer = 0;
    EXPECT_EQ(cleanZorThread(t), 0);
    worker = nullptr;
}

}  // namespace
