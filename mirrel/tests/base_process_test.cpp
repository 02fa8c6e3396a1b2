// Child processes through the utility layer: real fork and exec of system
// programs, and what the child inherits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cxplatform.h"
#include "qamtest.h"

namespace {

struct Outcome {
    CxProcessStatus status;
    pid_t pidAfterWait;
};

// Starts argv[0] and waits for it to end.
Outcome runToEnd(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    CxProcess child{-1};
    const CxResult started = CxProcessCreate(&child, argv[0], argv.data());
    EXPECT_EQ(started.status, '-') << args[0] << " code " << started.code;
    EXPECT_GT(child.pid, 0);
    Outcome out{};
    const CxResult waited = CxProcessWaitFor(&child, &out.status, 1);
    EXPECT_EQ(waited.status, '-') << args[0] << " code " << waited.code;
    out.pidAfterWait = child.pid;
    EXPECT_EQ(CxProcessRelease(&child).status, '-');
    return out;
}

TEST(CxProcess, ExitCodesAndSignalsOfRealChildren) {
    const struct {
        std::vector<std::string> argv;
        int exitCode;
        int signal;  // 0: the child exits
    } cases[] = {
        {{"/bin/true"}, 0, 0},
        {{"/bin/false"}, 1, 0},
        {{"/bin/sh", "-c", "exit 42"}, 42, 0},
        {{"/bin/sh", "-c", "kill -TERM $$"}, 0, SIGTERM},
        {{"/nonexistent/program"}, CX_PROCESS_EXEC_FAILED, 0},
        {{"/etc/passwd"}, CX_PROCESS_EXEC_FAILED, 0},
    };
    for (const auto& c : cases) {
        const Outcome out = runToEnd(c.argv);
        EXPECT_EQ(out.status.finished, 1) << c.argv[0];
        EXPECT_EQ(out.status.signalled, c.signal != 0 ? 1 : 0) << c.argv.back();
        EXPECT_EQ(out.status.signal, c.signal) << c.argv.back();
        EXPECT_EQ(out.status.exitCode, c.exitCode) << c.argv.back();
        EXPECT_EQ(out.pidAfterWait, -1) << "a reaped child is never waited for again";
    }
}

TEST(CxProcess, ArgumentsArePassedUnchangedWithoutAShell) {
    qamtest::TempTree tree;
    const std::string out = tree / "out";
    // $1 is "a b;c": one argument, not split and not run as a command.
    const Outcome o = runToEnd({"/bin/sh", "-c", "printf '%s|%s' \"$0\" \"$1\" > \"$2\"", "zero", "a b;c", out});
    EXPECT_EQ(o.status.exitCode, 0);
    EXPECT_EQ(qamtest::readFile(out), "zero|a b;c");
}

std::string procField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
    return "";
}

