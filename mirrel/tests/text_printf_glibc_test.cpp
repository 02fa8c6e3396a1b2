// The printf engine against glibc's snprintf over flags, widths, precisions
// and conversions, in the cases where both define the same output.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cxprintf.h"
#include "printf_oracle.h"

namespace {

struct Buff {
    CxStringBuff b{};
    ~Buff() { CxStringBuffDiscard(&b); }
    std::string text() const { return b.data == nullptr ? std::string() : std::string(b.data, b.length); }
};

template <typename... Args>
std::string ours(const char* format, Args... args) {
    Buff b;
    const int n = CxStringBuffPrintf(nullptr, &b.b, format, args...);
    EXPECT_EQ(n, b.b.length) << format;
    return b.text();
}

template <typename... Args>
std::string glibc(const char* format, Args... args) {
    char out[512];
    const int n = snprintf(out, sizeof out, format, args...);
    return std::string(out, static_cast<size_t>(n < 0 ? 0 : n));
}

// Every combination of these flags, widths and precisions with a conversion.
// A precision written as ".0" is a format error in this engine and a bare
// "." leaves it unset, so the precisions start at 1.
std::vector<std::string> directives(const char* conversion) {
    static const char* const kFlags[] = {"", "-", "0", "+", " ", "#", "-+", "0+", "0 ", "#0", "-#", "+ ", "-0"};
    static const char* const kWidths[] = {"", "1", "6", "13"};
    static const char* const kPrecisions[] = {"", ".1", ".3", ".12"};
    std::vector<std::string> out;
    for (const char* f : kFlags)
        for (const char* w : kWidths)
            for (const char* p : kPrecisions) out.push_back(std::string("[%") + f + w + p + conversion + "]");
    return out;
}

TEST(TextPrintfGlibc, Integers) {
    const int values[] = {0, 1, -1, 7, 42, -42, 255, 4096, 123456789, INT_MAX, INT_MIN};
    for (const char* conv : {"d", "i", "o", "u", "x", "X"}) {
        for (const std::string& directive : directives(conv)) {
            for (int v : values) {
                EXPECT_EQ(ours(directive.c_str(), v), glibc(directive.c_str(), v)) << directive << " of " << v;
            }
        }
    }
}

TEST(TextPrintfGlibc, LengthModifiersWithinRange) {
    // Values that the length does not narrow print the same in both.
    EXPECT_EQ(ours("%lld|%llu|%llx", -9000000000LL, 18000000000000000000ULL, 0xFEDCBA9876543210ULL),
              glibc("%lld|%llu|%llx", -9000000000LL, 18000000000000000000ULL, 0xFEDCBA9876543210ULL));
    EXPECT_EQ(ours("%jd|%ju", INT64_MIN, UINT64_MAX), glibc("%jd|%ju", static_cast<intmax_t>(INT64_MIN),
                                                          static_cast<uintmax_t>(UINT64_MAX)));
    EXPECT_EQ(ours("%zu|%zd|%zx", size_t{5000000000}, ssize_t{-5000000000}, size_t{0xABCDEF012}),
              glibc("%zu|%zd|%zx", size_t{5000000000}, ssize_t{-5000000000}, size_t{0xABCDEF012}));
    EXPECT_EQ(ours("%td", ptrdiff_t{-7000000000}), glibc("%td", ptrdiff_t{-7000000000}));
    EXPECT_EQ(ours("%hd|%hu|%hhd|%hhx", -300, 300, -5, 0x7F), glibc("%hd|%hu|%hhd|%hhx", -300, 300, -5, 0x7F));
    EXPECT_EQ(ours("%ld|%lu|%lx", 2000000000L, 4000000000UL, 0xFFFFFFFFUL),
              glibc("%ld|%lu|%lx", 2000000000L, 4000000000UL, 0xFFFFFFFFUL));
    EXPECT_EQ(ours("%ld|%lu|%lx|%lo", LONG_MIN, ULONG_MAX, 0xFEDCBA9876543210UL, 5000000000UL),
              glibc("%ld|%lu|%lx|%lo", LONG_MIN, ULONG_MAX, 0xFEDCBA9876543210UL, 5000000000UL));
    EXPECT_EQ(ours("%Lf|%Le|%Lg", 1.25L, 1.25L, 1.25L), glibc("%Lf|%Le|%Lg", 1.25L, 1.25L, 1.25L));
}

TEST(TextPrintfGlibc, Floating) {
    // No exact binary ties at the rounding places, fewer than 19 significant
    // digits in fixed output: there both round the same.
    const double values[] = {0.0,    2.5e-7,   0.5,     1.0,      -1.5,    3.14159265358979,
                             0.1,    2.0 / 3,  1e-5,    0.0001,   1e10,    123456.789,
                             -9.96,  99999.95, 1e-300,  6.02e23,  1e100,   DBL_MAX,
                             DBL_MIN, 0.009,   1234567.0, 100000.0, 1000000.0, 9.9999995};
    for (const char* conv : {"e", "E", "g", "G"}) {
        for (const std::string& directive : directives(conv)) {
            for (double v : values)
                EXPECT_EQ(ours(directive.c_str(), v), glibc(directive.c_str(), v)) << directive << " of " << v;
        }
    }
    // Fixed notation prints digits past the 19th as 0, so only values whose
    // integer part has fewer than 19 digits take part.
    for (const char* conv : {"f", "F"}) {
        for (const std::string& directive : directives(conv)) {
            for (double v : values) {
                if (v > 1e18 || v < -1e18) continue;
                EXPECT_EQ(ours(directive.c_str(), v), glibc(directive.c_str(), v)) << directive << " of " << v;
            }
        }
    }
}

// Doubles of every exponent, exact binary ties (small dyadic values) among
// them, at every precision up to 18: the engine's correctly rounded digits
// are glibc's in exponent form.
TEST(TextPrintfGlibc, DigitsOfRandomDoubles) {
    std::mt19937_64 random(25);
    std::vector<double> values;
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
        values.push_back(std::ldexp(1.0 + double(random() >> 12) * 0x1p-52, int(random() % 160) - 80));
    }
    for (int m = 1; m < 400; m += 3) values.push_back(std::ldexp(double(m), -int(m % 12)));
    int precision = 0;
    for (double v : values) {
        precision = precision % 18 + 1;
        const std::string f = "%." + std::to_string(precision) + "e";
        const std::string got = ours(f.c_str(), v);
        if (got != glibc(f.c_str(), v)) {
            ADD_FAILURE() << f << " of " << std::hexfloat << v << ": " << got << ", glibc " << glibc(f.c_str(), v);
            break;
        }
    }
}

