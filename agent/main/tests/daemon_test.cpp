// The built qamagent as a daemon: start, the one-daemon lock, stop by "-e"
// and SIGTERM, its descriptors and environment, and recovery after a crash.
#include <fcntl.h>
#include <signal.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>

#include "agent_sandbox.h"
#include "process.h"

namespace {

using qamtest::AgentSandbox;
using qamtest::RunResult;

// readlink does not terminate what it writes, so the length comes from its result. A failure gives
// an empty string, which then fails the caller's comparison instead of stopping the test.
std::string linkTarget(const std::string& path) {
    char buf[PATH_MAX] = {};
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// One variable of a process's environment; nullopt when it is not set.
std::optional<std::string> environOf(pid_t pid, const std::string& name) {
    // The kernel shows the environment the process was given at exec here; a later setenv inside
    // it does not appear. A value found this way was therefore in place before the program image
    // started.
    const std::string env = qamtest::readFile("/proc/" + std::to_string(pid) + "/environ");
    size_t start = 0;
    while (start < env.size()) {
        const size_t end = env.find('\0', start);
        // For a last entry without its NUL, end is npos and the huge count is clamped to the rest
        // of the text.
        const std::string entry = env.substr(start, end - start);
        // Comparing the "=" as well keeps a longer name with the same beginning from matching. A
        // variable set to nothing gives "", distinct from nullopt.
        if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
        // Without this break, npos + 1 would wrap to 0 and the loop would start over for ever.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

// The text may stand anywhere in standard output; standard error is only printed when the exit
// code differs. Both checks let the test go on, so a daemon started earlier can still be stopped.
void expectRun(const RunResult& r, int code, const std::string& text) {
    EXPECT_EQ(r.exitCode, code) << r.out << r.err;
    EXPECT_NE(r.out.find(text), std::string::npos) << "output: " << r.out;
}

TEST(AgentDaemon, StartsOncePerHostAndStops) {
    AgentSandbox box;
    expectRun(box.run({"-e"}), 6, "VIVAR007W - qamagent is not running and cannot be stopped.\n");
    expectRun(box.run({"-g"}), 0, "VIVAR001I Agent started successfully.\n");
    const pid_t first = box.daemonPid();
    ASSERT_GT(first, 0);
    EXPECT_EQ(qamtest::modeOf(box.socketPath()), 0600);

    // A second start and the boot-link options leave the running daemon alone.
    expectRun(box.run({"-g"}), 12, "VIVAR006W - qamagent is already running.\n");
    expectRun(box.run({"-i"}), 12, "VIVAR006W - qamagent is already running.\n");
    expectRun(box.run({"-r"}), 12, "VIVAR006W - qamagent is already running.\n");
    // The same pid shows that none of the refused commands replaced the daemon.
    EXPECT_EQ(box.daemonPid(), first);
    expectRun(box.run({"-reload"}), 0, "VIVAR010I The command has successfully executed.\n");

    // A successful stop exits with 5, not 0; 6 means there was nothing to stop.
    expectRun(box.stopDaemon(), 5, "VIVAR003I Agent has been stopped successfully.\n");
    EXPECT_EQ(box.daemonPid(), 0);
    expectRun(box.run({"-e"}), 6, "VIVAR007W - qamagent is not running and cannot be stopped.\n");
}

TEST(AgentDaemon, DaemonThatCannotOpenItsChannelReportsItsFailure) {
    AgentSandbox box;
    // A data directory whose socket path does not fit sun_path: refused, not cut.
    qamtest::AgentSandboxOptions options;
    // "/var/", 100 letters and "/clisock" make 113 characters even before the sandbox root, more
    // than the 108 bytes of sun_path on Linux.
    const std::string dataDir = box.root() / ("/var/" + std::string(100, 'd'));
    options.keys["agent_base_data_dir"] = dataDir;
    box.writeConfig(options);
    expectRun(box.run({"-g"}), 2, "VIVAR016E - An error occurred starting the agent.\n");
    expectRun(box.run({"-e"}), 4, "VIVAR014E - The command cannot be run.\n");
    EXPECT_FALSE(qamtest::exists(dataDir + "/clisock"));
    // The first 107 characters, leaving one byte for the terminator: the name that a truncating
    // copy would have bound.
    const std::string cut = (dataDir + "/clisock").substr(0, sizeof(sockaddr_un::sun_path) - 1);
    EXPECT_FALSE(qamtest::exists(cut));
}

TEST(AgentDaemon, RunsDetachedOnDevNull) {
    AgentSandbox box;
    ASSERT_EQ(box.run({"-g"}).exitCode, 0);
    const pid_t pid = box.daemonPid();
    ASSERT_GT(pid, 0);
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(linkTarget(proc + "/fd/" + std::to_string(fd)), "/dev/null") << fd;
    // A process whose session id is its own pid leads its session, so it no longer belongs to the
    // one it was started from.
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_EQ(qamtest::readFile(proc + "/comm"), "qamagent\n");
    EXPECT_EQ(box.stopDaemon().exitCode, 5);
}

TEST(AgentDaemon, LibraryPathStartsWithTheToolkit) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string suffix;  // after the toolkit's directory
    };
    // "set" expects the toolkit's directory followed by ":/usr/local/lib:/opt/x". The other two
    // expect no trailing colon, because the loader reads an empty element as the current
    // directory.
    const Case cases[] = {
        {"set", std::string("/usr/local/lib:/opt/x"), ":/usr/local/lib:/opt/x"},
        {"empty", std::string(""), ""},
        {"unset", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentSandbox box;
        qamtest::RunOptions options;
        options.env["LD_LIBRARY_PATH"] = c.before;
        ASSERT_EQ(box.run({"-g"}, options).exitCode, 0);
        const pid_t pid = box.daemonPid();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(environOf(pid, "LD_LIBRARY_PATH"), box.baseDir() + "/brelok/lib" + c.suffix);
        EXPECT_EQ(box.stopDaemon().exitCode, 5);
    }
}

TEST(AgentDaemon, KilledDaemonDoesNotBlockTheNextStart) {
    AgentSandbox box;
    ASSERT_EQ(box.run({"-g"}).exitCode, 0);
    box.killDaemon();
    // Its lock file and socket stay behind.
    ASSERT_TRUE(qamtest::exists(box.pidFile()));
    // Both leftovers are required: without them the following commands would only meet an ordinary
    // stopped agent.
    ASSERT_TRUE(qamtest::exists(box.socketPath()));
    expectRun(box.run({"-e"}), 6, "VIVAR007W");
    expectRun(box.run({"-reload"}), 6, "VIVAR012W - The command cannot be run because the agent is not running");
    expectRun(box.run({"-g"}), 0, "VIVAR001I");
    EXPECT_GT(box.daemonPid(), 0);
    // The answered request shows that the new daemon serves its socket although the old file was
    // in the way.
    expectRun(box.run({"-reload"}), 0, "VIVAR010I");
    EXPECT_EQ(box.stopDaemon().exitCode, 5);
}

TEST(AgentDaemon, SigtermStopsTheForegroundService) {
    AgentSandbox box;
    std::vector<std::string> argv{AgentSandbox::program(), "-f"};
    // With "-f" the spawned process is itself the service, so its pid can be compared with the
    // daemon's and waited for as a child.
    const pid_t pid = qamtest::spawnInOwnGroup(argv, qamtest::mergedEnvironment(box.environment()), "", -1, -1, -1);
    ASSERT_GT(pid, 0);
    // Serving once a request is answered.
    bool serving = false;
    // At most 200 pauses of 25 ms, 5 seconds plus the time of the runs. The reload is only tried
    // once the pid matches.
    for (int i = 0; i < 200 && !serving; ++i) {
        serving = box.daemonPid() == pid && box.run({"-reload"}).exitCode == 0;
        if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Not an ASSERT, so that the child is still signalled and reaped when it never served.
    EXPECT_TRUE(serving);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Death by the signal's default action would fail here; the service has to catch SIGTERM and
    // exit by itself with 20.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 20);
    EXPECT_EQ(box.daemonPid(), 0);
}

TEST(AgentDaemon, SighupAppliesTheTraceLevel) {
    AgentSandbox box;
    ASSERT_EQ(box.run({"-g"}).exitCode, 0);
    const pid_t pid = box.daemonPid();
    ASSERT_GT(pid, 0);
    qamtest::AgentSandboxOptions changed;
    changed.keys["trace_level"] = "MAX";
    // The new level must be in the file before SIGHUP is sent, since the signal is what makes the
    // daemon read it.
    box.writeConfig(changed);
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    // The listener traces each wake-up at the highest level once the reload
    // applied it; a SIGCHLD (nothing to reap) wakes it again.
    bool traced = false;
    for (int i = 0; i < 200 && !traced; ++i) {
        traced = qamtest::readFile(box.traceFile()).find("Signals listener thread woken up") != std::string::npos;
        if (!traced) {
            ::kill(pid, SIGCHLD);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    EXPECT_TRUE(traced);
    EXPECT_EQ(box.stopDaemon().exitCode, 5);
}

}  // namespace
