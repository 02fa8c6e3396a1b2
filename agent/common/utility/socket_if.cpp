/*
 * Carries a byte stream over a TCP socket, with waits that a time-out or the process-wide stop
 * pipe can end. The stream's function slots lead to the zor_s functions, which take the
 * SocketHandle and pass its descriptor and time-out to the connect, receive and send helpers.
 * Those helpers wait through waitForSocket, the one place where the pipe is watched. initSocketIF
 * belongs before the first wait. Closing has two steps in a fixed order: zor_sclose for the
 * socket, then closeSocketStream for the memory, since the descriptor is known only to the handle.
 */
#include "agent/common/utility/socket_if.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/stream.h"
#include "agent/common/utility/stop_pipe.h"

namespace {

zor::StopPipe clientStopPipe;

SocketHandle* handleOf(void* handle) { return static_cast<SocketHandle*>(handle); }

// On NULL the handle still belongs to the caller, and both callers free it themselves.
Stream* newStreamOver(SocketHandle* handle) {
    auto* stream = static_cast<Stream*>(calloc(1, sizeof(Stream)));
    if (stream == nullptr) return nullptr;
    stream->handle = handle;
    stream->open = zor_sopen;
    stream->read = zor_sread;
    stream->write = zor_swrite;
    stream->close = zor_sclose;
    stream->dispose = nullptr;
    return stream;
}

const char* familyName(int family) { return family == AF_INET6 ? "IPv6" : "IPv4"; }

// Waits for fd or the stop pipe; false, with the reason traced, unless fd
// got one of its events.
bool waitForSocket(int fd, short events, int timeoutSec, bool forever, short* ready, const char* errorText,
                   const char* timeoutText) {
    // errorText is used as a format and must hold exactly one %d, for errno; timeoutText is a
    // format without arguments. A stop is traced but not logged as an error, because it is a
    // normal end of the wait.
    switch (clientStopPipe.wait(fd, events, timeoutSec, forever, ready)) {
        case zor::StopPipe::kError:
            ZOR_ERROR(ZOR_COMP_NETWORK, errorText, errno);
            return false;
        case zor::StopPipe::kTimedOut:
            ZOR_ERROR(ZOR_COMP_NETWORK, timeoutText);
            return false;
        case zor::StopPipe::kStopping:
            ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "agent is stopping");
            return false;
        default:
            return true;
    }
}

}  // namespace

Stream* newSocketStream(const char* host, size_t hostLength, uint16_t port, int timeoutSec) {
    auto* handle = static_cast<SocketHandle*>(calloc(1, sizeof(SocketHandle)));
    if (handle == nullptr) return nullptr;
    // host need not end in a zero: hostLength bytes are copied and the zero is added here, hence
    // the extra byte.
    handle->host = static_cast<char*>(malloc(hostLength + 1));
    if (handle->host == nullptr) {
        free(handle);
        return nullptr;
    }
    if (hostLength > 0 && host != nullptr) memcpy(handle->host, host, hostLength);
    handle->host[hostLength] = '\0';
    handle->port = port;
    handle->timeoutSec = timeoutSec;
    // calloc would leave 0, a valid descriptor, and a zor_sclose before any open would then close
    // it.
    handle->fd = -1;
    Stream* stream = newStreamOver(handle);
    if (stream == nullptr) {
        free(handle->host);
        free(handle);
    }
    return stream;
}

// The socket passes to the stream only on success. On NULL the caller still has to close fd, as
// server_socket_accept does. The NULL host also makes zor_sopen refuse such a stream with -3, so
// an accepted client cannot be reconnected.
Stream* newClientSocketStream(int fd, int timeoutSec) {
    auto* handle = static_cast<SocketHandle*>(calloc(1, sizeof(SocketHandle)));
    if (handle == nullptr) return nullptr;
    handle->host = nullptr;
    handle->port = 0;
    handle->timeoutSec = timeoutSec;
    handle->fd = fd;
    Stream* stream = newStreamOver(handle);
    if (stream == nullptr) free(handle);
    return stream;
}

void closeSocketStream(Stream* stream) {
    if (stream == nullptr) return;
    if (SocketHandle* handle = handleOf(stream->handle); handle != nullptr) {
        free(handle->host);
        free(handle);
    }
    free(stream);
}

int isIpv4Literal(const char* text) {
    struct in_addr address {};
    return text != nullptr && inet_pton(AF_INET, text, &address) == 1 ? 1 : 0;
}

