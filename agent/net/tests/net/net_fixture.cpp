/*
 * Puts the agent's process-wide state into a known condition before a test and takes it down
 * afterwards, and builds the URLs, property lists and request bytes the tests compare with. SetUp
 * opens the toolkit first, then directories, cache, clock and stop pipe; TearDown starts with the
 * services and ends with the toolkit. A test connects the services itself, since the URL needs the
 * port of a running server. The expected bytes rest on the same clock value, host name and server
 * id that the fixture feeds the agent, so both sides must change together.
 */
#include "net_fixture.h"

#include <cstring>
#include <regex>

#include "agent/cache/cache.h"
#include "agent/cache/prop_agent.h"
#include "agent/common/trace/logger.h"
#include "agent/common/trace/status.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/socket_if.h"
#include "agent/common/utility/zor_abs_time.h"
#include "agent/net/http_comm.h"
#include "agent/net/services.h"
#include "dmr.h"

namespace nettest {

namespace {

// A counter stuck at 1000 seconds: time does not advance during a test, so the absolute clock
// reads exactly what was last set.
int fixedCounter(int64_t* seconds) {
    *seconds = 1000;
    return 0;
}
time_t fixedWallClock() { return kNow; }

// Clears the whole buffer and copies at most ZOR_DIR_SIZE - 1 characters, so the text stays
// terminated; a longer path is cut without notice.
void setDir(char* global, const std::string& value) {
    std::memset(global, 0, ZOR_DIR_SIZE);
    std::strncpy(global, value.c_str(), ZOR_DIR_SIZE - 1);
}

}  // namespace

void NetFixture::SetUp() {
    const std::string props = root.tree().write(
        "qamlog.properties", qamtest::traceLogProperties(root.path() + "/trace.log", root.path() + "/errors.log"));
    // The toolkit reports success with 1, the calls further down with 0.
    ASSERT_EQ(DmrOpenToolkit(props.c_str()), 1);
    assignAgentComponentHandlers();
    tempDirectory = root.tree().mkdirs("tmp/varq", 0700);
    scannerDirectory = root.tree().mkdirs("data/scanner", 0700);
    setDir(tempDir, tempDirectory);
    setDir(scannerDir, scannerDirectory);
    setDir(cacheDir, root.tree().mkdirs("data/cache", 0700));
    ASSERT_EQ(createCache(), 0);
    // The same id is written out in the serverGUID line of commonLines.
    ASSERT_EQ(setAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, "guid-1"), 0);
    // Must come before initZorAbsTime, so that the clock starts from the fixed sources and not
    // from the real time.
    zor::setAbsTimeSources(fixedCounter, fixedWallClock);
    ASSERT_EQ(initZorAbsTime(), 0);
    ASSERT_EQ(initSocketIF(), 0);
    // The security level is a global that an earlier test may have raised.
    cur_sec = 0;
}

void NetFixture::TearDown() {
    closeServices();
    closeSocketIF();
    zor::setAbsTimeSources(nullptr, nullptr);
    // All bits set clears all errors, so none is carried into the next test.
    unsetAgentErrors(~0);
    deleteCache();
    releaseAgentComponentHandlers();
    DmrCloseToolkit();
    for (char* global : {tempDir, scannerDir, cacheDir}) global[0] = '\0';
}

// A failed ASSERT leaves only this function, not the test that called it. The Url is released on
// return, and initServices reports success with 1.
void NetFixture::initDefaults(const std::string& url, const Proxy* proxy, int64_t agentId) {
    UrlOwner u = urlOf(url);
    ASSERT_NE(u, nullptr) << url;
    ASSERT_EQ(initServices(u.get(), proxy, agentId, "ACME", kAgentHost, (tempDirectory + "/").c_str()), 1);
}

// A log file that does not exist yet reads as empty, so a test can look for absent lines before
// anything was logged.
std::string NetFixture::traceLog() const {
    return qamtest::exists(root.path() + "/trace.log") ? qamtest::readFile(root.path() + "/trace.log") : "";
}

