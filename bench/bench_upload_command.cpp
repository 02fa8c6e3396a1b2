// The Upload Data command over an upload directory of 200 results (the
// renaming pass, then one request per result, each deleted once the server
// took it) beside a loop of curl -F over the same 200 files, both to one
// minimal sink over loopback that discards the bytes. Time per directory and
// the peak resident memory (the agent: this process's high-water mark above
// its size before the run; curl: the largest resident size of its 200 runs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/cache/cache.h"
#include "agent/cache/prop_agent.h"
#include "agent/common/configuration/zor_conf.h"
#include "agent/common/utility/directories.h"
#include "agent/main/comm_mgr.h"
#include "agent/main/upload_data.h"
#include "agent_config.h"
#include "discard_sink.h"
#include "qamtest.h"

namespace {

constexpr int kResults = 200;
constexpr size_t kResultSize = 128u << 10;

void copyText(char* to, size_t size, const std::string& from) {
    if (from.size() >= size) std::abort();
    std::memcpy(to, from.c_str(), from.size() + 1);
}

// An agent set up as the daemon has it for the upload: its directories,
// caches, configuration and communication manager, the server being the sink.
struct Agent {
    qamtest::QamRoot root;
    qamtest::DiscardSink sink;
    std::string upload = root / "/var/qam/data/upload";
    std::vector<std::string> names;
    std::string bytes;

    Agent() {
        std::filesystem::create_directories(upload);
        std::filesystem::create_directories(root / "/var/qam/data/cache");
        std::filesystem::create_directories(root / "/etc");
        copyText(baseDataDir, ZOR_DIR_SIZE, root / "/var/qam/data");
        copyText(cacheDir, ZOR_DIR_SIZE, root / "/var/qam/data/cache");
        copyText(uploadDir, ZOR_DIR_SIZE, upload);
        copyText(tempDir, ZOR_DIR_SIZE, root / "/tmp");
        copyText(confDir, ZOR_DIR_SIZE, root / "/etc");
        if (createCache() != 0) std::abort();

        qamtest::AgentConfig config;
        config.serverPort = sink.port();
        config.commonDir = root / "/var/common";
        config.baseDir = root / "/opt/qam";
        config.dataDir = baseDataDir;
        config.tempDir = tempDir;
        copyText(conf_file, ZOR_DIR_SIZE, root / "/etc/qamagent.ini");
        qamtest::writeFile(conf_file, qamtest::agentConfigText(config), 0600);
        if (zor_conf_init(tempDir) != ZOR_CONF_OK) std::abort();
        if (const int loaded = loadConfFile(conf_file, 0, 3); loaded != ZOR_CONF_OK && loaded != ZOR_CONF_DEFAULTED)
            std::abort();
        int polling = 0;
        if (initCommunication(&polling) != 0) std::abort();

        bytes.resize(kResultSize);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (int i = 0; i < kResults; ++i) names.push_back("qam_hw_" + std::to_string(1350000000 + i) + "-");
    }
    ~Agent() {
        closeCommunication();
        deleteConfigurationVariables();
        deleteCache();
    }
    // The 200 results as the scan tasks leave them (no server time yet).
    void makeResults() const {
        for (const auto& n : names) qamtest::writeFile(upload + "/" + n + ".gz", bytes);
    }
};

Agent& agent() {
    static Agent a;
    return a;
}

void BM_UploadCommand(benchmark::State& state) {
    Agent& a = agent();
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        a.makeResults();
        qamtest::resetPeakRss();
        const long before = qamtest::procStatusKb("VmRSS:");
        const size_t served = a.sink.requests();
        state.ResumeTiming();
        if (zorAgentUploadDataCommand(nullptr, nullptr) != 1) state.SkipWithError("upload failed");
        state.PauseTiming();
        peak = std::max(peak, qamtest::procStatusKb("VmHWM:") - before);
        if (a.sink.requests() - served != kResults || !std::filesystem::is_empty(a.upload))
            state.SkipWithError("not every result was sent and deleted");
        state.ResumeTiming();
    }
    state.counters["added_peak_rss_MB"] = static_cast<double>(peak) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kResults * static_cast<int64_t>(kResultSize));
}

void BM_CurlLoop(benchmark::State& state) {
    Agent& a = agent();
    const std::string url = "http://127.0.0.1:" + std::to_string(a.sink.port()) + "/message/agentmanager";
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        a.makeResults();
        state.ResumeTiming();
        for (const auto& n : a.names) {
            const std::string form = "HW Scan=@" + a.upload + "/" + n + ".gz;type=application/octet-stream";
            const long rss = qamtest::curlFormUpload(url, form);
            if (rss < 0) state.SkipWithError("curl failed");
            peak = std::max(peak, rss);
        }
    }
    state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kResults * static_cast<int64_t>(kResultSize));
}

BENCHMARK(BM_UploadCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
