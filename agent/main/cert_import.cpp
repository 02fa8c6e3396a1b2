/*
 * Brings a new client certificate into the agent's key database and then moves the agent to client
 * authentication. importCertificate only prepares: it queues the password in a pipe that becomes
 * standard input and replaces the running program, whose new image enters innerImportCertificate,
 * loads the toolkit and calls impCert for the checks and the replacement. The reload half shares
 * writeReloadedConfiguration: offlineSSLReload ends with the written configuration, while
 * reloadConfiguration also changes the live communication layer and takes the configuration back
 * when that layer refuses. Changes to the key database go through the steps pointer, and impCert
 * makes them under the keystore lock.
 */
#include "agent/main/cert_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "agent/common/configuration/zor_conf.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/scope_guard.h"
#include "agent/common/utility/system.h"
#include "agent/common/utility/unix/linux/int64.h"
#include "agent/main/agent_commands.h"
#include "agent/main/agent_main.h"
#include "agent/main/comm_mgr.h"
#include "agent/net/http_comm.h"
#include "agent/net/toolkit/brelok_bind.h"
#include "agent/net/toolkit/brelok_env.h"
#include "agent/net/toolkit/keystore_manager.h"

namespace {

constexpr const char* kLibraryPathVariable = "LD_LIBRARY_PATH";
constexpr size_t kOrganizationSize = 512;
constexpr size_t kTimeTextSize = 50;

// The initialisers follow the field order of ImportKeystoreSteps. Four of the five share one
// signature, so two swapped entries would still compile.
const ImportKeystoreSteps kRealSteps = {backupKeystore, removeClientCertificate, importClientCertificate,
                                        restoreKeystore, removeBackup};
// Never null: setImportKeystoreSteps turns nullptr into the real steps, so callers use it
// unchecked.
const ImportKeystoreSteps* steps = &kRealSteps;

// A password buffer wiped whatever way its owner leaves.
struct Password {
    // Zero-filled, so it reads as an empty string until a password arrives; holds 511 characters
    // and the terminator.
    char text[ZOR_IMPCERT_PASSWORD_SIZE] = {};
    // A plain memset of a dying object may be optimised away; explicit_bzero is not.
    ~Password() { explicit_bzero(text, sizeof text); }
};

// One line of fd (at most size - 1 bytes, its line end dropped), the echo
// off while it is typed on a terminal. false when nothing could be read.
bool readPasswordLine(int fd, char* out, size_t size) {
    termios saved{};
    // The settings must have been read, because they are written back at the end. For a pipe, such
    // as the one importCertificate sets up, this is false and neither prompt nor echo change
    // happens.
    const bool terminal = ::isatty(fd) != 0 && ::tcgetattr(fd, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        // Only the echo goes; line editing stays as it was. TCSAFLUSH below also discards whatever
        // was typed before the prompt.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
        // Goes to standard error, so standard output carries nothing of it; sizeof minus 1 leaves
        // out the terminator.
        static const char kPrompt[] = "Key database password: ";
        zor::writeFull(STDERR_FILENO, kPrompt, sizeof kPrompt - 1);
    }
    size_t n = 0;
    bool any = false;
    // Reads byte by byte so that nothing behind the line end is taken from fd.
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Set for the line end too: an empty line gives true and an empty password, while end of
        // input or an error before the first byte gives false.
        any = true;
        if (c == '\n') break;
        // What does not fit is still read up to the line end, but dropped: with size 512 the first
        // 511 bytes stay. size must be at least 1, since size - 1 is unsigned.
        if (n < size - 1) out[n++] = c;
    }
    out[n] = '\0';
    if (terminal) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        // The user's own line end was not echoed, so the cursor is moved on here.
        zor::writeFull(STDERR_FILENO, "\n", 1);
    }
    return any;
}

// The password given as the second parameter of "-impcert" or
// "-innerimpcert": copied, and wiped where it was.
void takeGivenPassword(char* parms, Password& password) {
    // parms is a row of slots of ZOR_CMD_PARM_SIZE bytes, and the second parameter begins one slot
    // in. Callers check count >= 2 first.
    char* given = parms + ZOR_CMD_PARM_SIZE;
    std::snprintf(password.text, sizeof password.text, "%s", given);
    // Wipes the whole slot and leaves the first one, the key file name, usable.
    explicit_bzero(given, ZOR_CMD_PARM_SIZE);
}

