// The secure socket stream: a Stream that runs TLS over an already
// connected socket stream (directly to the server or through a proxy's
// CONNECT tunnel) through the toolkit. The toolkit does the socket I/O
// through the two callbacks here, so every wait honours the connection's
// time-out and the agent's stop request.
//
// Order of use by the owner: new, open (the handshake), reads and writes,
// close; then the owner closes and frees the socket stream and frees the
// secure stream with closeSecureSocketStream. A stream is used by one thread
// at a time; several may be open at once.
#pragma once

#include "agent/net/toolkit/hvt_ssl.h"

struct Stream;

struct SecureSocketHandle {
    Stream* socket;           // the connected socket stream (its SocketHandle: time-out, descriptor)
    hvt_soc_handle connection; // the toolkit's connection, null until opened
};

// Results of the stream's operations besides counts.
inline constexpr int ZOR_SS_END = -6;          // the stream has ended in order
inline constexpr int ZOR_SS_IO_ERROR = -10;    // read or write failed (a cut stream included)
inline constexpr int ZOR_SS_OPEN_FAILED = -11; // the connection could not be opened
inline constexpr int ZOR_SS_CERT_REFUSED = -12; // the handshake failed over a certificate

// A secure Stream (open zor_ssopen, read zor_ssread, write zor_sswrite,
// close zor_ssclose, no dispose) over the socket stream; null when memory
// runs out.
Stream* newSecureSocketStream(Stream* socketStream);
// Frees the handle and the record; the socket stream and the TLS connection
// are not touched.
void closeSecureSocketStream(Stream* stream);

// The handshake. 0; after a failure (the connection then closed, the socket
// left to its owner) -12 when the server's certificate was refused or the
// server refused ours, -11 for every other failure.
int zor_ssopen(void* handle);
// Bytes read (> 0), -6 at the end of the stream, -10 on error; flag ignored.
int zor_ssread(void* handle, void* buffer, int size, int flag);
// length when every byte was written, else -10; flag ignored.
int zor_sswrite(void* handle, const void* data, int length, int flag);
// Closes the TLS connection (a close alert is sent when it is up).
int zor_ssclose(void* handle);

// The toolkit's I/O routines. receive: waits for the socket or the stop
// request at most the time-out in user data (decimal seconds), then receives
// once: the count, 0 at the end of the stream, -1 on a time-out, stop or
// error. send: every byte (no SIGPIPE), each wait bounded by the socket's
// send time-out and the stop request: length, or -1.
int receive_callback(int socket, void* buffer, int size, char* userData);
int send_callback(int socket, const void* data, int length);
