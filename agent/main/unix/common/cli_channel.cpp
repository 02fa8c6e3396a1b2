/*
 * Carries one administration command at a time between the command-line process and the daemon
 * over a Unix-domain stream socket. On the daemon side, initServer opens the stop pipe and the
 * socket, then handleCLIRequest takes one connection from wait through read and execution to the
 * answer. On the client side, runDaemonCommand connects, sends the request, waits for one int and
 * closes. Both sides keep the current connection in clientFD, each in its own process. The stop
 * pipe is watched while the daemon waits for a connection or for request bytes, so a write by
 * stopServer wakes it from either.
 */
#include "agent/main/unix/common/cli_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/io.h"
#include "agent/main/unix/common/daemon.h"

// In these descriptors -1 means closed. closeFd, stopServer and readBuff test for it, so whatever
// closes one must also reset it.
int serverFD = -1;
int clientFD = -1;
int stopPipe[2] = {-1, -1};
struct sockaddr_un address = {};

namespace {

// Resetting to -1 makes a second call harmless; otherwise it could close an unrelated descriptor
// that had since been given the same number.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Deadlines use the monotonic clock so that setting the system time neither shortens nor extends a
// wait.
int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// poll() until one of fds is ready or the deadline (ms of the monotonic
// clock, negative: none) passes; interrupted waits go on with the time left.
// The poll result: > 0 ready, 0 time-out, < 0 error (errno set).
int pollUntil(struct pollfd* fds, nfds_t count, int64_t deadlineMs) {
    for (;;) {
        int timeout = -1;
        if (deadlineMs >= 0) {
            // The time left is worked out again on every pass. With a deadline of 5000 and a
            // signal arriving at 2000, the next poll gets 3000 ms, not the full period again. A
            // deadline already past gives 0, which still reports descriptors that are ready now.
            const int64_t left = deadlineMs - monotonicMs();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        const int rc = ::poll(fds, count, timeout);
        if (rc >= 0 || errno != EINTR) return rc;
    }
}

// A hang-up or socket error counts as readable because the read that follows returns at once and
// reports the end or the error. POLLNVAL is not included, so callers treat a bad descriptor as an
// error.
bool readable(const struct pollfd& p) { return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0; }

// Whether the peer of a connected socket may use the channel: the superuser
// or the daemon's own user.
bool peerAllowed(int fd) {
    struct ucred cred {};
    // The kernel supplies these credentials, recorded when the peer connected; nothing the client
    // writes into its request can alter them.
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "waitClientRequest : cannot read the peer's credentials errno %d", errno);
        return false;
    }
    // The effective user is compared, so a daemon running as an ordinary user serves that user as
    // well as root.
    if (cred.uid == 0 || cred.uid == ::geteuid()) return true;
    ZOR_ERROR(ZOR_COMP_AGENT_CLI, "waitClientRequest : refused the request of user %d (process %d)",
              static_cast<int>(cred.uid), static_cast<int>(cred.pid));
    return false;
}

// Counts the bytes before sun_path, the path and its NUL, not the whole structure. On Linux,
// "/a/clisock" gives 2 + 10 + 1 = 13. The path must already be NUL-terminated, as cliSocketAddress
// leaves it.
socklen_t addressLength(const struct sockaddr_un& addr) {
    return static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + std::strlen(addr.sun_path) + 1);
}

}  // namespace

bool cliSocketAddress(struct sockaddr_un* addr) {
    char path[sizeof addr->sun_path + 1];
    const int n = std::snprintf(path, sizeof path, "%s/%s", baseDataDir, ZOR_CLI_SOCKET);
    // snprintf returns the length the full path would need, so a cut path is detected here. With
    // the 108-byte sun_path of Linux, 107 characters are accepted and 108 refused, which leaves
    // room for the NUL. addr is written only after this test.
    if (n < 0 || static_cast<size_t>(n) >= sizeof addr->sun_path) return false;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path, static_cast<size_t>(n) + 1);
    return true;
}

// ---- Daemon side ----

