// The permission table: the final permission bits of the installed paths,
// applied after a successful installation or upgrade.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class PathMode {
public:
    PathMode() = default;
    PathMode(std::string baseDir, std::string subPath, mode_t bits, std::string where)
        : base(std::move(baseDir)), sub(std::move(subPath)), mode(bits), scope(std::move(where)) {}

    std::string base;   // directory the row is relative to
    std::string sub;    // path below base; empty means base itself
    mode_t mode = 0;    // permission bits to set
    std::string scope;  // "all", "global" or "local"
};

// The rows for the installation at home. homeExisted: the home directory was
// there before the run.
std::vector<PathMode> buildPermissionTable(const std::string& home, bool homeExisted);

// Sets the mode of every existing path whose row applies to the scope.
void applyPermissions(const std::vector<PathMode>& table, bool perUser);
