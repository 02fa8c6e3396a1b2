// The communication manager in this process against the stand-in server:
// its codes for the server's answers, the signed downloads, the local
// copies, the ports it refuses, and a settings change waiting for an
// exchange the server holds open.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <algorithm>
#include <thread>

#include "agent/cache/cache.h"
#include "agent/cache/prop_agent.h"
#include "agent/common/configuration/zor_conf.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/zor_abs_time.h"
#include "agent/main/comm_mgr.h"
#include "agent/main/daemon_handlers.h"
#include "agent/main/taskmgr.h"
#include "agent/net/http_comm.h"
#include "agent/net/scp_protocol.h"
#include "agent/net/toolkit/crypto_context.h"
#include "agent_sandbox.h"
#include "certs.h"
#include "dmr.h"
#include "standin_server.h"

namespace {

void setDir(char* global, const std::string& value) {
    std::memset(global, 0, ZOR_DIR_SIZE);
    std::strncpy(global, value.c_str(), ZOR_DIR_SIZE - 1);
}

class CommManager : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox = std::make_unique<qamtest::AgentSandbox>(qamtest::AgentSandboxOptions{.scanner = false});
        files = sandbox->root().tree().mkdirs("srv", 0700);
        server = std::make_unique<qamtest::StandinServer>(qamtest::StandinServerOptions{.files = files});
        configure({});

        const std::string props = sandbox->root().tree().write(
            "log.properties", qamtest::traceLogProperties(sandbox->root() / "/trace.log", sandbox->root() / "/errors.log"));
        ASSERT_EQ(DmrOpenToolkit(props.c_str()), 1);
        assignAgentComponentHandlers();

        downloads = sandbox->root().tree().mkdirs("downloads", 0700);
        setDir(tempDir, sandbox->root().tree().mkdirs("tmp/varq", 0700));
        setDir(cacheDir, sandbox->root().tree().mkdirs("data/cache", 0700));
        ASSERT_EQ(createCache(), 0);
        ASSERT_EQ(initZorAbsTime(), 0);
        ASSERT_EQ(init_taskmgr(), 0);

        // Downloads are checked against a key of the test's own.
        const std::string key = sandbox->root().tree() / "sign.pem";
        const std::string pub = sandbox->root().tree() / "sign.pub";
        qamtest::makeRsaKey(key, 2048);
        qamtest::openssl({"rsa", "-in", key, "-RSAPublicKey_out", "-out", pub});
        signingKey = key;
        qamtest::writeFile(sandbox->root() / ZOR_VERIFY_SETTINGS_FILE, "verification_key_file = " + pub + "\n", 0600);
        ASSERT_EQ(initZorRSAContext(QAM_BUILD_DIR "/brelok", 0), 0);
    }

    void TearDown() override {
        closeCommunication();
        disposeZorRSAContext();
        close_taskmgr();
        deleteCache();
        deleteConfigurationVariables();
        releaseAgentComponentHandlers();
        DmrCloseToolkit();
        for (char* global : {tempDir, cacheDir}) global[0] = '\0';
    }

    // The configuration with these keys changed, loaded.
    void configure(const std::map<std::string, std::string>& keys) {
        sandbox->writeConfig(qamtest::AgentSandboxOptions{.serverPort = server->plainPort(), .keys = keys});
        ASSERT_EQ(zor_conf_init(nullptr), ZOR_CONF_OK);
        const int loaded = loadConfFile(sandbox->confFile().c_str(), 0, 3);
        ASSERT_TRUE(loaded == ZOR_CONF_OK || loaded == ZOR_CONF_DEFAULTED) << loaded;
    }

    int start() {
        int polling = -1;
        const int rc = initCommunication(&polling);
        if (rc == 0) {
            EXPECT_EQ(polling, 0);
        }
        return rc;
    }

    int ping() {
        int needed = 1;
        return ctrlCommService(nullptr, SCP_SERVICE_PING, &needed, nullptr, 5);
    }

    std::string trace() const {
        const std::string path = sandbox->root() / "/trace.log";
        return qamtest::exists(path) ? qamtest::readFile(path) : "";
    }

    // A file served by the stand-in, signed with the test key or not.
    void serve(const std::string& name, const std::string& bytes, bool sign) {
        qamtest::writeFile(files + "/" + name, bytes, 0644);
        if (sign) qamtest::signFile(files + "/" + name, signingKey);
    }

    int fetchSigned(const std::string& remote) {
        ServerEndpoint ep{};
        std::strcpy(ep.host, "127.0.0.1");
        std::snprintf(ep.uri, sizeof ep.uri, "%s", remote.c_str());
        ep.port = static_cast<uint32_t>(server->plainPort());
        ep.sslPort = ep.port + 1;
        ep.sslAuthPort = ep.port + 2;
        char dir[1024];
        std::snprintf(dir, sizeof dir, "%s/", downloads.c_str());
        return zorGetSignedFile(&ep, dir, sizeof dir, ZOR_SIGNED_FROM_SERVER);
    }

    // The names in the download directory.
    std::vector<std::string> downloaded() const {
        std::vector<std::string> names;
        const qamtest::RunResult ls = qamtest::run({"/bin/ls", "-A", downloads});
        std::istringstream in(ls.out);
        for (std::string n; std::getline(in, n);) names.push_back(n);
        return names;
    }

    std::unique_ptr<qamtest::AgentSandbox> sandbox;
    std::unique_ptr<qamtest::StandinServer> server;
    std::string files, downloads, signingKey;
};