int initServer() {
    // The pipe comes first: if it fails nothing else is open yet, so this path returns directly,
    // while the later ones go through fail.
    if (::pipe2(stopPipe, O_CLOEXEC) != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "initServer: failure creating the stop pipe - errno = %d", errno);
        return CLI_ERROR;
    }
    // Undoes whatever has been opened so far. It may run before the socket exists, since closeFd
    // ignores -1.
    auto fail = [] {
        closeFd(serverFD);
        closeFd(stopPipe[0]);
        closeFd(stopPipe[1]);
        return CLI_ERROR;
    };
    if (!cliSocketAddress(&address)) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "initServer: the socket path under %s is too long", baseDataDir);
        return fail();
    }
    // A socket left by an earlier daemon.
    ::unlink(address.sun_path);
    serverFD = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (serverFD < 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "initServer: failure creating the socket - errno = %d", errno);
        return fail();
    }
    // The socket file is born with mode 0600: nobody else may even connect.
    // No other thread runs yet, so the process-wide mask is safe to change.
    const mode_t oldMask = ::umask(0177);
    const int bound = ::bind(serverFD, reinterpret_cast<struct sockaddr*>(&address), addressLength(address));
    // Kept at once so that the message below reports the error of bind and not of a call made in
    // between.
    const int bindErrno = errno;
    ::umask(oldMask);
    if (bound != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "initServer: bind failure errno = %d", bindErrno);
        return fail();
    }
    if (::listen(serverFD, ZOR_CLI_BACKLOG) != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP,
                  "initServer: an error occurred moving the socket to the listen state - errno = %d", errno);
        return fail();
    }
    return CLI_OK;
}

// Blocks without a time limit until a client or a stop arrives. On 3 the caller owns clientFD and
// must get it closed, which readService does on failure and answService does after answering. A
// failed poll or accept and a refused peer all give 4.
int waitClientRequest() {
    for (;;) {
        struct pollfd fds[2] = {{serverFD, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (pollUntil(fds, 2, -1) < 0) {
            ZOR_ERROR(ZOR_COMP_AGENT_CLI, "waitClientRequest: select failed with errno = %d", errno);
            return CLI_ERROR;
        }
        // A connection already waiting is served before a stop.
        if (readable(fds[0])) {
            int fd = -1;
            do {
                fd = ::accept4(serverFD, nullptr, nullptr, SOCK_CLOEXEC);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0) {
                ZOR_ERROR(ZOR_COMP_AGENT_CLI, "waitClientRequest : failure on the accept CLI channel errno  %d",
                          errno);
                return CLI_ERROR;
            }
            // A refused peer is dropped before any of its request is read, and clientFD is left as
            // it was.
            if (!peerAllowed(fd)) {
                ::close(fd);
                return CLI_ERROR;
            }
            clientFD = fd;
            return CLI_OK;
        }
        // The int written by stopServer is not read out, so the pipe stays readable and later
        // waits see the stop too.
        if (readable(fds[1])) {
            ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "waitClientRequest : the agent has been asked to stop");
            return CLI_STOP;
        }
        return CLI_ERROR;
    }
}

// A stop that arrives during the read comes back from readWithTimeOut as 5 but is returned here as
// 4. It is not lost: the pipe is still readable, so a following waitClientRequest reports it once
// no connection is waiting.
int readService(CliServiceRequest* request) {
    const int rc = readWithTimeOut(clientFD, request, stopPipe[0], ZOR_CLI_REQUEST_SECONDS, nullptr);
    if (rc == CLI_OK) return CLI_OK;
    closeFd(clientFD);
    if (rc == CLI_TIMEOUT) {
        ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "readService: read timeout expired");
        return CLI_TIMEOUT;
    }
    ZOR_ERROR(ZOR_COMP_AGENT_CLI, "readService: error reading the service ID, errno: %d", errno);
    return CLI_ERROR;
}

int answService(int result) {
    const int rc = writeInt(clientFD, result);
    // The connection is closed whether or not the write succeeded, because it carries a single
    // answer.
    closeFd(clientFD);
    if (rc != CLI_OK) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "answService - error sending responseData");
        return CLI_ERROR;
    }
    return CLI_OK;
}

// Needs the pipe made by initServer; before that, or after closeServer, it returns 4 without
// writing.
int stopServer() {
    const int one = 1;
    if (stopPipe[1] < 0 || zor::writeFull(stopPipe[1], &one, sizeof one) != 0) return CLI_ERROR;
    return CLI_OK;
}

// Leaves the socket file in place. A client that connects to a file with no listener gets
// ECONNREFUSED, which initClientOnChannel turns into 6, and initServer unlinks the file before
// binding again. clientFD is not touched, so a client waiting for a stop keeps its connection
// until the process ends.
int closeServer() {
    closeFd(serverFD);
    closeFd(stopPipe[0]);
    closeFd(stopPipe[1]);
    return CLI_OK;
}

