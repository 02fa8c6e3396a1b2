// What the toolkit binding's tests share: the stand-ins' trees made by the
// build, the build's signing key, a look at what the process has mapped, and
// a fixture holding a crypto context in a QAM_ROOT sandbox.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "certs.h"
#include "qamtest.h"
#include "standin_server.h"

namespace toolkit_test {

// The stand-ins' toolkit directory (its lib/ holds the four libraries).
inline std::string toolkitDir() { return QAM_BUILD_DIR "/brelok"; }
// A tree with one faulty library: "no-free-epki" or "no-version".
inline std::string variantDir(const std::string& name) { return QAM_BUILD_DIR "/brelok-variants/" + name; }
// The private half of the build's signing key, or "" when a release key was named.
std::string signingKey();

// Whether a library of that file name is mapped into this process.
bool mapped(const std::string& fileName);
// The toolkit libraries among those mapped.
std::vector<std::string> mappedToolkitLibraries();

// A file of bytes from a fixed pseudo-random sequence.
std::string randomBytes(size_t size, unsigned seed);

// A crypto context from the stand-ins, made in SetUp (FIPS off) inside a
// QAM_ROOT sandbox and released in TearDown.
class CryptoContext : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    qamtest::QamRoot root;
};

// One test PKI for the whole test program (its CA and server certificate
// are made once), in a temporary tree removed at the program's end.
qamtest::TestPki& sharedPki();
// A client certificate of the shared PKI (issued by its CA, or by issuer)
// with a subject of the agent's kind and a validity in days from now, made
// once per name.
const qamtest::IssuedCert& agentCert(const std::string& name, const std::string& cn = "42",
                                     const std::string& ou = "VARQ AGENT", long notBeforeDays = -1,
                                     long notAfterDays = 365, const qamtest::IssuedCert* issuer = nullptr);

// openssl's view of a key database: whether password opens it (MAC and all
// bags), and the friendlyNames of its certificates in file order.
bool opensWith(const std::string& keyDb, const std::string& password);
std::vector<std::string> labelsOf(const std::string& keyDb, const std::string& password);

// The toolkit loaded from the stand-ins in a QAM_ROOT sandbox with a data
// directory, unloaded in TearDown.
class Keystore : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string keyDir() const { return dataDir + "/keydb"; }
    std::string keyDb() const { return keyDir() + "/key.kdb"; }

    qamtest::QamRoot root;
    std::string dataDir;
};

// What a TLS exchange through the secure socket stream saw: the open's
// result, the bytes read and the result that ended them (of the read, or of
// the write when that failed).
struct TlsExchange {
    int open = 0;
    std::string data;
    int end = 0;
};

// Connects to 127.0.0.1:port (through the CONNECT tunnel of the proxy at
// proxyPort when it is not 0), runs TLS over the socket stream, writes the
// request and reads until the stream ends or fails. readHook, when given,
// runs before the first read.
TlsExchange tlsExchange(int port, const std::string& request, int timeoutSec = 10, int proxyPort = 0,
                        const std::function<void()>& readHook = {});
// "GET path HTTP/1.0" with a Host header.
std::string getRequest(const std::string& path);

// A daemon's toolkit environment in a QAM_ROOT sandbox over a key database
// holding the shared CA (and an agent certificate when one is given), with
// the client stop pipe. TearDown closes the environment.
class TlsEnvironment : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Makes the key database and sets the environment up; its status.
    int start(const qamtest::IssuedCert* agent = nullptr, int fips = 0);
    // A stand-in central server with the shared PKI's certificates.
    static qamtest::StandinServerOptions serverOptions(const std::vector<std::string>& extraArgs = {});

    qamtest::QamRoot root;
    std::string dataDir;
    qamtest::TempTree files;
};

}  // namespace toolkit_test
