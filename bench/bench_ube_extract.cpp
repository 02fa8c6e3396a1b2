// Installation of scanner packages into a tmpfs directory, side by side with
// Info-ZIP unzip on the same archive. Every benchmark runs paired rounds: in
// each iteration the installer and then unzip extract the same archive, each
// into an empty target, so that both see the same machine load; the counters
// give both times and their ratio (ours / unzip, below 1 when ours is
// faster). Before timing, the installer's payload is compared with unzip's
// output (diff -r); a difference fails the benchmark.
//
// Packages: the mixed package of some tens of megabytes (programs, tables,
// many small properties files); flat packages of 2,500 and 10,000 entries
// (for the growth exponent in the entry count); chains of 100 and 400
// nested directories with one file in each (for the growth in depth).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "archive.h"
#include "extract.h"
#include "names.h"
#include "qamtest.h"
#include "registry.h"
#include "removal.h"
#include "transaction.h"

namespace fs = std::filesystem;

namespace {

const char* const kImage = "build/ube/image/solaris2-ix86/";
const char* const kUnzip = "/usr/bin/unzip";

// Mixed content as a package carries it: compressible text and tables, or
// barely compressible binaries.
std::string content(size_t size, uint32_t seed, bool compressible) {
    std::string s;
    s.reserve(size);
    while (s.size() < size) {
        seed = seed * 1103515245u + 12345u;
        if (compressible) {
            s += "entry " + std::to_string(seed % 5000) + " value=" + std::to_string(seed >> 20) + "\n";
        } else {
            s += static_cast<char>(seed >> 16);
        }
    }
    s.resize(size);
    return s;
}

std::string workDir() {
    std::string tmpl = (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) +
                       "/bench_ube_extract.XXXXXX";
    return mkdtemp(tmpl.data());
}

// A package archive made by zip from a staged image, in a directory of its own.
class Package {
public:
    using Filler = void (*)(const std::function<void(const std::string&, const std::string&)>&);

    explicit Package(Filler fill) : dir_(workDir()) {
        const std::string stage = dir_ + "/stage";
        fill([&](const std::string& rel, const std::string& bytes) {
            const std::string p = stage + "/" + kImage + rel;
            fs::create_directories(fs::path(p).parent_path());
            FILE* f = std::fopen(p.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        });
        package_ = dir_ + "/package.qpk";
        qamtest::RunOptions opts;
        opts.cwd = stage;
        opts.timeoutSeconds = 600;
        qamtest::run({"/usr/bin/zip", "-qr", "-6", package_, "build"}, opts);
        fs::remove_all(stage);
        entries_ = ZipFile(package_).entries.size();
    }
    ~Package() { fs::remove_all(dir_); }

    const std::string& path() const { return package_; }
    std::string ours() const { return dir_ + "/ours"; }
    std::string theirs() const { return dir_ + "/unzip"; }
    uint64_t bytes() const { return fs::file_size(package_); }
    size_t entries() const { return entries_; }

private:
    std::string dir_;
    std::string package_;
    size_t entries_ = 0;
};

void fillMixed(const std::function<void(const std::string&, const std::string&)>& put) {
    for (int i = 0; i < 24; ++i) put("bin/lib" + std::to_string(i) + ".so", content(1 << 20, i, false));
    for (int i = 0; i < 16; ++i) put("bin/etc/tables/t" + std::to_string(i) + ".dat", content(1 << 20, 100 + i, true));
    for (int i = 0; i < 600; ++i) {
        put("properties/p" + std::to_string(i / 50) + "/f" + std::to_string(i) + ".properties",
            content(4096 + i, 1000 + i, true));
    }
    put("config/Ube.properties", content(8192, 7, true));
    for (int i = 0; i < 20; ++i) put("config/xss/s" + std::to_string(i) + ".xml", content(2048, 50 + i, true));
    for (int i = 0; i < 10; ++i) put("install/script" + std::to_string(i) + ".sh", content(3000, 70 + i, true));
}

// Small properties files, 99 to a directory: with the directory entries and
// the top directory, files + files / 99 + 1 entries.
template <int kFiles>
void fillFlat(const std::function<void(const std::string&, const std::string&)>& put) {
    for (int i = 0; i < kFiles; ++i) {
        put("properties/d" + std::to_string(i / 99) + "/f" + std::to_string(i) + ".properties",
            content(600 + i % 400, 5000 + i, true));
    }
}

// A chain of nested directories, one small file in each.
template <int kDepth>
void fillChain(const std::function<void(const std::string&, const std::string&)>& put) {
    std::string dir = "properties";
    for (int i = 0; i < kDepth; ++i) {
        dir += "/d" + std::to_string(i % 10);
        put(dir + "/f", content(200, 9000 + i, true));
    }
}

const Package& mixed() { static Package p(fillMixed); return p; }
const Package& flat2500() { static Package p(fillFlat<2475>); return p; }
const Package& flat10000() { static Package p(fillFlat<9900>); return p; }
const Package& chain100() { static Package p(fillChain<100>); return p; }
const Package& chain400() { static Package p(fillChain<400>); return p; }

// The installer's extraction of a package into its "ours" directory, as a
// fresh installation runs it (backups on, committed), its messages kept out
// of the output.
class Installation {
public:
    explicit Installation(const Package& pkg) : pkg_(pkg) {
        qpkFileRoot = kImage;
        logstream = &quiet_;
        ini_.homeDir = pkg.ours();
        index_ = ini_.homeDir + "/UBE_files";
    }
    ~Installation() { logstream = &std::cout; }

