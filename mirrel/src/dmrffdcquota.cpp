// Disk quota of the first-failure capture. Walks go through directory
// descriptors and never follow a link, and removal re-checks each file
// below the base directory, so that the clean-up can only ever delete regular
// files inside the dated capture directories it was asked to look after.
#include "dmrffdcquota.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace {

// Deeper trees than this are not walked (captures are two levels deep).
constexpr int kMaxDepth = 32;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

using FileVisit = std::function<void(const std::string& relativePath, const struct stat& st)>;
using EntryVisit = std::function<void(int dirFd, const char* name, const struct stat& st)>;

bool isDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Calls visit for every entry of the directory open at dirFd but "." and "..",
// with its status (links not followed). The descriptor stays the caller's.
void forEachEntry(int dirFd, const EntryVisit& visit) {
    const int own = dup(dirFd);
    if (own < 0) return;
    DIR* dir = fdopendir(own);
    if (dir == nullptr) {
        close(own);
        return;
    }
    while (const struct dirent* entry = readdir(dir)) {
        if (isDotEntry(entry->d_name)) continue;
        struct stat st;
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) visit(dirFd, entry->d_name, st);
    }
    closedir(dir);
}

// Every regular file below the directory open at dirFd, recursively.
void walkFiles(int dirFd, const std::string& prefix, int depth, const FileVisit& visit) {
    if (depth > kMaxDepth) return;
    forEachEntry(dirFd, [&](int at, const char* name, const struct stat& st) {
        if (S_ISREG(st.st_mode)) {
            visit(prefix + name, st);
        } else if (S_ISDIR(st.st_mode)) {
            const Fd sub(openat(at, name, kDirFlags));
            if (sub.get() >= 0) walkFiles(sub.get(), prefix + name + "/", depth + 1, visit);
        }
    });
}

// Removes one listed file if it is still that regular file at that place,
// reaching it through its directories without following any link.
bool removeCaptured(int baseFd, const DmrFFDCFileData& file) {
    std::string rest = file.relativePath;
    int at = baseFd;
    Fd held(-1);
    for (size_t slash; (slash = rest.find('/')) != std::string::npos; rest.erase(0, slash + 1)) {
        const int next = openat(at, rest.substr(0, slash).c_str(), kDirFlags);
        if (next < 0) return false;
        held.reset(next);
        at = next;
    }
    struct stat st;
    if (fstatat(at, rest.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode) || st.st_dev != file.device || st.st_ino != file.inode) return false;
    return unlinkat(at, rest.c_str(), 0) == 0 || errno == ENOENT;
}

Fd openBase(const std::string& baseDir) { return Fd(open(baseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

}  // namespace

bool dmrIsFFDCDateDir(const char* name) {
    static constexpr char kShape[] = "dddd.dd.dd";
    if (name == nullptr || std::strlen(name) != sizeof kShape - 1) return false;
    for (size_t i = 0; kShape[i] != '\0'; ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (kShape[i] == 'd' ? !digit : name[i] != '.') return false;
    }
    return true;
}

int64_t dmrCountFFDCSpaceUsed(const std::string& dir) {
    const Fd base = openBase(dir);
    int64_t used = 0;
    if (base.get() >= 0)
        walkFiles(base.get(), "", 0, [&](const std::string&, const struct stat& st) { used += st.st_size; });
    return used;
}

std::vector<DmrFFDCFileData> dmrFindAllFileData(const std::string& baseDir) {
    std::vector<DmrFFDCFileData> files;
    const Fd base = openBase(baseDir);
    if (base.get() < 0) return files;
    const FileVisit keep = [&](const std::string& path, const struct stat& st) {
        files.push_back(DmrFFDCFileData{path, st.st_size, st.st_mtime, st.st_dev, st.st_ino});
    };
    forEachEntry(base.get(), [&](int at, const char* name, const struct stat& st) {
        if (!S_ISDIR(st.st_mode) || !dmrIsFFDCDateDir(name)) return;
        const Fd dated(openat(at, name, kDirFlags));
        if (dated.get() >= 0) walkFiles(dated.get(), std::string(name) + "/", 1, keep);
    });
    return files;
}

bool dmrCompareFileAges(const DmrFFDCFileData& a, const DmrFFDCFileData& b) {
    if (a.modificationTime != b.modificationTime) return a.modificationTime < b.modificationTime;
    return a.relativePath < b.relativePath;
}

bool dmrFFDCCleanup(const DmrFFDCQuota& quota, int64_t used, DmrFFDCReport& report) {
    const auto target = static_cast<int64_t>(static_cast<double>(quota.maxDiskSpace) * quota.firstWarning);
    int64_t excess = used - target;
    if (excess <= 0) return true;
    if (quota.warnOnDiskSpace)
        report.cleanupStarting(quota.baseDir, quota.firstWarning * 100, quota.maxDiskSpace, excess);
    std::vector<DmrFFDCFileData> files = dmrFindAllFileData(quota.baseDir);
    if (files.empty()) return false;
    std::sort(files.begin(), files.end(), dmrCompareFileAges);
    const Fd base = openBase(quota.baseDir);
    bool allRemoved = base.get() >= 0;
    for (const DmrFFDCFileData& file : files) {
        if (excess <= 0) break;
        excess -= file.size;
        if (base.get() < 0 || !removeCaptured(base.get(), file)) allRemoved = false;
    }
    return allRemoved && excess <= 0;
}

bool dmrIsFFDCSpaceAvailable(const DmrFFDCQuota& quota, int64_t needed, DmrFFDCReport& report) {
    const int64_t used = dmrCountFFDCSpaceUsed(quota.baseDir);
    const auto max = static_cast<double>(quota.maxDiskSpace);
    const auto usedD = static_cast<double>(used);
    if (quota.warnOnDiskSpace && (usedD >= max * quota.firstWarning || usedD >= max * quota.secondWarning)) {
        const double level = usedD >= max * quota.secondWarning ? quota.secondWarning : quota.firstWarning;
        report.spaceWarning(level * 100, quota.maxDiskSpace, used, needed);
    }
    if (needed <= quota.maxDiskSpace - used) return true;
    if (quota.quotaPolicy == "QUOTA_IGNORE") return true;
    if (quota.quotaPolicy == "QUOTA_AUTODELETE") {
        const bool cleaned = dmrFFDCCleanup(quota, used, report);
        if (!cleaned && quota.warnOnDiskSpace)
            report.cleanupFailed(quota.baseDir, quota.firstWarning * 100, quota.maxDiskSpace);
        return cleaned;
    }
    if (quota.quotaPolicy == "QUOTA_SUSPEND") report.suspended(quota.baseDir, used, quota.maxDiskSpace);
    return false;
}
