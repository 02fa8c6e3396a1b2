// The agent's key database: its files in the key database directory (the
// data directory + "/keydb"), its password, its set-up at daemon start with
// the CA certificate the installation dropped beside it, the validity of the
// newest CA certificate, the agent's own client certificate, and the copy of
// a client certificate from another key database with a backup for the way
// back.
//
// The directory is 0700 and its files 0600. The set-up, a reload of the TLS
// environments and the imports may run in two processes at once (the daemon
// and "-innerimpcert"): the keystore lock (below) serialises them across
// threads and processes, and every operation here takes it for its own
// duration. A caller whose steps must not be interleaved (an import with
// its backup and restore) holds a KeystoreLock around all of them.
//
// Results: 0, or the negative codes each function names.
#pragma once

#include <cstddef>
#include <ctime>

#include "agent/common/utility/unix/linux/int64.h"

// Each path is kept in a buffer of this size and must fit in it.
inline constexpr size_t ZOR_KEYSTORE_PATH_SIZE = 1024;
// The password buffers: at most 19 characters and a NUL.
inline constexpr size_t ZOR_KEYSTORE_PASSWORD_SIZE = 20;

// File names in the key database directory.
inline constexpr const char* ZOR_KEYDB_DIR_NAME = "keydb";
inline constexpr const char* ZOR_KEYRING_FILE_NAME = "key.kdb";
inline constexpr const char* ZOR_KEYRING_BACKUP_FILE_NAME = "key.kdb.bck";
inline constexpr const char* ZOR_STASH_FILE_NAME = "key.sth";
inline constexpr const char* ZOR_CERT_FILE_NAME = "cert.arm";
inline constexpr const char* ZOR_KEYSTORE_LOCK_FILE_NAME = ".lock";
// The directory of dropped client certificates inside the key database directory.
inline constexpr const char* ZOR_KEYDB_PRIVATE_DIR_NAME = "private";

// The stash file's size; a shorter one is refused.
inline constexpr size_t ZOR_STASH_FILE_SIZE = 129;

// The agent's client certificate in its key database, and what makes it the
// agent's: its unit is exactly this text (an empty or shortened unit, which a
// comparison over the unit's own length would let through, does not make a
// certificate the agent's) and its common name is the agent id as a decimal
// 64-bit number.
inline constexpr const char* ZOR_AGENT_CERT_LABEL = "varq agent certificate";
inline constexpr const char* ZOR_AGENT_CERT_UNIT = "VARQ AGENT";

// The key database password setting: a properties file only its owner can
// read, "/etc/qamkeydb.properties" under QAM_ROOT, with the key
// "keydb_password" (a line beginning with "#" is a comment; the password
// cannot hold "#"). Without the file the default "qorbvin" holds. The file
// must be a regular file of root (or of the user the agent runs as) that
// neither group nor others can read or write, in a directory that only its
// owner can write; anything else, an unknown key or a password longer than
// 19 characters fails the set-up instead of falling back to the default.
// The value is never traced.
inline constexpr const char* ZOR_KEYDB_SETTINGS_FILE = "/etc/qamkeydb.properties";
inline constexpr const char* ZOR_KEYDB_PASSWORD_KEY = "keydb_password";
inline constexpr const char* ZOR_KEYDB_DEFAULT_PASSWORD = "qorbvin";

// The files, filled by initKeystoreManager or setupKeystore.
extern char zor_keyRingFile[ZOR_KEYSTORE_PATH_SIZE];
extern char zor_keyRingBackupFile[ZOR_KEYSTORE_PATH_SIZE];
extern char zor_stashFile[ZOR_KEYSTORE_PATH_SIZE];
extern char zor_cert_file[ZOR_KEYSTORE_PATH_SIZE];
// The password in use, and the setting's password (that of a key database
// without a stash file yet, and of the files the certificate polling imports).
extern char zor_keyRingPasswd[ZOR_KEYSTORE_PASSWORD_SIZE];
extern char zor_keyRingDefaultPasswd[ZOR_KEYSTORE_PASSWORD_SIZE];

const char* getKeyRingFileName();
const char* getStashFileName();

// Reads the key database password setting into out (size bytes). 0, or -1
// (traced without the value) when the setting cannot be trusted or used.
int readKeyDbPasswordSetting(char* out, size_t size);

// Checks that every path (directory + "/" + file name and a NUL) and the
// setting's password fit their buffers before writing any of them. 0 or -1.
int initKeystoreInfo(const char* directory, char* keyDbFile, size_t keyDbSize, char* backupFile, size_t backupSize,
                     char* stashFile, size_t stashSize, char* defaultPassword, size_t defaultPasswordSize,
                     char* certFile, size_t certSize);
// The password of a stash file (the first 129 bytes, unmasked, up to the first
// zero byte, cut to size - 1). 0, or -1 when the file cannot be opened or is
// shorter than 129 bytes.
int recoverStashPassword(const char* stashFile, char* password, size_t size);

// File names and password only, no database opened. 0 or -2.
int initKeystoreManager(const char* dataDirectory);
// Makes the key database directory (and its "private") 0700 when missing,
// opens the key database or creates it with its stash, and takes in a
// dropped "cert.arm". 0 or -2.
int setupKeystore(const char* dataDirectory);

// Validity of the newest CA certificate: 0 (*present 0 and both times 0 when
// there is none), or -2.
int extractServerCertificateInfo(int* present, time_t* start, time_t* end);
// The agent's certificate in a key database file: 0 with *present 1 or 0; -3
// wrong password; -4 its chain has expired (*present 0); -2 other failures.
int extractClientCertificateInfoFromFile(const char* keyDbFile, const char* password, int* present,
                                         ZorInt64* agentId, char* organization, size_t size, time_t* start,
                                         time_t* end);
// The same for the agent's own key database.
int extractClientCertificateInfo(int* present, ZorInt64* agentId, char* organization, size_t size, time_t* start,
                                 time_t* end);
// Copies the agent certificate with its chain and private key from that file
// into the agent's key database. 0 or -2.
int importClientCertificate(const char* keyDbFile, const char* password);
// Deletes the agent certificate from the agent's key database. 0 or -2.
int removeClientCertificate();
// Copies "key.kdb" over "key.kdb.bck" (a temporary file renamed into place).
// 0 or -1.
int backupKeystore();
// Puts "key.kdb.bck" back as "key.kdb" in one rename. 0 or -1.
int restoreKeystore();
// Removes "key.kdb.bck". 0 or -1.
int removeBackup();

// The keystore lock: an in-process lock with a whole-file lock (fcntl) on
// the key database directory's ".lock", held together. It may be taken again
// by the thread that holds it; the last release gives both up. The lock file
// lives in the directory named by the last initKeystoreManager or
// setupKeystore. 0, or -1 when it cannot be taken (no directory yet, the lock
// file cannot be opened).
int lockKeystore();
int unlockKeystore();

namespace zor {

// Holds the keystore lock for a scope.
class KeystoreLock {
public:
    KeystoreLock() : held_(lockKeystore() == 0) {}
    ~KeystoreLock() {
        if (held_) unlockKeystore();
    }
    KeystoreLock(const KeystoreLock&) = delete;
    KeystoreLock& operator=(const KeystoreLock&) = delete;
    explicit operator bool() const { return held_; }

private:
    bool held_;
};

}  // namespace zor
