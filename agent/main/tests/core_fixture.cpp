/*
 * Builds the agent's core in the test process step by step and releases it in TearDown, largely in
 * reverse. The server is created before the configuration, which needs its port, and the directory
 * globals are set before buildDirs and the caches. Nearly all of this state is global to the
 * process, so TearDown has to leave it blank for the next test. Communication is closed only if a
 * test started it successfully.
 */
#include "core_fixture.h"

#include <cstdio>
#include <cstring>

#include "agent/cache/cache.h"
#include "agent/common/configuration/zor_conf.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/common/utility/zor_abs_time.h"
#include "agent/main/agent_main.h"
#include "agent/main/comm_mgr.h"
#include "agent/main/taskmgr.h"
#include "agent/net/toolkit/crypto_context.h"
#include "certs.h"
#include "dmr.h"

namespace qamtest {

namespace {

void setGlobal(char* global, const std::string& value) { std::snprintf(global, ZOR_DIR_SIZE, "%s", value.c_str()); }

}  // namespace

std::string pathOfLength(const std::string& base, size_t length) {
    std::string path = base;
    // A remainder of 201 is taken whole, since 200 would leave one character, enough for "/" but
    // not for a name. From 10 to 215 the components are 200 and 3: 10 + 201 + 4 = 215. A base that
    // already has length - 1 characters or more comes back unchanged.
    while (path.size() + 1 < length) {
        const size_t left = length - path.size() - 1;
        path += "/" + std::string(left > 200 && left - 200 > 1 ? 200 : left, 'd');
    }
    return path;
}

void AgentCoreTest::SetUp() {
    sandbox = std::make_unique<AgentSandbox>(sandboxOptions);
    files = sandbox->root().tree().mkdirs("srv", 0700);
    serverOptions.files = files;
    server = std::make_unique<StandinServer>(serverOptions);
    configure({});

    const std::string props = sandbox->root().tree().write(
        "log.properties", traceLogProperties(sandbox->root() / "/trace.log", sandbox->root() / "/errors.log"));
    ASSERT_EQ(DmrOpenToolkit(props.c_str()), 1);
    assignAgentComponentHandlers();

    setGlobal(baseDir, sandbox->baseDir());
    setGlobal(baseDataDir, sandbox->dataDir());
    ASSERT_EQ(buildDirs(), 0);
    ASSERT_EQ(createCache(), 0);
    ASSERT_EQ(initZorAbsTime(), 0);
    ASSERT_EQ(init_taskmgr(), 0);
    ASSERT_EQ(zor_system_init(), 0);
    // Started after zor_system_init, because its callback calls into that layer.
    reaper_ = std::make_unique<SigchldListener>([] { zor_child_exited(); });

    // Downloads are checked against a key of the test's own.
    signingKey = sandbox->root().tree() / "sign.pem";
    const std::string pub = sandbox->root().tree() / "sign.pub";
    makeRsaKey(signingKey, 2048);
    openssl({"rsa", "-in", signingKey, "-RSAPublicKey_out", "-out", pub});
    writeFile(sandbox->root() / ZOR_VERIFY_SETTINGS_FILE, "verification_key_file = " + pub + "\n", 0600);
    ASSERT_EQ(initZorRSAContext(brelokDir, 0), 0);
}

void AgentCoreTest::TearDown() {
    if (communication_) closeCommunication();
    disposeZorRSAContext();
    zor_system_shutdown();
    reaper_.reset();
    close_taskmgr();
    deleteCache();
    deleteConfigurationVariables();
    releaseAgentComponentHandlers();
    DmrCloseToolkit();
    // Emptied so that no later test works in the directories of a sandbox that is gone.
    for (char* global : {baseDir, baseDataDir, tempDir, cacheDir, keyDir, scannerDir, scannerDefaultDir, uploadDir,
                         brelokDir})
        global[0] = '\0';
}

// Starts again from sandboxOptions, so keys from an earlier call are not kept. The old variables
// are deleted before the new file is loaded.
void AgentCoreTest::configure(const std::map<std::string, std::string>& keys) {
    AgentSandboxOptions options = sandboxOptions;
    options.serverPort = server->plainPort();
    options.keys = keys;
    sandbox->writeConfig(options);
    deleteConfigurationVariables();
    ASSERT_EQ(zor_conf_init(nullptr), ZOR_CONF_OK);
    const int loaded = loadConfFile(sandbox->confFile().c_str(), 0, 3);
    ASSERT_TRUE(loaded == ZOR_CONF_OK || loaded == ZOR_CONF_DEFAULTED) << loaded;
}

int AgentCoreTest::startCommunication() {
    int polling = -1;
    const int rc = initCommunication(&polling);
    communication_ = rc == 0;
    return rc;
}

std::string AgentCoreTest::trace() const {
    const std::string path = sandbox->root() / "/trace.log";
    return exists(path) ? readFile(path) : "";
}

// Needs SetUp to have run, which creates both the directory and the key; signing comes after
// writing because it works on the finished file.
void AgentCoreTest::serve(const std::string& name, const std::string& bytes, bool sign) {
    writeFile(files + "/" + name, bytes, 0644);
    if (sign) signFile(files + "/" + name, signingKey);
}

}  // namespace qamtest
