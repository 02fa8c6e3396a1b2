// Multibyte characters, byte strings and allocating conversions in table code
// sets: double-byte (CP932), shifted EBCDIC (code page 939), GB18030, Latin-1
// and a multi-byte table whose characters are longer than any real one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "conv_support.h"
#include "pov_time.h"
#include "pov_wchar.h"

namespace {

using convtest::Handle;
using convtest::codePage;
using convtest::codeSetTableImage;

// gtest builds the fixture anew for each test, so every test works on handles of its own. That
// matters because a code set carries shift states and a substitution count from call to call.
class TableCodeSets : public ::testing::Test {
protected:
    Handle cp932{codeSetTableImage("CP932", 2)};
    Handle cp939{codeSetTableImage(codePage(939), 4)};
    Handle gb18030{codeSetTableImage("GB18030", 10)};
    Handle latin1{codeSetTableImage("ISO-8859-1", 1)};
};

// Katakana A is 0x83 0x41 in CP932: its trail byte is an ASCII 'A'.
const char kKatakanaA[] = "\x83\x41";

TEST_F(TableCodeSets, DoubleByteCharactersAreNeverSplitOrMatchedInside) {
    pov_cs_t* cs = cp932.get();
    pov_wchar_t unit = 0;
    // A lead byte without its trail byte is an incomplete character and fails; it is not read as a
    // single byte.
    EXPECT_EQ(pov_mbtowc(cs, &unit, kKatakanaA, 1), -1);
    EXPECT_EQ(pov_mbtowc(cs, &unit, kKatakanaA, 2), 2);
    EXPECT_EQ(unit, 0x30A2);
    EXPECT_EQ(pov_mblen(cs, kKatakanaA, 2), 2);

    const char* s = "\x83\x41" "a";
    // 1 marks a lead byte, 2 a trail byte, 0 a single-byte character and -1 the terminator.
    const int types[] = {1, 2, 0, -1};
    for (int pos = 0; pos < 4; ++pos) EXPECT_EQ(pov_mbsbtype(cs, s, pos), types[pos]) << pos;
    EXPECT_EQ(pov_ismbs1st(cs, s, s), 1);
    EXPECT_EQ(pov_ismbs1st(cs, s, s + 1), 0);

    EXPECT_EQ(pov_strstr(cs, kKatakanaA, "A"), nullptr);
    // The byte 'A' occurs at offsets 2 and 3, but the first is the trail byte of the katakana, so
    // searches must give 3.
    const char* hay = "x\x83\x41" "A";
    EXPECT_EQ(pov_strstr(cs, hay, "A"), hay + 3);
    EXPECT_EQ(pov_strchr(cs, kKatakanaA, 'A'), nullptr);
    EXPECT_EQ(pov_strrchr(cs, hay, 'A'), hay + 3);
    // Three bytes hold one whole character and half of the next, so only 2 count.
    EXPECT_EQ(pov_strnlen(cs, "\x83\x41\x83\x41", 3), 2u);
    EXPECT_EQ(pov_strspn(cs, "\x83\x41\x83\x41" "A", kKatakanaA), 4u);
    EXPECT_EQ(pov_strcspn(cs, "\x83\x41" "A", "A"), 2u);
    EXPECT_EQ(pov_strpbrk(cs, hay, "A"), hay + 3);

    char dst[8];
    std::memset(dst, 'x', sizeof dst);
    pov_strncpy(cs, dst, "a\x83\x41" "b", 2);
    EXPECT_EQ(std::string(dst, 3), std::string("a\0x", 3));

    // A bytewise search would cut at offset 1 and leave a lone 0x83. The delimiter is the second
    // 'A', so both double-byte characters come out whole.
    char text[] = "\x83\x41" "A\x82\xA0";
    char* save = nullptr;
    char* t = pov_strtok(cs, text, "A", &save);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, kKatakanaA);
    t = pov_strtok(cs, nullptr, "A", &save);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "\x82\xA0");
    EXPECT_EQ(pov_strtok(cs, nullptr, "A", &save), nullptr);
}

