// One exchange against the stand-in server: the request bytes the server
// received, and what the agent makes of the server's replies and faults.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/common/utility/list.h"
#include "agent/net/http/tests/test_tls.h"
#include "agent/net/http_comm.h"
#include "agent/net/scp_protocol.h"
#include "agent/net/scp_util.h"
#include "agent/net/services.h"
#include "certs.h"
#include "net_fixture.h"
#include "standin_server.h"
#include "tinyproxy.h"

namespace {

using nettest::commonLines;
using nettest::expectedRequest;
using nettest::kBoundary;
using nettest::PropList;

class Services : public nettest::NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        store = root.tree().mkdirs("store");
        files = root.tree().mkdirs("files");
        server = std::make_unique<qamtest::StandinServer>(qamtest::StandinServerOptions{.files = files, .store = store});
    }
    void TearDown() override {
        server.reset();
        NetFixture::TearDown();
    }
    // The Host header value expected for the plain listener, port included.
    std::string host() const { return "127.0.0.1:" + std::to_string(server->plainPort()); }

    std::string store, files;
    std::unique_ptr<qamtest::StandinServer> server;
};

// An attachment list of UploadFileEntry.
class Attachments {
public:
    // Owns the list, which is why copying is ruled out: two owners would delete it twice.
    Attachments() : list_(createList(sizeof(UploadFileEntry))) {}
    ~Attachments() { deleteList(list_); }
    Attachments(const Attachments&) = delete;
    Attachments& operator=(const Attachments&) = delete;
    // The entry is zeroed and then filled without length checks, so path, name, type and part must
    // fit its arrays.
    void add(const std::string& path, const std::string& name, const std::string& type, const std::string& part) {
        UploadFileEntry e{};
        e.serviceId = SCP_SERVICE_UPLOAD_DATA;
        std::strcpy(e.path, path.c_str());
        std::strcpy(e.name, name.c_str());
        std::strcpy(e.contentType, type.c_str());
        std::strcpy(e.contentName, part.c_str());
        append(list_, &e);
    }
    List* get() { return list_; }

private:
    List* list_;
};

// One attachment as it stands in the body. The leading CR LF ends the part before it, and nothing
// follows the bytes, because the next delimiter brings its own. The delimiter line is kBoundary as
// it stands, with nothing put in front.
std::string filePart(const std::string& part, const std::string& name, const std::string& type,
                     const std::string& bytes) {
    return "\r\n" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + part +
           "\"; filename=\"" + name + "\"\r\nContent-Type: " + type + "\r\n\r\n" + bytes;
}

// The text part comes first and holds the property lines, then the file parts, then the delimiter
// with two dashes appended as the end mark. parts is a run of filePart results and may be empty.
std::string multipartBody(const std::string& text, const std::string& parts) {
    return std::string(kBoundary) + "\r\nContent-Type: text/plain\r\n\r\n" + text + parts + "\r\n" + kBoundary +
           "--\r\n";
}

