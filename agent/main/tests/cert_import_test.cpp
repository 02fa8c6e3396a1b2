// The client certificate import over the stand-in toolkit, with key
// databases made by openssl: the rows of "-innerimpcert" as the built
// program reports them, failures of the key database steps, the password's
// way (never an argument of the import, never traced), the switch to client
// authentication in the daemon and without one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent/common/configuration/zor_conf.h"
#include "agent/common/utility/directories.h"
#include "agent/main/cert_import.h"
#include "agent/net/toolkit/brelok_bind.h"
#include "agent/net/toolkit/keystore_manager.h"
#include "certs.h"
#include "core_fixture.h"
#include "process.h"
#include "toolkit_test_util.h"

namespace {

using qamtest::AgentSandbox;
using toolkit_test::sharedPki;

constexpr const char* kLabel = "varq agent certificate";
constexpr const char* kPassword = "Imp0rt-pw";

// A key database file holding cert (and the CA after it) under password.
std::string keyDbFile(const qamtest::TempTree& tree, const std::string& name, const qamtest::IssuedCert& cert,
                      const std::string& password = kPassword, std::vector<std::string> chain = {}) {
    if (chain.empty()) chain = {sharedPki().caCert()};
    return sharedPki().pkcs12File(tree / (name + ".p12"), kLabel, cert, chain, password);
}

// An agent certificate of the test PKI, made once per name.
const qamtest::IssuedCert& cert(const std::string& name, const std::string& cn, long notBefore = -1,
                                long notAfter = 365, const std::string& o = "QAM Test",
                                const qamtest::IssuedCert* issuer = nullptr) {
    static std::map<std::string, qamtest::IssuedCert> made;
    auto it = made.find(name);
    if (it == made.end())
        it = made.emplace(name, sharedPki().issueClient(name, {.cn = cn, .ou = "VARQ AGENT", .o = o,
                                                               .notBeforeDays = notBefore, .notAfterDays = notAfter},
                                                        "", issuer))
                 .first;
    return it->second;
}

const qamtest::IssuedCert& expiredIntermediate() {
    static const qamtest::IssuedCert ca =
        sharedPki().issueCa("old-inter", {.cn = "QAM Test old", .o = "QAM Test", .notBeforeDays = -30, .notAfterDays = -2});
    return ca;
}

// ---- The import in this process ----

class CertImport : public qamtest::AgentCoreTest {
protected:
    void SetUp() override {
        AgentCoreTest::SetUp();
        configure({{"organization", "QAM Test"}, {"agentid", "42"}, {"security_level", "1"}});
        char version[256];
        ASSERT_EQ(loadBrelok(brelokDir, version, sizeof version), 0);
        ASSERT_EQ(setupKeystore(baseDataDir), 0);
    }
    void TearDown() override {
        setImportKeystoreSteps(nullptr);
        unloadBrelok();
        AgentCoreTest::TearDown();
    }
    // The agent's own certificate: its id and end, {0, 0} when it has none.
    std::pair<ZorInt64, time_t> own() const {
        int present = 0;
        ZorInt64 id = 0;
        char organization[256];
        time_t start = 0, end = 0;
        EXPECT_EQ(extractClientCertificateInfo(&present, &id, organization, sizeof organization, &start, &end), 0);
        return present != 0 ? std::pair{id, end} : std::pair<ZorInt64, time_t>{0, 0};
    }

    qamtest::TempTree tree;
};

int failing() { return -1; }
int failingImport(const char*, const char*) { return -2; }

// Every key database step that fails after the backup puts the agent's
// certificate back; the input file stays.
TEST_F(CertImport, FailedStepsKeepTheFormerCertificate) {
    const std::string first = keyDbFile(tree, "first", cert("first", "42", -2, 300));
    ASSERT_EQ(impCert(first.c_str(), kPassword), IMPCERT_OK);
    EXPECT_FALSE(qamtest::exists(first));
    const auto before = own();
    ASSERT_EQ(before.first, 42);

    struct Case {
        const char* what;
        ImportKeystoreSteps steps;
        int result;
    };
    const Case cases[] = {
        {"removal fails", {backupKeystore, failing, importClientCertificate, restoreKeystore, removeBackup},
         IMPCERT_FAILURE},
        {"import fails", {backupKeystore, removeClientCertificate, failingImport, restoreKeystore, removeBackup},
         IMPCERT_IMPORT_FAILED},
        {"backup fails", {failing, removeClientCertificate, importClientCertificate, restoreKeystore, removeBackup},
         IMPCERT_FAILURE},
    };
    const std::string newer = keyDbFile(tree, "newer", cert("newer", "42", -1, 365));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setImportKeystoreSteps(&c.steps);
        EXPECT_EQ(impCert(newer.c_str(), kPassword), c.result);
        EXPECT_EQ(own(), before);
        EXPECT_TRUE(qamtest::exists(newer));
    }
    setImportKeystoreSteps(nullptr);
    EXPECT_EQ(impCert(newer.c_str(), kPassword), IMPCERT_OK);
    EXPECT_GT(own().second, before.second);
}

