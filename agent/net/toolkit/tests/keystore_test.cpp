// The agent's key database through the key-database operations and their
// manager, over the stand-in key-management library, with openssl as the
// oracle of what the files hold.
#include "agent/net/toolkit/keystore_manager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/common/trace/logger_setup.h"
#include "agent/common/utility/unix/linux/int64.h"
#include "agent/net/toolkit/brelok_bind.h"
#include "agent/net/toolkit/dusko.h"
#include "certs.h"
#include "process.h"
#include "qamtest.h"
#include "toolkit_test_util.h"

namespace {

using toolkit_test::agentCert;
using toolkit_test::labelsOf;
using toolkit_test::opensWith;
using toolkit_test::sharedPki;

// Files made by p12() hold the agent's certificate under this label, and the tests look for the
// same label in the database after an import.
constexpr const char* kAgentLabel = "varq agent certificate";

// An intermediate CA of the shared PKI, made once per name.
const qamtest::IssuedCert& intermediate(const std::string& name, long notBeforeDays = -1, long notAfterDays = 3650) {
    // The cache is keyed by name alone: a second call with the same name and other dates returns
    // the first certificate, so an expired one needs its own name. References stay valid because a
    // map does not move its elements.
    static std::map<std::string, qamtest::IssuedCert> made;
    auto it = made.find(name);
    if (it == made.end())
        it = made.emplace(name, sharedPki().issueCa(name, {.cn = "QAM Test " + name, .o = "QAM Test",
                                                         .notBeforeDays = notBeforeDays,
                                                         .notAfterDays = notAfterDays}))
                 .first;
    return it->second;
}

// The SHA-256 fingerprint of a PEM certificate, by openssl.
std::string fingerprint(const std::string& pem) {
    return qamtest::openssl({"x509", "-in", pem, "-noout", "-fingerprint", "-sha256"});
}

// The public key of a PEM certificate and of the key the agent's database
// holds under its label, both by openssl.
std::string certificatePublicKey(const std::string& pem) {
    return qamtest::openssl({"x509", "-in", pem, "-noout", "-pubkey"});
}

std::string databaseKeyPublicKey(const qamtest::TempTree& tree, const std::string& keyDb, const std::string& password) {
    // The password reaches openssl through a file. The key is written out unencrypted and its
    // public half is returned in the same PEM form as certificatePublicKey gives, so the two
    // strings can be compared directly. Both file names are fixed, so a later call on the same
    // tree overwrites them.
    const std::string pw = tree.write("db.pw", password + "\n", 0600);
    const std::string key = tree / "key.pem";
    qamtest::openssl({"pkcs12", "-in", keyDb, "-passin", "file:" + pw, "-nocerts", "-nodes", "-out", key});
    return qamtest::openssl({"pkey", "-in", key, "-pubout"});
}

// Tests put their inputs into the key directory, run setupKeystore and the manager calls, and then
// examine the resulting files with openssl. A set-up can be run repeatedly in one test, each run
// standing for a start of the agent.
class KeystoreTest : public toolkit_test::Keystore {
protected:
    // Drops a CA certificate for the next set-up.
    void drop(const std::string& pem) { qamtest::writeFile(keyDir() + "/cert.arm", qamtest::readFile(pem), 0644); }
    // Needed when a test places a file before the first set-up, which otherwise makes the
    // directory itself.
    void makeKeyDir() { root.tree().mkdirs("data/keydb", 0700); }
    // An agent key database file made by openssl.
    std::string p12(const std::string& name, const qamtest::IssuedCert& cert, const std::vector<std::string>& chain,
                    const std::string& password) {
        return sharedPki().pkcs12File(files.path() + "/" + name + ".p12", kAgentLabel, cert, chain, password);
    }