std::string NetFixture::errorLog() const {
    return qamtest::exists(root.path() + "/errors.log") ? qamtest::readFile(root.path() + "/errors.log") : "";
}

UrlOwner urlOf(const std::string& text) {
    static const std::regex form(R"((https?)://([^/:\[\]]+|\[[^\]]+\]):(\d+)(/.*))");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return UrlOwner(nullptr, &std::free);
    std::string host = m[2];
    if (host.front() == '[') host = host.substr(1, host.size() - 2);
    return UrlOwner(newUrl(m[1] == "https" ? HTTP_PROTOCOL_HTTPS : HTTP_PROTOCOL_HTTP, host.c_str(),
                           static_cast<uint16_t>(std::stoi(m[3])), std::string(m[4]).c_str()),
                    &std::free);
}

Proxy proxyOf(int port) {
    Proxy p{};
    std::strcpy(p.host, "127.0.0.1");
    p.port = static_cast<uint16_t>(port);
    return p;
}

PropList::PropList(const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (const auto& [n, v] : pairs) add(n, v);
}

// Takes the address of the pointer because the list does not exist before the first property.
void PropList::add(const std::string& name, const std::string& value) {
    ASSERT_EQ(addPropToList(&list_, name.c_str(), value.c_str()), 0);
}

// Reply lists are handed over as a plain List*, through which the callee could not give the caller
// a new list, so one must exist beforehand.
List* PropList::get() {
    if (list_ == nullptr) list_ = createList(sizeof(PropEntry));
    return list_;
}

std::vector<std::pair<std::string, std::string>> PropList::pairs() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (void* e = getNext(list_, nullptr); e != nullptr; e = getNext(list_, e)) {
        const auto* p = static_cast<PropEntry*>(e);
        out.emplace_back(p->name, p->value);
    }
    return out;
}

// The first match wins when a name occurs twice. A missing name and an empty value look alike
// here; has tells them apart.
std::string PropList::value(const std::string& name) const {
    for (const auto& [n, v] : pairs()) {
        if (n == name) return v;
    }
    return "";
}

bool PropList::has(const std::string& name) const {
    for (const auto& [n, v] : pairs()) {
        if (n == name) return true;
    }
    return false;
}

// The timestamp is in milliseconds, made by appending three zeros: 1350000000 becomes
// 1350000000000. The order of the lines counts, since requests are compared whole.
std::string commonLines(int64_t agentId, const std::string& customer) {
    using qamtest::protocolEncoded;
    return protocolEncoded("timestamp=" + std::to_string(kNow) + "000") + "\r\n" +
           protocolEncoded("customer=" + customer) + "\r\n" + protocolEncoded("agentId=" + std::to_string(agentId)) +
           "\r\n" + "serverGUID=guid-1\r\n" + "agentStatus=0\r\n";
}

// extraHeaders must bring its own CR LF after each header and lands between Service and SubjectID.
// Content-Length counts the bytes of body alone.
std::string expectedRequest(const std::string& requestLine, const std::string& host, int service,
                            const std::string& body, bool multipart, const std::string& extraHeaders) {
    return requestLine + "\r\n" + "Host: " + host + "\r\n" +
           "User-Agent: QAM Agent http/lib1.0\r\n"
           "Connection: close\r\n"
           "Pragma: no-cache\r\n"
           "Cache-Control: no-cache\r\n"
           "Accept-Charset: UTF-8\r\n" +
           (multipart ? std::string("Content-Type: multipart/mixed; boundary=") + kBoundary + "\r\n"
                      : std::string("Content-Type: text/plain\r\n")) +
           "SubjectType: ZORAgent\r\n"
           "SCPVersion: 7.2.2\r\n"
           "Service: " + std::to_string(service) + "\r\n" + extraHeaders + "SubjectID: " + kAgentHost + "\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace nettest
