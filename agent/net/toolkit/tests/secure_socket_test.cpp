// TLS through the secure socket stream and the SSL stand-in against real
// peers: the stand-in central server's TLS ports, openssl s_server, a TLS
// server of OpenSSL's own in this test, and tinyproxy's CONNECT tunnel.
#include "agent/net/toolkit/secure_socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "agent/common/utility/socket_if.h"
#include "agent/net/http/http_client.h"
#include "agent/common/utility/stream.h"
#include "agent/net/toolkit/brelok_env.h"
#include "agent/net/toolkit/ssl_manager.h"
#include "loopback.h"
#include "process.h"
#include "scoped_env.h"
#include "standin_server.h"
#include "tinyproxy.h"
#include "toolkit_test_util.h"

namespace {

using toolkit_test::agentCert;
using toolkit_test::getRequest;
using toolkit_test::sharedPki;
using toolkit_test::tlsExchange;

// A listening socket on a free loopback port.
int listenLoopback(int* port) {
    // On success the caller owns the descriptor and *port is set. On failure the result is -1 and
    // *port is left as it was.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which lets the kernel pick a free one. getsockname
    // then tells which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    *port = ntohs(address.sin_port);
    return fd;
}

// A TLS server of OpenSSL for one connection: it reads the request head,
// sends the reply and ends the connection as told.
class OneShotTlsServer {
public:
    // closeNotify sends the TLS end before the TCP close, tcpClose closes with no TLS end, and
    // reset breaks the connection off with a TCP RST.
    enum class Ending { closeNotify, tcpClose, reset };

    OneShotTlsServer(std::string reply, Ending ending) : reply_(std::move(reply)), ending_(ending) {
        // Listening starts before the thread does, so port() is valid once the constructor
        // returns, and a client that connects early waits in the backlog until the accept.
        listen_ = listenLoopback(&port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneShotTlsServer() {
        // serve() uses the listening socket, so the thread has to end before that socket is
        // closed. If no client came, this waits for the rest of the 10 seconds of its poll.
        thread_.join();
        ::close(listen_);
    }
    int port() const { return port_; }

private:
    void serve() {
        pollfd p{listen_, POLLIN, 0};
        // Without this limit a test that fails before connecting would hang in the destructor's
        // join.
        if (::poll(&p, 1, 10000) != 1) return;
        const int fd = ::accept(listen_, nullptr, nullptr);
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx, sharedPki().server().cert.c_str());
        SSL_CTX_use_PrivateKey_file(ctx, sharedPki().server().key.c_str(), SSL_FILETYPE_PEM);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        // A failed handshake skips the exchange and goes straight to the clean-up below.
        if (SSL_accept(ssl) == 1) {
            std::string head;
            char c = 0;
            while (head.find("\r\n\r\n") == std::string::npos && SSL_read(ssl, &c, 1) == 1) head += c;
            // The head was read byte by byte up to the blank line, or until the client ended. The
            // reply goes out in either case, whatever was asked for.
            SSL_write(ssl, reply_.data(), static_cast<int>(reply_.size()));
            // One call sends close_notify and does not wait for the client's own.
            if (ending_ == Ending::closeNotify) SSL_shutdown(ssl);
            if (ending_ == Ending::reset) {
                // The reply is read before the reset, which would drop it.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                // Lingering for zero seconds makes close() send a reset instead of the normal end.
                const linger now{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            }
        }
        ::close(fd);  // without SSL_shutdown: a TCP end without close_notify
        // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it a second
        // time.
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }

    // The reply and the ending are set before the thread starts and only read afterwards, so they
    // need no lock.
    std::string reply_;
    Ending ending_;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// openssl s_server on a free port, killed with its group at the end.
class SServer {
public:
    SServer(const std::string& cert, const std::string& key, const std::vector<std::string>& extra) {
        // The port is settled first, because both the command line and the wait below need it.
        port_ = qamtest::freeLoopbackPort();
        std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_),
                                         "-cert", cert, "-key", key, "-quiet"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        proc_ = std::make_unique<qamtest::BackgroundProcess>(argv);
        // Tests connect right after construction, so the constructor waits up to 10 seconds for
        // the port to accept. A time out is recorded as a failure but does not stop the test.
        EXPECT_TRUE(qamtest::waitUntilAccepting(port_, 10000));
    }
    int port() const { return port_; }

private:
    int port_ = 0;
    std::unique_ptr<qamtest::BackgroundProcess> proc_;
};

class SecureSocketTest : public toolkit_test::TlsEnvironment {};

TEST_F(SecureSocketTest, ServerAuthenticationWithTheStandinServerEndsInOrder) {
    // The environment has to be up before any secure stream opens; without it the open fails, as
    // the last test shows.
    ASSERT_EQ(start(), HVT_STATUS_WORKING);
    qamtest::StandinServer server(serverOptions());
    const toolkit_test::TlsExchange x = tlsExchange(server.tlsPort(), getRequest("/missing"));
    ASSERT_EQ(x.open, 0);
    // rfind from position 0 can match only at the very start, so 0 means the data begins with this
    // status line.
    EXPECT_EQ(x.data.rfind("HTTP/1.0 404", 0), 0u) << x.data;
    EXPECT_EQ(x.end, ZOR_SS_END);  // close_notify
    const std::vector<qamtest::StandinRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].tls);
    EXPECT_EQ(requests[0].path, "/missing");
}

TEST_F(SecureSocketTest, ClientAuthenticationPresentsTheAgentsCertificate) {
    ASSERT_EQ(start(&agentCert("tls-agent", "42")), HVT_STATUS_WORKING);
    ASSERT_EQ(clientCertInfo.present, 1);
    // Run with the server's default version and again with TLS 1.2 at most, since the client's
    // certificate travels in a different part of the handshake in TLS 1.3.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--tls-max", "1.2"}}) {
        qamtest::StandinServer server(serverOptions(extra));
        const toolkit_test::TlsExchange x = tlsExchange(server.clientAuthPort(), getRequest("/who"));
        ASSERT_EQ(x.open, 0);
        EXPECT_EQ(x.end, ZOR_SS_END);
        const std::vector<qamtest::StandinRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        // value_or turns an absent certificate into a failed comparison instead of an exception.
        EXPECT_EQ(requests[0].clientCN.value_or(""), "42");
        EXPECT_EQ(requests[0].clientOU.value_or(""), "VARQ AGENT");
    }
    // openssl s_server that demands a certificate shows the one it got.
    SServer sserver(sharedPki().server().cert, sharedPki().server().key,
                    {"-Verify", "1", "-CAfile", sharedPki().caCert(), "-www"});
    // With -www the server answers with a status page that includes the client's certificate, so
    // finding the subject there proves that it arrived.
    const toolkit_test::TlsExchange x = tlsExchange(sserver.port(), getRequest("/"));
    ASSERT_EQ(x.open, 0);
    EXPECT_NE(x.data.find("Subject: O=QAM Test, OU=VARQ AGENT, CN=42"), std::string::npos) << x.data;
}