// 0 stands for a missing id as well as for a configured 0; impCert then accepts the id of whatever
// certificate comes.
ZorInt64 configuredAgentId() {
    char text[512];
    if (getConfigurationValue(ZOR_CONF_AGENTID, text, sizeof text) != ZOR_CONF_OK) return 0;
    return aToZorInt64(text);
}

// For trace lines only; the text is empty when the time cannot be split into date fields.
std::string utcText(time_t t) {
    char text[kTimeTextSize] = "";
    struct tm parts {};
    if (::gmtime_r(&t, &parts) != nullptr) std::strftime(text, sizeof text, "%c", &parts);
    return text;
}

// The agent's key database steps once a newer certificate is to replace
// the one it has: every failure after the backup puts the backup back.
int replaceCertificate(const char* file, const char* password) {
    ZOR_TRACE_MIN(ZOR_COMP_CORE, "The import certificate is more recent,doing the backup of the keystore...");
    // Nothing has been changed yet, so a failed backup needs no restore.
    if (const int rc = steps->backup(); rc != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "backupKeystore failed - rc=%d", rc);
        return IMPCERT_FAILURE;
    }
    ZOR_TRACE_MIN(ZOR_COMP_CORE, "Removing private certificate...");
    if (const int rc = steps->removeCertificate(); rc != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "removeClientCertificate failed - rc=%d", rc);
        // A failed restore is only logged; the result keeps naming the step that failed first.
        if (steps->restore() != 0) ZOR_ERROR(ZOR_COMP_CORE, "restoreKeystore failed");
        return IMPCERT_FAILURE;
    }
    // Has its own result, which innerImportCertificate reports as 29; a failed backup or removal
    // ends as the general 1.
    if (steps->importCertificate(file, password) != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "importClientCertificate failed");
        if (steps->restore() != 0) ZOR_ERROR(ZOR_COMP_CORE, "restoreKeystore failed");
        return IMPCERT_IMPORT_FAILED;
    }
    // Comes last, since until here the backup is the only way back. Its result is ignored because
    // the new certificate is already in place.
    steps->removeBackup();
    return IMPCERT_OK;
}

// The result of a reload as the option's result.
int sslReloadResult(int reload) {
    // Stays 1 for RELOAD_FAILURE and RELOAD_TLS_FAILED, which have no case of their own.
    int rc = 1;
    switch (reload) {
        case RELOAD_OK:
            rc = 0;
            break;
        case RELOAD_KEYDB_UNREADABLE:
        case RELOAD_NO_CERTIFICATE:
            rc = 35;
            break;
        case RELOAD_PLAIN_COMMUNICATION:
            rc = 59;
            break;
        default:
            break;
    }
    ZOR_TRACE_MIN(ZOR_COMP_CORE, "SSLReload exiting with rc= %d", rc);
    return rc;
}

// What a reload writes to the configuration, and how to take it back.
struct ConfigurationChange {
    // Kept as text rather than as a number, so that restore writes back exactly what was read.
    char oldLevel[256] = "";
    char oldId[512] = "";
    ZorInt64 certificateId = 0;
    bool idAdopted = false;
    char idText[ZOR_INT64_TEXT_SIZE] = "";

    void restore() const {
        // The old level is never empty here: writeReloadedConfiguration stops at a missing or zero
        // level before it writes anything.
        setConfigurationValue(ZOR_CONF_SECURITY_LEVEL, oldLevel);
        if (idAdopted) setConfigurationValue(ZOR_CONF_AGENTID, oldId);
    }
};

