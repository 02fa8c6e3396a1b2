// The command scheduler on a fake clock: the fresh schedule and its switch to
// Normal, time going back and a day of downtime, a lost connection, one-shot
// commands, busy task slots, the waits, and the rebuild of a damaged
// schedule.
#include <gtest/gtest.h>

#include <thread>

#include "agent/cache/prop_agent.h"
#include "agent/cache/prop_cmds.h"
#include "agent/common/utility/zor_thread.h"
#include "agent/main/cmds_queue.h"
#include "agent/main/taskmgr.h"
#include "agent/main/unix/common/signals.h"
#include "scheduler_fixture.h"

using sched_test::kT0;
using sched_test::recorder;

namespace {

class Scheduler : public sched_test::Scheduler {};
class SchedulerThreaded : public sched_test::Scheduler {};

// The rows of the table that are scheduled, in order.
std::vector<int> activeRows() {
    std::vector<int> rows;
    for (int i = 0; i < ZOR_COMMANDS; ++i)
        if (commandQueue.image.entries[i].Active != 0) rows.push_back(i);
    return rows;
}

// A fresh schedule pings after 1 s and every 360 s, plugs in after 60 s,
// polls certificates after 3599 s and uploads after 50399 s; a successful
// plug-in stops the pass, and the next one (2 s later) switches to Normal,
// scheduling the parameters 60 s and the system update 1800 s after it.
TEST_F(Scheduler, FreshScheduleAndTheSwitchToNormal) {
    ASSERT_EQ(init(), 0);
    const CmdsCacheImage& image = commandQueue.image;
    EXPECT_EQ(image.status, CMD_STATUS_PLUGIN);
    EXPECT_EQ(image.conn, 1);
    EXPECT_EQ(image.connP, 1.0L);
    EXPECT_EQ(agentValue(AGENT_CACHE_AGENT_STATE), 0);
    EXPECT_EQ(agentValue(AGENT_CACHE_SW_INVENTORY_START), -1);
    EXPECT_EQ(agentValue(AGENT_CACHE_HW_INVENTORY_TYPE), 1);
    EXPECT_EQ(activeRows(), (std::vector<int>{0, 1, 2, 7}));
    struct Expected {
        int row;
        time_t firstRun;  // seconds after the start
        time_t period;
    };
    for (const Expected& e : {Expected{0, 1, 360}, {1, 60, 180}, {2, 3599, 3600}, {7, 50399, 50400}}) {
        SCOPED_TRACE(e.row);
        EXPECT_EQ(defCommands[e.row].sched(&entry(e.row), kT0), e.firstRun);
        EXPECT_EQ(entry(e.row).Period, e.period);
    }

    time_t wait = 0;
    ASSERT_EQ(pass(kT0 + 1, &wait), 0);
    EXPECT_EQ(recorder().count(0), 1);
    EXPECT_EQ(wait, 59);  // the plug-in is next

    // The plug-in registers the agent.
    recorder().during = [](int row) {
        if (row == CMD_PLUGIN) setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 1);
    };
    ASSERT_EQ(pass(kT0 + 60, &wait), 0);
    EXPECT_EQ(recorder().count(1), 1);
    EXPECT_EQ(wait, 2);
    EXPECT_EQ(image.status, CMD_STATUS_PLUGIN);

    ASSERT_EQ(pass(kT0 + 62, &wait), 0);
    EXPECT_EQ(image.status, CMD_STATUS_NORMAL);
    EXPECT_EQ(activeRows(), (std::vector<int>{0, 1, 2, 3, 5, 7}));
    EXPECT_EQ(entry(3).Start, kT0 + 60 + 60);
    EXPECT_EQ(entry(3).Period, 600);
    EXPECT_EQ(entry(5).Start, kT0 + 60 + 1800);
    EXPECT_EQ(entry(5).Period, 1800);
    EXPECT_EQ(recorder().count(3), 0);

    // Back in PlugIn (the server forgot the agent), the PlugIn rows start again.
    setAgentValue(AGENT_CACHE_AGENT_STATE, 0);
    ASSERT_EQ(pass(kT0 + 100, &wait), 0);
    EXPECT_EQ(image.status, CMD_STATUS_PLUGIN);
    EXPECT_EQ(entry(1).Start, kT0 + 62 + 60);
    EXPECT_EQ(entry(1).LastExec, 0);
}

