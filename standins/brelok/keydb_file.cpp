/*
 * Stores certificates and encrypted private keys in a PKCS#12 file and keeps the file's password
 * in a separate stash file. Reading checks size, structure and MAC, collects the certificate and
 * key bags, pairs each key with its certificate and only then builds the labelled entries; writing
 * turns the entries back into bags and adds a new MAC. Keys stay encrypted in memory as DER text
 * and are decrypted just where a real key is needed. The same password protects the MAC, the
 * certificates and each key, so one database must be read and written with one password. Files are
 * replaced through a common helper.
 */
#include "standins/brelok/keydb_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>

#include "agent/common/utility/atomic_file.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"

namespace hvtstandin {

namespace {

// These deleters hand each OpenSSL object to its own free function when a unique_ptr goes out of
// scope, which covers the many early returns below.
struct Pkcs12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
// Frees the elements along with the stack, so an object pushed onto such a stack must not be freed
// by anyone else.
struct SafesFree {
    void operator()(STACK_OF(PKCS7) * s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};
struct BagsFree {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
};
struct SigFree {
    void operator()(X509_SIG* s) const { X509_SIG_free(s); }
};
using SafesPtr = std::unique_ptr<STACK_OF(PKCS7), SafesFree>;
using BagsPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsFree>;
using SigPtr = std::unique_ptr<X509_SIG, SigFree>;

// Nested safe-contents bags deeper than this are refused.
constexpr int kMaxBagDepth = 4;

// A bag of the file before keys and certificates are paired.
struct RawCert {
    X509Ptr cert;
    // Either may be empty when the bag lacks the attribute. The keyId holds raw bytes and not
    // text.
    std::string name, keyId;
    // Set once a key has claimed this certificate, so that no second key can take it.
    bool paired = false;
};
struct RawKey {
    // The key as the DER of its encrypted PKCS#8 form.
    std::string epki, name, keyId;
};

// OpenSSL returns a newly allocated string, which is copied and then released here. A bag without
// a name gives "".
std::string friendlyName(const PKCS12_SAFEBAG* bag) {
    char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag));
    if (name == nullptr) return "";
    std::string out(name);
    OPENSSL_free(name);
    return out;
}

std::string localKeyId(const PKCS12_SAFEBAG* bag) {
    // The attribute still belongs to the bag, so it is copied and not freed. The type is tested
    // before the octet string member is read, because the attribute can carry another ASN.1 type.
    const ASN1_TYPE* attr = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
    if (attr == nullptr || attr->type != V_ASN1_OCTET_STRING) return "";
    const ASN1_OCTET_STRING* id = attr->value.octet_string;
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id)), ASN1_STRING_length(id));
}

// Passing a null pointer makes OpenSSL allocate the output, which is why it is released with
// OPENSSL_free. An empty result means failure, as a valid encoding has at least one byte.
std::string sigDer(const X509_SIG* sig) {
    unsigned char* der = nullptr;
    const int n = i2d_X509_SIG(sig, &der);
    if (n <= 0) return "";
    std::string out(reinterpret_cast<char*>(der), n);
    OPENSSL_free(der);
    return out;
}

SigPtr sigOf(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    SigPtr sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size())));
    // Decoding moves p past what it used. Anything left over means the string is more than one
    // signature structure, so it is rejected.
    if (sig && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) sig.reset();
    return sig;
}

