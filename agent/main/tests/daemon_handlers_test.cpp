// The daemon-side option functions in this process: the one synchronous
// hardware scan at a time, and the serialized runs waiting for their slot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/main/daemon_handlers.h"
#include "agent/main/taskmgr.h"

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
