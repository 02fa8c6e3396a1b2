/*
 * Tests the client and listening socket streams over real loopback connections, with peers that
 * run in threads of their own. A client is created, opened, used through the function pointers of
 * its Stream, then closed and released. Both sides depend on process-wide stop state: it is set up
 * before each fixture test, a stop call ends waits in progress and later ones, and the teardown
 * closes it. Elapsed times are checked as well as return codes, since they tell a time-out from an
 * immediate failure or a stop.
 */
#include "agent/common/utility/socket_if.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/server_socket_if.h"
#include "agent/common/utility/stream.h"
#include "qamtest.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A listening socket on a loopback address, on *port (0: an ephemeral port,
// which *port then receives).
zor::UniqueFd listenOn(int family, int backlog, uint16_t* port) {
    zor::UniqueFd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // An empty descriptor is returned on failure and *port keeps its old value. A caller that
    // passed 0 can therefore recognise the failure by the port still being 0.
    if (!fd) return fd;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        in6->sin6_port = htons(*port);
        length = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in->sin_port = htons(*port);
        length = sizeof *in;
    }
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd.get(), backlog) != 0)
        return zor::UniqueFd();
    // With port 0 the kernel picks the port at bind, so the number has to be read back before
    // anyone can connect.
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return fd;
}

// A loopback server that accepts one client and runs a behaviour on it in
// a thread of its own; the thread is joined when the peer goes away.
class LoopbackPeer {
public:
    using Behaviour = std::function<void(int client)>;

    // The socket is already listening before the thread starts, so port() can be used at once and
    // a client may connect before accept4 runs; the connection waits in the queue.
    explicit LoopbackPeer(Behaviour behaviour, int family = AF_INET) {
        listener_ = listenOn(family, 4, &port_);
        thread_ = std::thread([this, behaviour] {
            // The wait for a client is limited to 20 seconds, so a test whose client never
            // connects still gets its thread back in join().
            pollfd one{listener_.get(), POLLIN, 0};
            if (poll(&one, 1, 20000) != 1) return;
            zor::UniqueFd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            // The client descriptor is closed as soon as the behaviour returns, and that is how
            // the other side comes to see the end of the stream. A behaviour that must keep the
            // connection open has to block.
            if (client) behaviour(client.get());
        });
    }
    ~LoopbackPeer() { join(); }
    // May be called early by a test and again by the destructor; joinable() makes the second call
    // do nothing.
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    uint16_t port() const { return port_; }

private:
    zor::UniqueFd listener_;
    uint16_t port_ = 0;
    std::thread thread_;
};

// A client stream, opened, and released at the end of the test.
struct ClientStream {
    ClientStream(const char* host, uint16_t port, int timeoutSec)
        : stream(newSocketStream(host, strlen(host), port, timeoutSec)) {}
    ~ClientStream() {
        if (stream == nullptr) return;
        // A test may have closed the stream itself or never opened it, and fd is -1 in both cases.
        // Only an open descriptor is closed before the stream is released.
        if (handle()->fd >= 0) stream->close(stream->handle);
        closeSocketStream(stream);
    }
    SocketHandle* handle() const { return static_cast<SocketHandle*>(stream->handle); }
    int open() const { return stream->open(stream->handle); }
    int read(void* buffer, int length) const { return stream->read(stream->handle, buffer, length, 0); }
    int write(const void* data, int length) const { return stream->write(stream->handle, data, length, 0); }
    Stream* stream;
};

// A port on 127.0.0.1 where a connection attempt is never answered: the
// listener's queue is full and it does not accept, so new SYNs are dropped.
class UnansweringPort {
public:
    UnansweringPort() {
        listener_ = listenOn(AF_INET, 0, &port_);
        // Non-blocking connections are added until one is still unanswered after 300 ms, which
        // shows that the queue is full. Sixteen attempts is the upper limit.
        for (int i = 0; i < 16; ++i) {
            zor::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port_);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
            pollfd one{fd.get(), POLLOUT, 0};
            const bool answered = poll(&one, 1, 300) == 1;
            // The sockets are kept as members, so the connections that fill the queue live as long
            // as the port is in use.
            fillers_.push_back(std::move(fd));
            if (!answered) return;
        }
    }
    uint16_t port() const { return port_; }

