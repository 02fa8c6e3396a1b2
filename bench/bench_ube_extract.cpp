// Extraction of a scanner package of some tens of megabytes into a tmpfs
// directory, side by side with Info-ZIP unzip on the same archive.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "extract.h"
#include "names.h"
#include "qamtest.h"
#include "registry.h"
#include "transaction.h"

namespace fs = std::filesystem;

namespace {

const char* const kImage = "build/ube/image/solaris2-ix86/";

// Mixed content as a package carries it: compressible text and tables,
// barely compressible binaries, and many small files.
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

class Package {
public:
    Package() : dir_(workDir()) {
        const std::string stage = dir_ + "/stage";
        auto put = [&](const std::string& rel, const std::string& bytes) {
            const std::string p = stage + "/" + kImage + rel;
            fs::create_directories(fs::path(p).parent_path());
            FILE* f = std::fopen(p.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        };
        for (int i = 0; i < 24; ++i) put("bin/lib" + std::to_string(i) + ".so", content(1 << 20, i, false));
        for (int i = 0; i < 16; ++i) put("bin/etc/tables/t" + std::to_string(i) + ".dat", content(1 << 20, 100 + i, true));
        for (int i = 0; i < 600; ++i) {
            put("properties/p" + std::to_string(i / 50) + "/f" + std::to_string(i) + ".properties",
                content(4096 + i, 1000 + i, true));
        }
        put("config/Ube.properties", content(8192, 7, true));
        for (int i = 0; i < 20; ++i) put("config/xss/s" + std::to_string(i) + ".xml", content(2048, 50 + i, true));
        for (int i = 0; i < 10; ++i) put("install/script" + std::to_string(i) + ".sh", content(3000, 70 + i, true));
        package_ = dir_ + "/package.qpk";
        qamtest::RunOptions opts;
        opts.cwd = stage;
        qamtest::run({"/usr/bin/zip", "-qr", "-6", package_, "build"}, opts);
        fs::remove_all(stage);
    }
    ~Package() { fs::remove_all(dir_); }

    const std::string& path() const { return package_; }
    std::string target() const { return dir_ + "/target"; }
    uint64_t bytes() const { return fs::file_size(package_); }

private:
    static std::string workDir() {
        std::string tmpl = (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) +
                           "/bench_ube_extract.XXXXXX";
        return mkdtemp(tmpl.data());
    }
    std::string dir_;
    std::string package_;
};

const Package& package() {
    static Package p;
    return p;
}

// The installer's view of one extraction into the package's target, with
// its messages kept out of the output.
struct Target {
    Target() {
        qpkFileRoot = kImage;
        logstream = &quiet;
        ini.homeDir = package().target();
        index = ini.homeDir + "/UBE_files";
    }
    ~Target() { logstream = &std::cout; }
    int extract(bool backup, bool includeUbeProperties) {
        Installer inst;
        inst.backup = backup;
        int rc = extractUbeFiles(package().path(), inst, ini, includeUbeProperties, &index);
        inst.commitEventLog();
        quiet.str("");
        return rc;
    }
    std::ostringstream quiet;
    UbeIni ini;
    std::string index;
};

void BM_ExtractUbeFiles(benchmark::State& state) {
    const Package& pkg = package();
    Target target;
    for (auto _ : state) {
        if (target.extract(false, true) != 0) state.SkipWithError("extraction failed");
        state.PauseTiming();
        fs::remove_all(pkg.target());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pkg.bytes()));
}

void BM_UnzipQuietOverwrite(benchmark::State& state) {
    const Package& pkg = package();
    for (auto _ : state) {
        qamtest::RunResult r = qamtest::run({"/usr/bin/unzip", "-q", "-o", pkg.path(), "-d", pkg.target()});
        if (r.exitCode != 0) state.SkipWithError("unzip failed");
        state.PauseTiming();
        fs::remove_all(pkg.target());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pkg.bytes()));
}

// Over an installed copy with backups on, as an upgrade extracts; unzip -o
// overwrites the same files in place.
void BM_ExtractUbeFilesUpgrade(benchmark::State& state) {
    const Package& pkg = package();
    Target target;
    target.extract(false, true);
    for (auto _ : state) {
        if (target.extract(true, false) != 0) state.SkipWithError("extraction failed");
    }
    fs::remove_all(pkg.target());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pkg.bytes()));
}

void BM_UnzipOverInstalled(benchmark::State& state) {
    const Package& pkg = package();
    qamtest::run({"/usr/bin/unzip", "-q", "-o", pkg.path(), "-d", pkg.target()});
    for (auto _ : state) {
        qamtest::RunResult r = qamtest::run({"/usr/bin/unzip", "-q", "-o", pkg.path(), "-d", pkg.target()});
        if (r.exitCode != 0) state.SkipWithError("unzip failed");
    }
    fs::remove_all(pkg.target());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pkg.bytes()));
}

}  // namespace

BENCHMARK(BM_ExtractUbeFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipQuietOverwrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractUbeFilesUpgrade)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipOverInstalled)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
