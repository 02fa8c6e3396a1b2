// The deployment tool qamconf: its command line, start-up and shut-down, the
// catalogue messages it shows, and the steps of its run that remove what
// earlier releases left and run other programs (the software-distribution
// query, the scanner installer) with their output piped back.
//
// Every outcome of the run is one of the codes below, returned from main
// through ZorShutDown, with one catalogue message on standard output.
#pragma once

#include <cstddef>

struct ChildProcess;
struct List;

// The command line's buffers.
inline constexpr size_t QAMCONF_PATH_SIZE = 512;
// Catalogue messages are cut to fit this buffer.
inline constexpr size_t QAMCONF_MSG_SIZE = 512;

// Codes of the run (the shell sees their low 8 bits).
enum QamconfCode : int {
    QAMCONF_OK = 0,
    QAMCONF_ERR_SYNTAX = -1,             // also: installation parameters failed
    QAMCONF_ERR_OLD_BASE_DIR = -2,       // previous configuration file without a readable base directory
    QAMCONF_ERR_CONF_FILE = -3,          // configuration file or logging link not written; no agent id
    QAMCONF_ERR_CERTIFICATE = -4,        // certificate not copied
    QAMCONF_ERR_OLD_CONF = -6,           // previous configuration file in no supported format
    QAMCONF_ERR_CACHE = -7,              // previous cache directory not removed
    QAMCONF_ERR_START = -8,              // new agent not started
    QAMCONF_ERR_STOP = -10,              // old agent not stopped
    QAMCONF_ERR_NOT_ROOT = -14,
    QAMCONF_ERR_SIGNATURE = -17,         // signature file not written
    QAMCONF_ERR_ADDITIONAL_FILES = -20,  // the platform's additional configuration files
    QAMCONF_ERR_CONF_ACCESS = -21,       // configuration access not initialised
    QAMCONF_ERR_SERVICE = -29,           // boot-time service not registered
    QAMCONF_ERR_OTHER_DIR = -41,         // installation directory differs from the previous one
    QAMCONF_ERR_OLD_SIGNATURE = -43,     // an old signature file not removed
    QAMCONF_ERR_UBE = -505,              // scanner component not installed
};

// Rows of the message table qamagt that the tool shows.
enum QamconfRow : int {
    QAMCONF_ROW_NOT_STOPPED = 4,
    QAMCONF_ROW_SUCCESS = 14,
    QAMCONF_ROW_SERVICE = 22,
    QAMCONF_ROW_CONF_LOAD = 27,
    QAMCONF_ROW_INVALID = 61,
    QAMCONF_ROW_CONF_WRITE = 74,
    QAMCONF_ROW_COPY = 75,
    QAMCONF_ROW_NOT_STARTED = 77,
    QAMCONF_ROW_PRIVILEGES = 79,
    QAMCONF_ROW_SIGNATURE = 81,
    QAMCONF_ROW_ADDITIONAL = 82,
    QAMCONF_ROW_PARAMETERS = 90,
    QAMCONF_ROW_UBE = 104,
    QAMCONF_ROW_VM = 107,
    QAMCONF_ROW_USAGE = 111,
};

// The product and its exploiter id, as the software-distribution query and
// the scanner installer know them.
inline constexpr const char* QAMCONF_PRODUCT_ID = "7713-K52";

// ---- command line, start-up, messages ----

// Parses argc/argv into the three buffers (QAMCONF_PATH_SIZE bytes each):
// installation directory, data directory (empty when not given) and
// response file. Both directories end with '/'. 1 valid, 0 syntax error.
int readNewAgentBaseDir(int argc, char** argv, char* installDir, char* dataDir, char* responseFile);
// Child-process registry, parameters reset, localisation, logging.
void zorInit();
// The common log directory and the installation-mode logging. 0, or 1 when
// either failed (the run then goes on without a trace).
int initLogging();
// Shuts the services of zorInit down and returns code.
int ZorShutDown(int code);
// Message row of the catalogue qamagt (its table's text by default) into
// buffer, cut to size - 1 bytes.
void getNlsMsg(int row, char* buffer, size_t size);
// Prints message row on standard output.
void showNlsMsg(int row);
// True when the real user id is 0.
bool isUserAdmin();
// The name of a parameter code, for the trace; buffer holds 32 bytes.
const char* rcToString(int code, char* buffer);

// ---- removals and child programs ----

// Removes the tree base/name (name may be NULL). 0, or -7 in the fatal
// variant after a failure (message row 79 shown).
int remove_directory(const char* base, const char* name, int fatal);
// Removes each existing base/[sub/]name. 0, or -43 in the fatal variant
// after the first failure (message row 79 shown).
int remove_file_list(const char* base, const char* sub, const char* const names[], int count, int fatal);
// Prepares the environment of the software-distribution command line in
// directory (kept for every later child) and copies the product directory
// it reports into out. 1, or 0.
int get_directory_vexil(const char* directory, char* out, size_t size);
// Runs arguments (NULL-terminated; the program looked up along PATH) with
// its output and errors piped back; each complete output line goes into
// lines (1024-byte elements) when given. 1 ran (its exit code in
// *exitCode), 0 it could not be started.
int execvxl(const char* const arguments[], List* lines, int* exitCode, int flags);
// Traces the scanner installer's output from fd, then collects its exit code.
void check_UBE_install(int fd, ChildProcess* child, int* exitCode);

// The upgrade's clean-up of what the previous installation left: 0, -7
// (cache directory) or -43 (old signature files).
int cleanUpPreviousInstallation(const char* prevBaseDir, const char* prevDataDir, const char* prevVersion);
// Runs the scanner installer of installDir. 1 installed, 0 failed.
int installUbe(const char* installDir);
// Removes the directories of an older agent release from installDir.
void removeOlderReleaseDirectories(const char* installDir);