// The server's answers to a ping, as the commands see them.
TEST_F(CommManager, CodesOfTheServersAnswers) {
    struct Case {
        const char* name;
        const char* answer;  // the scenario's default answer
        int expected;
        int64_t agentStateAfter;
        const char* traced;
    };
    const Case cases[] = {
        {"ok", R"({"code": 0})", 0, 1, nullptr},
        {"clock first synchronised", R"({"code": 6})", ZOR_COMM_TIME_SYNCHRONISED, 1, nullptr},
        {"unknown agent", R"({"code": -1})", ZOR_COMM_UNKNOWN_AGENT, 0, nullptr},
        {"hardware rescan", R"({"code": 510})", 0, 1, "HW_RESET: "},
        {"failed outcome", R"({"outcome": 1, "code": 0})", AGENT_CODE_FAILURE, 1, nullptr},
        {"no new agent", R"({"code": -5})", AGENT_CODE_NO_NEW_AGENT, 1, nullptr},
    };
    ASSERT_EQ(start(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setValidTimeStatus(0);
        ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 1), 0);
        server->setScenario(std::string(R"({"default": )") + c.answer + "}");
        EXPECT_EQ(ping(), c.expected);
        ZorInt64 state = -1;
        ASSERT_EQ(getAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, &state), 0);
        EXPECT_EQ(state, c.agentStateAfter);
        if (c.traced != nullptr) {
            EXPECT_NE(trace().find(c.traced), std::string::npos);
        }
        EXPECT_EQ(sync_hw_scan_pending, 0);
    }
    // A ping that is not needed is not sent.
    server->clear();
    int notNeeded = 0;
    EXPECT_EQ(ctrlCommService(nullptr, SCP_SERVICE_PING, &notNeeded, nullptr, 5), ZOR_COMM_PING_NOT_NEEDED);
    EXPECT_TRUE(server->requests().empty());
    // No server: no connection.
    server.reset();
    EXPECT_EQ(ping(), AGENT_CODE_NO_CONNECTION);
}

