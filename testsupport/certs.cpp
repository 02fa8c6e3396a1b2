/*
 * Builds a throwaway certificate authority in a directory by running the openssl command line, one
 * process per step. The constructor lays down the configuration, database and serial file, then
 * makes the CA; later certificates come from one routine that creates a key, a request and a
 * signed certificate in that order. Bundles and signatures are made from the resulting files, so
 * callers pass paths around, not key material. A counter in the object numbers password and chain
 * files to keep their names apart. A failing openssl run surfaces as an exception.
 */
#include "certs.h"

#include "qamtest.h"

#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace qamtest {

namespace {

const char* kOpenssl = "/usr/bin/openssl";

// The CA's openssl configuration: a database of its own, any subject, and the
// extensions of the three kinds of certificate.
const char* kConfig = R"([ ca ]
default_ca = qam_ca

[ qam_ca ]
database = @DIR@/index.txt
new_certs_dir = @DIR@/issued
serial = @DIR@/serial
default_md = sha256
policy = policy_any
unique_subject = no
email_in_dn = no
copy_extensions = none

[ policy_any ]
organizationName = optional
organizationalUnitName = optional
commonName = supplied

[ req ]
distinguished_name = req_dn
prompt = no

[ req_dn ]
CN = unused

[ ca_ext ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[ server_ext ]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost

[ client_ext ]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = clientAuth
)";

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a/b" becomes "a\/b" and the scan goes on at "b". The searched text must not
// be empty, or the loop would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
}

// A subject for -subj: "/" and "+" in values are escaped.
std::string subjectOf(const CertSpec& wanted) {
    auto esc = [](const std::string& v) { return replaceAll(replaceAll(v, "/", "\\/"), "+", "\\+"); };
    std::string s;
    // Empty parts are left out, while the common name is written regardless because policy_any
    // demands it. {.cn = "a/b", .o = "X"} gives "/O=X/CN=a\/b".
    if (!wanted.o.empty()) s += "/O=" + esc(wanted.o);
    if (!wanted.ou.empty()) s += "/OU=" + esc(wanted.ou);
    return s + "/CN=" + esc(wanted.cn);
}

// The moment that many days from now, in UTC as the trailing Z says. -1 gives this time of day
// yesterday, which makes a certificate valid at once.
std::string asn1Time(long days) {
    time_t t = time(nullptr) + days * 86400;
    tm g;
    gmtime_r(&t, &g);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &g);
    return buf;
}

}  // namespace

// The arguments start with the subcommand, which is the one argument quoted in the error text.
// Standard output is returned as it came, and rsaPublicKeyDer relies on that for its binary
// result.
std::string openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kOpenssl};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run(argv, {.timeoutSeconds = 120});
    if (r.exitCode != 0) throw std::runtime_error("openssl " + args.at(0) + " failed: " + r.err);
    return r.out;
}

TestPki::TestPki(const std::string& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_ + "/issued");
    config_ = dir_ + "/ca.cnf";
    writeFile(config_, replaceAll(kConfig, "@DIR@", dir_), 0600);
    // "openssl ca" needs both files before its first run: an empty database is a valid start, and
    // the serial is read as hexadecimal and advanced with each certificate.
    writeFile(dir_ + "/index.txt", "", 0600);
    writeFile(dir_ + "/serial", "1000\n", 0600);
    caCert_ = dir_ + "/ca.pem";
    caKey_ = dir_ + "/ca.key";
    // The CA signs itself through "req -x509", so it takes no entry in the database. -nodes leaves
    // its key unencrypted, which lets issue() sign without a password.
    openssl({"req", "-config", config_, "-x509", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey_,
             "-out", caCert_, "-days", "3650", "-subj", "/O=QAM Test/CN=QAM Test CA", "-extensions", "ca_ext"});
    // Has to come last, as issue() needs the configuration, the database and the CA's certificate
    // and key.
    server_ = issue("server", {.cn = "localhost", .o = "QAM Test"}, "server_ext", "");
}

// The newline ends the password: openssl takes the first line of a "file:" source.
std::string TestPki::passwordFile(const std::string& name, const std::string& password) const {
    std::string path = dir_ + "/" + name;
    writeFile(path, password + "\n", 0600);
    return path;
}