// Fixed notation rounds the engine's 19 digits half-up at the precision
// (correctly rounded ones for a double, those of qecvt_r for a long double
// beyond a double), whichever way it reaches them: near ties and far from
// them, at every precision up to 18.
TEST(TextPrintfGlibc, FixedNotationRoundsNineteenDigits) {
    int precision = 0, failures = 0;
    for (long double v : qamtest::fixedNotationValues(2526, 240000)) {
        precision = (precision + 1) % 19;
        const bool isDouble = v == static_cast<long double>(static_cast<double>(v));
        const qamtest::SignificantDigits digits = isDouble ? qamtest::roundedDigits(v) : qamtest::qecvtDigits(v);
        const std::string want = qamtest::fixedFromDigits(digits, v == 0, precision);
        const std::string got = isDouble ? ours("%.*f", precision, static_cast<double>(v)) : ours("%.*Lf", precision, v);
        if (got != want && ++failures <= 5)
            ADD_FAILURE() << std::hexfloat << v << " at precision " << precision << ": " << got << ", want " << want;
    }
}

TEST(TextPrintfGlibc, Exponents) {
    for (double v : {1e5, 1e99, 1e100, 1e-99, 1e-100, 1e308, 4.9e-324, 1.5e-310}) {
        for (const char* f : {"%e", "%.3E", "%g", "%#.2g", "%.18e", "%20.10e"})
            EXPECT_EQ(ours(f, v), glibc(f, v)) << f << " of " << v;
    }
}

