/*
 * Supplies the toolkit tests with repeatable data, shared certificates, openssl's view of a key
 * database and the bodies of their fixtures. Certificates and the PKI are made on first use and
 * kept for the whole process, while each fixture sets up and releases its own toolkit state.
 * tlsExchange stacks a TLS stream on a socket stream, through a proxy tunnel when asked, and
 * reports the outcome as values for the test to judge.
 */
#include "toolkit_test_util.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

#include "agent/common/utility/socket_if.h"
#include "agent/common/utility/stream.h"
#include "agent/net/toolkit/brelok_bind.h"
#include "agent/net/toolkit/brelok_env.h"
#include "agent/net/toolkit/crypto_context.h"
#include "agent/net/toolkit/keystore_manager.h"
#include "agent/net/toolkit/secure_socket.h"

namespace toolkit_test {

std::string signingKey() {
    const std::string key = QAM_BUILD_DIR "/signing/qam_sign_key.pem";
    return qamtest::exists(key) ? key : "";
}

std::vector<std::string> mappedToolkitLibraries() {
    // Holds whole lines of the maps file, and a library has one line per mapped segment, so the
    // same library can appear several times. The slash in the comparison makes the full file name
    // count, not just its ending.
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
    // The standard fixes the output of mt19937, so a seed gives the same bytes on every run.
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
    // Keyed by name alone: a second call with the same name returns the first certificate,
    // whatever its other arguments say. References handed out stay valid because a std::map does
    // not move its elements on insertion.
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
    // The label is what follows these 14 characters: in "    friendlyName: ca" the key is found at
    // 4, and the text from 18 on is "ca".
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

// HTTP/1.0 without keep-alive lets the server close after its reply, which ends the read loop of
// tlsExchange.
std::string getRequest(const std::string& path) { return "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"; }

namespace {

// Sends CONNECT over the socket stream and reads the reply head byte by
// byte, so that nothing of the TLS data after it is taken; its status.
int connectTunnel(Stream* socket, int port) {
    const std::string request = "CONNECT 127.0.0.1:" + std::to_string(port) + " HTTP/1.0\r\n\r\n";
    if (streamWriteAll(socket, request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size()))
        return 0;
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && socket->read(socket->handle, &c, 1, 0) == 1) head += c;
    // "HTTP/1.0 " takes nine characters, so the status starts at offset 9, and more than 12
    // characters ensure its three digits are there. A head cut shorter gives 0, which the caller
    // treats as a refused tunnel.
    return head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
}

}  // namespace

TlsExchange tlsExchange(int port, const std::string& request, int timeoutSec, int proxyPort,
                        const std::function<void()>& readHook) {
    TlsExchange out;
    const int connectPort = proxyPort != 0 ? proxyPort : port;
    Stream* socket = newSocketStream("127.0.0.1", 9, static_cast<uint16_t>(connectPort), timeoutSec);
    if (socket == nullptr || socket->open(socket->handle) != 0) {
        // -100 for a failed connection and -200 for a failed tunnel are set by this helper; other
        // values of open come from the TLS stream.
        out.open = -100;
        if (socket != nullptr) closeSocketStream(socket);
        return out;
    }
    if (proxyPort != 0 && connectTunnel(socket, port) != 200) {
        out.open = -200;
    } else {
        Stream* tls = newSecureSocketStream(socket);
        out.open = tls->open(tls->handle);
        if (out.open == 0) {
            const int written = tls->write(tls->handle, request.data(), static_cast<int>(request.size()), 0);
            if (written != static_cast<int>(request.size())) {
                out.end = written;
            } else {
                if (readHook) readHook();
                char buffer[4096];
                int n = 0;
                while ((n = tls->read(tls->handle, buffer, sizeof buffer, 0)) > 0) out.data.append(buffer, n);
                // 0 when the stream ended, negative when the read failed.
                out.end = n;
            }
            tls->close(tls->handle);
        }
        // Freed even when its open failed, while close above runs only after a successful open.
        // The TLS stream works through the socket, so it goes first.
        closeSecureSocketStream(tls);
    }
    socket->close(socket->handle);
    closeSocketStream(socket);
    return out;
}

void TlsEnvironment::SetUp() {
    ASSERT_EQ(initSocketIF(), 0);
    dataDir = root.tree().mkdirs("data", 0700);
}

void TlsEnvironment::TearDown() {
    // The reverse of the set-up: the environment closes while the socket layer is still there.
    closeBrelokEnvironment();
    closeSocketIF();
}

int TlsEnvironment::start(const qamtest::IssuedCert* agent, int fips) {
    root.tree().mkdirs("data/keydb", 0700);
    qamtest::writeFile(dataDir + "/keydb/cert.arm", qamtest::readFile(sharedPki().caCert()), 0644);
    if (agent != nullptr) {
        char version[256];
        // Loaded just to import the agent's certificate. The unload below runs whether or not the
        // import worked, so initBrelokEnvironment starts from an unloaded toolkit, as it does
        // without an agent certificate.
        if (loadBrelok(toolkitDir().c_str(), version, sizeof version) != 0) return -1;
        const std::string file = sharedPki().pkcs12File(files / "agent.p12", "varq agent certificate", *agent,
                                                        {sharedPki().caCert()}, "qorbvin");
        const bool imported = setupKeystore(dataDir.c_str()) == 0 && importClientCertificate(file.c_str(), "qorbvin") == 0;
        unloadBrelok();
        if (!imported) return -1;
    }
    return initBrelokEnvironment(toolkitDir().c_str(), dataDir.c_str(), fips);
}

qamtest::StandinServerOptions TlsEnvironment::serverOptions(const std::vector<std::string>& extraArgs) {
    qamtest::TestPki& pki = sharedPki();
    return {.cert = pki.server().cert, .key = pki.server().key, .ca = pki.caCert(), .extraArgs = extraArgs};
}

void CryptoContext::SetUp() { ASSERT_EQ(initZorRSAContext(toolkitDir().c_str(), 0), 0); }

void CryptoContext::TearDown() { disposeZorRSAContext(); }

}  // namespace toolkit_test