// Steps 1 to 5 of a reload up to the change of the communication layer: the
// configuration holds security level 2 (and the adopted id) afterwards.
int writeReloadedConfiguration(ConfigurationChange& change) {
    if (getConfigurationValue(ZOR_CONF_SECURITY_LEVEL, change.oldLevel, sizeof change.oldLevel) != ZOR_CONF_OK)
        change.oldLevel[0] = '\0';
    // A missing, empty or non-numeric level counts as 0 and stops the reload; "1" or "2" goes on.
    if (std::atoi(change.oldLevel) == 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "Error: sslreload option is not valid when plain communication is used.");
        return RELOAD_PLAIN_COMMUNICATION;
    }
    if (getConfigurationValue(ZOR_CONF_AGENTID, change.oldId, sizeof change.oldId) != ZOR_CONF_OK)
        change.oldId[0] = '\0';
    // Taken before the first write; it decides below whether the certificate's id is adopted.
    const ZorInt64 configured = aToZorInt64(change.oldId);
    int present = 0;
    char organization[kOrganizationSize];
    time_t start = 0;
    time_t end = 0;
    // The checks that can refuse the reload come before the first write, so their returns have
    // nothing to take back. Organization and dates are fetched only because the call delivers
    // them.
    if (extractClientCertificateInfo(&present, &change.certificateId, organization, sizeof organization, &start,
                                     &end) != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "extractClientCertificateInfo failed");
        return RELOAD_KEYDB_UNREADABLE;
    }
    if (present == 0) {
        ZOR_TRACE_MIN(ZOR_COMP_CORE, "Certificate not present, return");
        return RELOAD_NO_CERTIFICATE;
    }
    zorInt64toA(change.idText, change.certificateId);
    ZOR_TRACE_MIN(ZOR_COMP_CORE, "certificate present with agent id= %s", change.idText);
    // First write to the configuration; when it fails, the agent id has not been touched.
    if (setConfigurationValue(ZOR_CONF_SECURITY_LEVEL, "2") != ZOR_CONF_OK) {
        ZOR_ERROR(ZOR_COMP_CORE, "Cannot write security level to configuration file");
        return RELOAD_FAILURE;
    }
    if (configured == 0) {
        // Set before the write, so that restore also puts the old id back when the write itself
        // fails.
        change.idAdopted = true;
        if (setConfigurationValue(ZOR_CONF_AGENTID, change.idText) != ZOR_CONF_OK) {
            ZOR_ERROR(ZOR_COMP_CORE, "Cannot write agent id to configuration file");
            // The level already reads 2 at this point and has to go back together with the id.
            change.restore();
            return RELOAD_FAILURE;
        }
    }
    return RELOAD_OK;
}

}  // namespace

void setImportKeystoreSteps(const ImportKeystoreSteps* replacement) {
    // Keeps the pointer and not a copy, so a replacement must live as long as it is in use.
    steps = replacement != nullptr ? replacement : &kRealSteps;
}

int importCertificate(char* parms, int count) {
    if (parms == nullptr || count < 1) return 1;
    Password password;
    // Done before anything can fail, so the password is gone from the parameters on the early
    // returns too.
    if (count >= 2) takeGivenPassword(parms, password);
    char libDir[ZOR_DIR_SIZE];
    if (getHVTLibDir(brelokDir, libDir, sizeof libDir) != 0) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "Couldn't retrieve Brelok installation directory");
        return 1;
    }
    // The dynamic loader reads this variable when a program starts, which is why it is set here
    // and takes effect through the execv below.
    if (env_var_put_first(kLibraryPathVariable, libDir) != 0) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "Couldn't put environment variable %s", kLibraryPathVariable);
        return 1;
    }
    // Asked for only after the preparations above have worked.
    if (count < 2 && !readPasswordLine(STDIN_FILENO, password.text, sizeof password.text)) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "No password could be read");
        return 1;
    }
    // The password reaches the import on its standard input: never an
    // argument that /proc/<pid>/cmdline would show.
    int ends[2];
    // With O_CLOEXEC neither of these descriptors passes into the new program; the copy that dup2
    // makes on standard input does not inherit the flag and passes.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "Couldn't create pipe. Errno:%d", errno);
        return 1;
    }
    zor::UniqueFd readEnd(ends[0]);
    zor::UniqueFd writeEnd(ends[1]);
    // Nobody reads yet, so all of it must fit into the pipe: at most 511 password bytes and the
    // line end, 512 together, which a Linux pipe holds without blocking. The line end is what
    // stops readPasswordLine on the other side.
    const bool written = zor::writeFull(writeEnd.get(), password.text, std::strlen(password.text)) == 0 &&
                         zor::writeFull(writeEnd.get(), "\n", 1) == 0;
    // With the write end closed, the reader meets end of input after the line instead of waiting
    // for more.
    writeEnd.reset();
    if (!written || ::dup2(readEnd.get(), STDIN_FILENO) < 0) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "Couldn't hand the password over. Errno:%d", errno);
        return 1;
    }
    readEnd.reset();

    const std::string program = std::string(baseDir) + "/" + ZOR_AGENT_NAME;
    std::string option = ZOR_INNER_IMPCERT_OPTION;
    // Only the key file follows the option, so the new program finds no password parameter and
    // reads its standard input. execv takes non-const pointers but does not change the strings,
    // hence the cast.
    char* const argv[] = {const_cast<char*>(program.c_str()), option.data(), parms, nullptr};
    ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "Calling execvp...");
    // Wiped by hand because a successful execv never returns and the destructor would not run.
    explicit_bzero(password.text, sizeof password.text);
    ::execv(program.c_str(), argv);
    // Reached only when execv failed.
    ZOR_ERROR(ZOR_COMP_AGENT_CLI, "Failure executing execvp...");
    return -1;
}

