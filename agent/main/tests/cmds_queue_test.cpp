// The schedule's mirror in cmds.properties, the back-ups around command-line
// runs, the queue operations and the "-cmds" summary, on the scheduler's
// fake clock.
#include <gtest/gtest.h>

#include <sstream>

#include "agent/cache/prop_agent.h"
#include "agent/cache/prop_cmds.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/zor_time.h"
#include "agent/main/cmds_queue.h"
#include "agent/main/daemon_handlers.h"
#include "scheduler_fixture.h"

using sched_test::kT0;
using sched_test::recorder;

namespace {

class Queue : public sched_test::Scheduler {};

constexpr const char* kGeneral[] = {
    "commandQueueCacheStatStatus", "commandQueueCacheStatOn",     "commandQueueCacheStatConn",
    "commandQueueCacheStatConnP",  "commandQueueCacheStatUpdate", "commandQueueCacheStatLastUpdate",
};
constexpr const char* kSections[] = {
    "CheckConnectionStatus", "PlugIn",     "CertificatePolling", "DownloadParameters",
    "InventoryScan",         "HardwareScan", "FullHardwareScan", "UploadData",
    "DeleteData",            "UseSnapshot", "UseReport",         "SelfUpdate",
};
constexpr const char* kFields[] = {
    "ID", "Active", "Start", "End", "Period", "LastTry", "LastExec", "CurrentPeriod", "HistLastTry", "HistLastExec",
};

// The file as the cache writes it: a blank line, then name=value lines.
std::string cmdsText(const int64_t general[6], const int64_t sections[12][10]) {
    std::ostringstream out;
    out << "\n";
    for (int i = 0; i < 6; ++i) out << kGeneral[i] << "=" << general[i] << "\n";
    for (int s = 0; s < 12; ++s)
        for (int f = 0; f < 10; ++f) out << kSections[s] << "." << kFields[f] << "=" << sections[s][f] << "\n";
    return out.str();
}

// cmds.properties after a fresh start and one pass, compared with cmp: the
// general records and fields 2-10 of each stored command; the Reset Cache
// entry goes nowhere, section 215 and the ID fields stay as the cache keeps
// them.
TEST_F(Queue, FileHoldsExactlyTheStoredFieldsAfterAFreshStartAndAPass) {
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(setCmdsCacheCommandIntValue(CMDS_CACHE_DELETE_DATA, CMDS_FIELD_PERIOD, 777), 0);
    ASSERT_EQ(setCmdsCacheCommandIntValue(CMDS_CACHE_PLUG_IN, CMDS_FIELD_ID, 4242), 0);
    const CommandRequest reset{defCommands[CMD_RESET_CACHE].fn, kT0 + 5000, kT0 + 6000, 600};
    ASSERT_EQ(pushCommand(&reset, kT0 - 3), 0);
    ASSERT_EQ(pass(kT0 + 1), 0);

    const int64_t t = kT0 + 1;
    const int64_t general[6] = {1, 1, 1, 1000000000, t, t};
    int64_t sections[12][10] = {};
    for (int s = 0; s < 12; ++s) sections[s][0] = 207 + s;
    sections[1][0] = 4242;
    // Active, Start, End, Period, LastTry, LastExec, CurrentPeriod, HistLastTry, HistLastExec
    const int64_t ping[9] = {1, kT0 + 1, 0, 360, 0, t, 0, 0, t};
    const int64_t plugin[9] = {1, kT0 + 60, 0, 180, 0, 0, 0, 0, 0};
    const int64_t polling[9] = {1, kT0 - 1, 0, 3600, 0, 0, 0, 0, 0};
    const int64_t upload[9] = {1, kT0 - 1, 0, 50400, 0, 0, 0, 0, 0};
    for (int f = 0; f < 9; ++f) {
        sections[0][f + 1] = ping[f];
        sections[1][f + 1] = plugin[f];
        sections[2][f + 1] = polling[f];
        sections[7][f + 1] = upload[f];
    }
    sections[8][4] = 777;
    const std::string expected = root.tree().write("expected.properties", cmdsText(general, sections));
    const qamtest::RunResult cmp = qamtest::run({"/usr/bin/cmp", expected, cmdsFile()});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.out << qamtest::readFile(cmdsFile());
}

// Times past 2038 and a connection probability go to the file and come back
// whole; a file without a schedule reads as New (6).
TEST_F(Queue, ImageSurvivesTheFileWhole) {
    ASSERT_EQ(init(), 0);
    CmdsCacheImage image = commandQueue.image;
    image.connP = 0.73L;
    image.update = 4102444800;  // 2100-01-01
    image.lastUpdate = 4102444799;
    image.entries[CMD_UPLOAD_DATA].LastExec = 4102444000;
    image.entries[CMD_UPLOAD_DATA].Start = -5;
    ASSERT_EQ(updateToCmdsCache(image), 0);
    ZorInt64 stored = 0;
    ASSERT_EQ(getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_CONN_P, &stored), 0);
    EXPECT_EQ(stored, 730000000);