// Key, request, certificate: each step reads the file the one before wrote. The extensions
// argument names a section of the configuration, and copy_extensions = none keeps anything in the
// request itself out of the certificate. Certificates of an intermediate issuer share the CA's
// database and serial file, so serials do not repeat within the directory.
IssuedCert TestPki::issue(const std::string& name, const CertSpec& wanted, const std::string& extensions,
                          const std::string& keyPassword, const IssuedCert* issuer) {
    IssuedCert out{dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
    std::string csr = dir_ + "/" + name + ".csr";
    std::vector<std::string> gen = {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", out.key};
    std::vector<std::string> req = {"req", "-config", config_, "-new", "-key", out.key, "-subj", subjectOf(wanted), "-out", csr};
    if (!keyPassword.empty()) {
        std::string pw = passwordFile(name + ".pw" + std::to_string(++files_), keyPassword);
        // The same password file serves twice: genpkey encrypts the new key with it, and req must
        // open that key to sign the request.
        gen.insert(gen.end(), {"-aes-256-cbc", "-pass", "file:" + pw});
        req.insert(req.end(), {"-passin", "file:" + pw});
    }
    openssl(gen);
    ::chmod(out.key.c_str(), 0600);
    openssl(req);
    // -batch answers the confirmation prompts that would otherwise block the run, and -notext
    // keeps the output to plain PEM. A notBeforeDays of -10 with a notAfterDays of -1 yields a
    // certificate that expired yesterday.
    openssl({"ca", "-config", config_, "-batch", "-notext", "-in", csr, "-out", out.cert, "-cert",
             issuer != nullptr ? issuer->cert : caCert_, "-keyfile", issuer != nullptr ? issuer->key : caKey_,
             "-extensions", extensions, "-startdate", asn1Time(wanted.notBeforeDays),
             "-enddate", asn1Time(wanted.notAfterDays)});
    return out;
}

IssuedCert TestPki::issueClient(const std::string& name, const CertSpec& wanted, const std::string& keyPassword,
                                const IssuedCert* issuer) {
    return issue(name, wanted, "client_ext", keyPassword, issuer);
}

// The key is left unencrypted because issue() passes no password for an issuer's key.
IssuedCert TestPki::issueCa(const std::string& name, const CertSpec& wanted, const IssuedCert* issuer) {
    return issue(name, wanted, "ca_ext", "", issuer);
}

// The key of cert must be unencrypted, as no password for reading it is passed; pkcs12() takes one
// for that case.
std::string TestPki::pkcs12File(const std::string& path, const std::string& friendlyName, const IssuedCert& cert,
                                const std::vector<std::string>& chain, const std::string& password) {
    std::string pw = passwordFile("p12.pw" + std::to_string(++files_), password);
    std::vector<std::string> args = {"pkcs12", "-export", "-in", cert.cert, "-inkey", cert.key, "-name", friendlyName,
                                     "-out", path, "-passout", "file:" + pw};
    if (!chain.empty()) {
        // -certfile takes a single file, so the chain is joined into one, in the order given.
        std::string bundle;
        for (const std::string& pem : chain) bundle += readFile(pem);
        const std::string certfile = dir_ + "/chain" + std::to_string(++files_) + ".pem";
        writeFile(certfile, bundle, 0600);
        args.insert(args.end(), {"-certfile", certfile});
    }
    openssl(args);
    return path;
}

// Two passwords can be in play: -passin opens an encrypted key, -passout protects the bundle. The
// CA added is the object's own, also when an intermediate signed cert.
std::string TestPki::pkcs12(const std::string& name, const IssuedCert& cert, const std::string& password,
                            const std::string& keyPassword) {
    std::string out = dir_ + "/" + name + ".p12";
    std::string pw = passwordFile(name + ".pw" + std::to_string(++files_), password);
    std::vector<std::string> args = {"pkcs12", "-export", "-in", cert.cert, "-inkey", cert.key, "-certfile", caCert_,
                                     "-name", name, "-out", out, "-passout", "file:" + pw};
    if (!keyPassword.empty())
        args.insert(args.end(), {"-passin", "file:" + passwordFile(name + ".pw" + std::to_string(++files_), keyPassword)});
    openssl(args);
    return out;
}

void makeRsaKey(const std::string& path, int bits) {
    openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits), "-out", path});
    ::chmod(path.c_str(), 0600);
}

std::string rsaPublicKeyDer(const std::string& keyPath) {
    return openssl({"rsa", "-in", keyPath, "-RSAPublicKey_out", "-outform", "DER"});
}

// The digest name turns into an option, "sha256" into "-sha256". The signature is written as raw
// bytes.
void signFile(const std::string& file, const std::string& keyPath, const std::string& digest) {
    openssl({"dgst", "-" + digest, "-sign", keyPath, "-out", file + ".sign2", file});
}

}  // namespace qamtest
