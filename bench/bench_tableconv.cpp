// The table converters to and from UTF-8, one code set of every table kind
// (tables written by mkcodeset), beside glibc iconv and ICU's ucnv in paired
// rounds (bench_paired.h). Each code set is measured on three texts:
// ASCII-heavy (one word in twenty in its own script), mixed (half) and
// native (its own script only). Every output of the three is compared once
// before anything is timed.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "builders.h"
#include "bench_paired.h"
#include "pov_cs.h"
#include "qamtest.h"

namespace {

void fail(const std::string& what) {
    std::fprintf(stderr, "bench_tableconv: %s\n", what.c_str());
    std::exit(1);
}

constexpr size_t kTextBytes = 1 << 20;

using Words = std::vector<const char*>;

const Words kAsciiWords = {"install", "software", "inventory", "scan", "agent", "/opt/product/bin",
                           "version=9.2.1", "status", "OK", "2024-06-01", "hardware", "upload"};

const Words kRussian = {
    "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD0\xB0",  // программа
    "\xD1\x83\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0",  // установка
    "\xD0\xB2\xD0\xB5\xD1\x80\xD1\x81\xD0\xB8\xD1\x8F",                          // версия
    "\xD1\x81\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80",                          // сервер
    "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB",                                          // файл
    "\xD0\xBA\xD0\xB0\xD1\x82\xD0\xB0\xD0\xBB\xD0\xBE\xD0\xB3",                  // каталог
    "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82",                                  // отчёт
    "\xD1\x81\xD0\xB8\xD1\x81\xD1\x82\xD0\xB5\xD0\xBC\xD0\xB0",                  // система
    "\xD0\xB0\xD0\xB3\xD0\xB5\xD0\xBD\xD1\x82",                                  // агент
    "\xD0\xBF\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xB7\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C",  // пользователь
};

const Words kChinese = {
    "\xE8\xBD\xAF\xE4\xBB\xB6", "\xE5\xAE\x89\xE8\xA3\x85", "\xE7\x89\x88\xE6\x9C\xAC",      // 软件 安装 版本
    "\xE7\xB3\xBB\xE7\xBB\x9F", "\xE6\x89\xAB\xE6\x8F\x8F", "\xE4\xBB\xA3\xE7\x90\x86",      // 系统 扫描 代理
    "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8", "\xE9\x85\x8D\xE7\xBD\xAE",                      // 服务器 配置
    "\xE6\x96\x87\xE4\xBB\xB6", "\xE7\x9B\xAE\xE5\xBD\x95", "\xE7\xAE\xA1\xE7\x90\x86",      // 文件 目录 管理
    "\xE6\x8A\xA5\xE5\x91\x8A",                                                              // 报告
};

// Chinese with characters that GB18030 writes in four bytes: À, ø, an emoji.
Words gb18030Words() {
    Words w = kChinese;
    w.insert(w.end(), {"\xC3\x80", "\xC3\xB8", "\xF0\x9F\x98\x80"});
    return w;
}

const Words kJapanese = {
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE7\xAE\xA1\xE7\x90\x86",                      // 日本語 管理
    "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88\xE3\x82\xA6\xE3\x82\xA7\xE3\x82\xA2",              // ソフトウェア
    "\xE3\x82\xA4\xE3\x83\xB3\xE3\x82\xB9\xE3\x83\x88\xE3\x83\xBC\xE3\x83\xAB",              // インストール
    "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF",                          // こんにちは
    "\xE8\xA8\xAD\xE5\xAE\x9A", "\xE5\xA0\xB1\xE5\x91\x8A",                                  // 設定 報告
    "\xE4\xBD\xBF\xE7\x94\xA8\xE9\x87\x8F", "\xE8\xA8\xBC\xE6\x98\x8E\xE6\x9B\xB8",          // 使用量 証明書
};

// Japanese with half-width kana (ｱｲｳ), and for EUC-JP a JIS X 0212 kanji (丂),
// its three-byte form.
Words withKana(Words w) {
    w.push_back("\xEF\xBD\xB1\xEF\xBD\xB2\xEF\xBD\xB3");
    return w;
}
Words eucJpWords() {
    Words w = withKana(kJapanese);
    w.push_back("\xE4\xB8\x82");
    return w;
}

// Western European words, with punctuation that EBCDIC code pages place
// differently ([ ] | ! @ #).
const Words kLatin = {"caf\xC3\xA9", "\xC3\xBC" "ber", "na\xC3\xAF" "ve", "Stra\xC3\x9F" "e", "fa\xC3\xA7" "ade",
                      "\xC3\xA9t\xC3\xA9", "Gr\xC3\xB6\xC3\x9F" "e", "\xC3\xB1" "and\xC3\xBA", "[x]", "a|b",
                      "100%!", "@home", "#tag"};

const char* const kIdeographicComma = "\xEF\xBC\x8C";  // ，
const char* const kJapaneseComma = "\xE3\x80\x81";     // 、

struct CodeSet {
    const char* label;
    const char* iconvName;
    int kind;
    const char* icuName;
    Words native;
    const char* nativeSeparator;
};

// EBCDIC code sets write U+000A as their new-line byte, where iconv and ICU
// write the line feed byte: their texts hold no new lines.
bool ebcdic(const CodeSet& c) { return c.kind == 4 || c.kind == 8; }

const std::vector<CodeSet>& codeSets() {
    static const std::vector<CodeSet> sets = {
        {"Sbcs1251", "CP1251", 1, "windows-1251", kRussian, " "},
        {"DbcsGbk", "GBK", 2, "GBK", kChinese, kIdeographicComma},
        {"DbcsShiftJis", "SHIFT_JIS", 2, "Shift_JIS", withKana(kJapanese), kJapaneseComma},
        {"MbcsEucJp", "EUC-JP", 3, "EUC-JP", eucJpWords(), kJapaneseComma},
        {"Gb18030", "GB18030", 10, "gb18030", gb18030Words(), kIdeographicComma},
        {"EbcdicSbcs037", qamtest::codePage(37), 8, "ibm-37_P100-1995", kLatin, " "},
        {"EbcdicDbcs939", qamtest::codePage(939), 4, "ibm-939_P120-1999", kJapanese, kJapaneseComma},
    };
    return sets;
}

enum class Mix { Ascii, Mixed, Native };

// Words joined until the text has kTextBytes bytes: one in twenty, one in
// two or every word from the code set's own script.
std::string makeText(const CodeSet& c, Mix mix) {
    std::mt19937 rng(7);
    std::string text;
    while (text.size() < kTextBytes) {
        const unsigned pick = rng();
        const bool native = mix == Mix::Native || (mix == Mix::Mixed ? pick % 2 : pick % 20 == 0);
        const Words& words = native ? c.native : kAsciiWords;
        text += words[(pick >> 8) % words.size()];
        if (pick % 11 == 0 && !ebcdic(c)) text += '\n';
        else text += mix == Mix::Native ? c.nativeSeparator : " ";
    }
    return text;
}

// Converts all of in with iconv, ending with the reset sequence of a
// stateful target.
size_t runIconv(iconv_t cd, const std::string& in, std::string& out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(in.data());
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || iconv(cd, nullptr, nullptr, &op, &ol) == size_t(-1))
        fail("iconv");
    return out.size() - ol;
}

