#include "removal.h"

#include "common_dir.h"
#include "control.h"
#include "extract.h"
#include "fileio.h"
#include "journal.h"
#include "names.h"
#include "registry.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Entries named one by one when a removal leaves them; the rest are counted.
constexpr size_t kMaxLeftInPlaceLines = 100;

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    std::stringstream ss(path);
    for (std::string part; std::getline(ss, part, '/');) {
        if (!part.empty() && part != ".") out.push_back(part);
    }
    return out;
}

// Opens the directory base/sub, entering every component of sub without
// following a link. With parentOnly the last component is not entered and
// its name is returned in last.
UniqueFd openBelow(const std::string& base, const std::string& sub, bool parentOnly, std::string* last) {
    UniqueFd fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto parts = components(sub);
    if (parentOnly) {
        if (parts.empty()) return UniqueFd();
        *last = parts.back();
        parts.pop_back();
    }
    for (const auto& p : parts) {
        if (!fd || p == "..") return UniqueFd();
        fd = UniqueFd(::openat(fd.get(), p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return fd;
}

// Removes name in dirFd: a file or link with unlink, a directory only when
// empty; logged unless quiet.
int removeAt(int dirFd, const std::string& name, const std::string& shown, bool quiet = false) {
    if (!quiet) logMessage("DEL: " + shown);
    int rc = ::unlinkat(dirFd, name.c_str(), 0);
    if (rc != 0 && (errno == EISDIR || errno == EPERM)) rc = ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    return rc;
}

// Deletes the entries of the open directory dirFd, shown as path. With
// keepDir the sub-directories of a recursive walk are emptied but stay, like
// the directory itself. Quiet deletions log nothing.
void clearOpenDir(int dirFd, const std::string& path, bool recursive, bool keepDir, bool quiet = false) {
    for (const auto& [name, isDir] : directoryEntries(dirFd)) {
        const std::string shown = makeFileName(path, name);
        if (isDir && recursive) {
            UniqueFd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub) continue;
            clearOpenDir(sub.get(), shown, true, keepDir, quiet);
            if (!keepDir && ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 && !quiet)
                logMessage("RMDIR: " + shown);
        } else {
            removeAt(dirFd, name, shown, quiet);
        }
    }
}

// Logs the entries left below the open directory dirFd, shown as path, the
// deepest first; counts them all, logs at most *room.
size_t logLeftBelow(int dirFd, const std::string& path, size_t& room) {
    size_t count = 0;
    for (const auto& [name, isDir] : directoryEntries(dirFd)) {
        const std::string shown = makeFileName(path, name);
        if (isDir) {
            UniqueFd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub) count += logLeftBelow(sub.get(), shown, room);
        }
        ++count;
        if (room > 0) {
            --room;
            logMessage("Left in place: " + shown);
        }
    }
    return count;
}

// deleteTree of base/sub; the directory itself is removed through its parent
// so that no link is followed on the way.
void deleteTreeBelow(const std::string& base, const std::string& sub, bool recursive, bool keepDir) {
    const std::string path = sub.empty() ? base : makeFileName(base, sub);
    UniqueFd dir = openBelow(base, sub, false, nullptr);
    if (!dir) {
        // A link where the directory should be goes itself; what it points to stays.
        std::string last;
        UniqueFd parent = openBelow(base, sub, true, &last);
        struct stat st;
        if (!keepDir && parent && ::fstatat(parent.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            removeAt(parent.get(), last, path);
        return;
    }
    clearOpenDir(dir.get(), path, recursive, keepDir);
    dir.reset();
    if (keepDir) return;
    std::string last;
    UniqueFd parent = openBelow(base, sub, true, &last);
    int rc = parent ? ::unlinkat(parent.get(), last.c_str(), AT_REMOVEDIR) : ::rmdir(path.c_str());
    if (rc == 0) logMessage("RMDIR: " + path);
}

// Removes base/sub (base when sub is empty) when it is an empty directory; a
// plain removal, which logs nothing.
void removeEmptyBelow(const std::string& base, const std::string& sub) {
    if (sub.empty()) {
        ::rmdir(base.c_str());
        return;
    }
    std::string last;
    if (UniqueFd parent = openBelow(base, sub, true, &last)) ::unlinkat(parent.get(), last.c_str(), AT_REMOVEDIR);
}

enum class How { OneLevel, All, Empty };

struct DirRow {
    std::string sub;  // below home; empty is home itself
    How how;
};

// The component's directories in removal order. When an index file named the
// installed files they are gone, so several directories are then only
// removed when empty; without one, every level is cleared.
std::vector<DirRow> removalDirs(bool indexed) {
    const How emptyOrOne = indexed ? How::Empty : How::OneLevel;
    const std::string vxlCli = makeFileName(auxDirInstall, "VXL_CLI");
    const std::string vxl = makeFileName(vxlCli, interp);
    const std::string binEtcDir = makeFileName(qpkBinDir, etcDir);
    std::vector<DirRow> rows = {
        {"_uninst", How::OneLevel},
        {vxl + "/bin", emptyOrOne},
        {vxl + "/lib", emptyOrOne},
        {vxl + "/msg_cat/C", emptyOrOne},
        {vxl + "/msg_cat", How::OneLevel},
        {vxl, How::OneLevel},
        {vxlCli, How::OneLevel},
        {auxDirInstall, How::OneLevel},
    };
    for (const char* p : {"ubehw", "ubeuse", "ubenet", "ubefs", "ubesw", "ubevpd"})
        rows.push_back({makeFileName(binEtcDir, p), How::OneLevel});
    rows.push_back({binEtcDir, How::OneLevel});
    rows.push_back({makeFileName(qpkBinDir, qpkBinPluginsDir), emptyOrOne});
    rows.push_back({makeFileName(qpkBinDir, qpkBinCustomScannersDir), emptyOrOne});
    rows.push_back({qpkBinDir, emptyOrOne});
    rows.push_back({qpkPropertiesDir, How::All});
    if (!indexed) rows.push_back({makeFileName(qpkCfgDir, qpkCfgXssDir), How::OneLevel});
    rows.push_back({qpkCfgDir, How::All});
    rows.push_back({logDir, How::OneLevel});
    rows.push_back({cacheDir, How::All});
    rows.push_back({"", emptyOrOne});
    return rows;
}

}  // namespace

namespace {

// The normal form of an absolute path in one pass: empty and "." components
// dropped, ".." taking off the component before it; sets sawDotDot when a
// ".." was met.
std::string normalForm(const std::string& path, bool& sawDotDot) {
    sawDotDot = false;
    if (path.empty() || path[0] != '/') return "";
    std::string out;
    out.reserve(path.size());
    for (size_t pos = 0; pos < path.size();) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        const std::string_view part(path.data() + pos, slash - pos);
        if (part == "..") {
            sawDotDot = true;
            out.resize(out.empty() ? 0 : out.rfind('/'));
        } else if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        pos = slash + 1;
    }
    return out.empty() ? "/" : out;
}

}  // namespace

std::string normalizedAbsolute(const std::string& path) {
    bool sawDotDot;
    std::string normal = normalForm(path, sawDotDot);
    return sawDotDot ? "" : normal;
}

std::string lexicallyNormal(const std::string& path) {
    bool sawDotDot;
    return normalForm(path, sawDotDot);
}

bool holdsInstallerIndex(const std::string& dir) {
    std::ifstream in(makeFileName(dir, UBE_FILE_INDEX));
    std::string first;
    return std::getline(in, first) && first.rfind(indexFileHeader, 0) == 0;
}

bool isRemovablePrivateDir(const std::string& dir) {
    const std::string normal = normalizedAbsolute(dir);
    return !normal.empty() && normal != "/" && holdsInstallerIndex(normal);
}

int deleteOneFile(const std::string& path) {
    logMessage("DEL: " + path);
    return std::remove(path.c_str());
}

void deleteTree(const std::string& dir, bool recursive, bool keepDir) {
    deleteTreeBelow(dir, "", recursive, keepDir);
}

int clearAndRemoveDir(Installer&, const std::string& base, const std::string& sub, bool recursive) {
    deleteTreeBelow(base, sub, recursive, false);
    return 0;
}

int clearAndRemoveFiles(Installer&, const std::string& base, const std::string& sub, bool recursive) {
    deleteTreeBelow(base, sub, recursive, true);
    return 0;
}

int cleanFilesFromList(const std::string* indexPath, const std::string& home) {
    if (!indexPath) return 0;
    std::ifstream in(*indexPath);
    if (!in) return 0;
    const std::string root = normalizedAbsolute(home);
    // The listed paths are sorted, so one walk down the tree from the home
    // directory serves them all; it never follows a link.
    DirWalk walk(root);
    bool listed = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        listed = true;
        logMessage("RM FILE: " + line);
        const std::string path = normalizedAbsolute(line);
        if (root.empty() || root == "/" || path.size() <= root.size() || path.compare(0, root.size(), root) != 0 ||
            path[root.size()] != '/') {
            logMessage("Skipped, not inside " + home + ": " + line);
            continue;
        }
        const std::string_view rel = std::string_view(path).substr(root.size() + 1);
        const size_t slash = rel.rfind('/');
        const int dirFd = walk.enter(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash));
        if (dirFd < 0) continue;
        const std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
        if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    }
    in.close();
    if (listed) std::remove(indexPath->c_str());
    return listed ? 1 : 0;
}

