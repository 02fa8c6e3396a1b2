// Classes and case of UCS-2 units, checked against the Unicode 3.0 data, and
// the wide string functions.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "pov_wchar.h"

namespace {

// The iterators cover the literal without its terminator, so the 0 is added here and W(u"") holds
// just that one unit. Comparing two results therefore compares their terminators too. A
// temporary's data() stays valid until the end of the full expression that uses it.
std::vector<pov_wchar_t> W(std::u16string_view s) {
    std::vector<pov_wchar_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

// Packs the answers of the twelve query functions into one mask, so that one comparison checks
// them together.
unsigned classesOf(int ch) {
    // The order matters: query i sets bit i and the mask is compared with POV_ constants, so
    // pov_iswupper at index 0 has to pair with a POV_UPPER of 1.
    static int (*const queries[])(int) = {
        pov_iswupper, pov_iswlower, pov_iswdigit, pov_iswspace, pov_iswpunct, pov_iswcntrl,
        pov_iswblank, pov_iswxdigit, pov_iswalpha, pov_iswalnum, pov_iswgraph, pov_iswprint};
    unsigned bits = 0;
    // Any nonzero answer counts as yes; the queries need not return exactly 1.
    for (unsigned i = 0; i < 12; ++i)
        if (queries[i](ch)) bits |= 1u << i;
    return bits;
}

constexpr unsigned U = POV_UPPER, L = POV_LOWER, D = POV_DIGIT, S = POV_SPACE, P = POV_PUNCT,
                   C = POV_CNTRL, B = POV_BLANK, X = POV_XDIGIT, A = POV_ALPHA, N = POV_ALNUM,
                   G = POV_GRAPH, R = POV_PRINT;

// Each row gives the complete mask, so a class too many fails just as a missing one does.
TEST(WideClasses, FollowUnicode30Categories) {
    struct Case {
        int ch;
        unsigned bits;
        const char* why;
    } cases[] = {
        {0x0041, U | X | A | N | G | R, "Lu, hex digit"},
        {0x0047, U | A | N | G | R, "Lu"},
        {0x0066, L | X | A | N | G | R, "Ll, hex digit"},
        {0x0039, D | X | N | G | R, "ASCII digit"},
        {0x0660, N | G | R, "Arabic-Indic digit: Nd but not digit"},
        {0x01C5, A | N | G | R, "Lt: alpha, neither upper nor lower"},
        {0x02B0, P | G | R, "Lm counts as punct, not alpha"},
        {0x0300, G | R, "Mn"},
        {0x00B2, P | G | R, "No"},
        {0x2160, P | G | R, "Nl"},
        {0x20AC, P | G | R, "Sc"},
        {0x037E, P | G | R, "Po"},
        {0x0020, S | B | R, "space"},
        {0x0009, S | B | C, "tab"},
        {0x000B, S | C, "vertical tab: not blank"},
        {0x00A0, S | R, "Zs"},
        {0x1680, S | R, "Zs"},
        {0x200B, S | R, "zero width space is Zs in Unicode 3.0"},
        {0x202F, S | R, "Zs"},
        {0x3000, S | R, "Zs"},
        {0x2028, S | C, "Zl"},
        {0x2029, 0, "Zp has no class"},
        {0x0085, C, "Cc, not space"},
        {0xFEFF, C, "Cf, not space"},
        {0x200E, C, "Cf"},
        {0xD800, C, "Cs"},
        {0xDFFF, C, "Cs"},
        {0xE000, G | R, "Co"},
        {0x0220, 0, "unassigned in 3.0"},
        {0x03F4, 0, "unassigned in 3.0"},
        {0x0370, 0, "unassigned"},
        {0xFFFF, 0, "noncharacter"},
        {0x3400, A | N | G | R, "CJK extension A"},
        {0x4E00, A | N | G | R, "CJK"},
        {0x9FA5, A | N | G | R, "last CJK of 3.0"},
        {0x9FA6, 0, "after the last CJK of 3.0"},
        {0xA000, A | N | G | R, "Yi"},
        {0xAC00, A | N | G | R, "Hangul syllable"},
        {0xD7A3, A | N | G | R, "last Hangul syllable"},
        {0xFF21, U | A | N | G | R, "full-width A"},
        {0x10041, U | X | A | N | G | R, "only the low 16 bits count"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classesOf(c.ch), c.bits) << std::hex << "U+" << c.ch << ": " << c.why;
    // Every requested bit must be present: A is both upper case and a hex digit, while G is only
    // upper case and gives 0.
    EXPECT_EQ(uniQueryChar(0x0041, POV_UPPER | POV_XDIGIT), 1);
    EXPECT_EQ(uniQueryChar(0x0047, POV_UPPER | POV_XDIGIT), 0);
    // A neighbour of the table's 0x4E00, read through its record this time, must carry the same
    // mask.
    EXPECT_EQ(uniQueryCharType(0x4E01)->classes, A | N | G | R);
}

// A row whose three values agree expects no mapping either way, as with 0x00DF. Partners can lie
// far apart (0x00FF and 0x0178), and the bits above the low 16 are dropped from the result too:
// 0x10061 gives 0x0041 and 0x0061.
TEST(WideCase, SimpleOneToOneMappings) {
    struct Case {
        int ch, upper, lower;
    } cases[] = {
        {0x0061, 0x0041, 0x0061},
        {0x005A, 0x005A, 0x007A},
        {0x00E0, 0x00C0, 0x00E0},
        {0x00DE, 0x00DE, 0x00FE},
        {0x00D7, 0x00D7, 0x00D7},
        {0x00F7, 0x00F7, 0x00F7},
        {0x00DF, 0x00DF, 0x00DF},
        {0x00FF, 0x0178, 0x00FF},
        {0x0178, 0x0178, 0x00FF},
        {0x00B5, 0x00B5, 0x00B5},
        {0x0101, 0x0100, 0x0101},
        {0x0130, 0x0130, 0x0130},
        {0x0131, 0x0131, 0x0131},
        {0x017F, 0x017F, 0x017F},
        {0x0182, 0x0182, 0x0183},
        {0x018C, 0x018B, 0x018C},
        {0x0186, 0x0186, 0x0186},
        {0x01C4, 0x01C4, 0x01C4},
        {0x01CD, 0x01CD, 0x01CE},
        {0x01DC, 0x01DB, 0x01DC},
        {0x01DD, 0x01DD, 0x01DD},
        {0x01ED, 0x01EC, 0x01ED},
        {0x01EE, 0x01EE, 0x01EE},
        {0x0386, 0x0386, 0x03AC},
        {0x03CC, 0x038C, 0x03CC},
        {0x03C2, 0x03C2, 0x03C2},
        {0x03C3, 0x03A3, 0x03C3},
        {0x0390, 0x0390, 0x0390},
        {0x0410, 0x0410, 0x0430},
        {0x0401, 0x0401, 0x0451},
        {0x045F, 0x040F, 0x045F},
        {0x0400, 0x0400, 0x0400},
        {0x045D, 0x045D, 0x045D},
        {0x0491, 0x0490, 0x0491},
        {0x04CB, 0x04CB, 0x04CC},
        {0x0531, 0x0531, 0x0531},
        {0x10A0, 0x10A0, 0x10A0},
        {0x2160, 0x2160, 0x2160},
        {0x1E00, 0x1E00, 0x1E01},
        {0x1E01, 0x1E00, 0x1E01},
        {0x1E9B, 0x1E9B, 0x1E9B},
        {0x1F08, 0x1F08, 0x1F00},
        {0x1F78, 0x1FF8, 0x1F78},
        {0x1FF8, 0x1FF8, 0x1F78},
        {0x1FB3, 0x1FBC, 0x1FB3},
        {0x1FFC, 0x1FFC, 0x1FF3},
        {0x1FBE, 0x1FBE, 0x1FBE},
        {0xFF41, 0xFF21, 0xFF41},
        {0xFF3A, 0xFF3A, 0xFF5A},
        {0x10061, 0x0041, 0x0061},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pov_towupper(nullptr, c.ch), c.upper) << std::hex << "U+" << c.ch;
        EXPECT_EQ(pov_towlower(nullptr, c.ch), c.lower) << std::hex << "U+" << c.ch;
    }
}

TEST(WideCase, StringsInPlaceAndCompare) {
    auto s = W(u"Straße ÿ Ω");
    // The conversion works in the caller's buffer and returns that same pointer. One unit maps to
    // one unit, so the length cannot change and ß stays as it is.
    EXPECT_EQ(pov_wcsupper(nullptr, s.data()), s.data());
    EXPECT_EQ(s, W(u"STRAßE Ÿ Ω"));
    // This lowers the text already raised above, so the first S comes back as s and not as the
    // capital it started as.
    pov_wcslower(nullptr, s.data());
    EXPECT_EQ(s, W(u"straße ÿ ω"));

    EXPECT_EQ(pov_wcsicmp(nullptr, nullptr, W(u"ÀbC").data(), W(u"àBc").data()), 0);
    // The first units are equal after folding, so U+0100 meets the other string's terminator and
    // the difference is positive.
    EXPECT_GT(pov_wcsicmp(nullptr, nullptr, W(u"A\u0100").data(), W(u"a").data()), 0);
    // The result is the difference of the folded units, here 0 - 'b'. The exact value shows that
    // folding goes to lower case, as upper case would give -'B'.
    EXPECT_EQ(pov_wcsicmp(nullptr, nullptr, W(u"a").data(), W(u"ab").data()), -'b');
    EXPECT_EQ(pov_wcsicmp(nullptr, nullptr, W(u"B").data(), W(u"a").data()), 1);
    // With a limit of 2 the differing third units are not compared; with 3 they are, and x sorts
    // before y.
    EXPECT_EQ(pov_wcsnicmp(nullptr, nullptr, W(u"abX").data(), W(u"ABY").data(), 2), 0);
    EXPECT_LT(pov_wcsnicmp(nullptr, nullptr, W(u"abX").data(), W(u"ABY").data(), 3), 0);
    // A limit of 0 compares nothing and counts as equal.
    EXPECT_EQ(pov_wcsnicmp(nullptr, nullptr, W(u"x").data(), W(u"y").data(), 0), 0);
}

TEST(WideStrings, LengthsAndCopies) {
    auto abc = W(u"abc");
    EXPECT_EQ(pov_wcslen(abc.data()), 3u);
    // The limit of 2 ends the count before the terminator; with 9 the terminator ends it first.
    EXPECT_EQ(pov_wcsnlen(abc.data(), 2), 2u);
    EXPECT_EQ(pov_wcsnlen(abc.data(), 9), 3u);

    // The 0xEEEE filler shows which units a call has written and which it left alone.
    std::vector<pov_wchar_t> dst(8, 0xEEEE);
    // Of the five units, two are copied and three are zero padding; the filler from index 5 on
    // must survive.
    EXPECT_EQ(pov_wcsncpy(dst.data(), W(u"ab").data(), 5), dst.data());
    EXPECT_EQ(dst, (std::vector<pov_wchar_t>{'a', 'b', 0, 0, 0, 0xEEEE, 0xEEEE, 0xEEEE}));
    // The source is longer than the limit, so exactly w, x and y are written.
    pov_wcsncpy(dst.data(), W(u"wxyz").data(), 3);
    EXPECT_EQ(dst[2], 'y');
    EXPECT_EQ(dst[3], 0);  // from before: no terminator was written

    // Resets dst to "ab". Appending at most two units then puts c and d at 2 and 3 and a
    // terminator at 4, which the five-unit comparison includes.
    pov_wcscpy(dst.data(), W(u"ab").data());
    pov_wcsncat(dst.data(), W(u"cdef").data(), 2);
    EXPECT_EQ(std::vector<pov_wchar_t>(dst.begin(), dst.begin() + 5), W(u"abcd"));
    pov_wcscat(dst.data(), W(u"e").data());
    EXPECT_EQ(std::vector<pov_wchar_t>(dst.begin(), dst.begin() + 6), W(u"abcde"));

    EXPECT_EQ(pov_wcsncmp(W(u"abc").data(), W(u"abd").data(), 2), 0);
    // The exact difference 'c' - 'd' is expected, not just its sign.
    EXPECT_EQ(pov_wcsncmp(W(u"abc").data(), W(u"abd").data(), 3), -1);
    // Units compare as unsigned values: read as a signed 16-bit number, 0xFFFF would be -1 and
    // sort before a.
    EXPECT_GT(pov_wcsncmp(W(u"\uFFFF").data(), W(u"a").data(), 1), 0);
    // The limit exceeds both strings, so the comparison has to stop at their common terminator.
    EXPECT_EQ(pov_wcsncmp(W(u"ab").data(), W(u"ab").data(), 10), 0);
    EXPECT_EQ(pov_wcsncmp(W(u"a").data(), W(u"b").data(), 0), 0);
}

TEST(WideStrings, Searches) {
    // The offsets below count from here: b is at 1 and 4, c at 2 and 5, and the terminator at 6.
    auto s = W(u"abcabc");
    const pov_wchar_t* p = s.data();
    EXPECT_EQ(pov_wcschr(p, 'b'), p + 1);
    EXPECT_EQ(pov_wcsrchr(p, 'b'), p + 4);
    // The terminator counts as part of the string, so a search for 0 finds it from either
    // direction.
    EXPECT_EQ(pov_wcschr(p, 0), p + 6);
    EXPECT_EQ(pov_wcsrchr(p, 0), p + 6);
    EXPECT_EQ(pov_wcschr(p, 'z'), nullptr);
    EXPECT_EQ(pov_wcsspn(p, W(u"ba").data()), 2u);
    EXPECT_EQ(pov_wcscspn(p, W(u"c").data()), 2u);
    EXPECT_EQ(pov_wcscspn(p, W(u"z").data()), 6u);
    EXPECT_EQ(pov_wcspbrk(p, W(u"zc").data()), p + 2);
    EXPECT_EQ(pov_wcspbrk(p, W(u"z").data()), nullptr);
    EXPECT_EQ(pov_wcswcs(p, W(u"ca").data()), p + 2);
    // An empty needle matches at the very start.
    EXPECT_EQ(pov_wcswcs(p, W(u"").data()), p);
    EXPECT_EQ(pov_wcswcs(p, W(u"cab").data()), p + 2);
    // The partial matches at 1 and 4 both fail on the third unit, the last one against the
    // terminator.
    EXPECT_EQ(pov_wcswcs(p, W(u"bcd").data()), nullptr);
    EXPECT_EQ(pov_wcswcs(W(u"").data(), W(u"a").data()), nullptr);
}

TEST(WideStrings, Tokens) {
    // The array must be writable, because the tokenizer overwrites delimiters with 0. Here ab
    // starts at 2, c at 6, and the terminator is at 8.
    auto s = W(u",,ab,,c;");
    const auto delims = W(u",;");
    pov_wchar_t* save = nullptr;
    pov_wchar_t* t = pov_wcstok(s.data(), delims.data(), &save);
    // An assertion that ends the test, since the length call below would otherwise read through a
    // null token.
    ASSERT_EQ(t, s.data() + 2);
    EXPECT_EQ(pov_wcslen(t), 2u);
    t = pov_wcstok(nullptr, delims.data(), &save);
    ASSERT_EQ(t, s.data() + 6);
    EXPECT_EQ(pov_wcslen(t), 1u);
    EXPECT_EQ(pov_wcstok(nullptr, delims.data(), &save), nullptr);
    // After the last token the saved position rests on the terminator, so a further call gives
    // null again.
    EXPECT_EQ(save, s.data() + 8);
    EXPECT_EQ(pov_wcstok(nullptr, delims.data(), &save), nullptr);
}

}  // namespace
