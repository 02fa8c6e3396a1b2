// The client certificate import ("-impcert") and the switch to client
// authentication that follows it ("-sslreload" in the daemon). "-impcert"
// puts the toolkit's library directory on LD_LIBRARY_PATH and re-executes
// the program with "-innerimpcert" and the key file; the password travels on
// the re-executed program's standard input, never in an argument vector.
// The import checks the file's certificate against the configuration, its
// validity and the certificate the agent already has, and replaces the
// agent's certificate in its key database with a backup for the way back.
#pragma once

#include <cstddef>

// Results of impCert.
enum ImpCertResult : int {
    IMPCERT_OK = 0,
    IMPCERT_UNREADABLE = 1,        // the file's certificate cannot be read
    IMPCERT_OTHER_ORGANIZATION = 2,
    IMPCERT_OTHER_AGENT_ID = 3,
    IMPCERT_IMPORT_FAILED = 4,
    IMPCERT_NO_PRIVATE_CERT = 6,
    IMPCERT_WRONG_PASSWORD = 7,
    IMPCERT_OUTSIDE_VALIDITY = 8,
    IMPCERT_FILE_NOT_REMOVED = 9,  // imported, but the input file stayed
    IMPCERT_NOT_NEWER = 10,        // the agent has an equal or newer certificate
    IMPCERT_CHAIN_EXPIRED = 12,
    IMPCERT_FAILURE = -1,
};

// Results of reloadConfiguration.
enum ReloadResult : int {
    RELOAD_OK = 0,
    RELOAD_KEYDB_UNREADABLE = 1,
    RELOAD_NO_CERTIFICATE = 6,
    RELOAD_PLAIN_COMMUNICATION = 21,
    RELOAD_TLS_FAILED = 5,
    RELOAD_FAILURE = -1,
};

// The longest password read, without its line end.
inline constexpr size_t ZOR_IMPCERT_PASSWORD_SIZE = 512;
// The internal option of the re-executed import.
inline constexpr const char* ZOR_INNER_IMPCERT_OPTION = "-innerimpcert";

// "-impcert" key file [password], command-line process: does not return
// when the re-execution succeeds; 1 on a preparation failure, -1 when the
// program cannot be executed. Without a password parameter the password is
// read from standard input (echo off on a terminal).
int importCertificate(char* parms, int count);
// "-innerimpcert" key file [password], command-line process: 0, 1, 29-37 or 55.
int innerImportCertificate(char* parms, int count);
// The import: an ImpCertResult.
int impCert(const char* file, const char* password);
// "-sslreload", in the daemon: 0, 35, 59 or 1.
int SSLReload(char* parms, int count);
// Switches to security level 2 with the agent's certificate (and adopts its
// agent id when the configured one is 0): a ReloadResult.
int reloadConfiguration();
// "-sslreload" of the command line after an import when no daemon runs:
// writes security_level 2 (and the certificate's agent id when the
// configured one is 0) as the daemon's reload would, without a communication
// layer to change. 0, 35, 59 or 1, as SSLReload.
int offlineSSLReload();

// The key-database steps of an import, replaceable by tests to make one of
// them fail; nullptr puts the real ones back.
struct ImportKeystoreSteps {
    int (*backup)();
    int (*removeCertificate)();
    int (*importCertificate)(const char* file, const char* password);
    int (*restore)();
    int (*removeBackup)();
};
void setImportKeystoreSteps(const ImportKeystoreSteps* steps);
