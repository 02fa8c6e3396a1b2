// ubesetup: installs, upgrades, reports and removes the scanner component.
#include "cmdline.h"
#include "control.h"
#include "extract.h"
#include "install_frame.h"
#include "journal.h"
#include "names.h"
#include "permissions.h"
#include "recovery.h"
#include "registry.h"
#include "removal.h"
#include "fresh_install.h"
#include "transaction.h"

#include <clocale>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Checks an installed component found through its registry file: 0 usable,
// 5 its home directory is not writable, 6 it is broken.
int verifyInstalledHome(const std::string& home) {
    logMessage("INI file found, verifying...");
    const std::string probe = makeFileName(home, "$_UBE_$");
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        logMessage("*** Error: cannot create file in INI home dir.");
        return 5;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    const std::string ubecfg = makeFileName(home, ubecfgExe);
    struct stat st;
    if (!exists(ubecfg)) {
        logMessage("*** Error: cannot find " + ubecfg + " in INI home dir.");
        return 6;
    }
    if (::stat(ubecfg.c_str(), &st) != 0 || st.st_size <= 0) {
        logMessage("*** Error: found " + ubecfg + " with invalid size.");
        return 6;
    }
    logMessage("UBE directory verified ok");
    return 0;
}

// Private installation into dir: no backups, no registry entry.
int privateInstall(const std::string& dir) {
    logMessage("Performing private installation");
    logMessage("Performing private installation to " + dir);
    recoverTargetDirectory(dir);
    Installer priv;
    priv.backup = false;
    UbeIni record;
    record.homeDir = dir;
    const std::string index = makeFileName(dir, UBE_FILE_INDEX);
    int rc = performFreshInstallation(priv, record, &index, false);
    logMessage("PrivMode Action finished with RC: " + std::to_string(rc));
    return rc;
}

// Private removal of dir: only a directory that holds this component's
// index file is deleted, and never the root directory.
int privateRemove(Installer& inst, const std::string& dir) {
    if (!isRemovablePrivateDir(dir)) {
        logMessage("*** Error: " + dir + " holds no private UBE installation, nothing removed.");
        return 1;
    }
    stopUbeBeforeUpdate(dir, true, true);
    clearAndRemoveDir(inst, dir, "", true);
    logMessage("Performing private remove");
    return exists(dir) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C");
    // Whatever the caller's mask, nothing this run creates is writable by others.
    ::umask(::umask(022) | 022);
    if (!isUserAdministrator()) localInstall = true;
    Installer inst;
    inst.backup = true;

    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "t") return queryInfo();

    ubecfgExe = makeFileName(qpkBinDir, "ubecfg");
    ubefsExe = makeFileName(qpkBinDir, "ubefs");
    qpkFileRoot += interp + "/";

    CommandLine cl;
    if (int code = parseCommandLine(args, cl); code >= 0) return code;
    UbeIni package = packageRecord(cl.exploiter);

    const std::string defaultDir = getDefaultInstallDir(localInstall);
    const std::string iniPath = getUbeIniFilename(localInstall);
    logMessage(std::string("UBE version: ") + buildIdentity);
    logMessage(std::string("Install type: ") + getInstallTypeName(localInstall));
    logMessage(std::string("Register exploiter: ") + (skipExploiterRegistration ? "no" : "yes"));
    logMessage("Default dest: " + defaultDir);
    logMessage("INI location: " + iniPath);

    std::string target = cl.targetDir.empty() ? defaultDir : cl.targetDir;
    if (target.empty()) {
        logMessage("*** Error: no destination directory.");
        usage();
        return 1;
    }
    if (target.size() > 1 && target.back() == '/') target.pop_back();

    logMessage("Looking for INI file: " + iniPath);
    // What an interrupted run left is put right before anything is decided.
    const bool registryRestored = recoverRegistryDirectory(iniPath);
    UbeIni installed;
    int state = loadUbeIniFromFile(iniPath, &installed);
    if (installed.configRootDir.empty()) installed.configRootDir = installed.homeDir;
    if (state == 0 && !isAcceptableInstallDir(installed.homeDir)) {
        // Left by a run that took such a directory: never upgraded or removed in place.
        logMessage("*** Error: INI home dir " + installed.homeDir + " is the root or a system directory.");
        state = 7;
    }
    if (state == 0) recoverInstallation(installed.homeDir, registryRestored);
    if (cl.command == "i" && (state != 0 || installed.homeDir != target)) recoverTargetDirectory(target);
    if (state == 0) state = verifyInstalledHome(installed.homeDir);
    else if (state != 7) logMessage("INI file not found or outdated (code=" + std::to_string(state) + ")");
    bool valid = state == 0;

    std::string command = cl.command;
    if (cl.privateMode) {
        logMessage("Private mode enabled");
        if (command == "i") {
            logMessage("Changing Global install to remove");
            command = "r";
        }
    }
    if (command == "i" && state == 6) {
        logMessage("UBE broken in existing location, forcing update.");
        installed.version = package.version;
        if (installed.version.field[3] > 0) --installed.version.field[3];
        ignoreUpdateErrors = true;
        valid = true;
    }
    package.configRootDir = installed.configRootDir.empty() ? target : installed.configRootDir;
    package.homeDir = target;
    const std::string home = valid ? installed.homeDir : target;
    const bool homeExisted = exists(home);
    const int cmp = installed.version.compare(package.version);
    const bool upgrade = valid && (cmp < 0 || (cmp == 0 && convertBuildDate(package.buildDate) >=
                                                               convertBuildDate(installed.buildDate)));
    const std::string indexPath = makeFileName(home, UBE_FILE_INDEX);
    logMessage("Log file is: " + indexPath);

    int rc = 0;
    if (command == "i") {
        if (!isInstallationCompatible(localInstall, target)) {
            rc = 1;
        } else {
            rc = doInstallOrUpdate(valid, inst, installed, package, indexPath, true);
            if (rc == 0) {
                logMessage("currentUbeHome = '" + home + "' currentCfgHome = '" + home + "'");
                applyPermissions(buildPermissionTable(home, homeExisted), localInstall);
                if (upgrade) clearAndRemoveFiles(inst, home, cacheDir, false);
            }
        }
    } else if (valid) {
        rc = performUninstall(inst, installed, package, &indexPath);
        if (rc == 0) {
            logMessage("Uninstallation successful, removing temporary files");
            inst.commitEventLog();
        }
    } else {
        logMessage("*** Error: INI file not found: nothing to remove.");
        rc = 1;
    }

    if (cl.privateMode) {
        logMessage("Now perform privateMode");
        rc = cl.privateCommand == "i" ? privateInstall(cl.targetDir) : privateRemove(inst, cl.targetDir);
    }
    logMessage("Done.");
    return rc == 0 ? 0 : 1;
}