    // Source files and exports lie here, apart from the agent's data directory, so a set-up does
    // not come across them.
    qamtest::TempTree files;
};

TEST_F(KeystoreTest, SetUpFromNothingMakesADatabaseOfTheDefaultPasswordAndItsStash) {
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);
    EXPECT_TRUE(opensWith(keyDb(), "qorbvin"));
    // The second password differs in its last letter only, which shows that the check really
    // depends on the password.
    EXPECT_FALSE(opensWith(keyDb(), "qorbvim"));
    EXPECT_TRUE(labelsOf(keyDb(), "qorbvin").empty());
    const std::string stash = qamtest::readFile(keyDir() + "/key.sth");
    // The stash has a fixed length, whatever the length of the password in it.
    EXPECT_EQ(stash.size(), 129u);
    EXPECT_EQ(stash.find("qorbvin"), std::string::npos);  // masked
    char password[ZOR_KEYSTORE_PASSWORD_SIZE] = "";
    EXPECT_EQ(recoverStashPassword((keyDir() + "/key.sth").c_str(), password, sizeof password), 0);
    EXPECT_STREQ(password, "qorbvin");
    // Directories are open to the owner alone and files readable by the owner alone, the lock file
    // included.
    EXPECT_EQ(qamtest::modeOf(keyDir()), 0700);
    EXPECT_EQ(qamtest::modeOf(keyDir() + "/private"), 0700);
    EXPECT_EQ(qamtest::modeOf(keyDb()), 0600);
    EXPECT_EQ(qamtest::modeOf(keyDir() + "/key.sth"), 0600);
    EXPECT_EQ(qamtest::modeOf(keyDir() + "/.lock"), 0600);
    EXPECT_FALSE(qamtest::exists(keyDir() + "/cert.arm"));
    EXPECT_STREQ(getKeyRingFileName(), keyDb().c_str());

    // The next start opens it with the stashed password and changes nothing.
    const std::string before = qamtest::readFile(keyDb());
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);
    EXPECT_STREQ(zor_keyRingPasswd, "qorbvin");
    EXPECT_EQ(qamtest::readFile(keyDb()), before);
}

TEST_F(KeystoreTest, AStashOf128BytesFailsTheSetUp) {
    makeKeyDir();
    // The stash is built by hand: the password, then zeros up to 129 bytes, each byte combined
    // with 0xF5 by exclusive or. A padding zero is therefore stored as 0xF5, and the same
    // operation recovers the text.
    std::string stash(129, '\0');
    std::memcpy(stash.data(), "qorbvin", 7);
    for (char& c : stash) c = static_cast<char>(c ^ 0xF5);
    const std::string path = keyDir() + "/key.sth";
    qamtest::writeFile(path, stash.substr(0, 128), 0600);
    char password[ZOR_KEYSTORE_PASSWORD_SIZE];
    // The cut file still holds the whole password, and only its length is wrong. It is refused all
    // the same, and the set-up makes no database instead of falling back on the default password.
    EXPECT_EQ(recoverStashPassword(path.c_str(), password, sizeof password), -1);
    EXPECT_EQ(setupKeystore(dataDir.c_str()), -2);
    EXPECT_FALSE(qamtest::exists(keyDb()));

    // The same content at its full 129 bytes is accepted, so the missing byte alone caused the
    // failure above.
    qamtest::writeFile(path, stash, 0600);
    EXPECT_EQ(recoverStashPassword(path.c_str(), password, sizeof password), 0);
    EXPECT_STREQ(password, "qorbvin");
    EXPECT_EQ(setupKeystore(dataDir.c_str()), 0);
    EXPECT_TRUE(opensWith(keyDb(), "qorbvin"));
}

TEST_F(KeystoreTest, ADroppedCaCertificateIsTakenInOnceAndDeleted) {
    makeKeyDir();
    drop(sharedPki().caCert());
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);
    EXPECT_FALSE(qamtest::exists(keyDir() + "/cert.arm"));
    std::vector<std::string> labels = labelsOf(keyDb(), "qorbvin");
    ASSERT_EQ(labels.size(), 1u);
    // The label is a fixed prefix and a stamp of 14 characters.
    EXPECT_EQ(labels[0].rfind("VARQ_Certificate_", 0), 0u);
    EXPECT_EQ(labels[0].size(), std::strlen("VARQ_Certificate_") + 14);

    int present = 0;
    time_t start = 0, end = 0;
    ASSERT_EQ(extractServerCertificateInfo(&present, &start, &end), 0);
    EXPECT_EQ(present, 1);
    // openssl's dates of the CA, as seconds.
    const std::string dates = qamtest::openssl({"x509", "-in", sharedPki().caCert(), "-noout", "-startdate",
                                                "-enddate", "-dateopt", "iso_8601"});
    // Takes the 19 characters after "notBefore=" or "notAfter=", in the form "2030-01-31
    // 12:00:00", and converts them with timegm, since openssl prints UTC; mktime would shift them
    // by the local zone.
    auto secondsOf = [&](const std::string& key) {
        const size_t at = dates.find(key + "=");
        struct tm tm {};
        strptime(dates.substr(at + key.size() + 1, 19).c_str(), "%Y-%m-%d %H:%M:%S", &tm);
        return timegm(&tm);
    };
    EXPECT_EQ(start, secondsOf("notBefore"));
    EXPECT_EQ(end, secondsOf("notAfter"));
    // Reading the dates must leave no cert.arm behind, because the next set-up would take it for a
    // newly dropped certificate.
    EXPECT_FALSE(qamtest::exists(keyDir() + "/cert.arm"));

    // The same certificate again, and then none: still one entry.
    drop(sharedPki().caCert());
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);
    EXPECT_FALSE(qamtest::exists(keyDir() + "/cert.arm"));
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);
    // The labels are compared whole, stamp included, so the first entry was neither duplicated nor
    // replaced by a newer one.
    EXPECT_EQ(labelsOf(keyDb(), "qorbvin"), labels);
}

