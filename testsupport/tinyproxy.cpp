/*
 * Starts a tinyproxy process for a test and keeps it until the object is destroyed. The
 * constructor writes a fresh configuration for each port it tries and returns once the port
 * accepts connections, so a constructed object is ready for clients. Configuration, captured
 * output and log share one directory.
 */
#include "tinyproxy.h"

#include "loopback.h"
#include "qamtest.h"

#include <stdexcept>

namespace qamtest {

Tinyproxy::Tinyproxy(const std::string& dir, const TinyproxyOptions& opts) : dir_(dir) {
    // The port is free when picked but may be taken before tinyproxy binds it;
    // then it exits and another port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeLoopbackPort();
        std::string conf = "Port " + std::to_string(port_) + "\n"
                           "Listen 127.0.0.1\n"
                           "Timeout " + std::to_string(opts.timeoutSeconds) + "\n"
                           "LogFile \"" + dir_ + "/tinyproxy.log\"\n"
                           "LogLevel Info\n"
                           "MaxClients 32\n"
                           "Allow 127.0.0.1\n";
        if (!opts.user.empty()) conf += "BasicAuth " + opts.user + " " + opts.password + "\n";
        for (int p : opts.connectPorts) conf += "ConnectPort " + std::to_string(p) + "\n";
        std::string path = dir_ + "/tinyproxy.conf";
        // The text may hold the BasicAuth password in clear, hence the owner-only mode.
        writeFile(path, conf, 0600);
        proc_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", path},
                                                    BackgroundOptions{.logFile = dir_ + "/tinyproxy.out"});
        const int64_t deadline = monotonicMs() + 10000;
        // An early exit, as after losing the port, ends the wait at once; a live but silent
        // process gets 10 seconds per attempt.
        while (proc_->running() && monotonicMs() < deadline) {
            if (waitUntilAccepting(port_, 100)) return;
        }
        proc_->stop();
    }
    throw std::runtime_error("tinyproxy did not start: " + log());
}

Tinyproxy::~Tinyproxy() { proc_->stop(); }

std::string Tinyproxy::log() const {
    std::string out;
    // A file that cannot be read adds nothing, so the constructor can build its error text even
    // when tinyproxy never created its log.
    for (const char* name : {"/tinyproxy.out", "/tinyproxy.log"}) {
        try {
            out += readFile(dir_ + name);
        } catch (const std::exception&) {
        }
    }
    return out;
}

}  // namespace qamtest
