// ubesetup: installs, upgrades, reports and removes the scanner component.
// A run reads its command line (parse), reads and checks what is installed
// and decides what to do about it (decide), and does it (act).
#include "cmdline.h"
#include "control.h"
#include "extract.h"
#include "fresh_install.h"
#include "install_frame.h"
#include "journal.h"
#include "names.h"
#include "permissions.h"
#include "recovery.h"
#include "registry.h"
#include "removal.h"
#include "transaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The messages of the main flow; each "%s" takes the next value given.
const char* const kUbeVersion = "UBE version: %s";
const char* const kInstallType = "Install type: %s";
const char* const kRegisterExploiter = "Register exploiter: %s";
const char* const kDefaultDest = "Default dest: %s";
const char* const kIniLocation = "INI location: %s";
const char* const kNoDestination = "*** Error: no destination directory.";
const char* const kLookingForIni = "Looking for INI file: %s";
const char* const kHomeRefused = "*** Error: INI home dir %s is the root or a system directory.";
const char* const kIniNotFound = "INI file not found or outdated (code=%s)";
const char* const kVerifying = "INI file found, verifying...";
const char* const kHomeNotWritable = "*** Error: cannot create file in INI home dir.";
const char* const kUbecfgMissing = "*** Error: cannot find %s in INI home dir.";
const char* const kUbecfgEmpty = "*** Error: found %s with invalid size.";
const char* const kHomeVerified = "UBE directory verified ok";
const char* const kPrivateModeOn = "Private mode enabled";
const char* const kInstallBecomesRemove = "Changing Global install to remove";
const char* const kForcingUpdate = "UBE broken in existing location, forcing update.";
const char* const kIndexFile = "Log file is: %s";
const char* const kCurrentHome = "currentUbeHome = '%s' currentCfgHome = '%s'";
const char* const kUninstalled = "Uninstallation successful, removing temporary files";
const char* const kNothingToRemove = "*** Error: INI file not found: nothing to remove.";
const char* const kNowPrivate = "Now perform privateMode";
const char* const kPrivateInstall = "Performing private installation";
const char* const kPrivateInstallTo = "Performing private installation to %s";
const char* const kPrivateResult = "PrivMode Action finished with RC: %s";
const char* const kNoPrivateInstallation = "*** Error: %s holds no private UBE installation, nothing removed.";
const char* const kPrivateRemove = "Performing private remove";
const char* const kDone = "Done.";
const char* const kYes = "yes";
const char* const kNo = "no";

// States of the installed record beyond the registry file's load results
// (0 found, 1 no file, 2 key missing, 3 bad version).
constexpr int kUsable = 0;
constexpr int kHomeNotWritableState = 5;
constexpr int kBrokenState = 6;
constexpr int kHomeRefusedState = 7;

// text with each "%s" replaced by the next of values.
std::string fill(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string out;
    const std::string_view* value = values.begin();
    for (size_t pos = 0;;) {
        const size_t mark = text.find("%s", pos);
        if (mark == std::string_view::npos || value == values.end()) {
            out += text.substr(pos);
            return out;
        }
        out += text.substr(pos, mark - pos);
        out += *value++;
        pos = mark + 2;
    }
}

