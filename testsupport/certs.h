// Certificates and keys for TLS tests, made with the openssl command line in a
// directory of the test's tree: a CA, a server certificate for 127.0.0.1 and
// localhost, client certificates with a chosen subject and validity, PKCS#12
// bundles, and detached ".sign2" signatures. Passwords reach openssl through
// files of mode 0600, never through its arguments.
#pragma once

#include <string>
#include <vector>

namespace qamtest {

struct CertSpec {
    std::string cn;           // common name (required)
    std::string ou;           // organisational unit, empty: none
    std::string o;            // organisation, empty: none
    long notBeforeDays = -1;  // start of validity, days from now (negative: past)
    long notAfterDays = 365;  // end of validity, days from now
};

struct IssuedCert {
    std::string cert;  // PEM certificate
    std::string key;   // PEM private key (encrypted when a password was given)
};

class TestPki {
public:
    // Makes the CA and the server certificate in dir (created when missing).
    explicit TestPki(const std::string& dir);

    const std::string& dir() const { return dir_; }
    const std::string& caCert() const { return caCert_; }
    const std::string& caKey() const { return caKey_; }
    const IssuedCert& server() const { return server_; }

    // A client certificate signed by the CA (or by issuer, an intermediate
    // CA of issueCa), named name.pem and name.key.
    IssuedCert issueClient(const std::string& name, const CertSpec& wanted, const std::string& keyPassword = "",
                           const IssuedCert* issuer = nullptr);
    // An intermediate CA signed by the CA (or by issuer), named name.pem and name.key.
    IssuedCert issueCa(const std::string& name, const CertSpec& wanted, const IssuedCert* issuer = nullptr);
    // The certificate, its key and the CA in a PKCS#12 file name.p12 under password.
    std::string pkcs12(const std::string& name, const IssuedCert& cert, const std::string& password,
                       const std::string& keyPassword = "");
    // A PKCS#12 file at path: the certificate and its key under friendlyName,
    // the chain's certificates (PEM files, issuer first) after them, all
    // under password.
    std::string pkcs12File(const std::string& path, const std::string& friendlyName, const IssuedCert& cert,
                           const std::vector<std::string>& chain, const std::string& password);
    // Writes a password file of mode 0600 and returns its path.
    std::string passwordFile(const std::string& name, const std::string& password) const;

private:
    IssuedCert issue(const std::string& name, const CertSpec& wanted, const std::string& extensions,
                     const std::string& keyPassword, const IssuedCert* issuer = nullptr);
    std::string dir_, config_, caCert_, caKey_;
    IssuedCert server_;
    int files_ = 0;
};

// A new RSA private key of the given size (PEM) at path.
void makeRsaKey(const std::string& path, int bits);
// The PKCS#1 DER form of the key's public half.
std::string rsaPublicKeyDer(const std::string& keyPath);
// Writes file + ".sign2": the RSA PKCS#1 v1.5 signature of the file's digest
// (SHA-256 unless named: "sha1", "sha384", ...), SHA-256 being the form the agent checks.
void signFile(const std::string& file, const std::string& keyPath, const std::string& digest = "sha256");

// Runs openssl with the arguments; throws with its standard error when it fails.
std::string openssl(const std::vector<std::string>& args);

}  // namespace qamtest