// Appends what it finds to certs and keys and calls itself for nested bags. On false the vectors
// may hold part of the data, so the caller has to drop them.
bool readBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const std::string& password, int depth,
              std::vector<RawCert>& certs, std::vector<RawKey>& keys) {
    // The first call passes depth 0, so depths 0 to 4 are read and a fifth level of nesting is
    // refused. This bounds the recursion that a file can cause.
    if (depth > kMaxBagDepth) return false;
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_certBag: {
                // Other certificate kinds are skipped, but an X.509 bag that cannot be decoded
                // fails the whole read.
                if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
                X509Ptr cert(PKCS12_SAFEBAG_get1_cert(bag));
                if (!cert) return false;
                certs.push_back({std::move(cert), friendlyName(bag), localKeyId(bag)});
                break;
            }
            case NID_pkcs8ShroudedKeyBag: {
                const X509_SIG* sig = PKCS12_SAFEBAG_get0_pkcs8(bag);
                std::string der = sig != nullptr ? sigDer(sig) : "";
                if (der.empty()) return false;
                keys.push_back({std::move(der), friendlyName(bag), localKeyId(bag)});
                break;
            }
            case NID_keyBag: {
                // A key in the clear is kept as the database keeps every key.
                const PKCS8_PRIV_KEY_INFO* p8 = PKCS12_SAFEBAG_get0_p8inf(bag);
                // Encrypted with the database password, so later code can treat this key like one
                // that came encrypted.
                std::string der = p8 != nullptr ? encryptKey(p8, password) : "";
                if (der.empty()) return false;
                keys.push_back({std::move(der), friendlyName(bag), localKeyId(bag)});
                break;
            }
            case NID_safeContentsBag:
                if (!readBags(PKCS12_SAFEBAG_get0_safes(bag), password, depth + 1, certs, keys)) return false;
                break;
            default:  // CRLs, secrets: nothing the database keeps
                break;
        }
    }
    return true;
}

// Serves as a label of last resort, so it always returns some text: "certificate" when the subject
// is empty or cannot be printed. The data belongs to the BIO and has to be copied before BIO_free.
std::string subjectText(const X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) return "certificate";
    X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out = n > 0 ? std::string(data, n) : "certificate";
    BIO_free(bio);
    return out;
}

// A label no entry holds yet, from wanted.
std::string uniqueLabel(const KeyDatabase& db, const std::string& wanted) {
    std::string label = wanted;
    // Numbering starts at 2, so three entries that want "web" become "web", "web (2)" and "web
    // (3)".
    for (int n = 2; db.byLabel(label) != nullptr; ++n) label = wanted + " (" + std::to_string(n) + ")";
    return label;
}

// Finds the certificate of a key: by localKeyId, by friendlyName, then by
// the key itself.
RawCert* certOfKey(std::vector<RawCert>& certs, const RawKey& key, const std::string& password) {
    // An empty id or name must not count as a match, or a key without attributes would pair with
    // the first certificate that also lacks them. The returned pointer refers into certs, which
    // must not grow while it is used.
    for (RawCert& c : certs)
        if (!c.paired && !key.keyId.empty() && c.keyId == key.keyId) return &c;
    for (RawCert& c : certs)
        if (!c.paired && !key.name.empty() && c.name == key.name) return &c;
    // Reached only when both attributes fail, since decrypting derives a key from the password and
    // is far slower than comparing strings.
    PkeyPtr pkey = privateKeyOf(key.epki, password);
    if (!pkey) return nullptr;
    for (RawCert& c : certs)
        if (!c.paired && X509_check_private_key(c.cert.get(), pkey.get()) == 1) return &c;
    return nullptr;
}

// Builds one bag and passes it to the stack. Pushing comes last in the condition, so whenever an
// earlier step or the push itself fails, the bag is still owned here and is freed. The certificate
// is not consumed and remains with the entry.
bool addCertBag(STACK_OF(PKCS12_SAFEBAG) * bags, const KeyEntry& e, const std::string& keyId) {
    PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create_cert(e.cert.get());
    if (bag == nullptr) return false;
    if (PKCS12_add_friendlyname_utf8(bag, e.label.c_str(), static_cast<int>(e.label.size())) != 1 ||
        (!keyId.empty() && PKCS12_add_localkeyid(bag, reinterpret_cast<unsigned char*>(const_cast<char*>(keyId.data())),
                                                 static_cast<int>(keyId.size())) != 1) ||
        sk_PKCS12_SAFEBAG_push(bags, bag) == 0) {
        PKCS12_SAFEBAG_free(bag);
        return false;
    }
    return true;
}

