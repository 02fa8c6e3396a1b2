// The stand-in central server driven by independent clients: raw sockets that
// send exact request bytes, curl, and tinyproxy in between.
#include "certs.h"
#include "loopback.h"
#include "qamtest.h"
#include "standin_server.h"
#include "tinyproxy.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

using namespace qamtest;

namespace {

// The whole delimiter as it stands in the body. The Content-Type header names this same text,
// without the two extra dashes that standard multipart puts before a boundary, hence the
// "boundary" that the tests expect in StandinRequest::delimiter.
const std::string kBoundary = "---------------------------7d732c1530bd4";
const std::string kCurl = "/usr/bin/curl";

using Props = std::vector<std::pair<std::string, std::string>>;

struct Attachment {
    std::string name, filename, type, data;
};

// The order counts: the upload test changes the customer as props[1] and looks for it in the
// second request line.
Props commonProps(const std::string& agentId = "0") {
    return {{"timestamp", "1350000000000"}, {"customer", "ACME"}, {"agentId", agentId},
            {"serverGUID", "guid-1"}, {"agentStatus", "0"}};
}

// A request laid out the way the agent writes one.
std::string agentRequest(int port, int service, const Props& props, const std::vector<Attachment>& files = {},
                         const std::string& target = "/qam", const std::string& extraHeaders = "") {
    std::string text;
    // Name and value are encoded as one text; the "=" has no escape and stays as it is.
    for (auto& [n, v] : props) text += protocolEncoded(n + "=" + v) + "\r\n";
    text += "<request:ok>\r\n";
    std::string body = text;
    if (!files.empty()) {
        // With attachments the request lines become the first part. The CR LF before each later
        // delimiter belongs to the delimiter, not to the data in front of it, so an attachment
        // keeps its exact bytes even when it ends in a line break of its own.
        body = kBoundary + "\r\nContent-Type: text/plain\r\n\r\n" + text;
        for (auto& f : files) {
            body += "\r\n" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + f.name + "\"; filename=\"" +
                    f.filename + "\"\r\nContent-Type: " + f.type + "\r\n\r\n" + f.data;
        }
        body += "\r\n" + kBoundary + "--\r\n";
    }
    // The length is taken from the finished body. extraHeaders is pasted in as it is, so each
    // header in it must end with CR LF.
    return "POST " + target + " HTTP/1.0\r\n"
           "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"
           "User-Agent: QAM Agent http/lib1.0\r\nConnection: close\r\nPragma: no-cache\r\n"
           "Cache-Control: no-cache\r\nAccept-Charset: UTF-8\r\n"
           "Content-Type: " + (files.empty() ? "text/plain" : "multipart/mixed; boundary=" + kBoundary) + "\r\n"
           "SubjectType: ZORAgent\r\nSCPVersion: 7.2.2\r\nService: " + std::to_string(service) + "\r\n" +
           extraHeaders + "SubjectID: testhost\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The target is written unchanged, which lets a test ask for a name without the leading "/".
std::string get(int port, const std::string& target) {
    return "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// Meant for regex_match, so the body must be this one line and nothing else, with a time of
// exactly thirteen digits and the closing CR LF.
const std::regex kOkResult(R"(<response:0,0,[0-9]{13}:ok>\r\n)");

bool sameFile(const std::string& a, const std::string& b) {
    // cmp exits with 0 only for identical files; a difference and a file that cannot be opened
    // both count as not the same.
    return run({"/usr/bin/cmp", "-s", a, b}).exitCode == 0;
}

class StandinServerTest : public ::testing::Test {
protected:
    // Declared first because files and store are created inside it by their initialisers. The
    // servers are locals of the test bodies, so they are gone before the tree is.
    TempTree tree;
    std::string files = tree.mkdirs("files");
    std::string store = tree.mkdirs("store");

    std::unique_ptr<StandinServer> start(const std::string& scenario = "") {
        // Without a certificate only the plain and the control port are open; tests that need TLS
        // build their own server.
        return std::make_unique<StandinServer>(StandinServerOptions{.files = files, .store = store, .scenario = scenario});
    }
};

}  // namespace

TEST_F(StandinServerTest, RecordsTheExactBytesOfAnAgentUpload) {
    auto server = start();
    // Bytes that a careless parser would trip over: NUL, CR LF, and the
    // boundary text where it is no delimiter (not at the start of a line).
    std::string scan = std::string("GZ\0\r\n\r\n", 7) + "x" + kBoundary + "--\r\n" + std::string(70000, 'z');
    std::string sub = "<subcapacity/>\n";
    Props props = commonProps("1234");
    // Puts each of the escaped characters "&", "|", "<" and ">" into one value, to be checked
    // below both decoded and as sent.
    props[1].second = "A&B|C <x>";
    // Both attachments carry the same name, so only their order, file name and type tell them
    // apart.
    std::string req = agentRequest(server->plainPort(), 25, props,
                                   {{"HW Scan", "qam_hw_1350000000-1350000100.gz", "application/octet-stream", scan},
                                    {"HW Scan", "qam_subcapacity_1350000000-1350000100.cfg", "text/xml", sub}});
    RawReply r = rawExchange(server->plainPort(), req);
    ASSERT_EQ(r.end, RawReply::End::Closed);
    HttpReply h = parseHttpReply(r.data);
    EXPECT_EQ(h.status, 200);
    EXPECT_TRUE(std::regex_match(h.body, kOkResult)) << h.body;

    auto recs = server->requests();
    ASSERT_EQ(recs.size(), 1u);
    const StandinRequest& q = recs[0];
    // The bytes are checked along two routes: decoded from base64 in the JSON record, and fetched
    // unwrapped from the control port by sequence number.
    EXPECT_EQ(q.raw, req);
    EXPECT_EQ(server->rawRequest(q.seq), req);
    EXPECT_EQ(server->rawReply(q.seq), r.data);
    EXPECT_TRUE(q.errors.empty()) << q.json["errors"].size();
    EXPECT_EQ(q.service, 25);
    EXPECT_EQ(q.header("subjectid"), "testhost");
    EXPECT_EQ(q.delimiter, "boundary");
    EXPECT_TRUE(q.requestOk);
    EXPECT_EQ(q.property("customer"), "A&B|C <x>");
    // lines keeps the escapes that property() has already resolved, so this shows what really
    // travelled.
    EXPECT_EQ(q.lines.at(1), "customer=A&amp;B&vbar;C &lt;x&gt;");
    EXPECT_EQ(q.property("agentId"), "1234");
    // The part with the request lines comes first, followed by the two attachments.
    ASSERT_EQ(q.parts.size(), 3u);
    EXPECT_EQ(q.parts[0].contentType, "text/plain");
    EXPECT_EQ(q.parts[1].name, "HW Scan");
    EXPECT_EQ(q.parts[1].filename, "qam_hw_1350000000-1350000100.gz");
    EXPECT_EQ(q.parts[1].contentType, "application/octet-stream");
    EXPECT_EQ(q.parts[1].data, scan);
    EXPECT_EQ(q.parts[2].contentType, "text/xml");
    EXPECT_EQ(q.parts[2].data, sub);
    // The stored copies are compared with files written afresh from the test's own strings, so the
    // check does not depend on the server's JSON.
    EXPECT_TRUE(sameFile(q.parts[1].stored, tree.write("scan.gz", scan)));
    EXPECT_TRUE(sameFile(q.json["stored"].str() + "/request.raw", tree.write("req.raw", req)));
}

TEST_F(StandinServerTest, CurlMultipartUploadIsSplitIntoParts) {
    auto server = start();
    std::string data(5000, '\0');
    // 7 shares no factor with 256, so any 256 bytes in a row hold every byte value once: i = 36
    // gives 252, i = 37 gives 259, stored as 3.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    std::string file = tree.write("qam_local_sw_1-2.gz", data);
    std::string lines = tree.write("lines", "agentId=5\r\n<request:ok>\r\n");
    // In curl's -F, "=<" sends a file's content as a plain field, while "=@" sends it as an upload
    // with a file name. The first therefore stands in for the text part and the second for an
    // attachment.
    RunResult c = run({kCurl, "-sS", "-H", "Service: 25", "-F", "meta=<" + lines + ";type=text/plain",
                       "-F", "SW Scan=@" + file + ";type=application/octet-stream", server->url("plain", "/qam")});
    ASSERT_EQ(c.exitCode, 0) << c.err;
    EXPECT_TRUE(std::regex_match(c.out, kOkResult)) << c.out;
    // A copy, not a reference, because the vector returned by requests() is gone after this
    // statement.
    auto q = server->requests().at(0);
    // curl follows the standard form, in which the body's delimiter is the boundary of the header
    // with "--" in front.
    EXPECT_EQ(q.delimiter, "dash-boundary");
    ASSERT_EQ(q.parts.size(), 2u);
    EXPECT_EQ(q.parts[1].name, "SW Scan");
    // curl sends only the last component of the path as the file name.
    EXPECT_EQ(q.parts[1].filename, "qam_local_sw_1-2.gz");
    EXPECT_EQ(q.parts[1].data, data);
    EXPECT_TRUE(sameFile(q.parts[1].stored, file));
    EXPECT_EQ(q.property("agentId"), "5");
}

TEST_F(StandinServerTest, AbsoluteFormIsServedAsIfDirect) {
    auto server = start();
    // A full URL in the request line is what a client sends to a proxy. The server must serve it
    // itself, keep the URL in target and only its path in path.
    std::string target = "http://127.0.0.1:" + std::to_string(server->plainPort()) + "/qam/path";
    std::string req = agentRequest(server->plainPort(), 1, commonProps(), {}, target);
    HttpReply h = parseHttpReply(rawExchange(server->plainPort(), req).data);
    EXPECT_EQ(h.status, 200);
    EXPECT_TRUE(std::regex_match(h.body, kOkResult));
    auto q = server->requests().at(0);
    EXPECT_TRUE(q.absoluteForm);
    EXPECT_EQ(q.target, target);
    EXPECT_EQ(q.path, "/qam/path");
    EXPECT_TRUE(q.json["absolute"]["port_written"].boolean());
    EXPECT_EQ(q.raw, req);
}

TEST_F(StandinServerTest, MalformedRequestsAreRecordedWithTheirFaults) {
    auto server = start();
    struct Row {
        std::string bytes;
        std::string fault;
    };
    // Each fault is a fragment of the expected message. The fourth row has a complete body of 3
    // bytes, so only the missing blank after "Service:" is wrong; the last announces 9 bytes and
    // sends 5.
    const std::vector<Row> rows = {
        {"POST /qam HTTP/1.0\nService: 1\nContent-Length: 0\n\n", "bare LF"},
        {"POST  /qam HTTP/1.0\r\n\r\n", "malformed request line"},
        {"POST /qam HTTP/1.0\r\nService: 1\r\n\r\n", "POST without Content-Length"},
        {"POST /qam HTTP/1.0\r\nService:1\r\nContent-Length: 3\r\n\r\nx=1", "not one blank"},
        {"POST /qam HTTP/1.0\r\nService: 1\r\nContent-Length: 9\r\n\r\nx=1\r\n", "body shorter"},
    };
    for (auto& row : rows) {
        // Emptied for each row, so that the single record checked below belongs to this row's
        // bytes.
        server->clear();
        RawReply r = rawExchange(server->plainPort(), row.bytes, 10000, true);
        auto recs = server->requests();
        ASSERT_EQ(recs.size(), 1u) << row.fault;
        bool found = false;
        // The fragment may be in any of the recorded errors, since one bad request can break
        // several rules.
        for (auto& e : recs[0].errors) found = found || e.find(row.fault) != std::string::npos;
        EXPECT_TRUE(found) << row.fault << " not in " << server->requestsJson();
        EXPECT_EQ(recs[0].raw, row.bytes);
        // A malformed request may be answered in some other way, but not with a result line of
        // outcome 0.
        EXPECT_EQ(r.data.find("<response:0"), std::string::npos) << row.fault;
    }
    // A misspelt key and an unknown fault name must be refused. If they were accepted, a test with
    // a typing error in its scenario would run against a rule that does something else.
    EXPECT_THROW(server->setScenario(R"({"rules":[{"match":{"servce":2}}]})"), std::runtime_error);
    EXPECT_THROW(server->setScenario(R"({"default":{"fault":"explode"}})"), std::runtime_error);
}

// Each fault as the client sees it on the wire.
TEST_F(StandinServerTest, FaultsOnTheWire) {
    auto server = start();
    const int port = server->plainPort();
    using Check = std::function<void(const RawReply&, const HttpReply&)>;
    // answer holds one whole rule, its match included, which the loop wraps into a scenario.
    // timeoutMs is short (800) where the client is meant to give up waiting and long (5000) where
    // the server is meant to end the exchange.
    struct Row {
        std::string name;
        std::string answer;
        int timeoutMs;
        Check check;
    };
    const std::vector<Row> rows = {
        {"refuse at accept", R"({"match":{"listener":"plain"},"answer":{"fault":"refuse"}})", 5000,
         [](const RawReply& r, const HttpReply&) {
             EXPECT_TRUE(r.data.empty());
             // Either a close or a reset will do here, as long as the client is not left waiting;
             // the next row, where the request has been read, insists on a reset.
             EXPECT_NE(r.end, RawReply::End::TimedOut);
         }},
        {"refuse after the request", R"({"match":{"service":25},"answer":{"fault":"refuse"}})", 5000,
         [](const RawReply& r, const HttpReply&) {
             EXPECT_TRUE(r.data.empty());
             EXPECT_EQ(r.end, RawReply::End::Reset);
         }},
        {"truncate", R"({"match":{"service":25},"answer":{"fault":"truncate","send_bytes":10}})", 5000,
         [](const RawReply& r, const HttpReply& h) {
             EXPECT_EQ(r.end, RawReply::End::Closed);
             // The body stops after ten bytes although the header promises more. That mismatch is
             // the only sign of the cut, because the connection closes normally.
             EXPECT_EQ(h.body.size(), 10u);
             std::smatch m;
             // A failing ASSERT leaves only this lambda, so the loop still goes on to check the
             // record.
             ASSERT_TRUE(std::regex_search(h.head, m, std::regex("Content-Length: ([0-9]+)")));
             EXPECT_GT(std::stoul(m[1]), 10u);
         }},
        {"silence", R"({"match":{"service":25},"answer":{"fault":"silence"}})", 800,
         [](const RawReply& r, const HttpReply&) {
             EXPECT_EQ(r.end, RawReply::End::TimedOut);
             EXPECT_TRUE(r.data.empty());
         }},
        {"delay past the time-out", R"({"match":{"service":25},"answer":{"delay":3}})", 800,
         [](const RawReply& r, const HttpReply&) {
             // The answer is due after 3 seconds and the client leaves after 0.8, so it sees the
             // same as with complete silence.
             EXPECT_EQ(r.end, RawReply::End::TimedOut);
             EXPECT_TRUE(r.data.empty());
         }},
        {"stall mid-body", R"({"match":{"service":25},"answer":{"fault":"stall","send_bytes":5}})", 800,
         [](const RawReply& r, const HttpReply& h) {
             EXPECT_EQ(r.end, RawReply::End::TimedOut);
             EXPECT_EQ(h.status, 200);
             // The first five bytes of "<response:".
             EXPECT_EQ(h.body, "<resp");
         }},
        {"reset mid-body", R"({"match":{"service":25},"answer":{"fault":"reset","send_bytes":5}})", 5000,
         [](const RawReply& r, const HttpReply& h) {
             EXPECT_EQ(r.end, RawReply::End::Reset);
             // At most, not exactly, five: a reset may discard bytes that have arrived but have
             // not been read yet.
             EXPECT_LE(h.body.size(), 5u);
         }},
        {"close before the result line",
         R"({"match":{"service":25},"answer":{"fault":"close_before_result","lines":["a=1"]}})", 5000,
         [](const RawReply& r, const HttpReply& h) {
             EXPECT_EQ(r.end, RawReply::End::Closed);
             EXPECT_EQ(h.status, 200);
             // The property line arrives whole and the close is orderly, so a client can notice
             // the fault only by the missing result line.
             EXPECT_EQ(h.body, "a=1\r\n");
         }},
        {"HTTP 500", R"({"match":{"service":25},"answer":{"fault":"http500"}})", 5000,
         [](const RawReply&, const HttpReply& h) {
             EXPECT_EQ(h.status, 500);
             EXPECT_EQ(h.body.find("<response:"), std::string::npos);
         }},
        {"outcome 1", R"({"match":{"service":25},"answer":{"outcome":1,"message":"failed"}})", 5000,
         [](const RawReply&, const HttpReply& h) {
             // The fields are outcome, code, server time and message. Here the outcome is 1 and
             // the code stays 0; the rows below have outcome 0 and a code that is not 0.
             EXPECT_TRUE(std::regex_match(h.body, std::regex(R"(<response:1,0,[0-9]+:failed>\r\n)"))) << h.body;
         }},
        {"wrong content", R"({"match":{"service":25},"answer":{"fault":"wrong_content"}})", 5000,
         [](const RawReply&, const HttpReply& h) {
             EXPECT_TRUE(std::regex_match(h.body, std::regex(R"(<response:0,-804,[0-9]+:wrong file content>\r\n)")));
         }},
        {"unknown file", R"({"match":{"service":25},"answer":{"fault":"unknown_file"}})", 5000,
         [](const RawReply&, const HttpReply& h) {
             EXPECT_TRUE(std::regex_match(h.body, std::regex(R"(<response:0,-802,[0-9]+:unknown file>\r\n)")));
         }},
        {"time out of sync",
         R"({"match":{"service":25},"answer":{"code":6,"server_time":1350000000123,"final_crlf":false}})", 5000,
         [](const RawReply&, const HttpReply& h) {
             // With a fixed server time the reply is known to the last byte and needs no pattern.
             // The scenario gives no message, so the text comes from code 6, and final_crlf drops
             // the line end.
             EXPECT_EQ(h.body, "<response:0,6,1350000000123:time not in sync>");
         }},
        {"raw reply", R"({"match":{"service":25},"answer":{"raw":"HTTP/1.0 200\r\n\r\n"}})", 5000,
         [](const RawReply& r, const HttpReply&) { EXPECT_EQ(r.data, "HTTP/1.0 200\r\n\r\n"); }},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The new scenario replaces the rule of the previous row, and clear() empties the record,
        // so that the wait below counts this row's connection alone.
        server->setScenario(R"({"rules":[)" + row.answer + "]}");
        server->clear();
        RawReply r = rawExchange(port, agentRequest(port, 25, commonProps()), row.timeoutMs);
        // The parser also gets the empty or cut replies of the fault rows; such a row's check
        // looks at the raw reply for how the connection ended.
        row.check(r, parseHttpReply(r.data));
        // Every connection is recorded, even one refused before its request was read.
        EXPECT_EQ(server->waitForRequests(1, 5000), 1u);
    }
}

TEST_F(StandinServerTest, RedirectedReplyIsFetchedByGetOnTheSameOrAnotherScheme) {
    TestPki pki(tree.mkdirs("pki"));
    // The certificate opens the TLS port, to which the second rule redirects while the request
    // itself still comes in on the plain port.
    StandinServer server({.files = files, .cert = pki.server().cert, .key = pki.server().key,
                          .scenario = R"({"rules":[{"match":{"service":8},"answer":{"fault":"redirect"}},
                                                   {"match":{"service":2},"answer":{"fault":"redirect",
                                                    "location_listener":"tls","code":-1}}]})"});
    const int port = server.plainPort();
    HttpReply h = parseHttpReply(rawExchange(port, agentRequest(port, 8, commonProps())).data);
    EXPECT_EQ(h.status, 302);
    std::smatch m;
    // Group 1 is the whole URL, group 2 the port and group 3 the path. The CR LF in front ties the
    // match to the start of a header line. The groups point into h.head, so h must stay unchanged
    // while m is in use.
    ASSERT_TRUE(std::regex_search(h.head, m, std::regex("\r\nLocation: (http://127\\.0\\.0\\.1:([0-9]+)(/[^\r]*))")))
        << h.head;
    EXPECT_EQ(std::stoi(m[2]), port);
    // The POST brought only the 302; its real reply waits at the given path for a GET.
    HttpReply got = parseHttpReply(rawExchange(port, get(port, m[3])).data);
    EXPECT_EQ(got.status, 200);
    EXPECT_NE(got.body.find("\r\nserviceTimeout=180\r\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(got.body, std::regex(R"(\r\n<response:0,0,[0-9]+:ok>\r\n$)")));

    // Assigning h makes the old groups in m invalid; the search on the next line fills them again
    // before they are read.
    h = parseHttpReply(rawExchange(port, agentRequest(port, 2, commonProps())).data);
    ASSERT_TRUE(std::regex_search(h.head, m, std::regex("\r\nLocation: (https://127\\.0\\.0\\.1:([0-9]+)/[^\r]*)")));
    EXPECT_EQ(std::stoi(m[2]), server.tlsPort());
    // curl is used because this URL needs TLS. It trusts only the test's CA, and without any data
    // option it sends a GET.
    RunResult c = run({kCurl, "-sS", "--cacert", pki.caCert(), m[1]});
    ASSERT_EQ(c.exitCode, 0) << c.err;
    // The code -1 set in the scenario has survived the redirection and comes with its own message.
    EXPECT_TRUE(std::regex_match(c.out, std::regex(R"(<response:0,-1,[0-9]+:unknown agent>\r\n)"))) << c.out;
}

TEST_F(StandinServerTest, RulesMatchByServiceAndSequence) {
    // nth counts the requests of service 25 alone: the second gets a code, the fourth and fifth an
    // HTTP error, and the first and third fall back to the default.
    auto server = start(R"({"default":{"message":"fine"},
                           "rules":[{"match":{"service":25,"nth":2},"answer":{"code":-804}},
                                    {"match":{"service":25,"nth":[4,5]},"answer":{"fault":"http500"}}]})");
    const int port = server->plainPort();
    std::vector<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        HttpReply h = parseHttpReply(rawExchange(port, agentRequest(port, 25, commonProps())).data);
        // "<response:0," fills positions 0 to 11, so the search from 12 finds the comma behind the
        // code: "<response:0,-804,135..." is cut to "<response:0,-804". The HTTP 500 body has no
        // comma, so substr keeps all of it.
        seen.push_back(std::to_string(h.status) + " " + h.body.substr(0, h.body.find(',', 12)));
        // A ping in between does not count as an upload.
        rawExchange(port, agentRequest(port, 1, commonProps()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"200 <response:0,0", "200 <response:0,-804", "200 <response:0,0",
                                              "500 server error\r\n", "500 server error\r\n"}));
    auto recs = server->requests();
    // Five uploads, each followed by a ping, so uploads have the even indexes and recs[2] is the
    // second one.
    ASSERT_EQ(recs.size(), 10u);
    EXPECT_EQ(recs[2].json["service_nth"].integer(), 2);
    // The first ping matches no rule and shows the default message. resultLine is kept without its
    // CR LF.
    EXPECT_TRUE(std::regex_match(recs[1].resultLine, std::regex("<response:0,0,[0-9]+:fine>")));
}

TEST_F(StandinServerTest, PluginIsNewOnceThenKnown) {
    auto server = start();
    const int port = server->plainPort();
    // Sends a service 2 request for one agent id and returns the reply up to and including the
    // code, cut at the first comma from position 12 on.
    auto code = [&](const std::string& id) {
        Props p = commonProps(id);
        p.push_back({"agentVersion", "7.2.2.27"});
        p.push_back({"hostname", "testhost"});
        std::string body = parseHttpReply(rawExchange(port, agentRequest(port, 2, p)).data).body;
        return body.substr(0, body.find(',', 12));
    };
    // The server remembers ids between requests: the first contact of an id gives 1 and a repeat
    // gives 0. Id 8 is new although 7 is known, so the memory is kept for each id.
    EXPECT_EQ(code("7"), "<response:0,1");
    EXPECT_EQ(code("7"), "<response:0,0");
    EXPECT_EQ(code("8"), "<response:0,1");
    EXPECT_EQ(server->requests().at(0).property("hostname"), "testhost");
}

TEST_F(StandinServerTest, ServiceBodies) {
    // A parameter in the scenario overrides or adds a line, and null removes one. The rule for
    // service 12 applies to its second request only, so the first shows the behaviour without a
    // rule.
    auto server = start(R"({"rules":[
        {"match":{"service":8},"answer":{"parameters":{"pingPeriod":"600","updateStart":null,"extra":"a=b"}}},
        {"match":{"service":12,"nth":2},"answer":{"selfupdate":{"install_args":"-q &x","files":["agent.tar","Scert.arm"],
            "script_name":"run.sh","script_text":"#!/bin/sh\necho |ok|\n"}}}]})");
    const int port = server->plainPort();
    auto post = [&](int service) {
        return parseHttpReply(rawExchange(port, agentRequest(port, service, commonProps())).data).body;
    };
    std::string params = post(8);
    // The CR LF on both sides makes this a whole line, not the tail of a longer name or the start
    // of a longer value.
    EXPECT_NE(params.find("\r\npingPeriod=600\r\n"), std::string::npos);
    // Only the first "=" separates name from value; the one inside the value is sent unescaped.
    EXPECT_NE(params.find("\r\nextra=a=b\r\n"), std::string::npos);
    EXPECT_EQ(params.find("updateStart="), std::string::npos);
    // rfind with position 0 can match only at the start, so this tests the beginning of the text.
    EXPECT_EQ(params.rfind("swInvStartDate=", 0), 0u);
    // Every line before the result line is a property line.
    std::regex line(R"(([A-Za-z0-9]+=[^\r\n]*\r\n)+<response:0,0,[0-9]+:ok>\r\n)");
    EXPECT_TRUE(std::regex_match(params, line)) << params;

    // The two calls of post(12) must stay in this order, because the rule counts them.
    EXPECT_TRUE(std::regex_match(post(12), std::regex(R"(<response:0,-5,[0-9]+:no new agent>\r\n)")));
    std::string su = post(12);
    // The script's line breaks travel as "&lf;", which keeps the whole script on one protocol
    // line. The file names stand one to a line between their tags.
    EXPECT_EQ(su.substr(0, su.find("<response:")),
              "-q &amp;x\r\n<files>\r\nagent.tar\r\nScert.arm\r\n</files>\r\nrun.sh\r\n"
              "#!/bin/sh&lf;echo &vbar;ok&vbar;&lf;\r\n");
    EXPECT_TRUE(std::regex_search(su, std::regex(R"(\r\n<response:0,0,[0-9]+:ok>\r\n$)")));
    // With nothing to list, the tags are still sent, with no line between them.
    EXPECT_TRUE(std::regex_match(post(23), std::regex(R"(<inventoryFiles>\r\n</inventoryFiles>\r\n<response:0,0,[0-9]+:ok>\r\n)")));
}

