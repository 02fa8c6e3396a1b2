#include "journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// True when a directory component of rest below destDir is a symbolic link,
// which would carry the write out of the tree. (A link at a file's own name is
// refused by O_NOFOLLOW when it is opened.)
bool crossesLink(const std::string& destDir, const std::string& rest) {
    for (size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/', slash + 1)) {
        struct stat st;
        if (::lstat((destDir + "/" + rest.substr(0, slash)).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            return true;
        }
    }
    return false;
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
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return FmCannotOpenForWriting;
    char buffer[kCopyChunk];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FmCannotReadFile;
        }
        if (n == 0) break;
        if (!writeAll(out.get(), buffer, static_cast<size_t>(n))) return writeErrorCode();
    }
    ::fchmod(out.get(), mode);
    if (out.reset() != 0) return writeErrorCode();
    return FmOk;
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
    std::unique_ptr<InputStream> stream = zip.getEntryStream(&entry);
    if (!stream) return FmCannotOpenForReading;
    int rc = moveToBackup(inst, path);
    if (rc != FmOk) return rc;
    UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) return FmCannotOpenForWriting;
    journalCreated(inst, path);
    unsigned char buffer[kExtractChunk];
    for (;;) {
        long n = stream->read(buffer, sizeof buffer);
        if (n < 0) {
            rc = FmCannotReadFile;
            break;
        }
        if (n == 0) break;
        if (!writeAll(out.get(), buffer, static_cast<size_t>(n))) {
            rc = writeErrorCode();
            break;
        }
    }
    if (rc == FmOk && mode != 0) ::fchmod(out.get(), mode);
    if (out.reset() != 0 && rc == FmOk) rc = writeErrorCode();
    return rc;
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
    for (const ZipEntry& entry : zip.entries) {
        if (exclusions && isInList(*exclusions, entry.name)) continue;
        if (entry.name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = entry.name.substr(prefix.size());
        if (!isPlainEntryPath(rest)) return FmAccessDenied;
        std::string target = destDir + "/" + rest;
        for (size_t pos; (pos = target.find("//")) != std::string::npos;) target.erase(pos, 1);
        if (target.size() <= 1) continue;
        const bool isDir = target.back() == '/';
        if (crossesLink(destDir, rest)) return FmAccessDenied;
        int rc;
        if (isDir) {
            rc = createPath(inst, target, mode);
        } else {
            rc = extractFile(inst, zip, entry, target, mode);
            if (indexOut) indexOut->push_back(target);
        }
        if (rc != FmOk) return rc;
    }
    return FmOk;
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