// The clock set back 1000 s: every positive time moves with it, and no
// command runs twice because of it.
TEST_F(Scheduler, ClockTurnedBackRunsNothingTwice) {
    ASSERT_EQ(init(), 0);
    for (time_t t = kT0 + 1; t <= kT0 + 381; t += 20) ASSERT_EQ(pass(t), 0);
    ASSERT_EQ(pass(kT0 + 400), 0);
    ASSERT_EQ(recorder().count(0), 2);  // at +1 and +361
    const QueueEntry before = entry(0);
    ASSERT_EQ(before.LastExec, kT0 + 361);

    const time_t back = kT0 + 400 - 1000;
    ASSERT_EQ(pass(back), 0);
    EXPECT_EQ(entry(0).LastExec, before.LastExec - 1000);
    EXPECT_EQ(entry(0).HistLastExec, before.LastExec - 1000);
    EXPECT_EQ(entry(0).Start, before.Start - 1000);
    EXPECT_EQ(entry(2).Start, kT0 - 1 - 1000);
    EXPECT_EQ(recorder().count(0), 2);

    // The next ping falls 360 s after the moved last run, once.
    const time_t next = before.LastExec - 1000 + 360;
    ASSERT_EQ(pass(back + 100), 0);
    ASSERT_EQ(pass(next - 10), 0);
    EXPECT_EQ(recorder().count(0), 2);
    ASSERT_EQ(pass(next), 0);
    EXPECT_EQ(recorder().count(0), 3);
}

// A daemon stopped for a day with a 600-s command due 100 s after its last
// pass: after the restart the command does not run at once but 100 s after
// the first pass; a ping that was due is moved the same way.
TEST_F(Scheduler, RestartAfterADayMovesWhatFellIntoTheDowntime) {
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(pass(kT0 + 1), 0);
    const CommandRequest snapshot{defCommands[CMD_USE_SNAPSHOT].fn, kT0 - 500, 0, 600};
    ASSERT_EQ(pushCommand(&snapshot, kT0 - 500), 0);
    ASSERT_EQ(pass(kT0 + 2), 0);
    ASSERT_EQ(recorder().count(CMD_USE_SNAPSHOT), 0);
    ASSERT_EQ(zorAgentCleanCommands(), 0);
    commandQueue.image = CmdsCacheImage{};

    const time_t restart = kT0 + 2 + 86400;
    ASSERT_EQ(init(restart), 0);
    EXPECT_EQ(commandQueue.image.on, 0);
    EXPECT_EQ(entry(CMD_USE_SNAPSHOT).Active, 1);
    recorder().calls.clear();
    time_t wait = 0;
    ASSERT_EQ(pass(restart, &wait), 0);
    EXPECT_TRUE(recorder().calls.empty());
    EXPECT_EQ(commandQueue.image.on, 1);
    EXPECT_LE(wait, 98);  // the snapshot (and others) now fall after the first pass

    ASSERT_EQ(pass(restart + 96), 0);
    EXPECT_EQ(recorder().count(CMD_USE_SNAPSHOT), 0);
    ASSERT_EQ(pass(restart + 98), 0);
    EXPECT_EQ(recorder().count(CMD_USE_SNAPSHOT), 1);
}