bool removeTreeQuietly(const std::string& dir, const std::string& name) {
    UniqueFd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return false;
    struct stat st;
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        UniqueFd sub(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub) clearOpenDir(sub.get(), makeFileName(dir, name), true, false, true);
    }
    return removeAt(parent.get(), name, "", true) == 0;
}

void logWhatStayed(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return;
    size_t room = kMaxLeftInPlaceLines;
    const size_t left = logLeftBelow(fd.get(), dir, room);
    if (left > kMaxLeftInPlaceLines)
        logMessage("Left in place: " + std::to_string(left - kMaxLeftInPlaceLines) + " more entries below " + dir);
    logMessage("Left in place: " + dir);
}

int performUninstall(Installer& inst, UbeIni& installed, const UbeIni& request, const std::string* indexPath) {
    const std::string& id = request.exploiters;
    if (!isExploiterInUbeIni(installed, id)) {
        logMessage("UBE not installed for exploiter " + id + ", nothing to do");
        if (installed.exploiters != ":") return 0;
        logMessage("Exploiter list empty, ok to remove anyway");
    }
    if (removeExploiterFromUbeIni(installed, id) == 1) {
        logMessage("Exploiter list not empty, updating INI file only");
        return saveUbeIni(inst, installed);
    }

    const std::string home = installed.homeDir;
    setupUbeBinPath(home);
    int rc = stopUbeBeforeUpdate(home, false, true);
    if (rc != 0) {
        logMessage("Could not shutdown UBE.");
        return rc;
    }
    bool listed = false;
    if (indexPath) {
        apply_fix_to_ube_files(installed, *indexPath);
        listed = cleanFilesFromList(indexPath, home) == 1;
    }
    for (const DirRow& row : removalDirs(listed)) {
        if (row.how == How::Empty) {
            removeEmptyBelow(home, row.sub);
        } else {
            clearAndRemoveDir(inst, home, row.sub, row.how == How::All);
        }
    }
    if (!runFlags.localInstall) {
        const std::string ubeDir = makeFileName(getZelvanCommonDir(), ubeCommonDir);
        clearAndRemoveDir(inst, ubeDir, logDir, false);
        clearAndRemoveDir(inst, ubeDir, "", false);
    }
    deleteOneFile(getUbeIniFilename(runFlags.localInstall));
    const std::string iniDir = getUbeIniLocation(runFlags.localInstall);
    ::rmdir(iniDir.c_str());
    logMessage("RMDIR: " + iniDir);
    // The removal succeeds whatever stayed; what did is named.
    logWhatStayed(home);
    logWhatStayed(iniDir);
    return 0;
}
