/*
 * Keeps the agent's key database, its stash and its backup in a private directory under the data
 * directory, and reads, imports and removes the certificates held there. File names and the
 * password in use live in global buffers, so initKeystoreManager or setupKeystore must run before
 * the calls that use them; setupKeystore also creates what is missing. Certificate work goes
 * through a Dusko object that is opened for one call and closed before it returns. Work on the
 * files runs under a keystore lock that joins a recursive mutex, for threads, with a lock on a
 * file, for processes.
 */
#include "agent/net/toolkit/keystore_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/prop.h"
#include "agent/common/utility/root_path.h"
#include "agent/common/utility/trusted_file.h"
#include "agent/common/utility/zor_file.h"
#include "agent/net/net_text.h"
#include "agent/net/toolkit/dusko.h"
#include "agent/net/toolkit/hvt_km.h"

// buildNames fills these buffers through initKeystoreInfo. Until it has succeeded once they are
// empty strings.
char zor_keyRingFile[ZOR_KEYSTORE_PATH_SIZE];
char zor_keyRingBackupFile[ZOR_KEYSTORE_PATH_SIZE];
char zor_stashFile[ZOR_KEYSTORE_PATH_SIZE];
char zor_cert_file[ZOR_KEYSTORE_PATH_SIZE];
// The password the database is opened with. choosePassword sets it from the stash, or from the
// default below while there is no stash.
char zor_keyRingPasswd[ZOR_KEYSTORE_PASSWORD_SIZE];
// The password from the settings file, or the built-in one. It matters just until a stash exists;
// after that a changed setting has no effect on the password in use.
char zor_keyRingDefaultPasswd[ZOR_KEYSTORE_PASSWORD_SIZE];

namespace {

// recoverStashPassword reads exactly this many bytes and rejects a shorter file, so a difference
// in size would break the recovery of a stashed password.
static_assert(ZOR_STASH_FILE_SIZE == HVTKM_STASH_SIZE, "the stash reader and writer agree on the size");

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;
// Largest settings file read.
constexpr size_t kSettingsFileMax = 4096;
// The fields read from the agent's certificate.
constexpr size_t kCertFieldSize = 256;

// The keystore lock: the in-process part (taken again by its holder) and the
// lock file's descriptor while the lock is held.
std::recursive_mutex keystoreMutex;
// Number of holds not yet released by the owning thread. The file lock is taken on the step from 0
// to 1 and given up on the step from 1 to 0.
int lockDepth = 0;         // guarded by keystoreMutex
// POSIX record locks belong to the process and vanish when any descriptor of the file is closed.
// Code in this process must therefore not open and close the lock file elsewhere while it is held.
int lockFd = -1;           // guarded by keystoreMutex
// Empty until buildNames has run; lockKeystore fails as long as it is.
std::string lockFilePath;  // guarded by keystoreMutex

// Wipes a password buffer whatever way the scope is left.
struct Wiped {
    // Borrowed, not owned. The buffer must outlive this object and must not move, so a std::string
    // guarded this way must not grow afterwards.
    char* text;
    size_t size;
    // explicit_bzero is used because a plain memset of memory about to be released may be
    // optimised away.
    ~Wiped() { explicit_bzero(text, size); }
};

// The added 1 is the terminator: with size 10, a text of 9 characters fits and one of 10 does not.
bool fits(const std::string& text, size_t size) { return text.size() + 1 <= size; }

// lstat does not follow links, so a dangling link counts as present. An lstat that fails for
// another reason than a missing file also gives false.
bool exists(const char* path) {
    struct stat st;
    return ::lstat(path, &st) == 0;
}

// The directory made 0700 when missing; an existing one (never a link) is
// given 0700 too, since it holds the stash.
bool ensurePrivateDirectory(const std::string& dir) {
    // The umask can take bits away from the mode given here, and an existing directory keeps its
    // own, so the mode is checked again below.
    if (::mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot create the directory %s (errno %d)", dir.c_str(), errno);
        return false;
    }
    // Check and mode change both go through this descriptor, so they reach the same directory even
    // if the name is replaced in between. O_NOFOLLOW makes the open fail on a link.
    zor::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "The directory %s cannot be opened (errno %d)", dir.c_str(), errno);
        return false;
    }
    // The mask 07777 includes the set-id and sticky bits, so a directory of mode 02700 is also
    // brought back to 0700.
    if ((st.st_mode & 07777) != kDirMode && ::fchmod(fd.get(), kDirMode) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot give the directory %s mode 0700 (errno %d)", dir.c_str(), errno);
        return false;
    }
    return true;
}

