/*
 * Binds a key database file and its password into one object and turns calls on the key-management
 * library into traced operations with a few small result codes. The operations share the KeyDb:
 * its handle is 0 until a create or open succeeds, and label, export and import calls work through
 * that handle. The order is therefore newDusko, init, create or open, the other operations, then
 * closeDusko. CA certificates are labelled with a fixed-width time stamp when added or imported,
 * and export relies on that form to find the newest. What the library hands out is held in small
 * owner structs, so early returns release it.
 */
#include "agent/net/toolkit/dusko.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/zor_time.h"
#include "agent/net/net_text.h"
#include "agent/net/toolkit/brelok_bind.h"

namespace {

// Stamp of the label of a CA certificate: UTC to the second, 14 characters.
constexpr const char* kStampFormat = "%Y%m%d%H%M%S";
// Four digits of year and two each for month, day, hour, minute and second: 4 + 5 * 2 = 14.
constexpr size_t kStampLength = 14;
// Holds the 14 characters and the NUL, with one byte over.
constexpr size_t kStampSize = 16;

// Tests one pointer on behalf of the whole set: the other library pointers are called without a
// test of their own, so the binding has to set them together with this one.
bool loaded() { return brelok::HVTKM_Init != nullptr; }

// The stamp of now; false (traced) when the time cannot be read.
bool stampOfNow(char stamp[kStampSize]) {
    const time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Couldn't get time");
        return false;
    }
    // Any length but 14 is refused, since finding the newest label by comparing bytes works only
    // while the stamps have equal width.
    if (zorFormatUtcTime(stamp, kStampSize, kStampFormat, now) != kStampLength) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "gmtime() execution failed");
        return false;
    }
    return true;
}

void traceUtc(const char* what, time_t t) {
    char text[64];
    zorFormatUtcTime(text, sizeof text, "%c", t);
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "%s: %s", what, text);
}

// Items of the key-management library, released when the owner goes.
struct LabelList {
    HVTKM_LABEL_LIST* list = nullptr;
    ~LabelList() {
        if (list != nullptr) brelok::HVTKM_FreeLabelList(list);
    }
};
struct KeyItem {
    HVTKM_KEY_ITEM* item = nullptr;
    ~KeyItem() {
        if (item != nullptr) brelok::HVTKM_FreeKeyItem(item);
    }
};
struct KeyItemList {
    HVTKM_KEY_ITEM_LIST* list = nullptr;
    ~KeyItemList() {
        if (list != nullptr) brelok::HVTKM_FreeKeyItemList(list);
    }
};
// The bytes come from the library's own allocator, so they go back through HVTKM_Free and not
// free().
struct Buffer {
    unsigned char* data = nullptr;
    size_t length = 0;
    ~Buffer() {
        if (data != nullptr) brelok::HVTKM_Free(data);
    }
};
struct CertItem {
    HVTKM_CERT_ITEM* item = nullptr;
    ~CertItem() {
        if (item != nullptr) brelok::HVTKM_FreeCertItem(item);
    }
};

// The copy includes the NUL and comes from malloc, so its owner releases it with free(). Gives
// null when memory runs out; text itself must not be null.
char* copyText(const char* text) {
    const size_t n = std::strlen(text) + 1;
    char* out = static_cast<char*>(std::malloc(n));
    if (out != nullptr) std::memcpy(out, text, n);
    return out;
}

// Inserts item under label (the item's own label is put back afterwards).
int insertUnder(KeyDb* destination, HVTKM_KEY_ITEM* item, char* label) {
    // The label is only lent for the call. The item's owner later releases the item with its
    // label, so leaving the caller's array in place would make the library free memory it did not
    // allocate.
    char* own = item->label;
    item->label = label;
    const int rc = brelok::HVTKM_InsertKeyItem(destination->dbHandle, item);
    item->label = own;
    return rc;
}

