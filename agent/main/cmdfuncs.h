// How the server steers the agent: its parameter list, applied in one pass
// (commands re-timed, values kept in agent.properties, scanner files brought
// to the versions it names, outdated ones removed), and the scanner files
// themselves: one configuration per scan type and a software catalogue per
// platform, named by type and version, fetched from the server (Download
// File) or copied from a local directory.
//
// Everything here runs inside task slot 5 (parameters), on the commands
// thread or on the main thread for "-param" and "-read_parameters".
#pragma once

#include <atomic>
#include <cstddef>

#include "agent/common/utility/unix/linux/int64.h"
#include "agent/main/comm_mgr.h"

struct List;

// ---- Versions ----

struct ZorVersion {
    ZorInt64 major;
    ZorInt64 minor;
};

ZorVersion makeZorVersion(ZorInt64 major, ZorInt64 minor);
// Majors, then minors, as signed numbers: 0 equal, 1 a greater, -1 a lower.
int cmpZorVersion(ZorVersion a, ZorVersion b);

// The answer of a service that had nothing new to send.
inline constexpr int ZOR_COMM_NOTHING_NEW = ZOR_COMM_PING_NOT_NEEDED;

// ---- Scanner files ----

// The file types are those of the name tables (ZorFileType,
// agent/net/services.h): 0-4 the configurations of scan types 0-4, 5 a
// catalogue.

// Buffers of names and paths of scanner files.
inline constexpr size_t ZOR_SCANNER_NAME_SIZE = 1024;
// The extensions a local source directory is searched for, in this order.
inline constexpr const char* const ZOR_SCANNER_LOCAL_EXTENSIONS[] = {"zip", "xml", "gz"};

// prefix + major + "." + minor into buf (ZOR_SCANNER_NAME_SIZE bytes): 0, or
// the prefix lookup's error for an unknown type.
int buildScannerFileBasename(char* buf, int fileType, ZorVersion version);
// Service 26 for the file that follows version (hash and version: what the
// agent holds); the file lands in destinationDir. 1 arrived (*outVersion,
// and *outHash unless null, set); 3 no connection; 5 a list could not be
// made; 0 any other failure.
int zorDownloadFileFunction(int fileType, const char* osName, const char* destinationDir, ZorInt64 hash,
                            ZorVersion version, ZorInt64* outHash, ZorVersion* outVersion);
// The version present after one download attempt into the platform's
// directory: the downloaded one, or current.
ZorVersion updateScannerFileRemote(int fileType, const char* platform, ZorInt64 hash, ZorVersion current,
                                   ZorInt64* outHash);
// wanted when its file was copied from sourceDir, else current.
ZorVersion updateScannerFileLocal(int fileType, const char* sourceDir, const char* platform, ZorVersion current,
                                  ZorVersion wanted);
// Makes the file of wanted present (from localDir, or the server when it is
// null or empty) and returns the version now present.
ZorVersion updateScannerFile(int fileType, const char* localDir, const char* platform, ZorInt64 hash,
                             ZorVersion current, ZorVersion wanted, ZorInt64* outHash);
// Splits name into prefix, version and extension (the dot included); the
// text buffers have ZOR_SCANNER_NAME_SIZE bytes. 1, or 0 when it does not split.
int tokenizeScannerFilename(const char* name, char* prefixOut, ZorVersion* versionOut, char* extensionOut);
// 1 keep, 0 outdated against the recorded versions; relativeDir is the
// file's directory below scannerDir ("" or "/Solaris").
int isScannerFileAllowed(const char* name, const char* relativeDir);
// Removes the outdated files under scannerDir + relativeDir, descending into
// sub-directories (never through a link).
void cleanUpScannerDir(const char* relativeDir);
// Removes every trailing "/" and "\" in place.
void stripOsSepChar(char* text);

// ---- Parameter processing ----

// How many times this process queued the first full hardware scan.
extern std::atomic<int> full_hw_scan_scheduled;

// Applies a parameter list; localDir names the directory of scanner files,
// null or empty when they come from the server. 1 applied (also when turned
// into a cache reset), 0 failure, -1 a usage period could not be stored.
int processParameters(List* list, const char* localDir);
// 1 nothing older than what the agent has, -1 something older, 0 a key is
// missing or a cache value cannot be read.
int checkOldVersions(List* list);