bool addKeyBag(STACK_OF(PKCS12_SAFEBAG) * bags, const KeyEntry& e, const std::string& keyId) {
    SigPtr sig = sigOf(e.epki);
    if (!sig) return false;
    PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create0_pkcs8(sig.get());
    if (bag == nullptr) return false;
    // The new bag has taken over the structure, so the smart pointer must let go of it. Doing this
    // before the null test above would leak it when the bag could not be made.
    sig.release();
    if (PKCS12_add_friendlyname_utf8(bag, e.label.c_str(), static_cast<int>(e.label.size())) != 1 ||
        PKCS12_add_localkeyid(bag, reinterpret_cast<unsigned char*>(const_cast<char*>(keyId.data())),
                              static_cast<int>(keyId.size())) != 1 ||
        sk_PKCS12_SAFEBAG_push(bags, bag) == 0) {
        PKCS12_SAFEBAG_free(bag);
        return false;
    }
    return true;
}

}  // namespace

// Collects all certificates in one safe and all keys in another, then adds the MAC that
// parseKeyDatabase requires. Any failing step gives "", and the smart pointers release what was
// built so far.
std::string encodeKeyDatabase(const KeyDatabase& db, const std::string& password) {
    BagsPtr certBags(sk_PKCS12_SAFEBAG_new_null());
    BagsPtr keyBags(sk_PKCS12_SAFEBAG_new_null());
    SafesPtr safes(sk_PKCS7_new_null());
    if (!certBags || !keyBags || !safes) return "";
    for (const KeyEntry& e : db.entries) {
        std::string keyId;
        if (e.isPrivate()) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int n = 0;
            // The SHA-1 digest of the certificate serves as the localKeyId of both bags. It ties
            // key and certificate together when the file is read, before names are tried.
            if (X509_digest(e.cert.get(), EVP_sha1(), digest, &n) != 1) return "";
            keyId.assign(reinterpret_cast<char*>(digest), n);
            if (!addKeyBag(keyBags.get(), e, keyId)) return "";
        }
        if (!addCertBag(certBags.get(), e, keyId)) return "";
    }
    // PKCS12_add_safe wants the address of a stack pointer and creates a stack if that is null.
    // The stack exists already, so it adds to this one and safes remains the owner.
    STACK_OF(PKCS7)* s = safes.get();
    if (sk_PKCS12_SAFEBAG_num(certBags.get()) > 0 &&
        PKCS12_add_safe(&s, certBags.get(), NID_aes_256_cbc, PKCS12_DEFAULT_ITER, password.c_str()) != 1)
        return "";
    // The keys are encrypted already; their bags need no second layer.
    if (sk_PKCS12_SAFEBAG_num(keyBags.get()) > 0 && PKCS12_add_safe(&s, keyBags.get(), -1, 0, nullptr) != 1) return "";
    std::unique_ptr<PKCS12, Pkcs12Free> p12(PKCS12_add_safes(s, 0));
    if (!p12 || PKCS12_set_mac(p12.get(), password.c_str(), static_cast<int>(password.size()), nullptr, 0,
                               PKCS12_DEFAULT_ITER, EVP_sha256()) != 1)
        return "";
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12.get(), &der);
    if (n <= 0) return "";
    std::string out(reinterpret_cast<char*>(der), n);
    OPENSSL_free(der);
    return out;
}

KeyDatabase KeyDatabase::clone() const {
    KeyDatabase copy;
    for (const KeyEntry& e : entries) {
        // The copy shares the certificate objects and does not duplicate them. Each X509Ptr gives
        // up one reference when destroyed, so the count must rise before the second pointer is
        // made.
        X509_up_ref(e.cert.get());
        copy.entries.push_back({e.label, X509Ptr(e.cert.get()), e.epki});
    }
    return copy;
}

