/*
 * Builds a list of paths with the modes they should end up with, then sets those modes on disk.
 * Each row carries a scope word that is checked only when the modes are set, so one table holds
 * the rows for both shared and per-user installations. Several modes are copied from globals while
 * the table is built, so the single-user settings must be applied before that.
 */
#include "permissions.h"

#include "journal.h"
#include "names.h"
#include "registry.h"

#include <sys/stat.h>

std::vector<PathMode> buildPermissionTable(const std::string& home, bool homeExisted) {
    const std::string registryDir = getUbeIniLocation(runFlags.localInstall);
    std::vector<PathMode> table;
    // A home directory that was there before the run keeps its mode, except in a shared
    // single-user installation, where it gets 0755 too.
    if (!homeExisted || (runFlags.applySingleUserMode && !runFlags.localInstall)) table.emplace_back(home, "", 0755, "all");
    const struct {
        const char* sub;
        mode_t mode;
        const char* scope;
    } rows[] = {
        {"cache_data", CacheDirRootMode, "global"},
        {"cache_data", 0770, "local"},
        {"config", 0755, "all"},
        {"config/xss", 0755, "all"},
        {"config/Ube.properties", 0644, "all"},
        {"config/UbeTrace.properties", 0644, "all"},
        {"config/UbeHWConfig.xml", 0644, "all"},
        {"bin", 0755, "all"},
        {"bin/customscanners", EtcDirMode, "all"},
        {"bin/etc", EtcDirMode, "all"},
        {"bin/etc/ubefs", EtcDirMode, "all"},
        {"bin/etc/ubehw", EtcDirMode, "all"},
        {"bin/etc/ubeuse", EtcDirMode, "all"},
        {"bin/etc/ubenet", EtcDirMode, "all"},
        {"bin/etc/ubevpd", EtcDirMode, "all"},
        {"bin/etc/ubesw", EtcDirMode, "all"},
        {"bin/etc/ubecfg", EtcDirMode, "all"},
        {"bin/plugins", 0755, "all"},
        {"install", 0750, "all"},
        {"install/ube_install.properties", 0640, "all"},
        {"install/ubecfg.sh", 0750, "all"},
        {"logs", LogDirMode, "all"},
        {"_uninst", 0750, "all"},
    };
    for (const auto& r : rows) table.emplace_back(home, r.sub, r.mode, r.scope);
    table.emplace_back(registryDir, "", 0755, "all");
    table.emplace_back(registryDir, "ube.ini", 0644, "all");
    return table;
}

void applyPermissions(const std::vector<PathMode>& table, bool perUser) {
    for (const PathMode& row : table) {
        // Exactly one of the two cache_data rows passes: 0770 for a per-user installation,
        // otherwise CacheDirRootMode, which is 01777 or, in single-user mode, 0755.
        if (row.scope != "all" && row.scope != (perUser ? "local" : "global")) continue;
        const std::string path = makeFileName(row.base, row.sub);
        struct stat st;
        // A symbolic link is left alone: chmod would change what it points to.
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        // chmod is not subject to the umask, so the bits apply as listed. A failure is only logged
        // and the remaining rows are still handled.
        if (::chmod(path.c_str(), row.mode) != 0)
            logMessage("Unable to change permissions to '" + path + "' file/directory");
    }
}
