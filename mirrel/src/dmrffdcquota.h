// Disk quota of the first-failure capture: the space used under the base
// directory, the warnings, and the clean-up that removes the oldest captured
// files when a capture would not fit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dmrffdcreport.h"

struct DmrFFDCQuota {
    std::string baseDir;
    int64_t maxDiskSpace;     // bytes, for everything under baseDir
    std::string quotaPolicy;  // "QUOTA_IGNORE", "QUOTA_AUTODELETE" or "QUOTA_SUSPEND"
    double firstWarning;      // fractions of the quota; the first is the clean-up's target
    double secondWarning;
    bool warnOnDiskSpace;     // log the warnings of the space check and clean-up
};

// One file that the clean-up may remove: where it is below the base
// directory, and what it was when it was found.
struct DmrFFDCFileData {
    std::string relativePath;  // below baseDir, '/'-separated, inside a dated directory
    int64_t size;
    int64_t modificationTime;  // seconds
    dev_t device;
    ino_t inode;
};

// 1 when name is a capture directory's name ("2013.05.07").
bool dmrIsFFDCDateDir(const char* name);
// The sizes of all regular files under dir, never following links; what
// cannot be opened or measured counts 0.
int64_t dmrCountFFDCSpaceUsed(const std::string& dir);
// The regular files inside the dated capture directories of baseDir (links
// are neither followed nor listed).
std::vector<DmrFFDCFileData> dmrFindAllFileData(const std::string& baseDir);
// True when a is older than b (ties by path, so the order is fixed).
bool dmrCompareFileAges(const DmrFFDCFileData& a, const DmrFFDCFileData& b);
// Removes the oldest captured files until the space used is at the first
// warning level; true when that was reached and every removal succeeded.
bool dmrFFDCCleanup(const DmrFFDCQuota& quota, int64_t used, DmrFFDCReport& report);
// Whether needed more bytes may be captured, by the quota policy.
bool dmrIsFFDCSpaceAvailable(const DmrFFDCQuota& quota, int64_t needed, DmrFFDCReport& report);
