// The plug-in, the connection check and the certificate polling against the
// stand-in server, and the unknown-agent and rejected-catalogue handling.
#include "agent/main/plugin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "agent/cache/prop_agent.h"
#include "agent/common/configuration/zor_conf.h"
#include "agent/common/system_info/system_scan.h"
#include "agent/common/utility/directories.h"
#include "agent/main/cmds_queue.h"
#include "agent/main/commands.h"
#include "agent/main/tests/comm_sandbox.h"
#include "agent/main/upload_data.h"

namespace {

using scantest::CommSandbox;
using scantest::CommSandboxOptions;
using Props = std::vector<std::pair<std::string, std::string>>;

ZorInt64 param(int id) {
    ZorInt64 v = -99;
    EXPECT_EQ(getAgentCacheIntValue(id, &v), 0);
    return v;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string hostName() {
    char host[256] = "";
    zor_get_hostname(host, sizeof host);
    return host;
}

// The plug-in's own property lines as the server decoded them, in order,
// after the five common ones: values from the configuration and the cache,
// cut to their lengths (a user text never inside a UTF-8 character), the
// empty user texts left out.
TEST(Plugin, RequestBody) {
    const std::string euro = "\xe2\x82\xac";  // three bytes
    const std::string longText = std::string(118, 'u') + euro + "tail";
    CommSandbox s({.keys = {{"userdata1", longText}, {"userdata2", ""}, {"userdata3", "third"},
                            {"dsd_enabled", "y"}, {"scan_group", "Grp 1"}}});
    setAgentCacheIntValue(AGENT_CACHE_CATALOG_MAJOR_VERSION_SOLARIS, 5);
    setAgentCacheIntValue(AGENT_CACHE_CATALOG_MINOR_VERSION_SOLARIS, 3);
    setAgentCacheIntValue(AGENT_CACHE_CATALOG_HASH_SOLARIS, 1234567890123LL);
    setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 1);
    EXPECT_EQ(zorAgentGetNodeCommand(nullptr, nullptr), 2);
    const auto requests = s.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.service, 2);
    ASSERT_GE(r.properties.size(), 5u);
    const Props own(r.properties.begin() + 5, r.properties.end());
    const Props expected = {{"agentVersion", "7.2.2.27"},
                            {"osName", "Solaris_x86"},
                            {"securityLevel", "0"},
                            {"scanGroupName", "Grp 1"},
                            {"catalogMajorVersion", "5"},
                            {"catalogMinorVersion", "3"},
                            {"catalogHash", "1234567890123"},
                            {"forceDeniedPlugin", "true"},
                            {"userdata1", std::string(118, 'u')},
                            {"userdata3", "third"},
                            {"dsdEnabled", "y"},
                            {"hostname", hostName()}};
    EXPECT_EQ(own, expected);
    EXPECT_TRUE(r.errors.empty());
}

// The plug-in's result and side effects for each answer of the server.
TEST(Plugin, ResultTable) {
    struct Case {
        const char* what;
        const char* answer;
        int result;
        ZorInt64 agentState;  // after, from 0
        bool uploadPushed;
        bool resetPushed;
    };
    const Case cases[] = {
        {"known agent", R"({"code": 0})", 2, 1, true, false},
        {"new agent", R"({"code": 1})", 2, 1, true, false},
        {"unknown division", R"({"code": -2})", 0, 0, false, false},
        {"unknown node", R"({"code": -3})", 0, 0, false, false},
        {"invalid catalogue", R"({"code": -9})", 6, 0, false, true},
        {"invalid catalogue timestamp", R"({"code": -10})", 6, 0, false, true},
        {"denied by force", R"({"code": -11})", 12, 0, false, true},
        {"wrong server id", R"({"code": -501})", 12, 0, false, true},
        {"server internal error", R"({"code": -999})", 0, 0, false, false},
        {"no connection", R"({"fault": "refuse"})", 3, 0, false, false},
        {"clock first synchronised", R"({"code": 6})", 7, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommSandbox s({.scenario = std::string(R"({"rules": [{"match": {"service": 2}, "answer": )") + c.answer + "}]}"});
        setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0);
        dequeueCommand(zorAgentUploadDataCommand, nullptr);
        const time_t before = time(nullptr);
        EXPECT_EQ(zorAgentGetNodeCommand(nullptr, nullptr), c.result) << s.box().trace();
        EXPECT_EQ(param(AGENT_CACHE_AGENT_STATE), c.agentState);
        EXPECT_EQ(isCommandScheduled(zorAgentUploadDataCommand), c.uploadPushed ? 1 : 0);
        if (c.uploadPushed) {
            const QueueEntry& e = commandQueue.image.entries[CMD_UPLOAD_DATA];
            EXPECT_GE(e.Start, before + 5);
            EXPECT_LE(e.Start, time(nullptr) + 5);
        }
        EXPECT_EQ(isCommandScheduled(zorAgentResetCacheCommand), c.resetPushed ? 1 : 0);
    }
}