// An existing key database file (never a link) is given 0600.
void tightenFile(const char* path) {
    // A missing file or a link fails this open and is left as it is, which lets setupKeystore call
    // this before the files exist.
    zor::UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != kFileMode)
        ::fchmod(fd.get(), kFileMode);
}

std::string keyDbDirectory(const char* dataDirectory) { return std::string(dataDirectory) + "/" + ZOR_KEYDB_DIR_NAME; }

// Fills the names for the data directory and remembers the lock file.
bool buildNames(const char* dataDirectory) {
    // Also run ahead of the first lock, since lockKeystore needs the path set below. If the names
    // cannot be built, the earlier lock path stays.
    if (dataDirectory == nullptr ||
        initKeystoreInfo(keyDbDirectory(dataDirectory).c_str(), zor_keyRingFile, sizeof zor_keyRingFile,
                         zor_keyRingBackupFile, sizeof zor_keyRingBackupFile, zor_stashFile, sizeof zor_stashFile,
                         zor_keyRingDefaultPasswd, sizeof zor_keyRingDefaultPasswd, zor_cert_file,
                         sizeof zor_cert_file) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Couldn't build keystore info");
        return false;
    }
    // The bare mutex and not lockKeystore, which would fail here on the first call because the
    // path is still empty.
    std::lock_guard<std::recursive_mutex> guard(keystoreMutex);
    lockFilePath = keyDbDirectory(dataDirectory) + "/" + ZOR_KEYSTORE_LOCK_FILE_NAME;
    return true;
}

// The password of the key database: the stashed one, or the setting's while
// there is no stash file.
bool choosePassword(bool stashPresent) {
    if (!stashPresent) {
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK,
                      "The stash file is not present -> setting the keydb password to the default password...");
        zornet::copyCut(zor_keyRingPasswd, sizeof zor_keyRingPasswd, zor_keyRingDefaultPasswd);
        return true;
    }
    // A stash that exists but cannot be read is an error. Falling back to the default could pick a
    // password the database was not made with.
    if (recoverStashPassword(zor_stashFile, zor_keyRingPasswd, sizeof zor_keyRingPasswd) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - The stahsed password was NOT recovered");
        return false;
    }
    return true;
}

// A Dusko object for file and password, initialised and opened; null (with
// the failure traced and the object closed) otherwise. *openResult gets the
// open's result.
Dusko* openDusko(const char* file, const char* password, const char* setUpText, int* openResult = nullptr) {
    // The caller owns the object returned and must pass it to closeDusko; on the failure paths
    // after this one it is closed here.
    Dusko* dusko = newDusko(file, password);
    if (dusko == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "%s", setUpText);
        return nullptr;
    }
    if (dusko->init(dusko->db) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - The Dusko was NOT initialized");
        closeDusko(dusko);
        return nullptr;
    }
    const int rc = dusko->openDb(dusko->db);
    // Written just when an open was tried. A failure of newDusko or init leaves it alone, so the
    // caller must give it a start value.
    if (openResult != nullptr) *openResult = rc;
    if (rc != 0) {
        // Result -4 is not traced here but left to the caller:
        // extractClientCertificateInfoFromFile reports it as a wrong password.
        if (rc != -4) ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - The dusko key db file was NOT opened");
        closeDusko(dusko);
        return nullptr;
    }
    return dusko;
}

// The setup text of newDusko's failure in the certificate reads.
constexpr const char* kNotSetUp = "ERROR - Dusko not set up";

// The agent's certificate unit must be exactly "VARQ AGENT".
bool agentUnit(const char* unit) { return std::strcmp(unit, ZOR_AGENT_CERT_UNIT) == 0; }

// The agent id of a common name: a whole decimal number in the 64-bit range.
bool agentIdOf(const char* commonName, ZorInt64* id) {
    // The number is parsed twice, the second time to catch overflow: 9223372036854775808 is one
    // above the largest 64-bit value, so strtoll sets ERANGE and the name is refused.
    if (stringToZorInt64(commonName, id) != 1) return false;
    // strtoll leaves errno alone on success, so an old ERANGE would otherwise refuse a good id.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(commonName, &end, 10);
    return errno != ERANGE && value == *id;
}

