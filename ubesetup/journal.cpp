#include "journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>

#include "archive.h"
#include "fileio.h"
#include "transaction.h"

const char* const BackupSuffix = ".bak";
const char* const ListSeparator = "|";

namespace {

constexpr size_t kCopyChunk = 4096;
constexpr size_t kExtractChunk = 8192;

bool pathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void journalCreated(Installer& inst, const std::string& path) {
    if (!inst.wasCreated(path)) logEvent(inst.eventLog, OpCreated, path);
}

// Creates the directories of path, left to right: every prefix ending before
// a "/", and the whole path when includeLast is set.
int walkPath(Installer& inst, const std::string& path, mode_t mode, bool includeLast, int* count) {
    if (count) *count = 0;
    auto visit = [&](const std::string& prefix) {
        if (prefix.empty() || isDirectory(prefix)) return true;
        if (pathExists(prefix)) return true;  // not a directory: the caller's open will say so
        if (createDirectory(prefix, mode) != 0) return errno == EEXIST && isDirectory(prefix);
        logEvent(inst.eventLog, OpDirCreated, prefix);
        if (count) ++*count;
        return true;
    };
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (!visit(path.substr(0, slash))) return FmCannotCreateDirectory;
    }
    if (includeLast && !path.empty() && path.back() != '/' && !visit(path)) {
        return FmCannotCreateDirectory;
    }
    return FmOk;
}

// An entry name below the package prefix must stay a path below the target:
// no "." or ".." segment, no backslash and no control character. Empty
// segments (a leading "/", "//") are harmless: the doubled slashes of the
// target are folded into one.
bool isPlainEntryPath(const std::string& rest) {
    for (unsigned char c : rest) {
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    }
    size_t start = 0;
    while (start <= rest.size()) {
        size_t slash = rest.find('/', start);
        if (slash == std::string::npos) slash = rest.size();
        const std::string_view segment(rest.data() + start, slash - start);
        if (segment == "." || segment == "..") return false;
        start = slash + 1;
    }
    return true;
}

