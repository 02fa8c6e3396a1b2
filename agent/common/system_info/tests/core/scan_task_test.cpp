// Scan tasks: the run and the hand-off of its result to the upload
// directory, with md5sum as the oracle of the digests kept in the agent cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/cache/prop_agent.h"
#include "agent/common/scan/scan_util.h"
#include "agent/common/scan/tests/scan_sandbox.h"
#include "agent/common/system_info/system_scan.h"
#include "agent/common/utility/owner_lock.h"

namespace {

using scantest::ScanSandbox;

std::string cacheText(int id) {
    char text[AGENT_CACHE_CHAR_SIZE] = "?";
    EXPECT_EQ(getAgentCacheCharValue(id, text, sizeof text), 0);
    return text;
}

// The names that appeared in the upload directory since before.
std::vector<std::string> added(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    std::vector<std::string> out;
    const std::set<std::string> old(before.begin(), before.end());
    for (const auto& n : after)
        if (!old.count(n)) out.push_back(n);
    return out;
}

// base + agent time + "-" + extension: the time, or -1 for another name.
long long agentTimeOf(const std::string& name, const std::string& base, const std::string& extension) {
    if (name.rfind(base, 0) != 0 || name.size() <= base.size() + extension.size() + 1) return -1;
    const std::string rest = name.substr(base.size());
    if (rest.substr(rest.size() - extension.size() - 1) != "-" + extension) return -1;
    return std::stoll(rest.substr(0, rest.size() - extension.size() - 1));
}

// The hand-off decisions of the hardware scan, step by step: when a result
// is handed over, with which companion, and which digests are kept.
TEST(ScanTask, HardwareHandOffDecisions) {
    ScanSandbox box;
    const std::string output = box.scanner() + "/qam_hw_output.gz";
    const std::string subcapacity = box.etc() + "/qamsubcapacity.cfg";
    struct Step {
        const char* what;
        int force;
        const char* subcapacityText;  // nullptr: no file
        int result;
        bool result_copied;
        bool subcapacity_copied;
    };
    const Step steps[] = {
        {"first scan", 0, nullptr, 1, true, false},
        {"unchanged", 0, nullptr, 4, false, false},
        {"unchanged, forced", 1, nullptr, 1, true, false},
        {"sub-capacity file appears", 0, "<subcapacity a=\"1\"/>\n", 1, true, true},
        {"nothing changed", 0, "<subcapacity a=\"1\"/>\n", 4, false, false},
        {"sub-capacity file changed", 0, "<subcapacity a=\"2\"/>\n", 1, true, true},
        {"forced, sub-capacity unchanged", 1, "<subcapacity a=\"2\"/>\n", 1, true, true},
        {"sub-capacity file removed, forced", 1, nullptr, 1, true, false},
    };
    std::string subcapacityDigest;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.subcapacityText != nullptr)
            qamtest::writeFile(subcapacity, step.subcapacityText);
        else
            std::filesystem::remove(subcapacity);
        const auto before = box.uploadNames();
        ASSERT_EQ(runUBEtask(ZOR_SCAN_HW, step.force), step.result) << box.trace();
        const auto news = added(before, box.uploadNames());
        ASSERT_EQ(news.size(), (step.result_copied ? 1u : 0u) + (step.subcapacity_copied ? 1u : 0u));

        // The result's digest is md5sum's; the companion's is kept only while
        // the file exists.
        EXPECT_EQ(cacheText(AGENT_CACHE_HW_SCAN_CHECKSUM), scantest::md5sumOf(output));
        if (step.subcapacityText != nullptr) subcapacityDigest = scantest::md5sumOf(subcapacity);
        EXPECT_EQ(cacheText(AGENT_CACHE_QAM_SUBCAPACITY_CHECKSUM), subcapacityDigest);
        if (!step.result_copied) continue;

        long long resultTime = -1, companionTime = -1;
        for (const auto& n : news) {
            if (const long long t = agentTimeOf(n, "qam_hw_", ".gz"); t >= 0) {
                resultTime = t;
                EXPECT_EQ(qamtest::readFile(box.upload() + "/" + n), qamtest::readFile(output));
            } else if (const long long c = agentTimeOf(n, "qam_subcapacity_", ".cfg"); c >= 0) {
                companionTime = c;
                EXPECT_EQ(qamtest::readFile(box.upload() + "/" + n), step.subcapacityText);
            } else {
                ADD_FAILURE() << "unexpected " << n;
            }
        }
        EXPECT_GE(resultTime, 0);
        if (step.subcapacity_copied) {
            EXPECT_EQ(companionTime, resultTime);
        }
    }
}

