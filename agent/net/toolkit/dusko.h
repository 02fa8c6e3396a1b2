// Key-database operations: a small object, Dusko, bound to one key database
// file of the toolkit's key-management library and its password, with the
// operations the key database manager needs (create, open, add and export CA
// certificates, delete a label, stash the password, copy the agent's private
// certificate with its chain from another database, read that certificate's
// subject and validity). CA certificates get time-stamped labels, and the
// newest of them is found by comparing the labels.
//
// Every failure is traced on the network component logger with the toolkit's
// code; callers see only the results below. A failed create or open leaves
// the database not open.
#pragma once

#include <cstddef>
#include <ctime>

// Labels the agent gives: a CA certificate "VARQ_Certificate_" + stamp, a
// further member of an imported chain "VARQ_Intermediate_" + stamp + "_" + n
// (n from 1). The stamp is the UTC time of the operation to the second,
// "YYYYMMDDHHMMSS": comparing two stamps byte by byte orders them by time.
inline constexpr const char* ZOR_DSK_CA_LABEL_PREFIX = "VARQ_Certificate_";
inline constexpr const char* ZOR_DSK_INTERMEDIATE_LABEL_PREFIX = "VARQ_Intermediate_";
// Bytes of a label buffer of zor_dskGetMostRecentLabel (79 characters and a NUL).
inline constexpr size_t ZOR_DSK_LABEL_SIZE = 80;
// Export format: armoured (Base64) certificate files.
inline constexpr int base64Armored = 1;

// Results (each operation says which it gives).
inline constexpr int ZOR_DSK_OK = 0;
inline constexpr int ZOR_DSK_ERROR = -1;           // a toolkit failure
inline constexpr int ZOR_DSK_NO_CA_LABEL = -2;      // no label of the agent's CA certificates
inline constexpr int ZOR_DSK_NO_PRIVATE_CERT = -3;  // the label is missing or no private certificate with a subject
inline constexpr int ZOR_DSK_WRONG_PASSWORD = -4;   // the password does not open the database
inline constexpr int ZOR_DSK_CHAIN_EXPIRED = -5;    // a member of the certificate's chain is out of its validity

// One key database: the toolkit's handle (0 while not open) and owned copies
// of the file name and the password.
struct KeyDb {
    int dbHandle;
    char* file;
    char* password;
};

// The object and its operations, each taking the KeyDb first.
struct Dusko {
    KeyDb* db;
    int (*init)(KeyDb* db);
    int (*createDb)(KeyDb* db);
    int (*openDb)(KeyDb* db);
    int (*addCACertificate)(KeyDb* db, const char* certificateFile);
    int (*extractCACertificate)(KeyDb* db, const char* outputFile);
    int (*deleteKey)(KeyDb* db, const char* label);
    int (*createStash)(KeyDb* db, const char* password);
    int (*importPrivateCertificate)(KeyDb* source, const char* label, KeyDb* destination);
    int (*extractPrivateCertificateInfo)(KeyDb* db, const char* label, char* commonName, char* orgUnit,
                                         char* organization, char* country, size_t size, time_t* start,
                                         time_t* end);
};

// A new object with copies of file and password and the operation table;
// null when memory runs out (nothing left allocated).
Dusko* newDusko(const char* file, const char* password);
// Closes the database when it is open, wipes and frees the copies and frees
// the object; null is allowed.
void closeDusko(Dusko* dusko);

// Starts the key-management library and marks the database not open. 0 or -1.
int zor_dskinit(KeyDb* db);
// Creates the database empty (an existing file is removed first) and leaves
// it open. 0 or -1.
int zor_dskCreateDb(KeyDb* db);
// Opens file with password. 0, -4 for a wrong password, -1 otherwise.
int zor_dskOpenDb(KeyDb* db);
// Adds the certificate of a Base64 file as a CA certificate labelled with
// the stamp of now. 0 (also when the certificate is there already) or -1.
int zor_dskAddCACertificate(KeyDb* db, const char* certificateFile);
// Exports the newest CA certificate, armoured, to outputFile. 0, -2 when the
// database holds no CA label of the agent, -1 otherwise.
int zor_dskExtractCACertificate(KeyDb* db, const char* outputFile);
// 0 or -1.
int zor_dskDeleteKey(KeyDb* db, const char* label);
// Writes the stash file of the database for password. 0 or -1.
int zor_dskCreateStash(KeyDb* db, const char* password);
// Copies the private certificate of label, with its chain, from source into
// destination; the key is encrypted again when the passwords differ. 0 or -1.
int zor_dskImportPrivateCertificate(KeyDb* source, const char* label, KeyDb* destination);
// The subject (each field cut to size - 1 characters) and validity of the
// private certificate of label. 0; -3 when there is none; -5 when a member of
// its chain has expired (the outputs are filled); -1 for other failures.
int zor_dskExtractPrivateCertificateInfo(KeyDb* db, const char* label, char* commonName, char* orgUnit,
                                         char* organization, char* country, size_t size, time_t* start,
                                         time_t* end);

// The validity of the certificate in a Base64 file. 0 or -1.
int extractCertTime(const char* certificateFile, time_t* start, time_t* end);
// The greatest label beginning with "VARQ_Certificate_" (the first of equal
// ones). 0; -1 when the label list cannot be read or is empty; -2 when no
// label has the prefix.
int zor_dskGetMostRecentLabel(int dbHandle, char label[ZOR_DSK_LABEL_SIZE]);