    int install(bool includeUbeProperties = true) {
        Installer inst;
        inst.backup = true;
        int rc = extractUbeFiles(pkg_.path(), inst, ini_, includeUbeProperties, &index_);
        inst.commitEventLog();
        quiet_.str("");
        return rc;
    }
    // Deletes every file the index lists, then what is left of the tree.
    void remove() {
        cleanFilesFromList(&index_, ini_.homeDir);
        Installer inst;
        clearAndRemoveDir(inst, ini_.homeDir, "", true);
        quiet_.str("");
    }

private:
    const Package& pkg_;
    std::ostringstream quiet_;
    UbeIni ini_;
    std::string index_;
};

bool unzip(const Package& pkg) {
    qamtest::RunOptions opts;
    opts.timeoutSeconds = 600;
    return qamtest::run({kUnzip, "-q", "-o", pkg.path(), "-d", pkg.theirs()}, opts).exitCode == 0;
}

// The installer's payload (its home without the index file) against unzip's image.
bool sameAsUnzip(const Package& pkg, std::string& why) {
    Installation ours(pkg);
    if (ours.install() != 0) {
        why = "extraction failed";
        return false;
    }
    if (!unzip(pkg)) {
        why = "unzip failed";
        return false;
    }
    qamtest::RunResult r = qamtest::run({"/usr/bin/diff", "-r", "-x", "UBE_files", pkg.ours(),
                                         pkg.theirs() + "/" + kImage});
    fs::remove_all(pkg.ours());
    fs::remove_all(pkg.theirs());
    why = "output differs from unzip's: " + r.out.substr(0, 400);
    return r.exitCode == 0;
}

// The times of paired rounds: in each, the installer's step and then the
// peer's, timed one after the other.
class Pairing {
public:
    explicit Pairing(std::string peer) : peer_(std::move(peer)) {}

    // One round; false (the benchmark marked failed) when either step failed.
    bool round(benchmark::State& state, const std::function<bool()>& oursStep,
               const std::function<bool()>& peerStep) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool oursOk = oursStep();
        const auto t1 = std::chrono::steady_clock::now();
        const bool peerOk = peerStep();
        const auto t2 = std::chrono::steady_clock::now();
        if (!oursOk || !peerOk) {
            failure_ = oursOk ? peer_ + " failed" : "the installer failed";
            state.SkipWithError(failure_.c_str());
            return false;
        }
        ours_ += seconds(t1 - t0);
        theirs_ += seconds(t2 - t1);
        state.SetIterationTime(seconds(t2 - t0));
        return true;
    }

    // Both times per round and their ratio (ours / peer).
    void report(benchmark::State& state) const {
        const double n = static_cast<double>(state.iterations());
        state.counters["ours_ms"] = 1000 * ours_ / n;
        state.counters[peer_ + "_ms"] = 1000 * theirs_ / n;
        state.counters["ratio"] = ours_ / theirs_;
    }

private:
    static double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

    std::string peer_;
    std::string failure_;
    double ours_ = 0;
    double theirs_ = 0;
};

// The installer, then unzip, each into an empty directory; the removals
// between rounds are not timed.
void pairedInstall(benchmark::State& state, const Package& (*which)()) {
    const Package& pkg = which();
    std::string why;
    if (!sameAsUnzip(pkg, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    Installation ours(pkg);
    Pairing pairing("unzip");
    for (auto _ : state) {
        if (!pairing.round(state, [&] { return ours.install() == 0; }, [&] { return unzip(pkg); })) break;
        fs::remove_all(pkg.ours());
        fs::remove_all(pkg.theirs());
    }
    state.counters["entries"] = static_cast<double>(pkg.entries());
    pairing.report(state);
}

// Over an installed copy, as an upgrade extracts (backups on, the installed
// Ube.properties kept); unzip -o overwrites the same files in place.
void pairedUpgrade(benchmark::State& state, const Package& (*which)()) {
    const Package& pkg = which();
    Installation ours(pkg);
    if (ours.install() != 0 || !unzip(pkg)) {
        state.SkipWithError("first extraction failed");
        return;
    }
    Pairing pairing("unzip");
    for (auto _ : state) {
        if (!pairing.round(state, [&] { return ours.install(false) == 0; }, [&] { return unzip(pkg); })) break;
    }
    fs::remove_all(pkg.ours());
    fs::remove_all(pkg.theirs());
    pairing.report(state);
}

// Removal of an installed copy through its index file and the tree walk,
// beside rm -r of unzip's copy; the installations are not timed.
void pairedRemoval(benchmark::State& state, const Package& (*which)()) {
    const Package& pkg = which();
    Installation ours(pkg);
    Pairing pairing("rm");
    for (auto _ : state) {
        if (ours.install() != 0 || !unzip(pkg)) {
            state.SkipWithError("extraction failed");
            break;
        }
        const auto removeOurs = [&] {
            ours.remove();
            return !fs::exists(pkg.ours());
        };
        const auto removeTheirs = [&] { return qamtest::run({"/bin/rm", "-r", pkg.theirs()}).exitCode == 0; };
        if (!pairing.round(state, removeOurs, removeTheirs)) break;
    }
    pairing.report(state);
}

}  // namespace

BENCHMARK_CAPTURE(pairedInstall, mixed_30MB, mixed)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(pairedInstall, flat_2500, flat2500)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(pairedInstall, flat_10000, flat10000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(pairedInstall, chain_100, chain100)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(pairedInstall, chain_400, chain400)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(pairedUpgrade, mixed_30MB, mixed)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(pairedUpgrade, flat_10000, flat10000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(pairedRemoval, flat_10000, flat10000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(pairedRemoval, chain_100, chain100)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(pairedRemoval, chain_400, chain400)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
