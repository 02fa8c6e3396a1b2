// One-shot and restartable conversions of the built-in code sets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pov_cs.h"
#include "pov_internal.h"

namespace {

using U16 = std::vector<pov_wchar_t>;

U16 toUcs2(pov_cs_t* cs, const std::string& in, int room = 256) {
    U16 out(room);
    int n = pov_to_ucs2(cs, in.data(), static_cast<int>(in.size()), out.data(), room);
    out.resize(n);
    return out;
}

std::string fromUcs2(pov_cs_t* cs, const U16& in, int room = 256) {
    std::string out(room, '\0');
    int n = pov_from_ucs2(cs, in.data(), static_cast<int>(in.size()), out.data(), room);
    out.resize(n);
    return out;
}

std::string utf8ToUtf8(const std::string& in, int room = 256) {
    std::string out(room, '\0');
    int n = pov_from_utf8(utf8_cs, in.data(), static_cast<int>(in.size()), out.data(), room);
    out.resize(n);
    return out;
}

TEST(CoreOneShot, TerminatorCountingAndSizes) {
    char out[10];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(pov_to_utf8(nullptr, "abc", -1, out, 10), 4);
    EXPECT_STREQ(out, "abc");
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(pov_to_utf8(nullptr, "abc", 3, out, 10), 3);
    EXPECT_EQ(out[3], 'x');
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(pov_to_utf8(utf8_cs, "abc", -1, out, 1), 1);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], 'x');
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(pov_to_utf8(utf8_cs, "abc", -1, out, 0), 0);
    EXPECT_EQ(out[0], 'x');
    // Truncated output keeps the terminator and never splits a character.
    EXPECT_EQ(pov_from_utf8(utf8_cs, "a\xE2\x82\xAC", -1, out, 4), 2);
    EXPECT_STREQ(out, "a");

    pov_wchar_t w[4] = {9, 9, 9, 9};
    EXPECT_EQ(pov_to_ucs2(utf8_cs, "\xE2\x82\xAC", -1, w, 4), 2);
    EXPECT_EQ(w[0], 0x20AC);
    EXPECT_EQ(w[1], 0);
    const pov_wchar_t in[] = {'h', 0xE9, 0};
    EXPECT_EQ(pov_from_ucs2(utf8_cs, in, -1, out, 10), 4);
    EXPECT_STREQ(out, "h\xC3\xA9");
}