TEST_F(KeystoreTest, OfTwoCaCertificatesAddedASecondApartTheLaterIsTheNewest) {
    makeKeyDir();
    drop(sharedPki().caCert());
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);
    // The newest certificate is found by the stamp in its label. Waiting 1100 ms puts the second
    // addition into a later second, so the two stamps cannot be equal.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const qamtest::IssuedCert& second = intermediate("second-ca");
    drop(second.cert);
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);
    const std::vector<std::string> labels = labelsOf(keyDb(), "qorbvin");
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_GT(labels[1], labels[0]);

    // The order is fixed: create, init, open, work, close. The label search takes the raw database
    // handle, which is there only after openDb.
    Dusko* dusko = newDusko(keyDb().c_str(), "qorbvin");
    ASSERT_NE(dusko, nullptr);
    ASSERT_EQ(dusko->init(dusko->db), 0);
    ASSERT_EQ(dusko->openDb(dusko->db), 0);
    char label[ZOR_DSK_LABEL_SIZE];
    ASSERT_EQ(zor_dskGetMostRecentLabel(dusko->db->dbHandle, label), 0);
    EXPECT_EQ(label, labels[1]);
    const std::string exported = files.path() + "/newest.pem";
    ASSERT_EQ(dusko->extractCACertificate(dusko->db, exported.c_str()), 0);
    // The fingerprint shows that the export took the second certificate and not just any CA entry.
    EXPECT_EQ(fingerprint(exported), fingerprint(second.cert));
    EXPECT_EQ(qamtest::modeOf(exported), 0600);
    closeDusko(dusko);
}

TEST_F(KeystoreTest, ExportGivesMinusTwoWithoutACaLabelAndMinusOneForAnEmptyDatabase) {
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);  // empty
    Dusko* dusko = newDusko(keyDb().c_str(), "qorbvin");
    ASSERT_EQ(dusko->init(dusko->db), 0);
    ASSERT_EQ(dusko->openDb(dusko->db), 0);
    const std::string out = files.path() + "/out.pem";
    // The export gives -1 when the database has no entries at all. The manager's call on the same
    // database below reports -2.
    EXPECT_EQ(dusko->extractCACertificate(dusko->db, out.c_str()), -1);
    closeDusko(dusko);
    int present = 1;
    time_t start = 1, end = 1;
    EXPECT_EQ(extractServerCertificateInfo(&present, &start, &end), -2);

    // A database holding the agent's certificate alone (made by openssl).
    ::unlink(keyDb().c_str());
    ::unlink((keyDir() + "/key.sth").c_str());
    // The stash was removed too, so the set-up opens this file with the default password, under
    // which it is made here.
    p12("only-agent", agentCert("only-agent"), {}, "qorbvin");
    qamtest::writeFile(keyDb(), qamtest::readFile(files.path() + "/only-agent.p12"), 0600);
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);
    dusko = newDusko(keyDb().c_str(), "qorbvin");
    ASSERT_EQ(dusko->init(dusko->db), 0);
    ASSERT_EQ(dusko->openDb(dusko->db), 0);
    EXPECT_EQ(dusko->extractCACertificate(dusko->db, out.c_str()), -2);
    closeDusko(dusko);
    // Entries without a CA label are no error for the manager: it turns the export's -2 into
    // success with present 0 and both dates 0. Callers must look at present, not only at the
    // result.
    EXPECT_EQ(extractServerCertificateInfo(&present, &start, &end), 0);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
}