// Runs one request to its end, so requests are served one after another while further clients wait
// in the listen queue. The command's own result and the channel codes share the return value.
int handleCLIRequest() {
    CliServiceRequest request{};
    int rc = waitClientRequest();
    if (rc == CLI_STOP) {
        stopAgentCMD(nullptr, 0);
        ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "handleCLIRequest: waitClient exited with code %d", rc);
        return CLI_STOP;
    }
    if (rc != CLI_OK) {
        ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "handleCLIRequest: waitClient exited with code %d", rc);
        return rc;
    }
    rc = readService(&request);
    if (rc != CLI_OK) {
        ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "handleCLIRequest: readService exited abnormally with code %d", rc);
        return rc;
    }
    // The parameters are handed over as one flat block: parameter i starts i * ZOR_CMD_PARM_SIZE
    // bytes after the first.
    const int result = executeDaemonCommand(request.serviceId, request.parm_num, &request.parms[0][0]);
    ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "handleCLIRequest: the service %d exited with code %d",
                  static_cast<int>(request.serviceId), result);
    // Only the stop function returns 5; its client sees the connection close
    // when the daemon has ended.
    if (result == CLI_STOP) {
        ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "handleCLIRequest : exit by agent STOP");
        return CLI_STOP;
    }
    if (answService(result) != CLI_OK) {
        ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "handleCLIRequest: answService exited abnormally with code %d",
                      CLI_ERROR);
        return CLI_ERROR;
    }
    return result;
}

// ---- Client side ----

int initClientOnChannel(int* fd) {
    // Non-blocking, so that a full listen queue answers EAGAIN (busy) at once
    // instead of blocking the command line.
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "initClientOnChannel: (CLI) failure creating the socket errno = %d", errno);
        return CLI_ERROR;
    }
    struct sockaddr_un addr {};
    if (!cliSocketAddress(&addr)) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "initClientOnChannel: the socket path under %s is too long", baseDataDir);
        ::close(s);
        return CLI_ERROR;
    }
    int rc = 0;
    do {
        rc = ::connect(s, reinterpret_cast<struct sockaddr*>(&addr), addressLength(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved before close, which may overwrite errno.
        const int err = errno;
        ::close(s);
        switch (err) {
            case ENOENT:
                // Without a socket file the daemon is normally not running; the process check
                // tells that from a live daemon whose socket file has gone.
                if (isDaemonRunning() == 0) return CLI_NOT_RUNNING;
                ZOR_ERROR(ZOR_COMP_AGENT_CLI,
                          "ERROR: daemon is running but CLI is not able to communicate with it. \t\t\t\t\t\tStop the "
                          "daemon using some OS command and then start it again.");
                return CLI_ERROR;
            case EAGAIN:
            case ETIMEDOUT:
                return CLI_BUSY;
            case ECONNREFUSED:
                return CLI_NOT_RUNNING;
            default:
                ZOR_ERROR(ZOR_COMP_AGENT_CLI, "initClientOnChannel: (CLI) failure connecting errno = %d", err);
                return CLI_ERROR;
        }
    }
    // Only the connect had to be non-blocking. The exchange that follows relies on blocking reads
    // and writes, so the flag is cleared before the descriptor is handed out.
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(s);
        return CLI_ERROR;
    }
    *fd = s;
    return CLI_OK;
}

int initClient() { return initClientOnChannel(&clientFD); }

int askService(AgentCommandRecord* record) {
    // Zeroed first, so unused slots go out as zeros and not as leftover stack contents.
    CliServiceRequest request{};
    request.serviceId = record->command.id;
    // Clamped to the slots that exist: with ten slots, -1 becomes 0 and 12 becomes 10, so the copy
    // below stays inside both arrays.
    const int count = record->nparms < 0 ? 0 : record->nparms > ZOR_CMD_MAX_PARMS ? ZOR_CMD_MAX_PARMS : record->nparms;
    request.parm_num = count;
    for (int i = 0; i < count; ++i) {
        // Copies a fixed number of bytes whatever the string's length; the last byte is then
        // forced to NUL, so an overlong parameter arrives cut but terminated.
        std::memcpy(request.parms[i], record->parms[i], ZOR_CMD_PARM_SIZE - 1);
        request.parms[i][ZOR_CMD_PARM_SIZE - 1] = '\0';
    }
    return writeBuff(clientFD, &request);
}

int getServiceAnsw(int* result) {
    // No stop descriptor and no time limit: a command may run long, and the client waits until the
    // answer comes or the connection closes.
    const int rc = readWithTimeOut(clientFD, nullptr, -1, -1, result);
    if (rc == CLI_OK) return CLI_OK;
    if (rc == CLI_TIMEOUT) {
        ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "getServiceAnswer : timeout expired");
        return CLI_TIMEOUT;
    }
    ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "getServiceAnsw - (CLI) error reading the daemon response");
    return CLI_ERROR;
}

int closeClient() {
    closeFd(clientFD);
    return CLI_OK;
}

