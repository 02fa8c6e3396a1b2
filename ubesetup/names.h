// Program-wide names, relative paths, modes, umask and flags of ubesetup.
#pragma once

#include <sys/types.h>

#include <iosfwd>
#include <string>
#include <string_view>

// Fixed absolute paths of the installer are built here: the value of the
// environment variable QAM_ROOT (empty by default) is put in front of them, so
// that a whole run can be confined to one tree.
std::string rootedPath(std::string_view absolutePath);

// Package layout and names below an installation's home directory.
extern std::string interp;                   // "solaris2-ix86"
extern std::string qpkFileRoot;              // image root; main appends interp and "/"
extern std::string qpkPackage;               // set by "-s"
extern std::string qpkBinDir;                // "bin"
extern std::string qpkPropertiesDir;         // "properties"
extern std::string qpkCfgDir;                // "config"
extern std::string qpkBinPluginsDir;         // "plugins"
extern std::string qpkBinCustomScannersDir;  // "customscanners"
extern std::string qpkCfgXssDir;             // "xss"
extern std::string auxDirInstall;            // "install"
extern std::string etcDir;                   // "etc"
extern std::string ubeCommonDir;             // "UBE"
extern std::string logDir;                   // "logs"
extern std::string cacheDir;                 // "cache_data"
extern std::string ubeProps;                 // "Ube.properties"
extern std::string traceProps;               // "UbeTrace.properties"
extern std::string installProps;             // "ube_install.properties"
extern std::string fileScannerMode;          // "provider_cache"; set by "-f"
extern std::string ubecfgExe;                // "ubecfg"; main makes it "bin/ubecfg"
extern std::string ubefsExe;                 // "ubefs"; main makes it "bin/ubefs"

extern const char* const UBE_FILE_INDEX;        // "UBE_files"
extern const char* const probeFileName;         // "$_UBE_$", made and removed to test a home directory
extern const char* const indexFileHeader;       // "# File created by UBE: ", then the build identity
extern const char* const tokenUbeDestDir;       // "$(UBE_DestinationDir)"
extern const char* const tokenUbeCfgRoot;       // "$(UBE_ConfigRootDirectory)"
extern const char* const tokenZelvanCommonDir;  // "$(ZelvanCommonDir)"
extern const char* const keyInstallType;        // "UBE_InstallType"
extern const char* const valueInstallGlobal;    // "global"
extern const char* const valueInstallLocal;     // "local"

// Build identity: date "YY/MM/DD", a word, "_" and the package version.
extern const char* const buildIdentity;

// Permission modes and the umask used while files and directories are made.
// Program directories are 0755; the trees every user's scans write (cache,
// logs, the common directory) are world-writable only with the sticky bit.
// Single-user mode narrows all but the common directory to 0755.
extern mode_t globalFilesUmask;
extern mode_t EtcDirMode;
extern mode_t CacheDirRootMode;
extern mode_t CommonLogDirMode;
extern mode_t ZelvanCommonDirMode;
extern mode_t LogDirMode;

// The flags of the run, all false at start.
struct RunFlags {
    bool localInstall = false;               // per-user installation (a user other than root, "-l"); "-g" clears it
    bool skipExploiterRegistration = false;  // "-n": the exploiter id is not written into the registry
    bool ignoreNonFatalErrors = false;       // "-z": failing control commands count as passed
    bool ignoreUpdateErrors = false;         // a broken installation: the stop runs every step and passes
    bool applySingleUserMode = false;        // "-r" or the flag file: the single-user modes apply
    bool createSingleUserModeFile = false;   // "-r": the install and upgrade write the flag file
};
extern RunFlags runFlags;

// Receives every message of the run; standard output until "-o" replaces it.
extern std::ostream* logstream;

// Writes one message line to logstream, ended and flushed.
void logMessage(std::string_view line);

// The single-user settings, shared by option "-r" and the flag file found in
// an installation: umask 022, four directory modes 0755, applySingleUserMode.
void applySingleUserSettings();

// Sets the process umask to globalFilesUmask for the life of the object.
class ScopedUmask {
public:
    ScopedUmask();
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t saved_;
};
