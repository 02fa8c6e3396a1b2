// The printf engine where it is its own reference: the cases where it
// differs from glibc, positions and '*n$', the phases driven one by one,
// argument type checks, bounds, wide conversions and thousands grouping.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cxprintf.h"
#include "builders.h"
#include "pov_cs.h"
#include "qamtest.h"

namespace {

// Frees the buffer in the destructor, so a failed ASSERT that returns early still releases it. The
// text is built from data and length, not up to the first zero byte, and an untouched buffer with
// null data reads as an empty string.
struct Buff {
    CxStringBuff b{};
    ~Buff() { CxStringBuffDiscard(&b); }
    std::string text() const { return b.data == nullptr ? std::string() : std::string(b.data, b.length); }
};

// The text appended and the count returned, for one call.
struct Out {
    std::string text;
    int count;
    bool operator==(const Out&) const = default;
};

// Lets a failed comparison of two results print the text and count instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Out& o) { return os << '"' << o.text << "\" (" << o.count << ')'; }

// Formats into a fresh buffer, so the text holds nothing but this call's output. Arguments are
// taken by value, which turns string literals and arrays into the pointers that a
// variable-argument call expects. When output stops early, the text keeps what was written before
// that point and the count covers just that part.
template <typename... Args>
Out run(const char* format, Args... args) {
    Buff b;
    const int n = CxStringBuffPrintf(utf8_cs, &b.b, format, args...);
    return {b.text(), n};
}

// For cases where the count adds nothing to the check. A format error and a conversion that
// rightly prints nothing both give an empty string here, so cases that must tell them apart use
// run().
template <typename... Args>
std::string ours(const char* format, Args... args) {
    return run(format, args...).text;
}

// Flags, widths, precisions and rounding of each conversion family.
TEST(TextPrintf, BasicCases) {
    EXPECT_EQ(ours("%-5d|", 42), "42   |");
    EXPECT_EQ(ours("%05d", -42), "-0042");
    EXPECT_EQ(ours("%+d", 5), "+5");
    EXPECT_EQ(ours("%#o", 8), "010");
    EXPECT_EQ(ours("%#x", 255), "0xff");
    // The '#' prefix is left out for the value 0, unlike the 255 above.
    EXPECT_EQ(ours("%#x", 0), "0");
    EXPECT_EQ(ours("%i|%u", -3, 3u), "-3|3");
    EXPECT_EQ(ours("%f", 0.5), "0.500000");
    EXPECT_EQ(ours("%.2f", 0.009), "0.01");
    EXPECT_EQ(ours("%.1f", 0.009), "0.0");
    // Rounding 9.96 to one decimal carries through the 9s into a new integer digit, giving 10.0.
    EXPECT_EQ(ours("%.1f", 9.96), "10.0");
    EXPECT_EQ(ours("%.25f", 0.5), "0.5" + std::string(24, '0'));
    EXPECT_EQ(ours("%e", 0.0), "0.000000e+00");
    EXPECT_EQ(ours("%e", 12345.678), "1.234568e+04");
    EXPECT_EQ(ours("%g", 0.0001), "0.0001");
    // The decimal exponent -5 is below -4, so %g changes to the exponent form; 0.0001 with
    // exponent -4 stays fixed.
    EXPECT_EQ(ours("%g", 0.00001), "1e-05");
    EXPECT_EQ(ours("%g", 100000.0), "100000");
    // Exponent 6 reaches the default precision of 6 and selects the exponent form, while 100000
    // with exponent 5 stays fixed.
    EXPECT_EQ(ours("%g", 1000000.0), "1e+06");
    EXPECT_EQ(ours("%5s", "ab"), "   ab");
    EXPECT_EQ(ours("%.1s", "ab"), "a");
    EXPECT_EQ(ours("%2$s %1$s", "a", "b"), "b a");
    EXPECT_EQ(ours("%e", 1e100), "1.000000e+100");
    // The value lies below the range of a double, so a path that narrowed the long double would
    // print zero. It also shows an exponent of four digits.
    EXPECT_EQ(ours("%LE", 1e-1000L), "1.000000E-1000");
}

// Where the engine deliberately differs from glibc.
TEST(TextPrintf, DifferencesFromGlibc) {
    // Gives %n a valid address, though the expected result is that output ends there.
    int dummy = 0;
    // The calls run while the table is being initialised, so each result is already stored when
    // the loop compares it. As an example, glibc would narrow 70000 to 4464 for %hd and 300 to 44
    // for %hhd, while here both stay whole. For 1e23 the first 19 digits are printed and the other
    // four integer digits become 0.
    const struct {
        Out got;
        Out want;
        const char* why;
    } cases[] = {
        {run("%hd|%hhd|%hu", 70000, 300, 70000), {"70000|300|70000", 15}, "no narrowing by h, hh"},
        {run("[%.d]", 0), {"[0]", 3}, "a bare '.' leaves the precision unset"},
        {run("%.f", 2.5), {"2.500000", 8}, "a bare '.' leaves the precision unset"},
        {run("%.0d", 0), {"", 0}, "a precision with a leading zero is a format error"},
        {run("%.05f", 1.0), {"", 0}, "a precision with a leading zero is a format error"},
        {run("[%*.*d]", 5, 0, 0), {"[]", 2}, "precision 0 and value 0: not even padding"},
        {run("[%#.*o]", 0, 0), {"[]", 2}, "precision 0 and value 0 with '#'"},
        {run("%.*f", 0, 0.5), {"1", 1}, "5 or more rounds up, ties included"},
        {run("%.*f", 1, 0.25), {"0.3", 3}, "5 or more rounds up, ties included"},
        {run("%.2f", 0.125), {"0.13", 4}, "5 or more rounds up, ties included"},
        {run("%f", 1e23), {"99999999999999991610000.000000", 30}, "19 significant digits, then 0"},
        {run("%.3e", -0.0), {"0.000e+00", 9}, "-0.0 is not negative"},
        {run("[%*d]", -5, 42), {"[42]", 4}, "a negative '*' width pads nothing"},
        {run("%p", reinterpret_cast<void*>(0x1234)), {"1234", 4}, "%p is %x of the pointer"},
        {run("%#p", reinterpret_cast<void*>(0x1234)), {"0x1234", 6}, "%#p has the prefix"},
        {run("%p", static_cast<void*>(nullptr)), {"0", 1}, "%p of NULL"},
        {run("%p", reinterpret_cast<void*>(0xFEDCBA9876543210ULL)), {"fedcba9876543210", 16}, "whole pointer"},
        {run("%016p", reinterpret_cast<void*>(0xABCULL)), {"0000000000000abc", 16}, "%p pads like %x"},
        {run("%ld|%lx", 0x100000005L, 0xF00000001UL), {"4294967301|f00000001", 20}, "a long is a long"},
        {run("%I64d|%qd|%I64x", -5000000000LL, 6000000000LL, 0x123456789ULL),
         {"-5000000000|6000000000|123456789", 32}, "I64 and q are 64-bit"},
        {run("%Zd", size_t{7}), {"7", 1}, "Z is z"},
        {run("ab%n", &dummy), {"ab", 2}, "%n stops output"},
        {run("ab%acd", 1.0), {"ab", 2}, "%a stops output"},
        {run("ab%+6A", 1.0), {"ab     +", 8}, "%A stops after sign and padding"},
        {run("%05f|%-5e|%F|%E", INFINITY, -INFINITY, INFINITY, NAN), {"  inf|-inf |INF|NAN", 19}, "non-finite"},
        {run("x%sy", static_cast<const char*>(nullptr)), {"x", 1}, "NULL string stops output"},
        {run("%05s|%-05c|", "ab", 'z'), {"   ab|z    |", 12}, "the '0' flag does not pad text"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.why;
}

// The whole format is checked before output begins, so even the literal "abc" in front of a lone
// '%' must not reach the buffer. The prior "keep" shows that a failed call leaves existing text
// alone. The list covers cut-off conversions, unknown letters, position 0, digits after '*'
// without '$', and numbers just past their bounds.
TEST(TextPrintf, FormatErrorsAppendNothing) {
    for (const char* bad : {"%", "abc%", "%I32d", "%k", "%5", "%-", "%.", "%hhh", "%1$", "%0$d", "%*5d",
                            "%lL", "%4097$d", "%16385d", "%.16385f", "%*4097$d", "%.*4097$d"}) {
        Buff b;
        ASSERT_EQ(CxStringBuffAppendStr(&b.b, "keep"), 1);
        // The spare integers serve any bad format that would otherwise get as far as reading an
        // argument.
        EXPECT_EQ(CxStringBuffPrintf(nullptr, &b.b, bad, 1, 2, 3), 0) << bad;
        EXPECT_EQ(b.text(), "keep") << bad;
    }
    // The bounds themselves are accepted.
    EXPECT_EQ(run("%16384d", 1).count, 16384);
    // One integer digit, the decimal point and 16384 decimals make 16386.
    EXPECT_EQ(run("%.16384f", 1.0).count, 16386);
}

TEST(TextPrintf, PositionsAndStars) {
    EXPECT_EQ(ours("%1$d %1$d", 5), "5 5");
    EXPECT_EQ(ours("%2$s %d", 5, "x"), "x 5");  // sequential counts from 0
    // A conversion with a position does not move the sequential counter, so the plain %d still
    // reads the first argument.
    EXPECT_EQ(ours("%1$d %d", 5), "5 5");
    // The value is argument 1, the width argument 2 and the precision argument 3. Precision 3
    // makes 7 into 007, then width 6 adds three spaces.
    EXPECT_EQ(ours("[%1$*2$.*3$d]", 7, 6, 3), "[   007]");
    EXPECT_EQ(ours("[%2$*1$s][%2$-*1$s]", 4, "ab"), "[  ab][ab  ]");
    // Each '*' takes its argument before the value does, so the pairs are 3 with 1 and -3 with 2.
    // The negative width adds no padding, where glibc would left-align the 2 in three columns.
    EXPECT_EQ(ours("[%*d][%*d]", 3, 1, -3, 2), "[  1][2]");
    // Variable arguments can be stepped over only when their types are known, so nothing before
    // the tenth can be skipped and the string is never reached.
    EXPECT_EQ(ours("%10$s", 1, 2, 3, 4, 5, 6, 7, 8, 9, "ten"), "");  // 0..8 have no type
    // A position that no conversion uses stops collecting: nothing at all.
    Buff b;
    EXPECT_EQ(CxStringBuffPrintf(nullptr, &b.b, "x%2$s", "a", "b"), 0);
    // Null data proves that the literal 'x' was not written either: arguments are collected before
    // any output. A bad '*' value, by contrast, is found while emitting and leaves the earlier
    // text in place.
    EXPECT_EQ(b.b.data, nullptr);
    // '*' beyond the bound from an argument stops emitting.
    EXPECT_EQ(run("a%*db", 100000, 1), (Out{"a", 1}));
    EXPECT_EQ(run("a%.*sb", 100000, "x"), (Out{"a", 1}));
    EXPECT_EQ(run("a%.*sb", -1, "xyz"), (Out{"axyzb", 5}));  // negative precision: unset
}

// Runs parsing, value filling and emission as separate steps. Parsing fills both lists and sets
// the type of each argument slot, the caller then stores values of those types, and emission reads
// both lists without changing them, so they can be emitted twice. The lists are discarded at the
// end.
TEST(TextPrintf, PhasesDrivenByTheCaller) {
    const char* format = "a%d%%b%s%*.*f%5$+.2Lf";
    CxPrintfFmtList fmt{};
    CxPrintfArgList args{};
    ASSERT_EQ(CxPrintfProcessFmts(format, &fmt, &args), 0);
    // The seven items are "a", %d, the '%' of "%%", "b", %s, %*.*f and %5$+.2Lf.
    ASSERT_EQ(fmt.count, 7);
    EXPECT_EQ(fmt.items[0].isText, 1);
    // Text items point into the format string and are not copies, so the format must outlive the
    // list.
    EXPECT_EQ(fmt.items[0].text, format);
    EXPECT_EQ(fmt.items[0].textLength, 1u);
    EXPECT_EQ(fmt.items[1].conversion, 'd');
    EXPECT_EQ(fmt.items[2].text, format + 4);  // the second '%' of "%%"
    // Indexes count from 0. %d and %s take 0 and 1, so the width is 2, the precision 3 and the
    // value 4; %5$ names that same slot 4.
    EXPECT_EQ(fmt.items[5].widthArgIndex, 2);
    EXPECT_EQ(fmt.items[5].precisionArgIndex, 3);
    EXPECT_EQ(fmt.items[5].argIndex, 4);
    EXPECT_EQ(fmt.items[6].argIndex, 4);
    EXPECT_EQ(fmt.items[6].flags, CX_PRINTF_FLAG_PLUS);
    EXPECT_EQ(fmt.items[6].lengthModifier, CX_PRINTF_LEN_LONGDOUBLE);
    EXPECT_EQ(fmt.positional, 1);
    // The sequential conversions used five arguments; the explicit position adds none.
    EXPECT_EQ(fmt.nextArgIndex, 5);
    ASSERT_EQ(args.count, 5);
    // One slot has one type even when two conversions share it, and the last one parsed decides.
    const int types[] = {10, 70, 10, 10, 31};  // the later %5$Lf overrides %f's 30
    for (int64_t i = 0; i < 5; ++i) EXPECT_EQ(args.items[i].type, types[i]) << i;

    // The caller fills the values itself, as the message binder does.
    args.items[0].value.i = -7;
    args.items[1].value.p = "txt";
    args.items[2].value.i = 6;
    args.items[3].value.i = 1;
    // Both %*.*f and %5$+.2Lf read this long double, as their shared slot has the long double
    // type.
    args.items[4].value.d = 2.25L;
    Buff b;
    char error = 0;
    // The pieces are 1 for "a", 2 for "-7", 1 for '%', 1 for "b", 3 for "txt", 6 for "   2.3" and
    // 5 for "+2.25", 19 in all. 2.25 at one decimal is a tie and rounds up to 2.3.
    EXPECT_EQ(cxPrintfEmitAll(nullptr, &b.b, &fmt, &args, &error), 19);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(b.text(), "a-7%btxt   2.3+2.25");

    // A catalogue text whose string slot meets an integer fails cleanly
    // instead of reading the integer as an address.
    args.items[1].type = CX_PRINTF_ARG_INT;
    args.items[1].value.i = 0x1234;
    Buff bad;
    error = 0;
    // The four items before %s give 1 + 2 + 1 + 1 = 5 bytes. They stay in the buffer, so a caller
    // has to look at the error flag and not at the count alone.
    EXPECT_EQ(cxPrintfEmitAll(nullptr, &bad.b, &fmt, &args, &error), 5);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(bad.text(), "a-7%b");
    // Discarding also resets the item pointers, which allows the same two lists to be used again
    // below.
    cxPrintfDiscardLists(&fmt, &args);
    EXPECT_EQ(fmt.items, nullptr);
    EXPECT_EQ(args.items, nullptr);

    EXPECT_EQ(CxPrintfProcessFmts("", &fmt, &args), 0);
    EXPECT_EQ(CxPrintfProcessFmts(nullptr, &fmt, &args), 0);
    EXPECT_EQ(fmt.count, 0);
    // A missing list also returns 0, the value a good parse gives, so the return alone does not
    // tell them apart. The argument count shows that nothing was parsed.
    EXPECT_EQ(CxPrintfProcessFmts("%d", nullptr, &args), 0);
    EXPECT_EQ(args.count, 0);
}

// The types are overwritten after parsing, as a caller with mismatched values could do. Emission
// must compare type and conversion before it touches the value, since here a wrong guess would
// read 0x10 as an address.
TEST(TextPrintf, SlotTypesMustSuitTheirConversions) {
    struct Case {
        const char* format;
        // Put into slot 0, which is the value itself except for "%*d", where it is the width. The
        // 99 stands for a type that suits no conversion here.
        char type;
    };
    // Each conversion meets a slot of an unsuitable type.
    const Case cases[] = {{"%s", CX_PRINTF_ARG_INT},    {"%s", CX_PRINTF_ARG_WSTRING},
                          {"%S", CX_PRINTF_ARG_STRING}, {"%d", CX_PRINTF_ARG_STRING},
                          {"%f", CX_PRINTF_ARG_INT},    {"%d", CX_PRINTF_ARG_DOUBLE},
                          {"%p", CX_PRINTF_ARG_INT},    {"%c", CX_PRINTF_ARG_POINTER},
                          {"%*d", CX_PRINTF_ARG_STRING}, {"%s", 99}};
    for (const Case& c : cases) {
        CxPrintfFmtList fmt{};
        CxPrintfArgList args{};
        ASSERT_EQ(CxPrintfProcessFmts(c.format, &fmt, &args), 0);
        args.items[0].type = c.type;
        args.items[0].value.i = 0x10;
        // Gives the remaining slots a harmless value, so that the failure can come only from slot
        // 0.
        for (int64_t i = 1; i < args.count; ++i) args.items[i].value.i = 1;
        Buff b;
        char error = 0;
        EXPECT_EQ(cxPrintfEmitAll(nullptr, &b.b, &fmt, &args, &error), 0) << c.format;
        EXPECT_EQ(error, 1) << c.format;
        cxPrintfDiscardLists(&fmt, &args);
    }
    // Through the variable-argument path a later conversion that retypes a
    // position is checked the same way.
    EXPECT_EQ(run("%1$d|%1$s", "str"), (Out{"", 0}));
}

// The array holds bare values without types, so the format alone decides how each one is read. The
// caller must fill the matching member, and positions index the array from 1.
TEST(TextPrintf, ValuesFromAnArray) {
    CxPrintfValue values[4]{};
    values[0].i = 42;
    values[1].p = "key";
    values[2].d = 1.5L;
    values[3].i = -1;  // read as a 32-bit unsigned for %x
    Buff b;
    // "key=42 1.5 ffffffff" is 3 + 1 + 2 + 1 + 3 + 1 + 8 = 19 bytes.
    EXPECT_EQ(CxStringBuffPrintfA(nullptr, &b.b, "%2$s=%1$d %3$.1f %4$x", values), 19);
    EXPECT_EQ(b.text(), "key=42 1.5 ffffffff");
    // The unused first position is refused here as well, although an array would allow direct
    // access to the second value.
    EXPECT_EQ(CxStringBuffPrintfA(nullptr, &b.b, "%2$s", values), 0);
    EXPECT_EQ(CxStringBuffPrintfA(nullptr, &b.b, "%d", nullptr), 0);
    EXPECT_EQ(CxStringBuffPrintf(nullptr, nullptr, "%d", 1), 0);
}

TEST(TextPrintf, WideConversionsThroughTheCodeSet) {
    // The characters take 1, 2, 3 and 4 bytes in UTF-8, the last one from a surrogate pair, so the
    // running totals are 1, 3, 6 and 10. The precision limits below are measured against these
    // totals.
    const pov_wchar_t text[] = {'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0};
    EXPECT_EQ(ours("%S", text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(ours("%ls", text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(ours("[%.4S]", text), "[a\xC3\xA9]");  // stops before the euro sign
    EXPECT_EQ(ours("[%.6S]", text), "[a\xC3\xA9\xE2\x82\xAC]");
    EXPECT_EQ(ours("[%6.1S]", text), "[     a]");
    // Precision 3 admits 'a' and the two-byte letter. Those are two characters but three bytes, so
    // width 5 adds two spaces and not three.
    EXPECT_EQ(ours("[%-5.3S]", text), "[a\xC3\xA9  ]");  // width counts bytes
    EXPECT_EQ(ours("[%C%lc]", 0x20AC, 'x'), "[\xE2\x82\xAC" "x]");
    EXPECT_EQ(ours("[%4C]", 0x10041), "[   A]");  // the low 16 bits
    // Half of a surrogate pair has no conversion of its own, so output ends there and the 'y' is
    // not written.
    EXPECT_EQ(run("x%Cy", 0xD800), (Out{"x", 1}));
    EXPECT_EQ(run("x%Sy", static_cast<const pov_wchar_t*>(nullptr)), (Out{"x", 1}));
}

// The count covers the bytes added by this call and not the whole buffer: 5 for "x-007", though
// the text is then 9 bytes long.
TEST(TextPrintf, AppendsToTheTextAlreadyThere) {
    Buff b;
    ASSERT_EQ(CxStringBuffAppendStr(&b.b, "pre:"), 1);
    EXPECT_EQ(CxStringBuffPrintf(nullptr, &b.b, "%s-%03d", "x", 7), 5);
    EXPECT_EQ(b.text(), "pre:x-007");
    const std::string big(3000, 'q');
    // 3000 + 1 + 3000 + 1 = 6002 bytes are added to the 9 already there, which gives the length of
    // 6011 and makes the buffer grow during the call.
    EXPECT_EQ(CxStringBuffPrintf(nullptr, &b.b, "%s|%-3000s|", big.c_str(), "r"), 6002);
    EXPECT_EQ(b.b.length, 6011);
}

// A locale with the numeric category given, compiled into the tree, for
// LC_NUMERIC while the object lives.
class NumericLocale {
public:
    // The numeric text is placed directly before "END LC_NUMERIC", so it must end with a newline.
    // The character type category is copied from en_US, as these cases vary the numeric one alone.
    NumericLocale(qamtest::LocaleTree& tree, const std::string& name, const std::string& numeric)
        : numeric_(LC_NUMERIC, tree.define(name, "LC_CTYPE\ncopy \"en_US\"\nEND LC_CTYPE\n"
                                                 "LC_NUMERIC\n" + numeric + "END LC_NUMERIC\n")) {}

private:
    qamtest::ScopedLocale numeric_;
};

template <typename... Args>
std::string glibc(const char* format, Args... args) {
    // The returned length is that of the full text even if it was cut, so cases compared through
    // this helper must stay below 1024 bytes. snprintf uses the current LC_NUMERIC, so the
    // comparison has to happen while the NumericLocale object lives.
    char out[1024];
    const int n = snprintf(out, sizeof out, format, args...);
    return std::string(out, static_cast<size_t>(n < 0 ? 0 : n));
}

TEST(TextPrintf, ThousandsGrouping) {
    EXPECT_EQ(ours("%'d", 1234567), "1234567");  // the C locale has no grouping
    qamtest::LocaleTree tree;
    {
        // Each locale sits in its own block, so its scope ends before the next one is set.
        NumericLocale comma(tree, "comma", "decimal_point \"<U002E>\"\nthousands_sep \"<U002C>\"\ngrouping 3\n");
        EXPECT_EQ(ours("%'d", 1234567), "1,234,567");
        // Six digits fill two groups exactly, and no separator may appear in front of the first.
        EXPECT_EQ(ours("%'d", 123456), "123,456");
        for (const char* f : {"%'d", "%'u", "%'15d", "%'-15d|", "%'015d", "%'+d"})
            for (int v : {0, 999, 1000, -1000, 1234567, INT_MIN})
                EXPECT_EQ(ours(f, v), glibc(f, v)) << f << " of " << v;
        // Only d and u group (glibc groups o and x too).
        EXPECT_EQ(ours("%'x|%'o|%'X", 1234567, 1234567, 1234567), "12d687|4553207|12D687");
        EXPECT_EQ(ours("%'e", 1234567.0), glibc("%'e", 1234567.0));
        for (const char* f : {"%'f", "%'.2f", "%'g", "%'.10g", "%'20.1f"})
            for (double v : {0.5, 1234.5, -9876543.21, 1e15})
                EXPECT_EQ(ours(f, v), glibc(f, v)) << f << " of " << v;
        EXPECT_EQ(ours("%'F", 1234.5), "1234.500000");  // F is not grouped
        // Precision zeros come before the grouped digits and are not counted
        // with the separators (glibc gives 01,234,567).
        EXPECT_EQ(ours("%'.10d", 1234567), "0001,234,567");
        // Huge integer parts group without any work area to overrun.
        const std::string huge = ours("%'.*Lf", 0, 1e4000L);
        const std::string plain = ours("%.*Lf", 0, 1e4000L);
        // 1e4000 has 4001 integer digits, and precision 0 leaves out the decimal point.
        EXPECT_EQ(plain.size(), 4001u);
        // A separator follows every third digit from the right except at the front: 4000 / 3 gives
        // 1333.
        EXPECT_EQ(huge.size(), 4001u + 1333u);
        std::string stripped;
        for (char c : huge)
            if (c != ',') stripped += c;
        EXPECT_EQ(stripped, plain);
    }
    {
        NumericLocale india(tree, "india",
                            "decimal_point \"<U002C>\"\nthousands_sep \"<U00A0>\"\ngrouping 3;2\n");
        // Grouping 3;2 takes three digits once and then repeats two. The literal is split because
        // the digits after \xA0 would otherwise be read as part of the hex escape.
        EXPECT_EQ(ours("%'d", 123456789), "12\xC2\xA0" "34\xC2\xA0" "56\xC2\xA0" "789");
        for (const char* f : {"%'d", "%'20d|", "%'-20d|"})
            for (int v : {12, 1234, 123456, 1234567, INT_MAX})
                EXPECT_EQ(ours(f, v), glibc(f, v)) << f << " of " << v;
        EXPECT_EQ(ours("%'.2f", 1234567.5), glibc("%'.2f", 1234567.5));
        // The locale's decimal point applies even without the grouping flag.
        EXPECT_EQ(ours("%.2f", 2.5), "2,50");
    }
    {
        NumericLocale once(tree, "once", "decimal_point \"<U002E>\"\nthousands_sep \"<U002C>\"\ngrouping 3;-1\n");
        EXPECT_EQ(ours("%'d", 123456789), glibc("%'d", 123456789));
        // The -1 ends grouping after the first group, so the remaining six digits stay together.
        EXPECT_EQ(ours("%'d", 123456789), "123456,789");
    }
}

}  // namespace