TEST_F(StandinServerTest, DownloadFileDirectRedirectedAndUnknown) {
    tree.write("files/qam_hw_config_2.0.xml", "old\n");
    // Mixes bare LF, an empty line and CR LF, and has no line end after the last line, so that
    // each case of the text conversion is met.
    tree.write("files/qam_hw_config_3.0.xml", "<cfg>\n\n  <a/>\r\n</cfg>");
    // The explicit length is needed because of the NUL inside; a string built from the literal
    // alone would stop there.
    std::string zip43 = std::string("PK\3\4 catalogue 4.3\0\r\n", 22);
    tree.write("files/Solaris/catalog_4.3.zip", zip43);
    tree.write("files/Solaris/catalog_4.4.zip", "PK 4.4");
    tree.write("files/installagent", "#!/bin/sh\n");
    std::string key = tree / "sign.key";
    // A 512-bit key makes signatures of 512 / 8 = 64 bytes, the size expected further down. The
    // key lies outside the served directory.
    makeRsaKey(key, 512);
    signFile(files + "/installagent", key);
    auto server = start();
    const int port = server->plainPort();
    // The wanted type and system travel as request lines, but the version already held travels as
    // a header, which is why it goes in through extraHeaders.
    auto download = [&](const std::string& type, const std::string& held, const std::string& os = "Solaris") {
        Props p = commonProps();
        p.insert(p.end(), {{"osName", os}, {"fileType", type}});
        std::string hdr = "FileVersion: " + held + "\r\nFileHash: 0\r\n";
        return parseHttpReply(rawExchange(port, agentRequest(port, 26, p, {}, "/qam", hdr)).data);
    };

    // Configurations jump to the newest version; text travels as CR LF lines.
    HttpReply cfg = download("0", "1.0");
    EXPECT_EQ(cfg.status, 200);
    // Version 2.0 is there as well and is passed over.
    EXPECT_NE(cfg.head.find("\r\nFileVersion: 3.0\r\n"), std::string::npos) << cfg.head;
    EXPECT_TRUE(std::regex_search(cfg.head, std::regex("\r\nFileHash: [0-9]+(\r\n|$)")));
    // Every LF, bare or not, arrives as exactly one CR LF, and the unfinished last line gets one
    // too, so that the result line starts on a line of its own.
    EXPECT_TRUE(std::regex_match(cfg.body, std::regex("<cfg>\r\n\r\n  <a/>\r\n</cfg>\r\n<response:0,0,[0-9]+:ok>\r\n")))
        << cfg.body;

    // Catalogues come one version after the held one, by redirection to a GET.
    HttpReply cat = download("5", "4.2");
    EXPECT_EQ(cat.status, 302);
    // 4.4 exists too, but an agent holding 4.2 is given 4.3 first.
    EXPECT_NE(cat.head.find("\r\nFileVersion: 4.3\r\n"), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(cat.head, m, std::regex("\r\nLocation: http://127\\.0\\.0\\.1:[0-9]+(/[^\r]*)")));
    EXPECT_EQ(m[1], "/Solaris/catalog_4.3.zip");
    HttpReply got = parseHttpReply(rawExchange(port, get(port, m[1])).data);
    EXPECT_EQ(got.status, 200);
    // The redirected file comes byte for byte: no line conversion, and no result line behind it.
    EXPECT_EQ(got.body, zip43);

    // Nothing newer than what the agent holds: no file headers, server code -802.
    HttpReply none = download("5", "4.4");
    EXPECT_EQ(none.head.find("FileVersion"), std::string::npos);
    EXPECT_TRUE(std::regex_match(none.body, std::regex(R"(<response:0,-802,[0-9]+:unknown file>\r\n)")));

    // Self-update files and their signatures by GET, with or without a leading "/".
    EXPECT_EQ(parseHttpReply(rawExchange(port, get(port, "installagent")).data).body, "#!/bin/sh\n");
    std::string sig = parseHttpReply(rawExchange(port, get(port, "/installagent.sign2")).data).body;
    EXPECT_EQ(sig.size(), 64u);
    EXPECT_EQ(sig, readFile(files + "/installagent.sign2"));
    // Unlike "/missing", this path leads to a directory that does exist beside the served one;
    // both get the same 404.
    EXPECT_EQ(parseHttpReply(rawExchange(port, get(port, "/../store")).data).status, 404);
    EXPECT_EQ(parseHttpReply(rawExchange(port, get(port, "/missing")).data).status, 404);
}

