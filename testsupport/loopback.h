// Loopback sockets for tests: free ports, waiting for a listener, and raw
// exchanges that send exact bytes and report how the peer ended the reply.
#pragma once

#include <string>

namespace qamtest {

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// True once 127.0.0.1:port accepts a connection, false after timeoutMs.
bool waitUntilAccepting(int port, int timeoutMs);

struct RawReply {
    enum class End { Closed, Reset, TimedOut, ConnectFailed };
    std::string data;        // every byte received
    End end = End::Closed;   // how the reading stopped
    bool sendFailed = false; // the peer stopped taking the request
};

// Connects to 127.0.0.1:port, sends the bytes, then reads until the peer
// closes, resets or timeoutMs pass. With halfClose the sending side is shut
// after the request.
RawReply rawExchange(int port, const std::string& request, int timeoutMs = 10000, bool halfClose = false);

struct HttpReply {
    int status = 0;        // 0 when no status line could be read
    std::string head;      // status line and headers
    std::string body;
};

// Splits a reply at its first empty line and reads the status.
HttpReply parseHttpReply(const std::string& data);

// One HTTP/1.0 request to 127.0.0.1:port with an optional body.
HttpReply loopbackHttp(int port, const std::string& method, const std::string& target,
                       const std::string& body = "", int timeoutMs = 30000);

}  // namespace qamtest