int isIpv6Literal(const char* text) {
    struct in6_addr address {};
    // The bare form is expected: "::1" gives 1, "[::1]" gives 0.
    return text != nullptr && inet_pton(AF_INET6, text, &address) == 1 ? 1 : 0;
}

int zor_sopen(void* opaque) {
    SocketHandle* handle = handleOf(opaque);
    if (handle == nullptr || handle->host == nullptr) return -3;
    const char* host = handle->host;
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Opening socket towards %s using timeout of %u seconds", host,
                  handle->timeoutSec);
    struct addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    if (isIpv4Literal(host) == 1) {
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "The string %s is an IPV4 literal", host);
        hints.ai_family = AF_INET;
        // With this flag the resolver only parses the text, so a literal address works without a
        // reachable DNS server.
        hints.ai_flags = AI_NUMERICHOST;
    } else if (isIpv6Literal(host) == 1) {
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "The string %s is an IPV6 literal", host);
        hints.ai_family = AF_INET6;
        hints.ai_flags = AI_NUMERICHOST;
    } else {
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "The string %s is not an ip literal, looking up the DNS...", host);
        hints.ai_family = AF_UNSPEC;
    }
    char portText[8];
    snprintf(portText, sizeof portText, "%u", static_cast<unsigned>(handle->port));
    struct addrinfo* addresses = nullptr;
    if (getaddrinfo(host, portText, &hints, &addresses) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK,
                  "An error occured while getting address info. This could indicate that you have invalid server "
                  "address in your qamagent.ini file (ip: %s, port:%s).",
                  host, portText);
        return -3;
    }
    int connected = -1;
    // Addresses are tried in the resolver's order until one connects. Each try gets the full
    // time-out, so three silent addresses at 10 seconds each can take 30 seconds. After a stop the
    // remaining tries end quickly, because their waits return at once.
    for (const struct addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        char numericHost[NI_MAXHOST];
        char numericPort[NI_MAXSERV];
        if (getnameinfo(address->ai_addr, address->ai_addrlen, numericHost, sizeof numericHost, numericPort,
                        sizeof numericPort, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "Getnameinfo failed");
            freeaddrinfo(addresses);
            return -3;
        }
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Connecting to [%s]:%s using %s protocol ...", numericHost, numericPort,
                      familyName(address->ai_family));
        const int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "socket() failure");
            continue;
        }
        if (connect_non_blocking(fd, address->ai_addr, address->ai_addrlen, handle->timeoutSec) == 0) {
            connected = fd;
            break;
        }
        ZOR_ERROR(ZOR_COMP_NETWORK, "connect_non_blocking() failure");
        close(fd);
    }
    freeaddrinfo(addresses);
    if (connected < 0) return -3;
    // The descriptor is stored only after a successful connect. An earlier one would be
    // overwritten without being closed, so call zor_sclose before opening the same handle again.
    handle->fd = connected;
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "zor_open(): exit");
    return 0;
}

int zor_sread(void* opaque, void* buffer, int length, int flag) {
    SocketHandle* handle = handleOf(opaque);
    if (handle == nullptr) return -3;
    const int received = receive_non_blocking(handle->fd, buffer, length, flag, handle->timeoutSec);
    // The helper's 0 gets a code of its own, so that callers can tell an orderly end of the stream
    // from a failure.
    if (received == 0) return -6;
    if (received < 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "zor_sread() - ERROR: receive_non_blocking() failure or timeout expired ");
        return -3;
    }
    return received;
}

int zor_swrite(void* opaque, const void* data, int length, int /*flag*/) {
    SocketHandle* handle = handleOf(opaque);
    // Anything short of the full length is a failure. Part of the data may already have reached
    // the peer by then, so repeating the write on the same connection could send those bytes
    // twice.
    if (handle == nullptr || data == nullptr || length <= 0 ||
        send_non_blocking(handle->fd, data, length, handle->timeoutSec) != length) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "zor_swrite() - ERROR: send failure");
        return -3;
    }
    return length;
}

int zor_sclose(void* opaque) {
    SocketHandle* handle = handleOf(opaque);
    if (handle == nullptr || handle->fd < 0) return -1;
    const int result = close(handle->fd);
    // Marks the handle as closed even if close failed. A second call then returns -1 instead of
    // closing a descriptor number that may since have been reused.
    handle->fd = -1;
    return result;
}

int initSocketIF() {
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "initSocketIF: entry");
    const int error = clientStopPipe.create();
    if (error != 0) ZOR_ERROR(ZOR_COMP_NETWORK, "error creating pipe (%d)", error);
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "initSocketIF: exit");
    return error != 0 ? 1 : 0;
}

