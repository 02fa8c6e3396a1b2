// What the first-failure capture reports while it decides, cleans up, copies
// and packs. The handler classes turn each call into its catalogue message;
// the handler's name is theirs to add.
#pragma once

#include <cstdint>
#include <string>

#include "cxplatform.h"

class DmrFFDCReport {
public:
    virtual ~DmrFFDCReport() = default;
    virtual void platformError(CxResult r) = 0;
    // The space used has reached a warning level (percent of the quota).
    virtual void spaceWarning(double levelPercent, int64_t maxDiskSpace, int64_t used, int64_t needed) = 0;
    // The clean-up starts, to remove about excess bytes.
    virtual void cleanupStarting(const std::string& baseDir, double firstPercent, int64_t maxDiskSpace,
                                 int64_t excess) = 0;
    // The clean-up could not bring the space below the first level.
    virtual void cleanupFailed(const std::string& baseDir, double firstPercent, int64_t maxDiskSpace) = 0;
    // Out of quota under QUOTA_SUSPEND: nothing is captured.
    virtual void suspended(const std::string& baseDir, int64_t used, int64_t maxDiskSpace) = 0;
    // A listed file to capture cannot be found or read.
    virtual void fileNotFound(const std::string& file) = 0;
    // A copy could not be written.
    virtual void copyFailed(const std::string& destination) = 0;
    // The archive was not made.
    virtual void zipNotCreated(const std::string& archive) = 0;
    // The zip program cannot be used (NULL: none is set).
    virtual void zipCmdUnusable(const char* program) = 0;
};