// Inserts the private item with its key encrypted under the destination's
// password; the item keeps its former key.
int insertReencrypted(KeyDb* source, HVTKM_KEY_ITEM* item, KeyDb* destination) {
    HVTKM_PRIVKEY_INFO_ITEM* clear = nullptr;
    int rc = brelok::HVTKM_GetPrivKeyInfoItemFromEPKIItem(item->encryptedKey, source->password, &clear);
    if (rc != HVTKM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK,
                  "Couldn't decrypt private certificate - return code is %d, pls see dusko api docs", rc);
        return -1;
    }
    HVTKM_EPKI_ITEM* again = nullptr;
    rc = brelok::HVTKM_GetEPKIItemFromPrivateKey(clear, destination->password, &again);
    // Released before rc is looked at, so that the clear key is wiped whether or not the
    // encryption worked.
    brelok::HVTKM_FreePrivKeyInfoItem(clear);
    if (rc != HVTKM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Couldn't encrypt private key - return code is %d, pls see dusko api docs", rc);
        return -1;
    }
    // The former key must return to the item before anything is released: the item's owner frees
    // whatever key it finds there, so leaving the new one would free it twice and leak the former.
    HVTKM_EPKI_ITEM* former = item->encryptedKey;
    item->encryptedKey = again;
    rc = brelok::HVTKM_InsertKeyItem(destination->dbHandle, item);
    item->encryptedKey = former;
    brelok::HVTKM_FreeEPKIItem(again);
    if (rc != HVTKM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Couldn't import private certificate - return code is %d, pls see dusko api docs",
                  rc);
        return -1;
    }
    return 0;
}

}  // namespace

// Only allocates: neither the file nor the library is touched, so this works before the library is
// loaded. A null argument gives null too.
Dusko* newDusko(const char* file, const char* password) {
    if (file == nullptr || password == nullptr) return nullptr;
    auto* dusko = static_cast<Dusko*>(std::calloc(1, sizeof(Dusko)));
    auto* db = static_cast<KeyDb*>(std::calloc(1, sizeof(KeyDb)));
    char* fileCopy = copyText(file);
    char* passwordCopy = copyText(password);
    // One test covers the four allocations, because free() accepts the null ones. The password
    // copy needs its own null test, as strlen does not accept null.
    if (dusko == nullptr || db == nullptr || fileCopy == nullptr || passwordCopy == nullptr) {
        if (passwordCopy != nullptr) explicit_bzero(passwordCopy, std::strlen(passwordCopy));
        std::free(passwordCopy);
        std::free(fileCopy);
        std::free(db);
        std::free(dusko);
        return nullptr;
    }
    // The handle keeps the 0 from calloc, meaning not open. The table below is filled by position,
    // so its order must match the fields of Dusko; init, createDb and openDb share a signature,
    // and swapping them would still compile.
    db->file = fileCopy;
    db->password = passwordCopy;
    *dusko = Dusko{db,
                   zor_dskinit,
                   zor_dskCreateDb,
                   zor_dskOpenDb,
                   zor_dskAddCACertificate,
                   zor_dskExtractCACertificate,
                   zor_dskDeleteKey,
                   zor_dskCreateStash,
                   zor_dskImportPrivateCertificate,
                   zor_dskExtractPrivateCertificateInfo};
    return dusko;
}

void closeDusko(Dusko* dusko) {
    if (dusko == nullptr) return;
    if (KeyDb* db = dusko->db) {
        // A handle of 0 is not passed to the library. A failed close is only traced, and the
        // memory is released all the same.
        if (db->dbHandle != 0 && loaded()) {
            const int rc = brelok::HVTKM_CloseKeyDb(db->dbHandle);
            if (rc != HVTKM_OK) ZOR_ERROR(ZOR_COMP_NETWORK, "hvtkm_close_key_db returned %d", rc);
        }
        // explicit_bzero is used because a plain memset just before free() may be optimised away.
        explicit_bzero(db->password, std::strlen(db->password));
        std::free(db->password);
        std::free(db->file);
        std::free(db);
    }
    std::free(dusko);
}

