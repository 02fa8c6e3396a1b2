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
