/*
 * Reads single values out of the agent's configuration file and tidies paths by editing their
 * text. A base directory lookup runs from readAgentBaseDir through getAgentInstallDir to
 * getAgentValueFromIni, which builds a property list, copies one value out and deletes the list; a
 * nonzero result passes back up unchanged. resolvePath never asks the file system, so symbolic
 * links play no part in its answer. Nothing is kept between calls.
 */
#include "agent/install/lib/agent_dirs.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/prop.h"
#include "agent/common/utility/root_path.h"
#include "agent/main/unix/common/base_dir.h"

namespace {

constexpr const char* kConfFileName = "qamagent.ini";

// size must be at least 1, since size - 1 would wrap at 0; the callers check this first. With size
// 4, "abcdef" becomes "abc" and a terminator.
void copyCut(char* buf, size_t size, const char* text) {
    const size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(buf, text, n);
    buf[n] = '\0';
}

// The first "/.." that is a parent step: followed by '/' or the end.
size_t findParentStep(const std::string& path) {
    // The search resumes one character after a rejected match, so names that merely begin with two
    // dots are passed over: in "/a/..b/../c" the match at 2 is followed by 'b', and 6 is returned.
    for (size_t at = path.find("/.."); at != std::string::npos; at = path.find("/..", at + 1))
        if (at + 3 == path.size() || path[at + 3] == '/') return at;
    return std::string::npos;
}

}  // namespace

int getAgentValueFromIni(char* buf, size_t size, const char* key) {
    if (buf == nullptr || size == 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: agent_install_dir is NULL");
        return 1;
    }
    // Clearing before the remaining checks means that every later failure leaves an empty string
    // in buf.
    std::memset(buf, 0, size);
    char dir[ZOR_DIR_SIZE];
    if (key == nullptr || getConfDir(dir, sizeof dir) != 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: getConfDir() failed");
        return 1;
    }
    const std::string path = std::string(dir) + "/" + kConfFileName;
    List* list = nullptr;
    const int rc = createPropList(path.c_str(), &list);
    if (rc == PROP_CANNOT_OPEN) {
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Old qamagent.ini file was not found - assuming pristine install");
        return 2;
    }
    if (rc == PROP_IO_ERROR) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: error reading old agent configuration file %s", path.c_str());
        return 1;
    }
    if (rc != PROP_OK) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: error parsing file %s (rc=%d)", path.c_str(), rc);
        deletePropList(list);
        return 1;
    }
    // The key by its whole name: agent_base_dir is not agent_base_data_dir.
    const char* value = getPropValueNoTrace(list, key);
    int result = 1;
    if (value != nullptr) {
        // Copied before the list is deleted, so buf does not depend on the list's storage.
        copyCut(buf, size, value);
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "agent_base_dir found: %s", static_cast<const char*>(buf));
        result = 0;
    } else {
        ZOR_ERROR(ZOR_COMP_INSTALL, "agent_base_dir property not found in file %s", path.c_str());
    }
    deletePropList(list);
    return result;
}

int getAgentInstallDir(char* buf, size_t size) { return getAgentValueFromIni(buf, size, "agent_base_dir"); }

int readAgentBaseDir(char* buf, size_t size) {
    char dir[ZOR_DIR_SIZE];
    // The value is read into a full-size local buffer so that it is resolved whole and cut to the
    // caller's size only afterwards. On failure buf is left untouched.
    const int rc = getAgentInstallDir(dir, sizeof dir);
    if (rc != 0) return rc;
    char resolved[ZOR_DIR_SIZE];
    std::memcpy(resolved, dir, sizeof dir);
    const char* chosen = resolvePath(resolved) == 0 ? resolved : dir;
    if (buf != nullptr && size > 0) copyCut(buf, size, chosen);
    return 0;
}

int resolvePath(char* path) {
    if (path == nullptr) return 1;
    std::string work = path;
    // Each pass drops the leftmost parent step with the component before it: "/opt/a/../b/../c"
    // becomes "/opt/b/../c", then "/opt/c". path itself is written only after the loop, which
    // keeps it unchanged on failure.
    for (;;) {
        // This also refuses names such as ".agent/x". Each cut keeps the first character, so only
        // the first pass can fail here.
        if (!work.empty() && work[0] == '.') {
            ZOR_ERROR(ZOR_COMP_INSTALL, "resolvePath - the path starts with a .");
            return 1;
        }
        const size_t step = findParentStep(work);
        if (step == std::string::npos) {
            ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "resolvePath - anything to resolve");
            break;
        }
        const size_t after = step + 3 == work.size() ? work.size() : step + 4;
        size_t keep;  // length of the prefix that stays
        if (step > 0 && work[step - 1] == '/') {
            keep = step + 1;  // an empty component: only the step goes
        } else {
            // At step 0 nothing precedes the step and step - 1 would wrap. "/../x" and "a/../b"
            // both end here, having no slash before a component to remove.
            const size_t slash = step == 0 ? std::string::npos : work.rfind('/', step - 1);
            if (slash == std::string::npos) {
                ZOR_ERROR(ZOR_COMP_INSTALL, "resolvePath - the path is wrong");
                return 1;
            }
            keep = slash + 1;
        }
        work = work.substr(0, keep) + work.substr(after);
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "resolvePath - the absolute path now is %s", work.c_str());
    }
    // Resolving only ever shortens the path, so it fits where it came from.
    std::memcpy(path, work.c_str(), work.size() + 1);
    return 0;
}

void correctWinPath(char* path) {
    for (char* p = path; p != nullptr && *p != '\0'; ++p)
        if (*p == '\\') *p = '/';
}

// The result is 1 even for a NULL buf, so it does not tell whether anything was written.
int retrieveCfgDir(char* buf) {
    if (buf != nullptr) zor::rootedPath(buf, ZOR_DIR_SIZE, "/etc/");
    return 1;
}

int checkPath(const char* path) {
    if (path == nullptr) return 0;
    ZOR_TRACE_MAX(ZOR_COMP_INSTALL, "Checking path %s", path);
    struct stat st;
    // stat follows links, so a dangling link counts as absent, as does a path that cannot be
    // examined.
    if (::stat(path, &st) == 0) {
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Path %s found", path);
        return 1;
    }
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "The path %s is not present", path);
    return 0;
}

// The result points into path and lives as long as it does; a path ending in '/' gives an empty
// string.
const char* getFileName(const char* path) {
    if (path == nullptr) return nullptr;
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : nullptr;
}