int runDaemonCommand(AgentCommandRecord* record) {
    int rc = initClient();
    if (rc != CLI_OK) {
        ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "runDaemonCommand:  failure connecting to the daemon code %d", rc);
        return rc;
    }
    rc = askService(record);
    if (rc != CLI_OK) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "runDaemonCommand:  failure asking daemon service code %d", rc);
        closeClient();
        return rc;
    }
    int answer = 0;
    rc = getServiceAnsw(&answer);
    closeClient();
    // The daemon's answer is passed on unchanged, so the caller gets command results and channel
    // codes through the same int.
    if (rc == CLI_OK) return answer;
    if (rc == CLI_TIMEOUT) {
        ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "runDaemonCommand:  timeout expired");
        return CLI_TIMEOUT;
    }
    // The daemon answers a stop by ending: the connection closes unanswered.
    if (record->command.id == ZOR_CMD_STOP) {
        ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "runDaemonCommand: on STOP agent a communication error occured!");
        return CLI_STOP;
    }
    ZOR_ERROR(ZOR_COMP_AGENT_CLI, "runDaemonCommand:  failure asking daemon service code %d", rc);
    return rc;
}

// ---- Both sides ----

int writeInt(int fd, int value) {
    if (zor::sendFull(fd, &value, sizeof value) != 0) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "writeInt - error writing int data to channel - errno = %d", errno);
        return CLI_ERROR;
    }
    return CLI_OK;
}

int writeBuff(int fd, const CliServiceRequest* request) {
    if (zor::sendFull(fd, request, sizeof *request) != 0) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "writeBuff - error writing buffer data to channel - errno = %d", errno);
        return CLI_ERROR;
    }
    return CLI_OK;
}

// Expects the whole int in one read. A short read or a closed connection gives 4 and leaves *value
// alone; the closed case is how runDaemonCommand notices that a stopped daemon has ended.
int readInt(int fd, int* value) {
    int word = 0;
    ssize_t n = 0;
    do {
        n = ::read(fd, &word, sizeof word);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "readInt - error reading int data from channel errno = %d", errno);
        return CLI_ERROR;
    }
    if (n != static_cast<ssize_t>(sizeof word)) {
        ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "readInt - not all the bytes have been read from the channel readBytes %d",
                      static_cast<int>(n));
        return CLI_ERROR;
    }
    *value = word;
    return CLI_OK;
}

int readBuff(int fd, CliServiceRequest* request) {
    char* const bytes = reinterpret_cast<char*>(request);
    size_t got = 0;
    for (;;) {
        // Asks only for what is still missing, so it cannot run past the structure. If 4096 of the
        // 5128 bytes came first, the next read asks for 1032.
        const ssize_t n = ::read(fd, bytes + got, sizeof *request - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ZOR_ERROR(ZOR_COMP_AGENT_CLI, "readBuff - error reading buff data from channel errno = %d", errno);
            return CLI_ERROR;
        }
        // The peer closed before the request was complete; the part received is not used.
        if (n == 0) return CLI_ERROR;
        got += static_cast<size_t>(n);
        if (got == sizeof *request) return CLI_OK;
        ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "readBuff - not all the bytes have been read from the channel readBytes %d",
                      static_cast<int>(got));
        // The rest must follow within 3 s of this piece; a stop of the daemon
        // abandons the request.
        struct pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // In a process without a stop pipe only the first entry is polled.
        const int rc = pollUntil(fds, stopPipe[0] >= 0 ? 2 : 1, monotonicMs() + ZOR_CLI_PIECE_SECONDS * 1000);
        // A stop wins even when more data is ready, and a wake-up without readable data also ends
        // the read.
        if (rc <= 0 || (stopPipe[0] >= 0 && readable(fds[1])) || !readable(fds[0])) {
            ZOR_ERROR(ZOR_COMP_AGENT_CLI, "readBuff - error reading buff data from channel errno = %d",
                      rc < 0 ? errno : ETIMEDOUT);
            return CLI_ERROR;
        }
    }
}

// Exactly one kind of data is read: a request when request is given, otherwise an int, in which
// case value must not be null. The limit covers the wait for the first bytes; readBuff sets its
// own for later pieces.
int readWithTimeOut(int fd, CliServiceRequest* request, int stopFd, int seconds, int* value) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int64_t deadline = seconds < 0 ? -1 : monotonicMs() + static_cast<int64_t>(seconds) * 1000;
    const int rc = pollUntil(fds, stopFd >= 0 ? 2 : 1, deadline);
    if (rc < 0) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "readWithTimeOut:  select failed with errno = %d", errno);
        return CLI_ERROR;
    }
    if (rc == 0) {
        ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "readWithTimeOut - CLI connection timeout");
        return CLI_TIMEOUT;
    }
    // Here a stop comes before waiting data, the reverse of the order in waitClientRequest.
    if (stopFd >= 0 && readable(fds[1])) return CLI_STOP;
    if (!readable(fds[0])) return CLI_ERROR;
    if (request != nullptr) return readBuff(fd, request) == CLI_OK ? CLI_OK : CLI_ERROR;
    return readInt(fd, value) == CLI_OK ? CLI_OK : CLI_ERROR;
}
