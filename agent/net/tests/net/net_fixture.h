// What the tests of the service layer and communication control share: a
// QAM_ROOT sandbox holding what an exchange reads (the directories, the agent
// cache with a server id, the absolute clock at a fixed time, the client stop
// pipe, the trace and trace-error logs), property lists, and the request
// bytes as the agent lays them out, written here from the protocol rather
// than from the agent's code.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/common/utility/list.h"
#include "agent/common/utility/prop.h"
#include "agent/net/http/http_client.h"
#include "qamtest.h"
#include "standin_server.h"

namespace nettest {

inline constexpr int64_t kNow = 1350000000;  // the agent's clock in the tests
inline constexpr const char* kAgentHost = "agent-host";
inline constexpr const char* kBoundary = "---------------------------7d732c1530bd4";

class NetFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // initServices with the stand-in's plain URL (or url) and these settings.
    void initDefaults(const std::string& url, const Proxy* proxy = nullptr, int64_t agentId = 42);
    // What the trace and the trace-error log hold so far.
    std::string traceLog() const;
    std::string errorLog() const;

    qamtest::QamRoot root;
    std::string tempDirectory, scannerDirectory;
};

using UrlOwner = std::unique_ptr<Url, decltype(&std::free)>;
// A Url from "http://host:port/path"; null for anything else.
UrlOwner urlOf(const std::string& text);
Proxy proxyOf(int port);

// A property list the test owns.
class PropList {
public:
    PropList() = default;
    explicit PropList(const std::vector<std::pair<std::string, std::string>>& pairs);
    ~PropList() { deletePropList(list_); }
    PropList(const PropList&) = delete;
    PropList& operator=(const PropList&) = delete;

    void add(const std::string& name, const std::string& value);
    List* get();  // made empty when there is none yet
    // Name and value pairs in order.
    std::vector<std::pair<std::string, std::string>> pairs() const;
    std::string value(const std::string& name) const;  // "" when missing
    bool has(const std::string& name) const;

private:
    List* list_ = nullptr;
};

// The five common property lines of a request of the fixture's agent.
std::string commonLines(int64_t agentId = 42, const std::string& customer = "ACME");
// A whole request: request line, Host, the agent's headers in their order,
// Content-Length, the empty line and body.
std::string expectedRequest(const std::string& requestLine, const std::string& host, int service,
                            const std::string& body, bool multipart = false, const std::string& extraHeaders = "");

}  // namespace nettest
