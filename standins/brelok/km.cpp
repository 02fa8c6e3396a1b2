// Stand-in of the Brelok key-management library "libhvt7km.so" over OpenSSL:
// key databases in the PKCS#12 form of keydb_file.h, opened into a table of
// handles. Every change is written to the file at once (rewritten whole);
// when the write fails the database stays as it was, in memory and on disk.
// A label is never given to a second certificate, and a certificate is held
// once.
//
// Built with HVTKM_STANDIN_WITHOUT_FREE_EPKI, the library lacks
// HVTKM_FreeEPKIItem (a toolkit the agent must refuse whole).
#include "agent/net/toolkit/hvt_km.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "standins/brelok/keydb_file.h"

namespace {

using hvtstandin::DbStatus;
using hvtstandin::KeyDatabase;
using hvtstandin::KeyEntry;
using hvtstandin::X509Ptr;

// A mismatch with the constants of the toolkit header stops the build here. usablePassword checks
// against HVTKM_PASSWORD_MAX while the stash helpers rely on kMaxPasswordLength, so the two must
// stay equal.
static_assert(hvtstandin::kStashSize == HVTKM_STASH_SIZE && hvtstandin::kStashMask == HVTKM_STASH_MASK &&
              hvtstandin::kMaxPasswordLength == HVTKM_PASSWORD_MAX);

// Largest certificate file decoded.
constexpr size_t kMaxCertFileSize = 1u << 20;

// One open database: an in-memory image of the file plus what is needed to write it again.
// changeDb replaces db only after the file has been written, so the two agree after each change
// made through a handle.
struct OpenDb {
    std::string file;
    // Kept in the clear while the handle is open: each rewrite of the file needs it, and
    // HVTKM_InsertKeyItem opens incoming keys with it. HVTKM_CloseKeyDb wipes it.
    std::string password;
    KeyDatabase db;
};

// Atomic because it is read before, or without, taking dbsMutex.
std::atomic<bool> initialized{false};
std::mutex dbsMutex;
std::map<int, OpenDb> dbs;  // guarded by dbsMutex
// Starts at 1, so 0, which create and open store on failure, is not a handle. It only counts up,
// so a closed handle fails the lookup instead of reaching a database opened later.
int nextHandle = 1;         // guarded by dbsMutex

int codeOf(DbStatus s) {
    // There is no default case, so a compiler can warn when DbStatus gains a value that is not
    // mapped. An oversized file is reported like a malformed one.
    switch (s) {
        case DbStatus::ok: return HVTKM_OK;
        case DbStatus::notFound: return HVTKM_ERR_DB_NOT_FOUND;
        case DbStatus::io: return HVTKM_ERR_IO;
        case DbStatus::tooLarge:
        case DbStatus::badFormat: return HVTKM_ERR_BAD_FORMAT;
        case DbStatus::badPassword: return HVTKM_ERR_BAD_PASSWORD;
    }
    return HVTKM_ERR_BAD_FORMAT;
}

bool usablePassword(const char* password) {
    // Counts bytes without the final zero: 128 pass, 129 do not. The callers check for null first,
    // which strlen requires.
    return std::strlen(password) <= HVTKM_PASSWORD_MAX;
}

int registerDb(OpenDb&& open, HVTKM_DB_HANDLE* handle) {
    // Takes the table's lock itself, so it must not be called from a function running under
    // withDb: std::mutex is not recursive and the thread would block on itself.
    std::lock_guard<std::mutex> guard(dbsMutex);
    const int h = nextHandle++;
    dbs.emplace(h, std::move(open));
    *handle = h;
    return HVTKM_OK;
}

// Runs f on the open database of handle under the table's lock.
template <class F>
int withDb(HVTKM_DB_HANDLE handle, F&& f) {
    // The lock is held until f returns. References and entry pointers f obtains from the database
    // are valid only that long, so whatever goes to the caller has to be a copy.
    if (!initialized) return HVTKM_ERR_NOT_INITIALIZED;
    std::lock_guard<std::mutex> guard(dbsMutex);
    auto it = dbs.find(handle);
    if (it == dbs.end()) return HVTKM_ERR_BAD_HANDLE;
    return f(it->second);
}

// Applies change to a copy, writes the copy, and keeps it only when written.
template <class F>
int changeDb(OpenDb& open, F&& change) {
    // The clone shares the certificates by reference count, so the copy costs little beyond labels
    // and encrypted keys.
    KeyDatabase next = open.db.clone();
    // A refused change returns before any write. Deleting an unknown label, for example, leaves
    // the file untouched.
    if (const int rc = change(next); rc != HVTKM_OK) return rc;
    if (hvtstandin::writeKeyDatabase(open.file, open.password, next) != 0) return HVTKM_ERR_IO;
    // Must follow the write. Moving earlier would leave the handle showing an entry that a failed
    // write never put on disk.
    open.db = std::move(next);
    return HVTKM_OK;
}

X509Ptr certOfDer(const unsigned char* der, size_t length) {
    // d2i_X509 advances the pointer it is given, so it gets a copy and der stays the start for the
    // length check.
    const unsigned char* p = der;
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(length)));
    // The certificate must fill the input exactly. With an 800-byte certificate followed by a
    // newline, p stops at der + 800 while length is 801, and the result is null.
    if (cert && p != der + length) cert.reset();
    // OpenSSL's error queue belongs to the thread. Entries left by a failed parse could be taken
    // for the failure of a later, unrelated call.
    ERR_clear_error();
    return cert;
}