std::string linkOf(const std::string& path) {
    char buf[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

// Whether the child has ended, without reaping it.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Kills and reaps a child that is still there when the test ends, on every
// path out of it (a failed assertion included).
class ChildReaper {
public:
    explicit ChildReaper(pid_t pid) : pid_(pid) {}
    ~ChildReaper() {
        if (waitpid(pid_, nullptr, WNOHANG) != 0) return;  // reaped already (or reaped now)
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

private:
    pid_t pid_;
};

// Restores a signal's disposition and the thread's mask after the test.
class SignalState {
public:
    SignalState() {
        sigaction(SIGUSR1, nullptr, &usr1_);
        pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
    }
    ~SignalState() {
        sigaction(SIGUSR1, &usr1_, nullptr);
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }

private:
    struct sigaction usr1_ {};
    sigset_t mask_{};
};

TEST(CxProcess, ChildStartsCleanAndParentStateIsKept) {
    const SignalState restore;
    signal(SIGUSR1, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    sigset_t parentBefore;
    pthread_sigmask(SIG_SETMASK, nullptr, &parentBefore);
    // A descriptor opened without close-on-exec, as a careless library would.
    qamtest::TempTree tree;
    const std::string marker = tree.write("leak-marker", "");
    const int leaky = open(marker.c_str(), O_RDONLY);
    ASSERT_GE(leaky, 0);
    ASSERT_EQ(linkOf("/proc/self/fd/" + std::to_string(leaky)), marker) << "the check below could not fail";

    // The child is killed at the end, so it may sleep far longer than any
    // run of this test takes, however loaded the machine is.
    char path[] = "/bin/sleep";
    char arg[] = "100000";
    char* argv[] = {path, arg, nullptr};
    CxProcess child{-1};
    ASSERT_EQ(CxProcessCreate(&child, path, argv).status, '-');
    const ChildReaper reaper(child.pid);
    const pid_t pid = child.pid;
    close(leaky);

    sigset_t parentAfter;
    pthread_sigmask(SIG_SETMASK, nullptr, &parentAfter);
    EXPECT_EQ(sigismember(&parentAfter, SIGUSR2), 1);
    EXPECT_EQ(sigismember(&parentAfter, SIGTERM), sigismember(&parentBefore, SIGTERM));

    // Wait until the child runs the new program, then look at it from outside.
    // No time bound: on a loaded machine the exec may take any time, and a
    // child that never gets there ends (exit status 127), which ends the wait.
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    char* real = realpath("/bin/sleep", nullptr);
    ASSERT_NE(real, nullptr);
    const std::string sleepBinary(real);
    free(real);
    while (linkOf(exe) != sleepBinary && !hasEnded(pid)) usleep(1000);
    ASSERT_EQ(linkOf(exe), sleepBinary);

    EXPECT_EQ(procField(pid, "SigBlk"), "\t0000000000000000");
    EXPECT_EQ(procField(pid, "SigIgn"), "\t0000000000000000");
    // The program may have opened files of its own by now (locale data), so
    // only the standard descriptors and the parent's descriptor are checked.
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(linkOf(fdDir + std::to_string(fd)), "/dev/null") << fd;
    for (int fd = 3; fd < 256; ++fd) EXPECT_NE(linkOf(fdDir + std::to_string(fd)), marker) << fd;

    // A wait that does not block reports a running child as not finished.
    CxProcessStatus status{};
    ASSERT_EQ(CxProcessWaitFor(&child, &status, 0).status, '-');
    EXPECT_EQ(status.finished, 0);
    EXPECT_EQ(child.pid, pid);

    kill(pid, SIGKILL);
    ASSERT_EQ(CxProcessWaitFor(&child, &status, 1).status, '-');
    EXPECT_EQ(status.finished, 1);
    EXPECT_EQ(status.signalled, 1);
    EXPECT_EQ(status.signal, SIGKILL);
}

TEST(CxProcess, EnvironmentIdAndWorkingDirectory) {
    EXPECT_EQ(CxProcessGetEnv(nullptr), nullptr);
    qamtest::ScopedEnv env("CX_PROCESS_TEST_VAR", "value");
    EXPECT_STREQ(CxProcessGetEnv("CX_PROCESS_TEST_VAR"), "value");
    env.unset("CX_PROCESS_TEST_VAR");
    EXPECT_EQ(CxProcessGetEnv("CX_PROCESS_TEST_VAR"), nullptr);
    EXPECT_EQ(CxProcessGetCurrentID(), static_cast<int64_t>(getpid()));

    char cwd[PATH_MAX];
    ASSERT_EQ(CxProcessGetCwd(cwd, sizeof cwd).status, '-');
    char* expected = getcwd(nullptr, 0);
    EXPECT_STREQ(cwd, expected);
    free(expected);
    if (std::string(cwd).size() < 2) GTEST_SKIP() << "the root fits any buffer";
    char tiny[2] = {'x', 'x'};
    const CxResult r = CxProcessGetCwd(tiny, sizeof tiny);
    EXPECT_EQ(r.status, 'p');
    EXPECT_EQ(r.code, ERANGE);
    EXPECT_EQ(tiny[0], '\0');
}

}  // namespace