// Signed downloads: only a file whose signature verifies is kept, under its
// own name and without its signature; a certificate may come unsigned, but
// never under the name of a signed file or over a file that is not one;
// names that are not plain are refused before any request.
TEST_F(CommManager, SignedDownloads) {
    ASSERT_EQ(start(), 0);
    const std::string certificate = qamtest::readFile(qamtest::TestPki(sandbox->root().tree() / "pki").caCert());
    serve("agent.tar", "the new agent", true);
    serve("installagent", "#!/bin/sh\n", true);
    serve("bad.tar", "changed after signing", true);
    qamtest::writeFile(files + "/bad.tar", "changed after signing!", 0644);
    serve("short.tar", "short signature", true);
    const std::string shortSig = qamtest::readFile(files + "/short.tar.sign2");
    qamtest::writeFile(files + "/short.tar.sign2", shortSig.substr(0, shortSig.size() - 1), 0644);
    serve("nosig.tar", "no signature at all", false);
    serve("cert.arm", certificate, false);
    serve("other.arm", "not a certificate", false);
    qamtest::writeFile(downloads + "/kept.bin", "a signed file of an earlier run", 0644);
    serve("kept.bin", certificate, false);

    struct Case {
        const char* remote;
        int expected;
        const char* stored;  // the file that must then hold the served bytes, or null
    };
    const Case cases[] = {
        {"agent.tar", 0, "agent.tar"},
        {"installagent", 0, "installagent"},
        {"bad.tar", 2, nullptr},
        {"short.tar", 2, nullptr},
        {"nosig.tar", 2, nullptr},
        {"Scert.arm", 0, "cert.arm"},
        {"Sother.arm", 2, nullptr},
        {"Sagent.tar", 2, nullptr},     // the name of a file verified in this run
        {"Sinstallagent", 2, nullptr},  // the installer is never taken unsigned
        {"Skept.bin", 2, nullptr},      // over a file that is no certificate
        {"../x", 2, nullptr},
        {"a/b", 2, nullptr},
        {"..", 2, nullptr},
        {"S..", 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        server->clear();
        EXPECT_EQ(fetchSigned(c.remote), c.expected);
        if (c.stored != nullptr) {
            const std::string served = c.remote[0] == 'S' ? std::string(c.remote + 1) : c.remote;
            EXPECT_EQ(qamtest::readFile(downloads + "/" + c.stored), qamtest::readFile(files + "/" + served));
        }
        if (std::string(c.remote).find('/') != std::string::npos || std::string(c.remote).find("..") == 0) {
            EXPECT_TRUE(server->requests().empty());
        }
    }
    std::vector<std::string> names = downloaded();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"agent.tar", "cert.arm", "installagent", "kept.bin"}));
    EXPECT_EQ(qamtest::readFile(downloads + "/kept.bin"), "a signed file of an earlier run");
    // The certificate taken unsigned cannot be run.
    struct stat st {};
    ASSERT_EQ(::stat((downloads + "/cert.arm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);

    // Other sources.
    char dir[1024];
    std::snprintf(dir, sizeof dir, "%s", downloads.c_str());
    ServerEndpoint ep{};
    std::strcpy(ep.uri, "local.cfg");
    EXPECT_EQ(zorGetSignedFile(&ep, dir, sizeof dir, 3), ZOR_COMM_FAILURE);
    char base[1024];
    ASSERT_EQ(getConfigurationValue(ZOR_CONF_AGENT_BASE_DIR, base, sizeof base), ZOR_CONF_OK);
    qamtest::writeFile(std::string(base) + "/stltmp/local.cfg", "local", 0644);
    EXPECT_EQ(zorGetSignedFile(&ep, dir, sizeof dir, ZOR_SIGNED_FROM_LOCAL_DIR), 0);
    EXPECT_EQ(qamtest::readFile(downloads + "/local.cfg"), "local");
    std::strcpy(ep.uri, "../local.cfg");
    EXPECT_EQ(zorMoveFile(&ep, dir, sizeof dir), ZOR_COMM_FAILURE);
}

class CommManagerThreaded : public CommManager {};

// A settings change waits until no exchange runs: here one the server holds
// open for two seconds.
TEST_F(CommManagerThreaded, SettingsChangeWaitsForAnExchangeHeldOpen) {
    ASSERT_EQ(start(), 0);
    server->setScenario(R"({"default": {"code": 0, "delay": 2}})");
    std::atomic<bool> pingDone{false};
    std::thread exchange([&] {
        EXPECT_EQ(ping(), 0);
        pingDone = true;
    });
    ASSERT_EQ(server->waitForRequests(1, 5000), 1u);
    const auto started = std::chrono::steady_clock::now();
    HttpCommSettings settings{};
    settings.securityLevel = 0;
    EXPECT_EQ(changeCommSettings(&settings), 0);
    EXPECT_TRUE(pingDone);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    exchange.join();
    EXPECT_EQ(ping(), 0);
}

// Ports: the plain or the secure port, and the client-authentication port,
// must be there; the certificate dates land in the agent cache.
TEST_F(CommManager, InitialisationRefusesMissingPorts) {
    struct Case {
        const char* port;
        const char* securePort;
        const char* clientAuthPort;
        int expected;
    };
    for (const Case& c : {Case{"0", "443", "9445", 0}, Case{"0", "0", "9445", 2}, Case{"9443", "443", "0", 2}}) {
        SCOPED_TRACE(std::string(c.port) + "/" + c.securePort + "/" + c.clientAuthPort);
        // The loader would refuse a port 0 itself: the values are set as "-set" sets them.
        ASSERT_EQ(setConfigurationValue(ZOR_CONF_PORT, c.port), ZOR_CONF_OK);
        ASSERT_EQ(setConfigurationValue(ZOR_CONF_SECURE_PORT, c.securePort), ZOR_CONF_OK);
        ASSERT_EQ(setConfigurationValue(ZOR_CONF_CLIENT_AUTH_SECURE_PORT, c.clientAuthPort), ZOR_CONF_OK);
        EXPECT_EQ(start(), c.expected);
        if (c.expected == 0) closeCommunication();
    }
    EXPECT_NE(trace().find("ERROR - Bad server port values"), std::string::npos);
}

}  // namespace