TEST_F(SecureSocketTest, AServerOfAnotherCaFailsTheOpenAndLeavesTheSocketToItsOwner) {
    ASSERT_EQ(start(), HVT_STATUS_WORKING);
    // A second PKI in a directory of its own, whose CA is not the one the other tests' servers
    // come from.
    qamtest::TestPki other(files / "other-pki");
    SServer sserver(other.server().cert, other.server().key, {"-www"});
    Stream* socket = newSocketStream("127.0.0.1", 9, static_cast<uint16_t>(sserver.port()), 10);
    // The TCP connection is opened separately. The secure stream is then laid over a socket that
    // is already connected.
    ASSERT_EQ(socket->open(socket->handle), 0);
    // Remembered so that the checks after the failed open can show the socket stream still holds
    // the same descriptor.
    const int fd = static_cast<SocketHandle*>(socket->handle)->fd;
    Stream* tls = newSecureSocketStream(socket);
    EXPECT_EQ(tls->open(tls->handle), ZOR_SS_CERT_REFUSED);
    EXPECT_EQ(static_cast<SecureSocketHandle*>(tls->handle)->connection, nullptr);
    EXPECT_EQ(static_cast<SocketHandle*>(socket->handle)->fd, fd);
    // F_GETFD fails on a closed descriptor, so any other answer shows the failed TLS open did not
    // close it.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    // The secure stream goes first, then the socket under it, which remains the test's to close
    // and free.
    closeSecureSocketStream(tls);
    EXPECT_EQ(socket->close(socket->handle), 0);
    closeSocketStream(socket);
}