TEST_F(TableCodeSets, DoubleByteCaseAndWholeStrings) {
    pov_cs_t* cs = cp932.get();
    // Full-width A and a.
    EXPECT_EQ(pov_stricmp(cs, nullptr, "\x82\x60" "b", "\x82\x81" "B"), 0);
    EXPECT_LT(pov_stricmp(cs, nullptr, "\x82\x60", "\x82\x82"), 0);
    // The last byte is 0x41 but belongs to the katakana; lower-casing it to 0x61 would make
    // another character.
    char s[] = "a\x82\x81\x83\x41";
    pov_strupper(cs, nullptr, s);
    EXPECT_STREQ(s, "A\x82\x60\x83\x41");
    pov_strlower(cs, nullptr, s);
    EXPECT_STREQ(s, "a\x82\x81\x83\x41");

    char out[4];
    EXPECT_EQ(pov_wctomb(cs, out, 0x4E00), 2);
    EXPECT_EQ(std::string(out, 2), "\x88\xEA");
    const pov_wchar_t wide[] = {0x4E00, 'a', 0};
    char bytes[8];
    EXPECT_EQ(pov_wcstombs(cs, bytes, wide, 8), 3);
    EXPECT_STREQ(bytes, "\x88\xEA" "a");
    // The first character needs 2 bytes, so with room for 1 nothing is converted and the result is
    // 0, not an error.
    EXPECT_EQ(pov_wcstombs(cs, bytes, wide, 1), 0);
    EXPECT_EQ(pov_wcstombs(cs, nullptr, wide, 0), 3);
    pov_wchar_t back[4] = {};
    EXPECT_EQ(pov_mbstowcs(cs, back, "\x88\xEA" "a", 4), 2);
    EXPECT_EQ(back[0], 0x4E00);
    EXPECT_EQ(back[1], 'a');
    EXPECT_EQ(pov_mbstowcs(cs, nullptr, "a\x88", 0), -1);
}

TEST_F(TableCodeSets, ShiftedEbcdicKeepsItsStateAcrossCharacters) {
    pov_cs_t* cs = cp939.get();
    char out[4];
    // 0x0E switches to double-byte text and 0x0F back. The code set remembers the mode between
    // calls, so the same character may need a shift byte or not: U+4E00 takes 3 bytes here, and
    // 'A' then takes 2 because it must shift back first.
    EXPECT_EQ(pov_wctomb(cs, out, 0x4E00), 3);
    EXPECT_EQ(std::string(out, 3), "\x0E\x45\x41");
    EXPECT_EQ(pov_wctomb(cs, out, 'A'), 2);
    EXPECT_EQ(std::string(out, 2), "\x0F\xC1");
    EXPECT_EQ(pov_wctomb(cs, out, 0x4E00), 3);
    // A null output returns 1, as this code set has shift states, and puts the writing state back
    // to the start.
    EXPECT_EQ(pov_wctomb(cs, nullptr, 0), 1);
    EXPECT_EQ(cs->fromState, 0);

    const pov_wchar_t wide[] = {0x4E00, 'A', 0x4E00, 0};
    char bytes[16];
    std::memset(bytes, 'x', sizeof bytes);
    // The characters take 3 + 2 + 3 bytes, and a closing 0x0F returns to single-byte mode, which
    // makes 9. The NUL behind it is not counted.
    EXPECT_EQ(pov_wcstombs(cs, bytes, wide, 16), 9);
    EXPECT_EQ(std::string(bytes, 10), std::string("\x0E\x45\x41\x0F\xC1\x0E\x45\x41\x0F\0", 10));
    EXPECT_EQ(pov_wcstombs(cs, nullptr, wide, 0), 9);

    pov_wchar_t back[4] = {};
    EXPECT_EQ(pov_mbstowcs(cs, back, "\x0E\x45\x41\x0F\xC1", 4), 2);
    EXPECT_EQ(back[0], 0x4E00);
    EXPECT_EQ(back[1], 'A');
    // Reading has a state of its own, toState, which a null input resets just as a null output
    // resets fromState.
    EXPECT_EQ(pov_mbtowc(cs, nullptr, nullptr, 0), 1);
    EXPECT_EQ(cs->toState, 0);
}

TEST_F(TableCodeSets, Gb18030BeyondTheBmp) {
    pov_cs_t* cs = gb18030.get();
    const char* u10000 = "\x90\x30\x81\x30";
    // U+10000 is one four-byte character but too large for a UCS-2 unit, so only the 32-bit read
    // succeeds.
    EXPECT_EQ(pov_mbtowc(cs, nullptr, u10000, 4), -1);
    uint32_t cp = 0;
    EXPECT_EQ(pov_mbtowc32(cs, &cp, u10000, 4), 4);
    EXPECT_EQ(cp, 0x10000u);
    EXPECT_EQ(pov_mblen(cs, u10000, 4), 4);
    char out[4];
    EXPECT_EQ(pov_wctomb(cs, out, 0xD800), -1);
    // The byte at offset 3 is an ASCII digit by value, yet it counts as part of the character.
    EXPECT_EQ(pov_mbsbtype(cs, u10000, 3), 2);
}