TEST_F(KeystoreTest, ThePasswordSettingProtectsANewDatabase) {
    root.tree().mkdirs("etc", 0755);
    // The comment line and the spaces around the equals sign are accepted. The value takes the
    // place of the built-in default before the new database is made.
    qamtest::writeFile(root / "/etc/qamkeydb.properties", "# the key database\nkeydb_password = s3cret-Pass\n", 0600);
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);
    EXPECT_STREQ(zor_keyRingDefaultPasswd, "s3cret-Pass");
    EXPECT_TRUE(opensWith(keyDb(), "s3cret-Pass"));
    EXPECT_FALSE(opensWith(keyDb(), "qorbvin"));
}

TEST_F(KeystoreTest, APasswordSettingOthersCanReadOrThatIsMalformedFailsTheSetUp) {
    root.tree().mkdirs("etc", 0755);
    // The first two cases have a valid text and fail on their mode alone; the others have a valid
    // mode and fail on the text. The length limit lies between the 20 characters here and the 19
    // accepted at the end.
    const struct {
        const char* what;
        unsigned mode;
        std::string text;
    } cases[] = {
        {"readable by the group", 0640, "keydb_password=abc\n"},
        {"readable by others", 0604, "keydb_password=abc\n"},
        {"20 characters", 0600, "keydb_password=" + std::string(20, 'x') + "\n"},
        {"empty", 0600, "keydb_password=\n"},
        {"unknown key", 0600, "keydb_pass=abc\n"},
        {"a comment after the value", 0600, "keydb_password=abc # x\n"},
        {"no value sign", 0600, "keydb_password\n"},
    };
    for (const auto& c : cases) {
        // The file remains from the case before, so its mode is also set explicitly and does not
        // depend on how an existing file is rewritten.
        qamtest::writeFile(root / "/etc/qamkeydb.properties", c.text, c.mode);
        ::chmod((root / "/etc/qamkeydb.properties").c_str(), c.mode);
        // A bad setting stops the set-up. It must not lead to a database under the default
        // password, so none may exist afterwards.
        EXPECT_EQ(setupKeystore(dataDir.c_str()), -2) << c.what;
        EXPECT_FALSE(qamtest::exists(keyDb())) << c.what;
    }
    // 19 characters are taken.
    qamtest::writeFile(root / "/etc/qamkeydb.properties", "keydb_password=" + std::string(19, 'x') + "\n", 0600);
    EXPECT_EQ(setupKeystore(dataDir.c_str()), 0);
    EXPECT_TRUE(opensWith(keyDb(), std::string(19, 'x')));
}

// With every trace on, the traces show the work but neither password.
TEST_F(KeystoreTest, NoPasswordReachesTheTraces) {
    const std::string common = root.tree().mkdirs("var/common");
    // Logging is configured before the first keystore call, so that the reading of the password
    // setting is traced as well.
    ASSERT_EQ(loggerConfiguration(qamtest::installLogProperties(root).c_str(), ZOR_LOG_MODE_DAEMON), 0);
    setZelvanCommonDir(common.c_str(), "trace", "error", "msg", ZOR_LOG_MODE_DAEMON);
    confTraceLevel("MAX");
    root.tree().mkdirs("etc", 0755);
    qamtest::writeFile(root / "/etc/qamkeydb.properties", "keydb_password = s3cret-Pass\n", 0600);
    makeKeyDir();
    drop(sharedPki().caCert());
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);
    const std::string file = p12("traced", agentCert("traced"), {sharedPki().caCert()}, "other-Pass1");
    int present = 0;
    ZorInt64 agentId = 0;
    char organization[256];
    time_t start = 0, end = 0;
    EXPECT_EQ(extractClientCertificateInfoFromFile(file.c_str(), "other-Pass1", &present, &agentId, organization,
                                                   sizeof organization, &start, &end),
              0);
    ASSERT_EQ(importClientCertificate(file.c_str(), "other-Pass1"), 0);
    // The failing path is run too, since a message about a wrong password is a likely place for
    // the password to appear.
    EXPECT_EQ(extractClientCertificateInfoFromFile(file.c_str(), "wrong-Pass2", &present, &agentId, organization,
                                                   sizeof organization, &start, &end),
              -3);
    // The logger is shut down before its file is read, so that the trace is complete.
    shutDownLogger();
    const std::string trace = qamtest::readFile(common + "/KWZ/logs/agent/trace/trace.log");
    // These two messages prove that the trace was on and reached this file. Without them, an empty
    // trace would pass the search for the passwords.
    EXPECT_NE(trace.find("The stash file is not present"), std::string::npos);
    EXPECT_NE(trace.find("The password provided is incorrect"), std::string::npos);
    for (const char* secret : {"s3cret-Pass", "other-Pass1", "wrong-Pass2"}) EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
}

