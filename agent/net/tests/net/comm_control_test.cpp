// Communication control against the stand-in server: the agent code of
// every server code, the clock, the choice of URL by security level, level
// changes, and exchanges running while the level changes.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/common/utility/unix/linux/rwl.h"
#include "agent/common/utility/zor_abs_time.h"
#include "agent/net/http/tests/test_tls.h"
#include "agent/net/http_comm.h"
#include "agent/net/scp_protocol.h"
#include "agent/net/services.h"
#include "agent/net/toolkit/brelok_env.h"
#include "certs.h"
#include "net_fixture.h"
#include "standin_server.h"

namespace {

class CommControl : public nettest::NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        // hvtInfo and clientCertInfo are process-wide and outlive a test, so they are put back to
        // "not working" and "no certificate" here and again in TearDown. Otherwise a certificate
        // set by one test could change the level the next one gets.
        hvtInfo = HvtInfo{HVT_STATUS_NOT_WORKING, "-1", 0, 0};
        clientCertInfo = ClientCertInfo{};
        pki = std::make_unique<qamtest::TestPki>(root.tree() / "pki");
        tls = std::make_unique<nettest::TestTls>(pki->caCert());
        server = std::make_unique<qamtest::StandinServer>(qamtest::StandinServerOptions{
            .cert = pki->dir() + "/server.pem", .key = pki->dir() + "/server.key", .ca = pki->caCert()});
    }
    void TearDown() override {
        // Communication is closed while the server and the TLS setup still exist; the toolkit,
        // cache and clock beneath it go last, in the base class.
        closeHttpCommunication();
        server.reset();
        tls.reset();
        hvtInfo = HvtInfo{HVT_STATUS_NOT_WORKING, "-1", 0, 0};
        clientCertInfo = ClientCertInfo{};
        NetFixture::TearDown();
    }
    HttpCommSettings settings(int level, const char* agentId = "42") const {
        HttpCommSettings s{};
        std::strcpy(s.agentId, agentId);
        s.securityLevel = level;
        std::strcpy(s.organization, "ACME");
        std::strcpy(s.host, "127.0.0.1");
        std::strcpy(s.uri, "/qam");
        s.port = static_cast<uint16_t>(server->plainPort());
        s.sslPort = static_cast<uint16_t>(server->tlsPort());
        s.sslAuthPort = static_cast<uint16_t>(server->clientAuthPort());
        return s;
    }
    int init(int level, CommInitResult* result, const char* agentId = "42") {
        const HttpCommSettings s = settings(level, agentId);
        return initHttpCommunication(&s, result);
    }
    // The listener the last request reached.
    // The server records a refused handshake in its own thread, possibly
    // after the client has seen the failure: wait until it is there.
    std::string lastListener() {
        // The result of the wait is ignored: when nothing arrives the list stays empty and the
        // caller's comparison reports it.
        server->waitForRequests(1);
        auto requests = server->requests();
        // back() on an empty vector is undefined, so no request gives "", which equals none of the
        // listener names.
        return requests.empty() ? "" : requests.back().listener;
    }
    // The null endpoint selects the default server, whose URL is what init and the level changes
    // set up.
    int ping() { return ctrlHttpCommService(nullptr, SCP_SERVICE_PING, nullptr, nullptr, nullptr, 5); }

    // Not reset in TearDown: it goes with the fixture object, after the server and the TLS setup
    // that were given paths to its files.
    std::unique_ptr<qamtest::TestPki> pki;
    std::unique_ptr<nettest::TestTls> tls;
    std::unique_ptr<qamtest::StandinServer> server;
};

// The lines of a log that hold every one of the texts.
bool hasLine(const std::string& log, const std::vector<std::string>& texts) {
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        bool all = true;
        for (const auto& t : texts) all = all && line.find(t) != std::string::npos;
        if (all) return true;
    }
    return false;
}

