// Stand-in of the system's package installer as the toolkit installation
// runs it:
//   pkgadd -n -a <admin file> -d <package directory> -r <response file> <package>
// Every option must be given once, with one package after them; the admin
// and response files must be readable and the package unpacked, as
// <package directory>/<package> holding a file "pkginfo". The options, the
// working directory, both files and the package's files are appended to
// pkgadd.record beside the program. A line goes to standard output and one
// to standard error, like the real installer's messages. The exit code is
// the number in pkgadd.exit beside the program (0 when there is none), or 1
// when a check fails.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ownDirectory() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

bool readWhole(const std::string& path, std::string& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// Every file below dir, as paths relative to top, in name order.
void listFiles(const std::string& top, const std::string& rel, std::vector<std::string>& out) {
    DIR* dir = ::opendir((top + "/" + rel).c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = rel + "/" + name;
        struct stat st {};
        if (::lstat((top + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            listFiles(top, path, out);
        else
            out.push_back(path);
    }
}

int fail(const char* why) {
    std::fprintf(stderr, "pkgadd: ERROR: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    bool nonInteractive = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string option = argv[i];
        if (option == "-n") {
            nonInteractive = true;
        } else if ((option == "-a" || option == "-d" || option == "-r") && i + 1 < argc && !options.count(option)) {
            options[option] = argv[++i];
        } else {
            return fail("unknown or repeated option");
        }
    }
    if (!nonInteractive || options.size() != 3 || i != argc - 1) return fail("usage: pkgadd -n -a admin -d dir -r response pkg");
    const std::string package = argv[i];
    std::string admin, response, pkginfo;
    if (!readWhole(options["-a"], admin)) return fail("cannot read the admin file");
    if (!readWhole(options["-r"], response)) return fail("cannot read the response file");
    if (!readWhole(options["-d"] + "/" + package + "/pkginfo", pkginfo)) return fail("package not found");

    std::ostringstream record;
    record << "options:";
    for (int k = 1; k < argc; ++k) record << " " << argv[k];
    char cwd[PATH_MAX] = "";
    record << "\ncwd: " << (::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "") << "\n";
    record << "admin:\n" << admin << "response:\n" << response;
    std::vector<std::string> files;
    listFiles(options["-d"], package, files);
    for (const std::string& f : files) record << "file: " << f << "\n";
    std::ofstream(ownDirectory() + "/pkgadd.record", std::ios::app) << record.str();

    std::printf("Installation of <%s> was successful.\n", package.c_str());
    std::fprintf(stderr, "pkgadd: %zu files of %s checked\n", files.size(), package.c_str());
    int code = 0;
    std::ifstream(ownDirectory() + "/pkgadd.exit") >> code;
    return code;
}
