// The command scheduler in this process, on a fake clock: the caches in a
// QAM_ROOT sandbox, the task manager, and twelve recording command
// functions put into the command table in place of the real bodies.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "agent/main/commands.h"
#include "qamtest.h"

namespace sched_test {

inline constexpr time_t kT0 = 1700000000;

// What the recording commands saw, and what they answer.
struct Recorder {
    std::mutex lock;
    std::vector<std::pair<int, time_t>> calls;  // row, fake time of the call
    int results[ZOR_COMMANDS] = {};             // the result of each row
    // Run inside the call (with the row), e.g. to move the clock.
    std::function<void(int)> during;
    int count(int row);
};
Recorder& recorder();

// The fake clock and the pauses the scheduler asked for.
extern std::atomic<time_t> fakeNow;
extern std::vector<int> pauses;

class Scheduler : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // zorAgentInitCommands at time t: its result.
    int init(time_t t = kT0);
    // One pass at time t: its result; the wait in *wait.
    int pass(time_t t, time_t* wait = nullptr);
    QueueEntry& entry(int row) { return commandQueue.image.entries[row]; }
    int64_t agentValue(int id);
    void setAgentValue(int id, int64_t value);
    std::string cmdsFile() const;

    qamtest::QamRoot root;

private:
    ZorCommandFn saved_[ZOR_COMMANDS] = {};
    int savedMasks_[ZOR_COMMANDS] = {};
};

}  // namespace sched_test
