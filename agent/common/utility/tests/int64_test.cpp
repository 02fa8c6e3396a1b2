/*
 * Tests the conversions between text and integers by comparing them with the C library on random
 * input from fixed seeds, and with tables of edge cases. The 64-bit reader has rules of its own,
 * so expectedFromStrtoll takes strtoll's answer and corrects the cases that differ. A result of 0
 * can mean a zero or refused text, and the validity flag then depends only on whether the text
 * begins with the digit 0.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "agent/common/utility/unix/linux/int64.h"

namespace {

bool blankOnly(const char* p) {
    for (; *p != '\0'; ++p) {
        if (std::strchr(" \t\n\v\f\r", *p) == nullptr) return false;
    }
    return true;
}

// What aToZorInt64 must give, from glibc's strtoll: the whole text must be
// the number (white space around it allowed, none between sign and digits),
// and a magnitude beyond 64 bits wraps instead of saturating.
ZorInt64 expectedFromStrtoll(const std::string& text) {
    const char* s = text.c_str();
    const char* p = s;
    while (*p != '\0' && std::strchr(" \t\n\v\f\r", *p) != nullptr) ++p;
    if (*p == '+' || *p == '-') ++p;
    if (*p < '0' || *p > '9') return 0;  // strtoll would skip blanks after a sign
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old ERANGE would be misread as
    // an overflow of this text.
    errno = 0;
    const long long v = std::strtoll(s, &end, 10);
    if (end == s || !blankOnly(end)) return 0;
    if (errno != ERANGE) return v;
    // 128 bits hold the up to 24 digits that the generator makes, and the low half is the wrapped
    // result. 18446744073709551615 gives 64 one bits, which read as -1.
    unsigned __int128 magnitude = 0;
    for (const char* d = p; *d >= '0' && *d <= '9'; ++d) magnitude = magnitude * 10 + static_cast<unsigned>(*d - '0');
    uint64_t low = static_cast<uint64_t>(magnitude);
    // p stands on the first digit, so a sign, if there is one, is just before it; p > s keeps the
    // read inside the text.
    if (p > s && p[-1] == '-') low = ~low + 1;
    return static_cast<ZorInt64>(low);
}

std::string randomNumberText(std::mt19937_64& r) {
    static const char* const blanks[] = {"", " ", "\t", "\n ", "\r\f\v"};
    static const char* const junk[] = {"", "", "", "x", " 1", "-", "+", ".5", "e3"};
    std::string t = blanks[r() % 5];
    switch (r() % 5) {
        case 0: t += '-'; break;
        case 1: t += '+'; break;
        case 2: if (r() % 4 == 0) t += ' '; break;
        default: break;
    }
    const int digits = static_cast<int>(r() % 25);  // up to beyond 64 bits
    for (int i = 0; i < digits; ++i) t += static_cast<char>('0' + r() % 10);
    if (r() % 3 == 0) t += blanks[r() % 5];
    t += junk[r() % 9];
    return t;
}

TEST(Int64Text, ReadsAsStrtollDoesExceptThatOverflowWrapsAndTextMustBeWhole) {
    std::mt19937_64 r(42);
    for (int i = 0; i < 200000; ++i) {
        const std::string text = randomNumberText(r);
        ASSERT_EQ(aToZorInt64(text.c_str()), expectedFromStrtoll(text)) << '"' << text << '"';
        // Starts as 7 so that a refused text that left it unwritten would show; 0 must be stored.
        ZorInt64 stored = 7;
        const int valid = stringToZorInt64(text.c_str(), &stored);
        ASSERT_EQ(stored, aToZorInt64(text.c_str()));
        // Thus "0x" is flagged valid with the value 0, while " 0" and "-0" are not.
        ASSERT_EQ(valid, stored != 0 || text[0] == '0' ? 1 : -1) << '"' << text << '"';
    }
}

TEST(Int64Text, WritesAsSnprintfDoes) {
    std::mt19937_64 r(7);
    const ZorInt64 edges[] = {0, 1, -1, 9, 10, -10, INT64_MAX, INT64_MIN, INT64_MIN + 1};
    auto check = [](ZorInt64 v) {
        char ours[ZOR_INT64_TEXT_SIZE], ref[32];
        std::snprintf(ref, sizeof ref, "%lld", static_cast<long long>(v));
        char* end = zorInt64toA(ours, v);
        ASSERT_STREQ(ours, ref);
        // Both writers return the position of the NUL, which is what lets the chaining below
        // continue from there.
        ASSERT_EQ(end, ours + std::strlen(ref));
        char u[ZOR_INT64_TEXT_SIZE];
        std::snprintf(ref, sizeof ref, "%llu", static_cast<unsigned long long>(v));
        end = zorUInt64toA(u, static_cast<ZorUInt64>(v));
        ASSERT_STREQ(u, ref);
        ASSERT_EQ(*end, '\0');
        // Written text reads back to the same value.
        ASSERT_EQ(aToZorInt64(ours), v);
    };
    for (ZorInt64 v : edges) check(v);
    // The shift by 0 to 63 spreads the values over short and long numbers; unshifted ones would
    // nearly all have 18 or more digits.
    for (int i = 0; i < 100000; ++i) check(static_cast<ZorInt64>(r() >> (r() % 64)) * (r() % 2 ? 1 : -1));

    // Chaining through the returned NUL.
    char line[64];
    char* p = zorInt64toA(line, -42);
    *p++ = ',';
    zorUInt64toA(p, UINT64_MAX);
    EXPECT_STREQ(line, "-42,18446744073709551615");
    EXPECT_EQ(zorInt64ToString(line, 5), 1);
    EXPECT_EQ(zorUInt64ToString(nullptr, 5), 0);
    EXPECT_EQ(intToString(line, INT_MIN), 1);
    EXPECT_STREQ(line, "-2147483648");
}

TEST(Int64Text, Cases) {
    struct Case {
        const char* text;
        ZorInt64 value;
    } const cases[] = {
        {" -42 ", -42}, {"42x", 0}, {"- 5", 0}, {"", 0}, {"18446744073709551615", -1},
        {"+7\t", 7}, {"9223372036854775808", INT64_MIN}, {"-9223372036854775808", INT64_MIN}, {"0x10", 0},
        {"1 2", 0}, {"--1", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(aToZorInt64(c.text), c.value) << c.text;
    EXPECT_EQ(aToZorInt64(nullptr), 0);
}

// Here a leading number is enough and overflow stops at the limits, unlike in the 64-bit reader:
// "12abc" gives 12, and 4294967376, which is 2^32 + 80, must give INT_MAX and not the 80 left
// after cutting to 32 bits.
TEST(IntText, ReadsLikeAtoiWithTheValidityFlagAndNoOverflow) {
    struct Case {
        const char* text;
        int value;
        int valid;
    } const cases[] = {
        {"0", 0, 1}, {"-0", 0, -1}, {"+0", 0, -1}, {" 0", 0, -1}, {"", 0, -1}, {"abc", 0, -1},
        {"007", 7, 1}, {"12abc", 12, 1}, {" \t-15 x", -15, 1}, {"2147483647", INT_MAX, 1},
        {"-2147483648", INT_MIN, 1}, {"2147483648", INT_MAX, 1}, {"-2147483649", INT_MIN, 1},
        {"99999999999999999999999", INT_MAX, 1}, {"4294967376", INT_MAX, 1},
    };
    for (const Case& c : cases) {
        int v = 99;
        EXPECT_EQ(stringToInt(c.text, &v), c.valid) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // Within the int range the value is atoi's.
    std::mt19937 r(3);
    for (int i = 0; i < 50000; ++i) {
        const int x = static_cast<int>(r());
        const std::string text = " " + std::to_string(x) + (r() % 2 ? "z" : "");
        int v = 0;
        stringToInt(text.c_str(), &v);
        ASSERT_EQ(v, std::atoi(text.c_str()));
    }
    int v = 5;
    EXPECT_EQ(stringToInt(nullptr, &v), -1);
    EXPECT_EQ(v, 0);
}

// The call clears bit 63 in place and returns the upper 32 bits of the result, so a value below
// 2^32 such as 5 stays as it is and gives 0.
TEST(Int64Text, NormalizeClearsTheTopBit) {
    ZorUInt64 v = 0xFFFFFFFF12345678ull;
    EXPECT_EQ(normalizeUInt64(&v), 0x7FFFFFFFu);
    EXPECT_EQ(v, 0x7FFFFFFF12345678ull);
    v = 5;
    EXPECT_EQ(normalizeUInt64(&v), 0u);
    EXPECT_EQ(v, 5u);
}

}  // namespace