// Steps 3 to 6 of the set-up on a made object: init, create or open, stash,
// the dropped CA certificate. 0 or -2.
int setUpOpened(Dusko* dusko, bool keyDbPresent, bool stashPresent) {
    // The object stays open on each return from here; setupKeystore closes it in one place.
    if (dusko->init(dusko->db) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - The Dusko was NOT initialized");
        return -2;
    }
    if (!keyDbPresent) {
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "The dusko key db file is not present -> creating it ...");
        if (dusko->createDb(dusko->db) != 0) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - The dusko key db file was NOT created");
            return -2;
        }
    } else if (dusko->openDb(dusko->db) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - The dusko key db file was NOT opened");
        return -2;
    }
    // Without a stash, zor_keyRingPasswd holds the default password, so this stores the one just
    // used and later runs recover it. It comes after create or open so that a password that failed
    // is not stashed.
    if (!stashPresent && dusko->createStash(dusko->db, zor_keyRingPasswd) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - The stash file was NOT created");
        return -2;
    }
    if (!exists(zor_cert_file)) {
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "The certificate file is NOT present -> do nothing ...");
        return 0;
    }
    // On failure the file stays in place and the next set-up tries it again.
    if (dusko->addCACertificate(dusko->db, zor_cert_file) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "WARNING - The certificate file %s hasn't been added to db %s", zor_cert_file,
                  zor_keyRingFile);
        return -2;
    }
    // The file is a one-time drop: left behind, it would be added again at each set-up.
    if (::unlink(zor_cert_file) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "WARNING - The certificate file %s hasn't been deleted from file system",
                  zor_cert_file);
        return -2;
    }
    return 0;
}

}  // namespace

const char* getKeyRingFileName() { return zor_keyRingFile; }
const char* getStashFileName() { return zor_stashFile; }

// Gives the password in out and returns 0. A missing file, or one without a password line, gives
// the built-in default; an unusable file or a bad line gives -1.
int readKeyDbPasswordSetting(char* out, size_t size) {
    if (out == nullptr || size == 0) return -1;
    const std::string path = zor::rootedPath(ZOR_KEYDB_SETTINGS_FILE);
    zor::UniqueFd fd = zor::openTrustedFile(path, zor::kTrustedFileOwnerOnly);
    if (!fd && errno == ENOENT) {
        zornet::copyCut(out, size, ZOR_KEYDB_DEFAULT_PASSWORD);
        return 0;
    }
    if (!fd) {
        ZOR_ERROR(ZOR_COMP_NETWORK,
                  "The key database password setting %s cannot be used (errno %d): it must be a regular file of root "
                  "that only its owner can read and write",
                  path.c_str(), errno);
        return -1;
    }
    std::string text;
    if (zor::readToEnd(fd.get(), text, kSettingsFileMax) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "The key database password setting %s cannot be read (errno %d)", path.c_str(),
                  errno);
        return -1;
    }
    // Set up after the read, because a string that grows may move its buffer and the wipe would
    // then hit the old address.
    Wiped wipeText{text.data(), text.size()};
    bool found = false, good = true;
    for (size_t at = 0; at < text.size() && good;) {
        // A last line without a newline gives npos, which min turns into the text's size. For
        // "a\nb" the ends are 1 and 3, and the loop stops with at = 4.
        const size_t end = std::min(text.find('\n', at), text.size());
        // A copy, since the parser takes a writable buffer; wipeLine clears it at the end of each
        // pass, also on continue.
        std::string line = text.substr(at, end - at);
        Wiped wipeLine{line.data(), line.size()};
        at = end + 1;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;  // an empty or comment line
        // The strict reader traces nothing of the line it reads.
        char* name = nullptr;
        char* value = nullptr;
        // The parse result is tested first, so name is compared just when the parser accepted the
        // line. One unknown key makes the whole setting invalid.
        if (parselnStrict(line.data(), &name, &value) != PROP_OK || std::strcmp(name, ZOR_KEYDB_PASSWORD_KEY) != 0) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "Unknown or invalid line in the key database password setting %s", path.c_str());
            good = false;
        } else if (value[0] == '\0' || std::strlen(value) + 1 > size) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "The key database password of %s must have 1 to %d characters", path.c_str(),
                      static_cast<int>(size - 1));
            good = false;
        } else {
            // The length was checked above, so nothing is cut. The loop goes on, so with several
            // password lines the last one counts.
            zornet::copyCut(out, size, value);
            found = true;
        }
    }
    if (!good) {
        // An earlier good line may already have put a password into out, so it is wiped before the
        // failure is returned.
        explicit_bzero(out, size);
        return -1;
    }
    if (!found) zornet::copyCut(out, size, ZOR_KEYDB_DEFAULT_PASSWORD);
    return 0;
}

