/*
 * Launches the daemon and runs it, with a pipe and a file lock joining the two processes. The
 * starter, in startAsDaemon, re-executes the program with the pipe on descriptor 0 and reads
 * status messages until the stream ends. The serving process, in serviceMain, takes the lock
 * first, then blocks signals, opens the channel and initializes the layers, and only then reports
 * its code and enters the request loop. isDaemonRunning probes the same lock from other processes,
 * which is how a second start and the link changes are refused.
 */
#include "agent/main/unix/common/daemon.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/cache/prop_agent.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/scope_guard.h"
#include "agent/common/utility/spawn.h"
#include "agent/common/utility/system.h"
#include "agent/common/utility/unix/common/agt_service_handler_cmn.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/main/agent_main.h"
#include "agent/main/seams.h"
#include "agent/main/unix/common/cli_channel.h"
#include "agent/main/unix/common/signals.h"
#include "agent/net/toolkit/brelok_bind.h"

pthread_mutex_t main_mutex;

namespace {

// The program re-executed as the daemon: this very file, never a lookup.
constexpr const char* kSelfProgram = "/proc/self/exe";
// The dynamic loader reads this when a program starts, so a change reaches programs executed
// afterwards, not this process.
constexpr const char* kLibraryPathVariable = "LD_LIBRARY_PATH";

// Whether this process still has a status pipe to report on: a daemon
// child reports once.
bool statusReported = false;

// The lock file's descriptor, open for the daemon's life: closing any
// descriptor of the file would drop the lock.
int pidFileFd = -1;

// Puts /dev/null on descriptors 0 to 2, so that nothing the daemon opens
// later can take their place.
void standardDescriptorsToNull() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    // open returns the lowest free descriptor, so null may itself be 0, 1 or 2 and must then stay
    // open.
    if (null > 2) ::close(null);
}

int openPidFile() {
    char path[ZOR_DIR_SIZE];
    if (!pidFilePath(path, sizeof path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // F_WRLCK needs a descriptor open for writing, hence O_RDWR. The file is created when missing,
    // and O_NOFOLLOW makes a symbolic link in its place an error.
    return ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}

// Reaps the started child when it has already ended (a failed start).
void reapIfEnded(pid_t pid) {
    // WNOHANG returns 0 at once for a child that still runs, so a live daemon never holds up its
    // starter; only an interrupted call is repeated.
    while (::waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
    }
}

using ServiceLinkFn = int (*)();

// "-i" and "-r": the boot-time links may change only while no daemon runs.
int changeServiceLinks(ServiceLinkFn change) {
    if (zor_system_init() == -1) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "agt_service - error on zor_system_init()");
        return 1;
    }
    int result = 1;
    switch (isDaemonRunning()) {
        case 0:
            // The link functions return 1 for success, which becomes 0 here as a command result.
            result = change() == 1 ? 0 : 1;
            break;
        case 1:
            ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "agt_service: the daemon is running, cannot go on.");
            result = ZOR_START_RUNNING;
            break;
        default:
            ZOR_ERROR(ZOR_COMP_START_STOP, "agt_service: error on the pid file, cannot go on.");
            result = 1;
            break;
    }
    zor_system_shutdown();
    return result;
}

}  // namespace

bool pidFilePath(char* buf, size_t size) {
    const int n = std::snprintf(buf, size, "%s/%s", baseDataDir, ZOR_PID_FILE);
    // snprintf returns the length it needed without the terminator: with size 10, a result of 9
    // fits and 10 means the path was cut.
    return n >= 0 && static_cast<size_t>(n) < size;
}

int put_msg(int fd, int code, const char* payload, int length) {
    const StatusMessageHeader header{code, length};
    if (zor::writeFull(fd, &header, sizeof header) != 0) return 1;
    if (length > 0 && zor::writeFull(fd, payload, static_cast<size_t>(length)) != 0) return 1;
    return 0;
}

