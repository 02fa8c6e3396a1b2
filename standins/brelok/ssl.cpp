// Stand-in of the Brelok SSL library "libhvt7ssl.so" over OpenSSL 3.
//
// An environment is an SSL_CTX for TLS clients: it trusts only the CA
// certificates of its key database (the peer is always verified), presents
// the private certificate of its label when one is set (with the chain the
// database holds), and caches client sessions by peer id (the SHA-256 of the
// server's certificate), so a connection given a cached peer id resumes.
// Connections do their socket I/O through the environment's callbacks, over
// a BIO of their own. Environments are reference counted by their
// connections: with the delayed close an environment closed while
// connections are open lives on until the last of them closes.
//
// Settings:
// - TLS 1.2 is the lowest version by default; the stand-in setting
//   HVT_STANDIN_TLS_MIN=1.0 (or 1.1) lowers the floor for an older server.
//   SSL 3 and 2 are never spoken.
// - Null, anonymous, export, RC4 and DES suites are never offered, whatever
//   the cipher list says. The default V3 list holds the null suite's code
//   "00" (a caller is expected to drop it); HVT_STANDIN_V3_CIPHER_SPECS
//   replaces the default list.
// - A read that meets the peer's close_notify ends the stream
//   (HVT_ERR_SOCKET_CLOSED). A TCP end without it ends the stream only when
//   the HTTP reply it carried declared a Content-Length and all of it came;
//   else the stream was cut (HVT_ERR_IO).
#include "agent/net/toolkit/hvt_ssl.h"

#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "standins/brelok/keydb_file.h"