// The target of a package entry below destDir: destDir, "/" and the name
// without prefix, every doubled slash folded. False when the entry is not
// extracted (excluded, outside the prefix, or a target of one character or
// less); rc becomes 7 when the name leaves the plain tree.
bool entryTarget(const ZipEntry& entry, const std::string& prefix, const std::string& destDir,
                 const std::string* exclusions, std::string& target, int& rc) {
    rc = FmOk;
    if (exclusions && isInList(*exclusions, entry.name)) return false;
    if (entry.name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string rest = entry.name.substr(prefix.size());
    if (!isPlainEntryPath(rest)) {
        rc = FmAccessDenied;
        return false;
    }
    target = destDir + "/" + rest;
    for (size_t pos; (pos = target.find("//")) != std::string::npos;) target.erase(pos, 1);
    return target.size() > 1;
}

// The tree one extraction pass writes: destDir and everything below it. It
// is walked from the directory above destDir without following links, so a
// link anywhere from destDir down, destDir itself included, is refused.
class PassTree {
public:
    PassTree(Installer& inst, const std::string& destDir, mode_t mode)
        : inst_(inst), mode_(mode), walk_(splitDestDir(destDir)) {}

    // createPath of a directory entry's target (ending with "/").
    int makeDirectory(const std::string& target) {
        std::string rel = relative(target);
        while (!rel.empty() && rel.back() == '/') rel.pop_back();
        if (walk_.base() < 0) {
            // What lies above destDir is created as createPath does it.
            if (int rc = createPath(inst_, dir_, mode_); rc != FmOk) return rc;
            if (walk_.base() < 0) return FmCannotCreateDirectory;
        }
        const DirWalk::Maker make = [this](int parentFd, const std::string& name, const std::string& path) {
            if (::mkdirat(parentFd, name.c_str(), mode_ != 0 ? mode_ : 0755) != 0) return errno == EEXIST;
            logEvent(inst_.eventLog, OpDirCreated, path);
            return true;
        };
        if (walk_.enter(rel, &make) >= 0) return FmOk;
        if (errno == ELOOP) return FmAccessDenied;
        // A file where the directory itself should be is left for the opens
        // below it to report; one further up stops the walk.
        const size_t levels = static_cast<size_t>(std::count(rel.begin(), rel.end(), '/')) + 1;
        return errno == ENOTDIR && walk_.depth() + 1 == levels ? FmOk : FmCannotCreateDirectory;
    }

    // The open directory of a file entry's target and the file's name in it;
    // dirFd is -1 when that directory is missing or not a directory. 7 when
    // a link lies on the way.
    int parentOf(const std::string& target, int& dirFd, std::string& name) {
        const std::string rel = relative(target);
        const size_t slash = rel.rfind('/');
        name = slash == std::string::npos ? rel : rel.substr(slash + 1);
        dirFd = -1;
        if (walk_.base() < 0) return FmOk;
        dirFd = walk_.enter(slash == std::string::npos ? std::string_view() : std::string_view(rel).substr(0, slash));
        return dirFd < 0 && errno == ELOOP ? FmAccessDenied : FmOk;
    }

private:
    // Keeps destDir folded, without its trailing "/", and returns the
    // directory above it, where the walk starts.
    std::string splitDestDir(const std::string& destDir) {
        dir_ = destDir;
        for (size_t pos; (pos = dir_.find("//")) != std::string::npos;) dir_.erase(pos, 1);
        if (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
        const size_t slash = dir_.rfind('/');
        if (dir_ == "/") return "/";
        if (slash == std::string::npos) {
            first_ = dir_;
            return ".";
        }
        first_ = dir_.substr(slash + 1);
        return slash == 0 ? "/" : dir_.substr(0, slash);
    }

    // A target below destDir, relative to the directory above destDir.
    std::string relative(const std::string& target) const {
        const std::string below = target.substr(dir_ == "/" ? 1 : dir_.size() + 1);
        if (first_.empty()) return below;
        return below.empty() ? first_ : first_ + "/" + below;
    }

    Installer& inst_;
    mode_t mode_;
    std::string dir_;    // destDir, folded, no trailing "/"
    std::string first_;  // its last component
    DirWalk walk_;
};

// Keeps the file at name in dirFd as its backup name: a second link when
// the file system allows one (the file stays where it is until its
// replacement is renamed over it), else the file is moved there. Journals
// OpBackedUp; moved tells whether name is now free.
int keepBackupAt(Installer& inst, int dirFd, const std::string& name, const std::string& path, bool isDir,
                 bool& moved) {
    const std::string backup = name + BackupSuffix;
    moved = false;
    // An older backup gives way (only looked for when the name is taken).
    bool linked = !isDir && ::linkat(dirFd, name.c_str(), dirFd, backup.c_str(), 0) == 0;
    if (!linked && (isDir || errno == EEXIST)) {
        ::unlinkat(dirFd, backup.c_str(), 0);
        linked = !isDir && ::linkat(dirFd, name.c_str(), dirFd, backup.c_str(), 0) == 0;
    }
    if (!linked) {
        if (::renameat(dirFd, name.c_str(), dirFd, backup.c_str()) != 0) return FmCannotRenameFile;
        moved = true;
    }
    logEvent(inst.eventLog, OpBackedUp, path);
    return FmOk;
}

// extractFile in an open directory: dirFd (-1 when the directory is
// missing), name within it, path as the journal names it.
int extractFileAt(Installer& inst, const ZipFile& zip, const ZipEntry& entry, int dirFd, const std::string& name,
                  const std::string& path, mode_t mode) {
    std::unique_ptr<InputStream> stream = zip.getEntryStream(&entry);
    if (!stream) return FmCannotOpenForReading;
    if (dirFd < 0) return FmCannotOpenForWriting;
    struct stat st;
    bool present = ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    bool keptBackup = false;
    if (present && inst.backup && !inst.hasJournaled(path)) {
        bool moved = false;
        if (int rc = keepBackupAt(inst, dirFd, name, path, S_ISDIR(st.st_mode), moved); rc != FmOk) return rc;
        keptBackup = true;
        present = !moved;
    }
    // Without a backup a link or a directory at the name is refused, as an
    // open of the name would refuse it; it is never written through.
    if (present && !keptBackup && (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode))) return FmCannotOpenForWriting;
    ReplacementFile out(dirFd, name, mode != 0 ? mode : ReplacementFile::kUmaskMode);
    if (out.status() != FmOk) return out.status();
    unsigned char buffer[kExtractChunk];
    for (;;) {
        const long n = stream->read(buffer, sizeof buffer);
        if (n < 0) return FmCannotReadFile;
        if (n == 0) break;
        if (int rc = out.write(buffer, static_cast<size_t>(n)); rc != FmOk) return rc;
    }
    if (int rc = out.commit(); rc != FmOk) return rc;
    journalCreated(inst, path);
    return FmOk;
}

}  // namespace

const char* fmErrorToString(int code) {
    static const char* const texts[] = {
        "Ok",
        "Cannot open file for reading",
        "Cannot open file for writing",
        "Cannot create file",
        "Cannot read file",
        "Cannot write file",
        "Cannot write file (out of space)",
        "Access denied",
        "Cannot close file",
        "Cannot rename file",
        "Cannot delete file",
        "Cannot create directory",
        "Cannot remove directory",
        "Cannot change file permissions",
    };
    if (code < 0 || code >= static_cast<int>(sizeof texts / sizeof texts[0])) return "Unknown error";
    return texts[code];
}

int writeErrorCode() {
    if (errno == EACCES) return FmAccessDenied;
    if (errno == ENOSPC) return FmOutOfSpace;
    return FmCannotWriteFile;
}

