// Single characters and whole strings between a code set and UCS-2, byte
// strings by whole characters, and case in byte strings; glibc in C.UTF-8 is
// the oracle where the two agree.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <locale.h>
#include <string>

#include "pov_internal.h"
#include "pov_wchar.h"

namespace {

// glibc's UTF-8 conversions, in a locale of this thread only.
class GlibcUtf8 {
public:
    // If the system lacks C.UTF-8, loc_ stays null and the thread's locale is not switched. Tests
    // therefore assert ok() before they use the oracle.
    GlibcUtf8() : loc_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
        if (loc_) old_ = uselocale(loc_);
    }
    // The thread must leave the locale before it is freed, since freeing a locale still in use is
    // undefined.
    ~GlibcUtf8() {
        if (loc_) {
            uselocale(old_);
            freelocale(loc_);
        }
    }
    bool ok() const { return loc_ != nullptr; }
    // mbrtowc tells an invalid sequence (-1) from an incomplete one (-2); both become -1 here, the
    // one failure value pov_mbtowc has. A new state for each call keeps a cut-off sequence from
    // affecting the next read.
    int mbtowc(const char* s, size_t n, wchar_t* out) {
        std::mbstate_t st{};
        const size_t r = std::mbrtowc(out, s, n, &st);
        return r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2) ? -1 : static_cast<int>(r);
    }
    // A character that cannot be encoded gives an empty string.
    std::string wctomb(wchar_t w) {
        char buf[MB_LEN_MAX];
        std::mbstate_t st{};
        const size_t r = std::wcrtomb(buf, w, &st);
        return r == static_cast<size_t>(-1) ? std::string() : std::string(buf, r);
    }

private:
    locale_t loc_;
    locale_t old_ = nullptr;
};

pov_cs_t* utf8() { return pov_cs_new("UTF8"); }

TEST(Multibyte, SingleCharactersAgreeWithGlibcInUtf8) {
    GlibcUtf8 glibc;
    ASSERT_TRUE(glibc.ok());
    pov_cs_t* cs = utf8();
    // The values sit on both sides of the UTF-8 length steps: 0x7F takes one byte, 0x80 and 0x7FF
    // two, 0x800 three.
    for (pov_wchar_t unit : {0x0041, 0x007F, 0x0080, 0x00E9, 0x07FF, 0x0800, 0x20AC, 0xFFFD}) {
        char out[4];
        const int n = pov_wctomb(cs, out, unit);
        // A result of -1 must not reach the string constructor, where it would turn into a huge
        // length.
        EXPECT_EQ(std::string(out, n > 0 ? n : 0), glibc.wctomb(unit)) << std::hex << unit;
        pov_wchar_t back = 0;
        wchar_t expected = 0;
        EXPECT_EQ(pov_mbtowc(cs, &back, out, n), glibc.mbtowc(out, n, &expected));
        EXPECT_EQ(back, static_cast<pov_wchar_t>(expected));
    }
    // A null output asks whether the code set has shift states. UTF-8 has none, so the answer is
    // 0; the shifted EBCDIC table answers 1.
    EXPECT_EQ(pov_wctomb(cs, nullptr, 0), 0);
    char out[4];
    EXPECT_EQ(pov_wctomb(cs, out, 0xD800), -1);
    EXPECT_EQ(glibc.wctomb(0xD800), "");

    const char* emoji = "\xF0\x9F\x98\x80";
    // U+1F600 does not fit one UCS-2 unit, so the read fails even with no output wanted.
    // pov_mbtowc32 returns the same four bytes as a full code point.
    EXPECT_EQ(pov_mbtowc(cs, nullptr, emoji, 4), -1);
    uint32_t cp = 0;
    wchar_t w = 0;
    EXPECT_EQ(pov_mbtowc32(cs, &cp, emoji, 4), glibc.mbtowc(emoji, 4, &w));
    EXPECT_EQ(cp, 0x1F600u);
    EXPECT_EQ(cp, static_cast<uint32_t>(w));
    EXPECT_EQ(pov_mbtowc32(cs, &cp, emoji, 3), -1);

    struct Read {
        const char* in;
        int n;
        int result;
    } reads[] = {
        {"", 1, 0},          {"A", 1, 1},           {"\xE2\x82\xAC", 3, 3},
        {"\xE2\x82\xAC", 2, -1}, {"\xC3\xA9x", 9, 2}, {"A", 0, -1},
    };
    // n is only an upper limit: e acute followed by x with n = 9 uses 2 bytes. The terminator
    // reads as 0, while a cut-off character and n = 0 both give -1.
    for (const Read& r : reads) {
        EXPECT_EQ(pov_mbtowc(cs, nullptr, r.in, r.n), r.result) << r.in;
        if (r.n > 0) {
            EXPECT_EQ(glibc.mbtowc(r.in, r.n, &w), r.result) << r.in;
        }
    }
    EXPECT_EQ(pov_mbtowc(cs, nullptr, nullptr, 0), 0);
    EXPECT_EQ(pov_mblen(cs, "\xC3\xA9", 4), 2);
    // Measuring needs no UCS-2 unit, so the character pov_mbtowc refuses still has length 4.
    EXPECT_EQ(pov_mblen(cs, emoji, 4), 4);
    EXPECT_EQ(pov_mblen(cs, "", 4), 0);
}