// A rejected catalogue pushes one reset, however often the server says so.
TEST(Plugin, InvalidCatalogueResetOnce) {
    CommSandbox s;
    const time_t before = time(nullptr);
    executeInvalidCatalogProcessing(20);
    executeInvalidCatalogProcessing(21);
    EXPECT_EQ(isCommandScheduled(zorAgentResetCacheCommand), 1);
    const QueueEntry& e = commandQueue.image.entries[CMD_RESET_CACHE];
    EXPECT_GE(e.Start, before + 5);
    EXPECT_EQ(e.Period, 600);
    EXPECT_EQ(occurrences(s.box().trace(), "executeInvalidCatalogProcessing - reset cache already enqueued"), 1u);
    // A registration descheduled it again.
    unknownAgentPlugged(1);
    EXPECT_EQ(isCommandScheduled(zorAgentResetCacheCommand), 0);
    EXPECT_EQ(param(AGENT_CACHE_AGENT_STATE), 1);
}

// Two answers "unknown agent" before the new plug-in ran: one push.
TEST(Plugin, UnknownAgentTwiceOnePush) {
    CommSandbox s({.scenario = R"({"default": {"code": -1}})"});
    setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 1);
    dequeueCommand(zorAgentGetNodeCommand, nullptr);
    qamtest::writeFile(s.box().upload() + "/qam_hw_1-2.gz", "a");
    const time_t before = time(nullptr);
    EXPECT_EQ(uploadData(0, uploadDir, 0), 17);
    EXPECT_EQ(uploadData(0, uploadDir, 0), 17);
    EXPECT_EQ(param(AGENT_CACHE_AGENT_STATE), 0);
    EXPECT_EQ(occurrences(s.box().trace(), "pluginUnknownAgent -push plugin successfull"), 1u);
    EXPECT_EQ(isCommandScheduled(zorAgentGetNodeCommand), 1);
    const QueueEntry& e = commandQueue.image.entries[CMD_PLUGIN];
    EXPECT_GE(e.Start, before + 3);
    EXPECT_EQ(e.End, e.Start);
    EXPECT_EQ(e.Period, 180);
    EXPECT_EQ(unknownAgentStatus.load(), ZOR_UNKNOWN_AGENT_PLUGIN_PUSHED);
    // A successful registration ends the state.
    zorAgentInitPolling();
    EXPECT_EQ(unknownAgentStatus.load(), ZOR_UNKNOWN_AGENT_NORMAL);
}

// The connection check: when it pings (counted at the server) and what the
// answer does to the connection flag.
TEST(Plugin, PingDecisions) {
    struct Case {
        const char* what;
        int conn;
        int startupFlag;
        const char* answer;
        size_t pings;
        int connAfter;
    };
    const Case cases[] = {
        {"up, no restart: no traffic", 1, 0, R"({})", 0, 1},
        {"up, right after a restart", 1, 1, R"({})", 1, 1},
        {"down, server answers", 0, 0, R"({})", 1, 1},
        {"down, clock synchronised", 0, 0, R"({"code": 6})", 1, 1},
        {"down, agent no longer known", 0, 0, R"({"code": -1})", 1, 1},
        {"down, no connection", 0, 0, R"({"fault": "refuse"})", 1, 0},
        {"down, server fails", 0, 0, R"({"outcome": 1})", 1, 0},
        {"down, HTTP 500", 0, 0, R"({"fault": "http500"})", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommSandbox s({.scenario = std::string(R"({"default": )") + c.answer + "}"});
        commandQueue.image.conn.store(c.conn);
        startup = c.startupFlag;
        EXPECT_EQ(zorAgentCheckConnCommand(nullptr, nullptr), 1);
        EXPECT_EQ(s.server().requests().size(), c.pings);
        EXPECT_EQ(commandQueue.image.conn.load(), c.connAfter);
        EXPECT_EQ(startup, 0);
    }
}

// Certificate polling finds only the agent's own regular key database files
// of the drop directory; with nothing to import it stays scheduled.
TEST(Plugin, CertificatePollingDropDirectory) {
    CommSandbox s;
    const std::string drop = s.box().data() + "/keydb/private";
    EXPECT_EQ(zorCertificatePollingCommand(nullptr, nullptr), 1);
    EXPECT_NE(s.box().trace().find("zorCertificatePollingCommand successful"), std::string::npos);
    // A link and a file of another user are skipped without an import.
    qamtest::writeFile(s.box().root() / "/elsewhere.kdb", "not ours");
    std::filesystem::create_symlink(s.box().root() / "/elsewhere.kdb", drop + "/link.kdb");
    qamtest::writeFile(drop + "/foreign.kdb", "someone else's");
    ASSERT_EQ(::chown((drop + "/foreign.kdb").c_str(), 4321, 4321), 0);
    qamtest::writeFile(drop + "/notes.txt", "not a key database");
    EXPECT_EQ(zorCertificatePollingCommand(nullptr, nullptr), 1);
    EXPECT_EQ(occurrences(s.box().trace(), "is not a regular file of the agent's user, skipped"), 2u);
}

}  // namespace