// How a reply ends decides whether the stream ended in order.
TEST_F(SecureSocketTest, OnlyAnOrderlyCloseOrACompleteBodyEndsTheStream) {
    ASSERT_EQ(start(), HVT_STATUS_WORKING);
    using Ending = OneShotTlsServer::Ending;
    // The length of 10 matches "0123456789", while "01234" stops half way. The header name is in
    // lower case to show that its case does not matter.
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\ncontent-length: 10\r\n\r\n";
    // A close_notify is an orderly end even with 5 of 10 bytes delivered, because the peer itself
    // declared it. A bare TCP close counts as one only when the announced length has arrived; with
    // 5 of 10, a cut head or no length, a truncated reply could not be told from a whole one. A
    // reset is an error even after the full body.
    const struct {
        const char* what;
        std::string reply;
        Ending ending;
        int end;
    } cases[] = {
        {"close_notify after the body", head + "0123456789", Ending::closeNotify, ZOR_SS_END},
        {"close_notify in the body", head + "01234", Ending::closeNotify, ZOR_SS_END},
        {"TCP close after the whole body", head + "0123456789", Ending::tcpClose, ZOR_SS_END},
        {"TCP close in the body", head + "01234", Ending::tcpClose, ZOR_SS_IO_ERROR},
        {"TCP close in the head", "HTTP/1.0 200 OK\r\nContent-Le", Ending::tcpClose, ZOR_SS_IO_ERROR},
        {"TCP close without a length", "HTTP/1.0 200 OK\r\n\r\n0123456789", Ending::tcpClose, ZOR_SS_IO_ERROR},
        {"reset after the whole body", head + "0123456789", Ending::reset, ZOR_SS_IO_ERROR},
    };
    for (const auto& c : cases) {
        // A new server for each case, since each serves a single connection. Its destructor joins
        // the thread before the next case begins.
        OneShotTlsServer server(c.reply, c.ending);
        const toolkit_test::TlsExchange x = tlsExchange(server.port(), getRequest("/"));
        ASSERT_EQ(x.open, 0) << c.what;
        // The bytes received before the end are handed over in full, also in the cases that end in
        // an error.
        EXPECT_EQ(x.data, c.reply) << c.what;
        EXPECT_EQ(x.end, c.end) << c.what;
    }
}

// A server that speaks TLS 1.0 only is reached when the stand-in's setting
// lowers the floor, and refused otherwise.
TEST_F(SecureSocketTest, ATls10ServerIsReachedOnlyWithTheFloorLowered) {
    // Security level 0 is needed on the server's side because recent OpenSSL releases refuse the
    // old signatures of TLS 1.0 at higher levels.
    SServer old(sharedPki().server().cert, sharedPki().server().key,
                {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0", "-www"});
    ASSERT_EQ(start(), HVT_STATUS_WORKING);
    // The handshake finds no common version, so this is a failed open and not a refused
    // certificate.
    EXPECT_EQ(tlsExchange(old.port(), getRequest("/")).open, ZOR_SS_OPEN_FAILED);
    // The environment is closed and started again around each change of the variable, so that the
    // new value takes effect.
    closeBrelokEnvironment();

    qamtest::ScopedEnv floor("HVT_STANDIN_TLS_MIN", "1.0");
    ASSERT_EQ(start(), HVT_STATUS_WORKING);
    const toolkit_test::TlsExchange x = tlsExchange(old.port(), getRequest("/"));
    ASSERT_EQ(x.open, 0);
    // The line break directly after "TLSv1" keeps "TLSv1.2" or "TLSv1.3" from matching.
    EXPECT_NE(x.data.find("TLSv1\n"), std::string::npos) << x.data;
    // Never below TLS 1.0, whatever the setting says.
    qamtest::ScopedEnv ssl3("HVT_STANDIN_TLS_MIN", "3.0");
    closeBrelokEnvironment();
    ASSERT_EQ(start(), HVT_STATUS_WORKING);
    // The old server still speaks TLS 1.0, so the failure shows that the value "3.0" does not even
    // lower the floor that far.
    EXPECT_EQ(tlsExchange(old.port(), getRequest("/")).open, ZOR_SS_OPEN_FAILED);
}

TEST_F(SecureSocketTest, ASilentServerFailsTheReadAfterTheTimeOut) {
    ASSERT_EQ(start(), HVT_STATUS_WORKING);
    qamtest::StandinServer server(serverOptions());
    // The server accepts the request, then says nothing for 30 seconds, much longer than the
    // client's time out of 1 second.
    server.setScenario(R"({"rules": [{"match": {"method": "GET"}, "answer": {"fault": "silence", "hold": 30}}]})");
    const int64_t begin = qamtest::monotonicMs();
    const toolkit_test::TlsExchange x = tlsExchange(server.tlsPort(), getRequest("/"), 1);
    const int64_t took = qamtest::monotonicMs() - begin;
    ASSERT_EQ(x.open, 0);
    EXPECT_EQ(x.end, ZOR_SS_IO_ERROR);
    // The lower bound leaves 100 ms of slack under the 1 second time out. The upper one lies well
    // below the server's 30 seconds, so the end must have come from the client.
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 10000);
}

TEST_F(SecureSocketTest, TheStopRequestEndsAWaitAtOnce) {
    ASSERT_EQ(start(), HVT_STATUS_WORKING);
    qamtest::StandinServer server(serverOptions());
    server.setScenario(R"({"rules": [{"match": {"method": "GET"}, "answer": {"fault": "silence", "hold": 60}}]})");
    // Declared outside the callback so that the thread outlives it and can be joined after the
    // exchange.
    std::thread stopper;
    int64_t stoppedAt = 0;
    // Both the time out and the server's silence last 60 seconds, so neither can end the wait
    // early. The 0 stands where the tunnel test passes its proxy's port.
    const toolkit_test::TlsExchange x = tlsExchange(server.tlsPort(), getRequest("/"), 60, 0, [&] {
        // The stop comes from another thread 300 ms later, so that the exchange can go on and be
        // waiting in its read by then.
        stopper = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stoppedAt = qamtest::monotonicMs();
            stopSocketIF();
        });
    });
    // Taken before the join, so the time spent waiting for the stopper does not count.
    const int64_t endedAt = qamtest::monotonicMs();
    stopper.join();
    ASSERT_EQ(x.open, 0);
    EXPECT_EQ(x.end, ZOR_SS_IO_ERROR);
    // stoppedAt is written by the other thread and needs no atomic, because the join comes before
    // this read.
    EXPECT_LT(endedAt - stoppedAt, 2000);
}

