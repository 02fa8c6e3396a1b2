// A stand-in for the agent program in tests of what runs it (the boot
// script, the start and stop of an installation). Copied into a test's
// installation directory as "qamagent", it reads what to do from files
// beside itself:
//   stub.codes    lines "<option> <exit code>"; an option not listed exits 0
//   stub.daemon   when present, "-g" leaves a daemon behind (its pid in stub.pid)
//   stub.stubborn when present, "-e" does not stop that daemon
// Every run appends its arguments to stub.log. A daemon ends on SIGTERM, and
// after a minute in any case, so none outlives its test.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string dirOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

int codeFor(const std::string& dir, const std::string& option) {
    std::ifstream codes(dir + "/stub.codes");
    std::string name;
    int code = 0;
    while (codes >> name >> code)
        if (name == option) return code;
    return 0;
}

// Returns once the daemon has recorded its pid, as the agent's start returns
// once its daemon has reported.
void becomeDaemon(const std::string& dir) {
    ::unlink((dir + "/stub.pid").c_str());
    const pid_t pid = ::fork();
    if (pid != 0) {
        for (int i = 0; i < 500 && !exists(dir + "/stub.pid"); ++i) ::usleep(10000);
        return;
    }
    ::setsid();
    const int devNull = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(devNull, fd);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    std::ofstream(dir + "/stub.pid.tmp") << ::getpid() << "\n";
    ::rename((dir + "/stub.pid.tmp").c_str(), (dir + "/stub.pid").c_str());
    ::alarm(60);
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = dirOf(argv[0]);
    std::ostringstream line;
    for (int i = 1; i < argc; ++i) line << (i > 1 ? " " : "") << argv[i];
    std::ofstream(dir + "/stub.log", std::ios::app) << line.str() << "\n";
    const std::string option = argc > 1 ? argv[1] : "";
    const int code = codeFor(dir, option);
    if (option == "-g" && code == 0 && exists(dir + "/stub.daemon")) becomeDaemon(dir);
    if (option == "-e" && !exists(dir + "/stub.stubborn")) {
        std::ifstream pidFile(dir + "/stub.pid");
        pid_t pid = 0;
        if (pidFile >> pid && pid > 0) ::kill(pid, SIGTERM);
    }
    return code;
}
