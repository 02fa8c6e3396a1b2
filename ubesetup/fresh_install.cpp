/*
 * Carries out a fresh installation as a chain of steps joined by rc: extract the package, create
 * directories, fill in property files and scripts, write the install type file, then save the
 * registry record. Once a step sets rc, the steps guarded by it are skipped and its value is
 * returned. Files created after the extraction are added to the index file one by one when
 * indexPath is given. The single-user flag is looked for before anything is extracted, so its
 * settings already apply to the steps that follow.
 */
#include "fresh_install.h"

#include "common_dir.h"
#include "control.h"
#include "extract.h"
#include "install_frame.h"
#include "journal.h"
#include "names.h"
#include "registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileio.h"

namespace {

bool pathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string configDir(const std::string& home) {
    return makeFileName(home, qpkCfgDir);
}

}  // namespace

std::string singleUserModeFile(const std::string& home) {
    return makeFileName(configDir(home), "SingleUserMode");
}

// Only the presence of the file counts; its content is not read.
void detectSingleUserMode(const std::string& home) {
    if (!pathExists(singleUserModeFile(home))) return;
    logMessage("Single user mode file found");
    applySingleUserSettings();
}

// Returns nothing: a flag file that cannot be created is logged and leaves the installation's
// result as it is.
void writeSingleUserModeFile(Installer& inst, const std::string& home, const std::string* indexPath) {
    const std::string flag = singleUserModeFile(home);
    logMessage("Creating single user mode flag file: " + flag);
    UniqueFd fd(::open(flag.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        logMessage("Unable to create single user mode flag file");
        return;
    }
    if (!indexPath) return;
    // Stays in force until the function returns, so it also covers the append that may create the
    // index file.
    ScopedUmask umask;
    createPath(inst, *indexPath, 0755);
    appendToIndexFile(*indexPath, flag);
}

// The results are dropped, so a script that cannot be updated does not stop the installation.
void updateScripts(const std::string& home) {
    const std::string common = getZelvanCommonDir();
    for (const char* script : {"rmdirs.bat", "ubecfg.sh", "rmdirs.sh", "createlib.sh", "removelib.sh"})
        updateVariablesInScriptFile(script, home, common);
}

int customizePropertyFile(const std::string& path, const Replacements& tokens) {
    logMessage("Customizing property file: " + path);
    TextLines lines;
    if (int rc = loadTextFile(lines, path); rc != 0) {
        logMessage("Could not load property file");
        return rc;
    }
    // Tokens are applied in the order given, each to all lines, so a value that contains a later
    // token would have that token replaced too. Nothing is written until the last one is done.
    for (const auto& [token, value] : tokens) searchAndReplaceString(lines, token, value);
    if (int rc = saveTextFile(lines, path); rc != 0) {
        logMessage("Could not save property file");
        return rc;
    }
    return 0;
}

int performFreshInstallation(Installer& inst, UbeIni& ini, const std::string* indexPath, bool registerIni) {
    const std::string home = ini.homeDir;
    const std::string config = configDir(home);
    detectSingleUserMode(home);
    logMessage("Performing fresh install on " + home + " (config=" + config + ")");

    int rc = extractUbeFiles(qpkPackage, inst, ini, true, indexPath);
    if (rc == 0) {
        ScopedUmask umask;
        rc = makeDirectory(inst, home, cacheDir, isUserAdministrator() ? CacheDirRootMode : 0770);
        if (rc != 0) logMessage("Cannot create subdir: " + cacheDir);
    }
    if (rc == 0) {
        ScopedUmask umask;
        // This directory goes below the binary directory, not directly below home.
        rc = makeDirectory(inst, makeFileName(home, qpkBinDir), etcDir, EtcDirMode);
        if (rc != 0) logMessage("Cannot create subdir: " + etcDir);
    }
    if (rc == 0 && createExtraDirectories(inst, home) != 0) {
        logMessage("Cannot create extra directories!");
        rc = -1;
    }
    if (rc == 0) {
        rc = customizePropertyFile(makeFileName(config, ubeProps), {{tokenUbeDestDir, home},
                                                                     {tokenUbeCfgRoot, home},
                                                                     {"$(FileSeparator)", "/"},
                                                                     {"$(fscanner_mode)", fileScannerMode}});
    }
    if (rc == 0)
        rc = customizePropertyFile(makeFileName(config, traceProps), {{tokenUbeDestDir, home}, {tokenUbeCfgRoot, home}});
    if (rc == 0) updateScripts(home);
    // The install type file is written before the registry file, and inside
    // the transaction: once the registry names the installation, the
    // installation is whole, even when this run goes no further.
    if (rc == 0) {
        const std::string typeFile = makeFileName(makeFileName(home, auxDirInstall), installProps);
        std::string line = std::string(keyInstallType) + "=" + getInstallTypeName(runFlags.localInstall) + "\n";
        if (writeJournaledFile(inst, typeFile, line, 0640) != FmOk) {
            logMessage("Could not create file " + typeFile);
            rc = -1;
        } else if (indexPath) {
            // Listed only after the file was written, so the index does not name a file that
            // failed to appear.
            appendToIndexFile(*indexPath, typeFile);
        }
    }
    if (rc == 0 && registerIni) {
        // The separator is appended even to an emptied list: "a" is saved as "a:", and with
        // registration skipped the field is just ":".
        if (runFlags.skipExploiterRegistration) ini.exploiters.clear();
        ini.exploiters += ":";
        {
            // The inner block ends this umask before saveUbeIni runs; it is meant for creating the
            // path alone.
            ScopedUmask umask;
            createPath(inst, getUbeIniFilename(runFlags.localInstall), 0755);
        }
        rc = saveUbeIni(inst, ini);
    }
    if (runFlags.createSingleUserModeFile) writeSingleUserModeFile(inst, home, indexPath);
    // Reached only when each step before it succeeded, and only for a global installation.
    if (rc == 0 && !runFlags.localInstall) setCommonTracePath(inst, home);
    return rc;
}
