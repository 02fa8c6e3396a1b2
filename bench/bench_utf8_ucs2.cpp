// UTF-8 -> UCS-2 and back: the library's built-in converters beside glibc
// iconv and ICU's ucnv, in paired rounds (bench_paired.h) on the same
// megabytes of text, mixed (mostly ASCII, as log and inventory texts are)
// and CJK only (every character three bytes in UTF-8). The three outputs are
// compared once before anything is timed.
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

#include "bench_paired.h"
#include "pov_cs.h"

namespace {

// The byte order is spelled out because with plain "UTF-16" glibc's iconv writes a byte order mark
// first, which would add one unit to its output and fail the comparison with the library's.
// Matching the host's order lets the same memory be read as native 16-bit units.
const char* const kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// Ends the whole process with status 1, so callers carry no error result and nothing is timed
// after a failed check.
void fail(const std::string& what) {
    std::fprintf(stderr, "bench_utf8_ucs2: %s\n", what.c_str());
    std::exit(1);
}

// A lower bound of 2,097,152 bytes: the generators stop after the first whole word and separator
// that reach it, so a character is never cut in half.
constexpr size_t kTextBytes = 2 << 20;

// Mostly ASCII words, with Latin, Cyrillic, CJK and emoji words among them.
std::string mixedText() {
    // The first seven entries must stay the ASCII ones, since the index arithmetic below relies on
    // it. A literal is split where a hex escape would otherwise swallow the next letters, as in
    // "\xBC" "ber", where b and e are hex digits too. The emoji take four bytes in UTF-8 and a
    // surrogate pair, two units, in UTF-16.
    static const char* const words[] = {
        "install", "software", "inventory", "scan", "agent", "/opt/product/bin", "version=9.2.1",
        "caf\xC3\xA9", "\xC3\xBC" "ber", "na\xC3\xAF" "ve", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE4\xB8\xAD\xE6\x96\x87", "\xE2\x82\xAC" "42",
        "\xF0\x9F\x98\x80", "\xF0\x9F\x93\xA6" "pkg",
    };
    // A fixed seed gives the same text on every run, so results stay comparable.
    std::mt19937 rng(42);
    std::string text;
    while (text.size() < kTextBytes) {
        // One draw picks both word and separator: 75 gives 7 + 75 % 9 = 10, the Cyrillic word,
        // then a space; 78 gives index 13 and a new line, as 78 is a multiple of 13.
        const unsigned pick = rng() % 100;
        // Seven in ten words are ASCII.
        const size_t i = pick < 70 ? pick % 7 : 7 + pick % (std::size(words) - 7);
        text += words[i];
        text += pick % 13 == 0 ? '\n' : ' ';
    }
    return text;
}

// Chinese and Japanese words between CJK punctuation, with a rare new line.
std::string cjkText() {
    static const char* const words[] = {
        "\xE8\xBD\xAF\xE4\xBB\xB6",                  // software
        "\xE5\xAE\x89\xE8\xA3\x85",                  // install
        "\xE7\x89\x88\xE6\x9C\xAC",                  // version
        "\xE7\xB3\xBB\xE7\xBB\x9F",                  // system
        "\xE6\x89\xAB\xE6\x8F\x8F",                  // scan
        "\xE4\xBB\xA3\xE7\x90\x86",                  // agent
        "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8",      // server
        "\xE9\x85\x8D\xE7\xBD\xAE",                  // configuration
        "\xE6\x96\x87\xE4\xBB\xB6",                  // file
        "\xE7\x9B\xAE\xE5\xBD\x95",                  // directory
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",      // Japanese
        "\xE7\xAE\xA1\xE7\x90\x86",                  // management
        "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88\xE3\x82\xA6\xE3\x82\xA7\xE3\x82\xA2",  // software (kana)
        "\xE3\x82\xA4\xE3\x83\xB3\xE3\x82\xB9\xE3\x83\x88\xE3\x83\xBC\xE3\x83\xAB",  // install (kana)
        "\xE8\xA8\xAD\xE5\xAE\x9A",                  // settings
        "\xE5\xA0\xB1\xE5\x91\x8A",                  // report
        "\xE4\xBD\xBF\xE7\x94\xA8\xE9\x87\x8F",      // usage
        "\xE8\xA8\xBC\xE6\x98\x8E\xE6\x9B\xB8",      // certificate
    };
    static const char* const marks[] = {"\xEF\xBC\x8C", "\xE3\x80\x82", "\xE3\x80\x81"};
    std::mt19937 rng(43);
    std::string text;
    while (text.size() < kTextBytes) {
        // The full draw is used here. For 20, the word is 20 % 18 = 2 (version) and the mark 20 %
        // 3 = 2; a multiple of 41 puts a new line in place of the mark.
        const unsigned pick = rng();
        text += words[pick % std::size(words)];
        text += pick % 41 == 0 ? "\n" : marks[pick % 3];
    }
    return text;
}

// An iconv descriptor per direction, reset before each conversion.
size_t runIconv(iconv_t cd, const void* in, size_t inBytes, void* out, size_t outBytes) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = static_cast<char*>(const_cast<void*>(in));
    char* op = static_cast<char*>(out);
    size_t ol = outBytes;
    // Too little output room also returns -1 and so ends the run. On success iconv has lowered ol
    // by what it wrote, and the difference is the output size in bytes, not units.
    if (iconv(cd, &ip, &inBytes, &op, &ol) == size_t(-1)) fail("iconv");
    return outBytes - ol;
}

