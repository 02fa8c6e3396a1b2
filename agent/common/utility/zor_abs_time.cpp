/*
 * Computes the current time as a stored base plus the seconds the counter has moved since that
 * base was taken. initZorAbsTime sets the base from the wall clock and the saved offset, and
 * adjustZorAbsTime replaces it with the server's time. Both write through WriteSection, while
 * getZorAbsTimeWithOffset and isValidTime read through readConsistently and retry when a write
 * overlapped. agentServerTimeOffset is an atomic of its own beside these fields; it feeds the
 * millisecond conversions and is what gets stored in the agent cache.
 */
#include "agent/common/utility/zor_abs_time.h"

#include <mutex>
#include <thread>

#include "agent/cache/prop_agent.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/unix/solaris/zor_hw_abs_time.h"
#include "agent/common/utility/zor_time.h"

std::atomic<int64_t> agentServerTimeOffset{0};

namespace {

constexpr int kTimeOffsetParam = 146;
constexpr int64_t kNoCounter = -1;  // all bits set

// The clock. A write section increments seqBegin, changes the fields and
// increments seqEnd; a reader notes seqEnd, reads the fields and starts
// again unless seqBegin still equals what it noted. The fields are atomics
// read and written relaxed: the counters' fences order them.
struct AbsTimeData {
    // With both counters at 4, a writer moves seqBegin to 5. A reader that noted seqEnd as 4 then
    // sees 5 here and tries again until seqEnd has reached 5 too.
    std::atomic<int> seqBegin{0};
    std::atomic<int64_t> counterBase{kNoCounter};
    std::atomic<time_t> baseTime{0};
    std::atomic<int> valid{0};
    std::atomic<int> seqEnd{0};
};

AbsTimeData absTimeData;
// One writer at a time.
std::mutex writerLock;

std::atomic<zor::AbsTimeCounterFn> counterSource{getCurrentCounterValue};
time_t systemWallClock() { return time(nullptr); }
std::atomic<zor::AbsTimeWallClockFn> wallClockSource{systemWallClock};

int readCounter(int64_t* seconds) { return counterSource.load(std::memory_order_acquire)(seconds); }
time_t wallClock() { return wallClockSource.load(std::memory_order_acquire)(); }

// Opens a write section on construction and closes it on destruction, so
// every section opened is closed, also on a failure path.
class WriteSection {
public:
    WriteSection() : lock_(writerLock) {
        absTimeData.seqBegin.fetch_add(1, std::memory_order_relaxed);
        // Pairs with the acquire fence in readConsistently: a reader that saw a field written in
        // this section also sees the raised seqBegin, and so retries.
        std::atomic_thread_fence(std::memory_order_release);
    }
    // Runs before lock_ is released, so the next writer cannot start until this section is closed.
    // The release order shows the new fields to a reader that notes the new seqEnd.
    ~WriteSection() { absTimeData.seqEnd.fetch_add(1, std::memory_order_release); }
    WriteSection(const WriteSection&) = delete;
    WriteSection& operator=(const WriteSection&) = delete;

private:
    std::lock_guard<std::mutex> lock_;
};

// Runs read (which reads the fields relaxed) until no write overlapped it.
template <class Read>
void readConsistently(Read read) {
    for (;;) {
        // seqEnd is noted first and seqBegin checked last. The other way round, a write that began
        // during the read could go unnoticed.
        const int end = absTimeData.seqEnd.load(std::memory_order_acquire);
        read();
        std::atomic_thread_fence(std::memory_order_acquire);
        if (absTimeData.seqBegin.load(std::memory_order_relaxed) == end) return;
        std::this_thread::yield();
    }
}

// The zone's current offset east of UTC, in seconds.
int64_t zoneOffsetEast() {
    // The offset is the gap between the time and its corrected copy: two hours east of UTC, the
    // copy is 7200 lower and the result is 7200.
    const time_t now = time(nullptr);
    time_t utc = now;
    correctWithTimeZone(&utc);
    return static_cast<int64_t>(now) - static_cast<int64_t>(utc);
}

int storeOffset(int64_t offset, const char* failure, const char* success) {
    if (setAgentCacheIntValue(kTimeOffsetParam, offset) != 0) {
        ZOR_ERROR(ZOR_COMP_3RDPARTY, failure);
        return 1;
    }
    ZOR_TRACE_MIN(ZOR_COMP_3RDPARTY, success, ZorTraceI64(offset));
    return 0;
}

}  // namespace

int initZorAbsTime() {
    {
        // Reset before the cache is read: if that read fails, the clock is left on the plain wall
        // clock with valid at 0.
        WriteSection section;
        absTimeData.counterBase.store(kNoCounter, std::memory_order_relaxed);
        absTimeData.baseTime.store(0, std::memory_order_relaxed);
        absTimeData.valid.store(0, std::memory_order_relaxed);
    }
    int64_t offset = 0;
    if (getAgentCacheIntValue(kTimeOffsetParam, &offset) != 0) {
        ZOR_ERROR(ZOR_COMP_3RDPARTY, "initZorAbsTime - cannot get agent-server time offset from agent.properties cache");
        return 1;
    }
    agentServerTimeOffset.store(offset, std::memory_order_relaxed);
    bool counted = false;
    time_t base = 0;
    {
        WriteSection section;
        int64_t counter = 0;
        counted = readCounter(&counter) == 0;
        // With wall clock 1000, saved offset 30 and counter 500, the base is 1030; once the
        // counter shows 510, the time is 1030 + 10 = 1040. Without a counter the base only goes
        // into the trace, since kNoCounter sends readers to the wall clock. valid stays 0 here, as
        // a saved offset is not a confirmation.
        base = wallClock() + (counted ? offset : 0);
        absTimeData.counterBase.store(counted ? counter : kNoCounter, std::memory_order_relaxed);
        absTimeData.baseTime.store(base, std::memory_order_relaxed);
    }
    if (counted) {
        ZOR_TRACE_MID(ZOR_COMP_3RDPARTY, "initZorAbsTime - starting with absolute time: %s, last saved offset is: %s",
                      ZorTraceI64(base), ZorTraceI64(offset));
    } else {
        ZOR_TRACE_MID(ZOR_COMP_3RDPARTY,
                      "initZorAbsTime - unable to retrieve internal counter, starting with local time: %s",
                      ZorTraceI64(base));
    }
    return 0;
}

