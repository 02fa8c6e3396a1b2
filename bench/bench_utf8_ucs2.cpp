// UTF-8 -> UCS-2 and back on the same megabytes of mixed text: the library's
// built-in converters beside glibc iconv and ICU's ucnv. The three outputs
// are compared once before anything is timed.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pov_cs.h"

namespace {

const char* const kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

void fail(const char* what) {
    std::fprintf(stderr, "bench_utf8_ucs2: %s\n", what);
    std::exit(1);
}

// Mixed text: mostly ASCII words, with Latin, Cyrillic, CJK and emoji words
// among them, as log and inventory texts are.
std::string makeText(size_t bytes) {
    static const char* const words[] = {
        "install", "software", "inventory", "scan", "agent", "/opt/product/bin", "version=9.2.1",
        "caf\xC3\xA9", "\xC3\xBC" "ber", "na\xC3\xAF" "ve", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE4\xB8\xAD\xE6\x96\x87", "\xE2\x82\xAC" "42",
        "\xF0\x9F\x98\x80", "\xF0\x9F\x93\xA6" "pkg",
    };
    std::mt19937 rng(42);
    std::string text;
    while (text.size() < bytes) {
        unsigned pick = rng() % 100;
        // Seven in ten words are ASCII.
        size_t i = pick < 70 ? pick % 7 : 7 + pick % (std::size(words) - 7);
        text += words[i];
        text += pick % 13 == 0 ? '\n' : ' ';
    }
    return text;
}

struct Corpus {
    std::string utf8;
    std::vector<pov_wchar_t> ucs2;
    mutable std::vector<pov_wchar_t> units;
    mutable std::string bytes;

    Corpus() : utf8(makeText(4 << 20)) {
        ucs2.resize(utf8.size());
        ucs2.resize(pov_to_ucs2(utf8_cs, utf8.data(), static_cast<int>(utf8.size()), ucs2.data(),
                                static_cast<int>(ucs2.size())));
        units.resize(utf8.size());
        bytes.resize(utf8.size() * 2);
        if (iconvToUcs2() != ucs2.size() || std::memcmp(units.data(), ucs2.data(), ucs2.size() * 2))
            fail("iconv UTF-8 -> UTF-16 differs");
        if (icuToUcs2() != ucs2.size() || std::memcmp(units.data(), ucs2.data(), ucs2.size() * 2))
            fail("ICU UTF-8 -> UTF-16 differs");
        if (oursToUtf8() != utf8.size() || bytes.compare(0, utf8.size(), utf8)) fail("ours UTF-16 -> UTF-8 differs");
        if (iconvToUtf8() != utf8.size() || bytes.compare(0, utf8.size(), utf8)) fail("iconv UTF-16 -> UTF-8 differs");
        if (icuToUtf8() != utf8.size() || bytes.compare(0, utf8.size(), utf8)) fail("ICU UTF-16 -> UTF-8 differs");
        if (utf8_cs->substitutions) fail("substitutions in valid text");
    }

    size_t oursToUcs2() const {
        return pov_to_ucs2(utf8_cs, utf8.data(), static_cast<int>(utf8.size()), units.data(),
                           static_cast<int>(units.size()));
    }
    size_t oursToUtf8() const {
        return pov_from_ucs2(utf8_cs, ucs2.data(), static_cast<int>(ucs2.size()), bytes.data(),
                             static_cast<int>(bytes.size()));
    }
    static size_t runIconv(const char* to, const char* from, const void* in, size_t inBytes, void* out,
                           size_t outBytes) {
        static iconv_t cds[2] = {reinterpret_cast<iconv_t>(-1), reinterpret_cast<iconv_t>(-1)};
        iconv_t& cd = cds[std::strcmp(to, "UTF-8") == 0];
        if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1)) fail("iconv_open");
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* ip = static_cast<char*>(const_cast<void*>(in));
        char* op = static_cast<char*>(out);
        size_t ol = outBytes;
        if (iconv(cd, &ip, &inBytes, &op, &ol) == static_cast<size_t>(-1)) fail("iconv");
        return outBytes - ol;
    }
    size_t iconvToUcs2() const {
        return runIconv(kUtf16, "UTF-8", utf8.data(), utf8.size(), units.data(), units.size() * 2) / 2;
    }
    size_t iconvToUtf8() const {
        return runIconv("UTF-8", kUtf16, ucs2.data(), ucs2.size() * 2, bytes.data(), bytes.size());
    }
    static UConverter* icu() {
        static UConverter* conv = [] {
            UErrorCode err = U_ZERO_ERROR;
            UConverter* c = ucnv_open("UTF-8", &err);
            if (U_FAILURE(err)) fail("ucnv_open");
            return c;
        }();
        return conv;
    }
    size_t icuToUcs2() const {
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = ucnv_toUChars(icu(), reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()),
                                  utf8.data(), static_cast<int32_t>(utf8.size()), &err);
        if (U_FAILURE(err)) fail("ucnv_toUChars");
        return static_cast<size_t>(n);
    }
    size_t icuToUtf8() const {
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = ucnv_fromUChars(icu(), bytes.data(), static_cast<int32_t>(bytes.size()),
                                    reinterpret_cast<const UChar*>(ucs2.data()), static_cast<int32_t>(ucs2.size()),
                                    &err);
        if (U_FAILURE(err)) fail("ucnv_fromUChars");
        return static_cast<size_t>(n);
    }
};

const Corpus& corpus() {
    static const Corpus c;
    return c;
}

template <size_t (Corpus::*Run)() const>
void convert(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) benchmark::DoNotOptimize((c.*Run)());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.utf8.size()));
}

}  // namespace

BENCHMARK(convert<&Corpus::oursToUcs2>)->Name("Utf8ToUcs2/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(convert<&Corpus::iconvToUcs2>)->Name("Utf8ToUcs2/iconv")->Unit(benchmark::kMillisecond);
BENCHMARK(convert<&Corpus::icuToUcs2>)->Name("Utf8ToUcs2/icu")->Unit(benchmark::kMillisecond);
BENCHMARK(convert<&Corpus::oursToUtf8>)->Name("Ucs2ToUtf8/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(convert<&Corpus::iconvToUtf8>)->Name("Ucs2ToUtf8/iconv")->Unit(benchmark::kMillisecond);
BENCHMARK(convert<&Corpus::icuToUtf8>)->Name("Ucs2ToUtf8/icu")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