void logLine(std::string_view text, std::initializer_list<std::string_view> values = {}) {
    logMessage(fill(text, values));
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// What the command line asks for.
struct Request {
    CommandLine cl;
    std::string target;   // the directory to install into, without one trailing "/"
    std::string iniPath;  // the registry file of the scope
};

// What the run does, decided from the request and what is installed.
struct Plan {
    std::string command;      // commandInstall or commandRemove (private mode turns "i" into "r")
    UbeIni installed;         // the registry's record
    UbeIni package;           // what this run installs
    bool valid = false;       // the installed record stands for an installation to upgrade or remove
    std::string home;         // where the installation is, or goes
    bool homeExisted = false;
    bool upgrade = false;     // installed not newer than the package: the cache is emptied after
    std::string indexPath;
};

// Start-up after the status report and the command line; the exit code
// when the run ends here.
std::optional<int> parse(const std::vector<std::string>& args, Request& request) {
    ubecfgExe = makeFileName(qpkBinDir, "ubecfg");
    ubefsExe = makeFileName(qpkBinDir, "ubefs");
    qpkFileRoot += interp + "/";

    if (int code = parseCommandLine(args, request.cl); code >= 0) return code;

    const std::string defaultDir = getDefaultInstallDir(runFlags.localInstall);
    request.iniPath = getUbeIniFilename(runFlags.localInstall);
    logLine(kUbeVersion, {buildIdentity});
    logLine(kInstallType, {getInstallTypeName(runFlags.localInstall)});
    logLine(kRegisterExploiter, {runFlags.skipExploiterRegistration ? kNo : kYes});
    logLine(kDefaultDest, {defaultDir});
    logLine(kIniLocation, {request.iniPath});

    request.target = request.cl.targetDir.empty() ? defaultDir : request.cl.targetDir;
    if (request.target.empty()) {
        logLine(kNoDestination);
        usage();
        return 1;
    }
    if (request.target.size() > 1 && request.target.back() == '/') request.target.pop_back();
    return std::nullopt;
}

// Checks an installed component found through its registry file: usable,
// its home directory not writable, or broken.
int verifyInstalledHome(const std::string& home) {
    logLine(kVerifying);
    const std::string probe = makeFileName(home, probeFileName);
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        logLine(kHomeNotWritable);
        return kHomeNotWritableState;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    const std::string ubecfg = makeFileName(home, ubecfgExe);
    struct stat st;
    if (!exists(ubecfg)) {
        logLine(kUbecfgMissing, {ubecfg});
        return kBrokenState;
    }
    if (::stat(ubecfg.c_str(), &st) != 0 || st.st_size <= 0) {
        logLine(kUbecfgEmpty, {ubecfg});
        return kBrokenState;
    }
    logLine(kHomeVerified);
    return kUsable;
}

// Reads and checks the installed component (after putting right what an
// interrupted run left) and decides between installation, upgrade and
// removal.
Plan decide(const Request& request) {
    const CommandLine& cl = request.cl;
    const std::string& target = request.target;
    Plan plan;
    plan.package = packageRecord(cl.exploiter);
    UbeIni& installed = plan.installed;

    logLine(kLookingForIni, {request.iniPath});
    // What an interrupted run left is put right before anything is decided.
    const bool registryRestored = recoverRegistryDirectory(request.iniPath);
    int state = loadUbeIniFromFile(request.iniPath, &installed);
    if (installed.configRootDir.empty()) installed.configRootDir = installed.homeDir;
    if (state == kUsable && !isAcceptableInstallDir(installed.homeDir)) {
        // Left by a run that took such a directory: never upgraded or removed in place.
        logLine(kHomeRefused, {installed.homeDir});
        state = kHomeRefusedState;
    }
    if (state == kUsable) recoverInstallation(installed.homeDir, registryRestored);
    if (cl.command == commandInstall && (state != kUsable || installed.homeDir != target))
        recoverTargetDirectory(target);
    if (state == kUsable) state = verifyInstalledHome(installed.homeDir);
    else if (state != kHomeRefusedState) logLine(kIniNotFound, {std::to_string(state)});
    plan.valid = state == kUsable;

    plan.command = cl.command;
    if (cl.privateMode) {
        logLine(kPrivateModeOn);
        if (plan.command == commandInstall) {
            logLine(kInstallBecomesRemove);
            plan.command = commandRemove;
        }
    }
    if (plan.command == commandInstall && state == kBrokenState) {
        logLine(kForcingUpdate);
        installed.version = plan.package.version;
        if (installed.version.field[3] > 0) --installed.version.field[3];
        runFlags.ignoreUpdateErrors = true;
        plan.valid = true;
    }
    plan.package.configRootDir = installed.configRootDir.empty() ? target : installed.configRootDir;
    plan.package.homeDir = target;
    plan.home = plan.valid ? installed.homeDir : target;
    plan.homeExisted = exists(plan.home);
    const int cmp = installed.version.compare(plan.package.version);
    plan.upgrade = plan.valid && (cmp < 0 || (cmp == 0 && convertBuildDate(plan.package.buildDate) >=
                                                              convertBuildDate(installed.buildDate)));
    plan.indexPath = makeFileName(plan.home, UBE_FILE_INDEX);
    logLine(kIndexFile, {plan.indexPath});
    return plan;
}

// Private installation into dir: no backups, no registry entry.
int privateInstall(const std::string& dir) {
    logLine(kPrivateInstall);
    logLine(kPrivateInstallTo, {dir});
    recoverTargetDirectory(dir);
    Installer priv;
    priv.backup = false;
    UbeIni record;
    record.homeDir = dir;
    const std::string index = makeFileName(dir, UBE_FILE_INDEX);
    int rc = performFreshInstallation(priv, record, &index, false);
    logLine(kPrivateResult, {std::to_string(rc)});
    return rc;
}

// Private removal of dir: only a directory that holds this component's
// index file is deleted, and never the root directory.
int privateRemove(Installer& inst, const std::string& dir) {
    if (!isRemovablePrivateDir(dir)) {
        logLine(kNoPrivateInstallation, {dir});
        return 1;
    }
    stopUbeBeforeUpdate(dir, true, true);
    clearAndRemoveDir(inst, dir, "", true);
    logLine(kPrivateRemove);
    return exists(dir) ? 1 : 0;
}

// Installs, upgrades or removes as planned, then the private action; the
// run's result.
int act(const Request& request, Plan& plan) {
    Installer inst;
    inst.backup = true;
    int rc = 0;
    if (plan.command == commandInstall) {
        if (!isInstallationCompatible(runFlags.localInstall, request.target)) {
            rc = 1;
        } else {
            rc = doInstallOrUpdate(plan.valid, inst, plan.installed, plan.package, plan.indexPath, true);
            if (rc == 0) {
                logLine(kCurrentHome, {plan.home, plan.home});
                applyPermissions(buildPermissionTable(plan.home, plan.homeExisted), runFlags.localInstall);
                if (plan.upgrade) clearAndRemoveFiles(inst, plan.home, cacheDir, false);
            }
        }
    } else if (plan.valid) {
        rc = performUninstall(inst, plan.installed, plan.package, &plan.indexPath);
        if (rc == 0) {
            logLine(kUninstalled);
            inst.commitEventLog();
        }
    } else {
        logLine(kNothingToRemove);
        rc = 1;
    }

    const CommandLine& cl = request.cl;
    if (cl.privateMode) {
        logLine(kNowPrivate);
        rc = cl.privateCommand == commandInstall ? privateInstall(cl.targetDir) : privateRemove(inst, cl.targetDir);
    }
    logLine(kDone);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C");
    // Whatever the caller's mask, nothing this run creates is writable by others.
    ::umask(::umask(022) | 022);
    if (!isUserAdministrator()) runFlags.localInstall = true;

    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == commandQuery) return queryInfo();

    Request request;
    if (std::optional<int> code = parse(args, request)) return *code;
    Plan plan = decide(request);
    return act(request, plan) == 0 ? 0 : 1;
}