std::string makeFileName(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string makeFileName_new(const std::string& dir, const std::string& name) {
    return name.empty() ? dir : makeFileName(dir, name);
}

bool hasTrailingPathSeparator(const std::string& path) {
    return !path.empty() && path.back() == '/';
}

std::string getBackupName(const Installer&, const std::string& path) { return path + BackupSuffix; }

int copyFileData(const std::string& source, const std::string& target) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return FmCannotOpenForReading;
    struct stat st;
    mode_t mode = 0644;
    if (::fstat(in.get(), &st) == 0) mode = st.st_mode & 0775;
    std::string name;
    UniqueFd dir = openParentDirectory(target, name);
    if (!dir) return FmCannotOpenForWriting;
    // A link or a directory at the target is refused, never written through.
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return FmCannotOpenForWriting;
    ReplacementFile out(dir.get(), name, mode);
    if (out.status() != FmOk) return out.status();
    char buffer[kCopyChunk];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FmCannotReadFile;
        }
        if (n == 0) break;
        if (int rc = out.write(buffer, static_cast<size_t>(n)); rc != FmOk) return rc;
    }
    return out.commit();
}

int backupFile(Installer& inst, const std::string& path) {
    if (inst.hasJournaled(path)) return FmOk;  // the first backup holds the original
    const std::string backup = getBackupName(inst, path);
    ::unlink(backup.c_str());
    int rc = copyFileData(path, backup);
    if (rc != FmOk) {
        ::unlink(backup.c_str());
        return rc;
    }
    logEvent(inst.eventLog, OpBackedUp, path);
    logEvent(inst.eventLog, OpCreated, path);
    return FmOk;
}

int moveToBackup(Installer& inst, const std::string& path) {
    if (!inst.backup || !pathExists(path) || inst.hasJournaled(path)) return FmOk;
    const std::string backup = getBackupName(inst, path);
    ::unlink(backup.c_str());
    if (std::rename(path.c_str(), backup.c_str()) != 0) return FmCannotRenameFile;
    logEvent(inst.eventLog, OpBackedUp, path);
    return FmOk;
}

int writeJournaledFile(Installer& inst, const std::string& path, std::string_view content, mode_t mode) {
    if (inst.backup && pathExists(path)) {
        if (int rc = backupFile(inst, path); rc != FmOk) return rc;
    }
    const int rc = writeWholeFile(path, content, mode);
    if (rc == FmOk) journalCreated(inst, path);
    return rc;
}

int copyFile(Installer& inst, const std::string& source, const std::string& target) {
    int rc = moveToBackup(inst, target);
    if (rc != FmOk) return rc;
    rc = copyFileData(source, target);
    if (rc == FmOk) journalCreated(inst, target);
    return rc;
}

int changeFileMode(Installer&, const std::string& path, mode_t mode) {
    struct stat st;
    // A link is never followed: its target is not the installation's to change.
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return FmCannotChangeMode;
    return ::chmod(path.c_str(), mode) == 0 ? FmOk : FmCannotChangeMode;
}

int extractFile(Installer& inst, const ZipFile& zip, const ZipEntry& entry, const std::string& path,
                mode_t mode) {
    std::string name;
    UniqueFd dir = openParentDirectory(path, name);
    return extractFileAt(inst, zip, entry, dir.get(), name, path, mode);
}

int createDirectory(const std::string& path, mode_t mode) {
    return ::mkdir(path.c_str(), mode != 0 ? mode : 0755) == 0 ? 0 : -1;
}

int removeDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? 0 : -1; }

int createPath(Installer& inst, const std::string& path, mode_t mode) {
    return walkPath(inst, path, mode, false, nullptr);
}

int createPathNew(Installer& inst, const std::string& path, mode_t mode, int* count) {
    return walkPath(inst, path, mode, true, count);
}

int extractFiles(Installer& inst, const ZipFile& zip, const std::string& prefix, const std::string& destDir,
                 mode_t mode, const std::string* exclusions, std::vector<std::string>* indexOut) {
    PassTree tree(inst, destDir, mode);
    for (const ZipEntry& entry : zip.entries) {
        std::string target;
        int rc;
        if (!entryTarget(entry, prefix, destDir, exclusions, target, rc)) {
            if (rc != FmOk) return rc;
            continue;
        }
        if (target.back() == '/') {
            rc = tree.makeDirectory(target);
        } else {
            int dirFd;
            std::string name;
            if (rc = tree.parentOf(target, dirFd, name); rc != FmOk) return rc;
            rc = extractFileAt(inst, zip, entry, dirFd, name, target, mode);
            if (indexOut) indexOut->push_back(target);
        }
        if (rc != FmOk) return rc;
    }
    return FmOk;
}

std::vector<std::string> plannedFiles(const ZipFile& zip, const std::string& prefix, const std::string& destDir,
                                      const std::string* exclusions) {
    std::vector<std::string> files;
    for (const ZipEntry& entry : zip.entries) {
        std::string target;
        int rc;
        if (entryTarget(entry, prefix, destDir, exclusions, target, rc) && target.back() != '/')
            files.push_back(std::move(target));
    }
    return files;
}

int enumerateFiles(const std::string& dir, std::vector<std::string>& names) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return 0;
    int count = 0;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(name);
        ++count;
    }
    return count;
}

void addToList(std::string& list, const std::string& item) {
    list += ListSeparator;
    list += item;
    list += ListSeparator;
}

bool isInList(const std::string& list, const std::string& item) {
    return list.find(ListSeparator + item + ListSeparator) != std::string::npos;
}