TEST_F(SecureSocketTest, TheSecondConnectionResumesTheSessionOfTheFirst) {
    ASSERT_EQ(start(), HVT_STATUS_WORKING);
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--tls-max", "1.2"}}) {
        // Each round has a server of its own, so the session left by the previous round must not
        // be resumed by the new server's first connection.
        qamtest::StandinServer server(serverOptions(extra));
        ASSERT_EQ(tlsExchange(server.tlsPort(), getRequest("/first")).end, ZOR_SS_END);
        // The first exchange must have stored a session identity. Stopping here also keeps a null
        // pointer out of the string built next.
        ASSERT_NE(peerId, nullptr);
        // A copy of the bytes, because the second exchange may replace what peerId points to. The
        // length is passed explicitly, so a zero byte inside would not cut it short.
        const std::string cached(peerId, peerIdLen);
        ASSERT_EQ(tlsExchange(server.tlsPort(), getRequest("/second")).end, ZOR_SS_END);
        EXPECT_EQ(std::string(peerId, peerIdLen), cached);
        const std::vector<qamtest::StandinRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        // The first connection makes a full handshake and the second resumes it, as seen by the
        // server and not just by the client's cache.
        EXPECT_FALSE(requests[0].sessionReused);
        EXPECT_TRUE(requests[1].sessionReused) << (extra.empty() ? "TLS 1.3" : "TLS 1.2");
    }
}

TEST_F(SecureSocketTest, TlsRunsThroughTinyproxysTunnel) {
    ASSERT_EQ(start(), HVT_STATUS_WORKING);
    qamtest::StandinServer server(serverOptions());
    qamtest::Tinyproxy proxy(files.mkdirs("proxy"));
    // The target is still the server's TLS port. The last argument sends the connection through
    // the proxy, with a time out of 10 seconds.
    const toolkit_test::TlsExchange x = tlsExchange(server.tlsPort(), getRequest("/tunnelled"), 10, proxy.port());
    ASSERT_EQ(x.open, 0) << proxy.log();
    EXPECT_EQ(x.data.rfind("HTTP/1.0 404", 0), 0u);
    EXPECT_EQ(x.end, ZOR_SS_END);
    const std::vector<qamtest::StandinRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The request arrived on the TLS listener, so the encryption ran through to the server and the
    // proxy only passed the bytes on.
    EXPECT_EQ(requests[0].listener, "tls");
    EXPECT_EQ(requests[0].path, "/tunnelled");
}