// Sends three services in a row and compares each raw request with bytes built independently of
// the agent.
TEST_F(Services, PingPlugInAndUploadAreSentByteForByte) {
    initDefaults(server->url("plain", "/qam"));
    ServiceControlData control{};
    ASSERT_EQ(executeService(nullptr, nullptr, SCP_SERVICE_PING, nullptr, nullptr, nullptr, &control, 10), SCP_OK);
    EXPECT_EQ(control.ok, 1);
    EXPECT_EQ(control.code, 0);
    EXPECT_STREQ(control.message, "ok");

    // The scan group name holds characters such as & | < > that have a meaning in the protocol, so
    // the encoding of values is covered as well.
    const std::vector<std::pair<std::string, std::string>> plugin = {
        {"agentVersion", "7.2.2.27"}, {"osName", "Solaris_x86"},     {"securityLevel", "0"},
        {"scanGroupName", "A&B|<C>"},  {"catalogMajorVersion", "4"}, {"hostname", "agent-host"}};
    PropList request(plugin);
    ASSERT_EQ(executeService(nullptr, nullptr, SCP_SERVICE_PLUGIN, request.get(), nullptr, nullptr, &control, 10),
              SCP_OK);
    EXPECT_EQ(control.code, 1);  // the server's first plug-in of this agent

    // Bytes of every kind, line ends and NULs among them.
    std::string scan("\x1f\x8b binary\r\n\0\xff\r\n--\r\n", 19);
    // Brings the file to 19 + 70000 = 70019 bytes, more than a 64 KiB buffer or a 16-bit length
    // can hold.
    scan.append(70000, 'z');
    const std::string scanFile = root.tree().write("upload/qam_hw_1350000000-1350000100.gz", scan);
    const std::string capacity = "<capacity/>\n";
    const std::string capacityFile = root.tree().write("upload/qam_subcapacity_1350000000-1350000100.cfg", capacity);
    Attachments attached;
    attached.add(scanFile, "qam_hw_1350000000-1350000100.gz", "application/octet-stream", "HW Scan");
    attached.add(capacityFile, "qam_subcapacity_1350000000-1350000100.cfg", "text/xml", "HW Scan");
    // The attachment list is passed twice, as the service's input and as the files to attach. The
    // expected body further down has just the common lines in its text part, so the entries do not
    // show up as properties.
    ASSERT_EQ(executeService(nullptr, nullptr, SCP_SERVICE_UPLOAD_DATA, attached.get(), attached.get(), nullptr, &control,
                             10),
              SCP_OK);

    auto requests = server->requests();
    // An ASSERT, because the lines below index all three requests.
    ASSERT_EQ(requests.size(), 3u);
    const std::string line = "POST /qam HTTP/1.0";
    EXPECT_EQ(requests[0].raw, expectedRequest(line, host(), 1, commonLines() + "<request:ok>\r\n"));
    std::string pluginLines;
    // Name, equals sign and value are encoded together as one text, in the order the pairs were
    // added.
    for (const auto& [n, v] : plugin) pluginLines += qamtest::protocolEncoded(n + "=" + v) + "\r\n";
    EXPECT_EQ(requests[1].raw, expectedRequest(line, host(), 2, commonLines() + pluginLines + "<request:ok>\r\n"));
    EXPECT_EQ(requests[2].raw,
              expectedRequest(line, host(), 25,
                              multipartBody(commonLines() + "<request:ok>\r\n",
                                            filePart("HW Scan", "qam_hw_1350000000-1350000100.gz",
                                                     "application/octet-stream", scan) +
                                                filePart("HW Scan", "qam_subcapacity_1350000000-1350000100.cfg",
                                                         "text/xml", capacity)),
                              true));
    EXPECT_EQ(requests[2].delimiter, "boundary");
    EXPECT_TRUE(requests[2].errors.empty());
    // The server's own copy of the attachment, compared by cmp.
    ASSERT_EQ(requests[2].parts.size(), 3u);
    const auto cmp = qamtest::run({"/usr/bin/cmp", scanFile, requests[2].parts[1].stored});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
}

// The attachments must be opened before the connection is used: the failure shows as an I/O error,
// and the server must not have seen a single byte of a request.
TEST_F(Services, AnAttachmentThatCannotBeOpenedFailsBeforeAnythingIsSent) {
    initDefaults(server->url("plain", "/qam"));
    Attachments attached;
    // Only the path is made up; no file is created under it.
    attached.add((root.tree() / "missing.gz"), "missing.gz", "application/octet-stream", "HW Scan");
    ServiceControlData control{};
    EXPECT_EQ(executeService(nullptr, nullptr, SCP_SERVICE_UPLOAD_DATA, attached.get(), attached.get(), nullptr, &control,
                             10),
              SCP_IO_ERROR);
    EXPECT_EQ(control.ok, 0);
    EXPECT_STREQ(control.message, "scp service failed");
    // Waits a moment for a request and expects none. Reading the list at once could miss one that
    // was still on its way.
    EXPECT_EQ(server->waitForRequests(1, 300), 0u);
}

