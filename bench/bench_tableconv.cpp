// Table code sets -> UTF-8 on the same megabytes: the library's table
// converters (tables written by mkcodeset) beside glibc iconv, and code page
// 37 beside ICU's ucnv as well. Every output is compared once before timing.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "builders.h"
#include "pov_cs.h"
#include "qamtest.h"

namespace {

void fail(const std::string& what) {
    std::fprintf(stderr, "bench_tableconv: %s\n", what.c_str());
    std::exit(1);
}

// Words joined by spaces and new lines until the text has `bytes` bytes.
std::string makeText(const std::vector<const char*>& words, size_t bytes) {
    std::mt19937 rng(7);
    std::string text;
    while (text.size() < bytes) {
        const unsigned pick = rng();
        text += words[pick % words.size()];
        text += pick % 11 == 0 ? '\n' : ' ';
    }
    return text;
}

std::string iconvConvert(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) fail(std::string("iconv_open ") + from);
    std::string out(in.size() * 4, '\0');
    char* ip = const_cast<char*>(in.data());
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1)) fail(std::string("iconv ") + from);
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

// One code set: its table handle, a text in it and room for the UTF-8.
struct Case {
    const char* iconvName;
    std::string bytes;
    std::string utf8;  // iconv's reading of bytes
    pov_cs_t* cs = nullptr;
    iconv_t cd = iconv_t(-1);
    mutable std::string out;

    Case(const qamtest::TempTree& tree, const char* name, int kind, const std::vector<const char*>& words)
        : iconvName(name) {
        const std::string path = tree / name;
        try {
            qamtest::writeCodeSetTable(name, kind, path);
        } catch (const std::exception& e) {
            fail(e.what());
        }
        cs = pov_cs_new(path.c_str());
        if (!cs) fail(std::string("no table for ") + name);
        bytes = iconvConvert(name, "UTF-8", makeText(words, 4 << 20));
        utf8 = iconvConvert("UTF-8", name, bytes);
        cd = iconv_open("UTF-8", name);
        out.resize(bytes.size() * 3);
        if (ours() != utf8.size() || out.compare(0, utf8.size(), utf8)) fail(std::string("ours differs on ") + name);
        if (viaIconv() != utf8.size() || out.compare(0, utf8.size(), utf8)) fail("iconv differs");
        if (cs->substitutions) fail("substitutions in mapped text");
    }
    size_t ours() const { return size_t(pov_to_utf8(cs, bytes.data(), int(bytes.size()), out.data(), int(out.size()))); }
    size_t viaIconv() const {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* ip = const_cast<char*>(bytes.data());
        char* op = out.data();
        size_t il = bytes.size(), ol = out.size();
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1)) fail("iconv");
        return out.size() - ol;
    }
    // ICU straight to UTF-8 from the converter of `icuName`.
    size_t viaIcu(const char* icuName) const {
        static UConverter* conv = nullptr;
        UErrorCode err = U_ZERO_ERROR;
        if (!conv) conv = ucnv_open(icuName, &err);
        if (U_FAILURE(err)) fail("ucnv_open");
        const int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, conv, out.data(), int32_t(out.size()), bytes.data(),
                                             int32_t(bytes.size()), &err);
        if (U_FAILURE(err)) fail("ucnv_toAlgorithmic");
        return size_t(n);
    }
};

const qamtest::TempTree& tree() {
    static const qamtest::TempTree t;
    return t;
}

const Case& shiftJis() {
    // Kana and kanji of everyday texts, with ASCII words (no backslash or
    // tilde, which SHIFT_JIS puts elsewhere).
    static const Case c(tree(), "SHIFT_JIS", 2,
                        {"install", "scan", "version=9.2", "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88",
                         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF",
                         "\xEF\xBD\xB1\xEF\xBD\xB2", "\xE7\xAE\xA1\xE7\x90\x86"});
    return c;
}

const Case& codePage37() {
    static const Case c(tree(), qamtest::codePage(37), 8,
                        {"install", "software", "inventory", "caf\xC3\xA9", "\xC3\xBC" "ber", "na\xC3\xAF" "ve",
                         "Stra\xC3\x9F" "e", "[x]", "100%", "a|b"});
    static const bool checked = [] {
        if (c.viaIcu("ibm-37_P100-1995") != c.utf8.size() || c.out.compare(0, c.utf8.size(), c.utf8))
            fail("ICU differs on code page 37");
        return true;
    }();
    (void)checked;
    return c;
}

template <const Case& (*Get)(), int Which>
void toUtf8(benchmark::State& state) {
    const Case& c = Get();
    for (auto _ : state) {
        if (Which == 0) benchmark::DoNotOptimize(c.ours());
        if (Which == 1) benchmark::DoNotOptimize(c.viaIconv());
        if (Which == 2) benchmark::DoNotOptimize(c.viaIcu("ibm-37_P100-1995"));
    }
    state.SetBytesProcessed(int64_t(state.iterations() * c.bytes.size()));
}

}  // namespace

BENCHMARK(toUtf8<shiftJis, 0>)->Name("ShiftJisToUtf8/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(toUtf8<shiftJis, 1>)->Name("ShiftJisToUtf8/iconv")->Unit(benchmark::kMillisecond);
BENCHMARK(toUtf8<codePage37, 0>)->Name("CodePage37ToUtf8/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(toUtf8<codePage37, 1>)->Name("CodePage37ToUtf8/iconv")->Unit(benchmark::kMillisecond);
BENCHMARK(toUtf8<codePage37, 2>)->Name("CodePage37ToUtf8/icu")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
