/*
 * Deletes whole directory trees of the agent: the cache and upload trees, and the log and
 * first-failure trees below a common directory. Both functions skip a missing tree and go on after
 * a failed removal, but only deleteCacheUploadFiles reports it to its caller.
 */
#include "agent/main/clone_cleanup.h"

#include <sys/stat.h>

#include <string>

#include "agent/common/os_utils/os_utils_unix.h"
#include "agent/common/trace/logger.h"
#include "agent/common/trace/zcd.h"
#include "agent/common/utility/directories.h"

namespace {

constexpr size_t kPathMax = 511;

// lstat looks at a link itself, so a dangling link also counts as existing.
bool exists(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

}  // namespace

int deleteCacheUploadFiles() {
    struct Tree {
        const char* path;
        const char* label;
    };
    int rc = 0;
    for (const Tree& t : {Tree{cacheDir, "Cache"}, Tree{uploadDir, "Upload"}}) {
        // An empty path means the directory is not set and is no failure.
        if (t.path[0] == '\0' || !exists(t.path)) continue;
        if (zor_rmdir(t.path) != 0) {
            ZOR_ERROR(ZOR_COMP_AGENT_CLI, "%s dir could not be deleted. No further cleanup done.", t.label);
            rc = 1;
        }
    }
    return rc;
}

void deleteLogAndFfdcFiles() {
    char common[ZCD_BUFFER_SIZE] = {};
    if (ZelvanCommonDir(common) != ZCD_OK) {
        ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "deleteLogAndFfdcFiles - no common directory, nothing removed");
        return;
    }
    // Trailing slashes are cut, "/var/x//" becoming "/var/x", but a lone "/" stays.
    std::string dir = common;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    for (const char* sub : {"/KWZ/ffdc/agent", "/KWZ/logs/agent"}) {
        const std::string path = dir + sub;
        if (path.size() > kPathMax || !exists(path.c_str())) continue;
        if (zor_rmdir(path.c_str()) != 0)
            ZOR_ERROR(ZOR_COMP_AGENT_CLI, "deleteLogAndFfdcFiles - %s could not be deleted", path.c_str());
    }
}
