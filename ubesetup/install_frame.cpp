/*
 * Runs the install transaction and answers the questions asked around it: which directory is the
 * default, whether the user is root, and what is installed. The install path settles the
 * Installer's event log from a single result code, while the status path only reads the registry
 * file of each scope and prints.
 */
#include "install_frame.h"

#include "common_dir.h"
#include "fresh_install.h"
#include "journal.h"
#include "names.h"
#include "registry.h"
#include "transaction.h"
#include "upgrade.h"

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

// A true installedValid selects the upgrade path; main also passes true for a broken installation,
// after lowering a positive fourth version field by one (5 becomes 4). The result is that of the
// install or upgrade alone, since no later step changes rc.
int doInstallOrUpdate(bool installedValid, Installer& inst, UbeIni& installed, UbeIni& package,
                      const std::string& indexPath, bool disable) {
    UpgradeFinish after;
    int rc = installedValid ? updateExistingInstallation(inst, installed, package, &indexPath, disable, after)
                            : performFreshInstallation(inst, package, &indexPath, true);
    // Runs after a failure too; the result is dropped, so an absent index file changes nothing.
    changeFileMode(inst, indexPath, 0644);  // never through a link planted at its name
    if (rc == 0) {
        logMessage("Installation successful, committing changes");
        inst.commitEventLog();
    } else {
        logMessage("Installation failed, rolling back");
        inst.rollbackEventLog();
    }
    // Comes after commit or rollback, so it is told an outcome that is already settled.
    after.finish(inst, rc == 0);
    return rc;
}

// A per-user home of /home/u gives /home/u/zelvan/ube; without a home directory the shared path is
// returned even for a per-user request.
std::string getDefaultInstallDir(bool perUser) {
    const std::string shared = rootedPath("/opt/zelvan/ube");
    if (!perUser) return shared;
    const std::string home = getHomeDir();
    if (home.empty()) {
        logMessage("*** Error: cannot retrieve home directory for current user.");
        return shared;
    }
    return home + "/zelvan/ube";
}

bool isUserAdministrator() {
    // Tests the real user id, not the effective one, so a set-user-ID start by an ordinary user
    // does not count as root.
    return ::getuid() == 0;
}

void displayInstallInfo(bool perUser) {
    getDefaultInstallDir(perUser);
    const std::string path = getUbeIniFilename(perUser);
    std::cout << "INI file = " << path << "\n";
    UbeIni ini;
    // Every nonzero load result, be it no file, a missing key or a bad version, is reported as not
    // installed.
    if (loadUbeIniFromFile(path, &ini) == 0) {
        std::cout << "Install dir = " << ini.homeDir << "\n"
                  << "Install version = " << getVersionString(ini.version) << "\n"
                  << "Exploiter list = " << ini.exploiters << "\n";
    } else {
        std::cout << "Not installed\n";
    }
    std::cout.flush();
}

// main calls this before parsing, and only when the query command is the sole argument, so both
// scopes are shown whoever runs it.
int queryInfo() {
    logMessage(std::string("UBE installer version: ") + buildIdentity);
    logMessage(std::string("Default install type: ") + (isUserAdministrator() ? "global" : "local"));
    std::cout << "Zelvan common dir = " << getZelvanCommonDir() << "\n";
    std::cout << "\nStatus of shared (global) installation:\n";
    displayInstallInfo(false);
    std::cout << "\nStatus of installation for current user:\n";
    displayInstallInfo(true);
    return 0;
}
