// The key-management library "libhvt7km.so" of the Brelok toolkit as the
// agent sees it: a key database file protected by a password (and its stash
// file), holding trusted CA certificates and private certificates (a
// certificate with its encrypted private key) under labels. The agent opens
// the library at run time and calls it through the pointers of
// brelok_bind.h; the library's build includes this header.
//
// Every call returns HVTKM_OK or one of the HVTKM_ERR_* codes. What a call
// hands out (buffers, lists, items) is released with the matching HVTKM_Free*
// call, never with free().
#pragma once

#include <cstddef>
#include <ctime>

extern "C" {

// ---- Return codes ----
inline constexpr int HVTKM_OK = 0;
inline constexpr int HVTKM_ERR_NOT_SUPPORTED = 1;        // this build of the library cannot do it
inline constexpr int HVTKM_ERR_NULL_PARAMETER = 2;
inline constexpr int HVTKM_ERR_NOT_INITIALIZED = 3;      // HVTKM_Init not called
inline constexpr int HVTKM_ERR_NO_MEMORY = 4;
inline constexpr int HVTKM_ERR_IO = 5;                   // a file cannot be read or written
inline constexpr int HVTKM_ERR_BAD_HANDLE = 6;
inline constexpr int HVTKM_ERR_DB_EXISTS = 7;            // HVTKM_CreateNewKeyDb: the file exists
inline constexpr int HVTKM_ERR_DB_NOT_FOUND = 8;
inline constexpr int HVTKM_ERR_BAD_FORMAT = 9;           // not a key database, certificate or key
inline constexpr int HVTKM_ERR_BAD_PASSWORD = 10;        // the password does not open the database
inline constexpr int HVTKM_ERR_PASSWORD_EXPIRED = 11;    // the database's password has expired
inline constexpr int HVTKM_ERR_LABEL_NOT_FOUND = 12;
inline constexpr int HVTKM_ERR_ALREADY_PRESENT = 13;     // the certificate or label is in the database
inline constexpr int HVTKM_ERR_CERT_EXPIRED = 14;        // a member of the chain is out of its validity
inline constexpr int HVTKM_ERR_CHAIN_INCOMPLETE = 15;    // an issuer of the chain is not in the database
inline constexpr int HVTKM_ERR_BAD_KEY_PASSWORD = 16;    // the password does not decrypt the private key
inline constexpr int HVTKM_ERR_CRYPTO = 17;
inline constexpr int HVTKM_ERR_LABEL_IN_USE = 18;        // the label is held by another certificate

// The database handle; 0 is no database.
typedef int HVTKM_DB_HANDLE;

// Export formats of HVTKM_ExportCert.
inline constexpr int HVTKM_EXPORT_DER = 0;
inline constexpr int HVTKM_EXPORT_BASE64 = 1;  // armoured: "-----BEGIN CERTIFICATE-----" text

// The stash file HVTKM_StashKeyDbPwd writes: exactly HVTKM_STASH_SIZE bytes,
// the password and zero bytes after it, every byte combined by exclusive or
// with HVTKM_STASH_MASK. Its readers take the first HVTKM_STASH_SIZE bytes,
// unmask them and read the password up to the first zero byte.
inline constexpr int HVTKM_STASH_SIZE = 129;
inline constexpr unsigned char HVTKM_STASH_MASK = 0xF5;
// Longest password the database takes (the stash holds it and a zero byte).
inline constexpr int HVTKM_PASSWORD_MAX = 128;

// Distinguished-name elements of a certificate's subject or issuer; each a
// terminated text, null when the name lacks it.
struct HVTKM_NAME {
    char* commonName;
    char* orgUnit;
    char* organization;
    char* country;
};

// A certificate.
struct HVTKM_CERT_ITEM {
    unsigned char* der;   // its DER encoding
    size_t derLength;
    HVTKM_NAME* subject;  // null when the certificate has no subject
    HVTKM_NAME* issuer;   // null when it has no issuer name
    time_t notBefore;     // validity, seconds since the epoch
    time_t notAfter;
};

// An encrypted private key (PKCS#8 EncryptedPrivateKeyInfo, DER).
struct HVTKM_EPKI_ITEM {
    unsigned char* data;
    size_t length;
};

// A private key in the clear (PKCS#8 PrivateKeyInfo, DER).
struct HVTKM_PRIVKEY_INFO_ITEM {
    unsigned char* data;
    size_t length;
};

// A database entry: a trusted certificate, or a private certificate.
struct HVTKM_KEY_ITEM {
    char* label;
    int isPrivate;                     // 1 when the entry holds a private key
    HVTKM_CERT_ITEM* certificate;      // null when the entry has none
    HVTKM_EPKI_ITEM* encryptedKey;     // the private key under the database's password; null for a CA
    int isTrusted;                     // 1 for a CA certificate trusted to issue server certificates
};

// Labels of a database, in its order.
struct HVTKM_LABEL_LIST {
    char* label;
    HVTKM_LABEL_LIST* next;
};

// A certificate chain: the item asked for first, then each issuer upwards.
struct HVTKM_KEY_ITEM_LIST {
    HVTKM_KEY_ITEM* item;
    HVTKM_KEY_ITEM_LIST* next;
};

// ---- Entry points ----

int HVTKM_Init(void);
// Removes a key database file and the stash file beside it.
int HVTKM_RemoveKeyDb(const char* file);
// Creates an empty database (mode 0600) and opens it. passwordExpireDays 0:
// the password never expires. HVTKM_ERR_DB_EXISTS when the file is there.
int HVTKM_CreateNewKeyDb(const char* file, const char* password, int passwordExpireDays, HVTKM_DB_HANDLE* db);
// HVTKM_ERR_BAD_PASSWORD or HVTKM_ERR_PASSWORD_EXPIRED when the password does not open it.
int HVTKM_OpenKeyDb(const char* file, const char* password, HVTKM_DB_HANDLE* db);
int HVTKM_CloseKeyDb(HVTKM_DB_HANDLE db);
// Writes file's stash ("<file without .kdb>.sth", mode 0600) for password.
int HVTKM_StashKeyDbPwd(const char* file, const char* password);
int HVTKM_GetKeyDbLabelList(HVTKM_DB_HANDLE db, HVTKM_LABEL_LIST** list);
int HVTKM_FreeLabelList(HVTKM_LABEL_LIST* list);
int HVTKM_DeleteKey(HVTKM_DB_HANDLE db, const char* label);
// The DER bytes of the (first) certificate in a Base64 or armoured file.
int HVTKM_Base64DecodeFileToBuf(const char* file, unsigned char** buffer, size_t* length);
// Stores a DER certificate as trusted CA under label; HVTKM_ERR_ALREADY_PRESENT
// when the certificate is there, HVTKM_ERR_LABEL_IN_USE when another
// certificate holds the label (a label is never overwritten).
int HVTKM_StoreCACert(HVTKM_DB_HANDLE db, const unsigned char* der, size_t length, const char* label);
// Writes the certificate of label to file (mode 0600, replaced whole) in
// format HVTKM_EXPORT_*.
int HVTKM_ExportCert(HVTKM_DB_HANDLE db, const char* label, const char* file, int format);
// A certificate item from DER bytes.
int HVTKM_ExtractCertItem(const unsigned char* der, size_t length, HVTKM_CERT_ITEM** item);
// A new empty certificate item (everything null or 0).
int HVTKM_InitCertItem(HVTKM_CERT_ITEM** item);
int HVTKM_FreeCertItem(HVTKM_CERT_ITEM* item);
// HVTKM_ERR_LABEL_NOT_FOUND when the label is not in the database.
int HVTKM_GetKeyItemByLabel(HVTKM_DB_HANDLE db, const char* label, HVTKM_KEY_ITEM** item);
// The chain of label from the database, as far as it holds the issuers;
// HVTKM_ERR_CERT_EXPIRED (and no list) when an issuer is out of its validity
// now (the certificate's own validity is its holder's to judge).
int HVTKM_GetKeyItemListByLabel(HVTKM_DB_HANDLE db, const char* label, HVTKM_KEY_ITEM_LIST** list);
int HVTKM_FreeKeyItemList(HVTKM_KEY_ITEM_LIST* list);
int HVTKM_FreeKeyItem(HVTKM_KEY_ITEM* item);
// Adds an item under its label (an encrypted key must be under the
// database's password, else HVTKM_ERR_BAD_KEY_PASSWORD);
// HVTKM_ERR_ALREADY_PRESENT when the certificate is there,
// HVTKM_ERR_LABEL_IN_USE when another certificate holds the label.
int HVTKM_InsertKeyItem(HVTKM_DB_HANDLE db, const HVTKM_KEY_ITEM* item);
// Imports the keys and certificates of a PKCS#12 file into the database.
int HVTKM_ImportKeys(HVTKM_DB_HANDLE db, const char* file, const char* password);
// Memory the library may free (HVTKM_Free).
void* HVTKM_Malloc(size_t size);
int HVTKM_Free(void* memory);
// Decrypts an encrypted key; HVTKM_ERR_BAD_KEY_PASSWORD for a wrong password.
int HVTKM_GetPrivKeyInfoItemFromEPKIItem(const HVTKM_EPKI_ITEM* epki, const char* password,
                                         HVTKM_PRIVKEY_INFO_ITEM** key);
// Encrypts a key under password.
int HVTKM_GetEPKIItemFromPrivateKey(const HVTKM_PRIVKEY_INFO_ITEM* key, const char* password,
                                    HVTKM_EPKI_ITEM** epki);
// Clears the key bytes and frees the item.
int HVTKM_FreePrivKeyInfoItem(HVTKM_PRIVKEY_INFO_ITEM* key);
int HVTKM_FreeEPKIItem(HVTKM_EPKI_ITEM* epki);

}  // extern "C"