// A label must be new and the certificate not held yet.
int checkNew(const KeyDatabase& db, const X509* cert, const char* label) {
    // The certificate is tested first, so storing the same certificate again under its own label
    // reports ALREADY_PRESENT, not LABEL_IN_USE.
    if (db.byCertificate(cert) != nullptr) return HVTKM_ERR_ALREADY_PRESENT;
    if (db.byLabel(label) != nullptr) return HVTKM_ERR_LABEL_IN_USE;
    return HVTKM_OK;
}

char* copyOf(const std::string& s) {
    // Allocated with malloc because the HVTKM_Free functions release with free. The extra byte
    // carries the final zero that c_str supplies.
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (out != nullptr) std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

unsigned char* bytesOf(const std::string& s) {
    // malloc(0) may return null. Asking for at least one byte lets callers read null as out of
    // memory and nothing else.
    auto* out = static_cast<unsigned char*>(std::malloc(s.empty() ? 1 : s.size()));
    if (out != nullptr) std::memcpy(out, s.data(), s.size());
    return out;
}

// Takes partly filled names too: the struct comes from calloc, so elements not yet set are null,
// and free ignores null.
void freeName(HVTKM_NAME* name) {
    if (name == nullptr) return;
    std::free(name->commonName);
    std::free(name->orgUnit);
    std::free(name->organization);
    std::free(name->country);
    std::free(name);
}

// The name's elements, or null when it has none at all.
HVTKM_NAME* nameOf(const X509_NAME* name, bool& ok) {
    // ok tells the two null results apart: null with ok true is a name without elements, null with
    // ok false is a failed allocation.
    ok = true;
    if (name == nullptr || X509_NAME_entry_count(name) == 0) return nullptr;
    auto* out = static_cast<HVTKM_NAME*>(std::calloc(1, sizeof(HVTKM_NAME)));
    if (out == nullptr) {
        ok = false;
        return nullptr;
    }
    // Pairs each identifier with the address of its member in out, so one loop fills all four.
    const struct {
        int nid;
        char** field;
    } fields[] = {{NID_commonName, &out->commonName},
                  {NID_organizationalUnitName, &out->orgUnit},
                  {NID_organizationName, &out->organization},
                  {NID_countryName, &out->country}};
    for (const auto& f : fields) {
        std::string value;
        // An element the name lacks is no error: nameField returns false and the member stays
        // null. Only a failed copy clears ok.
        if (hvtstandin::nameField(name, f.nid, value) && (*f.field = copyOf(value)) == nullptr) ok = false;
    }
    if (!ok) {
        freeName(out);
        return nullptr;
    }
    return out;
}

HVTKM_CERT_ITEM* certItemOf(const X509* cert) {
    // The zeroed item lets HVTKM_FreeCertItem release it from any point of the filling below.
    auto* item = static_cast<HVTKM_CERT_ITEM*>(std::calloc(1, sizeof(HVTKM_CERT_ITEM)));
    if (item == nullptr) return nullptr;
    const std::string der = hvtstandin::derOf(cert);
    bool subjectOk = false, issuerOk = false;
    item->der = bytesOf(der);
    item->derLength = der.size();
    item->subject = nameOf(X509_get_subject_name(cert), subjectOk);
    item->issuer = nameOf(X509_get_issuer_name(cert), issuerOk);
    item->notBefore = hvtstandin::timeOf(X509_get0_notBefore(cert));
    item->notAfter = hvtstandin::timeOf(X509_get0_notAfter(cert));
    // A null subject or issuer alone does not fail the item, since an empty name is legal here.
    // Only the two flags report a failure.
    if (der.empty() || item->der == nullptr || !subjectOk || !issuerOk) {
        HVTKM_FreeCertItem(item);
        return nullptr;
    }
    return item;
}

HVTKM_KEY_ITEM* keyItemOf(const KeyEntry& e) {
    // Builds a deep copy that shares nothing with the entry, so it outlives the table's lock and
    // later changes to the database. The caller releases it with HVTKM_FreeKeyItem.
    auto* item = static_cast<HVTKM_KEY_ITEM*>(std::calloc(1, sizeof(HVTKM_KEY_ITEM)));
    if (item == nullptr) return nullptr;
    item->label = copyOf(e.label);
    item->isPrivate = e.isPrivate() ? 1 : 0;
    // Trust is not stored anywhere: an entry without a private key counts as a trusted CA
    // certificate, one with a key does not.
    item->isTrusted = e.isPrivate() ? 0 : 1;
    item->certificate = certItemOf(e.cert.get());
    bool ok = item->label != nullptr && item->certificate != nullptr;
    if (ok && e.isPrivate()) {
        item->encryptedKey = static_cast<HVTKM_EPKI_ITEM*>(std::calloc(1, sizeof(HVTKM_EPKI_ITEM)));
        // data is assigned inside the condition, so on failure it is null and HVTKM_FreeKeyItem
        // below can still release the holder.
        ok = item->encryptedKey != nullptr && (item->encryptedKey->data = bytesOf(e.epki)) != nullptr;
        if (ok) item->encryptedKey->length = e.epki.size();
    }
    if (!ok) {
        HVTKM_FreeKeyItem(item);
        return nullptr;
    }
    return item;
}

// The certificate of a file: PEM ("-----BEGIN CERTIFICATE-----"), or bare
// Base64 of the DER form with any line breaks.
X509Ptr certOfText(const std::string& text) {
    // The BIO reads text in place without copying it, so text must outlive it.
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    // PEM is tried first. The reader skips lines ahead of the BEGIN line, so descriptive text
    // before the certificate does no harm.
    X509Ptr cert(bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(bio);
    ERR_clear_error();
    if (cert) return cert;
    std::string b64;
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') b64.push_back(c);
    // Base64 turns three bytes into four characters, so after dropping white space any other
    // length is not a complete encoding.
    if (b64.empty() || b64.size() % 4 != 0) return nullptr;
    std::string der(b64.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) return nullptr;
    // n counts the padding as data. Eight characters ending in one '=' decode to n = 6, and the
    // loop below brings length to 5. Without that, certOfDer would refuse the certificate for its
    // trailing zeros.
    size_t length = static_cast<size_t>(n);
    for (size_t i = b64.size(); i > 0 && b64[i - 1] == '=' && length > 0; --i) --length;  // padding decodes to zeros
    return certOfDer(reinterpret_cast<const unsigned char*>(der.data()), length);
}

}  // namespace

extern "C" {

int HVTKM_Init(void) {
    // Sets a flag and nothing more, so repeated calls do no harm. The functions working on a
    // handle, and those creating, opening or removing a database, refuse to run before it; the
    // item conversions and free functions do not look at it.
    initialized = true;
    return HVTKM_OK;
}

int HVTKM_RemoveKeyDb(const char* file) {
    if (file == nullptr) return HVTKM_ERR_NULL_PARAMETER;
    if (!initialized) return HVTKM_ERR_NOT_INITIALIZED;
    // A missing file counts as removed, so the call can be repeated, and a database without a
    // stash succeeds too. The table of open databases is not consulted.
    if (::unlink(file) != 0 && errno != ENOENT) return HVTKM_ERR_IO;
    if (::unlink(hvtstandin::stashPathOf(file).c_str()) != 0 && errno != ENOENT) return HVTKM_ERR_IO;
    return HVTKM_OK;
}

int HVTKM_CreateNewKeyDb(const char* file, const char* password, int, HVTKM_DB_HANDLE* db) {
    // Cleared before any check, so the caller finds 0 there whatever failure follows.
    if (db != nullptr) *db = 0;
    if (file == nullptr || password == nullptr || db == nullptr) return HVTKM_ERR_NULL_PARAMETER;
    if (!initialized) return HVTKM_ERR_NOT_INITIALIZED;
    if (!usablePassword(password)) return HVTKM_ERR_BAD_PASSWORD;
    // Only a definite "no such file" lets the creation go on. If access fails for another reason,
    // such as an unsearchable directory, the path is treated as taken.
    if (::access(file, F_OK) == 0 || errno != ENOENT) return HVTKM_ERR_DB_EXISTS;
    OpenDb open{file, password, {}};
    // The empty database is written before it gets a handle, so a path that cannot be written
    // fails here and not at the first stored certificate.
    if (hvtstandin::writeKeyDatabase(open.file, open.password, open.db) != 0) return HVTKM_ERR_IO;
    return registerDb(std::move(open), db);
}

int HVTKM_OpenKeyDb(const char* file, const char* password, HVTKM_DB_HANDLE* db) {
    if (db != nullptr) *db = 0;
    if (file == nullptr || password == nullptr || db == nullptr) return HVTKM_ERR_NULL_PARAMETER;
    if (!initialized) return HVTKM_ERR_NOT_INITIALIZED;
    if (!usablePassword(password)) return HVTKM_ERR_BAD_PASSWORD;
    OpenDb open{file, password, {}};
    // Registration comes only after a successful read; a wrong password or damaged file leaves no
    // entry in the table.
    if (const int rc = codeOf(hvtstandin::readKeyDatabase(open.file, open.password, open.db)); rc != HVTKM_OK)
        return rc;
    return registerDb(std::move(open), db);
}

int HVTKM_CloseKeyDb(HVTKM_DB_HANDLE db) {
    if (!initialized) return HVTKM_ERR_NOT_INITIALIZED;
    std::lock_guard<std::mutex> guard(dbsMutex);
    auto it = dbs.find(db);
    if (it == dbs.end()) return HVTKM_ERR_BAD_HANDLE;
    // Has to precede the erase, which frees the string's memory without clearing it.
    OPENSSL_cleanse(it->second.password.data(), it->second.password.size());
    dbs.erase(it);
    return HVTKM_OK;
}

int HVTKM_StashKeyDbPwd(const char* file, const char* password) {
    if (file == nullptr || password == nullptr) return HVTKM_ERR_NULL_PARAMETER;
    if (!usablePassword(password)) return HVTKM_ERR_BAD_PASSWORD;
    // The password is stashed as given; it is not tried on the database, which need not be open.
    return hvtstandin::writeStash(hvtstandin::stashPathOf(file), password) == 0 ? HVTKM_OK : HVTKM_ERR_IO;
}

int HVTKM_GetKeyDbLabelList(HVTKM_DB_HANDLE db, HVTKM_LABEL_LIST** list) {
    if (list == nullptr) return HVTKM_ERR_NULL_PARAMETER;
    *list = nullptr;
    return withDb(db, [&](OpenDb& open) {
        // tail points at the link to fill next: first the caller's own pointer, then the next
        // member of the newest node. This keeps the database's order without a special case for
        // the first node. An empty database gives HVTKM_OK and a null list.
        HVTKM_LABEL_LIST** tail = list;
        for (const KeyEntry& e : open.db.entries) {
            auto* node = static_cast<HVTKM_LABEL_LIST*>(std::calloc(1, sizeof(HVTKM_LABEL_LIST)));
            if (node == nullptr || (node->label = copyOf(e.label)) == nullptr) {
                // The failed node is not linked yet, so it is freed by itself; the finished ones
                // hang on *list and end in the null from calloc.
                std::free(node);
                HVTKM_FreeLabelList(*list);
                *list = nullptr;
                return HVTKM_ERR_NO_MEMORY;
            }
            *tail = node;
            tail = &node->next;
        }
        return HVTKM_OK;
    });
}

int HVTKM_FreeLabelList(HVTKM_LABEL_LIST* list) {
    while (list != nullptr) {
        // Read before the node is freed, since next lies inside it.
        HVTKM_LABEL_LIST* next = list->next;
        std::free(list->label);
        std::free(list);
        list = next;
    }
    return HVTKM_OK;
}

int HVTKM_DeleteKey(HVTKM_DB_HANDLE db, const char* label) {
    if (label == nullptr) return HVTKM_ERR_NULL_PARAMETER;
    return withDb(db, [&](OpenDb& open) {
        return changeDb(open, [&](KeyDatabase& next) {
            for (auto it = next.entries.begin(); it != next.entries.end(); ++it)
                if (it->label == label) {
                    // Erasing invalidates the iterator, so the loop must end here.
                    next.entries.erase(it);
                    return HVTKM_OK;
                }
            return HVTKM_ERR_LABEL_NOT_FOUND;
        });
    });
}

int HVTKM_Base64DecodeFileToBuf(const char* file, unsigned char** buffer, size_t* length) {
    if (buffer != nullptr) *buffer = nullptr;
    if (length != nullptr) *length = 0;
    if (file == nullptr || buffer == nullptr || length == nullptr) return HVTKM_ERR_NULL_PARAMETER;
    std::string text;
    // The limit is 1048576 bytes; a larger file is reported as an I/O error, like an unreadable
    // one.
    if (!hvtstandin::readSmallFile(file, kMaxCertFileSize, text)) return HVTKM_ERR_IO;
    X509Ptr cert = certOfText(text);
    if (!cert) return HVTKM_ERR_BAD_FORMAT;
    // The buffer receives the parsed certificate's DER form, whether the file was PEM or bare
    // Base64. It can go to HVTKM_StoreCACert as it is, and HVTKM_Free releases it.
    const std::string der = hvtstandin::derOf(cert.get());
    if (der.empty() || (*buffer = bytesOf(der)) == nullptr) return HVTKM_ERR_NO_MEMORY;
    *length = der.size();
    return HVTKM_OK;
}

int HVTKM_StoreCACert(HVTKM_DB_HANDLE db, const unsigned char* der, size_t length, const char* label) {
    if (der == nullptr || label == nullptr) return HVTKM_ERR_NULL_PARAMETER;
    X509Ptr cert = certOfDer(der, length);
    if (!cert) return HVTKM_ERR_BAD_FORMAT;
    return withDb(db, [&](OpenDb& open) {
        // Checked under the same lock as the change, so no other thread can add the label or
        // certificate in between.
        if (const int rc = checkNew(open.db, cert.get(), label); rc != HVTKM_OK) return rc;
        return changeDb(open, [&](KeyDatabase& next) {
            // The empty key is what marks the entry as a CA certificate (see KeyEntry::isPrivate).
            // cert is moved from here on, so checkNew has to come before.
            next.entries.push_back({label, std::move(cert), ""});
            return HVTKM_OK;
        });
    });
}

int HVTKM_ExportCert(HVTKM_DB_HANDLE db, const char* label, const char* file, int format) {
    if (label == nullptr || file == nullptr) return HVTKM_ERR_NULL_PARAMETER;
    if (format != HVTKM_EXPORT_DER && format != HVTKM_EXPORT_BASE64) return HVTKM_ERR_BAD_FORMAT;
    return withDb(db, [&](OpenDb& open) {
        // Only the certificate is exported, for a private entry too; its key stays in the
        // database.
        const KeyEntry* e = open.db.byLabel(label);
        if (e == nullptr) return HVTKM_ERR_LABEL_NOT_FOUND;
        std::string bytes;
        if (format == HVTKM_EXPORT_DER) {
            bytes = hvtstandin::derOf(e->cert.get());
        } else {
            BIO* bio = BIO_new(BIO_s_mem());
            char* data = nullptr;
            if (bio != nullptr && PEM_write_bio_X509(bio, e->cert.get()) == 1) {
                // data points into the BIO's own memory, so the bytes are copied out before
                // BIO_free.
                const long n = BIO_get_mem_data(bio, &data);
                if (n > 0) bytes.assign(data, n);
            }
            BIO_free(bio);
        }
        if (bytes.empty()) return HVTKM_ERR_NO_MEMORY;
        return hvtstandin::replaceFile(file, bytes) == 0 ? HVTKM_OK : HVTKM_ERR_IO;
    });
}

int HVTKM_ExtractCertItem(const unsigned char* der, size_t length, HVTKM_CERT_ITEM** item) {
    if (item != nullptr) *item = nullptr;
    if (der == nullptr || item == nullptr) return HVTKM_ERR_NULL_PARAMETER;
    // Needs no database and no HVTKM_Init: the item is built from the caller's bytes alone.
    X509Ptr cert = certOfDer(der, length);
    if (!cert) return HVTKM_ERR_BAD_FORMAT;
    *item = certItemOf(cert.get());
    return *item != nullptr ? HVTKM_OK : HVTKM_ERR_NO_MEMORY;
}

int HVTKM_InitCertItem(HVTKM_CERT_ITEM** item) {
    // An all-zero item for the caller to fill. HVTKM_FreeCertItem passes its members to free, so
    // they must come from HVTKM_Malloc or the same allocator.
    if (item == nullptr) return HVTKM_ERR_NULL_PARAMETER;
    *item = static_cast<HVTKM_CERT_ITEM*>(std::calloc(1, sizeof(HVTKM_CERT_ITEM)));
    return *item != nullptr ? HVTKM_OK : HVTKM_ERR_NO_MEMORY;
}

int HVTKM_FreeCertItem(HVTKM_CERT_ITEM* item) {
    if (item == nullptr) return HVTKM_OK;
    std::free(item->der);
    freeName(item->subject);
    freeName(item->issuer);
    std::free(item);
    return HVTKM_OK;
}

int HVTKM_GetKeyItemByLabel(HVTKM_DB_HANDLE db, const char* label, HVTKM_KEY_ITEM** item) {
    if (item != nullptr) *item = nullptr;
    if (label == nullptr || item == nullptr) return HVTKM_ERR_NULL_PARAMETER;
    return withDb(db, [&](OpenDb& open) {
        const KeyEntry* e = open.db.byLabel(label);
        if (e == nullptr) return HVTKM_ERR_LABEL_NOT_FOUND;
        *item = keyItemOf(*e);
        return *item != nullptr ? HVTKM_OK : HVTKM_ERR_NO_MEMORY;
    });
}

int HVTKM_GetKeyItemListByLabel(HVTKM_DB_HANDLE db, const char* label, HVTKM_KEY_ITEM_LIST** list) {
    if (list != nullptr) *list = nullptr;
    if (label == nullptr || list == nullptr) return HVTKM_ERR_NULL_PARAMETER;
    return withDb(db, [&](OpenDb& open) {
        const KeyEntry* e = open.db.byLabel(label);
        if (e == nullptr) return HVTKM_ERR_LABEL_NOT_FOUND;
        // chain[0] is the labelled entry, followed by its issuers upwards. The pointers lead into
        // open.db and hold only under the lock.
        const std::vector<const KeyEntry*> chain = open.db.chainOf(*e);
        // The issuers must be valid now; the certificate's own validity is its holder's to judge.
        for (size_t i = 1; i < chain.size(); ++i)
            if (!hvtstandin::validNow(chain[i]->cert.get())) return HVTKM_ERR_CERT_EXPIRED;
        // Reached only when all issuers are valid, so an expired one leaves *list null. For a
        // certificate under an intermediate under a root, the list has three nodes in that order.
        HVTKM_KEY_ITEM_LIST** tail = list;
        for (const KeyEntry* member : chain) {
            auto* node = static_cast<HVTKM_KEY_ITEM_LIST*>(std::calloc(1, sizeof(HVTKM_KEY_ITEM_LIST)));
            if (node == nullptr || (node->item = keyItemOf(*member)) == nullptr) {
                std::free(node);
                HVTKM_FreeKeyItemList(*list);
                *list = nullptr;
                return HVTKM_ERR_NO_MEMORY;
            }
            *tail = node;
            tail = &node->next;
        }
        return HVTKM_OK;
    });
}

int HVTKM_FreeKeyItemList(HVTKM_KEY_ITEM_LIST* list) {
    while (list != nullptr) {
        HVTKM_KEY_ITEM_LIST* next = list->next;
        HVTKM_FreeKeyItem(list->item);
        std::free(list);
        list = next;
    }
    return HVTKM_OK;
}

int HVTKM_FreeKeyItem(HVTKM_KEY_ITEM* item) {
    if (item == nullptr) return HVTKM_OK;
    std::free(item->label);
    // Null members are accepted, which keyItemOf relies on when it drops a half-built item.
    // encryptedKey is null for a CA certificate.
    HVTKM_FreeCertItem(item->certificate);
    if (item->encryptedKey != nullptr) {
        std::free(item->encryptedKey->data);
        std::free(item->encryptedKey);
    }
    std::free(item);
    return HVTKM_OK;
}

int HVTKM_InsertKeyItem(HVTKM_DB_HANDLE db, const HVTKM_KEY_ITEM* item) {
    if (item == nullptr || item->label == nullptr || item->certificate == nullptr || item->certificate->der == nullptr)
        return HVTKM_ERR_NULL_PARAMETER;
    // Only the DER bytes count. The names and dates in the certificate item are not compared with
    // them, and isTrusted is ignored.
    X509Ptr cert = certOfDer(item->certificate->der, item->certificate->derLength);
    if (!cert) return HVTKM_ERR_BAD_FORMAT;
    std::string epki;
    if (item->isPrivate != 0) {
        if (item->encryptedKey == nullptr || item->encryptedKey->data == nullptr) return HVTKM_ERR_NULL_PARAMETER;
        // Copied by length, because DER may contain zero bytes.
        epki.assign(reinterpret_cast<const char*>(item->encryptedKey->data), item->encryptedKey->length);
    }
    // The key is opened inside the lock since the password to try belongs to the open database. A
    // key encrypted under another one must first pass through HVTKM_GetPrivKeyInfoItemFromEPKIItem
    // and HVTKM_GetEPKIItemFromPrivateKey.
    return withDb(db, [&](OpenDb& open) {
        if (!epki.empty()) {
            // The key must open under this database's password and belong to the certificate.
            hvtstandin::PkeyPtr key = hvtstandin::privateKeyOf(epki, open.password);
            if (!key) return HVTKM_ERR_BAD_KEY_PASSWORD;
            const bool matches = X509_check_private_key(cert.get(), key.get()) == 1;
            // A mismatch leaves an entry in OpenSSL's error queue, so it is cleared on both
            // outcomes.
            ERR_clear_error();
            if (!matches) return HVTKM_ERR_BAD_FORMAT;
        }
        if (const int rc = checkNew(open.db, cert.get(), item->label); rc != HVTKM_OK) return rc;
        return changeDb(open, [&](KeyDatabase& next) {
            next.entries.push_back({item->label, std::move(cert), epki});
            return HVTKM_OK;
        });
    });
}

// The agent binds it but never calls it; its imports go item by item.
int HVTKM_ImportKeys(HVTKM_DB_HANDLE, const char*, const char*) { return HVTKM_ERR_NOT_SUPPORTED; }

// Same allocator as the items and buffers handed out here, so HVTKM_Free fits both.
void* HVTKM_Malloc(size_t size) { return std::malloc(size); }

int HVTKM_Free(void* memory) {
    std::free(memory);
    return HVTKM_OK;
}

int HVTKM_GetPrivKeyInfoItemFromEPKIItem(const HVTKM_EPKI_ITEM* epki, const char* password,
                                         HVTKM_PRIVKEY_INFO_ITEM** key) {
    if (key != nullptr) *key = nullptr;
    if (epki == nullptr || epki->data == nullptr || password == nullptr || key == nullptr)
        return HVTKM_ERR_NULL_PARAMETER;
    hvtstandin::P8Ptr p8 =
        hvtstandin::decryptKey(std::string(reinterpret_cast<const char*>(epki->data), epki->length), password);
    // decryptKey returns null for malformed input as well, so this code does not prove that the
    // password was wrong.
    if (!p8) return HVTKM_ERR_BAD_KEY_PASSWORD;
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the output itself. The bytes are then copied to malloc
    // memory, because HVTKM_FreePrivKeyInfoItem releases with free.
    const int n = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der);
    if (n <= 0) return HVTKM_ERR_CRYPTO;
    auto* item = static_cast<HVTKM_PRIVKEY_INFO_ITEM*>(std::calloc(1, sizeof(HVTKM_PRIVKEY_INFO_ITEM)));
    if (item != nullptr && (item->data = static_cast<unsigned char*>(std::malloc(n))) != nullptr) {
        std::memcpy(item->data, der, n);
        item->length = static_cast<size_t>(n);
    }
    // Wipes the clear key before releasing it. It stands ahead of the check for failed allocations
    // so that both outcomes pass through it.
    OPENSSL_clear_free(der, n);
    if (item == nullptr || item->data == nullptr) {
        std::free(item);
        return HVTKM_ERR_NO_MEMORY;
    }
    *key = item;
    return HVTKM_OK;
}

int HVTKM_GetEPKIItemFromPrivateKey(const HVTKM_PRIVKEY_INFO_ITEM* key, const char* password,
                                    HVTKM_EPKI_ITEM** epki) {
    if (epki != nullptr) *epki = nullptr;
    if (key == nullptr || key->data == nullptr || password == nullptr || epki == nullptr)
        return HVTKM_ERR_NULL_PARAMETER;
    // The decoder advances this copy; the caller's item stays unchanged.
    const unsigned char* p = key->data;
    hvtstandin::P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(key->length)));
    ERR_clear_error();
    if (!p8) return HVTKM_ERR_BAD_FORMAT;
    // For HVTKM_InsertKeyItem to take the result, password must be that of the target database.
    const std::string der = hvtstandin::encryptKey(p8.get(), password);
    if (der.empty()) return HVTKM_ERR_CRYPTO;
    auto* item = static_cast<HVTKM_EPKI_ITEM*>(std::calloc(1, sizeof(HVTKM_EPKI_ITEM)));
    if (item == nullptr || (item->data = bytesOf(der)) == nullptr) {
        std::free(item);
        return HVTKM_ERR_NO_MEMORY;
    }
    item->length = der.size();
    *epki = item;
    return HVTKM_OK;
}

int HVTKM_FreePrivKeyInfoItem(HVTKM_PRIVKEY_INFO_ITEM* key) {
    if (key == nullptr) return HVTKM_OK;
    // The key is in the clear here, so it is overwritten before being freed. length must match the
    // allocation, as it sets how much is wiped.
    if (key->data != nullptr) OPENSSL_cleanse(key->data, key->length);
    std::free(key->data);
    std::free(key);
    return HVTKM_OK;
}

#ifndef HVTKM_STANDIN_WITHOUT_FREE_EPKI
int HVTKM_FreeEPKIItem(HVTKM_EPKI_ITEM* epki) {
    if (epki == nullptr) return HVTKM_OK;
    std::free(epki->data);
    std::free(epki);
    return HVTKM_OK;
}
#endif

}  // extern "C"
