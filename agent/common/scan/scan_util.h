// Runs of the scanner component: where it is installed (its registry file)
// and the reset of its file-system cache.
#pragma once

#include <cstddef>

inline constexpr size_t ZOR_UBE_VERSION_SIZE = 64;
// The registry file of the scanner component, under QAM_ROOT.
inline constexpr const char* ZOR_UBE_INI = "/etc/ube/ube.ini";

// The scanner's version from its registry file (63 characters at most).
extern char UBEVersion[ZOR_UBE_VERSION_SIZE];

// Reads the registry file: UBEcfgDir = UBE_HomeDirectory + "/bin", and
// UBEVersion. 0 when the home directory was found, else 1.
int initUBEinfo();
// Runs "ubefs -reset" in UBEcfgDir and waits: 0, or -1.
int resetUBEcache();

// ---- One run of a scanner program ----
//
// Every hardware, software and usage scan is a run of one of the scanner
// component's programs: which program, which command line, which
// configuration, catalogue-list, warnings and output files, and how its exit
// code turns into agent status flags. Paths are built in the caller's fixed
// buffers and refused, never cut, when they do not fit.

#include "agent/common/utility/unix/linux/int64.h"

// Scan types.
enum ZorScanType : int {
    ZOR_SCAN_HW = 0,         // ubehw
    ZOR_SCAN_FULL_HW = 1,    // ubehw
    ZOR_SCAN_LOCAL_SW = 2,   // ubesw
    ZOR_SCAN_REMOTE_SW = 3,  // ubesw
    ZOR_SCAN_USE_SETUP = 4,  // ubeuse setup
    ZOR_SCAN_USE_SNAPSHOT = 5,
    ZOR_SCAN_USE_REPORT = 6,
};
inline constexpr int ZOR_SCAN_TYPES = 7;

// The exploiter id the configuration tool registers with the scanner installer.
inline constexpr const char* ZOR_UBE_EXPLOITER_ID = "7713-K52";
// The agent's own platform among the catalogue platforms.
inline constexpr const char* ZOR_AGENT_PLATFORM = "Solaris";

// Buffer sizes of the paths and the command line of a run.
inline constexpr size_t ZOR_SCAN_PATH_SIZE = 1024;
inline constexpr size_t ZOR_SCAN_COMMAND_SIZE = 4096;

// Results of getConfigFilePath and invokeUBEscanner.
inline constexpr int ZOR_SCAN_OK = 0;
inline constexpr int ZOR_SCAN_NOTHING_TO_RUN = 1;  // no configuration yet
inline constexpr int ZOR_SCAN_FAILED = -1;

// 1 when stat of path succeeds, else 0.
int fileExists(const char* path);
// Appends '"' + UBEcfgDir + "/" + the type's program + '"' to buf: 0, or -1
// for a bad type or a path that does not fit.
int getScannerPath(int type, char* buf, size_t size);
// The configuration file of types 0-4 into buf: 0 it exists; 1 a software
// scan (2, 3) has none and is skipped; -1 error. A hardware scan whose
// recorded version names a missing file falls back to the default one.
int getConfigFilePath(int type, char* buf, size_t size);
// Catalogue list (types 2, 3), warnings file (2, 3), output file (0, 1, 2, 3,
// 6) of the type, into a cleared buf: 0, or -1.
int getInputFilePath(int type, char* buf, size_t size);
int getWarningFilePath(int type, char* buf, size_t size);
int getOutputFilePath(int type, char* buf, size_t size);
// The agent-cache parameter ids of a platform's catalogue, or -1.
int getCatalogMajorVersionCacheID(const char* platform);
int getCatalogMinorVersionCacheID(const char* platform);
int getCatalogHashCacheID(const char* platform);
// scannerDir + "/" + the platform's directory + "/catalog_" + major + "." +
// minor + ".zip" into buf: 0, or -1.
int createCatalogFilePath(const char* platform, ZorInt64 major, ZorInt64 minor, char* buf, size_t size);
// Writes the catalogue list of type 2 or 3: 0, or -1 (a missing catalogue
// lowers the recorded version).
int createFileWithCatalogPaths(int type);
// Runs the scanner for the type and keeps the status flags: 0 the run
// succeeded, 1 nothing to run yet (no configuration), -1 failure.
int invokeUBEscanner(int type);
// "/etc" + "/ube/ube.ini" (under QAM_ROOT) into buf: 1 when it fits, 0 for
// no buffer or a path that was cut (the last byte is then 0).
int getUBEIni(char* buf, size_t size);
