// The key database file of the toolkit stand-ins, shared by the key-management
// and SSL libraries: a PKCS#12 file with one bag per entry and the entry's
// label as its friendlyName. A CA certificate is a certificate bag of its
// own; a private certificate is a shrouded key bag (the key encrypted with the
// database password) and the bag of its certificate, tied by a localKeyId.
// The database password also keys the file's MAC, so a wrong password is
// told apart from a damaged file. The file is rewritten whole (a temporary
// file beside it, fsync, rename), mode 0600, and read without following a
// link.
//
// A file made by `openssl pkcs12 -export` reads as well: its key becomes a
// private certificate under the key's friendlyName (or its certificate's),
// every other certificate a CA certificate under its friendlyName or, lacking
// one, its subject.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace hvtstandin {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct P8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free>;

struct KeyEntry {
    std::string label;
    X509Ptr cert;
    std::string epki;  // DER EncryptedPrivateKeyInfo under the database password; empty for a CA certificate

    bool isPrivate() const { return !epki.empty(); }
};

struct KeyDatabase {
    std::vector<KeyEntry> entries;

    KeyDatabase() = default;
    KeyDatabase(KeyDatabase&&) = default;
    KeyDatabase& operator=(KeyDatabase&&) = default;
    // A copy sharing the certificates (reference counted).
    KeyDatabase clone() const;

    const KeyEntry* byLabel(const std::string& label) const;
    // The entry holding the same certificate (same DER), or null.
    const KeyEntry* byCertificate(const X509* cert) const;
    // The entry itself, then each issuer upwards as far as the database holds
    // them (an issuer is a certificate whose name and key issued the one below).
    std::vector<const KeyEntry*> chainOf(const KeyEntry& entry) const;
};

enum class DbStatus { ok, notFound, io, tooLarge, badFormat, badPassword };

// Largest key database file read.
inline constexpr size_t kMaxKeyDbFileSize = 4u << 20;
// Longest password taken; the stash holds it and a zero byte.
inline constexpr size_t kMaxPasswordLength = 128;
inline constexpr size_t kStashSize = 129;
inline constexpr unsigned char kStashMask = 0xF5;

DbStatus parseKeyDatabase(const unsigned char* data, size_t size, const std::string& password, KeyDatabase& db);
DbStatus readKeyDatabase(const std::string& file, const std::string& password, KeyDatabase& db);
// The bytes of the database as a PKCS#12 file, "" on failure.
std::string encodeKeyDatabase(const KeyDatabase& db, const std::string& password);
// 0, or an errno value (the old file is then untouched).
int writeKeyDatabase(const std::string& file, const std::string& password, const KeyDatabase& db);

// "<file without .kdb>.sth" beside the database.
std::string stashPathOf(const std::string& keyDbFile);
// 0, or an errno value (EINVAL for a password that does not fit).
int writeStash(const std::string& stashFile, const std::string& password);
// The password of a stash file; false when it is missing, unreadable or short.
bool readStash(const std::string& stashFile, std::string& password);

// A whole small file read without following a link; false when it cannot
// be read or holds more than limit bytes.
bool readSmallFile(const std::string& path, size_t limit, std::string& out);
// Replaces path with bytes, mode 0600. 0, or an errno value.
int replaceFile(const std::string& path, const std::string& bytes);

// DER EncryptedPrivateKeyInfo of a key under password, "" on failure.
std::string encryptKey(const PKCS8_PRIV_KEY_INFO* key, const std::string& password);
// The key in the clear, or null for a wrong password or malformed input.
P8Ptr decryptKey(const std::string& epki, const std::string& password);
// The key of an encrypted key, or null.
PkeyPtr privateKeyOf(const std::string& epki, const std::string& password);

// Whether now lies inside the certificate's validity.
bool validNow(const X509* cert);
// A certificate time as seconds since the epoch (0 when it cannot be read).
time_t timeOf(const ASN1_TIME* t);
// The first value of a name's field (NID_commonName, ...) as UTF-8; false
// when the name has none.
bool nameField(const X509_NAME* name, int nid, std::string& value);
// The DER bytes of a certificate ("" on failure).
std::string derOf(const X509* cert);

}  // namespace hvtstandin
