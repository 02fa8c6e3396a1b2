// The printf engine against glibc's snprintf, and against the engine's own
// rules where it deliberately differs (rounding, NULL strings, widths).

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "builders.h"
#include "pov_cs.h"
#include "pov_internal.h"
#include "pov_print.h"
#include "printf_oracle.h"
#include "qamtest.h"

namespace {

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

// Formats with the engine into a bounded buffer.
template <typename... A>
std::string pov(int* result, const char* fmt, A... args) {
    char buf[1024];
    *result = pov_snprintf(nullptr, nullptr, buf, sizeof buf, fmt, args...);
    return *result < 0 ? std::string() : std::string(buf);
}

template <typename... A>
std::string glibc(int* result, const char* fmt, A... args) {
    char buf[1024];
    *result = std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// Same text and count as glibc.
template <typename... A>
void same(const std::string& fmt, A... args) {
    int want, got;
    std::string w = glibc(&want, fmt.c_str(), args...);
    std::string g = pov(&got, fmt.c_str(), args...);
    EXPECT_EQ(got, want) << "format " << fmt;
    EXPECT_EQ(g, w) << "format " << fmt;
}

// Every combination of flags, width, precision and conversion.
std::vector<std::string> formats(const std::vector<std::string>& flags, const std::vector<std::string>& widths,
                                 const std::vector<std::string>& precs, const std::vector<std::string>& convs) {
    std::vector<std::string> out;
    for (const auto& f : flags)
        for (const auto& w : widths)
            for (const auto& p : precs)
                for (const auto& c : convs) out.push_back("[%" + f + w + p + c + "]");
    return out;
}

const std::vector<std::string> kFlags = {"", "-", "+", " ", "#", "0", "-0", "+0", " 0", "#0", "-#", "'"};
const std::vector<std::string> kWidths = {"", "1", "9"};

TEST(PrintOracle, Integers) {
    const int ints[] = {0, 1, -1, 42, -42, 255, 1234567, INT_MAX, INT_MIN};
    for (const auto& fmt : formats(kFlags, kWidths, {"", ".0", ".1", ".5", ".12"}, {"d", "i", "u", "x", "X", "o"}))
        for (int v : ints) {
            // A zero precision and a zero value print nothing at all here,
            // where C still pads to the width or prints "0" for "%#o".
            if (v == 0 && fmt.find(".0") != std::string::npos) continue;
            same(fmt, v);
        }
}

TEST(PrintOracle, LengthModifiers) {
    const long long wide[] = {0, -1, 1LL << 40, LLONG_MIN, LLONG_MAX};
    for (const auto& fmt : formats({"", "-", "+", "#", "0"}, {"", "25"}, {"", ".3"}, {"lld", "llu", "llx", "Ld", "llo"}))
        for (long long v : wide) same(fmt, v);
    const int shorts[] = {0, -1, 70000, -32768, 65535};
    for (const auto& fmt : formats({"", "+", "#"}, {"", "8"}, {""}, {"hd", "hu", "hx", "ho"}))
        for (int v : shorts) same(fmt, v);
    // 'l' reads a long, 64 bits wide, as in C.
    const long longs[] = {0, -7, INT32_MAX, INT32_MIN, 5000000000L, -5000000000L, LONG_MAX, LONG_MIN};
    const std::vector<std::string> lengthL = {"ld", "li", "lu", "lx", "lX", "lo"};
    for (const auto& fmt : formats({"", "-", "+", "#", "0"}, {"", "22"}, {"", ".3"}, lengthL))
        for (long v : longs) same(fmt, v);
    same("%1$ld %2$lu %1$lx", 5000000000L, 18000000000000000000UL);
    same("%*ld|%-*.*lu", 12, -4294967296L, 14, 11, 4294967296UL);
    char buf[32];
    EXPECT_EQ(pov_sprintf(nullptr, nullptr, buf, "%ld", 5000000000L), 10);
    EXPECT_STREQ(buf, "5000000000");
}

// Decimal exponent of a value: the digits before the radix.
int decpt(double v) { return v == 0 ? 1 : int(std::floor(std::log10(std::fabs(v)))) + 1; }

TEST(PrintOracle, FloatingPoint) {
    const double values[] = {0.0, 1.0, -1.5, 0.1, 123.456, 1e-5, 1e10, 9.9999, 1234567.891, -0.000123,
                             1e300, 4.9e-324, 0.3333333333333333, 99.995};
    for (const auto& fmt : formats(kFlags, {"", "12"}, {"", ".0", ".1", ".3", ".10", ".17"}, {"e", "E", "f", "g", "G"}))
        for (double v : values) {
            // Fixed notation keeps 19 significant digits; past them it prints
            // zeros where glibc prints the exact binary expansion.
            size_t dot = fmt.find('.');
            int prec = dot == std::string::npos ? 6 : std::atoi(fmt.c_str() + dot + 1);
            if (fmt[fmt.size() - 2] == 'f' && decpt(v) + prec > 19) continue;
            same(fmt, v);
        }
    for (const char* fmt : {"%f", "%e", "%g", "%E", "%G", "%+f", "%010f", "%-8e|", "%#g"})
        for (double v : {HUGE_VAL, -HUGE_VAL, std::nan("")}) same(fmt, v);
    for (const char* fmt : {"%Lf", "%.18Le", "%Lg", "%.3Le"})
        for (long double v : {1.0L / 3, -2.5e-4000L}) same(fmt, v);
    for (const char* fmt : {"%.18Le", "%LG"}) same(fmt, 1e4000L);
}

// The digits of every floating conversion are those of the C library's
// qecvt_r, which scales a value by powers of ten in long double arithmetic
// before it rounds (so its last digits are not always the correctly rounded
// ones): "%.*Le" must show exactly them, for doubles of every exponent and
// for long doubles with a full mantissa.
TEST(PrintOracle, DigitsAreThoseOfQecvt) {
    std::mt19937_64 random(25);
    auto qecvt = [](long double v, int n) {
        char d[64];
        int decpt = 0, sign = 0;
        EXPECT_EQ(qecvt_r(v, n, &decpt, &sign, d, sizeof d), 0);
        std::string digits(d, std::min(std::strlen(d), size_t(n)));
        digits.resize(size_t(n), '0');
        const int exp10 = v == 0 ? 0 : decpt - 1;
        char tail[16];
        std::snprintf(tail, sizeof tail, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        return digits.substr(0, 1) + (n > 1 ? "." + digits.substr(1) : "") + tail;
    };
    int checked = 0;
    // Dyadic values end their expansion early, so their digits often meet
    // an exact tie, which rounds to even.
    for (int j = 1; j <= 12; ++j)
        for (int m = 1; m <= 300; m += 2)
            for (int n = 1; n <= 19; n += 3) {
                const long double v = std::ldexp(static_cast<long double>(m), -j);
                char format[16], got[64];
                std::snprintf(format, sizeof format, "%%.%dLe", n - 1);
                pov_snprintf(nullptr, nullptr, got, sizeof got, format, v);
                EXPECT_EQ(got, qecvt(v, n)) << m << "/2^" << j << " with " << n << " digits";
            }
    for (int i = 0; i < 60000; ++i) {
        long double v;
        if (i % 2 == 0) {
            const uint64_t bits = random();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            if (!std::isfinite(d)) continue;
            v = std::fabs(d);
        } else {
            const uint64_t mantissa = random() | (uint64_t(1) << 63);
            v = std::ldexp(static_cast<long double>(mantissa), int(random() % 32000) - 16063);
        }
        const int n = 1 + i % 19;
        char format[16];
        std::snprintf(format, sizeof format, "%%.%dLe", n - 1);
        char got[64];
        pov_snprintf(nullptr, nullptr, got, sizeof got, format, v);
        const std::string want = qecvt(v, n);
        if (got != want) {
            ADD_FAILURE() << std::hexfloat << v << " with " << n << " digits: " << got << ", qecvt_r " << want;
            break;
        }
        ++checked;
    }
    EXPECT_GT(checked, 45000);
}

// Fixed notation is the 19 digits of qecvt_r rounded half-up at the
// precision, whichever way the engine reaches them, at every precision up to
// 18, for long doubles and doubles.
TEST(PrintOracle, FixedNotationRoundsTheQecvtDigits) {
    int precision = 0, failures = 0;
    for (long double v : qamtest::fixedNotationValues(2525, 240000)) {
        precision = (precision + 1) % 19;
        const std::string want = qamtest::fixedFromDigits(qamtest::qecvtDigits(v), v == 0, precision);
        char got[512];
        pov_snprintf(nullptr, nullptr, got, sizeof got, "%.*Lf", precision, v);
        if (got != want && ++failures <= 5)
            ADD_FAILURE() << std::hexfloat << v << " at precision " << precision << ": " << got << ", want " << want;
        if (v != static_cast<long double>(static_cast<double>(v))) continue;
        pov_snprintf(nullptr, nullptr, got, sizeof got, "%.*f", precision, static_cast<double>(v));
        if (got != want && ++failures <= 5)
            ADD_FAILURE() << std::hexfloat << v << " as a double at precision " << precision << ": " << got;
    }
}

TEST(PrintOracle, StringsAndCharacters) {
    for (const auto& fmt : formats({"", "-"}, {"", "3", "10"}, {"", ".0", ".2", ".10"}, {"s"}))
        for (const char* v : {"", "abc", "h\xc3\xa9llo"}) same(fmt, v);
    for (const auto& fmt : formats({"", "-"}, {"", "1", "4"}, {""}, {"c"}))
        for (int v : {int('a'), int('Z'), 0xe9}) same(fmt, v);
    same("100%% sure");
    same("plain text, no conversion");
}

TEST(PrintOracle, PositionalArguments) {
    same("%2$s %1$s", "a", "b");
    same("%3$s|%1$d|%2$c", 7, 'x', "str");
    same("%2$*1$d|", 6, 42);
    same("%1$.*2$f", 3.14159, 2);
    same("%2$-*3$.*1$s|", 2, "abcdef", 5);
    same("%1$d %1$u %1$x", -1);
    same("%1$s and %1$s", "again");
    same("%*.*d", 8, 4, 42);
}

// Formats with the engine into an unbounded buffer.
template <typename... A>
std::string sp(int* result, const char* fmt, A... args) {
    char buf[256] = "untouched";
    *result = pov_sprintf(nullptr, nullptr, buf, fmt, args...);
    return buf;
}

TEST(PrintRules, OwnBehaviour) {
    struct Case {
        const char* fmt;
        double d;
        const char* want;
    };
    // Half-up rounding at the precision, on at most 19 significant digits.
    const Case floats[] = {
        {"%.0f", 2.5, "3"},        {"%.1f", 9.96, "10.0"},     {"%f", 0.5, "0.500000"},
        {"%.2f", 0.125, "0.13"},   {"%.0f", 0.5, "1"},         {"%.1f", 0.05, "0.1"},
        {"%e", 0, "0.000000e+00"}, {"%E", 12345.678, "1.234568E+04"},
        {"%g", 0.0001, "0.0001"},  {"%g", 0.00001, "1e-05"},   {"%g", 100000, "100000"},
        {"%g", 1000000, "1e+06"},  {"%#g", 1, "1.00000"},      {"%f", -0.0, "0.000000"},
        {"%.25f", 0.1, "0.1000000000000000056000000"},         {"%.22e", 1.0, "1.0000000000000000000000e+00"},
        {"%f", 1e22, "10000000000000000000000.000000"},       {"%e", 1e100, "1.000000e+100"},
    };
    for (const Case& c : floats) {
        int n;
        EXPECT_EQ(sp(&n, c.fmt, c.d), c.want) << c.fmt << " " << c.d;
        EXPECT_EQ(n, int(std::string(c.want).size()));
    }
    struct ICase {
        const char* fmt;
        int v;
        const char* want;
    };
    const ICase ints[] = {
        {"%d%%", 5, "5%"},     {"%5%%d", 1, "    %1"}, {"%y%d", 7, "%y7"},      {"%-5y%d", 7, "%-5y7"},
        {"%.0d", 0, ""},       {"%5.0d", 0, ""},       {"%#x", 255, "0xff"},    {"%#o", 8, "010"},
        {"%#x", 0, "0"},       {"%+d", 3, "+3"},       {"%+u", 3, "3"},         {"%05d", -42, "-0042"},
        {"%-5d|", 42, "42   |"}, {"abc%", 0, "abc%"},  {"%5", 0, "%5"},         {"%1$", 0, "%1$"},
        {"%*5d", 1, "%*5d"},   {"%.*", 0, "%.*"},      {"%hhd|%d", 9, "%hh"},
    };
    for (const ICase& c : ints) {
        int n;
        std::string got = sp(&n, c.fmt, c.v);
        if (std::string(c.fmt) == "%hhd|%d") {
            // "%hh" is no conversion: it prints as it stands and the
            // conversions after it still start at the first argument.
            EXPECT_EQ(got, "%hhd|9");
            continue;
        }
        EXPECT_EQ(got, c.want) << c.fmt;
        EXPECT_EQ(n, int(std::string(c.want).size())) << c.fmt;
    }
    int n;
    EXPECT_EQ(sp(&n, "%*d", -5, 42), "42");  // a negative width gives no fill
    EXPECT_EQ(sp(&n, "[%s]", static_cast<const char*>(nullptr)), "[]");
    EXPECT_EQ(sp(&n, "%.2s", "abcdef"), "ab");
    int local;
    char want[64];
    std::snprintf(want, sizeof want, "%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&local)));
    EXPECT_EQ(sp(&n, "%p", static_cast<void*>(&local)), want);
}

TEST(PrintRules, FormatErrors) {
    int ci = 0;
    long long big = 0;
    struct Case {
        const char* fmt;
        const char* why;
    };
    const Case errors[] = {
        {"abc%n", "%n writes to memory"},
        {"%1$s %3$s", "position 2 is referenced by no conversion"},
        {"%2$d", "position 1 is missing"},
        {"%5000$d", "position above the limit"},
        {"%99999999999d", "width above INT_MAX"},
        {"%.99999999999d", "precision above INT_MAX"},
        {"%1$d %1$s", "int and string on one position"},
        {"%1$*1$s", "width and string on one position"},
        {"%1$s %1$S", "narrow and wide string on one position"},
        {"%1$f %1$Lf", "double and long double on one position"},
        {"%1$d %1$lld", "32-bit and 64-bit on one position"},
        {"%1$d %1$ld", "int and long on one position"},
        {"%2147483647d%2147483647d", "output longer than INT_MAX"},
    };
    for (const Case& c : errors) {
        char buf[64] = "untouched";
        EXPECT_EQ(pov_snprintf(nullptr, nullptr, buf, sizeof buf, c.fmt, &ci, &big, &big), -1) << c.why;
    }
    char buf[64] = "untouched";
    EXPECT_EQ(pov_sprintf(nullptr, nullptr, buf, "abc%n", &ci), -1);
    EXPECT_STREQ(buf, "untouched");  // rejected before any output
    EXPECT_EQ(ci, 0);
    EXPECT_EQ(pov_sprintf(nullptr, nullptr, buf, nullptr), -1);
    EXPECT_EQ(pov_sprintf(nullptr, nullptr, nullptr, "x"), -1);
    EXPECT_EQ(pov_fprintf(nullptr, nullptr, nullptr, "x"), -1);
    // Shared positions of one fetch type are fine.
    EXPECT_EQ(pov_snprintf(nullptr, nullptr, buf, sizeof buf, "%1$s %1$p", "s") > 0, true);
    // The bound is counted past, as snprintf does, without writing past it.
    char small[4];
    EXPECT_EQ(pov_snprintf(nullptr, nullptr, small, sizeof small, "%2147483647d", 1), INT_MAX);
    EXPECT_STREQ(small, "   ");
}

// Formats wide arguments into UTF-8.
template <typename... A>
std::string u8(const char* fmt, A... args) {
    char buf[256] = "untouched";
    int n = pov_sprintf(utf8_cs, nullptr, buf, fmt, args...);
    return n < 0 ? "error" : buf;
}

TEST(PrintRules, WideArguments) {
    const pov_wchar_t e_euro[] = {0xe9, 0x20ac, 0};
    const pov_wchar_t lone[] = {'a', 0xd800, 0};
    const pov_wchar_t empty[] = {0};
    EXPECT_EQ(u8("%C|%lc", 0x20ac, 'A'), "\xe2\x82\xac|A");
    EXPECT_EQ(u8("%4C|", 'x'), "   x|");
    EXPECT_EQ(u8("[%C]", 0xd800), "[]");  // not convertible: nothing, output goes on
    EXPECT_EQ(u8("%S|%ls", e_euro, e_euro), "\xc3\xa9\xe2\x82\xac|\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(u8("%.2S|", e_euro), "\xc3\xa9|");  // whole characters within the precision
    EXPECT_EQ(u8("%-7S|", e_euro), "\xc3\xa9\xe2\x82\xac  |");
    EXPECT_EQ(u8("%3.0S|%-3S|", e_euro, empty), "   |   |");
    EXPECT_EQ(u8("%2S|", static_cast<const pov_wchar_t*>(nullptr)), "  |");
    EXPECT_EQ(u8("%S", lone), "error");
    // The byte copy substitutes what it cannot hold.
    char buf[32];
    EXPECT_EQ(pov_sprintf(os_cs, nullptr, buf, "%S|%C", e_euro, 0x20ac), 4);
    EXPECT_STREQ(buf, "\xe9?|?");
}

TEST(PrintRules, StreamTarget) {
    qamtest::TempTree tree;
    std::string path = tree / "out.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Longer than one 496-byte block, so the block is written out mid-way.
    EXPECT_EQ(pov_fprintf(nullptr, nullptr, f, "%2$s%1$1000d|", 7, "head:"), 1006);
    std::fclose(f);
    std::string text = qamtest::readFile(path);
    EXPECT_EQ(text, "head:" + std::string(999, ' ') + "7|");

    FILE* full = std::fopen("/dev/full", "w");
    if (full) {
        std::setvbuf(full, nullptr, _IONBF, 0);
        EXPECT_EQ(pov_fprintf(nullptr, nullptr, full, "%600d", 1), -1);
        std::fclose(full);
    }
}

TEST(PrintRules, ManyThreadsAtOnce) {
    auto work = [](bool* ok) {
        for (int i = 0; i < 2000; ++i) {
            double v = i * 1.125 + 0.001;
            char want[64], got[64];
            std::snprintf(want, sizeof want, "%.3e %g %10.4f %s", v, v, v, "x");
            pov_snprintf(nullptr, nullptr, got, sizeof got, "%.3e %g %10.4f %s", v, v, v, "x");
            if (std::string(want) != got) *ok = false;
        }
    };
    bool ok[4] = {true, true, true, true};
    std::vector<std::thread> threads;
    for (bool& b : ok) threads.emplace_back(work, &b);
    for (auto& t : threads) t.join();
    for (bool b : ok) EXPECT_TRUE(b);
}

// A locale with ',' as radix and '.' between groups of three, compiled into
// the test's own tree.
TEST(PrintRules, LocaleGroupingAndRadix) {
    {
        qamtest::LocaleTree locales;
        const qamtest::ScopedLocale all(LC_ALL, locales.build("de_DE"));
        same("%'d", 1234567);
        same("%'d", -1234);
        same("%'u", 999u);
        same("%'.2f", 1234567.891);
        same("%'.10g", 1234567.891);
        same("%.3e", 2.5);
        same("%'12d|", 1234567);
    }
    int n;
    EXPECT_EQ(sp(&n, "%'d", 1234567), "1234567");
}

// Argument I of a long sequential format: an int, a text and an unsigned
// in turn, matching the directives of longFormat.
template <size_t I>
auto longArgument() {
    if constexpr (I % 3 == 0) {
        return static_cast<int>(I * 7919 % 100000) - 50000;
    } else if constexpr (I % 3 == 1) {
        return "word";
    } else {
        return static_cast<unsigned>(I * 104729);
    }
}

// n directives of the given width, sequential or by position (positions 1
// to 3 over and over).
std::string longFormat(size_t n, int width, bool positional) {
    std::string f;
    const std::string w = width ? std::to_string(width) : "";
    for (size_t i = 0; i < n; ++i) {
        f += positional ? "%" + std::to_string(i % 3 + 1) + "$" + w : "%" + w;
        f += i % 3 == 0 ? "d" : i % 3 == 1 ? "s" : "x";
        f += " -- ";
    }
    return f;
}

// The engine and glibc on one long format; the engine's text, or "" when
// they differ (reported).
template <size_t N, size_t... I>
void sameLong(int width, bool positional, const std::string& tail, std::index_sequence<I...>) {
    const std::string f = longFormat(N, width, positional) + tail;
    std::vector<char> want(200000), got(200000, 'Z');
    int w, g;
    if (positional) {
        w = std::snprintf(want.data(), want.size(), f.c_str(), longArgument<0>(), longArgument<1>(), longArgument<2>());
        g = pov_snprintf(nullptr, nullptr, got.data(), got.size(), f.c_str(), longArgument<0>(), longArgument<1>(),
                         longArgument<2>());
    } else {
        w = std::snprintf(want.data(), want.size(), f.c_str(), longArgument<I>()...);
        g = pov_snprintf(nullptr, nullptr, got.data(), got.size(), f.c_str(), longArgument<I>()...);
    }
    EXPECT_EQ(g, w) << N << " directives of width " << width << (positional ? ", by position" : "");
    EXPECT_EQ(std::string(got.data()), std::string(want.data()));
}

// Formats of many directives and long outputs, against glibc: sequential
// ones that fit the engine's block on the stack, that need its heap and that
// pass its whole staging area (64 KiB), positional ones within and past what
// the first walk keeps of a format. A fault at the very end of a long format
// still leaves the buffer untouched.
TEST(PrintRules, LongFormats) {
    for (bool positional : {false, true}) {
        sameLong<20>(0, positional, "|", std::make_index_sequence<20>());
        sameLong<40>(25, positional, "|", std::make_index_sequence<40>());
        sameLong<300>(300, positional, "|%%", std::make_index_sequence<300>());
    }
    const std::string f = longFormat(300, 300, false) + "%n";
    char buf[16] = "untouched";
    int count = 0;
    auto fault = [&]<size_t... I>(std::index_sequence<I...>) {
        return pov_sprintf(nullptr, nullptr, buf, f.c_str(), longArgument<I>()..., &count);
    };
    EXPECT_EQ(fault(std::make_index_sequence<300>()), -1);
    EXPECT_STREQ(buf, "untouched");
}

// What a format reads, as the engine itself parses it, before any argument.
TEST(PrintRules, FormatArguments) {
    struct Case {
        const char* format;
        int count;
        const char* kinds;
    };
    const Case cases[] = {
        {"plain text", 0, ""},
        {"100%% sure", 0, ""},
        {"%1$s has %2$d files", 2, "si"},
        {"%2$s before %1$d", 2, "is"},
        {"%d %s %f %Lf %lld %c %ls %hd %ld", 9, "isfFjiSil"},
        {"%*3$.*4$d|%s", 4, "isii"},
        {"%1$p %1$s", 1, "s"},
        {"%WINDIR% does", -1, ""},  // %W begins no conversion
        {"ends with %", -1, ""},
        {"%2$s alone", -1, ""},       // position 1 is never read
        {"%1$s %1$d", -1, ""},        // one position, two fetch kinds
        {"%n", -1, ""},
    };
    for (const Case& c : cases) {
        char kinds[16] = "unset";
        EXPECT_EQ(pov_format_args(c.format, kinds, sizeof kinds), c.count) << c.format;
        if (c.count >= 0) {
            EXPECT_STREQ(kinds, c.kinds) << c.format;
        }
    }
    EXPECT_EQ(pov_format_args(nullptr, nullptr, 0), -1);
    char two[2];
    EXPECT_EQ(pov_format_args("%s %d", two, sizeof two), 2);  // cut, still counted
    EXPECT_STREQ(two, "s");
}

}  // namespace
