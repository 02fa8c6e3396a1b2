#include "upgrade.h"

#include "common_dir.h"
#include "control.h"
#include "extract.h"
#include "fileio.h"
#include "fresh_install.h"
#include "journal.h"
#include "names.h"
#include "registry.h"
#include "removal.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace {

// Settings that an installed Ube.properties gets when it lacks their key.
const struct {
    const char* key;
    const char* value;
} UbePropertiesUpdate[] = {
    {"vpdscanner.default_config_file", "config.xml"},
    {"hwscanner.config_file", "UbeHWConfig.xml"},
    {"xfsscanner.timeout", "180"},
    {"hwscanner.usb.preferwmi", "false"},
    {"hwscanner.hpux.full_node_npar", ""},
    {"hwscanner.node_active_cores", ""},
    {"fscanner.provider_remote_cache.home", "$(UBE_ConfigRootDirectory)$(FileSeparator)cache_data"},
    {"fscanner.provider_remote_cache.globalCache", "false"},
    {"swscanner.assume_remote_filesystems", ""},
    {"ubeuse.cache_dir", "$(UBE_DestinationDir)$(FileSeparator)cache_data$(FileSeparator)ubeuse"},
    {"ubenet.cache_dir", "$(UBE_DestinationDir)$(FileSeparator)cache_data$(FileSeparator)ubenet"},
    {"lsof.bin", ""},
    {"hwscanner.changepriority", "normal"},
    {"swscanner.changepriority", "normal"},
    {"fscanner.changepriority", "normal"},
    {"vpdscanner.changepriority", "normal"},
    {"ubeuse.changepriority", "normal"},
    {"ubenet.changepriority", "normal"},
    {"hwscanner.cputhreshold", "0:0:0:0"},
    {"swscanner.cputhreshold", "0:0:0:0"},
    {"fsscanner.cputhreshold", "0:0:0:0"},
    {"vpdscanner.cputhreshold", "0:0:0:0"},
    {"ubeuse.cputhreshold", "0:0:0:0"},
    {"ubenet.cputhreshold", "0:0:0:0"},
    {"fscanner.excludeDirs", "false"},
    {"swcanner.excludeDirs", ""},
    {"swscanner.firsttimeonly", "false"},
    {"", ""},
};

bool isOlder(const UbeIni& installed, const UbeIni& package) {
    int c = installed.version.compare(package.version);
    return c < 0 || (c == 0 && convertBuildDate(package.buildDate) - convertBuildDate(installed.buildDate) >= 0);
}

// Rewrites the value part of the last line of key; a line without "=" is left as it is.
bool setLastValue(TextLines& lines, const std::string& key, const std::string& value) {
    std::string* line = findKeyInText(lines, key);
    if (!line) return false;
    size_t eq = findKeyValSeparator(*line);
    if (eq != std::string::npos) line->replace(eq, std::string::npos, "=" + value);
    return true;
}

// Step 7: carries the installed settings into the installed Ube.properties.
// Returns the load's code; keeps the trace settings the new trace file needs.
int customizeUbeProperties(Installer& inst, const std::string& path, const std::string& home,
                           const UbeIni& package, std::string& traceLevel, std::string& traceFile) {
    logMessage("Customizing properties file: " + path);
    TextLines lines;
    if (int rc = loadTextFile(lines, path); rc != 0) {
        logMessage("Could not load property file");
        return rc;
    }
    traceLevel = getValueForKey(lines, "trace_level");
    traceFile = getValueForKey(lines, "trace_file_path") + "/" + getValueForKey(lines, "trace_file");

    const UbeVersion& v = package.version;
    setLastValue(lines, "version", std::to_string(v.field[0]) + "." + std::to_string(v.field[1]) + "." +
                                       std::to_string(v.field[2]) + "." + std::to_string(v.field[3]));
    if (!setLastValue(lines, "build_date", package.buildDate)) lines.push_back("build_date=" + package.buildDate);
    for (const auto& row : UbePropertiesUpdate) {
        if (*row.key && !findKeyInText(lines, row.key)) lines.push_back(std::string(row.key) + "=" + row.value);
    }
    const std::pair<std::string, std::string> tokens[] = {
        {tokenUbeDestDir, home}, {tokenUbeCfgRoot, home}, {tokenZelvanCommonDir, getZelvanCommonDir()},
        {"$(FileSeparator)", "/"}, {"$(fscanner_mode)", fileScannerMode}};
    for (const auto& [token, value] : tokens) searchAndReplaceString(lines, token, value);

    // The file is rewritten in place; its backup lets a rollback bring back
    // the settings the run started from.
    if (backupFile(inst, path) != 0 || saveTextFile(lines, path) != 0) logMessage("Could not save property file");
    return 0;
}