TEST_F(Services, ThroughTheRecordingProxyAndThroughTinyproxy) {
    // The server's own plain port serves as the proxy, so the host name in the URL below need not
    // exist.
    const Proxy viaServer = nettest::proxyOf(server->plainPort());
    initDefaults("http://server.example:8080/qam", &viaServer);
    ServiceControlData control{};
    ASSERT_EQ(executeService(nullptr, nullptr, SCP_SERVICE_PING, nullptr, nullptr, nullptr, &control, 10), SCP_OK);
    auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    // Towards a proxy the request line carries the whole URL, while Host names the target and not
    // the proxy.
    EXPECT_EQ(requests[0].raw, expectedRequest("POST http://server.example:8080/qam HTTP/1.0", "server.example:8080",
                                               1, commonLines() + "<request:ok>\r\n"));

    // The services are closed before initDefaults runs a second time with another proxy, and the
    // recorded requests are cleared so that index 0 is the upload.
    closeServices();
    server->clear();
    qamtest::Tinyproxy tinyproxy(root.tree().mkdirs("proxy"));
    const Proxy viaTinyproxy = nettest::proxyOf(tinyproxy.port());
    initDefaults(server->url("plain", "/qam"), &viaTinyproxy);
    const std::string scan(100000, 's');
    Attachments attached;
    attached.add(root.tree().write("scan.gz", scan), "scan.gz", "application/octet-stream", "SW Scan");
    ASSERT_EQ(executeService(nullptr, nullptr, SCP_SERVICE_UPLOAD_DATA, attached.get(), attached.get(), nullptr, &control,
                             10),
              SCP_OK)
        << tinyproxy.log();
    EXPECT_EQ(control.code, 0);
    requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    // The proxy rewrites the head; the body and the agent's own headers pass.
    const std::string body = multipartBody(commonLines() + "<request:ok>\r\n",
                                           filePart("SW Scan", "scan.gz", "application/octet-stream", scan));
    // The first empty line ends the head; adding 4 skips its two CR LF pairs.
    EXPECT_EQ(requests[0].raw.substr(requests[0].raw.find("\r\n\r\n") + 4), body);
    // Checked one by one, as the order and the remaining headers are up to the proxy.
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"Service", "25"},
                                                          {"SubjectID", nettest::kAgentHost},
                                                          {"SubjectType", "ZORAgent"},
                                                          {"SCPVersion", "7.2.2"},
                                                          {"Accept-Charset", "UTF-8"},
                                                          {"Content-Length", std::to_string(body.size())},
                                                          {"Content-Type", std::string("multipart/mixed; boundary=") +
                                                                               kBoundary}})
        EXPECT_EQ(requests[0].header(name), value) << name;
}

// The HTTP layer's code for the reply the scenario gives a bare request.
int httpCodeOf(const std::string& url, int service) {
    nettest::UrlOwner u = nettest::urlOf(url);
    // Stays -1 unless the HTTP layer reports something.
    int code = -1;
    HttpUrlConnection* c = newHttpUrlConnection(u.get(), nullptr, 2, &code);
    // Without a connection there is nothing to free, and the code tells why.
    if (c == nullptr) return code;
    HeaderData hostHeader{"Host", "127.0.0.1"};
    HeaderData serviceHeader{"Service", ""};
    std::strcpy(serviceHeader.value, std::to_string(service).c_str());
    setHostHeader(c, &hostHeader);
    setRequestHeader(c, &serviceHeader);
    setMethod(c, HTTP_METHOD_POST);
    Stream* out = getOutputStream(c);
    writeLine(out, "<request:ok>");
    // Asking for the input stream yields the code of the reply; the body is not read here.
    getInputStream(c, &code);
    // The two streams were obtained from the connection and are not released separately.
    freeHttpUrlConnection(c);
    return code;
}

// One scenario seen from three layers: http is the code of the bare connection, scp that of
// executeService, agent that of ctrlHttpCommService. A fault can look fine in a lower layer and
// fail in a higher one.
struct Fault {
    const char* name;
    std::string scenario;
    int http, scp, agent;
};

// A scenario that answers everything alike.
std::string all(const std::string& answer) { return R"({"default": )" + answer + "}"; }
// One that answers the POST so and serves GETs as usual.
std::string post(const std::string& answer) {
    return R"({"rules": [{"match": {"method": "POST"}, "answer": )" + answer + "}]}";
}

