/*
 * Tests the HTTP client from its text functions up to whole exchanges over plain TCP, through
 * proxies and over TLS. The text, reply head and multipart tests need no network: a scripted
 * stream supplies the reply bytes or records what is written. The exchange tests talk to servers
 * on the loopback address and compare what those servers recorded, often byte for byte. Their
 * fixtures start the socket layer before any connection is made, and the TLS fixture adds
 * certificates, a TLS environment and a server on top, taken down in reverse. An exchange borrows
 * its records, so the helper structs free the connection before the things it points to.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/common/utility/buf_stream.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/socket_if.h"
#include "agent/common/utility/tests/daemon/test_streams.h"
#include "agent/net/http/http_client.h"
#include "agent/net/http/tests/test_tls.h"
#include "agent/net/scp_util.h"
#include "certs.h"
#include "loopback.h"
#include "qamtest.h"
#include "standin_server.h"
#include "tinyproxy.h"

namespace {

using teststreams::ScriptedStream;

// Written out rather than taken from HTTP_MULTIPART_BOUNDARY, so a change to the constant makes
// the framing test fail.
const std::string kBoundary = "---------------------------7d732c1530bd4";
// The four preset headers in the order in which they are sent. In the expected requests they stand
// after Host and before Content-Length.
const std::string kPreset =
    "User-Agent: QAM Agent http/lib1.0\r\nConnection: close\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n";

// An exchange and the records it borrows.
struct Exchange {
    // Members are destroyed after the destructor's body has run, so the connection is freed while
    // url, proxy and host still exist. The deleter is free because newUrl and newProxy allocate
    // with calloc.
    std::unique_ptr<Url, decltype(&std::free)> url;
    std::unique_ptr<Proxy, decltype(&std::free)> proxy;
    HeaderData host{"Host", ""};
    HttpUrlConnection* c = nullptr;
    // -1 is no HttpCode, so a code that was never set cannot be taken for HTTP_OK.
    int code = -1;

    // The proxy is copied from via, so the caller's record has to live only as long as this
    // constructor runs.
    Exchange(int protocol, const std::string& server, int port, const std::string& path, const Proxy* via = nullptr,
             int timeout = 10)
        : url(newUrl(protocol, server.c_str(), static_cast<uint16_t>(port), path.c_str()), &std::free),
          proxy(via != nullptr ? newProxy(via->host, via->port) : nullptr, &std::free) {
        // For https through a proxy the tunnel is opened in this call, so a refusing proxy already
        // shows here as a null c with the reason in code. A test must then not call post.
        c = newHttpUrlConnection(url.get(), proxy.get(), timeout, &code);
        if (c != nullptr) {
            getHostHeaderValueByUrl(url.get(), host.value, sizeof host.value);
            setHostHeader(c, &host);
        }
    }
    ~Exchange() { freeHttpUrlConnection(c); }
    // The connection holds the address of host, and a copy would also free the same connection
    // twice.
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // POSTs body; the reply stream or null, with the code in code.
    Stream* post(const std::string& body) {
        setMethod(c, HTTP_METHOD_POST);
        Stream* out = getOutputStream(c);
        // This only collects the body. Nothing goes out before getInputStream, which can therefore
        // write the Content-Length ahead of the body.
        out->write(out->handle, body.data(), static_cast<int>(body.size()), 0);
        return getInputStream(c, &code);
    }
};

// Reads to the end and leaves the final result in last, so that a test can tell a regular end
// (ZOR_STREAM_END) from a cut reply (ZOR_STREAM_ERROR). Bytes that arrived before an error are
// returned too.
std::string readAll(Stream* s, int* last) {
    std::string out;
    char piece[1000];
    for (;;) {
        const int n = s->read(s->handle, piece, sizeof piece, 0);
        if (n <= 0) {
            *last = n;
            return out;
        }
        out.append(piece, static_cast<size_t>(n));
    }
}

// A connection whose reply head comes from bytes rather than a socket.
struct ScriptedReply {
    // Must outlive the buffered stream that reads from it. It does, since the destructor's body
    // frees the connection before this member goes.
    ScriptedStream script;
    HttpUrlConnection* c;
    int code;

    explicit ScriptedReply(const std::string& bytes) : script({{bytes}}) {
        c = static_cast<HttpUrlConnection*>(std::calloc(1, sizeof(HttpUrlConnection)));
        // -1 stands for no Content-Length; the 0 left by calloc would mean a reply with an empty
        // body.
        c->replyLength = -1;
        // The connection owns this stream from here on, and freeHttpUrlConnection closes it.
        c->in = initBufferStream(1, 4096, script.stream());
        code = readHttpResponse(c);
    }
    ~ScriptedReply() { freeHttpUrlConnection(c); }
    ScriptedReply(const ScriptedReply&) = delete;
    ScriptedReply& operator=(const ScriptedReply&) = delete;
};

// headers(2) gives "X-H0: v" and "X-H1: v", each with its CR LF. The empty line that ends a reply
// head is left to the caller.
std::string headers(int count) {
    std::string h;
    for (int i = 0; i < count; ++i) h += "X-H" + std::to_string(i) + ": v\r\n";
    return h;
}

// Each default port is also tried with the other scheme: 443 is left out for https but written for
// http, and 80 the other way round.
TEST(HttpText, HostValueOmitsOnlyTheSchemesDefaultPortAndBracketsIpv6) {
    struct Row {
        int protocol;
        const char* host;
        int port;
        const char* expected;
    } rows[] = {
        {HTTP_PROTOCOL_HTTP, "server.example", 80, "server.example"},
        {HTTP_PROTOCOL_HTTP, "server.example", 443, "server.example:443"},
        {HTTP_PROTOCOL_HTTPS, "server.example", 443, "server.example"},
        {HTTP_PROTOCOL_HTTPS, "server.example", 80, "server.example:80"},
        {HTTP_PROTOCOL_HTTPS, "10.0.0.1", 9443, "10.0.0.1:9443"},
        {HTTP_PROTOCOL_HTTPS, "::1", 443, "[::1]"},
        {HTTP_PROTOCOL_HTTP, "fe80::1", 8080, "[fe80::1]:8080"},
    };
    for (const Row& r : rows) {
        std::unique_ptr<Url, decltype(&std::free)> url(newUrl(r.protocol, r.host, r.port, "/"), &std::free);
        char value[128];
        ASSERT_EQ(getHostHeaderValueByUrl(url.get(), value, sizeof value), 0) << r.host;
        EXPECT_STREQ(value, r.expected);
        // The value and its terminator must fit.
        const int exact = static_cast<int>(std::strlen(r.expected)) + 1;
        // For "server.example" exact is 15, which must be accepted, while 14 would leave no room
        // for the terminator and must be refused.
        EXPECT_EQ(getHostHeaderValueByUrl(url.get(), value, exact), 0);
        EXPECT_EQ(getHostHeaderValueByUrl(url.get(), value, exact - 1), -1);
    }
}

TEST(HttpText, RedirectionTargets) {
    struct Row {
        const char* location;
        bool valid;
        int protocol;
        const char* host;
        int port;
        const char* path;
    } rows[] = {
        {"https://srv.example:9443/a/b.zip", true, HTTP_PROTOCOL_HTTPS, "srv.example", 9443, "/a/b.zip"},
        {"https://srv.example/x", true, HTTP_PROTOCOL_HTTPS, "srv.example", 443, "/x"},
        {"http://[fe80::1]/reply.txt", true, HTTP_PROTOCOL_HTTP, "fe80::1", 80, "/reply.txt"},
        {"http://[::1]:8080/r", true, HTTP_PROTOCOL_HTTP, "::1", 8080, "/r"},
        {"http://srv/", true, HTTP_PROTOCOL_HTTP, "srv", 80, "/"},
        // A ":" in the path belongs to the path.
        {"http://srv/a:b", true, HTTP_PROTOCOL_HTTP, "srv", 80, "/a:b"},
        {"ftp://srv/x", false},
        {"/relative/path", false},
        {"http:srv/x", false},
        {"http://srv", false},
        {"http://srv:80", false},
        {"http://srv:8x/x", false},
        {"http://srv:/x", false},
        {"http://srv:70000/x", false},
        {"http://[::1/x", false},
        {"http://[::1]x/y", false},
        {"http:///x", false},
    };
    for (const Row& r : rows) {
        std::unique_ptr<Url, decltype(&std::free)> url(parseRedirectionURL(r.location), &std::free);
        ASSERT_EQ(url != nullptr, r.valid) << r.location;
        // A refused row has a null url and no expected fields, so the comparisons below must not
        // be reached.
        if (!r.valid) continue;
        EXPECT_EQ(url->protocol, r.protocol) << r.location;
        EXPECT_STREQ(url->host, r.host);
        EXPECT_EQ(url->port, r.port);
        EXPECT_STREQ(url->path, r.path);
    }
}

TEST(HttpText, LocationIsFoundInAnyCaseAndRefusedWhenLongerThanAHeaderHolds) {
    ScriptedReply lower("HTTP/1.0 302 Found\r\nlocation: http://srv:81/r.txt\r\n\r\n");
    EXPECT_EQ(lower.code, HTTP_REDIRECTION);
    std::unique_ptr<Url, decltype(&std::free)> url(getRedirectionURL(lower.c), &std::free);
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->port, 81);

    const std::string fits = "http://srv/" + std::string(127 - 11, 'a');
    ScriptedReply at127("HTTP/1.0 302 Found\r\nLocation: " + fits + "\r\n\r\n");
    std::unique_ptr<Url, decltype(&std::free)> kept(getRedirectionURL(at127.c), &std::free);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::string(kept->path), "/" + std::string(116, 'a'));
    // One character more makes 128. The value is stored cut, and the flag set for it has to stop
    // the redirection, although the remaining text would still parse as a valid address.
    ScriptedReply longer("HTTP/1.0 302 Found\r\nLocation: " + fits + "b\r\n\r\n");
    EXPECT_EQ(getRedirectionURL(longer.c), nullptr);
}

// The code tells how reading the head went, not whether the server was content: a 500 is HTTP_OK
// here. Status and header count show how far the reader came before it gave up.
TEST(HttpReplyHead, StatusLineHeadersAndBounds) {
    // In the row with 21 headers the first 20 are kept and the next one is the error. A line
    // without a colon still counts as a header and fails nothing. A head that ends before its
    // empty line is an I/O error, and so is one with bare line feeds, because no CR LF ever ends
    // its first line.
    struct Row {
        const char* name;
        std::string bytes;
        int code;
        int status;
        int headerCount;
    } rows[] = {
        {"plain", "HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody", HTTP_OK, 200, 1},
        {"reason of words", "HTTP/1.1 206 Partial Content here\r\n\r\n", HTTP_OK, 206, 0},
        {"moved", "HTTP/1.0 301 Moved\r\nLocation: http://a/b\r\n\r\n", HTTP_REDIRECTION, 301, 1},
        {"other status", "HTTP/1.0 500 Oops\r\n\r\n", HTTP_OK, 500, 0},
        {"no reason", "HTTP/1.0 200\r\n\r\n", HTTP_DATA_FORMAT_ERROR, 0, 0},
        {"empty reason", "HTTP/1.0 200 \r\n\r\n", HTTP_DATA_FORMAT_ERROR, 0, 0},
        {"status not a number", "HTTP/1.0 2x0 OK\r\n\r\n", HTTP_DATA_FORMAT_ERROR, 0, 0},
        {"two blanks", "HTTP/1.0  200 OK\r\n\r\n", HTTP_DATA_FORMAT_ERROR, 0, 0},
        {"20 headers", "HTTP/1.0 200 OK\r\n" + headers(20) + "\r\n", HTTP_OK, 200, 20},
        {"21 headers", "HTTP/1.0 200 OK\r\n" + headers(21) + "\r\n", HTTP_DATA_FORMAT_ERROR, 200, 20},
        {"line without colon", "HTTP/1.0 200 OK\r\nnocolon\r\n\r\n", HTTP_OK, 200, 1},
        {"head line past its bound", "HTTP/1.0 200 OK\r\nX: " + std::string(SCP_HEAD_LINE_LIMIT, 'v') + "\r\n\r\n",
         HTTP_DATA_FORMAT_ERROR, 200, 0},
        {"cut in the headers", "HTTP/1.0 200 OK\r\nA: b\r\n", HTTP_IO_ERROR, 200, 1},
        {"cut in the status line", "HTTP/1.0 200 O", HTTP_IO_ERROR, 0, 0},
        {"bare line feeds", "HTTP/1.0 200 OK\n\n", HTTP_IO_ERROR, 0, 0},
        {"Content-Length not a number", "HTTP/1.0 200 OK\r\nContent-Length: 12a\r\n\r\n", HTTP_DATA_FORMAT_ERROR,
         200, 1},
    };
    for (const Row& r : rows) {
        ScriptedReply reply(r.bytes);
        EXPECT_EQ(reply.code, r.code) << r.name;
        EXPECT_EQ(reply.c->status, r.status) << r.name;
        EXPECT_EQ(reply.c->responseHeaderCount, r.headerCount) << r.name;
    }
    // The blanks before 42 are dropped. "Empty:" must stay findable with an empty value, although
    // parseHttpHeader returns -1 for it.
    ScriptedReply parsed("HTTP/1.0 200 All is well\r\nFileHash:   42\r\nEmpty:\r\n\r\n");
    EXPECT_STREQ(parsed.c->version, "HTTP/1.0");
    EXPECT_STREQ(parsed.c->reason, "All is well");
    HeaderData h{};
    ASSERT_EQ(getResponseHeaderByName(parsed.c, "filehash", &h), 0);
    EXPECT_STREQ(h.value, "42");
    ASSERT_EQ(getResponseHeaderByName(parsed.c, "Empty", &h), 0);
    EXPECT_STREQ(h.value, "");
    EXPECT_EQ(getResponseHeaderByName(parsed.c, "Missing", &h), 3);
}

// The parts are given no body bytes, so in the expected text the empty line after each part's
// headers is followed at once by the CR LF that begins the next delimiter.
TEST(HttpMultipart, DelimitersAreTheBoundaryItselfAndLongNamesAreRefusedBeforeWriting) {
    ScriptedStream out;
    ASSERT_EQ(startFirstMultipartBody(out.stream(), "text/plain"), 1);
    ASSERT_EQ(startNextMultipartBody(out.stream(), "application/octet-stream", "HW Scan", "f.gz"), 1);
    ASSERT_EQ(startNextScpBody(out.stream()), 1);
    ASSERT_EQ(endMultipartBody(out.stream()), 1);
    EXPECT_EQ(out.written, kBoundary + "\r\nContent-Type: text/plain\r\n\r\n" + "\r\n" + kBoundary +
                               "\r\nContent-Disposition: form-data; name=\"HW Scan\"; filename=\"f.gz\"\r\n"
                               "Content-Type: application/octet-stream\r\n\r\n" +
                               "\r\n" + kBoundary + "\r\nContent-Type: text/plain\r\n\r\n" + "\r\n" + kBoundary +
                               "--\r\n");
    // The header that announces the boundary must name the one used in the framing, or a receiver
    // would find no parts.
    EXPECT_EQ(std::string("multipart/mixed; boundary=") + kBoundary, contentTypeMultipart.value);

    ScriptedStream names;
    // 48 + 48 = 96 characters is exactly HTTP_PART_NAMES_MAX and must pass; the call below has 97.
    EXPECT_EQ(startNextMultipartBody(names.stream(), "t", std::string(48, 'n').c_str(), std::string(48, 'f').c_str()),
              1);
    const size_t before = names.written.size();
    EXPECT_EQ(startNextMultipartBody(names.stream(), "t", std::string(49, 'n').c_str(), std::string(48, 'f').c_str()),
              -1);
    // An unchanged size shows that the refusal came before the delimiter, so no half-written part
    // is left in the body.
    EXPECT_EQ(names.written.size(), before);
}

// Holds what the exchange tests share: a running socket layer and a directory tree for their
// files.
class HttpExchange : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(initSocketIF(), 0); }
    void TearDown() override { closeSocketIF(); }
    qamtest::QamRoot root;
};

TEST_F(HttpExchange, ReplyBodyEndsAtItsContentLengthAndACutReplyIsAReadError) {
    qamtest::StandinServer server;
    // Ten bytes follow a Content-Length of 5. The reader must hand out "hello" and then report a
    // regular end, leaving EXTRA alone.
    server.setScenario(R"({"default": {"raw": "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA"}})");
    {
        Exchange x(HTTP_PROTOCOL_HTTP, "127.0.0.1", server.plainPort(), "/qam");
        Stream* in = x.post("x");
        ASSERT_NE(in, nullptr);
        int last = 0;
        EXPECT_EQ(readAll(in, &last), "hello");
        EXPECT_EQ(last, ZOR_STREAM_END);
    }
    // The reply stops after 3 body bytes. They are still handed out, but the read after them must
    // be an error and not an end.
    server.setScenario(R"({"default": {"fault": "truncate", "send_bytes": 3}})");
    {
        Exchange x(HTTP_PROTOCOL_HTTP, "127.0.0.1", server.plainPort(), "/qam");
        Stream* in = x.post("x");
        ASSERT_NE(in, nullptr);
        int last = 0;
        EXPECT_EQ(readAll(in, &last).size(), 3u);
        EXPECT_EQ(last, ZOR_STREAM_ERROR);
    }
    // Without a Content-Length the body runs to the close.
    server.setScenario(R"({"default": {"raw": "HTTP/1.0 200 OK\r\n\r\nall of it"}})");
    Exchange x(HTTP_PROTOCOL_HTTP, "127.0.0.1", server.plainPort(), "/qam");
    Stream* in = x.post("x");
    ASSERT_NE(in, nullptr);
    int last = 0;
    EXPECT_EQ(readAll(in, &last), "all of it");
    EXPECT_EQ(last, ZOR_STREAM_END);
}

// The server plays the proxy, so the target hosts are never contacted and the request arrives just
// as the client wrote it. Port 80 must stand in the request line even though Host leaves it out.
TEST_F(HttpExchange, ThroughAProxyTheRequestLineCarriesTheAbsoluteFormWithThePortWrittenOut) {
    qamtest::StandinServer server;
    Proxy viaServer{};
    std::strcpy(viaServer.host, "127.0.0.1");
    viaServer.port = static_cast<uint16_t>(server.plainPort());
    struct Row {
        const char* host;
        int port;
        const char* requestLine;
        const char* hostHeader;
    } rows[] = {
        {"server.example", 80, "POST http://server.example:80/qam HTTP/1.0", "server.example"},
        {"::1", 8080, "POST http://[::1]:8080/qam HTTP/1.0", "[::1]:8080"},
    };
    for (const Row& r : rows) {
        // Forgets the request of the row before, so that exactly one is expected below.
        server.clear();
        Exchange x(HTTP_PROTOCOL_HTTP, r.host, r.port, "/qam", &viaServer);
        ASSERT_NE(x.post("a=b\r\n"), nullptr);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        // The comparison covers the whole request, including the order of its headers. The body
        // "a=b" with CR LF has 3 + 2 = 5 bytes, hence the Content-Length.
        EXPECT_EQ(requests[0].raw, std::string(r.requestLine) + "\r\nHost: " + r.hostHeader + "\r\n" + kPreset +
                                       "Content-Length: 5\r\n\r\na=b\r\n");
        EXPECT_TRUE(requests[0].absoluteForm);
    }
}

TEST_F(HttpExchange, HttpsWithoutTheToolkitFailsAfterConnectingAndSendsNothing) {
    qamtest::StandinServer server;
    int code = -1;
    std::unique_ptr<Url, decltype(&std::free)> url(newUrl(HTTP_PROTOCOL_HTTPS, "127.0.0.1", server.plainPort(), "/"),
                                                   &std::free);
    // The TCP connection is made; the handshake, with no TLS environment, fails before a byte is sent.
    HttpUrlConnection* connection = newHttpUrlConnection(url.get(), nullptr, 5, &code);
    // Without a proxy the handshake waits until the request is sent, so making the connection
    // succeeds here and the failure appears in getInputStream.
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(code, HTTP_OK);
    ASSERT_EQ(setMethod(connection, HTTP_METHOD_GET), 0);
    EXPECT_EQ(getInputStream(connection, &code), nullptr);
    EXPECT_EQ(code, HTTP_CONNECT_ERROR);
    freeHttpUrlConnection(connection);
    // A port without a listener fails the connect itself.
    std::unique_ptr<Url, decltype(&std::free)> closed(
        newUrl(HTTP_PROTOCOL_HTTPS, "127.0.0.1", qamtest::freeLoopbackPort(), "/"), &std::free);
    EXPECT_EQ(newHttpUrlConnection(closed.get(), nullptr, 5, &code), nullptr);
    EXPECT_EQ(code, HTTP_CONNECT_ERROR);
    // The server may have noted the connection itself, but no byte may have reached it.
    for (const auto& r : server.requests()) EXPECT_EQ(r.raw, "");
}

class HttpsExchange : public HttpExchange {
protected:
    // The order matters: the TLS environment needs the CA certificate and the server needs its
    // certificate and key, so the certificates are made first, and all of it comes after the
    // socket layer.
    void SetUp() override {
        HttpExchange::SetUp();
        pki = std::make_unique<qamtest::TestPki>(root.tree() / "pki");
        tls = std::make_unique<nettest::TestTls>(pki->caCert());
        server = std::make_unique<qamtest::StandinServer>(
            qamtest::StandinServerOptions{.cert = pki->dir() + "/server.pem", .key = pki->dir() + "/server.key"});
    }
    // The server goes first, then the TLS environment, and the socket layer last.
    void TearDown() override {
        server.reset();
        tls.reset();
        HttpExchange::TearDown();
    }
    std::unique_ptr<qamtest::TestPki> pki;
    std::unique_ptr<nettest::TestTls> tls;
    std::unique_ptr<qamtest::StandinServer> server;
};

// One server plays both roles: its plain port is the proxy and its TLS port is the target behind
// the tunnel.
TEST_F(HttpsExchange, TunnelThroughAProxySendsConnectAndRunsTlsOverIt) {
    Proxy viaServer{};
    std::strcpy(viaServer.host, "127.0.0.1");
    viaServer.port = static_cast<uint16_t>(server->plainPort());
    Exchange x(HTTP_PROTOCOL_HTTPS, "127.0.0.1", server->tlsPort(), "/qam", &viaServer);
    ASSERT_NE(x.c, nullptr) << x.code;
    Stream* in = x.post("<request:ok>\r\n");
    ASSERT_NE(in, nullptr) << x.code;
    EXPECT_EQ(x.c->status, 200);
    auto requests = server->requests();
    // One exchange makes two requests: the CONNECT in plain text, then the POST inside the tunnel.
    ASSERT_EQ(requests.size(), 2u);
    const std::string target = "127.0.0.1:" + std::to_string(server->tlsPort());
    // The CONNECT carries the preset headers but neither a Content-Length nor a body; those belong
    // to the POST that follows.
    EXPECT_EQ(requests[0].raw, "CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n" + kPreset + "\r\n");
    EXPECT_EQ(requests[1].listener, "tls");
    EXPECT_EQ(requests[1].target, "/qam");

    // An IPv6 target is bracketed, and its default port left out of Host.
    server->clear();
    Exchange v6(HTTP_PROTOCOL_HTTPS, "::1", 443, "/qam", &viaServer);
    // The tunnel is refused while the exchange is being made, so there is no connection to post
    // on. The request is recorded all the same and is what this part checks.
    EXPECT_EQ(v6.c, nullptr);
    EXPECT_EQ(v6.code, HTTP_CONNECT_ERROR);
    requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw, "CONNECT [::1]:443 HTTP/1.0\r\nHost: [::1]\r\n" + kPreset + "\r\n");
}

// Runs against a real proxy program. Only a status of 200 to 206 opens the tunnel, so 407 and 403
// both come out as HTTP_CONNECT_ERROR.
TEST_F(HttpsExchange, TinyproxyTunnelsOrRefusesWithAConnectError) {
    struct Row {
        const char* name;
        qamtest::TinyproxyOptions options;
        int code;
    } rows[] = {
        {"open", {}, HTTP_OK},
        {"authentication required (407)", {.user = "u", .password = "p"}, HTTP_CONNECT_ERROR},
        {"port not allowed (403)", {.connectPorts = {0}}, HTTP_CONNECT_ERROR},
    };
    int i = 0;
    for (const Row& r : rows) {
        // Each row has a proxy and a directory of its own. The exchange is declared after the
        // proxy and so is freed before the proxy stops.
        qamtest::Tinyproxy proxy(root.tree().mkdirs("proxy" + std::to_string(i++)), r.options);
        Proxy via{};
        std::strcpy(via.host, "127.0.0.1");
        via.port = static_cast<uint16_t>(proxy.port());
        Exchange x(HTTP_PROTOCOL_HTTPS, "127.0.0.1", server->tlsPort(), "/qam", &via);
        EXPECT_EQ(x.code, r.code) << r.name << "\n" << proxy.log();
        // In the refused rows x.c is null, and post would dereference it.
        if (r.code == HTTP_OK) {
            ASSERT_NE(x.post("<request:ok>\r\n"), nullptr);
            EXPECT_EQ(x.c->status, 200);
        }
    }
}

// A peer that accepts and never reads: the client's send must give up.
class DeafPeer {
public:
    DeafPeer() {
        fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // A small receive buffer, set before listen so that accepted connections inherit it, makes
        // the client's send stall early.
        int small = 4096;
        setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The address has port 0, so the kernel picks a free one and getsockname reads it back.
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_.get(), 4) != 0 ||
            getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("listen");
        port_ = ntohs(a.sin_port);
    }
    int port() const { return port_; }

private:
    zor::UniqueFd fd_;
    int port_ = 0;
};

TEST_F(HttpExchange, ASendToAPeerThatNeverReadsEndsByTheTimeOutOrTheStopPipe) {
    // 32 << 20 is 33554432 bytes, meant to be far more than the socket buffers on both sides take
    // up, so the send has to block.
    const std::string file = root.tree().write("big.bin", std::string(32 << 20, 'x'));
    for (bool stop : {false, true}) {
        ASSERT_EQ(initSocketIF(), 0);
        DeafPeer peer;
        // Each pass leaves one way out. With a time-out of 1 second the time-out ends the send;
        // with 60 seconds only the stop after 300 ms can end it within the 10 seconds allowed
        // below.
        Exchange x(HTTP_PROTOCOL_HTTP, "127.0.0.1", peer.port(), "/qam", nullptr, stop ? 60 : 1);
        setMethod(x.c, HTTP_METHOD_POST);
        // The file is only noted here and read while the request is sent, so this call does not
        // block.
        ASSERT_EQ(appendFileToStream(getOutputStream(x.c), file.c_str()), 0);
        std::thread stopper;
        if (stop) stopper = std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                stopSocketIF();
            });
        const auto start = std::chrono::steady_clock::now();
        // From the start of the thread to its join the checks must be EXPECT: an ASSERT would
        // return early and destroy a joinable thread, which ends the whole program.
        EXPECT_EQ(getInputStream(x.c, &x.code), nullptr);
        const auto took = std::chrono::steady_clock::now() - start;
        if (stopper.joinable()) stopper.join();
        EXPECT_EQ(x.code, HTTP_IO_ERROR);
        // Ten seconds leave ample room above the 1 second and the 300 ms, yet stay well below the
        // 60 second time-out, so a stop that does nothing is noticed.
        EXPECT_LT(took, std::chrono::seconds(10)) << (stop ? "stop pipe" : "time-out");
    }
}

// The scripted stream does not come from getOutputStream, so the bytes are copied during the call
// and not noted for later.
TEST(HttpBody, AFileIntoAStreamThatIsNoBodyIsCopiedAndAMissingOneRefused) {
    qamtest::TempTree tree;
    const std::string bytes(10000, 'q');
    const std::string file = tree.write("f", bytes);
    ScriptedStream out;
    EXPECT_EQ(appendFileToStream(out.stream(), file.c_str()), 0);
    EXPECT_EQ(out.written, bytes);
    // 10000 bytes do not fit one piece: they take at least three writes, for example 4048, 4048
    // and 1904.
    for (int n : out.writeLengths) EXPECT_LE(n, 4048);
    EXPECT_EQ(appendFileToStream(out.stream(), (tree / "missing").c_str()), -1);
    EXPECT_EQ(appendFileToStream(out.stream(), tree.path().c_str()), -1);  // a directory
}

}  // namespace
