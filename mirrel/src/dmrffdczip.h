// Packing captured files with an external zip program (Info-ZIP's zip or
// any program that takes the same arguments).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dmrffdcreport.h"

// The longest the logging call waits for the zip program before killing it.
constexpr int64_t DMR_FFDC_ZIP_TIME_LIMIT_MS = 60000;

// 1 when name holds a character outside letters, digits and _ "'%+,-./:=@\~
// and blank (bytes from 0x80 up included); a NULL name is safe.
bool dmrIsFilenameUnsafe(const char* name);
// Whether path may be run as the zip program: safe characters, absolute, an
// existing executable regular file that neither group nor others may write.
bool dmrFFDCZipCmdUsable(const char* path);
// The archive name of a zipFileName value: ".zip" appended unless it ends
// so already (any case).
std::string dmrFFDCZipFileName(const std::string& value);
// The zip program's argument vector: " ", "-q", "-j", the archive, "--",
// the files. A relative path that starts with '-' gets "./" in front, so no
// name can be taken for an option.
std::vector<std::string> dmrFFDCZipArguments(const std::string& archive, const std::vector<std::string>& files);
// The name a file is given to zip by when it is stored with its path: the
// absolute path (cwd in front of a relative one; "//" and "/./" made "/"),
// so that different files never share a name; the relative path, made safe
// from option parsing, when no cwd is known.
std::string dmrFFDCZipStoredPath(const std::string& path, const std::string& cwd);
// The zip program's runs for the files, each an argument vector. Info-ZIP
// refuses -j when two files share a base name and packs none of them, so
// the files whose base name no other listed file has go in a first run
// with -j (dmrFFDCZipArguments); the others in a second run without it,
// " ", "-q", the archive, "--" and their stored paths (each path once), which
// keeps them apart in the archive. A run without files is left out.
std::vector<std::vector<std::string>> dmrFFDCZipRuns(const std::string& archive,
                                                      const std::vector<std::string>& files);
// Packs the existing listed files into dir/zipFileName with the program
// zipCmdPath (nothing without one), in the runs of dmrFFDCZipRuns. The
// archive is readable by its owner only; each run of the program is waited
// for at most timeLimitMs, then killed.
void dmrFileCopyHandlerCopyToZip(const char* zipCmdPath, const std::vector<std::string>& files,
                                 const std::string& dir, const std::string& zipFileName, DmrFFDCReport& report,
                                 int64_t timeLimitMs = DMR_FFDC_ZIP_TIME_LIMIT_MS);
