// A minimal upload sink for the benchmarks: a loopback listener that reads
// each request whole (head, then Content-Length bytes), throws the bytes
// away and answers with a successful result line. Also the memory readings
// the benchmarks report.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace qamtest {

class DiscardSink {
public:
    DiscardSink();
    ~DiscardSink();
    DiscardSink(const DiscardSink&) = delete;
    DiscardSink& operator=(const DiscardSink&) = delete;

    int port() const { return port_; }
    // Body bytes of the last request, and the requests served so far.
    size_t lastBody() const { return lastBody_; }
    size_t requests() const { return requests_; }

private:
    void serve();
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> lastBody_{0};
    std::atomic<size_t> requests_{0};
    std::thread thread_;
};

// A field of /proc/self/status in kB ("VmHWM:", "VmRSS:").
long procStatusKb(const char* key);
// Resets this process's peak resident size (VmHWM) to its current size.
void resetPeakRss();

// One upload by curl, as the peer of the agent's uploads: "curl -s -o
// /dev/null --http1.0 -H 'Service: 25' -F form url". curl's peak resident
// size in kB, or -1 when it failed.
long curlFormUpload(const std::string& url, const std::string& form);

}  // namespace qamtest
