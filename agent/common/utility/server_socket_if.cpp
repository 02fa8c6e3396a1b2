/*
 * Turns a port number into a set of listening sockets and hands out accepted clients as streams.
 * newServerSocketStream makes the record, server_socket_open tries to add one socket for each
 * wildcard address the resolver returns, and server_socket_accept waits on those sockets together
 * with the stop pipe. The pipe belongs to the process rather than to a record, so
 * initServerSocketIF comes before the first accept. At the end server_socket_close must run before
 * closeServerSocketStream, which frees only the memory and would lose the descriptors.
 */
#include "agent/common/utility/server_socket_if.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/socket_if.h"
#include "agent/common/utility/stop_pipe.h"

namespace {

zor::StopPipe listenStopPipe;

const char* familyName(int family) { return family == AF_INET6 ? "IPv6" : "IPv4"; }

// Rewrites a wildcard address into its family's loopback address.
void useLoopback(struct sockaddr* address) {
    // The port stays as the resolver set it, and an address of another family is left unchanged.
    if (address->sa_family == AF_INET6) {
        reinterpret_cast<struct sockaddr_in6*>(address)->sin6_addr = in6addr_loopback;
    } else if (address->sa_family == AF_INET) {
        reinterpret_cast<struct sockaddr_in*>(address)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
}

// One listening socket for the address in the next free entry; false when
// any step fails (the socket is then closed again).
bool listenOn(ServerSocket* server, struct addrinfo* address) {
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Getting name info from socket...");
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    const int rc = getnameinfo(address->ai_addr, address->ai_addrlen, host, sizeof host, port, sizeof port,
                               NI_NUMERICHOST | NI_NUMERICSERV);
    if (rc != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Getnameinfo failed; tcpiperrno=(%d), rc = (%d)", errno, rc);
        return false;
    }
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Creating a listening socket for the address [%s]:%s using %s protocol ...", host,
                  port, familyName(address->ai_family));
    // Close-on-exec keeps the listening socket, and with it the port, out of programs the daemon
    // starts.
    const int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error creating socket, tcpiperrno=%d", errno);
        return false;
    }
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Setting socket opt with reuse addr option...");
    const int on = 1;
    // Lets a restarted daemon bind its port while old connections on it are still in TIME_WAIT; it
    // has to be set before bind to have that effect.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "Failed to set options on socket,rc=%d", errno);
        close(fd);
        return false;
    }
    // Each family gets a socket of its own, so the IPv6 one must not claim
    // the IPv4 port as well.
    if (address->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (server->loopbackOnly != 0) {
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Setting loopback address...");
        useLoopback(address->ai_addr);
    }
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Doing bind...");
    if (bind(fd, address->ai_addr, address->ai_addrlen) != 0) {
        ZOR_TRACE_MID(ZOR_COMP_NETWORK, "Error doing binding, tcpiperrno=%d", errno);
        close(fd);
        return false;
    }
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Doing listen...");
    if (listen(fd, server->backlog) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error doing listen,rc=%d", errno);
        close(fd);
        return false;
    }
    // count is both the number of sockets and the index of the next free entry. The caller checks
    // it against ZOR_MAX_LISTEN_SOCKETS before each call, which keeps this write inside the array.
    server->fds[server->count++] = fd;
    if (fd > server->maxFd) server->maxFd = fd;
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Listening socket succesfully created!!");
    return true;
}

}  // namespace

int initServerSocketIF() {
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "initServerSocketIF: entry");
    const int error = listenStopPipe.create();
    if (error != 0) ZOR_ERROR(ZOR_COMP_NETWORK, "error creating pipe (%d)", error);
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "initServerSocketIF: exit");
    return error != 0 ? -1 : 0;
}

int stopServerSocketIF() {
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "stopServerSocketIF: entry");
    const int error = listenStopPipe.stop();
    if (error != 0) ZOR_ERROR(ZOR_COMP_NETWORK, "error closing write end of the pipe (%d)", error);
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "stopServerSocketIF: exit");
    return error != 0 ? -1 : 0;
}

int closeServerSocketIF() {
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "closeServerSocketIF: entry");
    listenStopPipe.close();
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "closeServerSocketIF: exit");
    return 0;
}

ServerSocket* newServerSocketStream(uint16_t port, int clientTimeout, int backlog, int loopbackOnly) {
    auto* server = static_cast<ServerSocket*>(calloc(1, sizeof(ServerSocket)));
    if (server == nullptr) return nullptr;
    server->port = port;
    server->clientTimeout = clientTimeout;
    server->backlog = backlog;
    server->loopbackOnly = loopbackOnly;
    // calloc leaves zeros, and 0 is a valid descriptor, so free entries need an explicit -1.
    for (int& fd : server->fds) fd = -1;
    server->count = 0;
    server->maxFd = -1;
    return server;
}