// A reload whose communication change fails leaves the configuration as it was.
TEST_F(CertImport, ReloadThatCannotChangeTheCommunicationRestoresTheConfiguration) {
    configure({{"organization", "QAM Test"}, {"agentid", "0"}, {"security_level", "1"}});
    const std::string file = keyDbFile(tree, "reload", cert("reload", "77"));
    ASSERT_EQ(impCert(file.c_str(), kPassword), IMPCERT_OK);
    EXPECT_EQ(reloadConfiguration(), RELOAD_FAILURE);  // no communication layer in this process
    const std::string restored = qamtest::readFile(sandbox->confFile());
    EXPECT_NE(restored.find("security_level = 1\n"), std::string::npos) << restored;
    EXPECT_NE(restored.find("agentid = 0"), std::string::npos) << restored;
    EXPECT_EQ(restored.find("agentid = 77"), std::string::npos) << restored;
    char level[16];
    ASSERT_EQ(getConfigurationValue(ZOR_CONF_SECURITY_LEVEL, level, sizeof level), ZOR_CONF_OK);
    EXPECT_STREQ(level, "1");

    // Without a daemon the command line writes what the reload would.
    EXPECT_EQ(offlineSSLReload(), 0);
    const std::string after = qamtest::readFile(sandbox->confFile());
    EXPECT_NE(after.find("security_level = 2\n"), std::string::npos) << after;
    EXPECT_NE(after.find("agentid = 77\n"), std::string::npos) << after;
}

// ---- The built program ----

// A sandbox whose agent runs at level 1 with the test PKI's CA dropped
// beside its key database, and the program installed where "-impcert"
// re-executes it.
struct ImportBox {
    explicit ImportBox(const std::string& agentId = "42", int level = 1)
        : box({.securityLevel = level, .keys = {{"organization", "QAM Test"}, {"agentid", agentId}}}) {
        box.installProgram();
        qamtest::writeFile(box.dataDir() + "/keydb/cert.arm", qamtest::readFile(sharedPki().caCert()), 0644);
    }
    std::string config() const { return qamtest::readFile(box.confFile()); }

