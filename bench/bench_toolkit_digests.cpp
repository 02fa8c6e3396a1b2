// The MD5 digest (chunks of 512 bytes, as the scanner runs take it) and the
// signature check of a 100 MB file, side by side with md5sum and
// `openssl dgst -verify` on the same file. Each reports its peak resident
// memory: the peers' as the child's maximum resident set
// (process_peak_rss_kb); ours as this process's high-water mark
// (process_peak_rss_kb, the benchmark program included) and its growth
// during the run (peak_rss_kb), which is what the call itself needed.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "agent/net/toolkit/crypto_context.h"
#include "agent/net/toolkit/md5.h"
#include "agent/net/toolkit/signature.h"
#include "certs.h"
#include "qamtest.h"

namespace {

constexpr size_t kFileSize = 100u * 1000 * 1000;

// The sandbox, the 100 MB file and its signature by the build's key, made once.
struct Fixture {
    qamtest::QamRoot root;
    std::string file, signature, publicKey;
    bool ready = false;

    Fixture() {
        const std::string key = QAM_BUILD_DIR "/signing/qam_sign_key.pem";
        if (!qamtest::exists(key)) return;
        file = root.path() + "/agent.tar";
        FILE* f = std::fopen(file.c_str(), "wb");
        std::vector<unsigned char> block(1 << 20);
        uint32_t seed = 1;
        for (size_t done = 0; done < kFileSize; done += block.size()) {
            for (unsigned char& b : block) b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
            std::fwrite(block.data(), 1, std::min(block.size(), kFileSize - done), f);
        }
        std::fclose(f);
        signature = file + ZOR_SIGNATURE_SUFFIX;
        qamtest::openssl({"dgst", "-sha256", "-sign", key, "-out", signature, file});
        publicKey = root.path() + "/pub.pem";
        qamtest::openssl({"pkey", "-in", key, "-pubout", "-out", publicKey});
        ready = initZorRSAContext(QAM_BUILD_DIR "/brelok", 0) == 0;
    }
    ~Fixture() { disposeZorRSAContext(); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

// Resets this process's high-water mark to its current resident set.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Ours: the growth of the high-water mark over the run, and the mark itself.
void reportOurs(benchmark::State& state, long before) {
    state.counters["process_peak_rss_kb"] = static_cast<double>(statusKb("VmHWM:"));
    state.counters["peak_rss_kb"] = static_cast<double>(statusKb("VmHWM:") - before);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Runs a peer to its end; its maximum resident set in KiB, or -1 when it failed.
long runPeer(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

void reportPeer(benchmark::State& state, long peakKb) {
    state.counters["process_peak_rss_kb"] = static_cast<double>(peakKb);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_hashMd5_chunk512(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("no signing key or crypto context");
    resetPeak();
    const long before = statusKb("VmRSS:");
    for (auto _ : state) {
        FILE* file = std::fopen(f.file.c_str(), "rb");
        unsigned char digest[ZOR_MD5_SIZE];
        if (hashMd5(512, file, digest) != 0) state.SkipWithError("hashMd5 failed");
        std::fclose(file);
    }
    reportOurs(state, before);
}

void BM_md5sum(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("no signing key or crypto context");
    long peak = 0;
    for (auto _ : state) peak = runPeer({"/usr/bin/md5sum", f.file});
    if (peak < 0) return state.SkipWithError("md5sum failed");
    reportPeer(state, peak);
}

void BM_verifySignature(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("no signing key or crypto context");
    resetPeak();
    const long before = statusKb("VmRSS:");
    for (auto _ : state)
        if (verifySignedFile(f.file.c_str(), f.signature.c_str()) != 0) state.SkipWithError("verification failed");
    reportOurs(state, before);
}

void BM_openssl_dgst_verify(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("no signing key or crypto context");
    long peak = 0;
    for (auto _ : state)
        peak = runPeer({"/usr/bin/openssl", "dgst", "-sha256", "-verify", f.publicKey, "-signature", f.signature, f.file});
    if (peak < 0) return state.SkipWithError("openssl failed");
    reportPeer(state, peak);
}

BENCHMARK(BM_hashMd5_chunk512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_md5sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_verifySignature)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_openssl_dgst_verify)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