TEST_F(TableCodeSets, SingleByte) {
    pov_cs_t* cs = latin1.get();
    char out[4];
    EXPECT_EQ(pov_wctomb(cs, out, 0x20AC), 1);
    EXPECT_EQ(out[0], '?');
    // pov_check_subs returns the count and clears it, so the 0 expected further down covers only
    // the calls made after this one.
    EXPECT_EQ(pov_check_subs(cs), 1);
    // U+00FF's upper case is not in Latin-1: it stays, and nothing is counted.
    char s[] = "\xFF\xE9z";
    pov_strupper(cs, nullptr, s);
    EXPECT_STREQ(s, "\xFF\xC9Z");
    EXPECT_EQ(pov_check_subs(cs), 0);
    EXPECT_EQ(pov_stricmp(cs, nullptr, "\xC9t\xC9", "\xE9T\xE9"), 0);
    EXPECT_EQ(pov_mblen(cs, "\xE9", 1), 1);
    EXPECT_EQ(pov_mbsbtype(cs, "\xE9\xE9", 1), 0);
}

// A multi-byte table in which U+00E9 is fourteen prefix bytes and a code: its
// text is eight times as long as in UTF-8.
std::string longCharacterTable() {
    // The map starts at kMap with 16 bytes for the prefix, followed by two blocks of 256 entries,
    // each entry two 16-bit values: 2 * 256 * 4 = 2 * 1024 bytes.
    constexpr int kMap = 1760;
    std::string t(kMap + 16 + 2 * 1024, '\0');
    // Table values are stored low byte first.
    auto put16 = [&](size_t at, unsigned v) {
        t[at] = static_cast<char>(v & 0xFF);
        t[at + 1] = static_cast<char>(v >> 8);
    };
    put16(0, kMap);
    std::memcpy(&t[8], "ucv", 3);
    std::memcpy(&t[16], "LONGCHARS", 9);
    put16(48, 3);
    t[60] = '?';
    // Block positions count 4-byte entries from kMap: 4 skips the 16 prefix bytes, and 4 + 256 is
    // the second block. High byte 0 has the first block to itself; the other 255 share the second,
    // which stays at 0xFFFF.
    for (unsigned h = 0; h < 256; ++h) put16(224 + 2 * h, h == 0 ? 4 : 4 + 256);
    for (unsigned b = 0; b < 256; ++b) {
        put16(736 + 2 * b, 0xFFFF);
        t[1248 + b] = static_cast<char>(b < 0x80 ? 1 : 255);
    }
    // The prefix is the bytes 0xA1 to 0xAE, with its length, 14, in the last two of the 16 bytes.
    for (int i = 0; i < 14; ++i) t[kMap + i] = static_cast<char>(0xA1 + i);
    put16(kMap + 14, 14);
    for (size_t r = kMap + 16; r < t.size(); r += 2) put16(r, 0xFFFF);
    // U+00E9 is the one entry filled in. Its code 0xB1B2 comes out high byte first, after the
    // prefix, as the text expected in the test below shows.
    put16(kMap + 16 + 0xE9 * 4, 0);
    put16(kMap + 16 + 0xE9 * 4 + 2, 0xB1B2);
    return t;
}

TEST(AllocatingConversions, GrowTheBufferForLongerTexts) {
    Handle table(longCharacterTable());
    pov_cs_t* cs = table.get();
    std::string one;
    for (int i = 0; i < 14; ++i) one += static_cast<char>(0xA1 + i);
    one += "\xB1\xB2";

    // The caller's buffer holds 2n + 1 bytes, what the text would need in any
    // real code set; it is grown, not overrun.
    char* buffer = static_cast<char*>(std::malloc(5));
    ASSERT_NE(buffer, nullptr);
    // The result needs 16 bytes and a NUL, but the buffer has 5. Growing may move it, so its
    // address is passed; afterwards buffer and out are the same block, to be freed once.
    char* out = pov_u2s(cs, "\xC3\xA9", &buffer);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out, buffer);
    EXPECT_EQ(std::string(out), one);
    std::free(buffer);

    // With no buffer given, the call allocates one that the caller frees. Five bytes of UTF-8
    // become 1 + 16 + 16 = 33 here.
    char* fresh = pov_u2s(cs, "a\xC3\xA9\xC3\xA9", nullptr);
    EXPECT_EQ(std::string(fresh), "a" + one + one);
    std::free(fresh);
    char* conv = pov_strconv(utf8_cs, cs, "\xC3\xA9\xC3\xA9\xC3\xA9", nullptr);
    EXPECT_EQ(std::string(conv), one + one + one);
    std::free(conv);
}

}  // namespace