// While the connection is marked down a network command is not called; its
// retry period is stretched by the connection probability, but not below
// 360 s nor beyond its own period.
TEST_F(Scheduler, LostConnectionStretchesRetriesOfNetworkCommands) {
    ASSERT_EQ(init(), 0);
    setAgentValue(AGENT_CACHE_AGENT_STATE, 1);
    ASSERT_EQ(pass(kT0 + 1), 0);
    ASSERT_EQ(commandQueue.image.status, CMD_STATUS_NORMAL);
    recorder().calls.clear();

    const time_t t = commandQueue.image.lastUpdate;  // no time passes: connP stays
    commandQueue.image.conn = 0;
    commandQueue.image.connP = 0.5L;
    for (int row : {CMD_DOWNLOAD_PARAMETERS, CMD_UPLOAD_DATA}) {
        entry(row) = QueueEntry{row, 1, t + 1, 0, defCommands[row].period, 0, 0, 0, 0, 0, 0};
    }
    for (int row = 0; row < ZOR_COMMANDS; ++row)
        if (row != CMD_DOWNLOAD_PARAMETERS && row != CMD_UPLOAD_DATA) defCommands[row].statusMask = 0;
    time_t wait = 0;
    ASSERT_EQ(pass(t, &wait), 0);
    EXPECT_TRUE(recorder().calls.empty());
    EXPECT_EQ(commandQueue.image.conn, 0);
    struct Expected {
        int row;
        time_t currentPeriod;
        time_t nextAttempt;
    };
    for (const Expected& e : {Expected{CMD_DOWNLOAD_PARAMETERS, 0, 600}, {CMD_UPLOAD_DATA, 25200, 25200}}) {
        SCOPED_TRACE(e.row);
        EXPECT_EQ(entry(e.row).CurrentPeriod, e.currentPeriod);
        EXPECT_EQ(entry(e.row).LastTry, t);
        EXPECT_EQ(entry(e.row).HistLastTry, t);
        EXPECT_EQ(defCommands[e.row].sched(&entry(e.row), t), e.nextAttempt);
    }
    EXPECT_EQ(wait, 600);
    EXPECT_EQ(commandQueue.image.connP, 0.5L);
}

// A one-shot whose start has passed and that never ran runs at the next
// pass and is descheduled.
TEST_F(Scheduler, OneShotRunsOnceAndIsDescheduled) {
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(pass(kT0 + 1), 0);
    const CommandRequest once{defCommands[CMD_RESET_CACHE].fn, kT0 - 100, 0, 0};
    ASSERT_EQ(pushCommand(&once, 0), 0);
    ASSERT_EQ(pass(kT0 + 5), 0);
    EXPECT_EQ(recorder().count(CMD_RESET_CACHE), 1);
    EXPECT_EQ(entry(CMD_RESET_CACHE).Active, 0);
    ASSERT_EQ(pass(kT0 + 10), 0);
    EXPECT_EQ(recorder().count(CMD_RESET_CACHE), 1);
}