    CmdsCacheImage back;
    ASSERT_EQ(updateFromCmdsCache(&back), 0);
    EXPECT_NEAR(static_cast<double>(back.connP), 0.73, 1e-12);
    EXPECT_EQ(back.update, 4102444800);
    EXPECT_EQ(back.lastUpdate, 4102444799);
    EXPECT_EQ(back.entries[CMD_UPLOAD_DATA].LastExec, 4102444000);
    EXPECT_EQ(back.entries[CMD_UPLOAD_DATA].Start, -5);
    for (int i = 0; i < ZOR_COMMANDS; ++i) EXPECT_EQ(back.entries[i].ID, i);

    std::remove(cmdsFile().c_str());
    ASSERT_EQ(initCmdsCache(), 0);  // the defaults again
    CmdsCacheImage fresh;
    fresh.status = CMD_STATUS_NORMAL;
    EXPECT_EQ(updateFromCmdsCache(&fresh), 6);
    EXPECT_EQ(fresh.status, CMD_STATUS_NEW);
    int id = 0;
    EXPECT_EQ(getCmdsCacheIdForCommand(CMD_RESET_CACHE, &id), 4);
    EXPECT_EQ(getCmdsCacheIdForCommand(12, &id), 0);
    EXPECT_EQ(getCmdsCacheIdForCommand(CMD_SELF_UPDATE, &id), 1);
    EXPECT_EQ(id, 218);
}

// What one scenario of command-line runs leaves behind.
struct BackUpCase {
    const char* name;
    void (*steps)();  // while the command-line run is pending
    int activeAfterRun;
    time_t startAfterRun;
    time_t periodAfterRun;
};

ZorCommandFn snapshot() { return defCommands[CMD_USE_SNAPSHOT].fn; }

// A command-line run 10 s after now, as "-s" asks for one.
void pushCli(time_t now) {
    const CommandRequest cli{snapshot(), now + 10, 0, 10};
    ASSERT_EQ(pushCLICommand(&cli, 0), 0);
}

// Command-line runs of a command scheduled hourly from kT0 + 5000, with
// queue operations while the back-up is pending: the run happens once, and
// afterwards the schedule is the one from before the first request with the
// changes made meanwhile; the run counts as the command's last execution.
TEST_F(Queue, BackUpScenarios) {
    const BackUpCase cases[] = {
        {"alone", [] {}, 1, kT0 + 5000, 3600},
        {"twice", [] { pushCli(kT0 + 1); }, 1, kT0 + 5000, 3600},
        {"pushed meanwhile",
         [] {
             const CommandRequest daily{snapshot(), kT0 + 90000, 0, 86400};
             ASSERT_EQ(pushCommand(&daily, 0), 0);
             // The live entry is still the command-line run.
             EXPECT_EQ(commandQueue.image.entries[CMD_USE_SNAPSHOT].Period, 10);
         },
         1, kT0 + 90000, 86400},
        {"period changed meanwhile", [] { ASSERT_EQ(setCommandPeriod(snapshot(), 7200), 0); }, 1, kT0 + 5000, 7200},
        {"dequeued meanwhile",
         [] {
             CommandRequest removed{};
             ASSERT_EQ(dequeueCommand(snapshot(), &removed), 0);
             EXPECT_EQ(removed.Start, kT0 + 5000);
             EXPECT_EQ(dequeueCommand(snapshot(), nullptr), -1);  // already descheduled
             EXPECT_EQ(isCommandScheduled(snapshot()), 1);         // the run still happens
         },
         0, kT0 + 5000, 3600},
    };
    for (const BackUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(init(), 0);
        const CommandRequest hourly{snapshot(), kT0 + 5000, 0, 3600};
        ASSERT_EQ(pushCommand(&hourly, 0), 0);
        ASSERT_EQ(pass(kT0 + 1), 0);

        pushCli(kT0 + 1);
        ASSERT_NE(cliCMDsBackUP, nullptr);
        EXPECT_EQ(entries(cliCMDsBackUP), 1);
        c.steps();
        EXPECT_EQ(entries(cliCMDsBackUP), 1);
        ASSERT_EQ(pass(kT0 + 6), 0);
        EXPECT_EQ(recorder().count(CMD_USE_SNAPSHOT), 0);
        ASSERT_EQ(pass(kT0 + 11), 0);
        EXPECT_EQ(recorder().count(CMD_USE_SNAPSHOT), 1);
        EXPECT_EQ(cliCMDsBackUP, nullptr);

        const QueueEntry& e = commandQueue.image.entries[CMD_USE_SNAPSHOT];
        EXPECT_EQ(e.Active, c.activeAfterRun);
        EXPECT_EQ(e.Start, c.startAfterRun);
        EXPECT_EQ(e.Period, c.periodAfterRun);
        EXPECT_EQ(e.LastExec, kT0 + 11);
        ASSERT_EQ(pass(kT0 + 30), 0);
        EXPECT_EQ(recorder().count(CMD_USE_SNAPSHOT), 1);

        zorAgentCleanCommands();
        commandQueue.image = CmdsCacheImage{};
        recorder().calls.clear();
        std::remove(cmdsFile().c_str());
        ASSERT_EQ(initCmdsCache(), 0);  // a fresh file, as at a daemon's first start
    }
}