TEST(TextPrintfGlibc, StringsAndCharacters) {
    const char* texts[] = {"", "a", "ab", "hello world", "caf\xC3\xA9"};
    for (const char* conv : {"s"}) {
        for (const std::string& directive : directives(conv)) {
            if (directive.find('#') != std::string::npos || directive.find('+') != std::string::npos ||
                directive.find(' ') != std::string::npos || directive.find('0') == 2)
                continue;  // flags that C leaves undefined for %s
            for (const char* t : texts) EXPECT_EQ(ours(directive.c_str(), t), glibc(directive.c_str(), t)) << directive;
        }
    }
    for (const char* f : {"%c", "%5c", "%-5c|", "%1c"})
        for (int ch : {int{'x'}, int{' '}, 0xE9}) EXPECT_EQ(ours(f, ch), glibc(f, ch)) << f;
    EXPECT_EQ(ours("%c%c%c", 'a', 'b', 'c'), "abc");
}

TEST(TextPrintfGlibc, StarWidthAndPrecision) {
    for (int w : {0, 1, 5, 20, -5})
        for (int p : {1, 2, 6, 15}) {
            EXPECT_EQ(ours("[%*.*d]", w, p, 42), glibc("[%*.*d]", w < 0 ? 0 : w, p, 42)) << w << "." << p;
            EXPECT_EQ(ours("[%*.*f]", w, p, 2.5), glibc("[%*.*f]", w < 0 ? 0 : w, p, 2.5)) << w << "." << p;
            EXPECT_EQ(ours("[%-*.*s]", w, p, "abcdefgh"), glibc("[%-*.*s]", w < 0 ? 0 : w, p, "abcdefgh"));
        }
}

TEST(TextPrintfGlibc, PositionalArguments) {
    EXPECT_EQ(ours("%2$s %1$s", "a", "b"), glibc("%2$s %1$s", "a", "b"));
    EXPECT_EQ(ours("%3$d-%1$s-%2$.2f-%3$05d", "x", 1.005, 7), glibc("%3$d-%1$s-%2$.2f-%3$05d", "x", 1.005, 7));
    EXPECT_EQ(ours("%1$*2$d|%1$-*2$d|", 42, 6), glibc("%1$*2$d|%1$-*2$d|", 42, 6));
    EXPECT_EQ(ours("%1$.*2$f %3$s", 3.14159, 3, "pi"), glibc("%1$.*2$f %3$s", 3.14159, 3, "pi"));
    EXPECT_EQ(ours("%2$*1$.*3$s|", 8, "abcdef", 3), glibc("%2$*1$.*3$s|", 8, "abcdef", 3));
    EXPECT_EQ(ours("%%%1$d%%", 5), glibc("%%%1$d%%", 5));
}

// Formats of more pieces than the engine keeps at once (the rest is parsed
// again as it is emitted), sequential and positional, beside glibc; the
// phases driven one by one give the same text.
TEST(TextPrintfGlibc, LongFormats) {
    std::string sequential, positional;
    for (int i = 0; i < 40; ++i) {
        sequential += i % 2 == 0 ? "[%5d]" : "%-3s|";
        positional += i % 2 == 0 ? "[%1$5d]" : "%2$-3s|";
    }
    auto twenty = [](const std::string& f, auto print) {
        return print(f.c_str(), 1, "a", 2, "b", 3, "c", 4, "d", 5, "e", 6, "f", 7, "g", 8, "h", 9, "i", 10, "j", 11,
                     "k", 12, "l", 13, "m", 14, "n", 15, "o", 16, "p", 17, "q", 18, "r", 19, "s", 20, "t");
    };
    const auto viaOurs = [](const char* f, auto... args) { return ours(f, args...); };
    const auto viaGlibc = [](const char* f, auto... args) { return glibc(f, args...); };
    EXPECT_EQ(twenty(sequential, viaOurs), twenty(sequential, viaGlibc));
    EXPECT_EQ(ours(positional.c_str(), 77, "xy"), glibc(positional.c_str(), 77, "xy"));

    CxPrintfFmtList fmt{};
    CxPrintfArgList args{};
    ASSERT_EQ(CxPrintfProcessFmts(positional.c_str(), &fmt, &args), 0);
    ASSERT_EQ(args.count, 2);
    args.items[0].value.i = 77;
    args.items[1].value.p = "xy";
    Buff phased;
    char error = 0;
    cxPrintfEmitAll(nullptr, &phased.b, &fmt, &args, &error);
    cxPrintfDiscardLists(&fmt, &args);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(phased.text(), ours(positional.c_str(), 77, "xy"));
}