// The result points into entries, so it must not be kept across a change to them. Null means that
// the label is free, which uniqueLabel relies on.
const KeyEntry* KeyDatabase::byLabel(const std::string& label) const {
    for (const KeyEntry& e : entries)
        if (e.label == label) return &e;
    return nullptr;
}

// Compares the certificates themselves and not their labels, and returns a borrowed pointer as
// byLabel does.
const KeyEntry* KeyDatabase::byCertificate(const X509* cert) const {
    for (const KeyEntry& e : entries)
        if (X509_cmp(e.cert.get(), cert) == 0) return &e;
    return nullptr;
}

// Starts with the entry itself and climbs from issuer to issuer, so the result is never empty. It
// ends at a self-issued certificate or where the database holds no issuer, so the last element
// need not be a root.
std::vector<const KeyEntry*> KeyDatabase::chainOf(const KeyEntry& entry) const {
    std::vector<const KeyEntry*> chain{&entry};
    for (;;) {
        X509* below = chain.back()->cert.get();
        if (X509_check_issued(below, below) == X509_V_OK) break;  // a root
        const KeyEntry* issuer = nullptr;
        for (const KeyEntry& e : entries) {
            bool inChain = false;
            // Keeps certificates that issue each other from looping forever. The comparison is by
            // address, so entry should be an element of this database and not a copy.
            for (const KeyEntry* c : chain) inChain = inChain || c == &e;
            // The name check alone could pick a different CA certificate with the same name, so
            // the signature must verify with the candidate's key too.
            if (!inChain && X509_check_issued(e.cert.get(), below) == X509_V_OK &&
                X509_verify(below, X509_get0_pubkey(e.cert.get())) == 1) {
                issuer = &e;
                break;
            }
        }
        if (issuer == nullptr) break;
        chain.push_back(issuer);
    }
    return chain;
}

// Writes to db only on success, so a failed read leaves the caller's database as it was. The
// checks go from cheap to costly: size, structure, MAC, contents. Each failure path clears
// OpenSSL's error queue so that old errors do not show up in later calls.
DbStatus parseKeyDatabase(const unsigned char* data, size_t size, const std::string& password, KeyDatabase& db) {
    if (size > kMaxKeyDbFileSize) return DbStatus::tooLarge;
    const unsigned char* p = data;
    std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(size)));
    // p must have reached the end, so bytes after the structure are refused. A file without a MAC
    // is refused as well, because the password could not be checked.
    if (!p12 || p != data + size || PKCS12_mac_present(p12.get()) != 1) {
        ERR_clear_error();
        return DbStatus::badFormat;
    }
    // Separates a wrong password from a damaged file. A MAC that does not match for another reason
    // is reported as badPassword too.
    if (PKCS12_verify_mac(p12.get(), password.c_str(), static_cast<int>(password.size())) != 1) {
        ERR_clear_error();
        return DbStatus::badPassword;
    }
    SafesPtr safes(PKCS12_unpack_authsafes(p12.get()));
    if (!safes) {
        ERR_clear_error();
        return DbStatus::badFormat;
    }
    std::vector<RawCert> certs;
    std::vector<RawKey> keys;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* p7 = sk_PKCS7_value(safes.get(), i);
        BagsPtr bags;
        if (PKCS7_type_is_data(p7))
            bags.reset(PKCS12_unpack_p7data(p7));
        else if (PKCS7_type_is_encrypted(p7))
            bags.reset(PKCS12_unpack_p7encdata(p7, password.c_str(), static_cast<int>(password.size())));
        // bags is still null for content that is neither plain nor encrypted data, so such a safe
        // also ends here as badFormat.
        if (!bags || !readBags(bags.get(), password, 0, certs, keys)) {
            ERR_clear_error();
            return DbStatus::badFormat;
        }
    }
    // Each key goes with its certificate; entries keep the certificates' order.
    std::vector<RawKey*> keyOf(certs.size(), nullptr);
    // Holding pointers into keys and certs is possible because neither vector grows after this
    // point.
    for (RawKey& k : keys) {
        RawCert* c = certOfKey(certs, k, password);
        if (c == nullptr) {
            ERR_clear_error();
            return DbStatus::badFormat;  // a key without its certificate is no entry
        }
        c->paired = true;
        // The pointer's distance from the start of the vector is the certificate's index.
        keyOf[static_cast<size_t>(c - certs.data())] = &k;
    }
    KeyDatabase out;
    for (size_t i = 0; i < certs.size(); ++i) {
        RawCert& c = certs[i];
        RawKey* k = keyOf[i];
        // A certificate with a key is kept even if an equal one is already present, since dropping
        // it would lose the key.
        if (k == nullptr && out.byCertificate(c.cert.get()) != nullptr) continue;  // a CA certificate given twice
        const std::string wanted = k != nullptr && !k->name.empty() ? k->name
                                   : !c.name.empty()                 ? c.name
                                                                     : subjectText(c.cert.get());
        // Labels must be unique because byLabel returns the first match. The key's name is
        // preferred over the certificate's, and the subject is used when both are empty.
        std::string label = uniqueLabel(out, wanted);
        out.entries.push_back({std::move(label), std::move(c.cert), k != nullptr ? std::move(k->epki) : ""});
    }
    ERR_clear_error();
    db = std::move(out);
    return DbStatus::ok;
}

