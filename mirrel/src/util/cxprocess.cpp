// Child processes and the process's own environment, id and directory.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "cxplatform.h"

namespace {

std::atomic<unsigned> forkGeneration{1};

// Everything the child needs, made before fork so that the child calls only
// async-signal-safe functions.
struct ChildSetup {
    int devNull;
    long maxFd;
};

// Standard descriptors onto /dev/null, every other descriptor closed.
void childDescriptors(const ChildSetup& setup) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fd == setup.devNull)
            (void)fcntl(fd, F_SETFD, 0);  // it is close-on-exec and must survive
        else
            (void)dup2(setup.devNull, fd);
    }
    if (close_range(3, ~0U, 0) != 0) {
        for (long fd = 3; fd < setup.maxFd; ++fd) (void)close(static_cast<int>(fd));
    }
}

// Default dispositions and an empty mask. All signals were blocked before the
// fork, so no inherited handler can run in the child before this.
void childSignals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) (void)sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void runChild(const ChildSetup& setup, const char* path, char* const argv[]) {
    childDescriptors(setup);
    childSignals();
    execv(path, argv);
    _exit(CX_PROCESS_EXEC_FAILED);
}

}  // namespace

const char* CxProcessGetEnv(const char* name) { return name == nullptr ? nullptr : std::getenv(name); }

int64_t CxProcessGetCurrentID() { return getpid(); }

CxResult CxProcessGetCwd(char* buf, size_t size) {
    if (buf == nullptr) return cxResultError(EINVAL);
    if (size == 0) return cxResultError(EINVAL);
    if (getcwd(buf, size) == nullptr) {
        const CxResult r = cxResultErrno();
        buf[0] = '\0';
        return r;
    }
    return cxResultOk();
}

CxResult CxProcessCreate(CxProcess* child, const char* path, char* const argv[]) {
    if (child == nullptr || path == nullptr || path[0] == '\0' || argv == nullptr) return cxResultError(EINVAL);
    child->pid = -1;
    ChildSetup setup{open("/dev/null", O_RDWR | O_CLOEXEC), sysconf(_SC_OPEN_MAX)};
    if (setup.devNull < 0) return cxResultErrno();
    if (setup.maxFd < 0) setup.maxFd = 1024;

    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    const pid_t pid = fork();
    if (pid == 0) runChild(setup, path, argv);
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    close(setup.devNull);

    if (pid < 0) return cxResultError(forkError);
    child->pid = pid;
    return cxResultOk();
}

CxResult CxProcessWaitFor(CxProcess* child, CxProcessStatus* status, char block) {
    if (child == nullptr || status == nullptr || child->pid == -1) return cxResultError(EINVAL);
    *status = CxProcessStatus{};
    int raw = 0;
    pid_t got;
    do {
        got = waitpid(child->pid, &raw, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return cxResultErrno();
    if (got > 0) {
        status->finished = 1;
        if (WIFEXITED(raw)) status->exitCode = WEXITSTATUS(raw);
        if (WIFSIGNALED(raw)) {
            status->signalled = 1;
            status->signal = WTERMSIG(raw);
        }
        // The id may now be given to another process; never wait for it again.
        child->pid = -1;
    }
    return cxResultOk();
}

CxResult CxProcessRelease(CxProcess* child) { return child == nullptr ? cxResultError(EINVAL) : cxResultOk(); }

// Registered at the first call, before anyone keeps a generation, so that no
// fork can leave one stale.
unsigned cxProcessForkGeneration() {
    static const bool registered =
        pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); }) == 0;
    return registered ? forkGeneration.load(std::memory_order_relaxed) : 0;
}