// n distinct header lines, X-0 up to X-(n-1). The backslashes are doubled because the text goes
// into a JSON string, whose parser turns them into CR LF.
std::string headerLines(int n) {
    std::string h;
    for (int i = 0; i < n; ++i) h += "X-" + std::to_string(i) + ": v\\r\\n";
    return h;
}

// Runs each scenario through the three layers. The table shows where a reply turns bad: status 500
// is a well-formed reply for the HTTP layer and an error for the service, and outcome 1 passes the
// service and fails only as an agent code.
TEST_F(Services, RepliesAndFaultsGiveTheirHttpServiceAndAgentCodes) {
    initDefaults(server->url("plain", "/qam"));
    const std::string port = std::to_string(server->plainPort());
    // A complete success line, escaped for JSON like the header lines, for scenarios that spell
    // out the raw reply or the body.
    const std::string result = "<response:0,0,1350000000000:ok>\\r\\n";
    const std::string location = "http://127.0.0.1:" + port + "/";
    // Several rows sit on a limit: 20 header lines are accepted and 21 refused, and the long
    // Location is padded to exactly 128 characters, which is already too many. Cutting after 31
    // bytes delivers "<response:0,0,1350000000000:ok>" and nothing more. Rows that use post leave
    // GET alone, so the redirected request can succeed.
    const Fault faults[] = {
        {"ok", all("{}"), HTTP_OK, SCP_OK, AGENT_CODE_SUCCESS},
        {"no reason phrase", all(R"({"raw": "HTTP/1.0 200\r\n\r\n)" + result + "\"}"), HTTP_DATA_FORMAT_ERROR,
         SCP_DATA_FORMAT_ERROR, AGENT_CODE_FAILURE},
        {"20 header lines", all(R"({"raw": "HTTP/1.0 200 OK\r\n)" + headerLines(20) + "\\r\\n" + result + "\"}"),
         HTTP_OK, SCP_OK, AGENT_CODE_SUCCESS},
        {"21 header lines", all(R"({"raw": "HTTP/1.0 200 OK\r\n)" + headerLines(21) + "\\r\\n" + result + "\"}"),
         HTTP_DATA_FORMAT_ERROR, SCP_DATA_FORMAT_ERROR, AGENT_CODE_FAILURE},
        {"colon in the message", all(R"({"message": "a:b"})"), HTTP_OK, SCP_DATA_FORMAT_ERROR, AGENT_CODE_FAILURE},
        {"outcome 1", all(R"({"outcome": 1, "code": 0})"), HTTP_OK, SCP_OK, AGENT_CODE_FAILURE},
        {"no final CR LF", all(R"({"final_crlf": false})"), HTTP_OK, SCP_OK, AGENT_CODE_SUCCESS},
        {"no result line", all(R"({"result_line": null})"), HTTP_OK, SCP_DATA_FORMAT_ERROR, AGENT_CODE_FAILURE},
        {"close before the result line", all(R"({"fault": "close_before_result"})"), HTTP_OK, SCP_DATA_FORMAT_ERROR,
         AGENT_CODE_FAILURE},
        {"status 500", all(R"({"fault": "http500"})"), HTTP_OK, SCP_HTTP_ERROR, AGENT_CODE_FAILURE},
        {"reset before the reply", all(R"({"fault": "refuse"})"), HTTP_IO_ERROR, SCP_IO_ERROR,
         AGENT_CODE_NO_CONNECTION},
        {"cut inside the result line", all(R"({"fault": "truncate", "send_bytes": 10})"), HTTP_OK,
         SCP_DATA_FORMAT_ERROR, AGENT_CODE_FAILURE},
        // The whole result line came, its CR LF and the close did not.
        {"cut just before the final CR LF",
         all(R"({"fault": "truncate", "send_bytes": 31, "server_time": 1350000000000})"), HTTP_OK,
         SCP_DATA_FORMAT_ERROR, AGENT_CODE_FAILURE},
        {"reset in the body", all(R"({"fault": "reset", "send_bytes": 5})"), HTTP_OK, SCP_DATA_FORMAT_ERROR,
         AGENT_CODE_FAILURE},
        {"silent server", all(R"({"fault": "silence", "hold": 5})"), HTTP_IO_ERROR, SCP_IO_ERROR,
         AGENT_CODE_NO_CONNECTION},
        {"redirected reply", post(R"({"fault": "redirect"})"), HTTP_REDIRECTION, SCP_OK, AGENT_CODE_SUCCESS},
        {"301 redirection", post(R"({"fault": "redirect", "status": 301})"), HTTP_REDIRECTION, SCP_OK,
         AGENT_CODE_SUCCESS},
        {"redirection without Location", all(R"({"status": 302})"), HTTP_REDIRECTION, SCP_HTTP_ERROR,
         AGENT_CODE_FAILURE},
        {"Location of 128 characters",
         post(R"({"fault": "redirect", "location": ")" + location + std::string(128 - location.size(), 'a') + "\"}"),
         HTTP_REDIRECTION, SCP_HTTP_ERROR, AGENT_CODE_FAILURE},
        {"redirected reply missing", post(R"({"fault": "redirect", "location": ")" + location + "none\"}"),
         HTTP_REDIRECTION, SCP_HTTP_ERROR, AGENT_CODE_FAILURE},
        {"redirected to a name that leaves the directory",
         R"({"rules": [{"match": {"method": "GET"}, "answer": {"body": ")" + result + R"("}},
                       {"match": {"method": "POST"}, "answer": {"fault": "redirect", "location": ")" + location +
             R"(x/.."}}]})",
         HTTP_REDIRECTION, SCP_HTTP_ERROR, AGENT_CODE_FAILURE},
        {"Content-Length not a number", all(R"({"headers": {"Content-Length": "x1"}})"), HTTP_DATA_FORMAT_ERROR,
         SCP_DATA_FORMAT_ERROR, AGENT_CODE_FAILURE},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        server->setScenario(f.scenario);
        // Must stay below the 5 that the silent server holds the connection, or that row would not
        // run into the timeout.
        const int timeout = 2;
        // The bare connection does not follow redirections, so the redirected rows show
        // HTTP_REDIRECTION here even when the service succeeds.
        EXPECT_EQ(httpCodeOf(server->url("plain", "/qam"), SCP_SERVICE_PING), f.http);
        ServiceControlData control{};
        EXPECT_EQ(executeService(nullptr, nullptr, SCP_SERVICE_PING, nullptr, nullptr, nullptr, &control, timeout),
                  f.scp);
        if (f.scp != SCP_OK) {
            EXPECT_EQ(control.ok, 0);
        }
        // No file path may be left in the control data, not even in rows where the reply was
        // fetched through a redirection.
        EXPECT_STREQ(control.path, "");
        EXPECT_EQ(ctrlHttpCommService(nullptr, SCP_SERVICE_PING, nullptr, nullptr, nullptr, timeout), f.agent);
    }
}

