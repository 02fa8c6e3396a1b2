// Software scanner: "ubesw -zip -c <config> -g <catalogue list> [-e <warnings>]
// -o <output>". Lists the packages installed according to the Debian package
// database; every catalogue named in the list must exist (exit 3 otherwise).
#include "ube_common.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace {

struct Package {
    std::string name, version, arch;
};

// Installed packages of a dpkg status file (stanzas separated by empty lines).
std::vector<Package> installedPackages(const std::string& statusFile) {
    std::vector<Package> out;
    std::ifstream in(statusFile);
    Package cur;
    bool installed = false;
    // Keeps a stanza only if it had an installed status and a name, then clears the state, so that
    // a field missing from the next stanza stays empty instead of keeping this one's value.
    auto flush = [&] {
        if (installed && !cur.name.empty()) out.push_back(cur);
        cur = {};
        installed = false;
    };
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) { flush(); continue; }
        // Returns the text after key when the line starts with it, else null. The pointer leads
        // into line, so its text must be copied before the next getline.
        auto field = [&](const char* key) -> const char* {
            size_t n = std::char_traits<char>::length(key);
            return line.compare(0, n, key) == 0 ? line.c_str() + n : nullptr;
        };
        // The space before "installed" matters: "install ok installed" matches, while "install ok
        // half-installed" and "deinstall ok config-files" do not.
        if (auto name = field("Package: ")) cur.name = name;
        else if (auto version = field("Version: ")) cur.version = version;
        else if (auto arch = field("Architecture: ")) cur.arch = arch;
        else if (auto status = field("Status: "))
            installed = std::string(status).find(" installed") != std::string::npos;
    }
    // The last stanza may end with the file and no empty line; right after an empty line this call
    // finds nothing to add.
    flush();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    ube::scannerStart("ubesw", argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    ube::Options opt;
    if (!ube::parseOptions(args, {"-c", "-g", "-e", "-o"}, opt) || !opt.positional.empty() ||
        !opt.values.count("-c") || !opt.values.count("-g") || !opt.values.count("-o"))
        return ube::usageError("ubesw", "-zip -c <config> -g <catalogue list> [-e <warnings>] -o <output>");
    int forced = ube::chosenExit("ubesw", args, 0);
    if (forced) return forced;
    std::string config;
    if (!ube::readWhole(opt.values["-c"], config) || config.find('<') == std::string::npos) return 2;

    std::ifstream list(opt.values["-g"]);
    if (!list) return 3;
    std::vector<std::string> catalogues;
    for (std::string line; std::getline(list, line);) {
        if (line.empty()) continue;
        // stat follows symbolic links, so a link to a regular file passes, while a directory ends
        // the scan with 3.
        struct stat st;
        if (::stat(line.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 3;
        catalogues.push_back(line);
    }

    const char* statusFile = std::getenv("UBE_STANDIN_DPKG_STATUS");
    // An unset or empty variable selects the system's database. A file that cannot be opened
    // yields no packages, and the scan still goes on.
    auto packages = installedPackages(statusFile && *statusFile ? statusFile : "/var/lib/dpkg/status");
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<SoftwareScan scanner=\"ubesw\" time=\"" + ube::utcNow() + "\">\n";
    for (const auto& c : catalogues) xml += "  <Catalog path=\"" + ube::xmlEscape(c) + "\"/>\n";
    for (const auto& p : packages)
        xml += "  <Package name=\"" + ube::xmlEscape(p.name) + "\" version=\"" + ube::xmlEscape(p.version) +
               "\" arch=\"" + ube::xmlEscape(p.arch) + "\"/>\n";
    xml += "</SoftwareScan>\n";
    // The warnings go first and are not zipped; if they cannot be written, the scan ends with 1
    // before the result is attempted.
    if (opt.values.count("-e") &&
        !ube::writeResult(opt.values["-e"], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Warnings/>\n", false))
        return 1;
    return ube::writeResult(opt.values["-o"], xml, opt.zip, ube::slowWriteMs("ubesw", args)) ? 0 : 1;
}