iconv_t openIconv(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) fail(std::string("iconv_open ") + from + " -> " + to);
    return cd;
}

const qamtest::TempTree& tree() {
    static const qamtest::TempTree t;
    return t;
}

// One code set with its handle and converters, and one text in it.
struct Case {
    const CodeSet& set;
    std::string utf8, bytes;
    pov_cs_t* cs = nullptr;
    iconv_t toUtf8Cd, fromUtf8Cd;
    UConverter* icu = nullptr;
    mutable std::string out;

    Case(const CodeSet& c, Mix mix)
        : set(c), toUtf8Cd(openIconv("UTF-8", c.iconvName)), fromUtf8Cd(openIconv(c.iconvName, "UTF-8")) {
        const std::string path = tree() / (std::string(c.label) + ".tbl");
        try {
            if (!qamtest::exists(path)) qamtest::writeCodeSetTable(c.iconvName, c.kind, path);
        } catch (const std::exception& e) {
            fail(e.what());
        }
        cs = pov_cs_new(path.c_str());
        if (!cs) fail(std::string("no table for ") + c.iconvName);
        UErrorCode err = U_ZERO_ERROR;
        icu = ucnv_open(c.icuName, &err);
        if (U_FAILURE(err)) fail(std::string("ucnv_open ") + c.icuName);
        utf8 = makeText(c, mix);
        out.resize(utf8.size() * 4 + 16);
        bytes.assign(out, 0, runIconv(fromUtf8Cd, utf8, out));
        if (iconvToUtf8() != utf8.size() || out.compare(0, utf8.size(), utf8)) fail("iconv does not read back");
        // Each contender twice, so that a state left behind would show.
        const std::string label = std::string(c.label) + ": ";
        for (int pass = 0; pass < 2; ++pass) {
            if (oursToUtf8() != utf8.size() || out.compare(0, utf8.size(), utf8)) fail(label + "ours to UTF-8 differs");
            if (icuToUtf8() != utf8.size() || out.compare(0, utf8.size(), utf8)) fail(label + "ICU to UTF-8 differs");
            if (oursFromUtf8() != bytes.size() || out.compare(0, bytes.size(), bytes))
                fail(label + "ours from UTF-8 differs");
            if (icuFromUtf8() != bytes.size() || out.compare(0, bytes.size(), bytes))
                fail(label + "ICU from UTF-8 differs");
        }
        if (cs->substitutions) fail(label + "substitutions in mapped text");
    }