TEST(Multibyte, ByteCopyCodeSet) {
    pov_cs_t* cs = os_cs;
    char out[4];
    EXPECT_EQ(pov_wctomb(cs, out, 0x00E9), 1);
    EXPECT_EQ(out[0], '\xE9');
    // os_cs is shared with other tests, so the count is compared with its earlier value and not
    // with a fixed number.
    const int before = cs->substitutions;
    EXPECT_EQ(pov_wctomb(cs, out, 0x20AC), 1);
    EXPECT_EQ(out[0], '?');
    EXPECT_EQ(cs->substitutions, before + 1);
    pov_wchar_t unit = 0;
    EXPECT_EQ(pov_mbtowc(cs, &unit, "\xFF", 1), 1);
    EXPECT_EQ(unit, 0x00FF);
    EXPECT_EQ(pov_mblen(cs, "\xFF\xFE", 4), 1);
}

TEST(Multibyte, WholeStrings) {
    GlibcUtf8 glibc;
    ASSERT_TRUE(glibc.ok());
    pov_cs_t* cs = utf8();
    const pov_wchar_t eee[] = {0xE9, 0xE9, 0xE9, 0};
    char dst[8];
    std::memset(dst, 'x', sizeof dst);
    // Two characters fill the 4 bytes exactly, so no terminator is written and dst[4] keeps its
    // 'x'.
    EXPECT_EQ(pov_wcstombs(cs, dst, eee, 4), 4);
    EXPECT_EQ(std::string(dst, 5), "\xC3\xA9\xC3\xA9x");
    // After two characters one byte is left, too little for the third; it takes the NUL, which the
    // result of 4 does not count.
    EXPECT_EQ(pov_wcstombs(cs, dst, eee, 5), 4);
    EXPECT_EQ(dst[4], '\0');
    // With a null destination the size is ignored and the full length returned: three characters
    // of 2 bytes make 6, without the NUL.
    EXPECT_EQ(pov_wcstombs(cs, nullptr, eee, 0), 6);
    const wchar_t weee[] = {0xE9, 0xE9, 0xE9, 0};
    // std::wcstombs follows the thread's locale, so the glibc object must stay alive here although
    // the call does not name it.
    EXPECT_EQ(pov_wcstombs(cs, nullptr, eee, 0), static_cast<int>(std::wcstombs(nullptr, weee, 0)));
    // A surrogate pair is not joined into one character: its first half already fails, both when
    // writing and when only measuring.
    const pov_wchar_t pair[] = {'a', 0xD83D, 0xDE00, 0};
    EXPECT_EQ(pov_wcstombs(cs, dst, pair, 8), -1);
    EXPECT_EQ(pov_wcstombs(cs, nullptr, pair, 0), -1);

    EXPECT_EQ(pov_mbstowcs(cs, nullptr, "abc", 0), 3);
    const char* text = "a\xC3\xA9\xE2\x82\xAC";
    EXPECT_EQ(pov_mbstowcs(cs, nullptr, text, 0), static_cast<int>(std::mbstowcs(nullptr, text, 0)));
    pov_wchar_t wide[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(pov_mbstowcs(cs, wide, text, 6), 3);
    EXPECT_EQ(wide[0], 'a');
    EXPECT_EQ(wide[1], 0xE9);
    EXPECT_EQ(wide[2], 0x20AC);
    EXPECT_EQ(wide[3], 0);
    wide[2] = 9;
    // The limit of 2 units is reached before the end of the text, so no terminator follows and
    // wide[2] keeps its 9.
    EXPECT_EQ(pov_mbstowcs(cs, wide, text, 2), 2);
    EXPECT_EQ(wide[2], 9);
    EXPECT_EQ(pov_mbstowcs(cs, wide, "a\xF0\x9F\x98\x80", 6), -1);
    EXPECT_EQ(pov_mbstowcs(cs, nullptr, "a\xE2\x82", 0), -1);
}

TEST(ByteStrings, CopyWholeCharacters) {
    pov_cs_t* cs = utf8();
    char dst[12];
    std::memset(dst, 'x', sizeof dst);
    // After 'a' one byte is left, too few for the e acute, so it is padded with NUL and dst[2] is
    // untouched. The literal is split because "\xA9b" would read as one longer hex escape.
    pov_strncpy(cs, dst, "a\xC3\xA9" "b", 2);
    EXPECT_EQ(std::string(dst, 3), std::string("a\0x", 3));
    pov_strncpy(cs, dst, "a\xC3\xA9" "b", 10);
    EXPECT_STREQ(dst, "a\xC3\xA9" "b");
    std::memset(dst, 'x', sizeof dst);
    // 'a' and the e acute fill the 3 bytes exactly; as with strncpy, no terminator is added.
    pov_strncpy(cs, dst, "a\xC3\xA9" "b", 3);
    EXPECT_EQ(std::string(dst, 4), "a\xC3\xA9x");
    pov_strncpy(cs, dst, "a\xC3\xA9" "b", 4);
    EXPECT_EQ(std::string(dst, 5), "a\xC3\xA9" "bx");
    // A character beyond the BMP is not cut either.
    std::memset(dst, 'x', sizeof dst);
    pov_strncpy(cs, dst, "a\xF0\x9F\x98\x80" "b", 4);
    EXPECT_EQ(std::string(dst, 5), std::string("a\0\0\0x", 5));
    pov_strncpy(cs, dst, "a\xF0\x9F\x98\x80" "b", 5);
    EXPECT_EQ(std::string(dst, 5), "a\xF0\x9F\x98\x80");

    // One byte per character: exactly strncpy, padding included.
    pov_cs_t single{};
    single.kind = POV_KIND_SBCS;
    char mine[8], theirs[8];
    // The sizes cover no write at all, a cut, an exact fit without terminator and five bytes of
    // padding. Comparing whole buffers also shows a write past n.
    for (size_t n : {0, 2, 3, 8}) {
        std::memset(mine, 'x', sizeof mine);
        std::memset(theirs, 'x', sizeof theirs);
        pov_strncpy(&single, mine, "a\xE9z", n);
        std::strncpy(theirs, "a\xE9z", n);
        EXPECT_EQ(std::memcmp(mine, theirs, sizeof mine), 0) << n;
    }

    std::strcpy(dst, "ab");
    // The limit counts appended bytes: of 3, the first character takes 2 and the second no longer
    // fits. The terminator comes on top.
    pov_strncat(cs, dst, "\xC3\xA9\xC3\xA9", 3);
    EXPECT_STREQ(dst, "ab\xC3\xA9");
}

TEST(ByteStrings, StepByCharacters) {
    pov_cs_t* cs = utf8();
    const char* s = "a\xC3\xA9\xE2\x82\xAC";  // a, e acute, euro sign
    EXPECT_EQ(pov_strnlen(cs, s, 100), 6u);
    // The result counts bytes, but only of whole characters: within 5 bytes the euro sign would
    // end at 6, so counting stops at 3.
    EXPECT_EQ(pov_strnlen(cs, s, 5), 3u);
    EXPECT_EQ(pov_strnlen(cs, s, 2), 1u);
    EXPECT_EQ(pov_strnlen(cs, s, 0), 0u);

    // The second byte of the e acute is no character start.
    EXPECT_EQ(pov_strchr(cs, s, 0xA9), nullptr);
    EXPECT_NE(std::strchr(s, 0xA9), nullptr);
    // The byte is compared with the first byte of each character, so the euro sign's lead byte is
    // found where 0xA9 was not.
    EXPECT_EQ(pov_strchr(cs, s, 0xE2), s + 3);
    EXPECT_EQ(pov_strchr(cs, s, 0), s + 6);
    const char* abc = "abcb";
    EXPECT_EQ(pov_strrchr(cs, abc, 'b'), abc + 3);
    EXPECT_EQ(pov_strrchr(cs, abc, 0), abc + 4);
    EXPECT_EQ(pov_strrchr(cs, abc, 'z'), nullptr);

    EXPECT_EQ(pov_strspn(cs, "\xC3\xA9\xC3\xA9" "a", "\xC3\xA9"), 4u);
    EXPECT_EQ(pov_strspn(cs, "\xC3\xA9", "\xC3"), 0u);  // a lone lead byte is not the character
    EXPECT_EQ(pov_strcspn(cs, s, "\xE2\x82\xAC"), 3u);
    // A lone continuation byte equals no character of the text, so the span runs to the end.
    EXPECT_EQ(pov_strcspn(cs, s, "\x82"), 6u);
    EXPECT_EQ(pov_strpbrk(cs, s, "x\xC3\xA9"), s + 1);
    EXPECT_EQ(pov_strpbrk(cs, s, "\xA9"), nullptr);

    EXPECT_EQ(pov_strstr(cs, s, ""), s);
    // These two bytes do stand side by side in s, but the match would begin inside the e acute.
    EXPECT_EQ(pov_strstr(cs, s, "\xA9\xE2"), nullptr);
    EXPECT_EQ(pov_strstr(cs, s, "\xE2\x82\xAC"), s + 3);
    const char* aab = "aab";
    EXPECT_EQ(pov_strstr(cs, aab, "ab"), aab + 1);
}

TEST(ByteStrings, TokensByCharacters) {
    pov_cs_t* cs = utf8();
    // The array must be writable, as tokens are cut in place. The leading and the doubled euro
    // signs must not produce empty tokens.
    char text[] = "\xE2\x82\xAC" "a\xE2\x82\xAC" "bc\xE2\x82\xAC\xE2\x82\xAC" "d";
    const char* euro = "\xE2\x82\xAC";
    char* save = nullptr;
    const char* expected[] = {"a", "bc", "d"};
    char* t = pov_strtok(cs, text, euro, &save);
    for (const char* e : expected) {
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, e);
        t = pov_strtok(cs, nullptr, euro, &save);
    }
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(*save, '\0');
}

