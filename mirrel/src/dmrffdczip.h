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
// Packs the existing listed files into dir/zipFileName with the program
// zipCmdPath (nothing without one). The archive is readable by its owner
// only; the program is waited for at most timeLimitMs, then killed.
void dmrFileCopyHandlerCopyToZip(const char* zipCmdPath, const std::vector<std::string>& files,
                                 const std::string& dir, const std::string& zipFileName, DmrFFDCReport& report,
                                 int64_t timeLimitMs = DMR_FFDC_ZIP_TIME_LIMIT_MS);
