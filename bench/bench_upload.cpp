// A 50 MB result file uploaded over loopback: the agent's Upload Data
// exchange (service 25) beside curl -F of the same file, both to one minimal
// sink that reads the request to its Content-Length and answers with a
// result line. Time per upload and the peak resident memory the upload adds
// (the agent: this process's high-water mark, reset before each upload;
// curl: its own maximum resident size).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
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
#include "discard_sink.h"
#include "qamtest.h"

namespace {

constexpr size_t kFileSize = 50u << 20;

struct Fixture {
    qamtest::TempTree tree;
    std::string file;
    qamtest::DiscardSink sink;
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
        qamtest::resetPeakRss();
        const long before = qamtest::procStatusKb("VmRSS:");
        state.ResumeTiming();
        ServiceControlData control{};
        if (executeService(nullptr, nullptr, SCP_SERVICE_UPLOAD_DATA, files, files, nullptr, &control, 60) != SCP_OK)
            state.SkipWithError("upload failed");
        state.PauseTiming();
        peak = std::max(peak, qamtest::procStatusKb("VmHWM:") - before);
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
        const long rss = qamtest::curlFormUpload(url, form);
        if (rss < 0) state.SkipWithError("curl failed");
        peak = std::max(peak, rss);
    }
    state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["body_MB"] = static_cast<double>(f.sink.lastBody()) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

BENCHMARK(BM_AgentUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