int innerImportCertificate(char* parms, int count) {
    if (parms == nullptr || count < 1) return 1;
    const char* file = parms;
    ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "Checking the presence of the input file (%s)...", file);
    Password password;
    // Before the file check, so that the parameter is wiped even when the file is missing.
    if (count >= 2) takeGivenPassword(parms, password);
    struct stat st {};
    // A missing file is reported before a password is asked for.
    if (::stat(file, &st) != 0) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "The file does not exist");
        return 34;
    }
    if (count < 2 && !readPasswordLine(STDIN_FILENO, password.text, sizeof password.text)) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "No password could be read");
        return 1;
    }
    char version[ZOR_HVT_VERSION_SIZE];
    // The toolkit has to be loaded before the keystore manager starts, and impCert needs both.
    if (loadBrelok(brelokDir, version, sizeof version) != 0) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "Error during loading of brelok libraries...");
        return 1;
    }
    if (initKeystoreManager(baseDataDir) != 0) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "Error during init of keystore");
        return 1;
    }
    // IMPCERT_FAILURE has no case and leaves the 1. Note that 36 is reported although the
    // certificate was imported: only the removal of the input file failed.
    int rc = 1;
    switch (impCert(file, password.text)) {
        case IMPCERT_OK: rc = 0; break;
        case IMPCERT_UNREADABLE:
        case IMPCERT_NO_PRIVATE_CERT: rc = 35; break;
        case IMPCERT_OTHER_ORGANIZATION: rc = 31; break;
        case IMPCERT_OTHER_AGENT_ID: rc = 30; break;
        case IMPCERT_IMPORT_FAILED: rc = 29; break;
        case IMPCERT_WRONG_PASSWORD: rc = 32; break;
        case IMPCERT_OUTSIDE_VALIDITY: rc = 33; break;
        case IMPCERT_FILE_NOT_REMOVED: rc = 36; break;
        case IMPCERT_NOT_NEWER: rc = 37; break;
        case IMPCERT_CHAIN_EXPIRED: rc = 55; break;
        default: break;
    }
    ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "innerImportCertificate : exit with rc= %d", rc);
    return rc;
}

