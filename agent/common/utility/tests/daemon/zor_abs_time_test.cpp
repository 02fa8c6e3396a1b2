/*
 * Checks the clock that keeps server time by adding the progress of a monotonic counter to a known
 * starting time. The fixture replaces the counter and the wall clock with fake atomics, so that
 * tests move time by hand, and uses the agent cache as the store for the offset between server and
 * local time. Initialising reads that offset, a synchronisation replaces it, and saving or
 * disposing writes it back.
 */
#include "agent/common/utility/zor_abs_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "agent/cache/prop_agent.h"
#include "agent/common/utility/unix/solaris/zor_hw_abs_time.h"
#include "qamtest.h"

namespace {

// Atomic because the threaded test changes the counter while reader threads use it.
std::atomic<int64_t> fakeCounter{0};
std::atomic<bool> counterFails{false};
std::atomic<time_t> fakeWall{0};

// Returns 0 on success; on failure it returns 1 and leaves *seconds untouched.
int readFakeCounter(int64_t* seconds) {
    if (counterFails.load()) return 1;
    *seconds = fakeCounter.load();
    return 0;
}
time_t readFakeWall() { return fakeWall.load(); }

class AbsoluteClock : public ::testing::Test {
protected:
    void SetUp() override {
        initAllAgentCacheValues();
        setAgentCacheAllDefaultValues();
        fakeCounter = 5000;
        counterFails = false;
        fakeWall = 1700000000;
        zor::setAbsTimeSources(readFakeCounter, readFakeWall);
    }
    void TearDown() override {
        zor::setAbsTimeSources(nullptr, nullptr);
        closeAgentCache();
    }
    static int64_t savedOffset() {
        int64_t value = -1;
        getAgentCacheIntValue(AGENT_CACHE_AGENT_SERVER_TIME_OFFSET, &value);
        return value;
    }
};

TEST_F(AbsoluteClock, StartsFromTheSavedOffsetAndFollowsOnlyTheCounter) {
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_AGENT_SERVER_TIME_OFFSET, 120), 0);
    ASSERT_EQ(initZorAbsTime(), 0);
    EXPECT_EQ(agentServerTimeOffset.load(), 120);
    int valid = -1;
    EXPECT_EQ(getZorAbsTimeWithOffset(0, &valid), 1700000120);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(isValidTime(), 0);
    fakeCounter += 30;
    fakeWall -= 86400;  // the system clock is set back a day
    // 1700000120 at the start, plus 30 counter seconds, plus the caller's 7, gives 1700000157. The
    // day taken off the wall clock has no effect.
    EXPECT_EQ(getZorAbsTimeWithOffset(7, &valid), 1700000157);
}

TEST_F(AbsoluteClock, ServerResynchronisationSetsTimeOffsetAndValidity) {
    ASSERT_EQ(initZorAbsTime(), 0);
    ASSERT_EQ(adjustZorAbsTime(1800000000), 0);
    int valid = 0;
    EXPECT_EQ(getZorAbsTimeWithOffset(0, &valid), 1800000000);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(isValidTime(), 1);
    EXPECT_EQ(agentServerTimeOffset.load(), 100000000);
    fakeCounter += 5;
    fakeWall += 1000;
    EXPECT_EQ(getZorAbsTimeWithOffset(0, nullptr), 1800000005);
    // This stores the offset fixed at the synchronisation, 1800000000 - 1700000000, although the
    // wall clock has moved since.
    EXPECT_EQ(saveTimeOffset(), 0);
    EXPECT_EQ(savedOffset(), 100000000);
    // At stop the offset kept also holds the local clock's drift since.
    EXPECT_EQ(disposeAbsoluteTime(), 0);
    // The wall clock gained 1000 seconds while the counter gained 5, so the offset written at
    // disposal is 99999005 rather than 100000000.
    EXPECT_EQ(savedOffset(), 1800000005 - (1700000000 + 1000));
    EXPECT_EQ(setValidTimeStatus(0), 0);
    EXPECT_EQ(isValidTime(), 0);
}