// The agent's certificate as the check before an import reads it, from files
// made by openssl.
TEST_F(KeystoreTest, CertificateFactsOfKeyDatabaseFiles) {
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);
    const qamtest::IssuedCert& inter = intermediate("inter");
    const qamtest::IssuedCert& oldInter = intermediate("inter-expired", -30, -1);
    const std::string ca = sharedPki().caCert();
    // A wrong password gives -3 and an expired intermediate -4. A certificate that is not an
    // agent's, because its unit is not exactly "VARQ AGENT" or its common name is no 64-bit
    // number, gives 0 with present 0. An expired agent certificate still counts as present, so
    // callers must compare its dates. The largest number accepted is 9223372036854775807; one more
    // is refused.
    const struct {
        const char* what;
        qamtest::IssuedCert cert;
        std::vector<std::string> chain;
        std::string password;  // of the file
        std::string given;     // to the check
        int result, present;
        ZorInt64 agentId;
    } cases[] = {
        {"chain of three", agentCert("three", "42", "VARQ AGENT", -1, 365, &inter), {inter.cert, ca}, "qorbvin",
         "qorbvin", 0, 1, 42},
        {"chain of one", agentCert("one"), {}, "qorbvin", "qorbvin", 0, 1, 42},
        {"another password", agentCert("other-pw", "7"), {ca}, "other-Pass1", "other-Pass1", 0, 1, 7},
        {"wrong password", agentCert("other-pw", "7"), {ca}, "other-Pass1", "qorbvin", -3, 0, 0},
        {"expired intermediate", agentCert("old-inter", "42", "VARQ AGENT", -20, 365, &oldInter), {oldInter.cert, ca},
         "qorbvin", "qorbvin", -4, 0, 0},
        {"expired certificate", agentCert("expired", "42", "VARQ AGENT", -30, -1), {ca}, "qorbvin", "qorbvin", 0, 1,
         42},
        {"unit empty", agentCert("ou-empty", "42", ""), {ca}, "qorbvin", "qorbvin", 0, 0, 0},
        {"unit VARQ", agentCert("ou-varq", "42", "VARQ"), {ca}, "qorbvin", "qorbvin", 0, 0, 0},
        {"unit VARQ AGENTS", agentCert("ou-agents", "42", "VARQ AGENTS"), {ca}, "qorbvin", "qorbvin", 0, 0, 0},
        {"common name abc", agentCert("cn-abc", "abc"), {ca}, "qorbvin", "qorbvin", 0, 0, 0},
        {"common name past 64 bits", agentCert("cn-big", "9223372036854775808"), {ca}, "qorbvin", "qorbvin", 0, 0, 0},
        {"common name at 64 bits", agentCert("cn-max", "9223372036854775807"), {ca}, "qorbvin", "qorbvin", 0, 1,
         INT64_MAX},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each case its own file, "facts1", "facts2" and so on.
        const std::string file = p12("facts" + std::to_string(++n), c.cert, c.chain, c.password);
        // Starting at -1 shows that present is set to 0 on the failing results as well.
        int present = -1;
        ZorInt64 agentId = 0;
        char organization[256] = "unset";
        time_t start = 0, end = 0;
        EXPECT_EQ(extractClientCertificateInfoFromFile(file.c_str(), c.given.c_str(), &present, &agentId, organization,
                                                       sizeof organization, &start, &end),
                  c.result)
            << c.what;
        EXPECT_EQ(present, c.present) << c.what;
        // The other outputs are checked only when a certificate was found.
        if (c.present == 1) {
            EXPECT_EQ(agentId, c.agentId) << c.what;
            EXPECT_STREQ(organization, "QAM Test") << c.what;
            EXPECT_LT(start, end) << c.what;
        }
    }
}

