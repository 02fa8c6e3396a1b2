/*
 * Accepts uploads on a loopback port and discards them, one connection at a time on a background
 * thread that publishes its counts through atomics. The constructor returns with the socket
 * already listening, and the destructor stops and joins the thread. Separate helpers read this
 * process's memory figures from /proc and measure a curl child through wait4.
 */
#include "discard_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace qamtest {

// Port 0 lets the kernel choose a free port, which getsockname then reads back. A failed bind or
// listen aborts the process.
DiscardSink::DiscardSink() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        std::abort();
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

DiscardSink::~DiscardSink() {
    // Set before the shutdown, which wakes the thread from accept4, so the loop finds it set. A
    // connection being read is not cut short; the join waits for it.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
}

void DiscardSink::serve() {
    static char buffer[1 << 16];
    while (!stop_) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::string head;
        size_t body = 0;
        ssize_t n = 0;
        while (head.find("\r\n\r\n") == std::string::npos && (n = ::recv(c, buffer, sizeof buffer, 0)) > 0)
            head.append(buffer, static_cast<size_t>(n));
        const size_t end = head.find("\r\n\r\n");
        size_t length = 0;
        for (const char* name : {"Content-Length: ", "content-length: "}) {
            if (const size_t at = head.find(name); at != std::string::npos)
                length = std::stoul(head.substr(at + std::strlen(name)));
        }
        // Reading the head may bring in part of the body. With 1104 bytes received and the empty
        // line at offset 100, 1104 - 100 - 4 = 1000 body bytes are already here.
        if (end != std::string::npos) body = head.size() - end - 4;
        while (body < length && (n = ::recv(c, buffer, sizeof buffer, 0)) > 0) body += static_cast<size_t>(n);
        // Counted before the reply is sent, so a client that has its answer finds its request
        // included.
        lastBody_ = body;
        ++requests_;
        const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 21\r\n\r\n<response:0,0,1:ok>\r\n";
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
    }
}

long procStatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        // The key must include the colon. For "VmRSS:   1234 kB" stol skips the blanks and stops
        // at the unit, giving 1234; 0 means no such line.
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    }
    return 0;
}

void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

long curlFormUpload(const std::string& url, const std::string& form) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/bin/curl", "curl", "-s", "-o", "/dev/null", "--http1.0", "-H", "Service: 25", "-F", form.c_str(),
              url.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this one child, unaffected by earlier children. Linux gives
    // ru_maxrss in kB.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

}  // namespace qamtest
