/*
 * Runs real shell children through the process layer and checks what comes back: results, exit
 * values, pipes, environment and leftover processes. ChildProcesses brings the layer up before a
 * test and down after it, then checks that the test process has no child left. A child's status
 * arrives by one of two paths: a SignalListener calls zor_child_exited on SIGCHLD, or the caller
 * passes ZOR_WAIT_PID and waits by itself. Tests that run children to completion with flags 0
 * therefore create a listener first. Argument splitting, environment helpers and single-process
 * probes are tested at the end without the fixture.
 */
#include "agent/common/utility/unix/common/system_unix_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent/common/utility/directories.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/spawn.h"
#include "agent/common/utility/system.h"
#include "process.h"
#include "qamtest.h"

namespace {

// The daemon's arrangement: SIGCHLD taken by one listener thread, which does
// nothing but call the reaper.
class SignalListener : public qamtest::SigchldListener {
public:
    SignalListener() : qamtest::SigchldListener([] { zor_child_exited(); }) {}
};

// A listener is a local of the test body, so it is already destroyed when TearDown runs.
class ChildProcesses : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(zor_system_init(), 0); }
    // ShutdownWakesWaitersAndSparesWaitpidCallers has already shut the layer down when it gets
    // here, so a second shutdown must be harmless. waitpid gives 0 for a child still running and a
    // pid for a zombie; -1 means no child is left.
    void TearDown() override {
        zor_system_shutdown();
        // Nothing the test started is left behind, not even as a zombie.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    }
    qamtest::TempTree tree;
};

// A zombie keeps its /proc entry, so this turns true once the child has been reaped, not when it
// merely exits.
bool procGone(pid_t pid) {
    struct stat st;
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0;
}

