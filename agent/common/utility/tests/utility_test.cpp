/*
 * Checks the agent's low-level helpers against the real kernel: atomic file replacement,
 * root-prefixed paths, program spawning, full-length transfers over sockets and pipes, and owning
 * wrappers. File tests work in a temporary tree and judge contents, modes and leftover names.
 * Spawn tests mostly go through capture, which ties a pipe to the child's standard output, drains
 * it and reaps the child. Where a step would harm the test process itself, such as a file size
 * limit or SIGKILL, it happens in a forked child and the parent inspects what is left on disk.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "agent/common/utility/atomic_file.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/root_path.h"
#include "agent/common/utility/scope_guard.h"
#include "agent/common/utility/spawn.h"
#include "qamtest.h"

namespace {

using zor::SpawnOptions;

// Names in the directory other than the given ones (temporary files left behind).
std::vector<std::string> strayFiles(const std::string& dir, const std::vector<std::string>& expected) {
    std::vector<std::string> out;
    zor::DirHandle d(::opendir(dir.c_str()));
    while (dirent* e = ::readdir(d.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) out.push_back(name);
    }
    return out;
}

// The mode option counts only when the file is created: 0640 lands on the new file, while the
// later 0600 is ignored and the 0604 set by chmod stays.
TEST(AtomicRewrite, NewFileGetsTheModeAnExistingOneKeepsItsOwn) {
    qamtest::TempTree tree;
    const std::string path = tree / "new.ini";
    ASSERT_EQ(zor::atomicRewrite(path, "a = 1\n", {.mode = 0640}), 0);
    EXPECT_EQ(qamtest::readFile(path), "a = 1\n");
    EXPECT_EQ(qamtest::modeOf(path), 0640);

    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    ASSERT_EQ(zor::atomicRewrite(path, "a = 22\n", {.mode = 0600}), 0);
    EXPECT_EQ(qamtest::readFile(path), "a = 22\n");
    EXPECT_EQ(qamtest::modeOf(path), 0604);
    EXPECT_TRUE(strayFiles(tree.path(), {"new.ini"}).empty());
}

TEST(AtomicRewrite, ALinkAtTheTargetIsReplacedNeverWrittenThrough) {
    qamtest::TempTree tree;
    const std::string victim = tree.write("victim", "keep");
    const std::string path = tree / "conf";
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    ASSERT_EQ(zor::atomicRewrite(path, "new"), 0);
    EXPECT_EQ(qamtest::readFile(victim), "keep");
    struct stat st {};
    // lstat looks at the name itself. stat would follow a surviving link and report the victim,
    // which is also a regular file.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(qamtest::readFile(path), "new");
}

// A write that fails part-way (here the file size limit) is reported and
// leaves the old file whole, with no temporary file behind.
TEST(AtomicRewrite, AFailedWriteLeavesTheOldFileWhole) {
    qamtest::TempTree tree;
    const std::string path = tree.write("cache", "old contents\n");
    // The limit applies to the whole process, and a lowered hard limit cannot be raised again
    // without privilege, so only a child may take it on.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past 4096 bytes fails with EFBIG instead of killing the
        // child.
        struct rlimit small = {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &small);
        // 100000 bytes cannot fit under the limit. The child reports its verdict as an exit
        // status, and _exit keeps it from going on with the rest of the test.
        const int err = zor::atomicRewrite(path, std::string(100000, 'x'));
        ::_exit(err == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(qamtest::readFile(path), "old contents\n");
    EXPECT_TRUE(strayFiles(tree.path(), {"cache"}).empty());

    EXPECT_EQ(zor::atomicRewrite(tree / "missing/dir/file", "x"), ENOENT);
}

// A writer killed at any moment leaves either the old or the new file, whole.
TEST(AtomicRewrite, KilledWritersNeverLeaveAShortFile) {
    qamtest::TempTree tree;
    // The two contents differ in letter and in length, so a cut or mixed file equals neither.
    const std::string a(200000, 'a');
    const std::string b(300000, 'b');
    const std::string path = tree.write("f", a);
    // The fixed seed repeats the same delays, though where the kill lands still depends on
    // scheduling.
    std::mt19937 rng(7);
    for (int round = 0; round < 30; ++round) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The loop has no exit; the child ends only by SIGKILL. Even rounds write b and odd
            // ones a.
            for (int i = 0;; ++i) zor::atomicRewrite(path, i % 2 ? a : b);
        }
        ::usleep(std::uniform_int_distribution<int>(0, 3000)(rng));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The writer is already reaped, so nothing changes the file during this read. Stray files
        // are not checked, as a killed process cannot clean up after itself.
        const std::string now = qamtest::readFile(path);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
}

// An unset and an empty root both leave the path alone, and a root ending in a slash does not
// double it.
TEST(RootPath, PrefixesFixedPathsWithQamRoot) {
    qamtest::ScopedEnv env;
    struct Row {
        const char* root;  // nullptr: unset
        const char* path;
        const char* want;
    };
    for (const Row& r : {Row{nullptr, "/etc/qamagent.ini", "/etc/qamagent.ini"},
                         Row{"", "/etc", "/etc"},
                         Row{"/tmp/sb", "/etc/init.d/qam", "/tmp/sb/etc/init.d/qam"},
                         Row{"/tmp/sb/", "/etc", "/tmp/sb/etc"}}) {
        env.set("QAM_ROOT", r.root);
        EXPECT_EQ(zor::rootedPath(r.path), r.want) << r.path;
    }
    env.set("QAM_ROOT", "/r");
    // "/r/etc" needs 7 bytes with its terminator and fits in 8; "/r/etc/x" needs 9. On failure the
    // buffer is emptied, so no cut-off path is left to use.
    char small[8];
    EXPECT_TRUE(zor::rootedPath(small, sizeof small, "/etc"));
    EXPECT_STREQ(small, "/r/etc");
    EXPECT_FALSE(zor::rootedPath(small, sizeof small, "/etc/x"));
    EXPECT_STREQ(small, "");
}

// Runs a program with its standard output into a pipe; returns exit status and output.
std::pair<int, std::string> capture(const std::vector<std::string>& argv, SpawnOptions options = {}) {
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    zor::UniqueFd readEnd(p[0]);
    zor::UniqueFd writeEnd(p[1]);
    options.stdoutFd = writeEnd.get();
    int err = 0;
    const pid_t pid = zor::spawnProgram(argv, options, &err);
    // The parent's copy must be closed before reading, or the pipe never reaches end of file and
    // readToEnd blocks.
    writeEnd.reset();
    // A negative errno cannot be mistaken for an exit status.
    if (pid < 0) return {-err, ""};
    std::string out;
    // Drained before waiting: a child that fills the pipe would block, and waitpid with it.
    EXPECT_EQ(zor::readToEnd(readEnd.get(), out, 1 << 20), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // Death by signal maps to 128 plus its number, so SIGKILL gives 137.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

TEST(Spawn, RunsWithoutAShellInACleanState) {
    // Arguments reach the program as they are: no shell ever sees them.
    auto [code, out] = capture({"/bin/echo", "$(touch x)", "a b", ";"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "$(touch x) a b ;\n");

    // No descriptor of ours leaks; standard input is /dev/null.
    zor::UniqueFd leaked(::fcntl(2, F_DUPFD, 50));  // inheritable, and above ls's own
    ASSERT_GE(leaked.get(), 50);
    auto [lsCode, fds] = capture({"/bin/ls", "-l", "/proc/self/fd/"});
    EXPECT_EQ(lsCode, 0);
    EXPECT_NE(fds.find(" 0 -> /dev/null"), std::string::npos) << fds;
    // The space before and the arrow after the number keep 50 from matching inside a longer number
    // or another column.
    EXPECT_EQ(fds.find(" " + std::to_string(leaked.get()) + " -> "), std::string::npos) << fds;

    // Signals blocked or ignored here are neither in the child.
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &block, &saved);
    // Ignored signals and the blocked mask both survive exec, unlike handlers, so the spawn has to
    // clear them itself.
    auto oldInt = ::signal(SIGINT, SIG_IGN);
    // /proc/self is resolved by grep, so these are the child's own masks.
    auto [sigCode, status] = capture({"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});
    ::signal(SIGINT, oldInt);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    EXPECT_EQ(sigCode, 0);
    EXPECT_EQ(status, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(Spawn, WorkingDirectoryEnvironmentAndPathSearch) {
    qamtest::TempTree tree;
    SpawnOptions options;
    options.cwd = tree.path();
    options.searchPath = true;
    // nullopt removes a variable. ${HOME-unset}, without a colon, prints "unset" only if HOME is
    // truly absent, not merely empty.
    options.env = {{"QAM_SPAWN_SET", "yes"}, {"HOME", std::nullopt}};
    auto [code, out] = capture({"sh", "-c", "pwd; echo ${QAM_SPAWN_SET}-${HOME-unset}"}, options);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, tree.path() + "\nyes-unset\n");

    // The file run can differ from the name the program is given.
    SpawnOptions named;
    named.program = "/bin/sh";
    auto [namedCode, name] = capture({"shell-name", "-c", "echo $0"}, named);
    EXPECT_EQ(namedCode, 0);
    EXPECT_EQ(name, "shell-name\n");
}

TEST(Spawn, FailuresAreReportedAndLeaveNoChild) {
    qamtest::TempTree tree;
    // Without any execute bit, exec fails with EACCES even for root.
    const std::string plain = tree.write("not-executable", "#!/bin/sh\n", 0644);
    struct Row {
        std::vector<std::string> argv;
        SpawnOptions options;
        int err;
    };
    SpawnOptions badCwd;
    badCwd.cwd = tree / "nowhere";
    SpawnOptions viaPath;
    viaPath.searchPath = true;
    // ENOENT has three separate causes here: a missing file, a missing working directory and a
    // name not found on the search path.
    const std::vector<Row> rows = {
        {{tree / "missing"}, {}, ENOENT},
        {{plain}, {}, EACCES},
        {{"/bin/true"}, badCwd, ENOENT},
        {{"no-such-program-anywhere"}, viaPath, ENOENT},
        {{}, {}, EINVAL},
    };
    for (const Row& row : rows) {
        int err = 0;
        bool childFailed = false;
        EXPECT_EQ(zor::spawnProgram(row.argv, row.options, &err, &childFailed), -1);
        EXPECT_EQ(err, row.err) << (row.argv.empty() ? "(empty)" : row.argv[0]);
        // Only a vector refused before fork never made a child.
        EXPECT_EQ(childFailed, row.err != EINVAL) << (row.argv.empty() ? "(empty)" : row.argv[0]);
    }
    // ECHILD means no child is left, running or zombie, so failed spawns were reaped by
    // spawnProgram itself.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Whole buffers cross a socket whose peer takes a few bytes at a time.
TEST(FullIo, CompletesShortWritesAndReads) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    zor::UniqueFd a(sv[0]);
    zor::UniqueFd b(sv[1]);
    // The kernel raises this to its minimum, still far below the 1 MiB sent, so the data cannot go
    // out in one piece.
    int small = 1;
    ::setsockopt(a.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string data(1 << 20, '\0');
    std::mt19937 rng(3);
    for (auto& c : data) c = static_cast<char>(rng());
    std::string got;
    // rng passes to this thread once the data is filled, and got is read only after the join, so
    // neither needs a lock.
    std::thread reader([&] {
        char chunk[3];
        for (;;) {
            const ssize_t n = ::read(b.get(), chunk, 1 + rng() % 3);
            if (n <= 0) break;
            got.append(chunk, static_cast<size_t>(n));
        }
    });
    EXPECT_EQ(zor::sendFull(a.get(), data.data(), data.size()), 0);
    ::shutdown(a.get(), SHUT_WR);
    // The reader ends because the shutdown gives it end of file; without that the join would hang.
    reader.join();
    EXPECT_EQ(got, data);

    // A closed peer is an error (EPIPE), never a signal.
    b.reset();
    EXPECT_EQ(zor::sendFull(a.get(), "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);

    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    zor::UniqueFd r(p[0]);
    zor::UniqueFd w(p[1]);
    ASSERT_EQ(zor::writeFull(w.get(), "abcdef", 6), 0);
    // Closing the writer lets readFull stop at 6 of 16 bytes instead of waiting for more.
    w.reset();
    char buf[16];
    EXPECT_EQ(zor::readFull(r.get(), buf, sizeof buf), 6);
    std::string limited;
    int q[2];
    ASSERT_EQ(::pipe2(q, O_CLOEXEC), 0);
    zor::UniqueFd qr(q[0]);
    {
        zor::UniqueFd qw(q[1]);
        ASSERT_EQ(zor::writeFull(qw.get(), "0123456789", 10), 0);
    }
    // Ten bytes against a limit of 4 is an error, not a silently shortened result.
    EXPECT_EQ(zor::readToEnd(qr.get(), limited, 4), -1);
    EXPECT_EQ(errno, EFBIG);
}

TEST(Owners, ReleaseOnEveryWayOut) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        zor::UniqueFd owner(fd);
        zor::UniqueFd moved = std::move(owner);
        // A move empties its source, so only one owner closes the descriptor.
        EXPECT_FALSE(owner.valid());
        EXPECT_EQ(moved.get(), fd);
    }
    // Nothing was opened since, so the number cannot have been reused and -1 proves the close.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    int runs = 0;
    {
        zor::ScopeGuard guard([&] { ++runs; });
    }
    {
        zor::ScopeGuard guard([&] { ++runs; });
        guard.dismiss();
    }
    // The first guard ran at the end of its scope; the dismissed one did not.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(sizeof conf_file, ZOR_DIR_SIZE);
}

}  // namespace
