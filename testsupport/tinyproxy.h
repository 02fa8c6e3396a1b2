// Debian's tinyproxy run in the foreground beside a test, on a free loopback
// port, with a configuration written into the test's tree.
#pragma once

#include "process.h"

#include <memory>
#include <string>
#include <vector>

namespace qamtest {

struct TinyproxyOptions {
    std::string user, password;     // BasicAuth: requests without them get 407
    std::vector<int> connectPorts;  // ports CONNECT may reach; empty: all, {0}: none
    int timeoutSeconds = 30;        // idle time-out of a connection
};

class Tinyproxy {
public:
    // dir holds the configuration and the log.
    Tinyproxy(const std::string& dir, const TinyproxyOptions& opts = {});
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    int port() const { return port_; }
    std::string log() const;

private:
    std::string dir_;
    int port_ = 0;
    std::unique_ptr<BackgroundProcess> proc_;
};

}  // namespace qamtest
