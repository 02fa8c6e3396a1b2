// Stand-in of the software distribution's variable query:
//   wdvxlvar -g <name>
// prints the value that the file vexil.ini beside the program gives for
// <name> in the section named by the environment variable VEXIL_INI_SECTION,
// as it stands and followed by a newline, and exits 0. A missing file,
// section or name, an unset VEXIL_INI_SECTION or another command line exit 1.
//
// vexil.ini holds "[section]" lines, each followed by "name=value" lines.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The directory of this program, wherever PATH found it.
std::string ownDirectory() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
    const char* section = std::getenv("VEXIL_INI_SECTION");
    if (argc != 3 || std::strcmp(argv[1], "-g") != 0 || section == nullptr) {
        std::fprintf(stderr, "usage: VEXIL_INI_SECTION=<section> wdvxlvar -g <name>\n");
        return 1;
    }
    std::ifstream file(ownDirectory() + "/vexil.ini");
    const std::string header = std::string("[") + section + "]";
    const std::string prefix = std::string(argv[2]) + "=";
    bool inSection = false;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.front() == '[') {
            inSection = line == header;
        } else if (inSection && line.compare(0, prefix.size(), prefix) == 0) {
            std::printf("%s\n", line.c_str() + prefix.size());
            return 0;
        }
    }
    std::fprintf(stderr, "wdvxlvar: no %s in section %s\n", argv[2], section);
    return 1;
}