// Each row makes the server answer with one code and checks three things: the agent code ping
// returns, the error flag of the code's table row, and the logs. The trace log must name the code
// in all cases, the error log exactly when the row is marked as an error.
TEST_F(CommControl, EveryServerCodeGivesItsAgentCode) {
    CommInitResult result{};
    ASSERT_EQ(init(COMM_LEVEL_HTTP, &result), 0);
    struct Row {
        int serverCode, agentCode;
        bool error;
    } rows[] = {
        {0, 3, false},      {1, 17, false},     {510, 82, false},   {-1, 5, true},      {-2, 18, true},
        {-3, 19, true},     {-4, 33, false},    {-5, 49, false},    {-6, 50, false},    {-8, 0, true},
        {-9, 20, true},     {-10, 21, true},    {-11, 22, true},    {-499, 2, false},   {-501, 22, true},
        {-503, 34, false},  {-506, 2, false},   {-600, 2, false},   {-601, 2, false},   {-602, 2, false},
        {-603, 2, false},   {-604, 2, false},   {-800, 2, false},   {-802, 84, false},  {-804, 83, false},
        {-999, 2, true},    {7, 2, true},       {-7, 2, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.serverCode);
        server->setScenario(R"({"default": {"code": )" + std::to_string(r.serverCode) + R"(, "message": "m"}})");
        EXPECT_EQ(ping(), r.agentCode);
        // The row pointer is dereferenced unchecked, so a row must come back even for 7 and -7.
        EXPECT_EQ(serverCodeRow(r.serverCode)->error != 0, r.error);
        // The logs grow over the whole loop, so the text must single out this row. With the
        // opening parenthesis "(1-m)" is not found inside "(-1-m)", and no code occurs twice in
        // the table; that is what makes the check for absence in the error log below valid.
        const std::string code = "(" + std::to_string(r.serverCode) + "-m)";
        EXPECT_TRUE(hasLine(traceLog(), {"ctrlCommService - Service 1-Ping", code}));
        EXPECT_EQ(hasLine(errorLog(), {"ctrlCommService - Service 1-Ping", code}), r.error);
    }
    // These two lines were written by the -600 and -1 rows of the loop and are still in the log.
    EXPECT_TRUE(hasLine(traceLog(), {"Ping - The authentication failed because is coming from unsecure channel (-600-m)"}));
    EXPECT_TRUE(hasLine(traceLog(), {"Ping unknown agent (-1-m) ... unplugged"}));
    // A failed outcome is a failure whatever the code.
    server->setScenario(R"({"default": {"outcome": 1, "code": 0}})");
    // In the first row code 0 gave agent code 3; here the outcome of 1 overrides it.
    EXPECT_EQ(ping(), AGENT_CODE_FAILURE);
    EXPECT_TRUE(hasLine(errorLog(), {"ctrlCommService - Service 1-Ping remote error"}));
}

// Three replies in turn: code 6 on an unset clock, code 6 on a set clock, and code 0 after the
// clock has been marked unset again.
TEST_F(CommControl, TheServersTimeSetsTheClockAndOnlyTheFirstSynchronisationSaysSo) {
    CommInitResult result{};
    ASSERT_EQ(init(COMM_LEVEL_HTTP, &result), 0);
    EXPECT_EQ(isValidTime(), 0);
    // The server sends milliseconds and the clock keeps whole seconds, cut and not rounded:
    // 1400000000999 becomes 1400000000.
    server->setScenario(R"({"default": {"code": 6, "server_time": 1400000000999}})");
    EXPECT_EQ(ping(), AGENT_CODE_TIME_SYNCHRONISED);
    int valid = 0;
    // An exact comparison works because the fixture's counter stands still, so no time passes
    // between setting the clock and reading it.
    EXPECT_EQ(getZorAbsTimeWithOffset(0, &valid), 1400000000);
    EXPECT_EQ(valid, 1);
    server->setScenario(R"({"default": {"code": 6, "server_time": 1500000000000}})");
    // The clock is valid by now, so a second code 6 reports a failure although it still moves the
    // time, as the next line checks.
    EXPECT_EQ(ping(), AGENT_CODE_FAILURE);
    EXPECT_EQ(getZorAbsTimeWithOffset(0, nullptr), 1500000000);
    // Code 0 marks a clock that was never synchronised.
    setValidTimeStatus(0);
    // The plain default answer has code 0: ping succeeds and the clock counts as valid again.
    server->setScenario("{}");
    EXPECT_EQ(ping(), AGENT_CODE_SUCCESS);
    EXPECT_EQ(isValidTime(), 1);
}

