#include "loopback.h"

#include "process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qamtest {

namespace {

// Owns the descriptor and closes it on each way out, exceptions included. Copying is barred
// because two owners would close the same number twice.
class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) throw std::runtime_error("socket failed");
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool connectTo(const Socket& s, int port) {
    sockaddr_in a = loopback(port);
    int rc;
    do rc = ::connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    while (rc < 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace

// Binding to port 0 makes the kernel pick one. The socket closes on return, so another process can
// take the port before the caller does.
int freeLoopbackPort() {
    Socket s;
    sockaddr_in a = loopback(0);
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind failed");
    socklen_t len = sizeof a;
    ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Tries at least once, even with a timeout of 0, then every 20 ms. The successful probe is closed
// at once, so the listener sees one connection without data.
bool waitUntilAccepting(int port, int timeoutMs) {
    const int64_t deadline = monotonicMs() + timeoutMs;
    while (true) {
        {
            Socket s;
            if (connectTo(s, port)) return true;
        }
        if (monotonicMs() >= deadline) return false;
        ::usleep(20000);
    }
}

// timeoutMs covers the reading, as the deadline is set after the request went out. A failed send
// does not end the exchange, since the peer may have replied before it stopped reading.
RawReply rawExchange(int port, const std::string& request, int timeoutMs, bool halfClose) {
    RawReply r;
    Socket s;
    if (!connectTo(s, port)) {
        r.end = RawReply::End::ConnectFailed;
        return r;
    }
    size_t done = 0;
    while (done < request.size()) {
        // May take part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
        // error instead of a SIGPIPE that would kill the test.
        ssize_t n = ::send(s.fd(), request.data() + done, request.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            r.sendFailed = true;
            break;
        }
        done += size_t(n);
    }
    if (halfClose) ::shutdown(s.fd(), SHUT_WR);
    const int64_t deadline = monotonicMs() + timeoutMs;
    while (true) {
        // Recomputed each round so that data trickling in does not extend the limit: with 1000 ms
        // and bytes after 300, the next poll waits 700.
        int64_t left = deadline - monotonicMs();
        if (left <= 0) {
            r.end = RawReply::End::TimedOut;
            return r;
        }
        pollfd p{s.fd(), POLLIN, 0};
        int rc = ::poll(&p, 1, int(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0) continue;
        char buf[65536];
        ssize_t n = ::recv(s.fd(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            r.data.append(buf, size_t(n));
            continue;
        }
        r.end = n == 0 ? RawReply::End::Closed : RawReply::End::Reset;
        return r;
    }
}

// Without an empty line all the data counts as head and the body stays empty. For "HTTP/1.0 200
// OK" the number after the first space is the status.
HttpReply parseHttpReply(const std::string& data) {
    HttpReply h;
    auto end = data.find("\r\n\r\n");
    h.head = data.substr(0, end);
    if (end != std::string::npos) h.body = data.substr(end + 4);
    if (h.head.rfind("HTTP/", 0) == 0) {
        auto sp = h.head.find(' ');
        if (sp != std::string::npos) h.status = std::atoi(h.head.c_str() + sp + 1);
    }
    return h;
}

HttpReply loopbackHttp(int port, const std::string& method, const std::string& target,
                       const std::string& body, int timeoutMs) {
    std::string req = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    RawReply r = rawExchange(port, req, timeoutMs);
    // The request is HTTP/1.0 without keep-alive, so the server's close marks the end of the
    // reply. An error status such as 404 does not throw.
    if (r.end != RawReply::End::Closed)
        throw std::runtime_error("no complete reply from 127.0.0.1:" + std::to_string(port) + target);
    return parseHttpReply(r.data);
}

}  // namespace qamtest
