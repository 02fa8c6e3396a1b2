/*
 * Starts another program by fork and execve with chosen standard descriptors, environment,
 * directory and session. spawnProgram prepares arguments, environment and candidate paths in the
 * parent; the child then only rearranges descriptors and signals and tries the candidates in turn.
 * A failing child sends its errno through a close-on-exec pipe, and the parent waits on that pipe
 * before it returns, so a failed start is reported as an error of the call. On success the caller
 * gets the pid and has to wait for the process itself.
 */
#include "agent/common/utility/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"

extern char** environ;

namespace zor {

namespace {

// Candidates for argv[0], in the order execvp would try them.
std::vector<std::string> programCandidates(const std::string& program, bool searchPath) {
    if (!searchPath || program.find('/') != std::string::npos) return {program};
    const char* path = std::getenv("PATH");
    std::string list = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> out;
    size_t start = 0;
    // For program "x", a PATH of "/bin::/opt" gives "/bin/x", "./x" and "/opt/x".
    for (;;) {
        const size_t colon = list.find(':', start);
        std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty element means the working directory, as for execvp.
        out.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return out;
}

// The result points into texts, which must outlive it and stay unchanged; the final null ends the
// list for execve.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Closes every descriptor from `from` up except `keep`.
void closeFrom(int from, int keep, long maxFd) {
#ifdef SYS_close_range
    if (keep > from) {
        if (::syscall(SYS_close_range, from, keep - 1, 0) == 0 &&
            ::syscall(SYS_close_range, keep + 1, ~0U, 0) == 0)
            return;
    } else if (::syscall(SYS_close_range, from, ~0U, 0) == 0) {
        return;
    }
#endif
    // Used when close_range is unavailable or fails. Closing a number that is not open does no
    // harm.
    for (long fd = from; fd < maxFd; ++fd)
        if (fd != keep) ::close(static_cast<int>(fd));
}

[[noreturn]] void childFail(int reportFd) {
    // errno is saved before write can change it. _exit skips exit handlers and the flushing of
    // stdio buffers copied from the parent, which could otherwise be written twice.
    const int err = errno;
    (void)!::write(reportFd, &err, sizeof err);
    ::_exit(127);
}

}  // namespace

// Drops inherited entries named in changes, then appends the changes that have a value. With
// HOME=/root and LANG=C inherited, the changes HOME to "/tmp" and LANG without a value leave only
// HOME=/tmp.
std::vector<std::string> childEnvironment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool changed = false;
        for (const auto& change : changes) changed = changed || change.first == name;
        if (!changed) env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) env.push_back(name + "=" + *value);
    return env;
}

pid_t spawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options, int* error,
                   bool* childFailed) {
    int dummy = 0;
    int& err = error != nullptr ? *error : dummy;
    err = 0;
    if (childFailed != nullptr) *childFailed = false;
    if (argv.empty() || argv[0].empty()) {
        err = EINVAL;
        return -1;
    }
    // Everything the child touches is made here, before fork.
    std::vector<std::string> args = argv;
    // Another thread may hold the allocator's lock at the moment of fork, so allocating in the
    // child could hang.
    std::vector<char*> argp = pointers(args);
    std::vector<std::string> envTexts = childEnvironment(options.env);
    std::vector<char*> envp = pointers(envTexts);
    std::vector<std::string> candidates =
        programCandidates(options.program.empty() ? argv[0] : options.program, options.searchPath);
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    const long maxFd = ::sysconf(_SC_OPEN_MAX) > 0 ? ::sysconf(_SC_OPEN_MAX) : 1024;

    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull) {
        err = errno;
        return -1;
    }
    int report[2];
    // Close-on-exec lets a successful execve close the child's write end, so the parent's read
    // does not last as long as the program.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        err = errno;
        return -1;
    }
    UniqueFd reportRead(report[0]);
    UniqueFd reportWrite(report[1]);

    const int want[3] = {options.stdinFd, options.stdoutFd, options.stderrFd};
    sigset_t empty;
    sigemptyset(&empty);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);

    // Signals stay blocked across fork so that no handler of ours runs in the child.
    sigset_t all, saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    const pid_t pid = ::fork();
    if (pid == 0) {
        int rfd = reportWrite.get();
        // A parent with standard descriptors closed can have the report pipe
        // in 0-2, where the dup2 calls below would overwrite it.
        if (rfd < 3) {
            const int moved = ::fcntl(rfd, F_DUPFD_CLOEXEC, 3);
            if (moved < 0) ::_exit(127);
            rfd = moved;
        }
        if (options.newSession && ::setsid() < 0) childFail(rfd);
        // Move the wanted descriptors out of 0-2 first, so that a dup2 onto
        // one slot cannot close a source another slot still needs.
        int src[3];
        for (int i = 0; i < 3; ++i) {
            if (want[i] == SpawnOptions::kInherit) {
                src[i] = i;
                continue;
            }
            const int from = want[i] == SpawnOptions::kDevNull ? devNull.get() : want[i];
            src[i] = ::fcntl(from, F_DUPFD_CLOEXEC, 3);
            if (src[i] < 0) childFail(rfd);
        }
        // Example: with stdout set to 5 and stderr to 1, stderr still gets the parent's old
        // stdout, copied before slot 1 was replaced. dup2 also clears close-on-exec, so slots it
        // fills survive execve.
        for (int i = 0; i < 3; ++i)
            if (src[i] != i && ::dup2(src[i], i) < 0) childFail(rfd);
        closeFrom(3, rfd, maxFd);
        // A relative candidate path is resolved after this step, from the new directory.
        if (cwd != nullptr && ::chdir(cwd) != 0) childFail(rfd);
        // Ignored signals would stay ignored across execve. The reset comes before unblocking, so
        // that no handler of the parent can run here.
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
        ::sigprocmask(SIG_SETMASK, &empty, nullptr);
        // Like execvp: a missing or unreadable candidate lets the next one try.
        bool denied = false;
        int fatal = 0;
        for (const auto& candidate : candidates) {
            ::execve(candidate.c_str(), argp.data(), envp.data());
            if (errno == EACCES) {
                denied = true;
            } else if (errno != ENOENT && errno != ENOTDIR) {
                fatal = errno;
                break;
            }
        }
        // A denied candidate outweighs missing ones: ENOENT, EACCES, ENOENT is reported as EACCES.
        errno = fatal != 0 ? fatal : denied ? EACCES : ENOENT;
        childFail(rfd);
    }
    const int forkErr = errno;
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (pid < 0) {
        err = forkErr;
        return -1;
    }
    // While the parent held its own write end open, the read below could not see the end of the
    // pipe.
    reportWrite.reset();
    int childErr = 0;
    // A whole int means childFail ran; the child is reaped here because the caller gets no pid.
    if (readFull(reportRead.get(), &childErr, sizeof childErr) == static_cast<ssize_t>(sizeof childErr)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        err = childErr;
        if (childFailed != nullptr) *childFailed = true;
        return -1;
    }
    return pid;
}

}  // namespace zor