TEST(ByteStrings, CaseInUtf8) {
    pov_cs_t* cs = utf8();
    // The sharp s has no single upper-case character and stays. The other pairs keep their byte
    // length, such as U+00FF (C3 BF) and U+0178 (C5 B8), so the change can be made in place.
    char s[] = "stra\xC3\x9F" "e \xC3\xBF \xCF\x89 \xE1\xB8\x81 \xEF\xBD\x81";
    EXPECT_EQ(pov_strupper(cs, nullptr, s), s);
    EXPECT_STREQ(s, "STRA\xC3\x9F" "E \xC5\xB8 \xCE\xA9 \xE1\xB8\x80 \xEF\xBC\xA1");
    pov_strlower(cs, nullptr, s);
    EXPECT_STREQ(s, "stra\xC3\x9F" "e \xC3\xBF \xCF\x89 \xE1\xB8\x81 \xEF\xBD\x81");
    // Malformed and cut-off sequences stay as they are.
    char bad[] = "ab\xE2\x82" "cd\xE2\x82";
    pov_strupper(cs, nullptr, bad);
    EXPECT_STREQ(bad, "AB\xE2\x82" "CD\xE2\x82");

    struct Cmp {
        const char* a;
        const char* b;
        size_t n;  // 0: pov_stricmp
        int sign;
    } cmps[] = {
        {"abc", "ABD", 0, -1},
        {"abc", "ABD", 2, 0},
        {"ABD", "abc", 0, 1},
        {"\xC3\x80" "B", "\xC3\xA0" "b", 0, 0},
        {"\xC3\xBF", "\xC5\xB8", 0, 0},
        {"\xC3\xA9", "\xC3\xAA", 0, -1},
        {"\xC3", "\xC3", 0, 0},
        {"x\xC3", "x\xC4", 0, -1},
        {"abc", "abd", 0, -1},
        {"", "", 0, 0},
        {"a", "b", 0, -1},
    };
    for (const Cmp& c : cmps) {
        // n = 0 selects pov_stricmp in this table, so pov_strnicmp with length 0 is checked
        // separately below.
        const int r = c.n ? pov_strnicmp(cs, nullptr, c.a, c.b, c.n) : pov_stricmp(cs, nullptr, c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
    }
    // When the first string ends early the result is exactly -99, not just any negative number.
    EXPECT_EQ(pov_stricmp(cs, nullptr, "ab", "abc"), -99);
    EXPECT_EQ(pov_strnicmp(cs, nullptr, "ab", "xy", 0), 0);
}

TEST(ByteStrings, CaseInByteCopyKeepsUnmappableCharacters) {
    pov_cs_t* cs = os_cs;
    const int before = cs->substitutions;
    char s[] = "a\xE9\xFF";
    pov_strupper(cs, nullptr, s);
    // U+00FF's upper case U+0178 has no byte in this code set: it stays.
    EXPECT_STREQ(s, "A\xC9\xFF");
    // A character kept for want of an upper case in the code set does not count as a substitution.
    EXPECT_EQ(cs->substitutions, before);
    EXPECT_EQ(pov_stricmp(cs, nullptr, "\xC9", "\xE9"), 0);
}

}  // namespace