// Asks for the client-certificate level with four certificate states and two configured ids.
// Unless the certificate is present and the current time lies between its start and end, init
// still succeeds but settles on the server-authentication level.
TEST_F(CommControl, LevelTwoNeedsAClientCertificateInsideItsValidity) {
    // Taken from the system clock, not from the fixture's fixed 1350000000. The validity check has
    // to read the system clock too, or the "valid" row would count as not yet valid.
    const int now = static_cast<int>(time(nullptr));
    struct Cert {
        const char* name;
        int present, start, end;
        int level;
    } certs[] = {
        {"absent", 0, 0, 0, COMM_LEVEL_SERVER_AUTH},
        {"not yet valid", 1, now + 86400, now + 2 * 86400, COMM_LEVEL_SERVER_AUTH},
        {"expired", 1, now - 2 * 86400, now - 86400, COMM_LEVEL_SERVER_AUTH},
        {"valid", 1, now - 86400, now + 86400, COMM_LEVEL_CLIENT_AUTH},
    };
    for (const Cert& c : certs) {
        for (const char* configured : {"0", "42"}) {
            SCOPED_TRACE(std::string(c.name) + ", configured agent id " + configured);
            // Must be set before init, which picks the level and the agent id from it.
            clientCertInfo = ClientCertInfo{c.present, "ACME", 1234, c.start, c.end};
            // Drops the requests of the previous round, so that lastListener cannot return one of
            // them.
            server->clear();
            CommInitResult result{};
            ASSERT_EQ(init(COMM_LEVEL_CLIENT_AUTH, &result, configured), 0);
            // A configured id wins over the certificate's. With "0" the id comes from the
            // certificate even when its dates rule it out for the level: the expired row gives
            // 1234, the absent one 0.
            const int64_t expectedId = std::string(configured) == "42" ? 42 : (c.present != 0 ? 1234 : 0);
            EXPECT_EQ(result.agentId, expectedId);
            // Polling is asked for exactly when the level fell back to server authentication.
            EXPECT_EQ(result.pollingNeeded, c.level == COMM_LEVEL_SERVER_AUTH ? 1 : 0);
            EXPECT_EQ(cur_sec, c.level);
            EXPECT_EQ(default_server.securityLevel, c.level);
            // The default URL goes to the level's port (the client-authentication
            // port refuses this test's client, which has no certificate).
            const int agentCode = ping();
            if (c.level == COMM_LEVEL_SERVER_AUTH) {
                EXPECT_EQ(agentCode, AGENT_CODE_SUCCESS);
                EXPECT_EQ(lastListener(), "tls");
                EXPECT_EQ(server->requests().back().property("agentId"), std::to_string(expectedId));
            } else {
                EXPECT_EQ(agentCode, AGENT_CODE_NO_CONNECTION);
                EXPECT_EQ(lastListener(), "tls_client_auth");
            }
            // Each round calls init anew, so the communication of this one is closed first.
            closeHttpCommunication();
        }
    }
    CommInitResult result{};
    // 3 lies outside the known levels and is refused, not lowered to the nearest one.
    EXPECT_EQ(init(3, &result), AGENT_CODE_FAILURE);
}