// Belongs before create or open: it sets the handle to 0 without closing whatever the handle
// referred to.
int zor_dskinit(KeyDb* db) {
    if (db == nullptr || !loaded()) return -1;
    const int rc = brelok::HVTKM_Init();
    if (rc != HVTKM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "hvtkm_init returned %d - see dusko doc", rc);
        return -1;
    }
    db->dbHandle = 0;
    return 0;
}

int zor_dskCreateDb(KeyDb* db) {
    if (db == nullptr || !loaded()) return -1;
    // The 0 is the number of days until the password expires, and means that it never does.
    int rc = brelok::HVTKM_CreateNewKeyDb(db->file, db->password, 0, &db->dbHandle);
    if (rc == HVTKM_ERR_DB_EXISTS) {
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "Couldn't create keystore because already exists, remove it and create again");
        // The old database is lost here, along with its stash file. The result is not looked at:
        // if the file could not be removed, the second create reports that and the test below
        // handles it.
        brelok::HVTKM_RemoveKeyDb(db->file);
        rc = brelok::HVTKM_CreateNewKeyDb(db->file, db->password, 0, &db->dbHandle);
    }
    if (rc != HVTKM_OK) {
        db->dbHandle = 0;
        ZOR_ERROR(ZOR_COMP_NETWORK,
                  "Couldn't create keystore - hvtkm_create_new_key_db return code is %d, pls see dusko api docs", rc);
        return -1;
    }
    // A new database may already hold entries put there by the library, so its labels are listed
    // and deleted one by one.
    LabelList labels;
    rc = brelok::HVTKM_GetKeyDbLabelList(db->dbHandle, &labels.list);
    if (rc != HVTKM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "%s: Error while cleaning keystore. hvtkm_get_key_db_label_list returned with rc == %d",
                  __func__, rc);
        // The database was open by now, so it is closed and its handle cleared to keep the rule
        // that a failed create leaves it not open. The new file stays on disk.
        brelok::HVTKM_CloseKeyDb(db->dbHandle);
        db->dbHandle = 0;
        return -1;
    }
    // The list is separate from the database, so deleting entries does not disturb the walk. The
    // first deletion that fails ends the loop without failing the creation.
    for (const HVTKM_LABEL_LIST* l = labels.list; l != nullptr; l = l->next)
        if (brelok::HVTKM_DeleteKey(db->dbHandle, l->label) != HVTKM_OK) break;
    return 0;
}

int zor_dskOpenDb(KeyDb* db) {
    if (db == nullptr || !loaded()) return -1;
    const int rc = brelok::HVTKM_OpenKeyDb(db->file, db->password, &db->dbHandle);
    if (rc == HVTKM_OK) return 0;
    db->dbHandle = 0;
    // An expired password gives the same -4 as a wrong one; only the library's code tells them
    // apart, and it is not traced here.
    if (rc == HVTKM_ERR_BAD_PASSWORD || rc == HVTKM_ERR_PASSWORD_EXPIRED) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "A wrong password was supplied");
        return -4;
    }
    ZOR_ERROR(ZOR_COMP_NETWORK, "hvtkm_open_key_db returned %d - see dusko doc", rc);
    return -1;
}

int zor_dskAddCACertificate(KeyDb* db, const char* certificateFile) {
    if (db == nullptr || certificateFile == nullptr || !loaded()) return -1;
    Buffer der;
    int rc = brelok::HVTKM_Base64DecodeFileToBuf(certificateFile, &der.data, &der.length);
    if (rc != HVTKM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK,
                  "Couldn't decode certificate - hvtkm_base64_decode_file_to_buf returned code is %d, pls see dusko api "
                  "docs",
                  rc);
        return -1;
    }
    char stamp[kStampSize];
    if (!stampOfNow(stamp)) return -1;
    // The prefix has 17 characters and the stamp 14, so the label has 31 and fits a buffer of
    // ZOR_DSK_LABEL_SIZE. A different certificate added within the same second gets the same
    // label, which the library refuses, and the result is -1.
    const std::string label = std::string(ZOR_DSK_CA_LABEL_PREFIX) + stamp;
    rc = brelok::HVTKM_StoreCACert(db->dbHandle, der.data, der.length, label.c_str());
    // The stored certificate keeps the label it had, so adding an old certificate again does not
    // make it the newest one for export.
    if (rc == HVTKM_ERR_ALREADY_PRESENT) {
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "The certificate is already present, do nothing");
        return 0;
    }
    if (rc != HVTKM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Couldn't store certificate - hvtkm_store_ca_cert return code is %d, pls see dusko api docs",
                  rc);
        return -1;
    }
    ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "CA certificate stored with label %s", label.c_str());
    return 0;
}

