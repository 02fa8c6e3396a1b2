// Listening TCP sockets on every address family of the host, whose accepted
// clients become client streams (socket_if.h). Like the client side, the
// listening side has a stop pipe of its own that ends every accept wait.
// qamagent only.
#pragma once

#include <cstdint>

struct Stream;

inline constexpr int ZOR_MAX_LISTEN_SOCKETS = 1024;

struct ServerSocket {
    uint16_t port;        // port to listen on
    int clientTimeout;    // timeoutSec of each accepted client stream
    int backlog;          // listen queue length
    int loopbackOnly;     // non-zero: bind to each family's loopback address only
    int fds[ZOR_MAX_LISTEN_SOCKETS];  // listening sockets, -1 when free
    int count;            // listening sockets in use (the first count entries)
    int maxFd;            // highest listening socket, -1 when none
};

// The listening side's stop pipe: create it / close its write end / close
// both ends. 0, or -1 on failure (closeServerSocketIF always 0).
int initServerSocketIF();
int stopServerSocketIF();
int closeServerSocketIF();

// A new ServerSocket with no sockets; NULL when memory runs out.
ServerSocket* newServerSocketStream(uint16_t port, int clientTimeout, int backlog, int loopbackOnly);
// Frees the record (its sockets must have been closed).
void closeServerSocketStream(ServerSocket* server);
// 0 when at least one listening socket was made; -1 otherwise.
int server_socket_open(ServerSocket* server);
// Shuts down and closes every listening socket.
void server_socket_close(ServerSocket* server);
// Waits for a client: 2 one was accepted (*client is its stream, released
// with closeSocketStream after zor_sclose); 1 the side is stopping; -1 on error.
int server_socket_accept(ServerSocket* server, Stream** client);