void closeServerSocketStream(ServerSocket* server) {
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "closeServerSocketStream: entry");
    free(server);
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "closeServerSocketStream: exit");
}

int server_socket_open(ServerSocket* server) {
    if (server == nullptr) return -1;
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With a null host name this flag makes the resolver return wildcard addresses; without it
    // they would be loopback addresses whatever loopbackOnly says.
    hints.ai_flags = AI_PASSIVE;
    // The largest port, 65535, takes 5 digits and the terminating zero, so 8 bytes are enough.
    char portText[8];
    snprintf(portText, sizeof portText, "%u", static_cast<unsigned>(server->port));
    struct addrinfo* addresses = nullptr;
    if (getaddrinfo(nullptr, portText, &hints, &addresses) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error getting addressinfo");
        return -1;
    }
    for (struct addrinfo* address = addresses; address != nullptr && server->count < ZOR_MAX_LISTEN_SOCKETS;
         address = address->ai_next) {
        // The result is not needed: a failed address leaves count unchanged, and a host with only
        // one working family still succeeds through the count check below.
        listenOn(server, address);
    }
    freeaddrinfo(addresses);
    if (server->count > 0) {
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Total number of listening socket succesfully created=%d", server->count);
        return 0;
    }
    ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot create listen socket with any protocol");
    return -1;
}

void server_socket_close(ServerSocket* server) {
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "server_socket_close: entry");
    if (server != nullptr) {
        for (int i = 0; i < server->count; ++i) {
            if (server->fds[i] < 0) continue;
            shutdown(server->fds[i], SHUT_RDWR);
            close(server->fds[i]);
            server->fds[i] = -1;
        }
        // With count back at 0 a second close does nothing, and the record can be opened again
        // from its first entry.
        server->count = 0;
        server->maxFd = -1;
    }
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "server_socket_close: exit");
}

int server_socket_accept(ServerSocket* server, Stream** client) {
    if (server == nullptr || client == nullptr) return -1;
    *client = nullptr;
    std::vector<struct pollfd> set;
    for (int i = 0; i < server->count; ++i) set.push_back({server->fds[i], POLLIN, 0});
    // The last argument asks for a wait without limit, so the 0 before it is not a time-out of
    // zero seconds.
    const zor::StopPipe::WaitResult waited = listenStopPipe.wait(set.data(), set.size(), 0, true);
    if (waited == zor::StopPipe::kError) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "select failure, errno=(%d)", errno);
        return -1;
    }
    int readyCount = 0;
    // This number serves the trace only. One ready listening socket together with a stop is traced
    // as 2.
    for (const struct pollfd& entry : set) readyCount += entry.revents != 0 ? 1 : 0;
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "select returned (%d)", readyCount + (waited == zor::StopPipe::kStopping ? 1 : 0));
    // Stopping is handled before the sockets are looked at, so a client already queued is not
    // accepted once the wait reports a stop.
    if (waited == zor::StopPipe::kStopping) {
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "agent is stopping");
        return 1;
    }
    // One call accepts one client, from the first readable socket in array order. If two sockets
    // are ready, the second stays readable and is found by a later call. A socket that reports
    // only an error event is not chosen, and the call then ends with -1.
    int listening = -1;
    for (const struct pollfd& entry : set) {
        if ((entry.revents & POLLIN) != 0) {
            listening = entry.fd;
            break;
        }
    }
    if (listening < 0) return -1;
    ZOR_TRACE_MID(ZOR_COMP_NETWORK, "It is an accept event");
    struct sockaddr_storage peer {};
    socklen_t peerLength = sizeof peer;
    int fd = -1;
    do {
        // The accepted socket does not inherit close-on-exec from the listening one, so it is
        // asked for here again.
        fd = accept4(listening, reinterpret_cast<struct sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "accept() failed: %d", errno);
        return -1;
    }
    char host[NI_MAXHOST];
    // Only the numeric form is requested, so no DNS lookup can delay the accept path.
    const int rc = getnameinfo(reinterpret_cast<struct sockaddr*>(&peer), peerLength, host, sizeof host, nullptr, 0,
                               NI_NUMERICHOST);
    if (rc != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "getnameinfo() failed: %d", rc);
        close(fd);
        return -1;
    }
    ZOR_TRACE_MID(ZOR_COMP_NETWORK, "Accepted client from %s", host);
    *client = newClientSocketStream(fd, server->clientTimeout);
    // Until the stream exists the descriptor belongs to this function, hence the close on failure.
    // Afterwards it is reached through the stream's handle.
    if (*client == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "newClientSocketStream() failed");
        close(fd);
        return -1;
    }
    return 2;
}