int stopSocketIF() {
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "stopSocketIF: entry");
    const int error = clientStopPipe.stop();
    if (error != 0) ZOR_ERROR(ZOR_COMP_NETWORK, "error closing write end (%d)", error);
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "stopSocketIF: exit");
    return error != 0 ? 1 : 0;
}

int closeSocketIF() {
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "closeSocketIF: entry");
    clientStopPipe.close();
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "closeSocketIF: exit");
    return 0;
}

int connect_non_blocking(int fd, const struct sockaddr* address, socklen_t addressLength, int timeoutSec) {
    // The original flags are kept so that the socket can be put back into its former mode; only
    // the connect itself has to run without blocking.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "connect_non_blocking(): fcntl failure");
        return -1;
    }
    // A connect can finish at once, for example to a local address, and then needs no wait.
    if (connect(fd, address, addressLength) == 0) {
        fcntl(fd, F_SETFL, flags);
        return 0;
    }
    // EINPROGRESS is the normal answer of a non-blocking connect still under way; other errors are
    // final.
    if (errno != EINPROGRESS) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "connect_non_blocking(): connect failure, errno=(%d)", errno);
        return -1;
    }
    short ready = 0;
    // A time-out of 0 becomes a wait without limit here, while receive_non_blocking treats 0 as a
    // single look.
    if (!waitForSocket(fd, POLLIN | POLLOUT | POLLPRI, timeoutSec, timeoutSec == 0, &ready,
                       "connect_non_blocking(): select failure, errno=(%d)",
                       "connect_non_blocking(): select returned 0, the timeout expired")) {
        return -1;
    }
    if (ready == 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "connect_non_blocking(): select failure");
        return -1;
    }
    int pending = 0;
    socklen_t pendingLength = sizeof pending;
    // Being ready means only that the attempt is over, not that it worked. SO_ERROR holds the
    // outcome: 0 when connected, or for instance ECONNREFUSED when the peer turned it down.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &pendingLength) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "connect_non_blocking(): getsockopt failure, errno=%d", errno);
        return -1;
    }
    fcntl(fd, F_SETFL, flags);
    if (pending == 0) return 0;
    ZOR_ERROR(ZOR_COMP_NETWORK, "connect_non_blocking(): getsockopt return a socket error status code=(%d)", pending);
    if (pending == EHOSTUNREACH) {
        ZOR_ERROR(ZOR_COMP_NETWORK,
                  "connect_non_blocking(): Network problem: host unreached, e.g. probably by firewall setting, error "
                  "code=(%d).",
                  pending);
    }
    return -1;
}

int receive_non_blocking(int fd, void* buffer, int length, int /*flag*/, int timeoutSec) {
    if (!waitForSocket(fd, POLLIN, timeoutSec, false, nullptr, "select internal ERROR, errno=(%d)",
                       "ERROR: read time out expired")) {
        return -1;
    }
    ssize_t received = 0;
    // Receives once, so fewer bytes than length may come back and a caller that needs a full
    // record has to loop. length should be positive: a request for no bytes returns 0, which reads
    // as a closed peer.
    do {
        received = recv(fd, buffer, length > 0 ? static_cast<size_t>(length) : 0, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR: recv() failure");
        return -1;
    }
    if (received == 0) {
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "recv function returned 0, stream ended");
        return 0;
    }
    return static_cast<int>(received);
}

int send_non_blocking(int fd, const void* data, int length, int timeoutSec) {
    const auto* p = static_cast<const char*>(data);
    int left = length;
    // The peer may take the data in pieces: of 10000 bytes a first send may accept 6000, which
    // moves p on by 6000 and leaves 4000 for the next round. The time limit applies to each wait,
    // not to the whole transfer.
    while (left > 0) {
        // A closed peer gives EPIPE rather than a signal that would end the daemon.
        const ssize_t sent = send(fd, p, static_cast<size_t>(left), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            p += sent;
            left -= static_cast<int>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // MSG_DONTWAIT yields this error when the send buffer is full, even though the socket
        // itself is blocking. Waiting in waitForSocket rather than in send is what lets the
        // time-out and the stop pipe take effect.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitForSocket(fd, POLLOUT, timeoutSec, timeoutSec == 0, nullptr, "select internal ERROR, errno=(%d)",
                               "ERROR: send time out expired")) {
                return -1;
            }
            continue;
        }
        ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR: send() failure, errno=(%d)", errno);
        return -1;
    }
    return length;
}