// Walks the default URL through level changes with and without force. Replacing the URL by
// /elsewhere in between makes a rebuild visible: /qam comes back only if the URL was built again
// from the settings.
TEST_F(CommControl, LevelChangesRebuildTheDefaultUrlAndTheAgentId) {
    CommInitResult result{};
    ASSERT_EQ(init(COMM_LEVEL_HTTP, &result), 0);
    ASSERT_EQ(ping(), AGENT_CODE_SUCCESS);
    EXPECT_EQ(lastListener(), "plain");

    // Only the level and the id are filled in. Host, path and ports stay as init set them, since
    // the next ping reaches the TLS listener.
    HttpCommSettings change{};
    change.securityLevel = COMM_LEVEL_SERVER_AUTH;
    std::strcpy(change.agentId, "77");
    ASSERT_EQ(changeHttpCommSettings(&change), 0);
    EXPECT_EQ(cur_sec, COMM_LEVEL_SERVER_AUTH);
    ASSERT_EQ(ping(), AGENT_CODE_SUCCESS);
    EXPECT_EQ(lastListener(), "tls");
    EXPECT_EQ(server->requests().back().property("agentId"), "77");

    // Force alone rebuilds nothing at an https level ...
    nettest::UrlOwner elsewhere = nettest::urlOf(server->url("plain", "/elsewhere"));
    // Swaps the default URL while the level stays at server authentication; the settings still say
    // /qam.
    ASSERT_EQ(changeDefaultSettings(elsewhere.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    change = HttpCommSettings{};
    change.securityLevel = COMM_LEVEL_SERVER_AUTH;
    change.force = 1;
    ASSERT_EQ(changeHttpCommSettings(&change), 0);
    ASSERT_EQ(ping(), AGENT_CODE_SUCCESS);
    EXPECT_EQ(server->requests().back().path, "/elsewhere");
    // The change carried an empty agentId, which keeps the 77 set before.
    EXPECT_EQ(server->requests().back().property("agentId"), "77");
    // ... but rebuilds the http one.
    change.securityLevel = COMM_LEVEL_HTTP;
    change.force = 0;
    // This change of level rebuilds the URL by itself, so /elsewhere is put back on the next line
    // to give the forced change at an unchanged level something to undo.
    ASSERT_EQ(changeHttpCommSettings(&change), 0);
    ASSERT_EQ(changeDefaultSettings(elsewhere.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    change.force = 1;
    ASSERT_EQ(changeHttpCommSettings(&change), 0);
    ASSERT_EQ(ping(), AGENT_CODE_SUCCESS);
    EXPECT_EQ(server->requests().back().path, "/qam");

    // Force is still 1 here, yet an unknown level is refused and the current one stays.
    change.securityLevel = 5;
    EXPECT_EQ(changeHttpCommSettings(&change), AGENT_CODE_FAILURE);
    EXPECT_EQ(cur_sec, COMM_LEVEL_HTTP);
}

TEST_F(CommControl, AnEndpointStaysOnHttpsWhenTheToolkitLacksACaCertificate) {
    CommInitResult result{};
    ASSERT_EQ(init(COMM_LEVEL_SERVER_AUTH, &result), 0);
    hvtInfo.status = HVT_STATUS_NO_CA_CERT;
    // A copy of the default server keeps its host, port and security level; only the path differs,
    // which shows that the request used this endpoint and not the default.
    ServerEndpoint endpoint = default_server;
    std::strcpy(endpoint.uri, "/endpoint");
    EXPECT_EQ(ctrlHttpCommService(&endpoint, SCP_SERVICE_PING, nullptr, nullptr, nullptr, 5), AGENT_CODE_SUCCESS);
    // Exactly one request means that no attempt over http came before or after it.
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(lastListener(), "tls");
    EXPECT_EQ(server->requests().back().path, "/endpoint");
}

// The communication manager's part: exchanges under the read lock, level
// changes under the write lock.
TEST_F(CommControl, ThreadedExchangesWhileTheLevelChangesAndTwoClockSettingRepliesAtOnce) {
    CommInitResult result{};
    ASSERT_EQ(init(COMM_LEVEL_HTTP, &result), 0);
    // The pings' answer leaves the clock alone, so that it is still unset
    // when the two replies with code 6 arrive.
    server->setScenario(R"({"rules": [{"match": {"service": 4}, "answer": {"code": 6, "server_time": 1400000000000}},
                                      {"match": {"service": 1}, "answer": {"code": -4}}]})");
    Rwl* lock = nullptr;
    ASSERT_EQ(initRwl(&lock), 0);
    // 8 threads of 6 rounds make 48 pings, all running against the level switcher.
    constexpr int kThreads = 8;
    constexpr int kRounds = 6;
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    // 8 ping threads, 2 clock-setting threads and the switcher make 11 parties. The count must
    // match the threads started, or all of them wait here for good.
    std::barrier start(kThreads + 3);
    // One exchange under the read lock. The -1 for a lock that could not be taken is none of the
    // expected agent codes, so it is counted as a failure or among the others.
    auto exchange = [&](int service) {
        if (readLock(lock) != 0) return -1;
        const int r = ctrlHttpCommService(nullptr, service, nullptr, nullptr, nullptr, 10);
        releaseLock(lock);
        return r;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                // The server's code -4 maps to this agent code, so any other value means that an
                // exchange went wrong during a level change.
                if (exchange(SCP_SERVICE_PING) != AGENT_CODE_OBSOLETE_INVENTORY) ++failures;
            }
        });
    }
    std::atomic<int> synchronised{0};
    std::atomic<int> others{0};
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            const int r = exchange(SCP_SERVICE_SEND_PARAMETERS);
            // The conditional yields the atomic itself, so the increment reaches the counter
            // chosen.
            ++(r == AGENT_CODE_TIME_SYNCHRONISED ? synchronised : others);
        });
    }
    std::thread switcher([&] {
        start.arrive_and_wait();
        // Alternates 1, 0, 1 and so on. It starts at 1 because init chose the http level, so the
        // first pass is already a real change.
        for (int level = 1; !done.load(); level = 1 - level) {
            HttpCommSettings change{};
            change.securityLevel = level;
            if (writeLock(lock) != 0) break;
            if (changeHttpCommSettings(&change) != 0) ++failures;
            releaseLock(lock);
            // Sleeps after the lock is released, so that the exchanges get their turn between two
            // changes.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (auto& t : threads) t.join();
    // Set only after the exchanging threads have ended, so the level keeps changing for as long as
    // they run; the switcher would otherwise never leave its loop.
    done = true;
    switcher.join();
    EXPECT_EQ(failures.load(), 0);
    // Only the reply that finds the clock unset reports the synchronisation. The other one sets
    // the same time again and ends up among the others.
    EXPECT_EQ(synchronised.load(), 1);
    EXPECT_EQ(others.load(), 1);
    EXPECT_EQ(getZorAbsTimeWithOffset(0, nullptr), 1400000000);
    // All threads are joined by now, so nobody can still hold or want the lock.
    freeRwl(lock);
}

}  // namespace