TEST_F(KeystoreTest, AnImportCopiesTheChainAndTheKeyUnderTheAgentsPassword) {
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);
    const qamtest::IssuedCert& inter = intermediate("inter");
    const qamtest::IssuedCert& cert = agentCert("three", "42", "VARQ AGENT", -1, 365, &inter);
    // The file's password differs from the database's, so the key has to be encrypted anew on its
    // way in. Reading it back below with the database's password proves that.
    const std::string three = p12("import-three", cert, {inter.cert, sharedPki().caCert()}, "other-Pass1");

    ASSERT_EQ(importClientCertificate(three.c_str(), "other-Pass1"), 0);
    std::vector<std::string> labels = labelsOf(keyDb(), "qorbvin");
    ASSERT_EQ(labels.size(), 3u);
    // The issuer under the certificate label, the third member under an intermediate label ending in "_1".
    const std::string stamp = labels[0].substr(std::strlen("VARQ_Certificate_"));
    EXPECT_EQ(labels[0], "VARQ_Certificate_" + stamp);
    EXPECT_EQ(labels[1], "VARQ_Intermediate_" + stamp + "_1");
    EXPECT_EQ(labels[2], kAgentLabel);
    // Equal public keys show that the stored private key belongs to the certificate that was
    // imported.
    EXPECT_EQ(databaseKeyPublicKey(files, keyDb(), "qorbvin"), certificatePublicKey(cert.cert));
    int present = 0;
    ZorInt64 agentId = 0;
    char organization[256];
    time_t start = 0, end = 0;
    ASSERT_EQ(extractClientCertificateInfo(&present, &agentId, organization, sizeof organization, &start, &end), 0);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(agentId, 42);

    // The label is held: a second import fails and changes nothing.
    const std::string before = qamtest::readFile(keyDb());
    // An import never replaces an agent certificate: the old one has to be removed first. Equal
    // bytes show that no part of the chain was written before the refusal.
    EXPECT_EQ(importClientCertificate(three.c_str(), "other-Pass1"), -2);
    EXPECT_EQ(qamtest::readFile(keyDb()), before);
    // After removing the certificate it goes in again; its chain is there already.
    ASSERT_EQ(removeClientCertificate(), 0);
    // Removing is not repeatable: with no agent certificate left, the second call gives -2.
    EXPECT_EQ(removeClientCertificate(), -2);
    ASSERT_EQ(importClientCertificate(three.c_str(), "other-Pass1"), 0);
    // The labels equal those of the first import, stamps included, so the CA entries survived the
    // removal and were not added again.
    EXPECT_EQ(labelsOf(keyDb(), "qorbvin"), labels);

    // A chain of one is refused whole.
    ASSERT_EQ(removeClientCertificate(), 0);
    // The check before an import accepts such a file with result 0 and present 1, but the import
    // needs the issuer as well. Passing the check therefore does not mean that the import will
    // succeed.
    const std::string one = p12("import-one", agentCert("one"), {}, "qorbvin");
    const std::string withoutAgent = qamtest::readFile(keyDb());
    EXPECT_EQ(importClientCertificate(one.c_str(), "qorbvin"), -2);
    EXPECT_EQ(qamtest::readFile(keyDb()), withoutAgent);
    EXPECT_EQ(importClientCertificate(one.c_str(), "wrong"), -2);
}

TEST_F(KeystoreTest, AfterAFailedImportRestoreGivesBackTheFormerBytes) {
    makeKeyDir();
    drop(sharedPki().caCert());
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);
    const std::string first = p12("restore-first", agentCert("restore-first"), {sharedPki().caCert()}, "qorbvin");
    ASSERT_EQ(importClientCertificate(first.c_str(), "qorbvin"), 0);
    // This copy is independent of the keystore's own backup, so the restored file is not compared
    // with the backup it came from.
    const std::string saved = files.write("saved.kdb", qamtest::readFile(keyDb()), 0600);

    ASSERT_EQ(backupKeystore(), 0);
    EXPECT_EQ(qamtest::modeOf(keyDir() + "/key.kdb.bck"), 0600);
    // The backup comes first and the removal second. When the import then fails, the database has
    // already lost its certificate and only the backup still has it.
    ASSERT_EQ(removeClientCertificate(), 0);
    const std::string one = p12("restore-one", agentCert("one"), {}, "qorbvin");
    EXPECT_EQ(importClientCertificate(one.c_str(), "qorbvin"), -2);
    ASSERT_EQ(restoreKeystore(), 0);
    EXPECT_EQ(qamtest::run({"/usr/bin/cmp", saved, keyDb()}).exitCode, 0);
    // A restore uses the backup up. Removing a backup that is not there counts as success, so
    // callers may clean up without checking.
    EXPECT_FALSE(qamtest::exists(keyDir() + "/key.kdb.bck"));
    EXPECT_EQ(qamtest::modeOf(keyDb()), 0600);
    EXPECT_EQ(removeBackup(), 0);  // nothing left to remove
}