    AgentSandbox box;
    qamtest::TempTree tree;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CertImportProgram, RowsOfTheImport) {
    ImportBox b;
    // The key database is set up by the daemon's first start.
    ASSERT_EQ(b.box.run({"-g"}).exitCode, 0);
    ASSERT_EQ(b.box.stopDaemon().exitCode, 5);

    const qamtest::IssuedCert& expiredChain = cert("chain-expired", "42", -1, 365, "QAM Test", &expiredIntermediate());
    struct Row {
        const char* what;
        std::string file;
        const char* password;
        int exitCode;
        const char* message;
        bool fileStays;
    };
    const Row rows[] = {
        {"wrong password", keyDbFile(b.tree, "pw", cert("row", "42")), "wrong", 32, "VIVAR035E The import failed.",
         true},
        {"other organisation", keyDbFile(b.tree, "org", cert("org", "42", -1, 365, "Other Org")), kPassword, 31,
         "VIVAR034E The import failed bacause the certificate organization name", true},
        {"other agent id", keyDbFile(b.tree, "id", cert("id", "43")), kPassword, 30,
         "VIVAR032E The import failed because the certificate agent ID is different", true},
        {"expired", keyDbFile(b.tree, "expired", cert("expired", "42", -30, -1)), kPassword, 33,
         "VIVAR037E The import failed because the system time is out of the validity range", true},
        {"chain expired",
         keyDbFile(b.tree, "chain", expiredChain, kPassword, {expiredIntermediate().cert, sharedPki().caCert()}),
         kPassword, 55, "VIVAR057E The certificate was not imported because at least one certificate in the chain",
         true},
        {"success", keyDbFile(b.tree, "ok", cert("ok", "42", -1, 365)), kPassword, 0,
         "VIVAR010I The command has successfully executed.", false},
        {"older", keyDbFile(b.tree, "older", cert("older", "42", -2, 300)), kPassword, 37,
         "VIVAR041W The certificate import failed because an equal or more recent certificate already exists.", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const qamtest::RunResult run = b.box.run({"-innerimpcert", r.file, r.password});
        EXPECT_EQ(run.exitCode, r.exitCode) << run.out;
        EXPECT_TRUE(has(run.out, r.message)) << run.out;
        EXPECT_EQ(qamtest::exists(r.file), r.fileStays);
    }
    // No daemon ran: the command line itself moved the agent to client
    // authentication.
    EXPECT_TRUE(has(b.config(), "security_level = 2\n")) << b.config();
    const std::string traces = qamtest::readFile(b.box.traceFile(true));
    EXPECT_FALSE(has(traces, kPassword));
}

// Polls /proc/<pid>/cmdline until the process ends: every text it showed.
std::vector<std::string> watchCommandLine(pid_t pid, int* status) {
    std::vector<std::string> seen;
    const int64_t deadline = qamtest::monotonicMs() + 60000;
    for (;;) {
        const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
        if (qamtest::exists(path)) {
            std::string text = qamtest::readFile(path);
            for (char& c : text)
                if (c == '\0') c = ' ';
            if (seen.empty() || seen.back() != text) seen.push_back(text);
        }
        const pid_t done = ::waitpid(pid, status, WNOHANG);
        if (done == pid || qamtest::monotonicMs() > deadline) return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// "-impcert" asks the running daemon to reload: the agent moves to client
// authentication and adopts the certificate's id; the password is read from
// standard input and is in no argument list and no trace.
TEST(CertImportProgram, ImportMovesTheDaemonToClientAuthentication) {
    ImportBox b("0");
    ASSERT_EQ(b.box.run({"-g"}).exitCode, 0);
    const std::string file = keyDbFile(b.tree, "agent", cert("adopted", "4242"));

    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    auto env = qamtest::mergedEnvironment(b.box.environment());
    const pid_t pid = qamtest::spawnInOwnGroup({AgentSandbox::program(), "-impcert", file}, env, "", in[0], -1, -1);
    ::close(in[0]);
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string line = std::string(kPassword) + "\n";
        EXPECT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(in[1]);
    });
    int status = 0;
    const std::vector<std::string> seen = watchCommandLine(pid, &status);
    feeder.join();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    bool reexecuted = false;
    for (const std::string& text : seen) {
        EXPECT_FALSE(has(text, kPassword)) << text;
        reexecuted = reexecuted || has(text, "-innerimpcert " + file);
    }
    EXPECT_TRUE(reexecuted);
    EXPECT_FALSE(qamtest::exists(file));
    EXPECT_TRUE(has(b.config(), "security_level = 2\n")) << b.config();
    EXPECT_TRUE(has(b.config(), "agentid = 4242\n")) << b.config();
    for (const bool cli : {true, false}) EXPECT_FALSE(has(qamtest::readFile(b.box.traceFile(cli)), kPassword));
    EXPECT_EQ(b.box.stopDaemon().exitCode, 5);

    // A password given as an argument still works, and leaves the argument list.
    const std::string second = keyDbFile(b.tree, "second", cert("second", "4242", 0, 400));
    ASSERT_EQ(b.box.run({"-g"}).exitCode, 0);
    const pid_t again =
        qamtest::spawnInOwnGroup({AgentSandbox::program(), "-impcert", second, kPassword}, env, "", -1, -1, -1);
    for (const std::string& text : watchCommandLine(again, &status)) {
        if (has(text, "-innerimpcert")) {
            EXPECT_FALSE(has(text, kPassword)) << text;
        }
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(qamtest::exists(second));
    EXPECT_EQ(b.box.stopDaemon().exitCode, 5);
}

TEST(CertImportProgram, SecurityReloadWithPlainCommunication) {
    ImportBox b("42", 0);
    ASSERT_EQ(b.box.run({"-g"}).exitCode, 0);
    const qamtest::RunResult r = b.box.run({"-sslreload"});
    EXPECT_EQ(r.exitCode, 59);
    EXPECT_TRUE(has(r.out, "VIVAR061W This option is not valid when plain communication is used.")) << r.out;
    EXPECT_TRUE(has(b.config(), "security_level = 0\n"));
    EXPECT_EQ(b.box.stopDaemon().exitCode, 5);
}

}  // namespace
