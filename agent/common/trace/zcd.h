// The common log directory that the maker's programs on one machine share:
// its location comes from the machine-wide common-directory file (created
// with a default when missing), the agent's sub-directories are made under
// it, and a minimum of free space is required there. Both programs.
#pragma once

#include <sys/types.h>

#include <cstddef>

// The common-directory file and its one key (fixed paths, under QAM_ROOT).
inline constexpr const char* ZCD_CFG_DIR = "/etc/vuq/zelvan/common/cfg";
inline constexpr const char* ZCD_CFG_FILE = "/etc/vuq/zelvan/common/cfg/log.properties";
inline constexpr const char* ZCD_KEY = "zelvan_common_dir";
inline constexpr const char* ZCD_DEFAULT_DIR = "/var/vuq/zelvan/common";
// The buffers that receive the common directory hold at least this much.
inline constexpr size_t ZCD_BUFFER_SIZE = 512;
// Free space the common directory's file system must have.
inline constexpr long long ZCD_MIN_FREE_BYTES = 31457280;

// Results of ZelvanCommonDir and its steps.
inline constexpr int ZCD_OK = 0;
inline constexpr int ZCD_NO_SUBDIR = 2;   // a sub-directory cannot be made
inline constexpr int ZCD_NO_FILE = 5;     // the file can be neither read nor created
inline constexpr int ZCD_NO_SPACE = 6;    // too little free space, or no file system data
// Results of mkdir_p.
inline constexpr int ZCD_MKDIR_ERROR = 2;
inline constexpr int ZCD_MKDIR_MADE = 3;
inline constexpr int ZCD_MKDIR_EXISTS = 4;

// buf (ZCD_BUFFER_SIZE bytes at least) gets the common directory; the file
// is created when it has no usable line, the sub-directories are made and
// the free space checked. 0, 2, 5 or 6.
int ZelvanCommonDir(char* buf);
// Reads the first zelvan_common_dir line of the file into buf. 0, or 5 when
// the file is missing or that line is unusable (no '=', a value of 512
// characters or more, or one that is not an absolute path).
int OpenLogPropFile(char* buf);
// Puts the default line into the file (creating it and its directories) and
// the default directory into buf. 0 or 5.
int CreateLogPropFile(char* buf);
// Makes the agent's sub-directories under dir. 0 or 2.
int CreateCommonDirs(const char* dir);
// 0 when dir's file system has ZCD_MIN_FREE_BYTES free, else 6.
int CheckCommonSpace(const char* dir);
// Makes path and its missing parents with exactly mode (path may lose
// trailing slashes). 3 made, 4 already there, 2 error.
int mkdir_p(char* path, mode_t mode);