    size_t oursToUtf8() const {
        return size_t(pov_to_utf8(cs, bytes.data(), int(bytes.size()), out.data(), int(out.size())));
    }
    size_t oursFromUtf8() const {
        return size_t(pov_from_utf8(cs, utf8.data(), int(utf8.size()), out.data(), int(out.size())));
    }
    size_t iconvToUtf8() const { return runIconv(toUtf8Cd, bytes, out); }
    size_t iconvFromUtf8() const { return runIconv(fromUtf8Cd, utf8, out); }
    size_t icuToUtf8() const { return viaIcu(true); }
    size_t icuFromUtf8() const { return viaIcu(false); }
    // ICU straight between the code set and UTF-8 (its converters' direct
    // paths, without a UTF-16 pass where they have them).
    size_t viaIcu(bool toUtf8) const {
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n =
            toUtf8 ? ucnv_toAlgorithmic(UCNV_UTF8, icu, out.data(), int32_t(out.size()), bytes.data(),
                                        int32_t(bytes.size()), &err)
                   : ucnv_fromAlgorithmic(icu, UCNV_UTF8, out.data(), int32_t(out.size()), utf8.data(),
                                          int32_t(utf8.size()), &err);
        if (U_FAILURE(err)) fail(toUtf8 ? "ucnv_toAlgorithmic" : "ucnv_fromAlgorithmic");
        return size_t(n);
    }
};

// Cases are made when first measured, so that a filter makes only its own.
const Case& caseFor(size_t set, Mix mix) {
    static std::map<std::pair<size_t, Mix>, std::unique_ptr<Case>> made;
    auto& c = made[{set, mix}];
    if (!c) c = std::make_unique<Case>(codeSets()[set], mix);
    return *c;
}

// One direction of one case: to UTF-8 measured by the code-set bytes read,
// from UTF-8 by the UTF-8 bytes read.
void convert(benchmark::State& state, size_t set, Mix mix, bool toUtf8) {
    const Case& c = caseFor(set, mix);
    using Run = size_t (Case::*)() const;
    const Run ours = toUtf8 ? &Case::oursToUtf8 : &Case::oursFromUtf8;
    const Run viaIconv = toUtf8 ? &Case::iconvToUtf8 : &Case::iconvFromUtf8;
    const Run viaIcu = toUtf8 ? &Case::icuToUtf8 : &Case::icuFromUtf8;
    benchpair::roundsAmong(state, toUtf8 ? c.bytes.size() : c.utf8.size(),
                   {{"ours", [&] { return (c.*ours)(); }},
                    {"iconv", [&] { return (c.*viaIconv)(); }},
                    {"icu", [&] { return (c.*viaIcu)(); }}});
}

const bool registered = [] {
    const std::pair<Mix, const char*> mixes[] = {{Mix::Ascii, "ascii"}, {Mix::Mixed, "mixed"}, {Mix::Native, "native"}};
    for (size_t s = 0; s < codeSets().size(); ++s)
        for (auto [mix, name] : mixes) {
            const std::string label = codeSets()[s].label;
            for (bool toUtf8 : {true, false})
                benchmark::RegisterBenchmark((label + (toUtf8 ? "ToUtf8/" : "FromUtf8/") + name).c_str(), convert, s,
                                             mix, toUtf8)
                    ->UseManualTime()
                    ->Iterations(30)
                    ->Unit(benchmark::kMillisecond);
        }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
