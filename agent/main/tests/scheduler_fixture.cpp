/*
 * Runs the real command scheduler on a fake clock, with recording functions in place of the
 * command bodies. SetUp builds the caches and the task manager in the sandbox, swaps the functions
 * into the command table and installs the clock; TearDown undoes this. The recorder, the clock and
 * the pauses are globals of the process, so SetUp resets them before each test.
 */
#include "scheduler_fixture.h"

#include <cstring>
#include <utility>

#include "agent/cache/cache.h"
#include "agent/cache/prop_agent.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/list.h"
#include "agent/main/cmds_queue.h"
#include "agent/main/taskmgr.h"

namespace sched_test {

std::atomic<time_t> fakeNow{kT0};
std::vector<int> pauses;

Recorder& recorder() {
    static Recorder r;
    return r;
}

int Recorder::count(int row) {
    std::lock_guard<std::mutex> hold(lock);
    int n = 0;
    for (const auto& c : calls)
        if (c.first == row) ++n;
    return n;
}

namespace {

// The row is a template argument, so each row has a function address of its own; the tests name a
// command to pushCommand by that address.
template <int Row>
int recordingCommand(CommandRequest*, void*) {
    Recorder& r = recorder();
    std::function<void(int)> during;
    int result;
    {
        // Held only while copying: during runs after the release, so it may call count(), which
        // takes the same non-recursive lock.
        std::lock_guard<std::mutex> hold(r.lock);
        r.calls.emplace_back(Row, fakeNow.load());
        during = r.during;
        result = r.results[Row];
    }
    if (during) during(Row);
    return result;
}

template <int... Rows>
constexpr std::array<ZorCommandFn, sizeof...(Rows)> recorders(std::integer_sequence<int, Rows...>) {
    return {recordingCommand<Rows>...};
}
constexpr auto kRecorders = recorders(std::make_integer_sequence<int, ZOR_COMMANDS>{});

time_t fakeClock() { return fakeNow.load(); }
void fakePause(int seconds) { pauses.push_back(seconds); }
const SchedulerClock kFakeClock{fakeClock, fakePause};

}  // namespace

void Scheduler::SetUp() {
    std::snprintf(cacheDir, sizeof cacheDir, "%s", (root / "/var/qam/cache").c_str());
    root.tree().mkdirs("var/qam/cache", 0700);
    ASSERT_EQ(createCache(), 0);
    ASSERT_EQ(init_taskmgr(), 0);
    // The masks are saved as well because tests zero statusMask to keep rows out of a pass.
    for (int i = 0; i < ZOR_COMMANDS; ++i) {
        saved_[i] = defCommands[i].fn;
        savedMasks_[i] = defCommands[i].statusMask;
        defCommands[i].fn = kRecorders[i];
    }
    Recorder& r = recorder();
    r.calls.clear();
    // Zero, the default of the array, would count as a retry.
    for (int& result : r.results) result = CMD_RESULT_DONE;
    r.during = nullptr;
    pauses.clear();
    fakeNow = kT0;
    setSchedulerClock(&kFakeClock);
}

void Scheduler::TearDown() {
    zorAgentCleanCommands();
    deleteList(cliCMDsBackUP);
    cliCMDsBackUP = nullptr;
    commandQueue.image = CmdsCacheImage{};
    startup = 0;
    schedulerSlotWait = TASK_WAIT_SCHEDULER;
    for (int i = 0; i < ZOR_COMMANDS; ++i) {
        defCommands[i].fn = saved_[i];
        defCommands[i].statusMask = savedMasks_[i];
    }
    setSchedulerClock(nullptr);
    close_taskmgr();
    deleteCache();
    cacheDir[0] = '\0';
}

int Scheduler::init(time_t t) {
    fakeNow = t;
    return zorAgentInitCommands();
}

int Scheduler::pass(time_t t, time_t* wait) {
    fakeNow = t;
    time_t w = 0;
    const int rc = scheduleCommands(&w);
    if (wait != nullptr) *wait = w;
    return rc;
}

int64_t Scheduler::agentValue(int id) {
    ZorInt64 v = 0;
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(getAgentCacheIntValue(id, &v), 0);
    return v;
}

void Scheduler::setAgentValue(int id, int64_t value) { ASSERT_EQ(setAgentCacheIntValue(id, value), 0); }

std::string Scheduler::cmdsFile() const { return std::string(cacheDir) + "/cmds.properties"; }

}  // namespace sched_test
