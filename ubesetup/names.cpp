#include "names.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>

std::string rootedPath(std::string_view absolutePath) {
    const char* root = std::getenv("QAM_ROOT");
    std::string result = root ? root : "";
    result.append(absolutePath);
    return result;
}

std::string interp = "solaris2-ix86";
// The packaging build stores the platform images under this directory; the
// entry names of every package begin with it.
std::string qpkFileRoot = "/build/ube/image/";
std::string qpkPackage;
std::string qpkBinDir = "bin";
std::string qpkPropertiesDir = "properties";
std::string qpkCfgDir = "config";
std::string qpkBinPluginsDir = "plugins";
std::string qpkBinCustomScannersDir = "customscanners";
std::string qpkCfgXssDir = "xss";
std::string auxDirInstall = "install";
std::string etcDir = "etc";
std::string ubeCommonDir = "UBE";
std::string logDir = "logs";
std::string cacheDir = "cache_data";
std::string ubeProps = "Ube.properties";
std::string traceProps = "UbeTrace.properties";
std::string installProps = "ube_install.properties";
std::string fileScannerMode = "provider_cache";
std::string ubecfgExe = "ubecfg";
std::string ubefsExe = "ubefs";

const char* const UBE_FILE_INDEX = "UBE_files";
const char* const probeFileName = "$_UBE_$";
const char* const indexFileHeader = "# File created by UBE: ";
const char* const tokenUbeDestDir = "$(UBE_DestinationDir)";
const char* const tokenUbeCfgRoot = "$(UBE_ConfigRootDirectory)";
const char* const tokenZelvanCommonDir = "$(ZelvanCommonDir)";
const char* const keyInstallType = "UBE_InstallType";
const char* const valueInstallGlobal = "global";
const char* const valueInstallLocal = "local";

const char* const buildIdentity = "13/04/09ube_2.7.0.2030";

// Programs and their directories are written by root alone: a world-writable
// directory that root runs programs from would open the host. The trees that
// scanners run by every user write (cache, logs, the common directory) are
// world-writable only with the sticky bit, so nobody can remove or replace
// another user's files there. Every mode passed is explicit, so the install
// umask stays 0 and the modes apply as given. Single-user mode narrows the
// per-installation trees to 0755; the common directory stays shared.
mode_t globalFilesUmask = 0;
mode_t EtcDirMode = 0755;
mode_t CacheDirRootMode = 01777;
mode_t CommonLogDirMode = 01777;
mode_t ZelvanCommonDirMode = 01777;
mode_t LogDirMode = 01777;

RunFlags runFlags;

std::ostream* logstream = &std::cout;

void logMessage(std::string_view line) {
    *logstream << line << std::endl;
}

void applySingleUserSettings() {
    globalFilesUmask = 022;
    EtcDirMode = 0755;
    CacheDirRootMode = 0755;
    CommonLogDirMode = 0755;
    LogDirMode = 0755;
    runFlags.applySingleUserMode = true;
}

ScopedUmask::ScopedUmask() : saved_(::umask(globalFilesUmask)) {}
ScopedUmask::~ScopedUmask() { ::umask(saved_); }