// The checks run from the file over the clock and the configuration to the agent's own
// certificate, and the first that fails decides the result. Nothing is changed before all of them
// have passed.
int impCert(const char* file, const char* password) {
    ZOR_TRACE_MIN(ZOR_COMP_CORE, "called impCert, file= %s", file);
    int present = 0;
    ZorInt64 certId = 0;
    char certOrganization[kOrganizationSize] = "";
    time_t start = 0;
    time_t end = 0;
    const int rc = extractClientCertificateInfoFromFile(file, password, &present, &certId, certOrganization,
                                                         sizeof certOrganization, &start, &end);
    // -3 and -4 are told apart so that the user learns the cause; other non-zero codes become
    // IMPCERT_UNREADABLE.
    if (rc == -3) {
        ZOR_ERROR(ZOR_COMP_CORE, "The password provided was wrong");
        return IMPCERT_WRONG_PASSWORD;
    }
    if (rc == -4) {
        ZOR_ERROR(ZOR_COMP_CORE, "At least one certificate of certificate chain has expired!");
        return IMPCERT_CHAIN_EXPIRED;
    }
    if (rc != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "extractClientCertificateInfoFromFile failed - rc=%d", rc);
        return IMPCERT_UNREADABLE;
    }
    if (present == 0) {
        ZOR_TRACE_MIN(ZOR_COMP_CORE, "The input keystore does not contain any private certificate");
        return IMPCERT_NO_PRIVATE_CERT;
    }
    const time_t now = std::time(nullptr);
    if (now == static_cast<time_t>(-1)) {
        ZOR_ERROR(ZOR_COMP_CORE, "Cannot get current time (very strange)");
        return IMPCERT_FAILURE;
    }
    ZOR_TRACE_MIN(ZOR_COMP_CORE, "Now=%s,StartTime=%s,EndTime=%s", utcText(now).c_str(), utcText(start).c_str(),
                  utcText(end).c_str());
    // Both ends belong to the validity: with start 100 and end 200, the times 100 and 200 pass
    // while 99 and 201 do not.
    if (now < start || now > end) {
        ZOR_ERROR(ZOR_COMP_CORE, "ERROR: the system time is outside the certificate validity");
        return IMPCERT_OUTSIDE_VALIDITY;
    }
    char agentOrganization[kOrganizationSize];
    // A missing organization is compared as an empty one, so only a certificate without an
    // organization name would match.
    if (getConfigurationValue(ZOR_CONF_ORGANIZATION, agentOrganization, sizeof agentOrganization) != ZOR_CONF_OK)
        agentOrganization[0] = '\0';
    if (std::strcmp(certOrganization, agentOrganization) != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "different organization name, cert orgame= %s, agent orgname= %s", certOrganization,
                  agentOrganization);
        return IMPCERT_OTHER_ORGANIZATION;
    }
    const ZorInt64 agentId = configuredAgentId();
    // With a configured id of 0 a certificate for agent 42 passes; with 41 it is refused.
    if (agentId != 0 && agentId != certId) {
        ZOR_ERROR(ZOR_COMP_CORE, "different agent id, cert id= %s, agent id= %s", ZorTraceI64(certId),
                  ZorTraceI64(agentId));
        return IMPCERT_OTHER_AGENT_ID;
    }

    // The daemon's certificate polling and "-innerimpcert" may import at the
    // same time: the comparison and the replacement are one step.
    zor::KeystoreLock lock;
    int has = 0;
    ZorInt64 ownId = 0;
    char ownOrganization[kOrganizationSize];
    time_t ownStart = 0;
    time_t ownEnd = 0;
    // An unreadable key database is a failure and not an empty one; otherwise the import would go
    // ahead without the comparison and the backup.
    if (const int own = extractClientCertificateInfo(&has, &ownId, ownOrganization, sizeof ownOrganization, &ownStart,
                                                     &ownEnd);
        own != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "extractClientCertificateInfo failed - rc=%d", own);
        return IMPCERT_FAILURE;
    }
    // An agent without a certificate gets the new one directly: there is nothing to compare with
    // or to put back.
    if (has != 0) {
        // Both dates must be strictly later. Against an own validity of 100 to 200, one of 150 to
        // 250 replaces it, but 150 to 200 and 100 to 300 do not.
        if (!(start > ownStart && end > ownEnd)) {
            ZOR_TRACE_MIN(ZOR_COMP_CORE, "The agent has already a certificate more recent");
            return IMPCERT_NOT_NEWER;
        }
        if (const int replaced = replaceCertificate(file, password); replaced != IMPCERT_OK) return replaced;
    } else if (steps->importCertificate(file, password) != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "importClientCertificate failed");
        return IMPCERT_IMPORT_FAILED;
    }
    // Only after a successful import, so a failed one can be repeated with the same file. If the
    // file stays, importing it again ends as IMPCERT_NOT_NEWER, since its dates equal the
    // installed ones.
    if (std::remove(file) != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "remove file failed");
        return IMPCERT_FILE_NOT_REMOVED;
    }
    return IMPCERT_OK;
}

int SSLReload(char*, int) { return sslReloadResult(reloadConfiguration()); }

int offlineSSLReload() {
    ConfigurationChange change;
    // The recorded change is dropped: no communication layer can refuse it afterwards.
    return sslReloadResult(writeReloadedConfiguration(change));
}

int reloadConfiguration() {
    ConfigurationChange change;
    if (const int rc = writeReloadedConfiguration(change); rc != RELOAD_OK) return rc;
    // Zero-filled, so the agent id stays empty in the settings unless one was adopted.
    HttpCommSettings settings{};
    settings.securityLevel = COMM_LEVEL_CLIENT_AUTH;
    if (change.idAdopted) std::snprintf(settings.agentId, sizeof settings.agentId, "%s", change.idText);
    if (changeCommSettings(&settings) != 0) {
        // The configuration keeps describing what the agent really uses.
        change.restore();
        if (change.idAdopted)
            ZOR_ERROR(ZOR_COMP_CORE, "Security level and agent id not updated");
        else
            ZOR_TRACE_MIN(ZOR_COMP_CORE, "Security level not updated");
        return RELOAD_FAILURE;
    }
    // The communication layer has accepted the new level by now, so a failure here leaves level 2
    // in the configuration.
    if (reloadSslEnvironment() != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "Error during reload of SSL handles...");
        return RELOAD_TLS_FAILED;
    }
    return RELOAD_OK;
}