namespace {

struct CodeText {
    int code;
    const char* text;
};
const CodeText kTexts[] = {
    {HVT_OK, "no error"},
    {HVT_ERR_NOT_SUPPORTED, "function not supported by this library"},
    {HVT_ERR_NULL_PARAMETER, "null parameter"},
    {HVT_ERR_BAD_HANDLE, "invalid handle"},
    {HVT_ERR_BAD_ATTRIBUTE, "attribute not valid for this handle"},
    {HVT_ERR_BAD_VALUE, "attribute value not valid"},
    {HVT_ERR_BAD_STATE, "call not allowed in the handle's state"},
    {HVT_ERR_NO_MEMORY, "out of memory"},
    {HVT_ERR_KEYRING_OPEN, "key database cannot be opened"},
    {HVT_ERR_BAD_STASH, "stash file missing or not valid"},
    {HVT_ERR_BAD_LABEL, "certificate label not found or without private key"},
    {HVT_ERR_NO_CERTIFICATE, "no certificate"},
    {HVT_ERR_CRYPTO, "crypto library failure"},
    {HVT_ERR_BAD_CIPHER_SPEC, "cipher list not valid"},
    {HVT_ERR_HANDSHAKE, "handshake failed"},
    {HVT_ERR_NO_CIPHERS, "no cipher suite in common"},
    {HVT_ERR_BAD_PEER_CERTIFICATE, "peer certificate not valid"},
    {HVT_ERR_UNKNOWN_CA, "peer certificate issued by an unknown CA"},
    {HVT_ERR_CLIENT_CERT_REFUSED, "client certificate refused by the peer"},
    {HVT_ERR_SOCKET_CLOSED, "connection closed by the peer"},
    {HVT_ERR_IO, "socket I/O failed"},
    {HVT_ERR_PROTOCOL, "TLS protocol error"},
};

// The two-character suite codes of the cipher lists. Codes marked refused
// may stand in a list but are never offered.
struct Suite {
    const char* code;
    const char* name;  // OpenSSL's name
    bool refused;      // null, anonymous, export, RC4 or DES
};
const Suite kSuites[] = {
    {"00", "TLS_NULL_WITH_NULL_NULL", true},
    {"01", "NULL-MD5", true},
    {"02", "NULL-SHA", true},
    {"03", "EXP-RC4-MD5", true},
    {"04", "RC4-MD5", true},
    {"05", "RC4-SHA", true},
    {"06", "EXP-RC2-CBC-MD5", true},
    {"09", "DES-CBC-SHA", true},
    {"0A", "DES-CBC3-SHA", true},
    {"2F", "AES128-SHA", false},
    {"35", "AES256-SHA", false},
    {"3C", "AES128-SHA256", false},
    {"3D", "AES256-SHA256", false},
    {"9C", "AES128-GCM-SHA256", false},
    {"9D", "AES256-GCM-SHA384", false},
    {"G1", "ECDHE-RSA-AES128-GCM-SHA256", false},
    {"G2", "ECDHE-RSA-AES256-GCM-SHA384", false},
    {"G3", "ECDHE-ECDSA-AES128-GCM-SHA256", false},
    {"G4", "ECDHE-ECDSA-AES256-GCM-SHA384", false},
    {"G5", "ECDHE-RSA-CHACHA20-POLY1305", false},
    {"G6", "ECDHE-ECDSA-CHACHA20-POLY1305", false},
    {"G7", "ECDHE-RSA-AES128-SHA256", false},
    {"G8", "ECDHE-RSA-AES256-SHA384", false},
    {"G9", "ECDHE-RSA-AES128-SHA", false},
    {"GA", "ECDHE-RSA-AES256-SHA", false},
};
constexpr const char* kDefaultV3Specs = "G2G1G4G3G5G6G8G79D9C3D3C00352FGAG9";
// FIPS mode: AES-GCM with SHA-2 only.
constexpr const char* kFipsSuites = "G4G2G3G19D9C";
constexpr const char* kFipsTls13Suites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256";
// Excluded from every list, whatever it names.
constexpr const char* kNeverOffered = ":!aNULL:!eNULL:!EXPORT:!RC4:!DES:!3DES:!MD5:!PSK:!SRP";

constexpr uint32_t kEnvMagic = 0x48565445;   // "HVTE"
constexpr uint32_t kConnMagic = 0x48565443;  // "HVTC"
constexpr size_t kMaxHttpHead = 16384;
constexpr int kDefaultSidCacheSize = 64;

struct Environment {
    uint32_t magic = kEnvMagic;
    std::mutex mutex;        // guards refs, closed and sessions
    int refs = 1;            // its own, and one per open connection
    bool closed = false;
    bool initialized = false;
    // Attributes.
    std::string keyringFile, stashFile, label, v2Specs, v3Specs;
    bool labelSet = false;
    int v2Timeout = 100, v3Timeout = 86400, v2CacheSize = kDefaultSidCacheSize, v3CacheSize = kDefaultSidCacheSize;
    hvt_enum_value closeMode = HVT_NORMAL_ENVIRONMENT_CLOSE, crypto = HVT_CRYPTO_BUILTIN, fips = HVT_FIPS_MODE_OFF,
                   des = HVT_ALGORITHMS_ON, cipherV2 = HVT_PROTOCOL_DISABLE, cipherV3 = HVT_PROTOCOL_ENABLE;
    int minVersion = TLS1_2_VERSION;
    hvt_iocallback io{};
    // After init.
    SSL_CTX* ctx = nullptr;
    std::vector<std::string> localTexts;
    std::vector<hvt_cert_data_elem> localInfo;
    std::deque<std::pair<std::string, SSL_SESSION*>> sessions;  // oldest first
};

struct Connection {
    uint32_t magic = kConnMagic;
    Environment* env = nullptr;
    int fd = -1;
    std::string userData;
    bool userDataSet = false;
    std::string peerIdIn, peerIdOut, sidText;
    SSL* ssl = nullptr;
    bool up = false, failed = false, reused = false;
    bool eof = false, ioError = false, certRequested = false;
    // The HTTP reply carried, as far as its length goes.
    std::string head;
    bool headDone = false, lengthKnown = false;
    unsigned long long contentLength = 0, bodySeen = 0;
    std::vector<std::string> partnerTexts;
    std::vector<hvt_cert_data_elem> partnerInfo;
};

std::mutex handlesMutex;
std::set<const void*> liveHandles;  // guarded by handlesMutex

void addHandle(const void* h) {
    std::lock_guard<std::mutex> guard(handlesMutex);
    liveHandles.insert(h);
}

void dropHandle(const void* h) {
    std::lock_guard<std::mutex> guard(handlesMutex);
    liveHandles.erase(h);
}

Environment* envOf(void* h) {
    std::lock_guard<std::mutex> guard(handlesMutex);
    if (h == nullptr || liveHandles.count(h) == 0 || static_cast<Environment*>(h)->magic != kEnvMagic) return nullptr;
    return static_cast<Environment*>(h);
}

Connection* connOf(void* h) {
    std::lock_guard<std::mutex> guard(handlesMutex);
    if (h == nullptr || liveHandles.count(h) == 0 || static_cast<Connection*>(h)->magic != kConnMagic) return nullptr;
    return static_cast<Connection*>(h);
}

void destroyEnvironment(Environment* env) {
    for (auto& s : env->sessions) SSL_SESSION_free(s.second);
    SSL_CTX_free(env->ctx);
    delete env;
}

void releaseEnvironment(Environment* env) {
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(env->mutex);
        last = --env->refs == 0;
    }
    if (last) destroyEnvironment(env);
}

const Suite* suiteOf(const std::string& code) {
    for (const Suite& s : kSuites)
        if (code == s.code) return &s;
    return nullptr;
}

// The OpenSSL list of a two-character code list; false when it is not one.
bool cipherStringOf(const std::string& specs, std::string& out) {
    if (specs.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < specs.size(); i += 2) {
        const Suite* s = suiteOf(specs.substr(i, 2));
        if (s == nullptr) return false;
        if (s->refused) continue;
        if (!out.empty()) out += ":";
        out += s->name;
    }
    return true;
}

std::string hex(const unsigned char* data, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

std::string peerIdOf(const X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (cert == nullptr || X509_digest(cert, EVP_sha256(), digest, &n) != 1) return "";
    return hex(digest, n);
}

std::string asn1Text(const ASN1_TIME* t) {
    const time_t when = hvtstandin::timeOf(t);
    struct tm g {};
    char text[32] = "";
    if (gmtime_r(&when, &g) != nullptr) strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &g);
    return text;
}