// A schedule reset drops a pending back-up: the old schedule never comes back.
TEST_F(Queue, ScheduleResetDropsPendingBackUps) {
    ASSERT_EQ(init(), 0);
    pushCli(kT0);
    ASSERT_NE(cliCMDsBackUP, nullptr);
    ASSERT_EQ(executeResetCmdsCommand(), 1);
    EXPECT_EQ(cliCMDsBackUP, nullptr);
    EXPECT_EQ(commandQueue.image.entries[CMD_USE_SNAPSHOT].Active, 0);
    EXPECT_EQ(restoreCMDstatus(snapshot()), 0);
    // Also without a file to remove.
    std::remove(cmdsFile().c_str());
    EXPECT_EQ(executeResetCmdsCommand(), 1);
    EXPECT_TRUE(qamtest::exists(cmdsFile()));
}

// A command-line run of a network command while the connection is down:
// no call and no restore, attempts every 10 s, and the back-up comes back
// after the first run that really calls it.
TEST_F(Queue, CommandLineRunWaitsForTheConnection) {
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(pass(kT0 + 1), 0);
    const ZorCommandFn upload = defCommands[CMD_UPLOAD_DATA].fn;
    const CommandRequest cli{upload, kT0 + 11, 0, 10};
    ASSERT_EQ(pushCLICommand(&cli, 0), 0);
    commandQueue.image.conn = 0;
    commandQueue.image.connP = 0.5L;
    ASSERT_EQ(pass(kT0 + 11), 0);
    ASSERT_EQ(pass(kT0 + 21), 0);
    EXPECT_EQ(recorder().count(CMD_UPLOAD_DATA), 0);
    EXPECT_NE(cliCMDsBackUP, nullptr);
    EXPECT_EQ(commandQueue.image.entries[CMD_UPLOAD_DATA].Period, 10);
    EXPECT_EQ(commandQueue.image.entries[CMD_UPLOAD_DATA].CurrentPeriod, 0);
    setConnectionUp();
    EXPECT_EQ(commandQueue.image.conn, 1);
    ASSERT_EQ(pass(kT0 + 31), 0);
    EXPECT_EQ(recorder().count(CMD_UPLOAD_DATA), 1);
    EXPECT_EQ(cliCMDsBackUP, nullptr);
    EXPECT_EQ(commandQueue.image.entries[CMD_UPLOAD_DATA].Period, 50400);
}

