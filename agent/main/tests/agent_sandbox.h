// A QAM_ROOT sandbox for the agent's tests: an installed agent's files as the
// deployment tool leaves them (etc/qamagent.ini with the base, data, common
// log and temporary directories inside the sandbox; etc/qamlog.properties
// linked to the repository's default; the compiled message catalogue under
// the base directory; the machine's common-directory file naming the
// sandbox's common log directory), and runs of the built qamagent inside it.
//
// The sandbox makes the test process the reaper of its orphans, so a daemon
// that "-g" detached can be waited for; whatever daemon still holds the
// sandbox's lock when it goes away is killed and reaped.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "qamtest.h"

namespace qamtest {

struct AgentSandboxOptions {
    int serverPort = 9988;
    int securityLevel = 0;
    // Keys written after the template's, replacing its lines ("" removes a key).
    std::map<std::string, std::string> keys;
    // The stand-in scanner component registered in etc/ube/ube.ini, its
    // programs copied under opt/ube/bin (the daemon does not start without
    // a registered scanner).
    bool scanner = true;
    // The stand-in toolkit (its libraries and prerequisite script) copied
    // into the toolkit directory, as the installation puts the real one
    // there (the daemon makes its crypto context from it at every level,
    // and the hardware scan's digests use it).
    bool toolkit = true;
    // What the deployment tool installs for the scans to run: the default
    // hardware configurations in the data directory's scanner_default.
    bool scanDefaults = false;
};

class AgentSandbox {
public:
    explicit AgentSandbox(const AgentSandboxOptions& options = {});
    ~AgentSandbox();
    AgentSandbox(const AgentSandbox&) = delete;
    AgentSandbox& operator=(const AgentSandbox&) = delete;

    const QamRoot& root() const { return root_; }
    // Real paths of the installed agent's directories and files.
    std::string baseDir() const { return root_ / "/opt/qam"; }
    std::string dataDir() const { return root_ / "/var/qam/data"; }
    std::string commonDir() const { return root_ / "/var/common"; }
    std::string tempDir() const { return root_ / "/tmp/varq"; }
    std::string confFile() const { return root_ / "/etc/qamagent.ini"; }
    std::string socketPath() const { return dataDir() + "/clisock"; }
    std::string pidFile() const { return dataDir() + "/.agentpid.dat"; }
    // The scanner component's home, and the log where its stand-in programs
    // record their calls (UBE_STANDIN_LOG of every run).
    std::string ubeHome() const { return root_ / "/opt/ube"; }
    std::string ubeLog() const { return root_ / "/ube-calls.log"; }
    // The toolkit directory (brelokDir) and the build's stand-in toolkit.
    std::string toolkitDir() const { return baseDir() + "/brelok"; }
    static std::string standinToolkit();
    void installToolkit() const;
    // Copies the built qamagent to <base dir>/qamagent, where the programs
    // that stop and start an installed agent look for it.
    void installProgram() const;
    // The daemon's trace file (trace.log) and the command line's (trace_CLI.log).
    std::string traceFile(bool commandLine = false) const;

    // Writes etc/qamagent.ini again with the changed keys.
    void writeConfig(const AgentSandboxOptions& options);

    // Runs the built qamagent with args, QAM_ROOT set to the sandbox.
    RunResult run(const std::vector<std::string>& args, RunOptions options = {}) const;
    // The program's path and the environment changes of a run.
    static std::string program();
    std::map<std::string, std::optional<std::string>> environment() const;

    // The process holding the daemon's lock, 0 when none.
    pid_t daemonPid() const;
    // Waits until pid has ended (reaping it when it is ours): false after timeoutMs.
    static bool waitGone(pid_t pid, int timeoutMs);
    // Kills the daemon (SIGKILL) and waits until it has gone.
    void killDaemon();
    // "-e", then waits until the daemon that ran has gone: the run's result.
    RunResult stopDaemon() const;

private:
    void installScanner() const;
    void installScanDefaults() const;
    QamRoot root_;
};

}  // namespace qamtest