void certInfoOf(const X509* cert, std::vector<std::string>& texts, std::vector<hvt_cert_data_elem>& elements) {
    texts.clear();
    elements.clear();
    const X509_NAME* subject = X509_get_subject_name(cert);
    const struct {
        hvt_cert_data_id id;
        int nid;
    } fields[] = {{HVT_CERT_COMMON_NAME, NID_commonName},
                  {HVT_CERT_COUNTRY, NID_countryName},
                  {HVT_CERT_ORGANIZATION, NID_organizationName},
                  {HVT_CERT_ORG_UNIT, NID_organizationalUnitName}};
    std::vector<hvt_cert_data_id> ids;
    for (const auto& f : fields) {
        std::string value;
        if (hvtstandin::nameField(subject, f.nid, value)) {
            texts.push_back(value);
            ids.push_back(f.id);
        }
    }
    texts.push_back(asn1Text(X509_get0_notBefore(cert)));
    ids.push_back(HVT_CERT_NOT_BEFORE);
    texts.push_back(asn1Text(X509_get0_notAfter(cert)));
    ids.push_back(HVT_CERT_NOT_AFTER);
    for (size_t i = 0; i < texts.size(); ++i)
        elements.push_back({ids[i], texts[i].data(), static_cast<int>(texts[i].size())});
}

// ---- the connection's BIO over the environment's callbacks ----

Connection* bioConn(BIO* b) { return static_cast<Connection*>(BIO_get_data(b)); }

int bioRead(BIO* b, char* buffer, int size) {
    BIO_clear_retry_flags(b);
    Connection* c = bioConn(b);
    int n;
    if (c->env->io.io_read != nullptr) {
        n = c->env->io.io_read(c->fd, buffer, size, c->userDataSet ? c->userData.data() : nullptr);
    } else {
        do n = static_cast<int>(::recv(c->fd, buffer, static_cast<size_t>(size), 0));
        while (n < 0 && errno == EINTR);
    }
    if (n > 0) return n;
    if (n == 0)
        c->eof = true;
    else
        c->ioError = true;
    return n == 0 ? 0 : -1;
}

int bioWrite(BIO* b, const char* data, int length) {
    BIO_clear_retry_flags(b);
    Connection* c = bioConn(b);
    int n;
    if (c->env->io.io_write != nullptr) {
        n = c->env->io.io_write(c->fd, data, length);
    } else {
        do n = static_cast<int>(::send(c->fd, data, static_cast<size_t>(length), MSG_NOSIGNAL));
        while (n < 0 && errno == EINTR);
    }
    if (n > 0) return n;
    c->ioError = true;
    return -1;
}

long bioCtrl(BIO* b, int cmd, long, void*) {
    switch (cmd) {
        case BIO_CTRL_FLUSH: return 1;
        case BIO_CTRL_EOF: return bioConn(b)->eof ? 1 : 0;
        default: return 0;
    }
}

int bioCreate(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

// The BIO method, made on first use and freed when the library is unloaded.
class CallbackMethod {
public:
    CallbackMethod() : method_(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "hvt callbacks")) {
        if (method_ == nullptr) return;
        BIO_meth_set_read(method_, bioRead);
        BIO_meth_set_write(method_, bioWrite);
        BIO_meth_set_ctrl(method_, bioCtrl);
        BIO_meth_set_create(method_, bioCreate);
    }
    ~CallbackMethod() { BIO_meth_free(method_); }
    CallbackMethod(const CallbackMethod&) = delete;
    CallbackMethod& operator=(const CallbackMethod&) = delete;
    BIO_METHOD* get() const { return method_; }

private:
    BIO_METHOD* method_;
};

BIO_METHOD* callbackMethod() {
    static CallbackMethod method;
    return method.get();
}

// ---- sessions ----

// Keeps a copy of a new client session under its server's peer id. The
// cache's sessions are its own and touched only under the environment's
// lock; a connection resumes from a copy of its own (cachedSession), so no
// session object is ever shared between connections.
int newSession(SSL* ssl, SSL_SESSION* session) {
    auto* env = static_cast<Environment*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    const std::string id = peerIdOf(SSL_SESSION_get0_peer(session));
    if (env == nullptr || id.empty() || env->v3CacheSize <= 0) return 0;
    SSL_SESSION* copy = SSL_SESSION_dup(session);
    if (copy == nullptr) return 0;
    std::lock_guard<std::mutex> guard(env->mutex);
    for (auto it = env->sessions.begin(); it != env->sessions.end(); ++it)
        if (it->first == id) {
            SSL_SESSION_free(it->second);
            env->sessions.erase(it);
            break;
        }
    while (static_cast<int>(env->sessions.size()) >= env->v3CacheSize) {
        SSL_SESSION_free(env->sessions.front().second);
        env->sessions.pop_front();
    }
    env->sessions.emplace_back(id, copy);
    return 0;  // the session itself stays the connection's
}

// A copy of the cached session for peer id when it can still be resumed,
// or null.
SSL_SESSION* cachedSession(Environment* env, const std::string& id) {
    std::lock_guard<std::mutex> guard(env->mutex);
    for (auto& s : env->sessions)
        if (s.first == id) {
            const long age = static_cast<long>(time(nullptr)) - static_cast<long>(SSL_SESSION_get_time(s.second));
            if (SSL_SESSION_is_resumable(s.second) != 1 || age > SSL_SESSION_get_timeout(s.second)) return nullptr;
            return SSL_SESSION_dup(s.second);
        }
    return nullptr;
}

