// A recording stand-in for the programs the deployment tool runs (the agent
// qamagent, the scanner installer ubesetup, the software distribution's
// wdvxlvar), copied into a test's tree under the program's name. Files
// beside the copy:
//   stub.codes    lines "<first argument> <exit code>": the code of a call
//   stub.output   when present, written to standard output
//   stub.running  (qamagent) present while the agent counts as running
// Without a code of its own, qamagent answers "-g" with 0 (12 when it
// runs already), "-e" with 5 (6 when it was not running) and anything else
// with 0; every other program exits 0.
//
// Each call appends one block to the file that QAM_STUB_RECORD names (else
// stub.record beside the copy), in one write:
//   call <program name>
//   arg <argument>            one line per argument
//   cwd <working directory>
//   env <NAME>=<value>        for each set variable named in QAM_STUB_ENV
//                             (default PATH, LD_LIBRARY_PATH, LIBPATH,
//                             SHLIB_PATH, VEXIL_INI_SECTION)
//   end
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// This copy's path, wherever PATH found it.
std::string ownPath() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./stub");
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool codeFor(const std::string& dir, const std::string& option, int& code) {
    std::ifstream codes(dir + "/stub.codes");
    std::string name;
    int value = 0;
    while (codes >> name >> value) {
        if (name == option) {
            code = value;
            return true;
        }
    }
    return false;
}

void record(const std::string& dir, const std::string& name, int argc, char** argv) {
    std::ostringstream block;
    block << "call " << name << "\n";
    for (int i = 1; i < argc; ++i) block << "arg " << argv[i] << "\n";
    char cwd[PATH_MAX] = "";
    block << "cwd " << (::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "") << "\n";
    const char* selected = std::getenv("QAM_STUB_ENV");
    std::istringstream names(selected != nullptr ? selected : "PATH,LD_LIBRARY_PATH,LIBPATH,SHLIB_PATH,VEXIL_INI_SECTION");
    for (std::string var; std::getline(names, var, ',');)
        if (const char* value = std::getenv(var.c_str()); value != nullptr) block << "env " << var << "=" << value << "\n";
    block << "end\n";
    const char* target = std::getenv("QAM_STUB_RECORD");
    const std::string path = target != nullptr && *target != '\0' ? std::string(target) : dir + "/stub.record";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = block.str();
    if (::write(fd, text.data(), text.size()) < 0) std::perror("stub record");
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string self = ownPath();
    const std::string dir = self.substr(0, self.rfind('/'));
    const std::string name = self.substr(self.rfind('/') + 1);
    record(dir, name, argc, argv);
    const std::string option = argc > 1 ? argv[1] : "";
    if (std::ifstream output(dir + "/stub.output"); output) std::cout << output.rdbuf() << std::flush;
    int code = 0;
    const bool given = codeFor(dir, option, code);
    if (name != "qamagent") return code;
    const std::string running = dir + "/stub.running";
    if (option == "-g") {
        if (given) return code;
        if (exists(running)) return 12;
        std::ofstream(running) << "running\n";
        return 0;
    }
    if (option == "-e") {
        const bool was = exists(running);
        ::unlink(running.c_str());
        return given ? code : was ? 5 : 6;
    }
    return code;
}