// Reads a regular file of at most limit bytes. O_NOFOLLOW makes the open fail when the last part
// of the path is a symbolic link. readKeyDatabase tells the failures apart by errno, so too large
// a file sets EFBIG explicitly.
bool readSmallFile(const std::string& path, size_t limit, std::string& out) {
    zor::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<size_t>(st.st_size) > limit) {
        errno = EFBIG;
        return false;
    }
    out.clear();
    // The limit is passed on as well, because the file can grow after fstat reported its size.
    return zor::readToEnd(fd.get(), out, limit) == 0;
}

int replaceFile(const std::string& path, const std::string& bytes) {
    // Both the database and the stash are written through here, so both ask for mode 0600.
    return zor::atomicRewrite(path, bytes, {.mode = 0600, .keepExisting = false});
}

DbStatus readKeyDatabase(const std::string& file, const std::string& password, KeyDatabase& db) {
    std::string bytes;
    if (!readSmallFile(file, kMaxKeyDbFileSize, bytes)) {
        // errno still belongs to the failed read, so it has to be examined before any other call
        // can change it.
        if (errno == ENOENT) return DbStatus::notFound;
        return errno == EFBIG ? DbStatus::tooLarge : DbStatus::io;
    }
    return parseKeyDatabase(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), password, db);
}

// Returns an errno value. Encoding gives no reason for its failure, so every empty result is
// reported as ENOMEM, and the old file is not touched in that case.
int writeKeyDatabase(const std::string& file, const std::string& password, const KeyDatabase& db) {
    const std::string bytes = encodeKeyDatabase(db, password);
    ERR_clear_error();
    if (bytes.empty()) return ENOMEM;
    return replaceFile(file, bytes);
}

std::string stashPathOf(const std::string& keyDbFile) {
    std::string base = keyDbFile;
    // "a.kdb" gives "a.sth", and a name without the suffix just gets ".sth" added. The length must
    // exceed 4, so a base name is never cut down to nothing.
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".kdb") == 0) base.resize(base.size() - 4);
    return base + ".sth";
}