// Notes a certificate request of the server, which tells a refused client
// certificate from other handshake failures.
void watchMessages(int writing, int, int contentType, const void* data, size_t length, SSL*, void* arg) {
    if (writing == 0 && contentType == SSL3_RT_HANDSHAKE && length > 0 &&
        static_cast<const unsigned char*>(data)[0] == SSL3_MT_CERTIFICATE_REQUEST)
        static_cast<Connection*>(arg)->certRequested = true;
}

// ---- the HTTP reply's length ----

bool sameText(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// The Content-Length of the head's header lines (which follow the status
// line); unknown when it is missing, not a number or given twice differently.
void parseHead(Connection* c, size_t headLength) {
    bool found = false;
    for (size_t at = c->head.find("\r\n"); at != std::string::npos && at + 2 < headLength;) {
        const size_t start = at + 2;
        at = c->head.find("\r\n", start);
        const std::string line = c->head.substr(start, at - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos || !sameText(line.substr(0, colon), "Content-Length")) continue;
        const size_t first = line.find_first_not_of(" \t", colon + 1);
        const size_t last = line.find_last_not_of(" \t");
        const std::string value = first == std::string::npos ? "" : line.substr(first, last + 1 - first);
        if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) {
            c->lengthKnown = false;
            return;
        }
        const unsigned long long n = std::stoull(value);
        if (found && n != c->contentLength) {
            c->lengthKnown = false;
            return;
        }
        c->contentLength = n;
        c->lengthKnown = found = true;
    }
}

void trackReply(Connection* c, const char* data, int n) {
    if (c->headDone) {
        c->bodySeen += static_cast<unsigned long long>(n);
        return;
    }
    const size_t before = c->head.size();
    c->head.append(data, std::min<size_t>(static_cast<size_t>(n), kMaxHttpHead + 4 - before));
    const size_t end = c->head.find("\r\n\r\n");
    if (end != std::string::npos) {
        c->headDone = true;
        parseHead(c, end + 2);
        c->bodySeen = static_cast<unsigned long long>(before + static_cast<size_t>(n) - (end + 4));
        c->head.clear();
    } else if (c->head.size() > kMaxHttpHead) {
        c->headDone = true;  // no head we can read: its length is unknown
        c->head.clear();
    }
}

// ---- handshake outcome ----

bool certificateAlert(unsigned long reason) {
    switch (reason) {
        case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
        case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
        case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
        case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED: return true;
        default: return false;
    }
}

int handshakeFailure(Connection* c) {
    const long verify = SSL_get_verify_result(c->ssl);
    const unsigned long error = ERR_peek_last_error();
    const unsigned long reason = ERR_GET_LIB(error) == ERR_LIB_SSL ? ERR_GET_REASON(error) : 0;
    ERR_clear_error();
    if (verify != X509_V_OK) {
        switch (verify) {
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            case X509_V_ERR_CERT_SIGNATURE_FAILURE: return HVT_ERR_UNKNOWN_CA;
            default: return HVT_ERR_BAD_PEER_CERTIFICATE;
        }
    }
    if (c->ioError || c->eof) return HVT_ERR_IO;
    if (c->certRequested && certificateAlert(reason)) return HVT_ERR_CLIENT_CERT_REFUSED;
    switch (reason) {
        case SSL_R_NO_CIPHERS_AVAILABLE:
        case SSL_R_NO_SHARED_CIPHER:
        case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE: return HVT_ERR_NO_CIPHERS;
        default: return HVT_ERR_HANDSHAKE;
    }
}

// ---- environment set-up ----

