/*
 * Starts child programs in process groups of their own and ends them by killing the group. The
 * spawn function is the common base: it takes a finished environment list and three descriptors,
 * and a background object adds a log file, an optional output pipe and a line buffer to it. That
 * object goes from running to ended once, marked by pid_ returning to -1, after which the group is
 * not signalled again. Separately, a listener thread turns SIGCHLD into calls of a function.
 */
#include "process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace qamtest {

int64_t monotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// The result points into v's own strings, so v must outlive it unchanged; the closing null marks
// the end of the list for execve.
std::vector<char*> pointers(const std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v) p.push_back(const_cast<char*>(s.c_str()));
    p.push_back(nullptr);
    return p;
}

}  // namespace

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> envMap;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        // Splits at the first '=', so A=b=c gives the name A and the value b=c.
        if (eq != std::string::npos) envMap[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : changes) {
        if (v) envMap[k] = *v; else envMap.erase(k);
    }
    std::vector<std::string> out;
    for (auto& [k, v] : envMap) out.push_back(k + "=" + v);
    return out;
}

pid_t spawnInOwnGroup(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& cwd, int in, int out, int err, bool dieWithParent) {
    if (argv.empty()) throw std::invalid_argument("spawn: empty argv");
    std::vector<char*> cargv = pointers(argv);
    std::vector<char*> cenv = pointers(env);
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0) throw std::runtime_error("cannot open /dev/null");
    const int fds[3] = {in < 0 ? devnull : in, out < 0 ? devnull : out, err < 0 ? devnull : err};
    const char* dir = cwd.empty() ? nullptr : cwd.c_str();
    // Taken before the fork: if the parent ended before the child armed its death signal, getppid
    // gives another number and the child quits.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        ::close(devnull);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        if (dieWithParent && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) _exit(127);
        // Done here and again in the parent, so the group exists whichever of the two runs first.
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Unlike a handler, an ignored signal stays ignored across exec, so the defaults are put
        // back by hand.
        for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
        // The copies dup2 makes lack close-on-exec, so they survive the exec while the descriptors
        // opened with that flag do not.
        for (int i = 0; i < 3; ++i) dup2(fds[i], i);
        if (dir && chdir(dir) != 0) _exit(126);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    ::close(devnull);
    return pid;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const BackgroundOptions& opts) {
    int pipeFds[2] = {-1, -1};
    if (opts.pipeStdout && pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int log = -1;
    if (!opts.logFile.empty()) {
        log = ::open(opts.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (log < 0) throw std::runtime_error("cannot open " + opts.logFile);
    }
    try {
        pid_ = spawnInOwnGroup(argv, mergedEnvironment(opts.env), opts.cwd, -1,
                               opts.pipeStdout ? pipeFds[1] : log, log, true);
    } catch (...) {
        if (log >= 0) ::close(log);
        if (pipeFds[0] >= 0) { ::close(pipeFds[0]); ::close(pipeFds[1]); }
        throw;
    }
    if (log >= 0) ::close(log);
    // With the parent's write end closed, the pipe ends once the child's side is closed too, which
    // is how readLine learns that the output is over.
    if (opts.pipeStdout) {
        ::close(pipeFds[1]);
        out_ = pipeFds[0];
    }
}

BackgroundProcess::~BackgroundProcess() { stop(); }

std::optional<std::string> BackgroundProcess::readLine(int timeoutMs) {
    const int64_t deadline = monotonicMs() + timeoutMs;
    while (true) {
        // Buffered lines come first: a read that brought two lines serves two calls, the second
        // without polling, even with a timeout of 0.
        auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        if (out_ < 0) return std::nullopt;
        // Computed anew on each pass, so interrupted polls and chunks without a line end do not
        // stretch the wait.
        int64_t left = deadline - monotonicMs();
        if (left <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        int rc = ::poll(&p, 1, int(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return std::nullopt;
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            continue;
        }
        pending_.append(buf, size_t(n));
    }
}

bool BackgroundProcess::running() {
    if (pid_ < 0) return false;
    int status;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    // Anything it left in its group goes with it.
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
    return false;
}

void BackgroundProcess::stop() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
    }
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
}

SigchldListener::SigchldListener(std::function<void()> onChild) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
    // sigtimedwait needs the signal blocked, and the thread inherits the mask set just above.
    // Signals pending together merge into one, so one onChild call may stand for several ended
    // children. The 20 ms tick lets the loop look at stop_ when no signal comes.
    thread_ = std::thread([this, set, onChild = std::move(onChild)] {
        const timespec tick{0, 20 * 1000 * 1000};
        while (!stop_.load()) {
            siginfo_t info;
            if (::sigtimedwait(&set, &info, &tick) == SIGCHLD) onChild();
        }
    });
}

SigchldListener::~SigchldListener() {
    stop_.store(true);
    thread_.join();
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace qamtest