TEST_F(StandinServerTest, TlsServerAndClientAuthentication) {
    TestPki pki(tree.mkdirs("pki"));
    StandinServer server({.cert = pki.server().cert, .key = pki.server().key, .ca = pki.caCert()});
    auto agent = pki.issueClient("agent", {.cn = "1234", .ou = "Agents", .o = "ACME"}, "key secret");
    // The offsets are days from now: this certificate ran out yesterday, and the next one becomes
    // valid only in two days.
    auto expired = pki.issueClient("expired", {.cn = "1234", .notBeforeDays = -30, .notAfterDays = -1});
    auto future = pki.issueClient("future", {.cn = "1234", .notBeforeDays = 2, .notAfterDays = 30});
    std::string pwFile = pki.passwordFile("curl.pw", "key secret");
    std::string bodyFile = tree.write("body", "timestamp=0\r\ncustomer=ACME\r\nagentId=1234\r\n<request:ok>\r\n");
    // Differs from the first body in the agent id, which no longer agrees with the certificate's
    // CN of 1234.
    std::string otherFile = tree.write("other", "timestamp=0\r\ncustomer=ACME\r\nagentId=999\r\n<request:ok>\r\n");

    auto curl = [&](const std::string& url, const std::vector<std::string>& extra, const std::string& body) {
        std::vector<std::string> argv = {kCurl, "-sS", "--cacert", pki.caCert(), "-H", "Service: 2",
                                         "-H", "Content-Type: text/plain", "--data-binary", "@" + body, url};
        // The extra arguments come after the URL, so they can be options or, as in the last call,
        // a second URL that the same run fetches with the same data.
        argv.insert(argv.end(), extra.begin(), extra.end());
        return run(argv);
    };
    // curl reads the key's password from its configuration, so it stays off the command line.
    std::string cfg = tree.write("curl.cfg", "pass = \"key secret\"\n", 0600);
    std::vector<std::string> withCert = {"--cert", agent.cert, "--key", agent.key, "--config", cfg};

    RunResult r = curl(server.url("tls", "/qam"), {}, bodyFile);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The first contact of agent 1234, hence code 1. The same body sent to the other port below
    // gets 0, so both ports share one memory of known agents.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(<response:0,1,[0-9]+:new agent plugin>\r\n)"))) << r.out;

    r = curl(server.url("tls_client_auth", "/qam"), withCert, bodyFile);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(<response:0,0,[0-9]+:ok>\r\n)"))) << r.out;

    r = curl(server.url("tls_client_auth", "/qam"), withCert, otherFile);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The certificate itself is accepted and the exchange completes; only the code tells that the
    // id in the body belongs to someone else.
    EXPECT_NE(r.out.find(",-603,"), std::string::npos) << r.out;

    // Without a certificate, or with one outside its validity, there is no handshake.
    EXPECT_NE(curl(server.url("tls_client_auth", "/qam"), {}, bodyFile).exitCode, 0);
    EXPECT_NE(curl(server.url("tls_client_auth", "/qam"), {"--cert", expired.cert, "--key", expired.key}, bodyFile).exitCode, 0);
    EXPECT_NE(curl(server.url("tls_client_auth", "/qam"), {"--cert", future.cert, "--key", future.key}, bodyFile).exitCode, 0);

    // One curl run keeps its TLS session: the second connection resumes it.
    r = curl(server.url("tls", "/a"), {server.url("tls", "/b")}, bodyFile);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    auto recs = server.requests();
    // Three answered requests, three failed handshakes and the two requests of the last curl run.
    // A failed handshake leaves a record as well.
    ASSERT_EQ(recs.size(), 8u) << server.requestsJson();
    EXPECT_TRUE(recs[0].tls);
    // The plain TLS port was given no client certificate, so the optional stays empty.
    EXPECT_FALSE(recs[0].clientCN);
    EXPECT_EQ(recs[1].listener, "tls_client_auth");
    EXPECT_EQ(recs[1].clientCN, "1234");
    EXPECT_EQ(recs[1].clientOU, "Agents");
    EXPECT_EQ(recs[1].clientO, "ACME");
    for (size_t i = 3; i < 6; ++i) {
        EXPECT_FALSE(recs[i].tls);
        // An ASSERT, because the next line reads the first element.
        ASSERT_FALSE(recs[i].errors.empty());
        EXPECT_NE(recs[i].errors[0].find("TLS handshake failed"), std::string::npos);
    }
    EXPECT_EQ(recs[6].path, "/a");
    EXPECT_FALSE(recs[6].sessionReused);
    EXPECT_EQ(recs[7].path, "/b");
    EXPECT_TRUE(recs[7].sessionReused);
    // The password file is private and no password reached a command line.
    EXPECT_EQ(modeOf(pwFile), 0600);
}

