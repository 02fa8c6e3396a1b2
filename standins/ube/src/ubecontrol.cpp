// The component's control programs "ubecfg" (configuration and control) and
// "ubefs" (file-system cache). They check their command line, record the call
// and report success; the test environment can choose another exit code.
#include "ube_common.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef UBE_CONTROL_PROGRAM
#error "UBE_CONTROL_PROGRAM names the program built from this file"
#endif

namespace {

using Args = std::vector<std::string>;

bool isNumber(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// ubecfg -enable all | -disable all | -shutdown all -timeout N [-force] | -s KEY VALUE
bool validUbecfg(const Args& a) {
    if (a.size() == 2 && (a[0] == "-enable" || a[0] == "-disable")) return a[1] == "all";
    if ((a.size() == 4 || a.size() == 5) && a[0] == "-shutdown")
        return a[1] == "all" && a[2] == "-timeout" && isNumber(a[3]) && (a.size() == 4 || a[4] == "-force");
    if (a.size() == 3 && a[0] == "-s") return a[1] == "common_trace_path" && !a[2].empty();
    return false;
}

// ubefs -shutdown | -reset
bool validUbefs(const Args& a) {
    return a.size() == 1 && (a[0] == "-shutdown" || a[0] == "-reset");
}

// A cache reset forgets the usage set-up, so the next snapshot reports 51.
void resetUsageCache() {
    std::string dir = ube::ubeProperty("ubeuse.cache_dir");
    if (dir.empty()) dir = ube::componentHome() + "/cache_data/ubeuse";
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                ::unlinkat(::dirfd(d), e->d_name, 0);
        }
        ::closedir(d);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = UBE_CONTROL_PROGRAM;
    Args args(argv + 1, argv + argc);
    const bool isCfg = program == "ubecfg";
    if (!(isCfg ? validUbecfg(args) : validUbefs(args))) {
        return ube::usageError(program, isCfg
            ? "-enable all | -disable all | -shutdown all -timeout <s> [-force] | -s common_trace_path <dir>"
            : "-shutdown | -reset");
    }
    ube::recordCall(program, args);
    int code = ube::chosenExit(program, args, 0);
    if (code == 0 && !isCfg && args[0] == "-reset") resetUsageCache();
    return code;
}
