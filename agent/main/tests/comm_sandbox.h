// The in-process arrangement of the tests of the commands that talk to the
// server: the scan sandbox, the stand-in server keeping every request and
// file, the agent's configuration pointing at it, the localisation set-up,
// the task manager, the schedule (without its thread) and the communication
// manager. Everything is undone when the object goes away.
#pragma once

#include <memory>
#include <string>

#include "agent/common/scan/tests/scan_sandbox.h"
#include "standin_server.h"

namespace scantest {

struct CommSandboxOptions {
    ScanSandboxOptions scan;
    int serviceTimeout = 5;          // agent.properties 110
    std::string scenario;            // of the server at start
    std::map<std::string, std::string> keys;  // configuration keys set in qamagent.ini
    bool taskManager = true;         // false: the test runs the task manager itself
};

class CommSandbox {
public:
    explicit CommSandbox(const CommSandboxOptions& options = {});
    ~CommSandbox();
    CommSandbox(const CommSandbox&) = delete;
    CommSandbox& operator=(const CommSandbox&) = delete;

    ScanSandbox& box() { return *box_; }
    qamtest::StandinServer& server() { return *server_; }
    // The server's copy of an attachment (its "stored" path).
    std::string store() const { return box_->root() / "/store"; }

private:
    bool taskManager_;
    std::unique_ptr<ScanSandbox> box_;
    std::unique_ptr<qamtest::StandinServer> server_;
};

// A result file as the scanner writes it: gzip of text, by the gzip program.
std::string gzipOf(const std::string& text);
// Whether the gzip program accepts the file as whole.
bool gzipWhole(const std::string& path);

}  // namespace scantest