// An import with its backup, killed at any point, never leaves the agent
// without a key database that opens.
TEST_F(KeystoreTest, AnImportKilledAtRandomPointsLeavesADatabaseThatOpens) {
    makeKeyDir();
    drop(sharedPki().caCert());
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);
    const std::string files2[] = {p12("kill-a", agentCert("kill-a", "42"), {sharedPki().caCert()}, "qorbvin"),
                                  p12("kill-b", agentCert("kill-b", "43"), {sharedPki().caCert()}, "other-Pass1")};
    const char* passwords[] = {"qorbvin", "other-Pass1"};
    // The first round starts with an agent certificate in place, so that the child's first removal
    // has something to remove.
    ASSERT_EQ(importClientCertificate(files2[0].c_str(), passwords[0]), 0);
    // The fixed seed gives the same series of delays, 0 to 399 ms, on each run. Where in its work
    // the child is hit still varies.
    std::mt19937 random(19);
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no end, so the child never returns into the test and only the kill
            // stops it. It starts at 1, so the second file goes in first, and the two then
            // alternate.
            for (int i = 1;; ++i) {
                backupKeystore();
                // The same order as a real replacement: backup, removal, import, and a restore
                // only when the import fails after a successful removal. The backup is dropped
                // last.
                if (removeClientCertificate() == 0 && importClientCertificate(files2[i % 2].c_str(), passwords[i % 2]) != 0)
                    restoreKeystore();
                removeBackup();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // This must hold wherever the kill fell. Opening the file at all shows that no
        // half-written database was left under its name.
        ASSERT_TRUE(opensWith(keyDb(), "qorbvin")) << "round " << round;
        const std::vector<std::string> labels = labelsOf(keyDb(), "qorbvin");
        // The CA entry is not part of the exchange, so it must be there after every kill.
        EXPECT_EQ(labels[0].rfind("VARQ_Certificate_", 0), 0u) << "round " << round;
        // A kill between the removal and the import leaves the backup, which holds the certificate.
        if (labels.size() == 1 && qamtest::exists(keyDir() + "/key.kdb.bck")) {
            ASSERT_TRUE(opensWith(keyDir() + "/key.kdb.bck", "qorbvin"));
            ASSERT_EQ(restoreKeystore(), 0);
        }
    }
}

