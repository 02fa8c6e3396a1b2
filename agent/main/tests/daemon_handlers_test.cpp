// The daemon-side option functions in this process: the one synchronous
// hardware scan at a time, and the serialized runs waiting for their slot.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <chrono>
#include <thread>

#include "agent/main/daemon_handlers.h"
#include "agent/main/taskmgr.h"
#include "comm_sandbox.h"
#include "scheduler_fixture.h"

namespace {

class DaemonHandlersThreaded : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(init_taskmgr(), 0); }
    void TearDown() override { close_taskmgr(); }
};

// A second hardware scan while one waits for its slot (a scheduled system
// update holds it) is refused with 63 at once; the first runs once the slot
// is free.
TEST_F(DaemonHandlersThreaded, SecondHardwareScanIsRefusedWhileOneIsPending) {
    // The scans, plug-ins and uploads they run, against the stand-ins.
    scantest::CommSandbox sandbox({.taskManager = false});
    ASSERT_EQ(acquire_task_permissions(TASK_SYSCONF_HW_SCAN, 1), TASK_OK);
    std::atomic<int> first{-100};
    std::thread waiting([&] { first = execSyncHwScan(nullptr, 0); });
    while (sync_hw_scan_pending == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    char parms[512] = "hw";
    EXPECT_EQ(execSyncHwScan(parms, 1), 63);
    EXPECT_EQ(first, -100);
    ASSERT_EQ(release_task_permissions(TASK_SYSCONF_HW_SCAN), TASK_OK);
    waiting.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(sync_hw_scan_pending, 0);
    EXPECT_EQ(execSyncHwScan(parms, 1), 0);
}

// A slot that the agent's stop takes away: the serialized run fails (-1),
// shown as 25.
TEST_F(DaemonHandlersThreaded, SerializedRunFailsWhenTheSlotCannotBeHad) {
    ASSERT_EQ(acquire_task_permissions(TASK_PLUGIN, 1), TASK_OK);
    std::atomic<int> result{-100};
    std::thread waiting([&] { result = execPlugin(nullptr, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    set_stopping_agent(1);
    waiting.join();
    EXPECT_EQ(result, 25);
    set_stopping_agent(0);
    release_task_permissions(TASK_PLUGIN);
}

}  // namespace

namespace {

class SerializedRuns : public sched_test::Scheduler {};

// The results of the command-line runs of the plug-in, the parameters and
// the self-update, as the option's result; "-param" needs an existing
// directory, with or without its final slash.
TEST_F(SerializedRuns, CommandResultsBecomeOptionResults) {
    struct Case {
        int row;
        int command;
        int option;
    };
    const Case cases[] = {
        {CMD_PLUGIN, 1, 0},  {CMD_PLUGIN, 2, 0},   {CMD_PLUGIN, 0, 1},   {CMD_PLUGIN, 3, 1},
        {CMD_PLUGIN, 6, 39}, {CMD_PLUGIN, 7, 38},  {CMD_PLUGIN, 9, 7},   {CMD_PLUGIN, 12, 66},
        {CMD_PLUGIN, 4, 25}, {CMD_DOWNLOAD_PARAMETERS, 1, 0},  {CMD_DOWNLOAD_PARAMETERS, 3, 4},
        {CMD_DOWNLOAD_PARAMETERS, 6, 39}, {CMD_DOWNLOAD_PARAMETERS, 12, 66}, {CMD_DOWNLOAD_PARAMETERS, 0, 25},
        {CMD_SELF_UPDATE, 1, 65}, {CMD_SELF_UPDATE, 4, 64}, {CMD_SELF_UPDATE, 0, 25},
    };
    char parms[512] = {};
    std::snprintf(parms, sizeof parms, "%s/", root.path().c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + ": " + std::to_string(c.command));
        sched_test::recorder().results[c.row] = c.command;
        const int r = c.row == CMD_PLUGIN                ? execPlugin(nullptr, 0)
                      : c.row == CMD_DOWNLOAD_PARAMETERS ? getNewParameters(parms, 1)
                                                         : execSelfUpdate(nullptr, 0);
        EXPECT_EQ(r, c.option);
    }
    EXPECT_EQ(sched_test::recorder().count(CMD_DOWNLOAD_PARAMETERS), 5);
    char missing[512] = "/no/such/directory/";
    EXPECT_EQ(getNewParameters(missing, 1), 1);
    EXPECT_EQ(sched_test::recorder().count(CMD_DOWNLOAD_PARAMETERS), 5);
}

}  // namespace