// The result classes: done stays scheduled, 2 deschedules, retries record
// the attempt, a stop code deschedules the command and ends the pass with 4.
TEST_F(Scheduler, ResultsDecideTheEntrysFate) {
    struct Case {
        int result;
        int active;
        bool lastExec;
        bool lastTry;
        int passResult;
    };
    const Case cases[] = {
        {1, 1, true, false, 0}, {4, 1, true, false, 0},  {2, 0, true, false, 0},  {0, 1, false, true, 0},
        {9, 1, false, true, 0}, {12, 1, false, true, 0}, {5, 0, false, false, 4}, {8, 0, false, false, 4},
        {11, 0, false, false, 4}, {-1, 0, false, false, 4}, {13, 0, false, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        ASSERT_EQ(init(), 0);
        recorder().results[CMD_USE_SNAPSHOT] = c.result;
        const CommandRequest snapshot{defCommands[CMD_USE_SNAPSHOT].fn, kT0 + 1, 0, 300};
        ASSERT_EQ(pushCommand(&snapshot, 0), 0);
        ASSERT_EQ(pass(kT0 + 1), c.passResult);
        EXPECT_EQ(recorder().count(CMD_USE_SNAPSHOT), 1);
        EXPECT_EQ(entry(CMD_USE_SNAPSHOT).Active, c.active);
        EXPECT_EQ(entry(CMD_USE_SNAPSHOT).LastExec != 0, c.lastExec);
        EXPECT_EQ(entry(CMD_USE_SNAPSHOT).LastTry != 0, c.lastTry);
        EXPECT_EQ(commandResultClass(c.result) == CMD_CLASS_STOP, c.passResult == 4);
        zorAgentCleanCommands();
        commandQueue.image = CmdsCacheImage{};
        recorder().calls.clear();
        std::remove(cmdsFile().c_str());
        ASSERT_EQ(initCmdsCache(), 0);  // a fresh file, as at a daemon's first start
    }
}

// A busy task slot is a failed attempt, and the command is not called:
// at once for a try-only row, after the wait for the others.
TEST_F(Scheduler, BusyTaskSlotIsAFailedAttemptWithoutACall) {
    ASSERT_EQ(init(), 0);
    setAgentValue(AGENT_CACHE_AGENT_STATE, 1);
    ASSERT_EQ(pass(kT0 + 1), 0);
    recorder().calls.clear();
    schedulerSlotWait = 1;
    ASSERT_EQ(acquire_task_permissions(TASK_SYSCONF_HW_SCAN, 1), TASK_OK);
    ASSERT_EQ(acquire_task_permissions(TASK_USE_SNAPSHOT, 1), TASK_OK);
    const time_t t = kT0 + 2000;
    entry(CMD_SYSTEM_CONFIGURATION_UPDATE).Start = t;
    const CommandRequest snapshot{defCommands[CMD_USE_SNAPSHOT].fn, t, 0, 300};
    ASSERT_EQ(pushCommand(&snapshot, 0), 0);
    for (int row = 0; row < ZOR_COMMANDS; ++row)
        if (row != CMD_SYSTEM_CONFIGURATION_UPDATE && row != CMD_USE_SNAPSHOT) defCommands[row].statusMask = 0;
    ASSERT_EQ(pass(t), 0);
    EXPECT_TRUE(recorder().calls.empty());
    for (int row : {CMD_SYSTEM_CONFIGURATION_UPDATE, CMD_USE_SNAPSHOT}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(entry(row).LastTry, t);
        EXPECT_EQ(entry(row).Active, 1);
    }
    // The next attempt comes a period later.
    EXPECT_EQ(defSchedule(&entry(CMD_USE_SNAPSHOT), t), 300);
    release_task_permissions(TASK_SYSCONF_HW_SCAN);
    release_task_permissions(TASK_USE_SNAPSHOT);
}

// Nothing to run: 10 s; the next run 2 s away: 2 s; the time the pass took
// is taken off the wait, which never drops below 2 s.
TEST_F(Scheduler, WaitsBetweenPasses) {
    ASSERT_EQ(init(), 0);
    for (int row = 0; row < ZOR_COMMANDS; ++row) defCommands[row].statusMask = 0;
    time_t wait = 0;
    ASSERT_EQ(pass(kT0 + 1, &wait), 0);
    EXPECT_EQ(wait, 10);

    defCommands[CMD_CHECK_CONNECTION].statusMask = 3;
    entry(CMD_CHECK_CONNECTION) = QueueEntry{0, 1, kT0 + 4, 0, 360, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(pass(kT0 + 2, &wait), 0);
    EXPECT_EQ(recorder().count(0), 0);
    EXPECT_EQ(wait, 2);

    // A ping that takes 100 s: the next one is 360 s after the pass started.
    recorder().during = [](int) { sched_test::fakeNow += 100; };
    ASSERT_EQ(pass(kT0 + 4, &wait), 0);
    EXPECT_EQ(recorder().count(0), 1);
    EXPECT_EQ(wait, 260);

    // A snapshot due 5 s after a pass whose ping took 4 s: 1 s, raised to 2.
    recorder().during = [](int) { sched_test::fakeNow += 4; };
    defCommands[CMD_USE_SNAPSHOT].statusMask = 3;
    const time_t p = kT0 + 400;
    const CommandRequest snapshot{defCommands[CMD_USE_SNAPSHOT].fn, p + 5, 0, 300};
    ASSERT_EQ(pushCommand(&snapshot, 0), 0);
    ASSERT_EQ(pass(p, &wait), 0);
    EXPECT_EQ(recorder().count(0), 2);
    EXPECT_EQ(recorder().count(CMD_USE_SNAPSHOT), 0);
    EXPECT_EQ(wait, 2);
}

// The connection check descheduled by hand: after the pass the schedule is
// rebuilt from scratch after a 10-s pause (status PlugIn, agentState 0).
TEST_F(Scheduler, CriticalCheckRebuildsAFreshPlugInSchedule) {
    ASSERT_EQ(init(), 0);
    setAgentValue(AGENT_CACHE_AGENT_STATE, 1);
    ASSERT_EQ(pass(kT0 + 1), 0);
    ASSERT_EQ(commandQueue.image.status, CMD_STATUS_NORMAL);
    ASSERT_TRUE(sched_test::pauses.empty());
    ASSERT_EQ(dequeueCommand(defCommands[CMD_CHECK_CONNECTION].fn, nullptr), 0);

    ASSERT_EQ(pass(kT0 + 5), 0);
    EXPECT_EQ(sched_test::pauses, std::vector<int>{10});
    EXPECT_EQ(commandQueue.image.status, CMD_STATUS_PLUGIN);
    EXPECT_EQ(agentValue(AGENT_CACHE_AGENT_STATE), 0);
    EXPECT_EQ(activeRows(), (std::vector<int>{0, 1, 2, 7}));
    EXPECT_EQ(entry(0).Start, kT0 + 5 + 1);
    EXPECT_EQ(entry(0).LastExec, 0);
    EXPECT_EQ(isThereCriticalSchedulerProblem(), 0);
    // The rebuilt schedule is in the file.
    ZorInt64 status = 0;
    ASSERT_EQ(readAllFromCmdsCache(), 0);
    ASSERT_EQ(getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_STATUS, &status), 0);
    EXPECT_EQ(status, CMD_STATUS_PLUGIN);

    // In Normal, the parameters, the system update and the upload are mandatory too.
    for (int row : {CMD_DOWNLOAD_PARAMETERS, CMD_SYSTEM_CONFIGURATION_UPDATE, CMD_UPLOAD_DATA}) {
        SCOPED_TRACE(row);
        commandQueue.image.status = CMD_STATUS_NORMAL;
        for (int r : {0, 3, 5, 7}) entry(r).Active = 1;
        EXPECT_EQ(isThereCriticalSchedulerProblem(), 0);
        entry(row).Active = 0;
        EXPECT_EQ(isThereCriticalSchedulerProblem(), 1);
        commandQueue.image.status = CMD_STATUS_PLUGIN;
        EXPECT_EQ(isThereCriticalSchedulerProblem(), 0);
    }
}

// The commands thread ends after a pass in which a command returned 5, the
// command descheduled; a stop request ends its sleep at once.
TEST_F(SchedulerThreaded, CommandsThreadEndsOnAStopCodeOrAStop) {
    ASSERT_EQ(init(), 0);
    recorder().results[CMD_USE_SNAPSHOT] = 5;
    const CommandRequest snapshot{defCommands[CMD_USE_SNAPSHOT].fn, kT0 + 1, 0, 300};
    ASSERT_EQ(pushCommand(&snapshot, 0), 0);
    sched_test::fakeNow = kT0 + 1;
    cmd_thread = createZorThread(nullptr, zorAgentCommandsFunction, nullptr, nullptr);
    ASSERT_NE(cmd_thread, nullptr);
    ASSERT_EQ(startZorThread(cmd_thread), 0);
    for (int i = 0; i < 200 && recorder().count(CMD_USE_SNAPSHOT) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stopZorThread(cmd_thread), 0);  // it had ended by itself
    EXPECT_EQ(recorder().count(CMD_USE_SNAPSHOT), 1);
    EXPECT_EQ(recorder().count(CMD_CHECK_CONNECTION), 1);
    EXPECT_EQ(entry(CMD_USE_SNAPSHOT).Active, 0);
    EXPECT_EQ(cleanZorThread(cmd_thread), 0);

    // A thread with nothing due sleeps 10 s; the stop wakes it.
    for (int row = 0; row < ZOR_COMMANDS; ++row) defCommands[row].statusMask = 0;
    cmd_thread = createZorThread(nullptr, zorAgentCommandsFunction, nullptr, nullptr);
    ASSERT_EQ(startZorThread(cmd_thread), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(stopZorThread(cmd_thread), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(cleanZorThread(cmd_thread), 0);
    cmd_thread = nullptr;
}

}  // namespace