TEST_F(AbsoluteClock, WithoutACounterTheClockIsTheLocalTime) {
    counterFails = true;
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_AGENT_SERVER_TIME_OFFSET, 50), 0);
    ASSERT_EQ(initZorAbsTime(), 0);
    int valid = -1;
    // The saved offset of 50 is not applied without a counter; only the caller's 3 is added to
    // local time.
    EXPECT_EQ(getZorAbsTimeWithOffset(3, &valid), 1700000003);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(adjustZorAbsTime(1800000000), 1);
    EXPECT_EQ(isValidTime(), 0);
    EXPECT_EQ(agentServerTimeOffset.load(), 50);
    // A counter lost after a synchronisation: local time, not valid.
    counterFails = false;
    ASSERT_EQ(initZorAbsTime(), 0);
    ASSERT_EQ(adjustZorAbsTime(1800000000), 0);
    counterFails = true;
    EXPECT_EQ(getZorAbsTimeWithOffset(0, &valid), 1700000000);
    EXPECT_EQ(valid, 0);
    // The stored validity stays 1 after the counter is lost; only the flag returned with the
    // reading drops to 0.
    EXPECT_EQ(isValidTime(), 1);
}

TEST_F(AbsoluteClock, UnreadableSavedOffsetFailsTheStart) {
    closeAgentCache();
    EXPECT_EQ(initZorAbsTime(), 1);
    EXPECT_EQ(saveTimeOffset(), 1);
    EXPECT_EQ(disposeAbsoluteTime(), 1);
    // Opens the cache again so that the teardown has one to close.
    initAllAgentCacheValues();
}

TEST_F(AbsoluteClock, ConvertsMillisecondsThroughZoneAndOffset) {
    qamtest::ZoneGuard zone("ABC-1");  // one hour east of UTC, no daylight saving
    agentServerTimeOffset = 0;
    EXPECT_EQ(agentTimeFromServerTime(0), 3600000);
    EXPECT_EQ(serverTimeFromAgentTime(3600000), 0);
    agentServerTimeOffset = 100;
    // The zone adds 3600000 ms and the offset of 100 seconds takes off 100000, leaving 3500000.
    // The reverse conversion undoes both.
    EXPECT_EQ(agentTimeFromServerTime(1000000000000), 1000000000000 + 3500000);
    EXPECT_EQ(serverTimeFromAgentTime(1000003500000), 1000000000000);
}

TEST(MonotonicCounter, IsWholeSecondsOfTheHighResolutionClock) {
    int64_t seconds = -1;
    EXPECT_EQ(getCurrentCounterValue(&seconds), 0);
    const int64_t nanos = zorHrTime();
    EXPECT_GE(seconds, 0);
    // The seconds are read before the nanoseconds, so this holds even if a second boundary passes
    // in between.
    EXPECT_LE(seconds, nanos / 1000000000);
    EXPECT_GE(zorHrTime(), nanos);
}

// Readers never see the fields of two different synchronisations mixed: each
// synchronisation j puts the counter at 1000 j and the time at 10^6 j, so a
// whole read r satisfies 1000 (r div 10^6) + r mod 10^6 = the counter read.
TEST_F(AbsoluteClock, ReadersNeverSeeAHalfWrittenClockThreaded) {
    fakeCounter = 0;
    ASSERT_EQ(initZorAbsTime(), 0);
    ASSERT_EQ(adjustZorAbsTime(0), 0);
    constexpr int kWrites = 20000;
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (writing.load()) {
                const int64_t before = fakeCounter.load();
                int valid = 0;
                const int64_t r = getZorAbsTimeWithOffset(0, &valid);
                const int64_t after = fakeCounter.load();
                // With the counter at 3000 but the synchronisation still at j = 2, a whole read
                // gives 2001000, hence 2000 + 1000 = 3000. Time 3000000 mixed with the older
                // counter start 2000 would give 4000.
                const int64_t counterSeen = 1000 * (r / 1000000) + r % 1000000;
                if (counterSeen < before || counterSeen > after || valid != 1) ++torn;
                if (isValidTime() != 1) ++torn;
            }
        });
    }
    // Rewrites the flag with the value it already has, so that flag updates compete with
    // synchronisations without changing the expected result.
    std::thread flagWriter([&] {
        while (writing.load()) setValidTimeStatus(1);
    });
    for (int j = 1; j <= kWrites; ++j) {
        // The counter moves first because the synchronisation pairs the new time with the
        // counter's current value.
        fakeCounter = 1000 * static_cast<int64_t>(j);
        adjustZorAbsTime(static_cast<time_t>(1000000) * j);
    }
    writing = false;
    for (std::thread& reader : readers) reader.join();
    flagWriter.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(getZorAbsTimeWithOffset(0, nullptr), static_cast<time_t>(1000000) * kWrites);
}

}  // namespace