// The numbers lie on both sides of the valid range and in a gap inside it: 27 comes right after
// Download File (26). The refusal must come before any connection, hence the wait for zero
// requests at the end.
TEST_F(Services, NumbersTheAgentDoesNotSendAreRefusedBeforeAnyConnection) {
    initDefaults(server->url("plain", "/qam"));
    for (int service : {-1, 0, 9, 10, 27, 1000}) {
        ServiceControlData control{};
        EXPECT_EQ(executeService(nullptr, nullptr, service, nullptr, nullptr, nullptr, &control, 5),
                  SCP_INTERNAL_ERROR);
        EXPECT_EQ(ctrlHttpCommService(nullptr, service, nullptr, nullptr, nullptr, 5), AGENT_CODE_FAILURE);
    }
    EXPECT_EQ(server->waitForRequests(1, 300), 0u);
}

// The port was free a moment ago, so nobody answers. The service layer calls this a connect error,
// unlike the I/O error of a connection that breaks later, but both become the same agent code.
TEST_F(Services, AnIoFailureOfTheExchangeCountsAsNoConnection) {
    initDefaults("http://127.0.0.1:" + std::to_string(qamtest::freeLoopbackPort()) + "/qam");
    ServiceControlData control{};
    EXPECT_EQ(executeService(nullptr, nullptr, SCP_SERVICE_PING, nullptr, nullptr, nullptr, &control, 2),
              SCP_CONNECT_ERROR);
    EXPECT_EQ(ctrlHttpCommService(nullptr, SCP_SERVICE_PING, nullptr, nullptr, nullptr, 2), AGENT_CODE_NO_CONNECTION);
}