int configure(Environment* env) {
    std::string password;
    if (env->stashFile.empty() || !hvtstandin::readStash(env->stashFile, password)) return HVT_ERR_BAD_STASH;
    hvtstandin::KeyDatabase db;
    const hvtstandin::DbStatus read =
        env->keyringFile.empty() ? hvtstandin::DbStatus::notFound
                                 : hvtstandin::readKeyDatabase(env->keyringFile, password, db);
    if (read == hvtstandin::DbStatus::badPassword) {
        OPENSSL_cleanse(password.data(), password.size());
        return HVT_ERR_BAD_STASH;
    }
    if (read != hvtstandin::DbStatus::ok) {
        OPENSSL_cleanse(password.data(), password.size());
        return HVT_ERR_KEYRING_OPEN;
    }
    hvtstandin::PkeyPtr key;
    const hvtstandin::KeyEntry* own = nullptr;
    if (env->labelSet) {
        own = db.byLabel(env->label);
        if (own != nullptr && own->isPrivate()) key = hvtstandin::privateKeyOf(own->epki, password);
    }
    OPENSSL_cleanse(password.data(), password.size());
    if (env->labelSet && !key) return HVT_ERR_BAD_LABEL;

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return HVT_ERR_NO_MEMORY;
    env->ctx = ctx;
    SSL_CTX_set_app_data(ctx, env);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    const bool fips = env->fips == HVT_FIPS_MODE_ON;
    const int floor = fips ? TLS1_2_VERSION : std::max(env->minVersion, TLS1_VERSION);
    if (SSL_CTX_set_min_proto_version(ctx, floor) != 1) return HVT_ERR_CRYPTO;
    // The versions below 1.2 sign with SHA-1, which OpenSSL allows only at level 0.
    if (floor < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx, 0);

    std::string suites;
    const std::string& specs = fips ? std::string(kFipsSuites) : env->v3Specs.empty() ? kDefaultV3Specs : env->v3Specs;
    if (!cipherStringOf(specs, suites) || suites.empty()) return HVT_ERR_BAD_CIPHER_SPEC;
    suites += kNeverOffered;
    if (SSL_CTX_set_cipher_list(ctx, suites.c_str()) != 1) return HVT_ERR_BAD_CIPHER_SPEC;
    if (fips && SSL_CTX_set_ciphersuites(ctx, kFipsTls13Suites) != 1) return HVT_ERR_BAD_CIPHER_SPEC;

    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const hvtstandin::KeyEntry& e : db.entries)
        if (!e.isPrivate() && X509_STORE_add_cert(store, e.cert.get()) != 1) return HVT_ERR_CRYPTO;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);

    if (own != nullptr) {
        if (SSL_CTX_use_certificate(ctx, own->cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 ||
            SSL_CTX_check_private_key(ctx) != 1)
            return HVT_ERR_BAD_LABEL;
        const std::vector<const hvtstandin::KeyEntry*> chain = db.chainOf(*own);
        for (size_t i = 1; i < chain.size(); ++i)
            if (SSL_CTX_add1_chain_cert(ctx, chain[i]->cert.get()) != 1) return HVT_ERR_CRYPTO;
        certInfoOf(own->cert.get(), env->localTexts, env->localInfo);
    }

    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, newSession);
    SSL_CTX_set_timeout(ctx, env->v3Timeout);
    SSL_CTX_set_msg_callback(ctx, watchMessages);
    return HVT_OK;
}

int envBuffer(Environment* env, hvt_buf_id id, std::string** field) {
    switch (id) {
        case HVT_KEYRING_FILE: *field = &env->keyringFile; return HVT_OK;
        case HVT_KEYRING_STASH_FILE: *field = &env->stashFile; return HVT_OK;
        case HVT_KEYRING_LABEL: *field = &env->label; return HVT_OK;
        case HVT_V2_CIPHER_SPECS: *field = &env->v2Specs; return HVT_OK;
        case HVT_V3_CIPHER_SPECS:
        case HVT_TLS_CIPHER_SPECS: *field = &env->v3Specs; return HVT_OK;  // one list serves TLS
        default: return HVT_ERR_BAD_ATTRIBUTE;
    }
}

int* envNumber(Environment* env, hvt_num_id id) {
    switch (id) {
        case HVT_V2_SESSION_TIMEOUT: return &env->v2Timeout;
        case HVT_V3_SESSION_TIMEOUT: return &env->v3Timeout;
        case HVT_V2_SIDCACHE_SIZE: return &env->v2CacheSize;
        case HVT_V3_SIDCACHE_SIZE: return &env->v3CacheSize;
        default: return nullptr;
    }
}

// An enum attribute's field and whether value is one it takes.
hvt_enum_value* envEnum(Environment* env, hvt_enum_id id, hvt_enum_value value, bool& takes) {
    auto either = [&](hvt_enum_value a, hvt_enum_value b) { takes = value == a || value == b; };
    switch (id) {
        case HVT_ENVIRONMENT_CLOSE_OPTIONS:
            either(HVT_NORMAL_ENVIRONMENT_CLOSE, HVT_DELAYED_ENVIRONMENT_CLOSE);
            return &env->closeMode;
        case HVT_CRYPTO_LIBRARY: either(HVT_CRYPTO_BUILTIN, HVT_CRYPTO_YRM); return &env->crypto;
        case HVT_FIPS_MODE_PROCESSING: either(HVT_FIPS_MODE_ON, HVT_FIPS_MODE_OFF); return &env->fips;
        case HVT_DES_ALGORITHMS: either(HVT_ALGORITHMS_ON, HVT_ALGORITHMS_OFF); return &env->des;
        case HVT_CIPHER_V2: takes = value == HVT_PROTOCOL_DISABLE; return &env->cipherV2;  // never SSL 2
        case HVT_CIPHER_V3: either(HVT_PROTOCOL_ENABLE, HVT_PROTOCOL_DISABLE); return &env->cipherV3;
        default: return nullptr;
    }
}

bool validSpecs(const std::string& specs) {
    std::string ignored;
    return cipherStringOf(specs, ignored);
}

int minVersionOf(const char* text) {
    if (text == nullptr) return TLS1_2_VERSION;
    const struct {
        const char* text;
        int version;
    } versions[] = {{"1.0", TLS1_VERSION}, {"1.1", TLS1_1_VERSION}, {"1.2", TLS1_2_VERSION}, {"1.3", TLS1_3_VERSION}};
    for (const auto& v : versions)
        if (std::strcmp(text, v.text) == 0) return v.version;
    return TLS1_2_VERSION;
}

}  // namespace

