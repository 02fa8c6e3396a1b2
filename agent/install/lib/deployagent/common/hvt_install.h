// Installation of the security toolkit from its operating-system package: a
// compressed tar archive unpacked into its directory and handed to the
// system's package installer with a fixed administration and response file.
#pragma once

// Programs used, fixed paths under QAM_ROOT.
inline constexpr const char* HVT_ZCAT = "/usr/bin/zcat";
inline constexpr const char* HVT_TAR = "/usr/bin/tar";
inline constexpr const char* HVT_PKGADD = "/usr/sbin/pkgadd";
// Files written into the package directory.
inline constexpr const char* HVT_ADMIN_FILE = "admin";
inline constexpr const char* HVT_RESPONSE_FILE = "response";
inline constexpr const char* HVT_LOG_FILE = "hvt_out.log";
inline constexpr const char* HVT_PACKAGE_SUFFIX = ".tar.Z";

// Installs packageFile (a ".tar.Z" archive) of packageDir (ending in '/').
// 1 installed, 2 no such package file, 0 any other failure.
int installBRELOK(const char* packageDir, const char* packageFile);