// Waits up to 10 s for a condition.
template <class F>
bool eventually(F condition) {
    // The condition is tried before the first sleep, so one that already holds costs no delay.
    // Time spent inside the condition comes on top of the 1000 sleeps of 10 ms.
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The shell creates the file before echo fills it, so a read can find it missing or empty. Both
// count as not yet: stoi throws on empty text and the poll goes on. If no pid ever appears the
// result is not positive, which callers must check.
pid_t readPid(const std::string& path) {
    pid_t pid = 0;
    eventually([&] {
        try {
            pid = std::stoi(qamtest::readFile(path));
            return pid > 0;
        } catch (...) {
            return false;
        }
    });
    return pid;
}

// A result of 1 means the child exited by itself and exitValue is its exit code. A result of 0
// means it was killed or never started, and exitValue is a signal number, SIGKILL for a program
// that could not be started.
struct Outcome {
    const char* command;
    int flags;
    int result;
    int exitValue;
};

// The same table through the SIGCHLD path and through the caller's own waitpid.
TEST_F(ChildProcesses, ExitCodesSignalsAndMissingPrograms) {
    SignalListener listener;
    const Outcome rows[] = {
        {"exit 3", 0, 1, 3},
        {"kill -TERM $$", 0, 0, SIGTERM},
        {"kill -STOP $$", 0, 0, SIGKILL},  // a stopped child is killed
        {"/nonexistent/program -x", ZOR_SPLIT_ARGS, 0, SIGKILL},
        {"   ", ZOR_SPLIT_ARGS, 0, SIGKILL},
        {"/bin/sh -c 'exit 7'", ZOR_SPLIT_ARGS, 1, 7},
    };
    // The listener stays active in the ZOR_WAIT_PID pass too, so the reaper runs on those
    // children's SIGCHLD and must not take a status the caller is waiting for.
    for (const int wait : {0, ZOR_WAIT_PID}) {
        for (const Outcome& row : rows) {
            // No row expects -100, so an exit value that was never stored shows up as a mismatch.
            int exitValue = -100;
            EXPECT_EQ(zor_system(0, row.command, nullptr, row.flags | wait, &exitValue), row.result)
                << row.command << " wait " << wait;
            EXPECT_EQ(exitValue, row.exitValue) << row.command << " wait " << wait;
        }
    }
}

TEST_F(ChildProcesses, CallerWaitingWithWaitpidNeedsNoListener) {
    int exitValue = -1;
    EXPECT_EQ(zor_system(0, "exit 42", nullptr, ZOR_WAIT_PID, &exitValue), 1);
    EXPECT_EQ(exitValue, 42);
    EXPECT_EQ(zor_system(0, nullptr, nullptr, ZOR_WAIT_PID, &exitValue), 0);
}

TEST_F(ChildProcesses, ChildStartsCleanInItsDirectory) {
    // A descriptor of ours without close-on-exec, and standard streams that
    // are not /dev/null: the child gets neither.
    zor::UniqueFd leaked(::fcntl(2, F_DUPFD, 60));
    // F_DUPFD returns the lowest free descriptor from 60 up, with close-on-exec clear, so a plain
    // exec would pass it on.
    ASSERT_GE(leaked.get(), 60);
    const std::string dir = tree.mkdirs("work");
    // Prints one line per open descriptor, its number and its target, such as "0 /dev/null". The
    // file name out is relative, so finding it under dir also proves the working directory.
    const std::string script =
        "pwd > out; for f in /proc/$$/fd/*; do echo ${f##*/} $(readlink $f); done >> out; echo visible";
    int exitValue = -1;
    ASSERT_EQ(zor_system(0, script.c_str(), dir.c_str(), ZOR_WAIT_PID, &exitValue), 1);
    EXPECT_EQ(exitValue, 0);
    const std::string out = qamtest::readFile(dir + "/out");
    EXPECT_EQ(out.substr(0, out.find('\n')), dir);
    // Descriptor 1 is not checked, because the loop's own redirection points it at the out file
    // while the list is made.
    EXPECT_NE(out.find("\n0 /dev/null\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n2 /dev/null\n"), std::string::npos) << out;
    // The newline before and the space after match the whole number, so 60 is not found inside 160
    // or 601.
    EXPECT_EQ(out.find("\n" + std::to_string(leaked.get()) + " "), std::string::npos) << out;
}

TEST_F(ChildProcesses, ScannerDirectoryDecidesTheLibraryPath) {
    const std::string out = tree / "ld";
    // The scanner path stands in a shell comment: it does not run, but it is part of the command
    // text. The three runs use the same text and differ in UBEcfgDir alone; the library path
    // changes when the text contains that directory.
    const std::string command = "echo \"${LD_LIBRARY_PATH-unset}\" > " + out + " # /opt/ube/bin/scan";
    const qamtest::ScopedEnv env("LD_LIBRARY_PATH", "/keep");
    UBEcfgDir[0] = '\0';
    int exitValue = -1;
    ASSERT_EQ(zor_system(0, command.c_str(), nullptr, ZOR_WAIT_PID, &exitValue), 1);
    EXPECT_EQ(qamtest::readFile(out), "/keep\n");  // no scanner: left as it is
    std::strcpy(UBEcfgDir, "/opt/ube/bin");
    ASSERT_EQ(zor_system(0, command.c_str(), nullptr, ZOR_WAIT_PID, &exitValue), 1);
    EXPECT_EQ(qamtest::readFile(out), "/opt/ube/bin\n");
    std::strcpy(UBEcfgDir, "/opt/other/bin");
    ASSERT_EQ(zor_system(0, command.c_str(), nullptr, ZOR_WAIT_PID, &exitValue), 1);
    EXPECT_EQ(qamtest::readFile(out), "/keep\n");
    // UBEcfgDir is global and outlives the test, so it is emptied again for the tests that follow.
    UBEcfgDir[0] = '\0';
}

TEST_F(ChildProcesses, DetachedChildReturnsAtOnceAndIsReaped) {
    SignalListener listener;
    const std::string pidFile = tree / "pid";
    const std::string command = "echo $$ > " + pidFile + "; read x < " + (tree / "fifo") + "; exit 4";
    // The fifo must exist before the child starts. Opening it for reading then blocks the shell,
    // which keeps the child alive while its session is checked.
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);
    int exitValue = -100;
    EXPECT_EQ(zor_system(0, command.c_str(), nullptr, ZOR_DETACH_PROCESS | ZOR_WAIT_PID, &exitValue), 1);
    // Detaching wins over ZOR_WAIT_PID: the call reports a successful start and leaves exitValue
    // untouched, since the child has not ended yet.
    EXPECT_EQ(exitValue, -100);
    const pid_t pid = readPid(pidFile);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::getsid(pid), pid);  // a session of its own
    {
        // This open waits until the child has opened the fifo for reading; the newline then ends
        // its read and lets it exit. Nobody asks for exit code 4, so the listener's reaper has to
        // collect the child.
        zor::UniqueFd fifo(::open((tree / "fifo").c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_EQ(zor::writeFull(fifo.get(), "\n", 1), 0);
    }
    EXPECT_TRUE(eventually([&] { return procGone(pid); })) << "detached child left a zombie";
    // A detached program that cannot start is a failure, not a success.
    EXPECT_EQ(zor_system(0, "/nonexistent/x", nullptr, ZOR_DETACH_PROCESS | ZOR_SPLIT_ARGS, &exitValue), 0);
    EXPECT_EQ(exitValue, SIGKILL);
}

// The reaper collects only its own children: another part of the program
// that waits for a child of its own still gets that child's status.
TEST_F(ChildProcesses, ReaperLeavesOtherChildrenToTheirWaiters) {
    int err = 0;
    const pid_t other = zor::spawnProgram({"/bin/sh", "-c", "exit 5"}, {}, &err);
    ASSERT_GT(other, 0);
    // Gives the child time to become a zombie. While it still ran, the reaper would have no status
    // to take and the calls below would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(zor_child_exited(), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

// A registered child whose status someone else took: the wait ends.
TEST_F(ChildProcesses, WaitEndsWhenTheStatusWasTakenElsewhere) {
    const char* argv[] = {"true", nullptr};
    ChildProcess child{};
    const pid_t pid = zor_popen(argv, nullptr, nullptr, &child, ZOR_WAIT_PID);
    ASSERT_GT(pid, 0);
    // Takes the status behind the layer's back, so the waitpid for this child in zor_pclose has
    // nothing left to collect. The exit value -1 reports the loss, as the return value 0 is the
    // same as after a normal end.
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    int exitValue = 0;
    EXPECT_EQ(zor_pclose(-1, -1, &child, &exitValue, ZOR_WAIT_PID), 0);
    EXPECT_EQ(exitValue, -1);
}

TEST_F(ChildProcesses, PipesCarryInputAndOutput) {
    SignalListener listener;
    const qamtest::ScopedEnv env("LC_ALL", nullptr);
    // Standard error arrives in the same pipe as standard output. LC_ALL is printed last: it is
    // empty in the first pass, which leaves "got hi " with a trailing space, and C in the second.
    const char* argv[] = {"sh", "-c", "echo out; echo err >&2; read x; echo \"got $x $LC_ALL\"; exit 6", nullptr};
    for (const int flags : {0, ZOR_WAIT_PID | ZOR_LC_ALL_C}) {
        int in = -1, out = -1;
        ChildProcess child{};
        const pid_t pid = zor_popen(argv, &in, &out, &child, flags);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(child.pid, pid);
        EXPECT_NE(::fcntl(out, F_GETFD) & FD_CLOEXEC, 0);  // no other child inherits our ends
        ASSERT_EQ(zor::writeFull(in, "hi\n", 3), 0);
        std::string text;
        EXPECT_EQ(zor::readToEnd(out, text, 4096), 0);
        EXPECT_EQ(text, flags == 0 ? "out\nerr\ngot hi \n" : "out\nerr\ngot hi C\n");
        int exitValue = -1;
        EXPECT_EQ(zor_pclose(in, out, &child, &exitValue, flags), 0);
        EXPECT_EQ(exitValue, 6);
        EXPECT_EQ(child.state, 1);
    }
    // Without an input pipe the child reads /dev/null; a missing program fails at once.
    const char* reader[] = {"sh", "-c", "cat; echo end", nullptr};
    ChildProcess child{};
    FILE* stream = exec_pcmd(reader, &child, 0);
    ASSERT_NE(stream, nullptr);
    char line[64] = {};
    // cat meets the end of its input at once, so "end" is the first line. Had the child inherited
    // an open input, this read could block.
    ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "end\n");
    int exitValue = -1;
    EXPECT_EQ(close_pcmd(stream, &child, &exitValue, 0), 0);
    EXPECT_EQ(exitValue, 0);
    const char* missing[] = {"no-such-program-anywhere", nullptr};
    int out = -1;
    EXPECT_EQ(zor_popen(missing, nullptr, &out, &child, 0), 0);
    EXPECT_EQ(out, -1);
    EXPECT_EQ(zor_popen(missing, nullptr, nullptr, nullptr, 0), 0);
}

TEST_F(ChildProcesses, ShutdownWakesWaitersAndSparesWaitpidCallers) {
    SignalListener listener;
    const std::string killedPid = tree / "killed", sparedPid = tree / "spared";
    // exec replaces the shell with sleep under the same pid, so the pid written to the file is
    // that of the process the layer started.
    const std::string longRun = "echo $$ > " + killedPid + "; exec sleep 30";
    const std::string spared = "echo $$ > " + sparedPid + "; exec sleep 1";
    std::atomic<int> waiterResult{-1}, sparedResult{-1};
    std::thread waiter([&] { waiterResult = zor_system(0, longRun.c_str(), nullptr, 0, nullptr); });
    std::thread own([&] { sparedResult = zor_system(0, spared.c_str(), nullptr, ZOR_WAIT_PID, nullptr); });
    // Both pids must be read before the shutdown, or it could come before the children have
    // started.
    const pid_t killed = readPid(killedPid), alive = readPid(sparedPid);
    ASSERT_GT(killed, 0);
    ASSERT_GT(alive, 0);
    zor_system_shutdown();
    waiter.join();
    EXPECT_EQ(waiterResult.load(), 0);
    EXPECT_TRUE(procGone(killed));
    EXPECT_EQ(::kill(alive, 0), 0);  // still running
    own.join();
    // The spared child ends normally, yet its caller gets 0 and not 1, because the layer was shut
    // down during the wait.
    EXPECT_EQ(sparedResult.load(), 0);
    // A shut-down layer does nothing.
    EXPECT_EQ(zor_system(0, "true", nullptr, ZOR_WAIT_PID, nullptr), 0);
    // -1 tells a shut-down layer from a running one with nothing to collect, which returns 0.
    EXPECT_EQ(zor_child_exited(), -1);
}

// Sixteen threads start children at once, half waiting through the SIGCHLD
// path, half with their own waitpid: every exit value arrives where it
// belongs, nothing hangs and no zombie stays.
TEST_F(ChildProcesses, SixteenThreadsRunChildrenThreaded) {
    SignalListener listener;
    constexpr int kThreads = 16, kRuns = 12;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int r = 0; r < kRuns; ++r) {
                // 16 times 12 runs give the codes 0 to 191, all different, so a status handed to
                // the wrong waiter is noticed. Thread 3, run 5 expects 41.
                const int code = (t * kRuns + r) % 200;
                const std::string command = "exit " + std::to_string(code);
                // Even threads use the listener and odd ones their own waitpid; two runs in three
                // split the arguments instead of using the shell. Thread 3, run 5 does both:
                // ZOR_WAIT_PID with "/bin/sh -c 'exit 41'".
                const int flags = (t % 2 == 0 ? 0 : ZOR_WAIT_PID) | (r % 3 == 0 ? 0 : ZOR_SPLIT_ARGS);
                const std::string text = (flags & ZOR_SPLIT_ARGS) != 0 ? "/bin/sh -c '" + command + "'" : command;
                int exitValue = -1;
                if (zor_system(0, text.c_str(), nullptr, flags, &exitValue) != 1 || exitValue != code) ++wrong;
                if (r % 4 == 0) {
                    const char* argv[] = {"/bin/sh", "-c", "exit 9", nullptr};
                    ChildProcess child{};
                    int out = -1;
                    if (zor_popen(argv, nullptr, &out, &child, flags & ZOR_WAIT_PID) <= 0) {
                        ++wrong;
                        continue;
                    }
                    // The result is not looked at; exitValue decides. It still holds code from the
                    // run above, which is never 9 when r is 0, 4 or 8, so a stale value cannot
                    // pass.
                    zor_pclose(-1, out, &child, &exitValue, flags & ZOR_WAIT_PID);
                    if (exitValue != 9) ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ArgumentSplit, Table) {
    struct Row {
        const char* text;
        std::vector<std::string> args;
    };
    // Unlike in a shell, a quote both ends the word before it and starts a new argument: ab'c d'e
    // gives three. An unclosed quote runs to the end of the text, an empty pair gives an empty
    // argument, and a backslash is an ordinary character.
    const Row rows[] = {
        {"a 'b c' \"d'e\"f g", {"a", "b c", "d'e", "f", "g"}},
        {"  /bin/x -y  \t\n", {"/bin/x", "-y"}},
        {"\"abc", {"abc"}},
        {"ab'c d'e", {"ab", "c d", "e"}},
        {"'' x", {"", "x"}},
        {"\"/opt/my agent/qamagent\" -g", {"/opt/my agent/qamagent", "-g"}},
        {"a\\ b", {"a\\", "b"}},
        {"", {}},
        {" \t ", {}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args;
        EXPECT_TRUE(zor_split_command(row.text, args)) << row.text;
        EXPECT_EQ(args, row.args) << row.text;
    }
    std::string many;
    for (int i = 0; i < ZOR_MAX_ARGS; ++i) many += "x ";
    std::vector<std::string> args;
    EXPECT_TRUE(zor_split_command(many, args));
    EXPECT_EQ(args.size(), static_cast<size_t>(ZOR_MAX_ARGS));
    // many ends in a space, so the y is one argument beyond the limit. The refusal also empties
    // args, which still held the full list from the call before.
    EXPECT_FALSE(zor_split_command(many + "y", args));
    EXPECT_TRUE(args.empty());
}

TEST(Environment, PrependAndCopy) {
    qamtest::ScopedEnv env;
    struct Row {
        const char* before;  // nullptr: unset
        const char* after;
    };
    // An entry already in the list, at whatever position, leaves it unchanged. Whole entries are
    // compared, so /xy does not count as /x, and an unset variable gets no stray colon.
    for (const Row& row : {Row{"/a:/x", "/a:/x"}, Row{nullptr, "/x"}, Row{"/a", "/x:/a"}, Row{"/x", "/x"},
                           Row{"/xy:/a", "/x:/xy:/a"}}) {
        env.set("QAM_TEST_PATH", row.before);
        EXPECT_EQ(env_var_prepend("QAM_TEST_PATH", "/x"), 0);
        EXPECT_STREQ(std::getenv("QAM_TEST_PATH"), row.after) << (row.before ? row.before : "unset");
    }
    env.set("QAM_TEST_PATH", "abcdefghij");
    char buf[5] = "zzzz";
    // Ten characters do not fit in five bytes: the value is cut to four and a NUL, and the call
    // still returns 0.
    EXPECT_EQ(get_env_var("QAM_TEST_PATH", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "abcd");
    size_t len = 0;
    EXPECT_EQ(get_env_var_len("QAM_TEST_PATH", &len), 0);
    EXPECT_EQ(len, 10u);
    env.unset("QAM_TEST_PATH");
    std::strcpy(buf, "keep");
    // An unset variable also returns 0 and leaves the buffer as it was, so the return value does
    // not reveal it; the length call below stores 0 instead.
    EXPECT_EQ(get_env_var("QAM_TEST_PATH", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(get_env_var_len("QAM_TEST_PATH", &len), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(set_env_var(nullptr, "v"), 1);
    EXPECT_EQ(get_env_var(nullptr, buf, sizeof buf), 1);
    char list[] = "a b,c";
    EXPECT_EQ(s1_contains_s2(list, "c", " ,"), 1);
}

TEST(SingleProcess, ProbeStopAndCommandLine) {
    int err = 0;
    const pid_t pid = zor::spawnProgram({"/bin/sleep", "30"}, {}, &err);
    ASSERT_GT(pid, 0);
    char buf[64];
    // 10 characters for /bin/sleep, a space and 2 for 30 make 13; the NUL is not counted.
    EXPECT_EQ(zor_get_process_cmdline(pid, buf, sizeof buf), 13);
    EXPECT_STREQ(buf, "/bin/sleep 30");
    char small[8];
    // A buffer that is too small is an error here, not a cut-off text as with get_env_var.
    EXPECT_EQ(zor_get_process_cmdline(pid, small, sizeof small), -1);
    EXPECT_EQ(zor_check_process(pid), 0);
    EXPECT_EQ(zor_stop_process(pid), 0);
    int status = 0;
    // The stop leaves the status to the parent, so it can still be read here. Reaping must precede
    // the checks below, because until then the pid still exists as a zombie.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(zor_check_process(pid), -1);
    EXPECT_EQ(zor_stop_process(pid), -1);
    EXPECT_EQ(zor_get_process_cmdline(pid, buf, sizeof buf), -1);
}

}  // namespace