iconv_t openIconv(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) fail("iconv_open");
    return cd;
}

// Opened on first use and kept until the process ends. One converter serves both directions, as
// ICU's other side is always UTF-16 in native order.
UConverter* icuUtf8() {
    static UConverter* conv = [] {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnv_open("UTF-8", &err);
        if (U_FAILURE(err)) fail("ucnv_open");
        return c;
    }();
    return conv;
}

// One text in both forms, with output room for each direction.
struct Corpus {
    std::string utf8;
    std::vector<pov_wchar_t> ucs2;
    // Scratch output shared by the three converters of a direction, mutable because the conversion
    // methods are const. Each call overwrites the previous result, so a check has to follow its
    // conversion directly.
    mutable std::vector<pov_wchar_t> units;
    mutable std::string bytes;
    iconv_t toUcs2 = openIconv(kUtf16, "UTF-8");
    iconv_t toUtf8 = openIconv("UTF-8", kUtf16);

    explicit Corpus(std::string text) : utf8(std::move(text)) {
        // The UTF-8 byte count is enough room in units: ASCII needs one unit per byte, a
        // three-byte character one, a four-byte character two. The vector is then cut to the count
        // really produced.
        ucs2.resize(utf8.size());
        // Cleared here and tested at the end, so the count covers the library's passes in both
        // directions.
        utf8_cs->substitutions = 0;
        ucs2.resize(size_t(pov_to_ucs2(utf8_cs, utf8.data(), int(utf8.size()), ucs2.data(), int(ucs2.size()))));
        units.resize(utf8.size());
        bytes.resize(utf8.size() * 2);
        // The length is compared first, so memcmp only runs over a full-length result.
        auto sameUnits = [&](size_t n) { return n == ucs2.size() && !std::memcmp(units.data(), ucs2.data(), n * 2); };
        auto sameBytes = [&](size_t n) { return n == utf8.size() && !bytes.compare(0, n, utf8); };
        if (!sameUnits(iconvToUcs2())) fail("iconv UTF-8 -> UTF-16 differs");
        if (!sameUnits(icuToUcs2())) fail("ICU UTF-8 -> UTF-16 differs");
        if (!sameBytes(oursToUtf8())) fail("ours UTF-16 -> UTF-8 differs");
        if (!sameBytes(iconvToUtf8())) fail("iconv UTF-16 -> UTF-8 differs");
        if (!sameBytes(icuToUtf8())) fail("ICU UTF-16 -> UTF-8 differs");
        if (utf8_cs->substitutions) fail("substitutions in valid text");
    }

    size_t oursToUcs2() const {
        return size_t(pov_to_ucs2(utf8_cs, utf8.data(), int(utf8.size()), units.data(), int(units.size())));
    }
    size_t oursToUtf8() const {
        return size_t(pov_from_ucs2(utf8_cs, ucs2.data(), int(ucs2.size()), bytes.data(), int(bytes.size())));
    }
    size_t iconvToUcs2() const {
        return runIconv(toUcs2, utf8.data(), utf8.size(), units.data(), units.size() * 2) / 2;
    }
    size_t iconvToUtf8() const {
        return runIconv(toUtf8, ucs2.data(), ucs2.size() * 2, bytes.data(), bytes.size());
    }
    size_t icuToUcs2() const {
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = ucnv_toUChars(icuUtf8(), reinterpret_cast<UChar*>(units.data()), int32_t(units.size()),
                                        utf8.data(), int32_t(utf8.size()), &err);
        if (U_FAILURE(err)) fail("ucnv_toUChars");
        return size_t(n);
    }
    size_t icuToUtf8() const {
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = ucnv_fromUChars(icuUtf8(), bytes.data(), int32_t(bytes.size()),
                                          reinterpret_cast<const UChar*>(ucs2.data()), int32_t(ucs2.size()), &err);
        if (U_FAILURE(err)) fail("ucnv_fromUChars");
        return size_t(n);
    }
};

// Built and checked on the first call, then reused by both directions.
const Corpus& mixed() {
    static const Corpus c(mixedText());
    return c;
}

const Corpus& cjk() {
    static const Corpus c(cjkText());
    return c;
}

// Both directions are measured by the UTF-8 size of the text.
template <const Corpus& (*Text)(), bool ToUcs2>
void convert(benchmark::State& state) {
    const Corpus& c = Text();
    using R = size_t (Corpus::*)() const;
    // The order must match the names passed below. With ToUcs2 false the three are oursToUtf8,
    // iconvToUtf8 and icuToUtf8.
    const R runs[3] = {ToUcs2 ? &Corpus::oursToUcs2 : &Corpus::oursToUtf8,
                       ToUcs2 ? &Corpus::iconvToUcs2 : &Corpus::iconvToUtf8,
                       ToUcs2 ? &Corpus::icuToUcs2 : &Corpus::icuToUtf8};
    benchpair::roundsAmong(state, c.utf8.size(),
                   {{"ours", [&] { return (c.*runs[0])(); }},
                    {"iconv", [&] { return (c.*runs[1])(); }},
                    {"icu", [&] { return (c.*runs[2])(); }}});
}

}  // namespace

BENCHMARK(convert<mixed, true>)->Name("Utf8ToUcs2/mixed")->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(convert<cjk, true>)->Name("Utf8ToUcs2/cjk")->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(convert<mixed, false>)->Name("Ucs2ToUtf8/mixed")->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(convert<cjk, false>)->Name("Ucs2ToUtf8/cjk")->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
