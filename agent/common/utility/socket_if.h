// TCP client streams: a Stream over one connection to a host name or address
// literal (IPv4 or IPv6), with a connection time-out and a receive time-out.
// Every blocking wait also watches the client side's stop pipe; once the pipe
// has been stopped (stopSocketIF) every current and later wait returns at
// once, which is how the daemon's shut-down ends a connection or read under
// way. qamagent only.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

struct Stream;

// The handle of a client Stream; owned by the stream.
struct SocketHandle {
    char* host;        // owned copy of the host name or literal; NULL for an accepted client
    uint16_t port;     // TCP port
    int timeoutSec;    // connection and receive time-out in seconds
    int fd;            // the socket; -1 while not connected
};

// A Stream whose open, read, write and close are zor_sopen, zor_sread,
// zor_swrite and zor_sclose, not yet connected; its dispose slot is NULL (the
// owner releases it with closeSocketStream). NULL when memory runs out.
Stream* newSocketStream(const char* host, size_t hostLength, uint16_t port, int timeoutSec);
// The same kind of Stream over an already connected socket (host NULL, port 0).
Stream* newClientSocketStream(int fd, int timeoutSec);
// Frees the host copy, the handle and the record; the socket is not closed.
void closeSocketStream(Stream* stream);

// Resolves the host and connects to the first address that answers within
// the time-out. 0 connected; -3 on any failure.
int zor_sopen(void* handle);
// Bytes received (> 0); -6 when the peer closed; -3 on error, time-out or stop.
int zor_sread(void* handle, void* buffer, int length, int flag);
// Sends the whole buffer, waiting at most the time-out each time the peer
// takes nothing: length, or -3 when the send fails, sends nothing, times
// out or is stopped.
int zor_swrite(void* handle, const void* data, int length, int flag);
// Closes the socket and sets fd to -1; the close result.
int zor_sclose(void* handle);

// The client stop pipe: create it / close its write end / close both ends.
// 0, or 1 on failure (closeSocketIF always 0).
int initSocketIF();
int stopSocketIF();
int closeSocketIF();

// Connects fd to the address within timeoutSec seconds (0: no limit of ours;
// the system's own connect time-out applies). 0 connected; -1 failed, timed
// out or stopped. The socket is blocking again afterwards.
int connect_non_blocking(int fd, const struct sockaddr* address, socklen_t addressLength, int timeoutSec);
// Waits at most timeoutSec seconds (0: looks once and returns) for data, then
// receives once. Bytes received; 0 when the peer closed; -1 on error,
// time-out or stop.
int receive_non_blocking(int fd, void* buffer, int length, int flag, int timeoutSec);
// Sends every byte, waiting whenever the socket takes nothing for at most
// timeoutSec seconds (0: no limit of ours), so that a peer that stops
// reading cannot hold the sender for ever, and the stop pipe ends the wait.
// length; -1 on error, time-out or stop.
int send_non_blocking(int fd, const void* data, int length, int timeoutSec);

// 1 when the text is an IPv4 / IPv6 address literal, else 0.
int isIpv4Literal(const char* text);
int isIpv6Literal(const char* text);
