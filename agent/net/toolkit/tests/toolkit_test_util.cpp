#include "toolkit_test_util.h"

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

#include "agent/net/toolkit/brelok_bind.h"
#include "agent/net/toolkit/crypto_context.h"

namespace toolkit_test {

std::string signingKey() {
    const std::string key = QAM_BUILD_DIR "/signing/qam_sign_key.pem";
    return qamtest::exists(key) ? key : "";
}

std::vector<std::string> mappedToolkitLibraries() {
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        for (const char* name : {HVT_SSL_LIB_NAME, HVT_KM_LIB_NAME, HVT_KJNI_LIB_NAME, YRM_LIB_NAME})
            if (line.size() > std::string(name).size() && line.ends_with(std::string("/") + name)) found.push_back(line);
    return found;
}

bool mapped(const std::string& fileName) {
    for (const std::string& line : mappedToolkitLibraries())
        if (line.ends_with("/" + fileName)) return true;
    return false;
}

std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(gen() & 0xff);
    return bytes;
}

qamtest::TestPki& sharedPki() {
    static qamtest::TempTree tree;  // outlives pki, which it holds
    static qamtest::TestPki pki(tree.path() + "/pki");
    return pki;
}

const qamtest::IssuedCert& agentCert(const std::string& name, const std::string& cn, const std::string& ou,
                                     long notBeforeDays, long notAfterDays, const qamtest::IssuedCert* issuer) {
    static std::map<std::string, qamtest::IssuedCert> made;
    auto it = made.find(name);
    if (it == made.end())
        it = made.emplace(name, sharedPki().issueClient(name, {.cn = cn, .ou = ou, .o = "QAM Test",
                                                               .notBeforeDays = notBeforeDays,
                                                               .notAfterDays = notAfterDays},
                                                        "", issuer))
                 .first;
    return it->second;
}

bool opensWith(const std::string& keyDb, const std::string& password) {
    qamtest::TempTree tree;
    const std::string pw = tree.write("pw", password + "\n", 0600);
    const qamtest::RunResult r = qamtest::run(
        {"/usr/bin/openssl", "pkcs12", "-in", keyDb, "-passin", "file:" + pw, "-noout"});
    return r.exitCode == 0;
}

std::vector<std::string> labelsOf(const std::string& keyDb, const std::string& password) {
    qamtest::TempTree tree;
    const std::string pw = tree.write("pw", password + "\n", 0600);
    const std::string out =
        qamtest::openssl({"pkcs12", "-in", keyDb, "-passin", "file:" + pw, "-info", "-nokeys"});
    std::vector<std::string> labels;
    std::istringstream lines(out);
    const std::string key = "friendlyName: ";
    for (std::string line; std::getline(lines, line);)
        if (const size_t at = line.find(key); at != std::string::npos) labels.push_back(line.substr(at + key.size()));
    return labels;
}

void Keystore::SetUp() {
    char version[256];
    ASSERT_EQ(loadBrelok(toolkitDir().c_str(), version, sizeof version), 0);
    dataDir = root.tree().mkdirs("data", 0700);
}

void Keystore::TearDown() { unloadBrelok(); }

void CryptoContext::SetUp() { ASSERT_EQ(initZorRSAContext(toolkitDir().c_str(), 0), 0); }

void CryptoContext::TearDown() { disposeZorRSAContext(); }

}  // namespace toolkit_test