// The stand-in key-management library keeps a label to its certificate and
// leaves the database as it was when a change cannot be written.
TEST_F(KeystoreTest, TheKeyManagementStandInNeverLosesOrOverwritesAnEntry) {
    makeKeyDir();
    drop(sharedPki().caCert());
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);
    HVTKM_DB_HANDLE db = 0;
    ASSERT_EQ(brelok::HVTKM_OpenKeyDb(keyDb().c_str(), "qorbvin", &db), HVTKM_OK);
    // The handle starts as 1 to show that a failed open resets it to 0.
    HVTKM_DB_HANDLE refused = 1;
    EXPECT_EQ(brelok::HVTKM_OpenKeyDb(keyDb().c_str(), "qorbvim", &refused), HVTKM_ERR_BAD_PASSWORD);
    EXPECT_EQ(refused, 0);
    const std::string label = labelsOf(keyDb(), "qorbvin").at(0);
    // The library allocates the buffer, so the bytes are copied first and the buffer is then given
    // back through the library's own free.
    auto derOf = [&](const std::string& pem) {
        unsigned char* der = nullptr;
        size_t length = 0;
        EXPECT_EQ(brelok::HVTKM_Base64DecodeFileToBuf(pem.c_str(), &der, &length), HVTKM_OK);
        std::string out(reinterpret_cast<char*>(der), length);
        brelok::HVTKM_Free(der);
        return out;
    };
    const std::string ca = derOf(sharedPki().caCert());
    const std::string other = derOf(intermediate("second-ca").cert);
    auto store = [&](const std::string& der, const char* name) {
        return brelok::HVTKM_StoreCACert(db, reinterpret_cast<const unsigned char*>(der.data()), der.size(), name);
    };
    const std::string before = qamtest::readFile(keyDb());
    // The two refusals are distinct: a certificate already held may not come in again under
    // another label, and a label in use may not be given to another certificate. Neither touches
    // the file.
    EXPECT_EQ(store(ca, "another label"), HVTKM_ERR_ALREADY_PRESENT);
    EXPECT_EQ(store(other, label.c_str()), HVTKM_ERR_LABEL_IN_USE);
    EXPECT_EQ(qamtest::readFile(keyDb()), before);

    // A full disk: the write fails, the file and the open database stay as they were.
    EXPECT_EQ(qamtest::inChildWithFileSizeLimit(64, [&] { return store(other, "new label"); }), HVTKM_ERR_IO);
    EXPECT_EQ(qamtest::readFile(keyDb()), before);
    ASSERT_EQ(store(other, "new label"), HVTKM_OK);
    EXPECT_EQ(labelsOf(keyDb(), "qorbvin"), (std::vector<std::string>{label, "new label"}));
    EXPECT_EQ(qamtest::modeOf(keyDb()), 0600);

    // A private item whose key is not under the database's password is refused.
    const std::string file = p12("foreign-key", agentCert("foreign-key", "9"), {}, "other-Pass1");
    // The item comes from a database with another password, and fetching it does not change the
    // protection of its key. An import must therefore encrypt the key anew before the insert.
    HVTKM_DB_HANDLE source = 0;
    ASSERT_EQ(brelok::HVTKM_OpenKeyDb(file.c_str(), "other-Pass1", &source), HVTKM_OK);
    HVTKM_KEY_ITEM* item = nullptr;
    ASSERT_EQ(brelok::HVTKM_GetKeyItemByLabel(source, kAgentLabel, &item), HVTKM_OK);
    EXPECT_EQ(item->isPrivate, 1);
    EXPECT_EQ(brelok::HVTKM_InsertKeyItem(db, item), HVTKM_ERR_BAD_KEY_PASSWORD);
    // The item is freed before the database it was read from is closed.
    brelok::HVTKM_FreeKeyItem(item);
    brelok::HVTKM_CloseKeyDb(source);
    brelok::HVTKM_CloseKeyDb(db);
}

// The keystore lock holds off another process and another thread until the
// holder lets go.
TEST_F(KeystoreTest, TheKeystoreLockSerialisesProcessesAndThreads) {
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);
    // One pipe tells the child when to start, the other brings back the time at which it got the
    // lock.
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    // The other process is made before the lock is taken, as another program would be.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c = 0;
        // The child waits for this byte, which is sent only once the parent holds the lock, so its
        // attempt is sure to find the lock taken.
        if (::read(go[0], &c, 1) != 1) _exit(2);
        const int rc = lockKeystore();
        // The time is read after the lock call returns. The monotonic clock is common to both
        // processes, so the parent can compare this value with its own.
        const int64_t at = qamtest::monotonicMs();
        (void)!::write(done[1], &at, sizeof at);
        // _exit keeps the child from running the rest of the tests and the clean-up of the
        // parent's files. Code 1 means that the lock call failed, 2 that the start byte did not
        // come.
        _exit(rc == 0 ? 0 : 1);
    }
    ASSERT_EQ(lockKeystore(), 0);
    // The holder may lock again without blocking itself, but must then unlock as many times as it
    // locked.
    ASSERT_EQ(lockKeystore(), 0);  // again by its holder
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    // Zero means that the thread does not have the lock yet.
    std::atomic<int64_t> threadAt{0};
    std::thread other([&] {
        zor::KeystoreLock lock;
        threadAt = qamtest::monotonicMs();
    });
    // Gives the thread time to reach the lock; without the wait, a zero might only mean that it
    // had not started.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(threadAt.load(), 0);
    // The first unlock only takes the count from two to one, so the thread must go on waiting.
    ASSERT_EQ(unlockKeystore(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(threadAt.load(), 0);  // still held once
    // Read before the last unlock, so any later holder must show an equal or later time. Read
    // afterwards, it could be later than the time of a waiter that was let in at once.
    const int64_t releasedAt = qamtest::monotonicMs();
    ASSERT_EQ(unlockKeystore(), 0);
    other.join();
    EXPECT_GE(threadAt.load(), releasedAt);
    int64_t childAt = 0;
    // This read blocks until the child has had the lock and written its time. The thread and the
    // child may get the lock in either order; both are compared only with the release.
    ASSERT_EQ(::read(done[0], &childAt, sizeof childAt), static_cast<ssize_t>(sizeof childAt));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GE(childAt, releasedAt);
    for (int fd : {go[0], go[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