// Finds the greatest label in one pass. Behind the common prefix the stamps have equal width, so
// byte order is time order: of two stamps of one day ending in 095959 and 100000, the second wins
// at its first differing digit, '1' against '0'.
int zor_dskGetMostRecentLabel(int dbHandle, char label[ZOR_DSK_LABEL_SIZE]) {
    if (label == nullptr || !loaded()) return -1;
    LabelList labels;
    if (brelok::HVTKM_GetKeyDbLabelList(dbHandle, &labels.list) != HVTKM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - Error retrieving labels list");
        return -1;
    }
    if (labels.list == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - labels list is empty");
        return -1;
    }
    const size_t prefixLength = std::strlen(ZOR_DSK_CA_LABEL_PREFIX);
    const char* newest = nullptr;
    for (const HVTKM_LABEL_LIST* l = labels.list; l != nullptr; l = l->next) {
        // Intermediate labels have another prefix and drop out here, as do labels given by others.
        if (l->label == nullptr || std::strncmp(l->label, ZOR_DSK_CA_LABEL_PREFIX, prefixLength) != 0) continue;
        if (newest == nullptr || std::strcmp(l->label, newest) > 0) newest = l->label;
    }
    if (newest == nullptr) {
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "There are no labels with VARQ prefix");
        return -2;
    }
    // Copied before returning, because newest points into the list that labels releases on the way
    // out.
    zornet::copyCut(label, ZOR_DSK_LABEL_SIZE, newest);
    return 0;
}

int zor_dskExtractCACertificate(KeyDb* db, const char* outputFile) {
    if (db == nullptr || outputFile == nullptr || !loaded()) return -1;
    char label[ZOR_DSK_LABEL_SIZE];
    // Passes -1 and -2 on unchanged, so a caller can tell a database without a CA label from a
    // failure.
    if (const int rc = zor_dskGetMostRecentLabel(db->dbHandle, label); rc != 0) return rc;
    const int rc = brelok::HVTKM_ExportCert(db->dbHandle, label, outputFile, base64Armored);
    if (rc != HVTKM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "hvtkm_export_cert returned %d - see dusko doc", rc);
        return -1;
    }
    return 0;
}

// Every library code but HVTKM_OK becomes -1, so a label that does not exist gets no result of its
// own.
int zor_dskDeleteKey(KeyDb* db, const char* label) {
    if (db == nullptr || label == nullptr || !loaded()) return -1;
    const int rc = brelok::HVTKM_DeleteKey(db->dbHandle, label);
    if (rc != HVTKM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "hvtkm_delete_key returned %d for label %s - see dusko doc", rc, label);
        return -1;
    }
    return 0;
}

int zor_dskCreateStash(KeyDb* db, const char* password) {
    if (db == nullptr || password == nullptr || !loaded()) return -1;
    // Works on the file name, not the handle, so the database need not be open. The password
    // stashed is the argument, which is not compared with the one in db.
    const int rc = brelok::HVTKM_StashKeyDbPwd(db->file, password);
    if (rc != HVTKM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "hvtkm_stash_key_db_pwd returned %d - see dusko doc", rc);
        return -1;
    }
    return 0;
}