// A pending result is never replaced: the hand-off takes the next agent
// time that no pending or renamed result of its kind holds. Temporary files
// that a killed hand-off left are cleared away; nothing else is touched.
TEST(ScanTask, HandOffNeverReplacesAPendingResult) {
    ScanSandbox box;
    ASSERT_EQ(runUBEtask(ZOR_SCAN_FULL_HW, 1), 1);
    const auto first = box.uploadNames();
    ASSERT_EQ(first.size(), 1u);
    const long long t = agentTimeOf(first[0], "qam_fullhw_", ".gz");
    ASSERT_GT(t, 0);
    // Pending and renamed results for the next agent times; the hand-off
    // must step over all of them.
    std::set<std::string> planted;
    for (long long i = 1; i <= 5; ++i) {
        const std::string name = "qam_fullhw_" + std::to_string(t + i) + (i % 2 ? "-.gz" : "-99.gz");
        qamtest::writeFile(box.upload() + "/" + name, "pending " + std::to_string(i));
        planted.insert(name);
    }
    qamtest::writeFile(box.upload() + "/.handoff.AbC123", "left by a killed hand-off");
    qamtest::writeFile(box.upload() + "/unrelated.txt", "kept");
    ASSERT_EQ(runUBEtask(ZOR_SCAN_FULL_HW, 1), 1);
    const auto names = box.uploadNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), ".handoff.AbC123"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "unrelated.txt"), 1);
    for (const auto& name : planted)
        EXPECT_EQ(qamtest::readFile(box.upload() + "/" + name).rfind("pending ", 0), 0u) << name;
    long long newest = -1;
    for (const auto& n : names) newest = std::max(newest, agentTimeOf(n, "qam_fullhw_", ".gz"));
    EXPECT_GE(newest, t + 6);
}

// What the other types hand over.
TEST(ScanTask, OtherTypes) {
    ScanSandbox box;
    box.writeConfig(ZOR_SCAN_USE_SETUP, 1);
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_USE_SIGNATURES_VERSION, 1), 0);
    // Set-up and snapshot produce nothing for the upload.
    EXPECT_EQ(runUBEtask(ZOR_SCAN_USE_SETUP, 0), 1);
    EXPECT_EQ(runUBEtask(ZOR_SCAN_USE_SNAPSHOT, 0), 1);
    EXPECT_TRUE(box.uploadNames().empty());
    // The report goes over every time.
    EXPECT_EQ(runUBEtask(ZOR_SCAN_USE_REPORT, 0), 1);
    const auto names = box.uploadNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_GT(agentTimeOf(names[0], "qam_use_", ".gz"), 0);
    // No configuration yet: nothing handed over; a failed run: 0.
    EXPECT_EQ(runUBEtask(ZOR_SCAN_LOCAL_SW, 1), 4);
    box.setEnv("UBE_STANDIN_EXIT", "ubehw=1");
    EXPECT_EQ(runUBEtask(ZOR_SCAN_HW, 1), 0);
    EXPECT_EQ(box.uploadNames().size(), 1u);
}

// Digests as text: uppercase, high nibble first.
TEST(ScanTask, Hexdump) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff, 0x10};
    char out[11];
    EXPECT_EQ(hexdump(bytes, out, 5), 5);
    EXPECT_STREQ(out, "000FA5FF10");
    EXPECT_EQ(hexdump(bytes, out, 0), 0);
    EXPECT_STREQ(out, "");
}

// The lock the upload and the hand-off share: the holder may take it again
// (and is told so), another thread waits.
TEST(ScanTask, UploadDirLockKnowsItsOwner) {
    zor::OwnerLock lock;
    std::atomic<int> stage{0};
    std::thread other;
    {
        zor::OwnerLock::Hold outer(lock);
        EXPECT_FALSE(outer.nested());
        {
            zor::OwnerLock::Hold inner(lock);
            EXPECT_TRUE(inner.nested());
        }
        EXPECT_TRUE(lock.heldByMe());
        other = std::thread([&] {
            EXPECT_FALSE(lock.heldByMe());
            zor::OwnerLock::Hold hold(lock);
            EXPECT_FALSE(hold.nested());
            stage.store(2);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The other thread waits while the outer hold lasts.
        EXPECT_EQ(stage.load(), 0);
    }
    other.join();
    EXPECT_EQ(stage.load(), 2);
    EXPECT_FALSE(lock.heldByMe());
}

}  // namespace
