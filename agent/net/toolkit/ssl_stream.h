// The secure socket stream: a Stream that runs TLS over an already connected
// socket stream. The HTTP client makes one for every https exchange once the
// socket stream to the server, or the tunnel through a proxy, is open; the
// buffered stream over it opens it, which runs the handshake.
#pragma once

struct Stream;

// The handle of a secure stream.
struct SecureSocketHandle {
    Stream* socket;    // the connected socket stream (not owned)
    void* connection;  // the toolkit's connection handle, null until opened
};

// A new secure stream over socket, or null.
Stream* newSecureSocketStream(Stream* socket);
// Frees the handle and the record; the socket stream and the TLS connection
// are not touched.
void closeSecureSocketStream(Stream* stream);