private:
    zor::UniqueFd listener_;
    uint16_t port_ = 0;
    std::vector<zor::UniqueFd> fillers_;
};

// Each test starts with a fresh client stop pipe and ends with it closed.
class SocketStream : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(initSocketIF(), 0); }
    void TearDown() override { closeSocketIF(); }
};

TEST(SocketLiterals, ClassifiesAddressTexts) {
    struct Case {
        const char* text;
        int v4, v6;
    };
    const Case cases[] = {
        {"127.0.0.1", 1, 0}, {"10.1.2.3", 1, 0},   {"::1", 0, 1},        {"fe80::1", 0, 1},
        {"::ffff:1.2.3.4", 0, 1}, {"localhost", 0, 0}, {"1.2.3", 0, 0},  {"256.1.1.1", 0, 0},
        {"", 0, 0},          {"[::1]", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isIpv4Literal(c.text), c.v4) << c.text;
        EXPECT_EQ(isIpv6Literal(c.text), c.v6) << c.text;
    }
    EXPECT_EQ(isIpv4Literal(nullptr), 0);
    EXPECT_EQ(isIpv6Literal(nullptr), 0);
}

TEST_F(SocketStream, ReadsWhatThePeerSentThenTheEnd) {
    LoopbackPeer peer([](int client) { zor::sendFull(client, "hello", 5); });
    ClientStream client("127.0.0.1", peer.port(), 5);
    ASSERT_NE(client.stream, nullptr);
    // Creating the stream does not connect it; the descriptor stays -1 until open().
    EXPECT_EQ(client.handle()->fd, -1);
    ASSERT_EQ(client.open(), 0);
    char buffer[64] = {};
    std::string got;
    int n = 0;
    while ((n = client.read(buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(got, "hello");
    // An orderly end of the peer's data gives -6, distinct from the -3 that other tests expect for
    // time-outs and errors.
    EXPECT_EQ(n, -6);
    EXPECT_EQ(client.stream->close(client.handle()), 0);
    EXPECT_EQ(client.handle()->fd, -1);
}

TEST_F(SocketStream, ConnectsByNameAndToAnIpv6Literal) {
    {
        LoopbackPeer peer([](int client) { zor::sendFull(client, "n", 1); });
        ClientStream client("localhost", peer.port(), 5);
        ASSERT_EQ(client.open(), 0);
        char c = 0;
        EXPECT_EQ(client.read(&c, 1), 1);
    }
    LoopbackPeer peer6([](int client) { zor::sendFull(client, "6", 1); }, AF_INET6);
    // The port stays 0 when listenOn could not bind ::1, so the IPv6 half is skipped on a machine
    // without it.
    if (peer6.port() == 0) GTEST_SKIP() << "no IPv6 loopback";
    ClientStream client6("::1", peer6.port(), 5);
    ASSERT_EQ(client6.open(), 0);
    char c = 0;
    EXPECT_EQ(client6.read(&c, 1), 1);
    EXPECT_EQ(c, '6');
}

TEST_F(SocketStream, RefusedUnknownAndUnresolvableHostsFail) {
    uint16_t port = 0;
    { zor::UniqueFd closed = listenOn(AF_INET, 1, &port); }  // nothing listens there any more
    ClientStream refused("127.0.0.1", port, 5);
    const auto start = Clock::now();
    EXPECT_EQ(refused.open(), -3);
    // The stream's own limit is 5 seconds, so finishing in under 3 shows that the refusal was
    // reported rather than waited out.
    EXPECT_LT(secondsSince(start), 3.0);
    EXPECT_EQ(refused.handle()->fd, -1);
    // The top-level name "invalid" is reserved and does not resolve, so the failure comes from the
    // name lookup.
    ClientStream nameless("no-such-host.invalid", port, 5);
    EXPECT_EQ(nameless.open(), -3);
    // The host text is taken by length: what follows is not part of it.
    const char text[] = "127.0.0.1garbage";
    Stream* cut = newSocketStream(text, 9, port, 1);
    ASSERT_NE(cut, nullptr);
    EXPECT_STREQ(static_cast<SocketHandle*>(cut->handle)->host, "127.0.0.1");
    closeSocketStream(cut);
}

TEST_F(SocketStream, SilentPeerTimesOutAndZeroLooksOnce) {
    // Declared before the peer because the peer's thread reads it until the peer is destroyed, and
    // locals are destroyed in reverse order.
    std::atomic<bool> done{false};
    LoopbackPeer peer([&](int) {
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    ClientStream client("127.0.0.1", peer.port(), 1);
    ASSERT_EQ(client.open(), 0);
    char buffer[8];
    auto start = Clock::now();
    // A limit of 0 seconds checks once and returns -1 when nothing is there. The stream's read
    // below waits for its full second and gives -3 instead.
    EXPECT_EQ(receive_non_blocking(client.handle()->fd, buffer, sizeof buffer, 0, 0), -1);
    EXPECT_LT(secondsSince(start), 0.5);
    start = Clock::now();
    EXPECT_EQ(client.read(buffer, sizeof buffer), -3);
    const double waited = secondsSince(start);
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 3.0);
    // Lets the behaviour return; without it the peer's destructor would wait in join() without
    // end.
    done = true;
}

TEST_F(SocketStream, UnansweredConnectionGivesUpAtTheTimeOut) {
    UnansweringPort port;
    ClientStream client("127.0.0.1", port.port(), 1);
    const auto start = Clock::now();
    EXPECT_EQ(client.open(), -3);
    const double waited = secondsSince(start);
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 4.0);
}

TEST_F(SocketStream, SendsEightMegabytesToASlowReader) {
    constexpr size_t kSize = 8 << 20;
    std::string payload(kSize, '\0');
    // The first term repeats every 256 bytes, so on its own it would hide a lost or swapped block.
    // The second term changes every 8192 bytes and makes such blocks differ.
    for (size_t i = 0; i < kSize; ++i) payload[i] = static_cast<char>((i * 131) ^ (i >> 13));
    std::string received;
    LoopbackPeer peer([&](int client) {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = recv(client, buffer, sizeof buffer, 0)) > 0) {
            received.append(buffer, static_cast<size_t>(n));
            // The pause keeps the reader behind the writer, so the socket buffers fill and the
            // write has to wait for room several times before it can report all 8388608 bytes.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    {
        // The scope closes the client, which ends the peer's recv loop. Without that the join
        // below would not return.
        ClientStream client("127.0.0.1", peer.port(), 5);
        ASSERT_EQ(client.open(), 0);
        EXPECT_EQ(client.write(payload.data(), static_cast<int>(kSize)), static_cast<int>(kSize));
    }
    // The peer's thread appends to received, so the string may only be read once that thread has
    // ended.
    peer.join();
    EXPECT_EQ(received.size(), kSize);
    EXPECT_TRUE(received == payload);
}

TEST_F(SocketStream, PeerClosingDuringASendFailsTheWriteWithoutASignal) {
    LoopbackPeer peer([](int client) {
        char buffer[4096];
        recv(client, buffer, sizeof buffer, 0);
        // Unread data makes the close a reset.
    });
    ClientStream client("127.0.0.1", peer.port(), 5);
    ASSERT_EQ(client.open(), 0);
    // Far more than the 4096 bytes the peer reads at most, so data is left unread when it closes
    // and the write is still under way when the reset arrives. A SIGPIPE raised by that write
    // would end the whole test program.
    const std::string payload(8 << 20, 'x');
    EXPECT_EQ(client.write(payload.data(), static_cast<int>(payload.size())), -3);
    EXPECT_EQ(client.write(payload.data(), 0), -3);
}

TEST_F(SocketStream, StopEndsAThirtySecondReadAtOnceThreaded) {
    std::atomic<bool> done{false};
    LoopbackPeer peer([&](int) {
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    ClientStream client("127.0.0.1", peer.port(), 30);
    ASSERT_EQ(client.open(), 0);
    std::atomic<int> result{0};
    std::atomic<bool> returned{false};
    const auto start = Clock::now();
    std::thread reader([&] {
        char buffer[16];
        result = client.read(buffer, sizeof buffer);
        returned = true;
    });
    // Gives the reader time to enter its wait. The check that it has not returned shows that the
    // stop, and not an early failure, ended the read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(stopSocketIF(), 0);
    reader.join();
    // A stopped read gives the same -3 as a timed-out one, so only the elapsed time, well under 30
    // seconds, tells them apart.
    EXPECT_EQ(result.load(), -3);
    EXPECT_LT(secondsSince(start), 3.0);
    // Every later wait ends at once too, also after both ends are closed.
    char c;
    auto again = Clock::now();
    EXPECT_EQ(receive_non_blocking(client.handle()->fd, &c, 1, 0, 30), -1);
    // The teardown calls this again, so closing twice has to be harmless.
    closeSocketIF();
    EXPECT_EQ(receive_non_blocking(client.handle()->fd, &c, 1, 0, 30), -1);
    EXPECT_LT(secondsSince(again), 1.0);
    done = true;
}

TEST_F(SocketStream, StopEndsAnUnansweredConnectionThreaded) {
    UnansweringPort port;
    std::atomic<int> result{0};
    const auto start = Clock::now();
    std::thread connector([&] {
        // The client lives entirely in this thread. With a limit of 0 the stream sets no time-out,
        // so the stop is what has to end the connection attempt.
        ClientStream client("127.0.0.1", port.port(), 0);  // no limit of ours
        result = client.open();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(stopSocketIF(), 0);
    connector.join();
    EXPECT_EQ(result.load(), -3);
    EXPECT_LT(secondsSince(start), 3.0);
    // The stop stays in force: a connection started after it fails at once, even without a time
    // limit.
    ClientStream later("127.0.0.1", port.port(), 0);
    const auto second = Clock::now();
    EXPECT_EQ(later.open(), -3);
    EXPECT_LT(secondsSince(second), 1.0);
}

// ---- Listening side ----

class ListeningSide : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(initServerSocketIF(), 0);
        ASSERT_EQ(initSocketIF(), 0);
        // The probe finds a port that is free now and releases it at the end of the scope, so that
        // the server can bind it.
        uint16_t port = 0;
        { zor::UniqueFd probe = listenOn(AF_INET, 1, &port); }
        server = newServerSocketStream(port, 7, 5, 1);
        ASSERT_NE(server, nullptr);
    }
    void TearDown() override {
        // The listening sockets are closed first, while the object that holds their descriptors
        // still exists.
        server_socket_close(server);
        closeServerSocketStream(server);
        closeServerSocketIF();
        closeSocketIF();
    }
    ServerSocket* server = nullptr;
};

TEST_F(ListeningSide, LoopbackOnlyBindsEachFamilysLoopbackAndAccepts) {
    ASSERT_EQ(server_socket_open(server), 0);
    ASSERT_GE(server->count, 1);
    int families = 0;
    for (int i = 0; i < server->count; ++i) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ASSERT_EQ(getsockname(server->fds[i], reinterpret_cast<sockaddr*>(&address), &length), 0);
        char text[64];
        if (address.ss_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
            EXPECT_STREQ(text, "127.0.0.1");
        } else {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
            EXPECT_STREQ(text, "::1");
        }
        // Bit 1 stands for IPv4 and bit 2 for IPv6. Only IPv4 is required below, so the test also
        // passes on a machine without IPv6.
        families |= address.ss_family == AF_INET ? 1 : 2;
        EXPECT_LE(server->fds[i], server->maxFd);
    }
    EXPECT_TRUE((families & 1) != 0);

    ClientStream client("127.0.0.1", server->port, 5);
    // The kernel completes the connection in the listen queue, so open() succeeds before accept is
    // called and one thread can play both sides.
    ASSERT_EQ(client.open(), 0);
    Stream* accepted = nullptr;
    // A result of 2 means that a client was accepted; a stop gives 1.
    ASSERT_EQ(server_socket_accept(server, &accepted), 2);
    ASSERT_NE(accepted, nullptr);
    auto* handle = static_cast<SocketHandle*>(accepted->handle);
    EXPECT_EQ(handle->host, nullptr);
    EXPECT_EQ(handle->port, 0);
    // The 7 is the second argument given to newServerSocketStream in SetUp; an accepted stream
    // inherits it as its time-out, while host and port stay unset.
    EXPECT_EQ(handle->timeoutSec, 7);
    EXPECT_EQ(accepted->write(handle, "ping", 4, 0), 4);
    char buffer[8] = {};
    EXPECT_EQ(client.read(buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "ping");
    accepted->close(handle);
    closeSocketStream(accepted);
}

TEST_F(ListeningSide, StopEndsAnAcceptWaitThreaded) {
    ASSERT_EQ(server_socket_open(server), 0);
    std::atomic<int> result{0};
    std::thread waiter([&] {
        Stream* accepted = nullptr;
        result = server_socket_accept(server, &accepted);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(stopServerSocketIF(), 0);
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    Stream* accepted = nullptr;
    // The stop is not used up by the first waiter: a later accept returns 1 without blocking.
    EXPECT_EQ(server_socket_accept(server, &accepted), 1);
}

TEST_F(ListeningSide, APortInUseGivesNoListeningSocket) {
    uint16_t port = 0;
    zor::UniqueFd taken = listenOn(AF_INET, 1, &port);
    zor::UniqueFd taken6 = listenOn(AF_INET6, 1, &port);  // may fail; then only IPv4 is taken
    ServerSocket* busy = newServerSocketStream(port, 7, 5, 1);
    // Both families must be taken before failure is certain. If only the IPv4 port is held, the
    // server could still listen on IPv6, so nothing is checked then.
    if (taken6) {
        EXPECT_EQ(server_socket_open(busy), -1);
        EXPECT_EQ(busy->count, 0);
    }
    server_socket_close(busy);
    closeServerSocketStream(busy);
}

// ---- Traces ----

TEST_F(SocketStream, TracesTheDocumentedLines) {
    qamtest::TempTree tree;
    const std::string props = tree.write("log.properties",
        "agentLogger.className = dmr_pdlogger\n"
        "agentLogger.agentTraceLogger.level = DEBUG_MAX\n"
        "agentLogger.agentTraceLogger.listenerNames = trace\n"
        "trace.className = dmr_filehandler\n"
        "trace.fileName = " + tree.path() + "/trace.log\n"
        "trace.formatterName = fmt\n"
        "fmt.className = dmr_zeltraceformatter\n");
    ASSERT_EQ(DmrOpenToolkit(props.c_str()), 1);
    assignAgentComponentHandlers();
    {
        LoopbackPeer peer([](int) {});
        ClientStream client("127.0.0.1", peer.port(), 4);
        ASSERT_EQ(client.open(), 0);
        // Stopping before the read makes it fail at once instead of waiting out the 4 seconds, and
        // brings out the stop and failure lines looked for below.
        stopSocketIF();
        char c;
        EXPECT_EQ(client.read(&c, 1), -3);
    }
    releaseAgentComponentHandlers();
    // The toolkit is closed before the trace file is read, so that logging has ended by then.
    DmrCloseToolkit();
    const std::string trace = qamtest::readFile(tree.path() + "/trace.log");
    // Each text is searched for anywhere in the file, so neither the order of the lines nor what
    // surrounds them is checked.
    for (const char* line : {"Opening socket towards 127.0.0.1 using timeout of 4 seconds",
                             "The string 127.0.0.1 is an IPV4 literal", "using IPv4 protocol ...",
                             "agent is stopping",
                             "zor_sread() - ERROR: receive_non_blocking() failure or timeout expired "}) {
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
    }
}

}  // namespace