// Needs both databases open. Checks the private certificate and its chain in the source first,
// then inserts the issuers, and the private certificate last, so its issuers are in the
// destination before it.
int zor_dskImportPrivateCertificate(KeyDb* source, const char* label, KeyDb* destination) {
    if (source == nullptr || label == nullptr || destination == nullptr || !loaded()) return -1;
    char stamp[kStampSize];
    // Taken once, so that all chain members of one import carry the same stamp.
    if (!stampOfNow(stamp)) return -1;
    KeyItem own;
    int rc = brelok::HVTKM_GetKeyItemByLabel(source->dbHandle, label, &own.item);
    if (rc != HVTKM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "hvtkm_get_key_item_by_label returned %d for label %s - see dusko doc", rc, label);
        return -1;
    }
    if (own.item->isPrivate == 0 || own.item->encryptedKey == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "The certificate with label (%s) has no private key associated!", label);
        return -1;
    }
    KeyItemList chain;
    rc = brelok::HVTKM_GetKeyItemListByLabel(source->dbHandle, label, &chain.list);
    if (rc != HVTKM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "hvtkm_get_key_item_list_by_label returned %d for label %s - see dusko doc", rc,
                  label);
        return -1;
    }
    if (chain.list == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "The certificate chain is null!");
        return -1;
    }
    // The list starts with the certificate itself, so a single element means that the source holds
    // no issuer for it. Such a certificate is refused before anything is written to the
    // destination.
    if (chain.list->next == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "The certificate chain has only one element!");
        return -1;
    }
    int n = 0;
    // Starts after the certificate itself, so member 0 is its direct issuer. That one gets the CA
    // label, which makes it a candidate for zor_dskGetMostRecentLabel; the next ones get the
    // intermediate prefix and end in _1, _2 and so on.
    for (const HVTKM_KEY_ITEM_LIST* member = chain.list->next; member != nullptr; member = member->next, ++n) {
        const char* memberLabel = member->item != nullptr ? member->item->label : nullptr;
        // Each member is read again by its label as an item of its own, which insertUnder may
        // alter and which is released at the end of the round.
        KeyItem item;
        if (memberLabel == nullptr ||
            (rc = brelok::HVTKM_GetKeyItemByLabel(source->dbHandle, memberLabel, &item.item)) != HVTKM_OK) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "Couldn't read the chain member %d - return code is %d, pls see dusko api docs",
                      n, rc);
            return -1;
        }
        char newLabel[ZOR_DSK_LABEL_SIZE];
        if (n == 0)
            std::snprintf(newLabel, sizeof newLabel, "%s%s", ZOR_DSK_CA_LABEL_PREFIX, stamp);
        else
            std::snprintf(newLabel, sizeof newLabel, "%s%s_%d", ZOR_DSK_INTERMEDIATE_LABEL_PREFIX, stamp, n);
        rc = insertUnder(destination, item.item, newLabel);
        // A skipped member still uses up its number: when the direct issuer is already there, the
        // next one ends in _1 and this import adds no new CA label.
        if (rc == HVTKM_ERR_ALREADY_PRESENT) {
            ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "The certificate is already present, skipping");
            continue;
        }
        // Members inserted before the failure stay in the destination; a repeated import finds
        // them already present and skips them.
        if (rc != HVTKM_OK) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "Couldn't import the certificate %s - return code is %d, pls see dusko api docs",
                      newLabel, rc);
            return -1;
        }
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "Chain certificate imported with label %s", newLabel);
    }
    // With equal passwords the encrypted key already suits the destination, so it is inserted as
    // it is and never decrypted. Either way the certificate keeps its label from the source.
    if (std::strcmp(source->password, destination->password) == 0) {
        rc = brelok::HVTKM_InsertKeyItem(destination->dbHandle, own.item);
        if (rc != HVTKM_OK) {
            ZOR_ERROR(ZOR_COMP_NETWORK,
                      "Couldn't import private certificate - return code is %d, pls see dusko api docs", rc);
            return -1;
        }
        return 0;
    }
    return insertReencrypted(source, own.item, destination);
}