// Random long sequential formats of mixed conversions, texts and "%%" beside
// glibc, called directly and through the phases one by one. Even positions
// are ints, odd ones texts, so each directive is drawn for its position.
TEST(TextPrintfGlibc, RandomLongSequentialFormats) {
    static const char* const kIntDirectives[] = {"%d", "%i", "%5d", "%-4d", "%x", "%u", "%+d", "%03d", "%o", "%X"};
    static const char* const kTextDirectives[] = {"%s", "%.2s", "%8s", "%-6s", "%1s"};
    static const char* const kTexts[] = {"", " x ", "%%", "=", "long text between directives ", "%%%%"};
    std::mt19937 random(25);
    const auto print = [](auto how, const std::string& f) {
        return how(f.c_str(), 0, "a", -1, "bc", 42, "", INT_MIN, "def", INT_MAX, "ghij", 7, "k", -99, "lmnop", 1000,
                   "q", 65535, "rs", -32768, "tuv", 5, "w", 123456, "xyz", -7, "0", 31, "%d", 8, "end", 10, "z",
                   11, "y", 12, "x", 13, "w", 14, "v", 15, "u", 16, "t", 17, "s", 18, "r", 19, "q", 20, "p");
    };
    constexpr int kValues = 48;
    const auto viaOurs = [](const char* f, auto... args) { return ours(f, args...); };
    const auto viaGlibc = [](const char* f, auto... args) {
        std::vector<char> out(16384);
        const int n = snprintf(out.data(), out.size(), f, args...);
        return std::string(out.data(), static_cast<size_t>(n < 0 ? 0 : n));
    };
    // The same values through the phases: parsed, filled by position, emitted.
    const auto phased = [&print](const std::string& f) {
        std::vector<CxPrintfValue> values;
        print([&values](const char*, auto... args) {
            (values.push_back([](auto v) {
                CxPrintfValue value{};
                if constexpr (std::is_same_v<decltype(v), int>)
                    value.i = v;
                else
                    value.p = v;
                return value;
            }(args)), ...);
            return 0;
        }, f);
        CxPrintfFmtList fmt{};
        CxPrintfArgList args{};
        Buff out;
        char error = CxPrintfProcessFmts(f.c_str(), &fmt, &args);
        // An unsigned conversion's slot holds its value zero-extended.
        for (int64_t i = 0; error == 0 && i < args.count; ++i) {
            CxPrintfArg& arg = args.items[i];
            arg.value = values[static_cast<size_t>(i)];
            if (arg.type != CX_PRINTF_ARG_INT && arg.type != CX_PRINTF_ARG_STRING)
                arg.value.i = static_cast<uint32_t>(arg.value.i);
        }
        if (error == 0) cxPrintfEmitAll(nullptr, &out.b, &fmt, &args, &error);
        cxPrintfDiscardLists(&fmt, &args);
        EXPECT_EQ(error, 0) << f;
        return out.text();
    };
    for (int round = 0; round < 200; ++round) {
        const int directives = 1 + static_cast<int>(random() % kValues);
        std::string f;
        for (int i = 0; i < directives; ++i) {
            f += kTexts[random() % std::size(kTexts)];
            f += i % 2 == 0 ? kIntDirectives[random() % std::size(kIntDirectives)]
                            : kTextDirectives[random() % std::size(kTextDirectives)];
        }
        const std::string expected = print(viaGlibc, f);
        EXPECT_EQ(print(viaOurs, f), expected) << f;
        EXPECT_EQ(phased(f), expected) << f;
    }
}

}  // namespace
