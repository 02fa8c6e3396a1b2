#include "recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>

#include "common_dir.h"
#include "extract.h"
#include "fileio.h"
#include "journal.h"
#include "names.h"
#include "removal.h"

namespace {

// Files an earlier release of the installer rewrote through a temporary
// file of its own naming (the name, "." and six characters).
const char* const RewrittenFiles[] = {"ube.ini",      "UBE_files",  "Ube.properties", "UbeTrace.properties",
                                      "rmdirs.bat",   "ubecfg.sh",  "rmdirs.sh",      "createlib.sh",
                                      "removelib.sh", "log.properties"};

bool isLeftTemporary(const std::string& name) {
    if (isTemporaryName(name) || name == probeFileName) return true;
    for (const char* file : RewrittenFiles) {
        if (isLegacyTemporaryName(name, file)) return true;
    }
    return false;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

using Restorable = std::function<bool(const std::string& path)>;

// One directory: what an interrupted run left under the installer's own
// names is removed, the backups of the files restorable accepts are put
// back; with recursive the sub-directories too. Links are never followed.
// Returns the number of backups put back.
size_t sweep(const std::string& dir, const Restorable& restorable, bool recursive) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return 0;
    size_t restored = 0;
    for (const auto& [name, isDir] : directoryEntries(fd.get())) {
        const std::string path = makeFileName(dir, name);
        if (isLeftTemporary(name)) {
            if (removeTreeQuietly(dir, name)) logMessage("Removed " + path + " left by an interrupted run");
        } else if (!isDir && endsWith(name, BackupSuffix)) {
            const std::string original = name.substr(0, name.size() - std::string(BackupSuffix).size());
            const std::string originalPath = makeFileName(dir, original);
            if (!restorable(originalPath)) continue;
            // A backup kept as a second link of a file never replaced is that
            // file itself; the second name goes.
            struct stat backupStat, originalStat;
            const bool same = ::fstatat(fd.get(), name.c_str(), &backupStat, AT_SYMLINK_NOFOLLOW) == 0 &&
                              ::fstatat(fd.get(), original.c_str(), &originalStat, AT_SYMLINK_NOFOLLOW) == 0 &&
                              backupStat.st_dev == originalStat.st_dev && backupStat.st_ino == originalStat.st_ino;
            if (same ? ::unlinkat(fd.get(), name.c_str(), 0) == 0
                     : ::renameat(fd.get(), name.c_str(), fd.get(), original.c_str()) == 0) {
                logMessage("Restored " + originalPath + " from the backup left by an interrupted run");
                ++restored;
            }
        } else if (isDir && recursive) {
            restored += sweep(path, restorable, true);
        }
    }
    return restored;
}

bool isDirectoryAt(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The properties directory an interrupted upgrade had set aside: put back
// while the run's changes are being undone (or when nothing took its place),
// dropped when the run had got past its commit.
void recoverSetAsideProperties(const std::string& home, bool undoing) {
    const std::string asideName = qpkPropertiesDir + BackupSuffix;
    const std::string aside = makeFileName(home, asideName);
    const std::string props = makeFileName(home, qpkPropertiesDir);
    struct stat st;
    if (::lstat(aside.c_str(), &st) != 0) return;
    const bool present = ::lstat(props.c_str(), &st) == 0;
    if (!isDirectoryAt(aside) || (present && !undoing)) {
        if (removeTreeQuietly(home, asideName)) logMessage("Removed " + aside + " left by an interrupted run");
        return;
    }
    if (present && !removeTreeQuietly(home, qpkPropertiesDir)) return;
    if (std::rename(aside.c_str(), props.c_str()) == 0)
        logMessage("Restored " + props + " set aside by an interrupted run");
}

}  // namespace

bool recoverRegistryDirectory(const std::string& iniPath) {
    const size_t slash = iniPath.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string iniDir = slash == 0 ? "/" : iniPath.substr(0, slash);
    const std::string common = zelvanCommonDirFile();
    sweep(common.substr(0, common.rfind('/')), [](const std::string&) { return false; }, false);
    return sweep(iniDir, [&](const std::string& path) { return path == iniPath; }, false) > 0;
}

void recoverTargetDirectory(const std::string& dir) {
    if (holdsInstallerIndex(dir)) {
        recoverInstallation(dir, false);
        return;
    }
    // Nothing here is listed, so no backup is taken for this installer's.
    const Restorable none = [](const std::string&) { return false; };
    sweep(dir, none, false);
    for (const std::string& sub : {qpkBinDir, qpkPropertiesDir, qpkCfgDir, auxDirInstall})
        sweep(makeFileName(dir, sub), none, true);
}

void recoverInstallation(const std::string& home, bool registryRestored) {
    if (!isDirectoryAt(home)) return;
    const std::string index = makeFileName(home, UBE_FILE_INDEX);
    // A backup is put back only for a file the installation lists: what
    // else lies there under a ".bak" name belongs to the component. Both the
    // interrupted run's list and the one before it count.
    std::set<std::string> listed;
    load_indexed_files(index, listed);
    size_t restored = sweep(home, [&](const std::string& path) { return path == index; }, false);
    load_indexed_files(index, listed);
    const Restorable isListed = [&](const std::string& path) { return listed.count(path) > 0; };
    for (const std::string& sub : {qpkBinDir, qpkPropertiesDir, qpkCfgDir, auxDirInstall})
        restored += sweep(makeFileName(home, sub), isListed, true);
    recoverSetAsideProperties(home, registryRestored || restored > 0);
}