extern "C" {

int hvt_environment_open(hvt_env_handle* env) {
    if (env == nullptr) return HVT_ERR_NULL_PARAMETER;
    auto* e = new (std::nothrow) Environment;
    *env = nullptr;
    if (e == nullptr) return HVT_ERR_NO_MEMORY;
    const char* specs = std::getenv("HVT_STANDIN_V3_CIPHER_SPECS");
    e->v3Specs = specs != nullptr ? specs : kDefaultV3Specs;
    e->minVersion = minVersionOf(std::getenv("HVT_STANDIN_TLS_MIN"));
    addHandle(e);
    *env = reinterpret_cast<hvt_env_handle>(e);
    return HVT_OK;
}

int hvt_environment_init(hvt_env_handle handle) {
    Environment* env = envOf(handle);
    if (env == nullptr) return HVT_ERR_BAD_HANDLE;
    if (env->initialized || env->closed) return HVT_ERR_BAD_STATE;
    const int rc = configure(env);
    ERR_clear_error();
    if (rc != HVT_OK) {
        SSL_CTX_free(env->ctx);
        env->ctx = nullptr;
        env->localInfo.clear();
        env->localTexts.clear();
        return rc;
    }
    env->initialized = true;
    return HVT_OK;
}

int hvt_environment_close(hvt_env_handle* handle) {
    if (handle == nullptr) return HVT_ERR_NULL_PARAMETER;
    Environment* env = envOf(*handle);
    if (env == nullptr) return HVT_ERR_BAD_HANDLE;
    {
        std::lock_guard<std::mutex> guard(env->mutex);
        if (env->closeMode == HVT_NORMAL_ENVIRONMENT_CLOSE && env->refs > 1) return HVT_ERR_BAD_STATE;
        env->closed = true;
    }
    dropHandle(env);
    *handle = nullptr;
    releaseEnvironment(env);
    return HVT_OK;
}

int hvt_secure_soc_open(hvt_env_handle handle, hvt_soc_handle* conn) {
    if (conn == nullptr) return HVT_ERR_NULL_PARAMETER;
    *conn = nullptr;
    Environment* env = envOf(handle);
    if (env == nullptr) return HVT_ERR_BAD_HANDLE;
    if (!env->initialized) return HVT_ERR_BAD_STATE;
    auto* c = new (std::nothrow) Connection;
    if (c == nullptr) return HVT_ERR_NO_MEMORY;
    {
        std::lock_guard<std::mutex> guard(env->mutex);
        if (env->closed) {
            delete c;
            return HVT_ERR_BAD_HANDLE;
        }
        ++env->refs;
    }
    c->env = env;
    addHandle(c);
    *conn = reinterpret_cast<hvt_soc_handle>(c);
    return HVT_OK;
}

int hvt_secure_soc_init(hvt_soc_handle handle) {
    Connection* c = connOf(handle);
    if (c == nullptr) return HVT_ERR_BAD_HANDLE;
    if (c->ssl != nullptr || c->fd < 0) return HVT_ERR_BAD_STATE;
    ERR_clear_error();
    c->ssl = SSL_new(c->env->ctx);
    BIO* bio = c->ssl != nullptr && callbackMethod() != nullptr ? BIO_new(callbackMethod()) : nullptr;
    if (bio == nullptr) {
        c->failed = true;
        ERR_clear_error();
        return HVT_ERR_NO_MEMORY;
    }
    BIO_set_data(bio, c);
    SSL_set_bio(c->ssl, bio, bio);
    SSL_set_msg_callback_arg(c->ssl, c);
    if (!c->peerIdIn.empty()) {
        if (SSL_SESSION* cached = cachedSession(c->env, c->peerIdIn)) {
            SSL_set_session(c->ssl, cached);
            SSL_SESSION_free(cached);
        }
    }
    if (SSL_connect(c->ssl) != 1) {
        c->failed = true;
        return handshakeFailure(c);
    }
    c->up = true;
    c->reused = SSL_session_reused(c->ssl) == 1;
    const X509* peer = SSL_get0_peer_certificate(c->ssl);
    c->peerIdOut = peerIdOf(peer);
    if (peer != nullptr) certInfoOf(peer, c->partnerTexts, c->partnerInfo);
    unsigned int sidLength = 0;
    const unsigned char* sid = SSL_SESSION_get_id(SSL_get_session(c->ssl), &sidLength);
    c->sidText = hex(sid, sidLength);
    ERR_clear_error();
    return HVT_OK;
}

int hvt_secure_soc_close(hvt_soc_handle* handle) {
    if (handle == nullptr) return HVT_ERR_NULL_PARAMETER;
    Connection* c = connOf(*handle);
    if (c == nullptr) return HVT_ERR_BAD_HANDLE;
    dropHandle(c);
    *handle = nullptr;
    if (c->ssl != nullptr) {
        if (c->up && !c->failed && (SSL_get_shutdown(c->ssl) & SSL_SENT_SHUTDOWN) == 0) SSL_shutdown(c->ssl);
        SSL_free(c->ssl);
    }
    ERR_clear_error();
    Environment* env = c->env;
    delete c;
    releaseEnvironment(env);
    return HVT_OK;
}

int hvt_secure_soc_read(hvt_soc_handle handle, char* buffer, int size, int* count) {
    if (count != nullptr) *count = 0;
    if (buffer == nullptr || count == nullptr) return HVT_ERR_NULL_PARAMETER;
    Connection* c = connOf(handle);
    if (c == nullptr) return HVT_ERR_BAD_HANDLE;
    if (!c->up || c->failed) return HVT_ERR_BAD_STATE;
    if (size <= 0) return HVT_OK;
    ERR_clear_error();
    const int n = SSL_read(c->ssl, buffer, size);
    if (n > 0) {
        trackReply(c, buffer, n);
        *count = n;
        return HVT_OK;
    }
    const int error = SSL_get_error(c->ssl, n);
    ERR_clear_error();
    if (error == SSL_ERROR_ZERO_RETURN) return HVT_ERR_SOCKET_CLOSED;
    c->failed = true;
    if (c->eof && !c->ioError)  // a TCP end without close_notify
        return c->lengthKnown && c->headDone && c->bodySeen >= c->contentLength ? HVT_ERR_SOCKET_CLOSED : HVT_ERR_IO;
    return c->ioError ? HVT_ERR_IO : HVT_ERR_PROTOCOL;
}

int hvt_secure_soc_write(hvt_soc_handle handle, const char* data, int length, int* count) {
    if (count != nullptr) *count = 0;
    if (data == nullptr || count == nullptr) return HVT_ERR_NULL_PARAMETER;
    Connection* c = connOf(handle);
    if (c == nullptr) return HVT_ERR_BAD_HANDLE;
    if (!c->up || c->failed) return HVT_ERR_BAD_STATE;
    if (length <= 0) return HVT_OK;
    ERR_clear_error();
    // Partial writes are off: SSL_write gives all of it or fails.
    const int n = SSL_write(c->ssl, data, length);
    ERR_clear_error();
    if (n != length) {
        c->failed = true;
        return c->ioError ? HVT_ERR_IO : HVT_ERR_PROTOCOL;
    }
    *count = n;
    return HVT_OK;
}

int hvt_attribute_set_buffer(void* handle, hvt_buf_id id, const char* data, int length) {
    if (data == nullptr || length < 0) return HVT_ERR_NULL_PARAMETER;
    const std::string value = length == 0 ? std::string(data) : std::string(data, static_cast<size_t>(length));
    if (Connection* c = connOf(handle)) {
        if (c->ssl != nullptr) return HVT_ERR_BAD_STATE;
        if (id == HVT_USER_DATA) {
            c->userData = value;
            if (length > 0 && value.back() != '\0') c->userData.push_back('\0');  // handed on terminated
            c->userDataSet = true;
        } else if (id == HVT_PEER_ID) {
            c->peerIdIn = value;
        } else {
            return HVT_ERR_BAD_ATTRIBUTE;
        }
        return HVT_OK;
    }
    Environment* env = envOf(handle);
    if (env == nullptr) return HVT_ERR_BAD_HANDLE;
    std::string* field = nullptr;
    if (const int rc = envBuffer(env, id, &field); rc != HVT_OK) return rc;
    if (env->initialized) return HVT_ERR_BAD_STATE;
    if ((id == HVT_V3_CIPHER_SPECS || id == HVT_TLS_CIPHER_SPECS) && !validSpecs(value)) return HVT_ERR_BAD_CIPHER_SPEC;
    if (id == HVT_V2_CIPHER_SPECS && !value.empty()) return HVT_ERR_BAD_VALUE;  // never SSL 2
    *field = value;
    if (id == HVT_KEYRING_LABEL) env->labelSet = true;
    return HVT_OK;
}

int hvt_attribute_get_buffer(void* handle, hvt_buf_id id, const char** data, int* length) {
    if (data != nullptr) *data = nullptr;
    if (length != nullptr) *length = 0;
    if (data == nullptr || length == nullptr) return HVT_ERR_NULL_PARAMETER;
    const std::string* field = nullptr;
    if (Connection* c = connOf(handle)) {
        switch (id) {
            case HVT_USER_DATA: field = &c->userData; break;
            case HVT_PEER_ID: field = c->up ? &c->peerIdOut : &c->peerIdIn; break;
            case HVT_SID_VALUE:
                if (!c->up) return HVT_ERR_BAD_STATE;
                field = &c->sidText;
                break;
            default: return HVT_ERR_BAD_ATTRIBUTE;
        }
    } else if (Environment* env = envOf(handle)) {
        std::string* f = nullptr;
        if (const int rc = envBuffer(env, id, &f); rc != HVT_OK) return rc;
        field = f;
    } else {
        return HVT_ERR_BAD_HANDLE;
    }
    *data = field->c_str();
    *length = static_cast<int>(std::strlen(field->c_str()));
    return HVT_OK;
}

int hvt_attribute_set_numeric_value(void* handle, hvt_num_id id, int value) {
    if (Connection* c = connOf(handle)) {
        if (id != HVT_FD) return HVT_ERR_BAD_ATTRIBUTE;
        if (c->ssl != nullptr) return HVT_ERR_BAD_STATE;
        if (value < 0) return HVT_ERR_BAD_VALUE;
        c->fd = value;
        return HVT_OK;
    }
    Environment* env = envOf(handle);
    if (env == nullptr) return HVT_ERR_BAD_HANDLE;
    int* field = envNumber(env, id);
    if (field == nullptr) return HVT_ERR_BAD_ATTRIBUTE;
    if (env->initialized) return HVT_ERR_BAD_STATE;
    if (value < 0) return HVT_ERR_BAD_VALUE;
    *field = value;
    return HVT_OK;
}

int hvt_attribute_get_numeric_value(void* handle, hvt_num_id id, int* value) {
    if (value == nullptr) return HVT_ERR_NULL_PARAMETER;
    if (Connection* c = connOf(handle)) {
        if (id != HVT_FD) return HVT_ERR_BAD_ATTRIBUTE;
        *value = c->fd;
        return HVT_OK;
    }
    Environment* env = envOf(handle);
    if (env == nullptr) return HVT_ERR_BAD_HANDLE;
    const int* field = envNumber(env, id);
    if (field == nullptr) return HVT_ERR_BAD_ATTRIBUTE;
    *value = *field;
    return HVT_OK;
}

int hvt_attribute_set_enum(void* handle, hvt_enum_id id, hvt_enum_value value) {
    Environment* env = envOf(handle);
    if (env == nullptr) return connOf(handle) != nullptr ? HVT_ERR_BAD_ATTRIBUTE : HVT_ERR_BAD_HANDLE;
    if (id == HVT_PROTOCOL_TLSV1) {
        if (value != HVT_PROTOCOL_ENABLE && value != HVT_PROTOCOL_DISABLE) return HVT_ERR_BAD_VALUE;
        if (env->initialized) return HVT_ERR_BAD_STATE;
        env->minVersion =
            value == HVT_PROTOCOL_ENABLE ? TLS1_VERSION : std::max(env->minVersion, static_cast<int>(TLS1_1_VERSION));
        return HVT_OK;
    }
    bool takes = false;
    hvt_enum_value* field = envEnum(env, id, value, takes);
    if (field == nullptr) return HVT_ERR_BAD_ATTRIBUTE;
    if (!takes) return HVT_ERR_BAD_VALUE;
    if (env->initialized) return HVT_ERR_BAD_STATE;
    *field = value;
    return HVT_OK;
}

int hvt_attribute_get_enum(void* handle, hvt_enum_id id, hvt_enum_value* value) {
    if (value == nullptr) return HVT_ERR_NULL_PARAMETER;
    *value = HVT_ENUM_INVALID;
    if (Connection* c = connOf(handle)) {
        if (id != HVT_SID_FIRST) return HVT_ERR_BAD_ATTRIBUTE;
        if (!c->up) return HVT_ERR_BAD_STATE;
        *value = c->reused ? HVT_SID_NOT_FIRST : HVT_SID_IS_FIRST;
        return HVT_OK;
    }
    Environment* env = envOf(handle);
    if (env == nullptr) return HVT_ERR_BAD_HANDLE;
    if (id == HVT_PROTOCOL_TLSV1) {
        *value = env->minVersion <= TLS1_VERSION ? HVT_PROTOCOL_ENABLE : HVT_PROTOCOL_DISABLE;
        return HVT_OK;
    }
    bool takes = false;
    hvt_enum_value* field = envEnum(env, id, HVT_ENUM_INVALID, takes);
    if (field == nullptr) return HVT_ERR_BAD_ATTRIBUTE;
    *value = *field;
    return HVT_OK;
}

int hvt_attribute_get_cert_info(void* handle, hvt_cert_info_id id, const hvt_cert_data_elem** elements, int* count) {
    if (elements != nullptr) *elements = nullptr;
    if (count != nullptr) *count = 0;
    if (elements == nullptr || count == nullptr) return HVT_ERR_NULL_PARAMETER;
    const std::vector<hvt_cert_data_elem>* info = nullptr;
    if (Connection* c = connOf(handle)) {
        if (id != HVT_PARTNER_CERT_INFO) return HVT_ERR_BAD_ATTRIBUTE;
        if (!c->up) return HVT_ERR_BAD_STATE;
        info = &c->partnerInfo;
    } else if (Environment* env = envOf(handle)) {
        if (id != HVT_LOCAL_CERT_INFO) return HVT_ERR_BAD_ATTRIBUTE;
        if (!env->initialized) return HVT_ERR_BAD_STATE;
        info = &env->localInfo;
    } else {
        return HVT_ERR_BAD_HANDLE;
    }
    if (info->empty()) return HVT_ERR_NO_CERTIFICATE;
    *elements = info->data();
    *count = static_cast<int>(info->size());
    return HVT_OK;
}

int hvt_attribute_set_callback(void* handle, hvt_callback_id id, const void* callback) {
    Environment* env = envOf(handle);
    if (env == nullptr) return connOf(handle) != nullptr ? HVT_ERR_BAD_ATTRIBUTE : HVT_ERR_BAD_HANDLE;
    if (id != HVT_IO_CALLBACK) return HVT_ERR_BAD_ATTRIBUTE;
    if (callback == nullptr) return HVT_ERR_NULL_PARAMETER;
    if (env->initialized) return HVT_ERR_BAD_STATE;
    env->io = *static_cast<const hvt_iocallback*>(callback);
    return HVT_OK;
}

const char* hvt_strerror(int code) {
    for (const CodeText& t : kTexts)
        if (t.code == code) return t.text;
    return "unknown error code";
}

}  // extern "C"