// Step 8: points the new trace properties at the kept trace settings.
int customizeTraceProperties(const std::string& path, const std::string& traceLevel, const std::string& traceFile) {
    logMessage("Looking for Trace Dir");
    logMessage("Customizing property file: " + path);
    TextLines lines;
    if (int rc = loadTextFile(lines, path); rc != 0) {
        logMessage("Could not load property file");
        return rc;
    }
    setValueForKey(lines, "handlers.traceFile.fileName", traceFile);
    searchStringInKeyAndReplaceValue(lines, ".loggers.trcLogger.level", "DEBUG_" + traceLevel);
    if (int rc = saveTextFile(lines, path); rc != 0) {
        logMessage("Could not save property file");
        return rc;
    }
    logMessage("File saved successfully");
    return 0;
}

// Step 5: the previous properties directory is moved aside rather than
// deleted, so that a rollback can put it back.
void setPropertiesAside(Installer& inst, const std::string& home, UpgradeFinish& after) {
    const std::string aside = qpkPropertiesDir + BackupSuffix;
    const std::string props = makeFileName(home, qpkPropertiesDir);
    struct stat st;
    if (::lstat(props.c_str(), &st) != 0) return;
    clearAndRemoveDir(inst, home, aside, true);
    if (S_ISDIR(st.st_mode) && std::rename(props.c_str(), makeFileName(home, aside).c_str()) == 0) {
        after.savedProperties = aside;
        return;
    }
    clearAndRemoveDir(inst, home, qpkPropertiesDir, true);
}

}  // namespace

void UpgradeFinish::finish(Installer& inst, bool committed) {
    if (!savedProperties.empty()) {
        if (committed) {
            // Renamed first under a temporary name: an interrupted deletion
            // then never leaves a part of it under the name the next run
            // would take for the previous properties.
            std::string doomed = temporaryName(savedProperties);
            if (std::rename(makeFileName(home, savedProperties).c_str(), makeFileName(home, doomed).c_str()) != 0)
                doomed = savedProperties;
            clearAndRemoveDir(inst, home, doomed, true);
        } else {
            clearAndRemoveDir(inst, home, qpkPropertiesDir, true);
            std::rename(makeFileName(home, savedProperties).c_str(), makeFileName(home, qpkPropertiesDir).c_str());
        }
        savedProperties.clear();
    }
    if (restart) {
        restart = false;
        if (myExec(makeFileName(home, ubecfgExe), "-enable all") != 0) logMessage("*** Error: could not restart UBE.");
    }
}

int updateExistingInstallation(Installer& inst, UbeIni& installed, const UbeIni& package,
                               const std::string* indexPath, bool disable, UpgradeFinish& after) {
    const std::string home = installed.homeDir;
    const std::string config = makeFileName(home, qpkCfgDir);
    after.home = home;
    detectSingleUserMode(home);
    const bool older = isOlder(installed, package);
    bool saveWanted = false;
    int rc = 0;
    if (!older) {
        logMessage("Installed UBE is not older than this version, updating exploiters only");
    } else {
        logMessage("Installed UBE is older, performing upgrade");
        setupUbeBinPath(home);
        rc = stopUbeBeforeUpdate(home, disable, true);
        if (rc != 0) logMessage("Cannot stop UBE for update");
        // Started again by the frame, after the commit or the rollback.
        after.restart = true;
        std::string traceLevel, traceFile;
        if (rc == 0) {
            setPropertiesAside(inst, home, after);
            // The index file is rewritten by the extraction; its backup lets
            // a rollback restore the previous list exactly.
            if (indexPath) backupFile(inst, *indexPath);
            rc = extractUbeFiles(qpkPackage, inst, installed, false, indexPath);
            if (rc != 0) logMessage("File extraction failed");
        }
        if (rc == 0)
            rc = customizeUbeProperties(inst, makeFileName(config, ubeProps), home, package, traceLevel, traceFile);
        if (rc == 0) rc = customizeTraceProperties(makeFileName(config, traceProps), traceLevel, traceFile);
        // Per-user installations get their paths too: a script left with
        // its tokens would run against paths that do not exist.
        if (rc == 0) updateScripts(home);
        installed.version = package.version;
        saveWanted = true;
    }
    if (rc == 0 && !runFlags.localInstall) updateCommonTracePath(inst, home);
    const std::string& id = package.exploiters;
    if (rc == 0 && (older || !isExploiterInUbeIni(installed, id))) {
        if (runFlags.skipExploiterRegistration) {
            logMessage("Exploiter registration skipped");
        } else {
            logMessage("Adding exploiter " + id + " to INI file");
            addExploiterToUbeIni(installed, id);
            saveWanted = true;
        }
    }
    if (rc == 0 && (older || convertBuildDate(package.buildDate) > convertBuildDate(installed.buildDate))) {
        logMessage("Updating BuildDate informations to: " + package.buildDate);
        installed.buildDate = package.buildDate;
        saveWanted = true;
    }
    if (rc == 0 && saveWanted) {
        rc = saveUbeIni(inst, installed);
        if (rc != 0) logMessage("*** Error: could not add exploiter to INI file.");
    }
    if (runFlags.createSingleUserModeFile) writeSingleUserModeFile(inst, home, indexPath);
    return rc;
}
