// Usage scanner: "ubeuse setup -i <config> -id <exploiter>", "ubeuse snapshot
// -id <exploiter>" and "ubeuse report -zip -o <output> -id <exploiter>".
// A snapshot records the names of the running processes; a report writes
// the snapshots taken since the last report. Without a set-up (or after a
// cache reset by "ubefs -reset") snapshot and report exit with 51.
#include "ube_common.h"

#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set-up, snapshot and report must agree on this directory, as the files in it are all that passes
// between the runs. An empty property selects the default below the component's home.
std::string cacheDir() {
    std::string dir = ube::ubeProperty("ubeuse.cache_dir");
    return dir.empty() ? ube::componentHome() + "/cache_data/ubeuse" : dir;
}

std::set<std::string> runningPrograms() {
    std::set<std::string> names;
    DIR* d = ::opendir("/proc");
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        // Process directories are named by their number; the other entries of /proc start with a
        // letter or a dot.
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
        std::string name;
        // A process may end between readdir and this read, which then fails and skips it. The set
        // merges equal names, so three running shells give one entry.
        if (std::getline(comm, name) && !name.empty()) names.insert(name);
    }
    ::closedir(d);
    return names;
}

// Writes the line in a single call at the end of the file, without following a symbolic link in
// the last path component. A short write counts as failure, and the descriptor is closed in either
// case.
bool appendLine(const std::string& path, const std::string& line) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    ube::scannerStart("ubeuse", argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    ube::Options opt;
    const char* usage = "setup -i <config> -id <exploiter> | snapshot -id <exploiter> | report -zip -o <output> -id <exploiter>";
    if (!ube::parseOptions(args, {"-i", "-o", "-id"}, opt) || opt.positional.size() != 1 || !opt.values.count("-id"))
        return ube::usageError("ubeuse", usage);
    const std::string mode = opt.positional[0];
    if ((mode == "setup" && !opt.values.count("-i")) || (mode == "report" && !opt.values.count("-o")) ||
        (mode != "setup" && mode != "snapshot" && mode != "report"))
        return ube::usageError("ubeuse", usage);
    int forced = ube::chosenExit("ubeuse", args, 0);
    if (forced) return forced;

    const std::string dir = cacheDir();
    const std::string setupFile = dir + "/setup", snapshots = dir + "/snapshots";
    if (mode == "setup") {
        std::string config;
        if (!ube::readWhole(opt.values["-i"], config) || config.find('<') == std::string::npos) return 2;
        ::mkdir(dir.c_str(), 0755);
        // The result of mkdir is not looked at, since the directory may exist already; one that
        // could not be made shows up here as a failed open.
        return appendLine(setupFile, "exploiter=" + opt.values["-id"] + "\n") ? 0 : 1;
    }
    struct stat st;
    // Only the existence of the set-up file counts; its content is not read.
    if (::stat(setupFile.c_str(), &st) != 0) return 51;
    if (mode == "snapshot") {
        std::string line = ube::utcNow();
        // The line holds the time and then the sorted names, each after a space, and the report
        // splits it the same way.
        for (const auto& n : runningPrograms()) line += " " + n;
        return appendLine(snapshots, line + "\n") ? 0 : 1;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UsageReport scanner=\"ubeuse\" exploiter=\"" +
                      ube::xmlEscape(opt.values["-id"]) + "\" time=\"" + ube::utcNow() + "\">\n";
    // Without a snapshot file the loop does not run, and the report is written with no snapshots
    // in it.
    std::ifstream in(snapshots);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string time, name;
        words >> time;
        xml += "  <Snapshot time=\"" + ube::xmlEscape(time) + "\">\n";
        while (words >> name) xml += "    <Program name=\"" + ube::xmlEscape(name) + "\"/>\n";
        xml += "  </Snapshot>\n";
    }
    xml += "</UsageReport>\n";
    // The snapshots are deleted only after the report is written, so a failed write leaves them
    // for the next report.
    if (!ube::writeResult(opt.values["-o"], xml, opt.zip, ube::slowWriteMs("ubeuse", args))) return 1;
    ::unlink(snapshots.c_str());
    return 0;
}