// Works all or nothing: the password is read and all lengths are checked before the first output
// is written, so after -1 the caller's buffers are as they were.
int initKeystoreInfo(const char* directory, char* keyDbFile, size_t keyDbSize, char* backupFile, size_t backupSize,
                     char* stashFile, size_t stashSize, char* defaultPassword, size_t defaultPasswordSize,
                     char* certFile, size_t certSize) {
    if (directory == nullptr || keyDbFile == nullptr || backupFile == nullptr || stashFile == nullptr ||
        defaultPassword == nullptr || certFile == nullptr)
        return -1;
    const std::string dir = std::string(directory) + "/";
    const std::string kdb = dir + ZOR_KEYRING_FILE_NAME, bck = dir + ZOR_KEYRING_BACKUP_FILE_NAME,
                      sth = dir + ZOR_STASH_FILE_NAME, arm = dir + ZOR_CERT_FILE_NAME;
    char password[HVTKM_PASSWORD_MAX + 1];
    Wiped wipe{password, sizeof password};
    if (readKeyDbPasswordSetting(password, sizeof password) != 0) return -1;
    if (!fits(kdb, keyDbSize) || !fits(bck, backupSize) || !fits(sth, stashSize) || !fits(arm, certSize) ||
        std::strlen(password) + 1 > defaultPasswordSize)
        return -1;
    // The size plus 1 copies the terminator too; the fits checks above counted it.
    std::memcpy(keyDbFile, kdb.c_str(), kdb.size() + 1);
    std::memcpy(backupFile, bck.c_str(), bck.size() + 1);
    std::memcpy(stashFile, sth.c_str(), sth.size() + 1);
    std::memcpy(certFile, arm.c_str(), arm.size() + 1);
    zornet::copyCut(defaultPassword, defaultPasswordSize, password);
    return 0;
}

