// A 50 MB result file uploaded over loopback: the agent's Upload Data
// exchange (service 25) beside curl -F of the same file, both to one minimal
// sink that reads the request to its Content-Length and answers with a
// result line. Time per upload and the peak resident memory the upload adds
// (the agent: this process's high-water mark, reset before each upload;
// curl: its own maximum resident size).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "agent/common/utility/list.h"
#include "agent/net/http/http_client.h"
#include "agent/net/scp_protocol.h"
#include "agent/net/scp_util.h"
#include "agent/net/services.h"
#include "qamtest.h"

namespace {

constexpr size_t kFileSize = 50u << 20;

// Reads each request whole (head, then Content-Length bytes) and answers it.
class Sink {
public:
    Sink() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Sink() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    size_t lastBody() const { return lastBody_; }

private:
    void serve() {
        static char buffer[1 << 16];
        while (!stop_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string head;
            size_t body = 0;
            ssize_t n = 0;
            while (head.find("\r\n\r\n") == std::string::npos && (n = ::recv(c, buffer, sizeof buffer, 0)) > 0)
                head.append(buffer, static_cast<size_t>(n));
            const size_t end = head.find("\r\n\r\n");
            size_t length = 0;
            for (const char* name : {"Content-Length: ", "content-length: "}) {
                if (const size_t at = head.find(name); at != std::string::npos)
                    length = std::stoul(head.substr(at + std::strlen(name)));
            }
            if (end != std::string::npos) body = head.size() - end - 4;
            while (body < length && (n = ::recv(c, buffer, sizeof buffer, 0)) > 0) body += static_cast<size_t>(n);
            lastBody_ = body;
            const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 21\r\n\r\n<response:0,0,1:ok>\r\n";
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> lastBody_{0};
    std::thread thread_;
};

// VmHWM or VmRSS of this process, in kB.
long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    }
    return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Fixture {
    qamtest::TempTree tree;
    std::string file;
    Sink sink;
    Fixture() {
        std::string bytes(kFileSize, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        file = tree.write("qam_hw_1350000000-1350000100.gz", bytes);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_AgentUpload(benchmark::State& state) {
    Fixture& f = fixture();
    Url* url = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", static_cast<uint16_t>(f.sink.port()), "/qam");
    initServices(url, nullptr, 42, "ACME", "agent-host", "/tmp/");
    std::free(url);
    List* files = createList(sizeof(UploadFileEntry));
    UploadFileEntry e{};
    e.serviceId = SCP_SERVICE_UPLOAD_DATA;
    std::strcpy(e.path, f.file.c_str());
    std::strcpy(e.name, "qam_hw_1350000000-1350000100.gz");
    std::strcpy(e.contentType, "application/octet-stream");
    std::strcpy(e.contentName, "HW Scan");
    append(files, &e);
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeak();
        const long before = statusKb("VmRSS:");
        state.ResumeTiming();
        ServiceControlData control{};
        if (executeService(nullptr, nullptr, SCP_SERVICE_UPLOAD_DATA, files, files, nullptr, &control, 60) != SCP_OK)
            state.SkipWithError("upload failed");
        state.PauseTiming();
        peak = std::max(peak, statusKb("VmHWM:") - before);
        state.ResumeTiming();
    }
    state.counters["added_peak_rss_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["body_MB"] = static_cast<double>(f.sink.lastBody()) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
    deleteList(files);
    closeServices();
}

void BM_CurlUpload(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string url = "http://127.0.0.1:" + std::to_string(f.sink.port()) + "/qam";
    const std::string form = "HW Scan=@" + f.file + ";type=application/octet-stream";
    long peak = 0;
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/usr/bin/curl", "curl", "-s", "-o", "/dev/null", "--http1.0", "-H", "Service: 25", "-F",
                  form.c_str(), url.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
        peak = std::max(peak, usage.ru_maxrss);
    }
    state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["body_MB"] = static_cast<double>(f.sink.lastBody()) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

BENCHMARK(BM_AgentUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