// The HTTP client over the secure stream, directly and through the tunnel.
TEST_F(SecureSocketTest, TheHttpClientsHttpsExchangesRunDirectlyAndThroughTinyproxy) {
    ASSERT_EQ(start(), HVT_STATUS_WORKING);
    qamtest::StandinServer server(serverOptions());
    qamtest::Tinyproxy tinyproxy(files.mkdirs("http-proxy"));
    for (const bool viaProxy : {false, true}) {
        Url* url = newUrl(HTTP_PROTOCOL_HTTPS, "127.0.0.1", static_cast<uint16_t>(server.tlsPort()), "/missing");
        // A null proxy means a direct connection, so both rounds differ in this argument alone.
        Proxy* proxy = viaProxy ? newProxy("127.0.0.1", static_cast<uint16_t>(tinyproxy.port())) : nullptr;
        int code = -1;
        HttpUrlConnection* connection = newHttpUrlConnection(url, proxy, 10, &code);
        ASSERT_NE(connection, nullptr) << code;
        ASSERT_EQ(setMethod(connection, HTTP_METHOD_GET), 0);
        // The method is set before this call, and the status is looked at only after it has
        // returned a stream.
        Stream* in = getInputStream(connection, &code);
        ASSERT_NE(in, nullptr) << code;
        EXPECT_EQ(connection->status, 404);
        std::string body;
        char buffer[512];
        int n = 0;
        while ((n = in->read(in->handle, buffer, sizeof buffer, 0)) > 0) body.append(buffer, n);
        // The loop stops at any result that is not positive, so this check tells the regular end
        // of the body from a read error.
        EXPECT_EQ(n, ZOR_STREAM_END);
        EXPECT_FALSE(body.empty());
        freeHttpUrlConnection(connection);
        // The connection has gone first, before the proxy and the URL it was made from. In the
        // direct round the proxy is null, which std::free accepts.
        std::free(proxy);
        std::free(url);
    }
    const std::vector<qamtest::StandinRequest> requests = server.requests();
    // One request for each round. Both look the same to the server, whether they came directly or
    // through the tunnel.
    ASSERT_EQ(requests.size(), 2u);
    for (const qamtest::StandinRequest& r : requests) {
        EXPECT_EQ(r.listener, "tls");
        EXPECT_EQ(r.path, "/missing");
    }
}

TEST_F(SecureSocketTest, AnOpenWithoutAnEnvironmentFailsAndSendsNothing) {
    int port = 0;
    // Nothing accepts yet, but the kernel completes TCP connections into the backlog, so the
    // socket's open below succeeds.
    const int listener = listenLoopback(&port);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(initSslHandlesLock(), 0);  // the lock, but no environment
    Stream* socket = newSocketStream("127.0.0.1", 9, static_cast<uint16_t>(port), 5);
    ASSERT_EQ(socket->open(socket->handle), 0);
    Stream* tls = newSecureSocketStream(socket);
    EXPECT_EQ(tls->open(tls->handle), ZOR_SS_OPEN_FAILED);
    closeSecureSocketStream(tls);
    // Closing the client's side before the accept lets the recv below find an end instead of
    // blocking. The finished connection still waits in the backlog.
    socket->close(socket->handle);
    closeSocketStream(socket);
    closeSslHandlesLock();
    const int peer = ::accept(listener, nullptr, nullptr);
    char byte = 0;
    // A handshake that had begun would show here as a result of 1, the first byte of the
    // ClientHello.
    EXPECT_EQ(::recv(peer, &byte, 1, 0), 0);  // the end, with no byte before it
    ::close(peer);
    ::close(listener);
    // Without the lock either.
    socket = newSocketStream("127.0.0.1", 9, static_cast<uint16_t>(port), 5);
    tls = newSecureSocketStream(socket);
    // The open function is called directly, on a socket that was never opened and whose listener
    // is gone. It has to refuse without the lock, and as there is no connection, the socket stream
    // is only freed and not closed.
    EXPECT_EQ(zor_ssopen(tls->handle), ZOR_SS_OPEN_FAILED);
    closeSecureSocketStream(tls);
    closeSocketStream(socket);
}

}  // namespace