int recoverStashPassword(const char* stashFile, char* password, size_t size) {
    if (stashFile == nullptr || password == nullptr || size == 0) return -1;
    zor::UniqueFd fd(::open(stashFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return -1;
    unsigned char bytes[ZOR_STASH_FILE_SIZE];
    Wiped wipe{reinterpret_cast<char*>(bytes), sizeof bytes};
    // The stash has a fixed size, so a shorter file is refused instead of being decoded in part.
    if (zor::readFull(fd.get(), bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) return -1;
    size_t n = 0;
    // A byte equal to the mask decodes to 0 and ends the password. The last condition keeps room
    // for the terminator: with size 8, at most 7 characters are stored.
    while (n < sizeof bytes && (bytes[n] ^ HVTKM_STASH_MASK) != 0 && n + 1 < size) {
        password[n] = static_cast<char>(bytes[n] ^ HVTKM_STASH_MASK);
        ++n;
    }
    password[n] = '\0';
    return 0;
}

// Loads names and password without creating or changing a file. Returns 0, or -2 when the names
// cannot be built or a present stash cannot be read.
int initKeystoreManager(const char* dataDirectory) {
    if (!buildNames(dataDirectory) || !choosePassword(exists(zor_stashFile))) return -2;
    return 0;
}

int setupKeystore(const char* dataDirectory) {
    if (!buildNames(dataDirectory)) return -2;
    const std::string dir = keyDbDirectory(dataDirectory);
    // The directories come before the lock, because the lock file is created inside the first of
    // them.
    if (!ensurePrivateDirectory(dir) || !ensurePrivateDirectory(dir + "/" + ZOR_KEYDB_PRIVATE_DIR_NAME)) return -2;
    zor::KeystoreLock lock;
    if (!lock) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot lock the key database directory %s", dir.c_str());
        return -2;
    }
    // Both presence checks are made under the lock, so two processes setting up at once do not
    // both decide to create the files.
    const bool stashPresent = exists(zor_stashFile);
    const bool keyDbPresent = exists(zor_keyRingFile);
    if (!choosePassword(stashPresent)) return -2;
    // Permissions are tightened before the database is opened; files that do not exist yet are
    // passed over.
    tightenFile(zor_keyRingFile);
    tightenFile(zor_stashFile);

    Dusko* dusko = newDusko(zor_keyRingFile, zor_keyRingPasswd);
    if (dusko == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - Dusko environment not set up");
        return -2;
    }
    const int result = setUpOpened(dusko, keyDbPresent, stashPresent);
    closeDusko(dusko);
    return result;
}

int extractServerCertificateInfo(int* present, time_t* start, time_t* end) {
    if (present == nullptr || start == nullptr || end == nullptr) return -2;
    *present = 0;
    *start = *end = 0;
    zor::KeystoreLock lock;
    if (!lock) return -2;
    Dusko* dusko = openDusko(zor_keyRingFile, zor_keyRingPasswd, "ERROR - Dusko environment not set up");
    if (dusko == nullptr) return -2;
    int result = 0;
    // The certificate goes out to a file because extractCertTime reads its times from one. Result
    // -2 means there is none in the database: the call then returns 0 with *present at 0.
    switch (dusko->extractCACertificate(dusko->db, zor_cert_file)) {
        case 0:
            if (extractCertTime(zor_cert_file, start, end) != 0) {
                ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - Couldn't extract the validity times from CA certificate");
                *start = *end = 0;
                result = -2;
            } else {
                *present = 1;
            }
            break;
        case -2: ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "WARNING - No VARQ CA certificate in db"); break;
        default:
            ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - Couldn't extract the VARQ certificate");
            result = -2;
            break;
    }
    // The extracted file is then removed on success and failure alike. It has the name of the
    // dropped CA certificate, so a leftover would be added again by the next set-up.
    closeDusko(dusko);
    ::unlink(zor_cert_file);
    return result;
}

// Returns 0 when the database could be searched, -3 for a wrong password, -4 for an expired chain
// and -2 otherwise. A certificate that is absent, of another unit or without a numeric name still
// gives 0, so use the outputs just when *present is 1.
int extractClientCertificateInfoFromFile(const char* keyDbFile, const char* password, int* present,
                                         ZorInt64* agentId, char* organization, size_t size, time_t* start,
                                         time_t* end) {
    if (keyDbFile == nullptr || password == nullptr || present == nullptr || agentId == nullptr || start == nullptr ||
        end == nullptr)
        return -2;
    *present = 0;
    // The agent's own database is read under the keystore lock; another file is the caller's.
    const bool own = std::strcmp(keyDbFile, zor_keyRingFile) == 0;
    // From here to the unlock at the end there must be no return, or the lock would stay held.
    if (own && lockKeystore() != 0) return -2;
    // Starts at 0 so that a failure before the open is told apart from a wrong password and gives
    // -2.
    int openResult = 0;
    Dusko* dusko = openDusko(keyDbFile, password, kNotSetUp, &openResult);
    int result = 0;
    if (dusko == nullptr) {
        if (openResult == -4) ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - The password provided is incorrect");
        result = openResult == -4 ? -3 : -2;
    } else {
        char cn[kCertFieldSize], ou[kCertFieldSize], o[kCertFieldSize], c[kCertFieldSize];
        switch (dusko->extractPrivateCertificateInfo(dusko->db, ZOR_AGENT_CERT_LABEL, cn, ou, o, c, kCertFieldSize,
                                                     start, end)) {
            case 0:
                if (!agentUnit(ou)) {
                    ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "Private certificate ou not correct=(%s)", ou);
                } else if (!agentIdOf(cn, agentId)) {
                    ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "Private certificate cn is not a long=(%s)", cn);
                } else {
                    zornet::copyCut(organization, size, o);
                    *present = 1;
                    ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "Ok, VARQ private cert is present: org=(%s), agent id=(%s)", o, cn);
                }
                break;
            case -3:
                ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "Private certificate with label (%s) not found", ZOR_AGENT_CERT_LABEL);
                break;
            case -5:
                ZOR_ERROR(ZOR_COMP_NETWORK, "Private certificate with label (%s) found but his certificate's chain is expired",
                          ZOR_AGENT_CERT_LABEL);
                result = -4;
                break;
            default:
                ZOR_ERROR(ZOR_COMP_NETWORK, "Error extracting client certificate");
                result = -2;
                break;
        }
        closeDusko(dusko);
    }
    if (own) unlockKeystore();
    return result;
}

int extractClientCertificateInfo(int* present, ZorInt64* agentId, char* organization, size_t size, time_t* start,
                                 time_t* end) {
    // Passing the agent's own file name makes the callee take the keystore lock.
    return extractClientCertificateInfoFromFile(zor_keyRingFile, zor_keyRingPasswd, present, agentId, organization,
                                                size, start, end);
}