int writeStash(const std::string& stashFile, const std::string& password) {
    // A zero byte marks the end of the password in the stash, so a password containing one would
    // come back shortened. The length bound must not exceed kStashSize, since the copy below
    // writes into a buffer of that size.
    if (password.size() > kMaxPasswordLength || password.find('\0') != std::string::npos) return EINVAL;
    std::string bytes(kStashSize, '\0');
    password.copy(bytes.data(), password.size());
    // The padding is masked too, so the file has the same size for every password. XOR with the
    // same mask undoes itself, which is how readStash recovers the text.
    for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) ^ kStashMask);
    const int error = replaceFile(stashFile, bytes);
    // Wipes the masked password from memory whether or not the write succeeded.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return error;
}

bool readStash(const std::string& stashFile, std::string& password) {
    std::string bytes;
    // Longer files are accepted up to 4096 bytes, but only the first kStashSize bytes are used.
    if (!readSmallFile(stashFile, 4096, bytes) || bytes.size() < kStashSize) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        return false;
    }
    // Cleared only after the file has been read, so a failure leaves the caller's password
    // unchanged.
    password.clear();
    for (size_t i = 0; i < kStashSize; ++i) {
        const char c = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ kStashMask);
        if (c == '\0') break;
        password.push_back(c);
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return true;
}

std::string encryptKey(const PKCS8_PRIV_KEY_INFO* key, const std::string& password) {
    // With no salt given OpenSSL picks a random one, so encrypting the same key twice gives
    // different bytes. Encrypted keys therefore cannot be compared to see whether two keys are
    // equal.
    SigPtr sig(PKCS8_encrypt(-1, EVP_aes_256_cbc(), password.c_str(), static_cast<int>(password.size()), nullptr, 0,
                             PKCS12_DEFAULT_ITER, const_cast<PKCS8_PRIV_KEY_INFO*>(key)));
    ERR_clear_error();
    return sig ? sigDer(sig.get()) : "";
}

// Returns null both for malformed data and for a wrong password; the caller cannot tell which.
P8Ptr decryptKey(const std::string& epki, const std::string& password) {
    SigPtr sig = sigOf(epki);
    P8Ptr p8(sig ? PKCS8_decrypt(sig.get(), password.c_str(), static_cast<int>(password.size())) : nullptr);
    ERR_clear_error();
    return p8;
}

// Adds the step from the decrypted PKCS#8 structure to a usable key. certOfKey depends on the null
// result to give up on a key it cannot open.
PkeyPtr privateKeyOf(const std::string& epki, const std::string& password) {
    P8Ptr p8 = decryptKey(epki, password);
    PkeyPtr key(p8 ? EVP_PKCS82PKEY(p8.get()) : nullptr);
    ERR_clear_error();
    return key;
}

bool validNow(const X509* cert) {
    // X509_cmp_current_time returns 0 on an error, and neither strict comparison accepts 0, so an
    // unreadable date counts as not valid.
    return X509_cmp_current_time(X509_get0_notBefore(cert)) < 0 && X509_cmp_current_time(X509_get0_notAfter(cert)) > 0;
}

// Returns 0 for a missing or unreadable time, which is also the value of 1 January 1970. timegm
// reads the fields as UTC, so the local time zone has no effect.
time_t timeOf(const ASN1_TIME* t) {
    struct tm tm {};
    if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
    return timegm(&tm);
}

// Takes the first field of the given kind when a name has several. value is changed only on
// success, and a field that is present but empty still returns true.
bool nameField(const X509_NAME* name, int nid, std::string& value) {
    const int at = name != nullptr ? X509_NAME_get_index_by_NID(name, nid, -1) : -1;
    if (at < 0) return false;
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
    if (n < 0) return false;
    value.assign(reinterpret_cast<char*>(utf8), n);
    OPENSSL_free(utf8);
    return true;
}

// Returns the certificate's DER bytes, or "" when encoding fails. OpenSSL allocates the buffer, as
// in sigDer, so it is copied and released here.
std::string derOf(const X509* cert) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    if (n <= 0) return "";
    std::string out(reinterpret_cast<char*>(der), n);
    OPENSSL_free(der);
    return out;
}

}  // namespace hvtstandin