// The queue operations' answers for unknown, inactive and active commands.
TEST_F(Queue, OperationsRefuseUnknownAndInactiveCommands) {
    ASSERT_EQ(init(), 0);
    const ZorCommandFn unknown = [](CommandRequest*, void*) { return 1; };
    const ZorCommandFn snapshot = defCommands[CMD_USE_SNAPSHOT].fn;
    const ZorCommandFn ping = defCommands[CMD_CHECK_CONNECTION].fn;
    const CommandRequest bad{unknown, 1, 0, 1};
    time_t v = 0;
    EXPECT_EQ(pushCommand(&bad, 0), -1);
    EXPECT_EQ(pushCLICommand(&bad, 0), -1);
    EXPECT_EQ(dequeueCommand(unknown, nullptr), -1);
    EXPECT_EQ(isCommandScheduled(unknown), -1);
    EXPECT_EQ(getCommandEnd(unknown, &v), -1);
    EXPECT_EQ(restoreCMDstatus(unknown), 0);  // no back-up list at all

    const std::string before = qamtest::readFile(cmdsFile());
    EXPECT_EQ(dequeueCommand(snapshot, nullptr), -1);
    EXPECT_EQ(qamtest::readFile(cmdsFile()), before);  // nothing written
    EXPECT_EQ(getCommandPeriod(snapshot, &v), -1);
    EXPECT_EQ(setCommandPeriod(snapshot, 5), -1);
    EXPECT_EQ(getCommandEnd(snapshot, &v), 1);
    EXPECT_EQ(isCommandScheduled(snapshot), 0);

    EXPECT_EQ(getCommandPeriod(ping, &v), 0);
    EXPECT_EQ(v, 360);
    EXPECT_EQ(isCommandScheduled(ping), 1);

    // Reset Cache is pushed only when it is not scheduled yet.
    sched_test::fakeNow = kT0 + 100;
    scheduleResetCache(5);
    EXPECT_EQ(commandQueue.image.entries[CMD_RESET_CACHE].Start, kT0 + 105);
    sched_test::fakeNow = kT0 + 200;
    scheduleResetCache(5);
    EXPECT_EQ(commandQueue.image.entries[CMD_RESET_CACHE].Start, kT0 + 105);
    schedulePlugin(5);
    EXPECT_EQ(commandQueue.image.entries[CMD_PLUGIN].Start, kT0 + 205);
    EXPECT_EQ(commandQueue.image.entries[CMD_PLUGIN].End, kT0 + 205);
    scheduleDataUpload(7);
    EXPECT_EQ(commandQueue.image.entries[CMD_UPLOAD_DATA].Start, kT0 + 207);
    EXPECT_EQ(commandQueue.image.entries[CMD_UPLOAD_DATA].Period, 50400);
}

// "-cmds": one record per active entry with a next run; the inventory rows
// carry the calendar interval of the agent cache; a one-shot that ran is
// left out; no active entry gives no array.
TEST_F(Queue, SchedulingSummary) {
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(pass(kT0 + 1), 0);
    setAgentValue(AGENT_CACHE_SW_INVENTORY_TYPE, 2);
    setAgentValue(AGENT_CACHE_SW_INVENTORY_VALUE, 3);
    const CommandRequest weekly{defCommands[CMD_INVENTORY_SCAN].fn, kT0 + 5000, 0, 0};
    ASSERT_EQ(pushCommand(&weekly, 0), 0);
    const CommandRequest once{defCommands[CMD_RESET_CACHE].fn, kT0 - 10, 0, 0};
    ASSERT_EQ(pushCommand(&once, kT0 - 5), 0);

    sched_test::fakeNow = kT0 + 2;
    CmdSchedulingInfo* records = nullptr;
    int count = 0;
    ASSERT_EQ(getActiveCmdsSchedulingInfo(&records, &count), 0);
    refineInventorySchedulingInfo(records, count);
    ASSERT_EQ(count, 5);
    std::vector<int> ids;
    for (int i = 0; i < count; ++i) ids.push_back(records[i].id);
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 4, 7}));
    EXPECT_EQ(records[0].periodKind, ZOR_PERIOD_SECONDS);
    EXPECT_EQ(records[0].period, 360);
    EXPECT_EQ(records[0].nextRun, kT0 + 361);
    EXPECT_EQ(records[0].lastSuccess, kT0 + 1);
    EXPECT_EQ(records[0].lastFailure, 0);
    EXPECT_EQ(records[3].periodKind, ZOR_INTERVAL_WEEKS);
    EXPECT_EQ(records[3].period, 3);
    EXPECT_EQ(records[3].nextRun, kT0 + 5000);
    delete[] records;
    // The summary works on a copy: the image is as it was.
    EXPECT_EQ(commandQueue.image.entries[CMD_INVENTORY_SCAN].Period, 0);

    for (int i = 0; i < ZOR_COMMANDS; ++i) commandQueue.image.entries[i].Active = 0;
    ASSERT_EQ(getActiveCmdsSchedulingInfo(&records, &count), 0);
    EXPECT_EQ(records, nullptr);
    EXPECT_EQ(count, 0);
}

}  // namespace
