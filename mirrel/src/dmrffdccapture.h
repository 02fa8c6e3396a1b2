// Capturing files for the first-failure data capture: the file list, the
// dated capture directory and the plain copies into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dmrffdcreport.h"

// Permission of the capture directories (others may pass through, not list them).
constexpr unsigned DMR_FFDC_DIR_MODE = 0771;

// The names of a file list: blank-separated, double quotes group a name
// with blanks; backslashes become slashes.
std::vector<std::string> dmrFFDCSplitFiles(const char* filesToCopy);
// The bytes the listed files take now (a file that cannot be measured adds 0).
int64_t dmrFFDCSpaceNeeded(const std::vector<std::string>& files);
// "baseDir/2013.05.07/" for an event time (ms) in local time, created with
// its ancestors; empty when it cannot be made.
std::string dmrFFDCMakeDateDir(const std::string& baseDir, int64_t eventTimeMs);
// 1 when path fits a path record and names something that exists.
bool dmrFileExists(const std::string& path);
// The listed files that exist; each missing one is reported.
std::vector<std::string> dmrFCHValidateFilesToCopy(const std::vector<std::string>& files, DmrFFDCReport& report);
// Copies one file into dir under its base name, readable by the owner only.
void dmrFCHDoFileCopy(const std::string& file, const std::string& dir, DmrFFDCReport& report);
// Copies the listed files into dir (nothing unless dir and one file exist).
void dmrFileCopyHandlerCopyToDir(const std::vector<std::string>& files, const std::string& dir,
                                 DmrFFDCReport& report);
// dir and name joined by exactly one '/'.
std::string dmrFFDCJoin(const std::string& dir, const std::string& name);