// The same fixture with a TLS listener added. It replaces the server of Services and does not use
// its store and files directories.
class SecureServices : public Services {
protected:
    void SetUp() override {
        // Calls the base of Services directly: Services::SetUp would start a server without a
        // certificate.
        nettest::NetFixture::SetUp();
        pki = std::make_unique<qamtest::TestPki>(root.tree() / "pki");
        tls = std::make_unique<nettest::TestTls>(pki->caCert());
        server = std::make_unique<qamtest::StandinServer>(
            qamtest::StandinServerOptions{.cert = pki->dir() + "/server.pem", .key = pki->dir() + "/server.key"});
    }
    void TearDown() override {
        // Stops the server and closes the services first; the client's TLS setup is dropped after
        // them.
        Services::TearDown();
        tls.reset();
    }
    std::unique_ptr<qamtest::TestPki> pki;
    std::unique_ptr<nettest::TestTls> tls;
};

// The first exchange is redirected within the TLS listener and succeeds, so the failure of the
// second comes from the change to plain http and not from redirection as such.
TEST_F(SecureServices, AnHttpsExchangeNeverFollowsARedirectionToHttp) {
    initDefaults(server->url("tls", "/qam"));
    server->setScenario(R"({"rules": [{"match": {"listener": "tls", "method": "POST"},
                                      "answer": {"fault": "redirect"}}]})");
    ServiceControlData control{};
    EXPECT_EQ(executeService(nullptr, nullptr, SCP_SERVICE_PING, nullptr, nullptr, nullptr, &control, 5), SCP_OK);
    server->setScenario(R"({"rules": [{"match": {"listener": "tls", "method": "POST"},
                                      "answer": {"fault": "redirect", "location_listener": "plain"}}]})");
    // Leaves only the requests of the refused redirection for the check at the end.
    server->clear();
    EXPECT_EQ(executeService(nullptr, nullptr, SCP_SERVICE_PING, nullptr, nullptr, nullptr, &control, 5),
              SCP_HTTP_ERROR);
    EXPECT_EQ(ctrlHttpCommService(nullptr, SCP_SERVICE_PING, nullptr, nullptr, nullptr, 5), AGENT_CODE_FAILURE);
    // The rule matches the TLS listener alone, so a GET sent to the plain one would have been
    // answered and recorded here.
    for (const auto& r : server->requests()) EXPECT_EQ(r.listener, "tls");
}

// Over https the proxy has to open a tunnel with CONNECT. If it refuses, with whatever status, the
// agent must report no connection and not a bad reply.
TEST_F(SecureServices, ATunnelTheProxyRefusesIsNoConnection) {
    struct Row {
        const char* name;
        // Default options let the tunnel through. A user and password make the proxy ask for a
        // login that proxyOf does not supply, and connectPorts with just 0 rules out the server's
        // port.
        qamtest::TinyproxyOptions options;
        int scp, agent;
    } rows[] = {
        {"open", {}, SCP_OK, AGENT_CODE_SUCCESS},
        {"407", {.user = "u", .password = "p"}, SCP_CONNECT_ERROR, AGENT_CODE_NO_CONNECTION},
        {"403", {.connectPorts = {0}}, SCP_CONNECT_ERROR, AGENT_CODE_NO_CONNECTION},
    };
    int i = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each proxy gets a directory of its own, numbered by i.
        qamtest::Tinyproxy proxy(root.tree().mkdirs("proxy" + std::to_string(i++)), r.options);
        const Proxy via = nettest::proxyOf(proxy.port());
        initDefaults(server->url("tls", "/qam"), &via);
        ServiceControlData control{};
        EXPECT_EQ(executeService(nullptr, nullptr, SCP_SERVICE_PING, nullptr, nullptr, nullptr, &control, 5), r.scp);
        EXPECT_EQ(ctrlHttpCommService(nullptr, SCP_SERVICE_PING, nullptr, nullptr, nullptr, 5), r.agent);
        // Closed within the round, while its proxy is still running and before the next
        // initDefaults.
        closeServices();
    }
}

}  // namespace