TEST_F(StandinServerTest, ThroughTinyproxy) {
    TestPki pki(tree.mkdirs("pki"));
    StandinServer server({.cert = pki.server().cert, .key = pki.server().key});
    // One proxy lets everything through, one asks for a user and password, and one has a port list
    // that does not include the server's TLS port.
    Tinyproxy open(tree.mkdirs("tp-open"));
    Tinyproxy auth(tree.mkdirs("tp-auth"), {.user = "proxyuser", .password = "proxypw"});
    Tinyproxy noConnect(tree.mkdirs("tp-noconnect"), {.connectPorts = {0}});
    std::string body = tree.write("body", "agentId=0\r\n<request:ok>\r\n");
    auto curl = [&](int proxy, const std::string& url, std::vector<std::string> extra) {
        // After the body curl prints the status of the final reply and then that of the CONNECT
        // request, so "|200|000" means success without a tunnel.
        std::vector<std::string> argv = {kCurl, "-sS", "-o", "-", "-w", "|%{http_code}|%{http_connect}",
                                         "--proxy", "http://127.0.0.1:" + std::to_string(proxy),
                                         "--cacert", pki.caCert(), "-H", "Service: 1", "--data-binary", "@" + body};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(url);
        return run(argv);
    };

    RunResult r = curl(open.port(), server.url("plain", "/qam"), {});
    ASSERT_EQ(r.exitCode, 0) << r.err << open.log();
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(<response:0,0,[0-9]+:ok>\r\n\|200\|000)"))) << r.out;
    auto q = server.requests().at(0);
    EXPECT_EQ(q.path, "/qam");
    EXPECT_EQ(q.header("Service"), "1");
    // The Via header is added by the proxy and proves that the request did not go straight to the
    // server.
    EXPECT_NE(q.header("Via").find("tinyproxy"), std::string::npos);

    r = curl(auth.port(), server.url("plain", "/qam"), {});
    // For curl a 407 on a plain request is an ordinary reply, not a failure, so the printed status
    // is checked here and not the exit code.
    EXPECT_NE(r.out.find("|407|"), std::string::npos) << r.out;
    r = curl(auth.port(), server.url("plain", "/qam"), {"--proxy-user", "proxyuser:proxypw"});
    EXPECT_NE(r.out.find("|200|"), std::string::npos) << r.out;

    // A tunnel to the TLS port, then one refused by ConnectPort.
    r = curl(open.port(), server.url("tls", "/qam"), {"--proxytunnel"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The second 200 is the proxy's answer to CONNECT, the first the server's answer inside the
    // tunnel.
    EXPECT_NE(r.out.find("|200|200"), std::string::npos) << r.out;
    r = curl(noConnect.port(), server.url("tls", "/qam"), {"--proxytunnel"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.out.find("|403"), std::string::npos) << r.out;

    auto recs = server.requests();
    // The open proxy's plain request, the one with a password and the tunnelled one. The requests
    // that a proxy refused with 407 or 403 never reached the server.
    ASSERT_EQ(recs.size(), 3u) << server.requestsJson();
    EXPECT_EQ(recs[2].listener, "tls");
}

TEST_F(StandinServerTest, ConnectTunnelOfItsOwnRecordsTheConnectRequest) {
    TestPki pki(tree.mkdirs("pki"));
    // Here the server's own plain port acts as the proxy. The rule counts CONNECT requests only,
    // so the first tunnel opens and the second is refused with 407, whatever was sent through the
    // first.
    StandinServer server({.cert = pki.server().cert, .key = pki.server().key,
                          .scenario = R"({"rules":[{"match":{"method":"CONNECT","nth":2},
                                          "answer":{"status":407,"headers":{"Proxy-Authenticate":"Basic realm=\"q\""}}}]})"});
    std::string body = tree.write("body", "agentId=0\r\n<request:ok>\r\n");
    // Run twice without a change, so that the different results come from the server's count
    // alone. --proxy1.0 makes curl send the CONNECT as HTTP/1.0, which the raw bytes confirm
    // below.
    std::vector<std::string> argv = {kCurl, "-sS", "-o", "-", "-w", "|%{http_connect}", "--proxytunnel",
                                     "--proxy1.0", "127.0.0.1:" + std::to_string(server.plainPort()),
                                     "--cacert", pki.caCert(), "-H", "Service: 1", "--data-binary", "@" + body,
                                     server.url("tls", "/qam")};
    RunResult r = run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("<response:0,0,"), std::string::npos);
    r = run(argv);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.out.find("|407"), std::string::npos) << r.out;

    auto recs = server.requests();
    // The first run leaves two records, the CONNECT on the plain port and the request inside the
    // tunnel on the TLS port. The second run leaves only its refused CONNECT.
    ASSERT_EQ(recs.size(), 3u) << server.requestsJson();
    EXPECT_EQ(recs[0].method, "CONNECT");
    EXPECT_EQ(recs[0].target, "127.0.0.1:" + std::to_string(server.tlsPort()));
    EXPECT_TRUE(recs[0].raw.rfind("CONNECT 127.0.0.1:" + std::to_string(server.tlsPort()) + " HTTP/1.0\r\n", 0) == 0);
    EXPECT_EQ(recs[1].listener, "tls");
    EXPECT_EQ(recs[2].method, "CONNECT");
}