int get_msg(int fd, int* code) {
    StatusMessageHeader header{};
    // The end of the stream gives a short read and so returns 1, which is what ends the loop in
    // startAsDaemon.
    if (zor::readFull(fd, &header, sizeof header) != static_cast<ssize_t>(sizeof header)) return 1;
    // Checked before the allocation, since a negative length would turn into a huge size_t.
    if (header.length < 0 || header.length > ZOR_STATUS_PAYLOAD_MAX) return 1;
    if (header.length > 0) {
        std::vector<char> payload(static_cast<size_t>(header.length));
        if (zor::readFull(fd, payload.data(), payload.size()) != static_cast<ssize_t>(payload.size())) return 1;
        if (zor::writeFull(STDOUT_FILENO, payload.data(), payload.size()) != 0) return 1;
    }
    *code = header.code;
    return 0;
}

void notifyFatherProc(int code) {
    if (agentRunMode != ZOR_RUN_MODE_DAEMON || statusReported) return;
    // Set before the write, so a failed write is not tried again on a descriptor that is about to
    // become /dev/null.
    statusReported = true;
    put_msg(STDIN_FILENO, code, nullptr, 0);
    // Replacing descriptor 0 closes the daemon's write end, which lets the starter see the end of
    // the stream.
    standardDescriptorsToNull();
}

// The pipe that startAsDaemon puts on descriptor 0 is no terminal, so the re-executed program
// comes out as the daemon.
int getAgentExecType() { return ::isatty(STDIN_FILENO) != 0 ? ZOR_RUN_MODE_CLI : ZOR_RUN_MODE_DAEMON; }

int dispatchService() { return startDaemon(); }

int startDaemon() { return startServiceCMD(1); }

int serviceMainNotDeamon(char*, int) { return startServiceCMD(0); }

int startAsDaemon(char*, int) {
    int ends[2];
    // Close-on-exec keeps stray copies of both ends out of the daemon; a leftover write end there
    // would keep the starter reading.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Couldn't create pipe. Errno:%d", errno);
        return ZOR_START_FAILED;
    }
    zor::UniqueFd readEnd(ends[0]);
    zor::UniqueFd writeEnd(ends[1]);

    // The daemon and its children find the toolkit's libraries first.
    char libDir[ZOR_DIR_SIZE];
    if (getHVTLibDir(brelokDir, libDir, sizeof libDir) != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "Couldn't retrieve Brelok installation directory");
        return ZOR_START_FAILED;
    }
    if (env_var_put_first(kLibraryPathVariable, libDir) != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "Couldn't put environment variable %s", kLibraryPathVariable);
        return ZOR_START_FAILED;
    }
    // This only gives an early answer. The lock itself is taken in serviceMain, where a daemon
    // started in between makes F_SETLK fail.
    switch (isDaemonRunning()) {
        case 0:
            break;
        case 1:
            return ZOR_START_RUNNING;
        default:
            return ZOR_START_FAILED;
    }

    // The daemon: a new session without a terminal, the status pipe as its
    // standard input, /dev/null as its output, nothing else inherited, an
    // empty signal mask, and no arguments, so that it runs as the daemon.
    zor::SpawnOptions options;
    options.stdinFd = writeEnd.get();
    options.newSession = true;
    options.program = kSelfProgram;
    int error = 0;
    bool childFailed = false;
    const pid_t pid = zor::spawnProgram({global_argv}, options, &error, &childFailed);
    if (pid < 0) {
        if (childFailed)
            ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Execv failed. Errno:%d", error);
        else
            ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Couldn't fork. Errno:%d", error);
        return ZOR_START_FAILED;
    }
    // Without this the starter would hold a write end of its own pipe, and the loop below would
    // never reach the end of the stream.
    writeEnd.reset();

    // The daemon closes its end after its one message; only a code that
    // arrived counts, so a daemon that ended silently did not start.
    bool arrived = false;
    int code = ZOR_START_FAILED;
    int read = 0;
    // The last code wins: one message with 12 returns 12, and no message leaves ZOR_START_FAILED.
    while (get_msg(readEnd.get(), &read) == 0) {
        arrived = true;
        code = read;
    }
    reapIfEnded(pid);
    if (!arrived) ZOR_ERROR(ZOR_COMP_START_STOP, "startAsDaemon: the daemon ended without a start code");
    return code;
}

