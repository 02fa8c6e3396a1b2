// The inventory functions: the software scan's thread and its guard, and
// the synchronous scan, plug-in and upload sequences, against the stand-in
// scanner and server.
#include "agent/main/invfuncs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/cache/prop_agent.h"
#include "agent/common/scan/scan_util.h"
#include "agent/common/utility/directories.h"
#include "agent/main/commands.h"
#include "agent/main/tests/comm_sandbox.h"

namespace {

using scantest::CommSandbox;
using scantest::CommSandboxOptions;

ZorInt64 param(int id) {
    ZorInt64 v = -99;
    EXPECT_EQ(getAgentCacheIntValue(id, &v), 0);
    return v;
}

// A local software scan with everything it needs.
void provideSoftwareScan(const scantest::ScanSandbox& box) {
    box.writeConfig(ZOR_SCAN_LOCAL_SW, 1);
    setAgentCacheIntValue(AGENT_CACHE_SW_SCAN_CONFIG_VERSION, 1);
    box.writeCatalog("Solaris", 1, 0);
    setAgentCacheIntValue(AGENT_CACHE_CATALOG_MAJOR_VERSION_SOLARIS, 1);
}

bool waitFor(const std::function<bool()>& condition, int ms = 10000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// The scheduled inventory command twice while a (slow) scan runs, and once
// more after it: only the first and the last start a scan; the synchronous
// option refuses meanwhile. Two commands at the same instant start one scan.
TEST(InventoryThreaded, OneScanAtATime) {
    CommSandbox s;
    provideSoftwareScan(s.box());
    s.box().setEnv("UBE_STANDIN_SLOW", "ubesw=1500");
    EXPECT_EQ(zorScanInventoryCommand(nullptr, nullptr), 1);
    EXPECT_EQ(isInventoryRunning(), 1);
    EXPECT_EQ(zorScanInventoryCommand(nullptr, nullptr), 0);
    EXPECT_EQ(zorScanInventoryCommand(nullptr, nullptr), 0);
    EXPECT_EQ(zorScanInvFunctionSynchCommand(nullptr, nullptr), ZOR_INV_ALREADY_SCANNING);
    ASSERT_TRUE(waitFor([] { return isInventoryRunning() == 0; }));
    EXPECT_EQ(param(AGENT_CACHE_SW_SCAN_PERFORMED), 1);
    EXPECT_EQ(s.box().calls().size(), 1u);

    s.box().setEnv("UBE_STANDIN_SLOW", std::nullopt);
    // The thread may still be finishing its last steps: the next start is
    // refused until it has ended, and is then accepted.
    ASSERT_TRUE(waitFor([] { return zorScanInventoryCommand(nullptr, nullptr) == 1; }));
    ASSERT_TRUE(waitFor([] { return isInventoryRunning() == 0; }));

    std::atomic<int> started{0};
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(waitFor([] { return isInventoryRunning() == 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::atomic<bool> go{false};
        std::atomic<int> results{0};
        auto start = [&] {
            while (!go.load()) {
            }
            results += zorScanInventoryCommand(nullptr, nullptr);
        };
        std::thread a(start), b(start);
        go.store(true);
        a.join();
        b.join();
        EXPECT_LE(results.load(), 1);
        started += results.load();
    }
    ASSERT_TRUE(waitFor([] { return isInventoryRunning() == 0; }));
    EXPECT_GE(started.load(), 1);
}

// The software inventory's results: skipped, failed, local and remote.
TEST(Inventory, SoftwareScanResults) {
    CommSandbox s;
    EXPECT_EQ(scanInvFunction(), ZOR_INV_SW_SKIPPED);  // no configuration
    EXPECT_EQ(param(AGENT_CACHE_SW_SCAN_PERFORMED), 0);
    provideSoftwareScan(s.box());
    EXPECT_EQ(scanInvFunction(), 1);
    EXPECT_EQ(param(AGENT_CACHE_SW_SCAN_PERFORMED), 1);
    // Remote scan enabled but without configuration: skipped after a good local one.
    setAgentCacheIntValue(AGENT_CACHE_REMOTE_SW_SCANE_ENABLED, 1);
    EXPECT_EQ(scanInvFunction(), ZOR_INV_SW_SKIPPED);
    s.box().setEnv("UBE_STANDIN_EXIT", "ubesw=1");
    setAgentCacheIntValue(AGENT_CACHE_REMOTE_SW_SCANE_ENABLED, 0);
    EXPECT_EQ(scanInvFunction(), ZOR_INV_SW_SKIPPED);
    EXPECT_EQ(isInventoryRunning(), 0);
}

// "-sw": cache reset, scan and upload; a failed reset stops it at once.
TEST(Inventory, SynchronousSoftwareScan) {
    CommSandbox s;
    provideSoftwareScan(s.box());
    EXPECT_EQ(zorScanInvFunctionSynchCommand(nullptr, nullptr), 1);
    ASSERT_EQ(s.server().requests().size(), 1u);
    EXPECT_EQ(s.server().requests()[0].service, 25);
    s.box().setEnv("UBE_STANDIN_EXIT", "ubefs=1");
    EXPECT_EQ(zorScanInvFunctionSynchCommand(nullptr, nullptr), ZOR_INV_RESET_CACHE_FAILED);
    EXPECT_EQ(isInventoryRunning(), 0);
}

// "-hw" and "-fullhw": scan, plug-in and upload, and the failure of each step.
TEST(Inventory, SynchronousHardwareScans) {
    struct Case {
        const char* what;
        const char* exitRule;
        const char* scenario;
        int hw, fullhw;
    };
    const Case cases[] = {
        {"every step succeeds", nullptr, R"({})", 1, 1},
        {"the scan fails", "ubehw=1", R"({})", ZOR_INV_HW_SCAN_FAILED, ZOR_INV_HW_SCAN_FAILED},
        {"the plug-in fails", nullptr, R"({"rules": [{"match": {"service": 2}, "answer": {"fault": "refuse"}}]})",
         ZOR_INV_PLUGIN_FAILED, ZOR_INV_PLUGIN_FAILED},
        {"the upload fails", nullptr, R"({"rules": [{"match": {"service": 25}, "answer": {"fault": "http500"}}]})",
         ZOR_INV_HW_UPLOAD_FAILED, ZOR_INV_HW_UPLOAD_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommSandbox s({.scenario = c.scenario});
        s.box().setEnv("UBE_STANDIN_EXIT", c.exitRule ? std::optional<std::string>(c.exitRule) : std::nullopt);
        EXPECT_EQ(zorSyncHwScanCommand(nullptr, nullptr), c.hw);
        EXPECT_EQ(zorFullHwScanCommand(nullptr, nullptr), c.fullhw);
        if (c.hw == 1) {
            // Both results reached the server, the full scan's renamed by its own run.
            std::vector<std::string> names;
            for (const auto& r : s.server().requests())
                for (const auto& p : r.parts)
                    if (!p.filename.empty()) names.push_back(p.filename);
            ASSERT_EQ(names.size(), 2u);
            EXPECT_EQ(names[0].rfind("qam_hw_", 0), 0u);
            EXPECT_EQ(names[1].rfind("qam_fullhw_", 0), 0u);
            for (const auto& n : names) EXPECT_EQ(n.find("-."), std::string::npos) << n;
            EXPECT_TRUE(s.box().uploadNames().empty());
        }
    }
}

}  // namespace