time_t getZorAbsTimeWithOffset(time_t offset, int* validity) {
    int64_t counterBase = 0;
    time_t baseTime = 0;
    int valid = 0;
    int64_t counter = 0;
    int counterResult = 0;
    readConsistently([&] {
        counterBase = absTimeData.counterBase.load(std::memory_order_relaxed);
        baseTime = absTimeData.baseTime.load(std::memory_order_relaxed);
        valid = absTimeData.valid.load(std::memory_order_relaxed);
        // Read inside the checked span so that the counter belongs to the same base. Read outside
        // it, a resync in between could pair an old base with a new counter, or the reverse.
        if (counterBase != kNoCounter) counterResult = readCounter(&counter);
    });
    time_t result = 0;
    if (counterBase == kNoCounter) {
        result = wallClock() + offset;
    } else if (counterResult != 0) {
        result = wallClock() + offset;
        // Only this answer is marked not valid; the stored flag is left as it is, so a later call
        // can succeed again.
        valid = 0;
    } else {
        result = baseTime + (counter - counterBase) + offset;
    }
    if (validity != nullptr) *validity = valid;
    return result;
}

int adjustZorAbsTime(time_t serverSeconds) {
    bool counted = false;
    int64_t offset = 0;
    {
        // Readers retry while a section is open, so nothing slow (no trace)
        // happens inside one.
        WriteSection section;
        int64_t counter = 0;
        counted = readCounter(&counter) == 0;
        if (counted) {
            absTimeData.counterBase.store(counter, std::memory_order_relaxed);
            absTimeData.baseTime.store(serverSeconds, std::memory_order_relaxed);
            absTimeData.valid.store(1, std::memory_order_relaxed);
            // Server time 1030 against wall clock 1000 gives 30. The value is kept in memory only,
            // until saveTimeOffset or disposeAbsoluteTime stores an offset in the agent cache.
            offset = static_cast<int64_t>(serverSeconds) - static_cast<int64_t>(wallClock());
            agentServerTimeOffset.store(offset, std::memory_order_relaxed);
        }
    }
    if (!counted) {
        ZOR_ERROR(ZOR_COMP_3RDPARTY, "adjustZorAbsTime - an error occurs while retrieving internal counter");
        return 1;
    }
    ZOR_TRACE_MIN(ZOR_COMP_3RDPARTY, "adjustZorAbsTime - agent resync with server, new absolute time: %s, new offset is: %s",
                  ZorTraceI64(serverSeconds), ZorTraceI64(offset));
    return 0;
}

int isValidTime() {
    int valid = 0;
    readConsistently([&] { valid = absTimeData.valid.load(std::memory_order_relaxed); });
    return valid;
}

int setValidTimeStatus(int flag) {
    WriteSection section;
    absTimeData.valid.store(flag, std::memory_order_relaxed);
    return 0;
}

int saveTimeOffset() {
    return storeOffset(agentServerTimeOffset.load(std::memory_order_relaxed), "adjustZorAbsTime - error saving time offset",
                       "saveTimeOffset - time offset correctly saved: %s");
}

int disposeAbsoluteTime() {
    // Measured afresh instead of reusing the last offset, because the wall clock may have been
    // changed since the last resync while the absolute time ran on.
    const int64_t offset =
        static_cast<int64_t>(getZorAbsTimeWithOffset(0, nullptr)) - static_cast<int64_t>(wallClock());
    agentServerTimeOffset.store(offset, std::memory_order_relaxed);
    return storeOffset(offset, "disposeAbsoluteTime - error saving time offset",
                       "disposeAbsoluteTime - time offset correctly saved: %s");
}

int64_t agentTimeFromServerTime(int64_t serverMs) {
    // With a zone offset of 7200 and a server offset of 30, (7200 - 30) * 1000 = 7170000 ms are
    // added; serverTimeFromAgentTime subtracts the same amount.
    return serverMs + (zoneOffsetEast() - agentServerTimeOffset.load(std::memory_order_relaxed)) * 1000;
}

int64_t serverTimeFromAgentTime(int64_t agentMs) {
    return agentMs - (zoneOffsetEast() - agentServerTimeOffset.load(std::memory_order_relaxed)) * 1000;
}

namespace zor {

void setAbsTimeSources(AbsTimeCounterFn counter, AbsTimeWallClockFn wall) {
    // Changing the source leaves the stored counterBase alone. Run initZorAbsTime or
    // adjustZorAbsTime afterwards, or the time is computed from the new counter against the old
    // one's base.
    counterSource.store(counter != nullptr ? counter : getCurrentCounterValue, std::memory_order_release);
    wallClockSource.store(wall != nullptr ? wall : systemWallClock, std::memory_order_release);
}

}  // namespace zor