TEST(CoreOneShot, BmpEdgesAndSurrogates) {
    EXPECT_EQ(toUcs2(utf8_cs, "\xE2\x82\xAC", 1), U16{0x20AC});
    EXPECT_EQ(toUcs2(utf8_cs, "\xF0\x9F\x98\x80"), (U16{0xD83D, 0xDE00}));
    EXPECT_EQ(toUcs2(utf8_cs, "\xF0\x9F\x98\x80", 1), U16{});  // a pair needs two units

    pov_cs_t* cs = utf8_cs;
    cs->substitutions = 0;
    EXPECT_EQ(fromUcs2(cs, {0xD83D, 0x0041}), "?");
    EXPECT_EQ(cs->substitutions, 1);
    EXPECT_EQ(fromUcs2(cs, {0xDE00}), "?");
    EXPECT_EQ(fromUcs2(cs, {0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
    EXPECT_EQ(fromUcs2(cs, {0xFFFF, 0x0800, 0x07FF}), "\xEF\xBF\xBF\xE0\xA0\x80\xDF\xBF");
    // A high surrogate cut off at the end of the input is a malformed character.
    cs->substitutions = 0;
    EXPECT_EQ(fromUcs2(cs, {'a', 0xD83D}), "a?");
    EXPECT_EQ(cs->substitutions, 1);
}

// Malformed UTF-8: each malformed character is one counted '?', and the byte
// that broke a sequence starts the next character.
TEST(CoreOneShot, MalformedUtf8IsSubstitutedAndCounted) {
    struct Case {
        const char* in;
        const char* out;
        int subs;
    } cases[] = {
        {"\xC0\x80", "?", 1},                 // overlong NUL
        {"\xE0\x80\xAF", "?", 1},             // overlong '/'
        {"\xF0\x82\x82\xAC", "?", 1},         // overlong euro sign
        {"\xFF", "?", 1},
        {"\x80z", "?z", 1},                   // stray continuation byte
        {"\xE2\x82z", "?z", 1},               // cut short by an ASCII byte
        {"\xE2\xE2\x82\xAC", "?\xE2\x82\xAC", 1},
        {"\xF4\x90\x80\x80", "?", 1},         // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", "?????", 5},
        {"ab\xE2\x82", "ab?", 1},             // cut off by the end of the input
        {"\xED\xA0\x80", "?", 1},             // a surrogate code point
        {"\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80", 0},  // U+D7FF, U+E000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        utf8_cs->substitutions = 0;
        EXPECT_EQ(utf8ToUtf8(c.in), c.out);
        EXPECT_EQ(utf8_cs->substitutions, c.subs);
    }
    // The NUL of a terminated input ends a cut sequence and is never passed.
    char buf[8];
    EXPECT_EQ(pov_from_utf8(utf8_cs, "a\xE2\x82", -1, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "a?");
}

TEST(CoreOneShot, ByteCopyHandle) {
    std::string high;
    for (int b = 0x80; b <= 0xFF; b++) high += static_cast<char>(b);
    char out[200];
    EXPECT_EQ(pov_to_utf8(os_cs, high.data(), 128, out, 200), 128);
    EXPECT_EQ(std::string(out, 128), high);
    EXPECT_EQ(pov_from_utf8(os_cs, high.data(), 128, out, 200), 128);
    EXPECT_EQ(std::string(out, 128), high);
    U16 units = toUcs2(os_cs, high);
    ASSERT_EQ(units.size(), 128u);
    for (int i = 0; i < 128; i++) EXPECT_EQ(units[i], 0x80 + i);
    os_cs->substitutions = 0;
    EXPECT_EQ(fromUcs2(os_cs, {0x41, 0x20AC, 0xFF}), "A?\xFF");
    EXPECT_EQ(os_cs->substitutions, 1);
}

TEST(CoreOneShot, AllocatingForms) {
    int n = -1;
    char* text = pov_tou_alloc(utf8_cs, "gr\xC3\xBC\xC3\x9F\xFF", 7, &n);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(n, 7);
    EXPECT_STREQ(text, "gr\xC3\xBC\xC3\x9F?");
    pov_free(text);
    text = pov_fromu_alloc(os_cs, "", 0, &n);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_STREQ(text, "");
    pov_free(text);
    EXPECT_EQ(pov_fromu_alloc(os_cs, "abc", -1, &n), nullptr);
}

TEST(CoreRestartable, CursorsAndResults) {
    const char* euro = "\xE2\x82\xAC";
    pov_wchar_t w[4];
    const char* in = euro;
    int inLeft = 2;
    pov_wchar_t* out = w;
    int outLeft = 4;
    EXPECT_EQ(pov_to_ucs2_r(utf8_cs, &in, &inLeft, &out, &outLeft), 2);
    EXPECT_EQ(in, euro);
    EXPECT_EQ(inLeft, 2);
    EXPECT_EQ(outLeft, 4);

    const char* smile = "\xF0\x9F\x98\x80";
    in = smile;
    inLeft = 4;
    out = w;
    outLeft = 1;
    EXPECT_EQ(pov_to_ucs2_r(utf8_cs, &in, &inLeft, &out, &outLeft), 1);
    EXPECT_EQ(in, smile);
    EXPECT_EQ(outLeft, 1);

    outLeft = 4;
    EXPECT_EQ(pov_to_ucs2_r(utf8_cs, &in, &inLeft, &out, &outLeft), 0);
    EXPECT_EQ(inLeft, 0);
    EXPECT_EQ(outLeft, 2);
    EXPECT_EQ(out - w, 2);

    // A NULL input cursor is a flush and writes nothing for these code sets.
    char bytes[4];
    char* o = bytes;
    outLeft = 4;
    EXPECT_EQ(pov_from_utf8_r(utf8_cs, nullptr, nullptr, &o, &outLeft), 0);
    EXPECT_EQ(outLeft, 4);
}

}  // namespace
