/*
 * Lays out a directory tree like an installed agent's, runs the built program against it and
 * finds, stops or kills the daemon such runs leave behind. The constructor copies the programs and
 * data the options ask for and writes the configuration last; each run then learns of the tree
 * through environment variables. The daemon's pid is not remembered: it is read each time from the
 * lock on the pid file, so stopping and killing act on whichever process holds that lock now.
 */
#include "agent_sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "agent/common/trace/zcd.h"
#include "agent_config.h"
#include "process.h"

namespace qamtest {

namespace {

// The template's text with the changed keys: a key's line is replaced in
// place, or appended; "" drops it.
std::string withKeys(const std::string& text, const std::map<std::string, std::string>& keys) {
    std::istringstream in(text);
    std::string out;
    std::map<std::string, bool> done;
    for (std::string line; std::getline(in, line);) {
        // The first " = " splits the line, so a value may itself hold one. Lines without it pass
        // unchanged.
        const size_t eq = line.find(" = ");
        if (line.empty() || line[0] == '#' || eq == std::string::npos) {
            out += line + "\n";
            continue;
        }
        const auto key = keys.find(line.substr(0, eq));
        if (key == keys.end()) {
            out += line + "\n";
            continue;
        }
        done[key->first] = true;
        // With agentid set to "42", the line "agentid = 0" becomes "agentid = 42" in the same
        // place; with "" nothing is written.
        if (!key->second.empty()) out += key->first + " = " + key->second + "\n";
    }
    // Keys the template lacks follow in the map's sorted order.
    for (const auto& [key, value] : keys)
        if (!done[key] && !value.empty()) out += key + " = " + value + "\n";
    return out;
}

}  // namespace

AgentSandbox::AgentSandbox(const AgentSandboxOptions& options) {
    // Orphans ("-g"'s daemon) become our children, so that they can be reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    installLogProperties(root_, "/opt/qam");
    const std::string catalogue = std::string(QAM_BUILD_DIR) + "/agent/nls/C/qamagt.cat";
    if (exists(catalogue)) writeFile(baseDir() + "/nls/C/qamagt.cat", readFile(catalogue));
    if (options.scanner) installScanner();
    if (options.toolkit) installToolkit();
    if (options.scanDefaults) installScanDefaults();
    // The machine's common-directory file, as the installation leaves it.
    writeFile(root_ / ZCD_CFG_FILE, std::string(ZCD_KEY) + "=" + commonDir() + "\n");
    writeConfig(options);
}

void AgentSandbox::installScanner() const {
    for (const char* program : {"ubecfg", "ubefs", "ubehw", "ubesw", "ubeuse"})
        writeFile(ubeHome() + "/bin/" + program, readFile(std::string(QAM_UBE_STANDIN_BIN) + "/" + program), 0755);
    writeFile(root_ / "/etc/ube/ube.ini", "UBE_HomeDirectory=" + ubeHome() + "\nUBE_Version=2.7.0.2030\n");
}

std::string AgentSandbox::standinToolkit() { return std::string(QAM_BUILD_DIR) + "/brelok"; }

void AgentSandbox::installToolkit() const {
    for (const char* library : {"libhvt7ssl.so", "libhvt7km.so", "libhvt7kjni.so", "libhvt7yrms.so"})
        writeFile(toolkitDir() + "/lib/" + library, readFile(standinToolkit() + "/lib/" + library), 0755);
    writeFile(toolkitDir() + "/brelok_precheck", readFile(standinToolkit() + "/brelok_precheck"), 0755);
}

void AgentSandbox::installScanDefaults() const {
    for (const char* file : {"qam_hw_config_default.xml", "qam_fullhw_config_default.xml"})
        writeFile(dataDir() + "/scanner_default/" + file,
                  readFile(std::string(QAM_BUILD_DIR) + "/standins/ube/scanner_default/" + file), 0644);
}

void AgentSandbox::installProgram() const { writeFile(baseDir() + "/qamagent", readFile(program()), 0755); }

// The body runs before root_ is destroyed, so the pid file's path can still be used to find the
// daemon.
AgentSandbox::~AgentSandbox() { killDaemon(); }

// The keys are applied to the finished text, so an entry there wins over serverPort or
// securityLevel. The options that install files have no effect here.
void AgentSandbox::writeConfig(const AgentSandboxOptions& options) {
    AgentConfig c;
    c.serverPort = options.serverPort;
    c.securityLevel = options.securityLevel;
    c.commonDir = commonDir();
    c.baseDir = baseDir();
    c.dataDir = dataDir();
    c.tempDir = tempDir();
    writeFile(confFile(), withKeys(agentConfigText(c), options.keys), 0600);
}

std::string AgentSandbox::traceFile(bool commandLine) const {
    return commonDir() + "/KWZ/logs/agent/trace/" + (commandLine ? "trace_CLI.log" : "trace.log");
}

std::string AgentSandbox::program() { return QAM_AGENT_PROGRAM; }

std::map<std::string, std::optional<std::string>> AgentSandbox::environment() const {
    return {{"QAM_ROOT", root_.path()}, {"UBE_STANDIN_LOG", ubeLog()}};
}

RunResult AgentSandbox::run(const std::vector<std::string>& args, RunOptions options) const {
    std::vector<std::string> argv{program()};
    argv.insert(argv.end(), args.begin(), args.end());
    // emplace keeps an entry the caller has already set, so a test can override these variables
    // for one run.
    for (const auto& [name, value] : environment()) options.env.emplace(name, value);
    return qamtest::run(argv, options);
}

// F_GETLK takes no lock; it reports a holder that would block a write lock on the whole file
// (start and length are 0). No file, no holder or a failed query gives 0.
pid_t AgentSandbox::daemonPid() const {
    const int fd = ::open(pidFile().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return 0;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const int rc = ::fcntl(fd, F_GETLK, &lock);
    ::close(fd);
    return rc == 0 && lock.l_type != F_UNLCK ? lock.l_pid : 0;
}

bool AgentSandbox::waitGone(pid_t pid, int timeoutMs) {
    const int64_t deadline = monotonicMs() + timeoutMs;
    for (;;) {
        // Tried every round, because an orphan may become our child only while we wait. An
        // unreaped child would still answer signal 0.
        const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid) return true;
        // Not our child: only ESRCH proves it gone, as EPERM means it still exists.
        if (reaped < 0 && errno == ECHILD && ::kill(pid, 0) != 0 && errno == ESRCH) return true;
        if (monotonicMs() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

RunResult AgentSandbox::stopDaemon() const {
    // Read before "-e", since a stopped daemon no longer holds the lock that names it.
    const pid_t pid = daemonPid();
    RunResult r = run({"-e"});
    if (pid > 0) waitGone(pid, 10000);
    return r;
}

void AgentSandbox::killDaemon() {
    const pid_t pid = daemonPid();
    // Signalling pid 0 would kill the test's own process group.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    waitGone(pid, 10000);
}

}  // namespace qamtest
