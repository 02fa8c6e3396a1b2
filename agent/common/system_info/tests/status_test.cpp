// The agent status word, kept in the agent cache.
#include "agent/common/trace/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent/cache/cache.h"
#include "agent/cache/prop_agent.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/prop.h"
#include "qamtest.h"

namespace {

std::string text(int word) {
    char out[ZOR_AGENT_STATUS_TEXT_SIZE];
    // The buffer is filled with 'x' first, so a word without flags gives an empty string only if
    // getAgentStatusAsText writes the terminator itself.
    std::memset(out, 'x', sizeof out);
    getAgentStatusAsText(word, out);
    return out;
}

TEST(AgentStatusText, Table) {
    struct Row {
        int word;
        const char* text;
    };
    // Names come highest bit first, whatever order the flags are combined in. 0x8005 is 0x8000 +
    // 0x4 + 0x1 and gives three names; 0x4050 is 0x4000 + 0x40 + 0x10. Bits that belong to no
    // flag, such as 0x2 and 0x10000, add nothing to the text.
    const Row rows[] = {
        {0, "ERR_OK"},
        {0x1, "ERR_OTHER"},
        {0x2, ""},  // no flag has that bit
        {0x8005, "ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED, ERR_SELF_UPDATE_FAILED, ERR_OTHER"},
        {0x4050, "ERR_CATALOG_CORRUPTED, ERR_HW_SCAN_FAILED, ERR_FULL_HW_SCAN_FAILED"},
        {0x10000, ""},
        {ERR_SCHEDULER_ERROR | ERR_USE_SETUP_FAILED, "ERR_USE_SETUP_FAILED, ERR_SCHEDULER_ERROR"},
    };
    for (const Row& row : rows) EXPECT_EQ(text(row.word), row.text) << std::hex << row.word;
    // Every flag's name is its enumerator's, highest first.
    int all = 0;
    // Strictly falling values also rule out duplicates. The last entry is only compared, not ORed
    // in, so 0xfffd is the union of the entries before it: the low sixteen bits except 0x2.
    for (int i = 0; i + 1 < ZOR_AGENT_STATUS_FLAGS; ++i) {
        EXPECT_GT(eErrAgentStatusInt[i], eErrAgentStatusInt[i + 1]);
        all |= eErrAgentStatusInt[i];
    }
    EXPECT_EQ(all, 0xfffd);
    // With every bit of the low half set this is the longest text, so it must still fit the
    // buffer. ERR_OTHER has nine characters and the lowest bit, hence it has to end the text.
    const std::string every = text(0xffff);
    EXPECT_LT(every.size(), ZOR_AGENT_STATUS_TEXT_SIZE);
    EXPECT_EQ(every.rfind("ERR_OTHER"), every.size() - 9);
}

class AgentStatus : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string dir = root.tree().mkdirs("var/agent/cache", 0700);
        std::strcpy(cacheDir, dir.c_str());
        agentFile = dir + "/agent.properties";
        props = root.tree().write("qamlog.properties", qamtest::traceLogProperties(root.path() + "/trace.log"));
        ASSERT_EQ(DmrOpenToolkit(props.c_str()), 1);
        assignAgentComponentHandlers();
        ASSERT_EQ(createCache(), 0);
    }
    void TearDown() override {
        // The status word outlives the fixture, so every bit is cleared here while the cache is
        // still open. ConcurrentChangesThreaded expects exactly 0xff00 and would show a leftover
        // bit.
        unsetAgentErrors(~0);
        deleteCache();
        releaseAgentComponentHandlers();
        DmrCloseToolkit();
        cacheDir[0] = '\0';
    }
    int64_t cached() {
        // Starts at -1, which no test expects, so a failed read cannot pass for a cached word.
        int64_t value = -1;
        EXPECT_EQ(getAgentCacheIntValue(ZOR_AGENT_STATUS_PARAM, &value), 0);
        return value;
    }

    qamtest::QamRoot root;
    std::string agentFile, props;
};

TEST_F(AgentStatus, ChangesReachTheCacheAndTheTrace) {
    // The word is put straight into the cache, so initAgentStatus can return 0x10 only by loading
    // it from there.
    ASSERT_EQ(setAgentCacheIntValue(ZOR_AGENT_STATUS_PARAM, 0x10), 0);
    EXPECT_EQ(initAgentStatus(), 0x10);
    EXPECT_EQ(getAgentStatus(), 0x10);
    EXPECT_EQ(setAgentErrors(ERR_HW_SCAN_FAILED), 0x50);
    EXPECT_EQ(cached(), 0x50);
    EXPECT_EQ(setAgentErrors(ERR_HW_SCAN_FAILED), 0x50);  // raised again: traced again
    EXPECT_EQ(unsetAgentErrors(ERR_HW_SCAN_FAILED), 0x10);
    EXPECT_EQ(cached(), 0x10);
    EXPECT_EQ(unsetAgentErrors(0x10), 0);
    EXPECT_EQ(unsetAgentErrors(0x10), 0);
    EXPECT_EQ(cached(), 0);
    // The highest flag stays a positive 32-bit word in the cache.
    EXPECT_EQ(setAgentErrors(ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED), 0x8000);
    EXPECT_EQ(cached(), 0x8000);

    // The loggers are given back and the toolkit closed before the trace file is read; both are
    // set up again below for the rest of the test and for TearDown.
    releaseAgentComponentHandlers();
    DmrCloseToolkit();
    const std::string trace = qamtest::readFile(root.path() + "/trace.log");
    const std::string line = "Agent status: ERR_HW_SCAN_FAILED, ERR_FULL_HW_SCAN_FAILED, Last error: ERR_HW_SCAN_FAILED";
    const size_t first = trace.find(line);
    ASSERT_NE(first, std::string::npos) << trace;
    // Searching from first + 1 finds a second copy of the line, the one traced when the same flag
    // was raised again.
    EXPECT_NE(trace.find(line, first + 1), std::string::npos);
    EXPECT_EQ(trace.find("Agent status: ERR_FULL_HW_SCAN_FAILED,"), std::string::npos);  // clearing is not traced
    ASSERT_EQ(DmrOpenToolkit(props.c_str()), 1);
    assignAgentComponentHandlers();

    // The word survives a restart through the cache file.
    deleteCache();
    ASSERT_EQ(createCache(), 0);
    EXPECT_EQ(initAgentStatus(), 0x8000);
}

// Changes from several threads at once are all kept, and the cache holds the
// last word.
TEST_F(AgentStatus, ConcurrentChangesThreaded) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            // Each thread owns one bit, from 0x100 for t = 0 to 0x8000 for t = 7, which together
            // make 0xff00. An update lost between reading and writing the shared word would drop
            // another thread's bit or bring back a cleared one.
            const int mine = 0x100 << t;
            for (int i = 0; i < 200; ++i) {
                setAgentErrors(mine);
                getAgentStatus();
                unsetAgentErrors(mine);
            }
            setAgentErrors(mine);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(getAgentStatus(), 0xff00);
    EXPECT_EQ(cached(), 0xff00);
}

}  // namespace
