#include "agent/common/trace/zcd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "agent/common/configuration/zor_conf.h"
#include "agent/common/utility/atomic_file.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/root_path.h"

namespace {

constexpr size_t kKeyLength = 17;          // strlen("zelvan_common_dir")
constexpr size_t kMaxLine = 1023;          // longer lines are cut there
constexpr size_t kMaxCfgBytes = 1 << 20;   // the file is a few lines; more is not that file
constexpr mode_t kCfgFileMode = 0700;
constexpr mode_t kSharedDirMode = 0771;    // chain shared with the maker's other programs
constexpr mode_t kAgentDirMode = 0750;     // the agent's own leaf directories

// The agent's sub-directories of the common directory, in the order made.
constexpr const char* kCommonSubDirs[] = {
    "/KWZ/logs/agent/trace", "/KWZ/logs/agent/message", "/KWZ/logs/install/trace",
    "/KWZ/ffdc/agent",       "/KWZ/scripts/agent",
};

// 1 when path cannot be examined, else 0.
int checkPath(const char* path) {
    struct stat st {};
    return stat(path, &st) != 0 ? 1 : 0;
}

bool isDirectory(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir with exactly mode, whatever the file-creation mask. A directory that
// another process made meanwhile counts as there.
int makeOneDir(const char* path, mode_t mode) {
    if (mkdir(path, mode) != 0) {
        return errno == EEXIST && isDirectory(path) ? ZCD_MKDIR_EXISTS : ZCD_MKDIR_ERROR;
    }
    return chmod(path, mode) == 0 ? ZCD_MKDIR_MADE : ZCD_MKDIR_ERROR;
}

bool madeOrThere(int result) { return result == ZCD_MKDIR_MADE || result == ZCD_MKDIR_EXISTS; }

// Reads the whole common-directory file. 0, or an errno value (ENOENT: none).
int readCfgFile(const std::string& path, std::string& out) {
    zor::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errno;
    return zor::readToEnd(fd.get(), out, kMaxCfgBytes) == 0 ? 0 : errno;
}

}  // namespace

int mkdir_p(char* path, mode_t mode) {
    if (path == nullptr || path[0] == '\0') return ZCD_MKDIR_ERROR;
    const int first = makeOneDir(path, mode);
    if (first != ZCD_MKDIR_ERROR || errno != ENOENT) return first;
    size_t length = strlen(path);
    while (length > 0 && path[length - 1] == '/') path[--length] = '\0';
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) return ZCD_MKDIR_ERROR;
    char parent[ZCD_BUFFER_SIZE] = {};
    const size_t parentLength = static_cast<size_t>(slash - path);
    if (parentLength == 0 || parentLength >= sizeof parent) return ZCD_MKDIR_ERROR;
    memcpy(parent, path, parentLength);
    // Another process making the same chain at the same time may win any of
    // these steps; what matters is that the directories are there afterwards.
    if (!madeOrThere(mkdir_p(parent, mode))) return ZCD_MKDIR_ERROR;
    return makeOneDir(path, mode);
}

int OpenLogPropFile(char* buf) {
    if (buf == nullptr) return ZCD_NO_FILE;
    memset(buf, 0, ZCD_BUFFER_SIZE);
    std::string bytes;
    if (readCfgFile(zor::rootedPath(ZCD_CFG_FILE), bytes) != 0) return ZCD_NO_FILE;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string::npos) end = bytes.size();
        char line[kMaxLine + 1] = {};
        const size_t length = std::min(end - pos, kMaxLine);
        memcpy(line, bytes.data() + pos, length);
        pos = end + 1;
        trimString(line);
        if (strncmp(line, ZCD_KEY, kKeyLength) != 0) continue;
        // The first line with the key decides, usable or not.
        char* equals = strchr(line, '=');
        if (equals == nullptr) return ZCD_NO_FILE;
        char* value = equals + 1;
        trimString(value);
        // Every program of the machine joins names to this value: only an
        // absolute path can be used.
        if (strlen(value) >= ZCD_BUFFER_SIZE || value[0] != '/') return ZCD_NO_FILE;
        strcpy(buf, value);
        return ZCD_OK;
    }
    return ZCD_NO_FILE;
}

int CreateLogPropFile(char* buf) {
    if (buf == nullptr) return ZCD_NO_FILE;
    std::string dir = zor::rootedPath(ZCD_CFG_DIR);
    if (checkPath(dir.c_str()) != 0) {
        if (dir.size() >= ZCD_BUFFER_SIZE) return ZCD_NO_FILE;
        char copy[ZCD_BUFFER_SIZE] = {};
        memcpy(copy, dir.data(), dir.size());
        if (!madeOrThere(mkdir_p(copy, kSharedDirMode))) return ZCD_NO_FILE;
    }
    const std::string commonDir = zor::rootedPath(ZCD_DEFAULT_DIR);
    if (commonDir.size() >= ZCD_BUFFER_SIZE) return ZCD_NO_FILE;
    const std::string path = zor::rootedPath(ZCD_CFG_FILE);
    const std::string line = std::string(ZCD_KEY) + "=" + commonDir;
    // A file without a usable line keeps what it holds (other programs may
    // keep settings there); the default line goes first, where every reader
    // of the file looks for the key.
    std::string old;
    const int readResult = readCfgFile(path, old);
    if (readResult != 0 && readResult != ENOENT) return ZCD_NO_FILE;
    const std::string bytes = old.empty() ? line : line + "\n" + old;
    zor::AtomicFileOptions options;
    options.mode = kCfgFileMode;
    if (zor::atomicRewrite(path, bytes, options) != 0) return ZCD_NO_FILE;
    memset(buf, 0, ZCD_BUFFER_SIZE);
    memcpy(buf, commonDir.data(), commonDir.size());
    return ZCD_OK;
}

int CreateCommonDirs(const char* dir) {
    if (dir == nullptr) return ZCD_NO_SUBDIR;
    const std::string base(dir, strnlen(dir, ZCD_BUFFER_SIZE - 1));
    for (const char* sub : kCommonSubDirs) {
        const std::string path = base + sub;
        if (checkPath(path.c_str()) == 0) continue;
        if (path.size() >= ZCD_BUFFER_SIZE) return ZCD_NO_SUBDIR;
        // The chain above the leaf is shared with the maker's other programs
        // and keeps their mode; the leaf is the agent's alone.
        char parent[ZCD_BUFFER_SIZE] = {};
        memcpy(parent, path.data(), path.rfind('/'));
        if (!madeOrThere(mkdir_p(parent, kSharedDirMode))) return ZCD_NO_SUBDIR;
        if (!madeOrThere(makeOneDir(path.c_str(), kAgentDirMode))) return ZCD_NO_SUBDIR;
    }
    return ZCD_OK;
}

int CheckCommonSpace(const char* dir) {
    struct statvfs fs {};
    if (dir == nullptr || statvfs(dir, &fs) != 0 || fs.f_frsize == 0) return ZCD_NO_SPACE;
    const unsigned long long needed = static_cast<unsigned long long>(ZCD_MIN_FREE_BYTES) / fs.f_frsize;
    return fs.f_bfree >= needed ? ZCD_OK : ZCD_NO_SPACE;
}

int ZelvanCommonDir(char* buf) {
    if (buf == nullptr) return ZCD_NO_FILE;
    if (OpenLogPropFile(buf) != ZCD_OK) {
        const int created = CreateLogPropFile(buf);
        if (created != ZCD_OK) return created;
    }
    const int dirs = CreateCommonDirs(buf);
    if (dirs != ZCD_OK) return dirs;
    return CheckCommonSpace(buf);
}