int serviceMain(int notify) {
    pidFileFd = openPidFile();
    // Length 0 from offset 0 covers the file to its end, however large. Record locks belong to a
    // process and do not pass to a forked child, so the serving process must take it itself;
    // F_SETLK fails at once instead of waiting.
    if (pidFileFd < 0 || lock_reg(pidFileFd, F_SETLK, F_WRLCK, 0, SEEK_SET, 0) < 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Couldn't get a write lock on agentpid.dat");
        if (pidFileFd >= 0) ::close(pidFileFd);
        pidFileFd = -1;
        return ZOR_START_FAILED;
    }
    const pid_t pid = ::getpid();
    if (pthread_mutex_init(&main_mutex, nullptr) != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Function pthread_mutex_init failed");
        return ZOR_START_FAILED;
    }
    if (pthread_mutex_lock(&main_mutex) != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Function pthread_mutex_lock failed");
        pthread_mutex_destroy(&main_mutex);
        return ZOR_START_FAILED;
    }
    // Made only once the mutex is locked, so each later return unlocks it before destroying it.
    zor::ScopeGuard releaseMain([] {
        pthread_mutex_unlock(&main_mutex);
        pthread_mutex_destroy(&main_mutex);
    });
    // Every thread made from here on inherits the blocked mask.
    block_signals();
    if (initServer() != CLI_OK) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Failure initialzing the CLI channel");
        return ZOR_START_FAILED;
    }
    const int init = serviceInitialization();
    if (init != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - serviceInitialization failed. Return code:%d", init);
        closeServer();
        return ZOR_START_FAILED;
    }
    if (setAgentCacheIntValue(AGENT_CACHE_AGENT_PID, pid) != 0)
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Cannot set new pid into agent.properties cache");
    // The starter waits for this message, so it comes after all steps that can still fail the
    // start.
    if (notify == 1) notifyFatherProc(ZOR_START_OK);
    startAgent();
    while (handleCLIRequest() != CLI_STOP) {
    }
    closeServer();
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "serviceMain : Exit");
    return ZOR_SERVICE_ENDED;
}

int stopAgentCMD(char*, int) {
    // Finalization is complete before CLI_STOP is handed back.
    serviceFinalization();
    return CLI_STOP;
}

// Reached from the listener thread through stop_handler, so it runs in ordinary thread context.
int stopAgent() { return stopServer(); }

int isDaemonRunning() {
    const int fd = openPidFile();
    if (fd < 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "ERROR - Couldn't open agentpid.dat. Errno:%d", errno);
        return 2;
    }
    // Call this from a process other than the daemon: F_GETLK does not report the caller's own
    // locks, and closing this descriptor would drop them.
    zor::UniqueFd owner(fd);
    const pid_t holder = lock_test(fd, F_WRLCK, 0, SEEK_SET, 0);
    if (holder == 0) return 0;
    if (holder > 0) return 1;
    ZOR_ERROR(ZOR_COMP_SYSTEM, "ERROR - Unknown error checking if agentpid.dat was lockable. Ret code:%d, Errno:%d",
              static_cast<int>(holder), errno);
    return 2;
}

int lock_reg(int fd, int command, int type, off_t offset, int whence, off_t length) {
    struct flock lock {};
    lock.l_type = static_cast<short>(type);
    lock.l_start = offset;
    lock.l_whence = static_cast<short>(whence);
    lock.l_len = length;
    return ::fcntl(fd, command, &lock);
}

pid_t lock_test(int fd, int type, off_t offset, int whence, off_t length) {
    struct flock lock {};
    lock.l_type = static_cast<short>(type);
    lock.l_start = offset;
    lock.l_whence = static_cast<short>(whence);
    lock.l_len = length;
    if (::fcntl(fd, F_GETLK, &lock) < 0) return -1;
    // F_GETLK overwrites the structure with a conflicting lock, or sets F_UNLCK when there is
    // none. With a daemon of pid 4321 this returns 4321, and isDaemonRunning answers 1.
    return lock.l_type == F_UNLCK ? 0 : lock.l_pid;
}

int serviceInstall(char*, int) { return changeServiceLinks(installService); }

int serviceRemove(char*, int) { return changeServiceLinks(removeService); }