int importClientCertificate(const char* keyDbFile, const char* password) {
    if (keyDbFile == nullptr || password == nullptr) return -2;
    zor::KeystoreLock lock;
    if (!lock) return -2;
    // No open result is asked for, so a wrong password for the source gives -2 here and not the -3
    // of extractClientCertificateInfoFromFile.
    Dusko* source = openDusko(keyDbFile, password, kNotSetUp);
    if (source == nullptr) return -2;
    Dusko* agent = openDusko(zor_keyRingFile, zor_keyRingPasswd, kNotSetUp);
    int result = -2;
    if (agent != nullptr) {
        // Called on the source object with the agent's database as the target, so both must be
        // open at the same time.
        if (source->importPrivateCertificate(source->db, ZOR_AGENT_CERT_LABEL, agent->db) != 0)
            ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - Failed to import certificate");
        else
            result = 0;
    }
    closeDusko(agent);
    closeDusko(source);
    return result;
}

int removeClientCertificate() {
    zor::KeystoreLock lock;
    if (!lock) return -2;
    Dusko* dusko = openDusko(zor_keyRingFile, zor_keyRingPasswd, kNotSetUp);
    if (dusko == nullptr) return -2;
    int result = 0;
    if (dusko->deleteKey(dusko->db, ZOR_AGENT_CERT_LABEL) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Couldn't delete certificate");
        result = -2;
    }
    closeDusko(dusko);
    return result;
}

int backupKeystore() {
    zor::KeystoreLock lock;
    if (!lock) return -1;
    // The copy is written beside the backup and renamed over it.
    const int rc = zor_fcopy(zor_keyRingFile, zor_keyRingBackupFile, 1);
    if (rc != ZOR_FCOPY_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Copy of %s to %s failed (%d)", zor_keyRingFile, zor_keyRingBackupFile, rc);
        return -1;
    }
    return 0;
}

int restoreKeystore() {
    zor::KeystoreLock lock;
    if (!lock) return -1;
    // One rename: there is never a moment without a "key.kdb".
    if (zor_frename(zor_keyRingBackupFile, zor_keyRingFile) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "rename failed");
        return -1;
    }
    return 0;
}

int removeBackup() {
    zor::KeystoreLock lock;
    if (!lock) return -1;
    // A backup that is already gone counts as removed, so the call can be repeated.
    if (::unlink(zor_keyRingBackupFile) != 0 && errno != ENOENT) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Remove failed");
        return -1;
    }
    return 0;
}

int lockKeystore() {
    // Record locks do not keep threads of one process apart, so the mutex comes first. It stays
    // locked after a successful return, until the matching unlockKeystore on the same thread.
    keystoreMutex.lock();
    if (lockDepth == 0) {
        if (lockFilePath.empty()) {
            keystoreMutex.unlock();
            return -1;
        }
        zor::UniqueFd fd(::open(lockFilePath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode));
        struct flock whole {};
        // Start and length stay 0 from the initialiser, which means the whole file, even an empty
        // one.
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        int rc = fd ? 0 : -1;
        // F_SETLKW waits for the other holder. A signal can break the wait with EINTR; rc then
        // stays 0 and the loop tries again.
        while (rc == 0 && ::fcntl(fd.get(), F_SETLKW, &whole) != 0) {
            if (errno != EINTR) rc = -1;
        }
        if (rc != 0) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot lock %s (errno %d)", lockFilePath.c_str(), errno);
            keystoreMutex.unlock();
            return -1;
        }
        // Ownership moves to lockFd; otherwise UniqueFd would close the descriptor at the end of
        // this block and drop the lock at once.
        lockFd = fd.release();
    }
    ++lockDepth;
    return 0;
}

int unlockKeystore() {
    // Only the holder calls this; the depth tells when the last hold ends.
    if (lockDepth == 0) return -1;
    // After two locks the depth is 2: the first unlock leaves 1 and keeps the file locked, the
    // second reaches 0 and closes it.
    if (--lockDepth == 0) {
        ::close(lockFd);  // gives the lock file's lock up
        lockFd = -1;
    }
    // Nested holds locked the mutex too, so each unlock releases it once. It comes last, so that
    // the next thread finds depth 0 and no descriptor.
    keystoreMutex.unlock();
    return 0;
}