int zor_dskExtractPrivateCertificateInfo(KeyDb* db, const char* label, char* commonName, char* orgUnit,
                                         char* organization, char* country, size_t size, time_t* start,
                                         time_t* end) {
    if (db == nullptr || label == nullptr || start == nullptr || end == nullptr || !loaded()) return -1;
    KeyItem item;
    int rc = brelok::HVTKM_GetKeyItemByLabel(db->dbHandle, label, &item.item);
    // Kept apart from other failures so that a caller can tell a missing certificate (-3) from a
    // toolkit error (-1).
    if (rc == HVTKM_ERR_LABEL_NOT_FOUND) {
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "The label is not present");
        return -3;
    }
    if (rc != HVTKM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "hvtkm_get_key_item_by_label returned %d - see dusko doc", rc);
        return -1;
    }
    if (item.item->isPrivate == 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "The certificate with label (%s) has no private key associated!", label);
        return -3;
    }
    // Points into item, so it is valid only until this function returns. The outputs are written
    // after the last of the -3 checks, so a -3 leaves them untouched.
    const HVTKM_CERT_ITEM* cert = item.item->certificate;
    if (cert == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "The certificate with label (%s) has no certificate associated!", label);
        return -3;
    }
    if (cert->subject == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "The certificate with label (%s) has no subject info!", label);
        return -3;
    }
    *start = cert->notBefore;
    *end = cert->notAfter;
    zornet::copyCut(commonName, size, cert->subject->commonName);
    zornet::copyCut(orgUnit, size, cert->subject->orgUnit);
    zornet::copyCut(organization, size, cert->subject->organization);
    zornet::copyCut(country, size, cert->subject->country);
    // A name may lack any of these elements, and a null must not reach %s, so an empty text stands
    // in.
    ZOR_TRACE_MID(ZOR_COMP_NETWORK, "Private certificate (%s): CN=(%s), OU=(%s), O=(%s), C=(%s)", label,
                  cert->subject->commonName != nullptr ? cert->subject->commonName : "",
                  cert->subject->orgUnit != nullptr ? cert->subject->orgUnit : "",
                  cert->subject->organization != nullptr ? cert->subject->organization : "",
                  cert->subject->country != nullptr ? cert->subject->country : "");
    traceUtc("Private certificate start date", *start);
    traceUtc("Private certificate end date", *end);
    // The chain is read only for its return code, after the outputs are filled, so they hold even
    // with -5. The library judges the issuers alone here; whether the certificate itself has
    // expired is for the caller to decide from start and end.
    KeyItemList chain;
    rc = brelok::HVTKM_GetKeyItemListByLabel(db->dbHandle, label, &chain.list);
    if (rc == HVTKM_ERR_CERT_EXPIRED) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "At least one certificate of certificate chain has expired!");
        return -5;
    }
    if (rc != HVTKM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "hvtkm_get_key_item_list_by_label returned %d - see dusko doc", rc);
        return -1;
    }
    return 0;
}

// Needs the library but no database, as it works on the file alone. The outputs are written only
// once both decoding and parsing have succeeded.
int extractCertTime(const char* certificateFile, time_t* start, time_t* end) {
    if (certificateFile == nullptr || start == nullptr || end == nullptr || !loaded()) return -1;
    Buffer der;
    int rc = brelok::HVTKM_Base64DecodeFileToBuf(certificateFile, &der.data, &der.length);
    if (rc != HVTKM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK,
                  "ERROR - Base64 decoding file to buffer - hvtkm_base64_decode_file_to_buf returns %d, please see dusko "
                  "docs",
                  rc);
        return -1;
    }
    CertItem item;
    rc = brelok::HVTKM_ExtractCertItem(der.data, der.length, &item.item);
    if (rc != HVTKM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK,
                  "ERROR - Extracting certificate item - hvtkm_extract_cert_item returns %d, please see dusko docs", rc);
        return -1;
    }
    *start = item.item->notBefore;
    *end = item.item->notAfter;
    // The name serves only the trace, so a certificate without a subject or common name still
    // gives its validity and 0.
    const char* cn = item.item->subject != nullptr && item.item->subject->commonName != nullptr
                         ? item.item->subject->commonName
                         : "";
    ZOR_TRACE_MID(ZOR_COMP_NETWORK, "Certificate with common name (%s) has validity range from (%s) to (%s)...", cn,
                  ZorTraceI64(*start), ZorTraceI64(*end));
    return 0;
}
