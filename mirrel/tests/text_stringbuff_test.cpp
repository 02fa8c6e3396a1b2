// The growable string buffer: growth, appenders, hand-over, packing and the
// code-set paths through the UTF-8 handle.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "cxstringbuff.h"
#include "kubmemory.h"
#include "pov_cs.h"

namespace {

// Owns a buffer for one test and frees it on every path.
struct Buff {
    CxStringBuff b{};
    ~Buff() { CxStringBuffDiscard(&b); }
    // Uses the stored length, so zero bytes inside the text would not cut it short.
    std::string text() const { return b.data == nullptr ? std::string() : std::string(b.data, b.length); }
};

// Makes bytes outside ASCII readable in failures. The loop variable is unsigned because a negative
// char would be widened to FFFFFFxx and no longer fit two digits.
std::string hex(const std::string& s) {
    std::string out;
    char tmp[4];
    for (unsigned char c : s) {
        snprintf(tmp, sizeof tmp, "%02X", c);
        out += tmp;
    }
    return out;
}

// Follows a buffer through hand-over. Taking gives the block to the caller, who must release it
// with KubMemoryFree, and resets the buffer to its initial state, so no Buff guard is needed here.
// Appending "" still allocates, which is how a caller gets an empty string instead of null.
TEST(TextStringBuff, TakeOfUntouchedBufferIsNullAndEmptyAppendGivesHeapString) {
    CxStringBuff b{};
    EXPECT_EQ(CxStringBuffTakeStr(&b), nullptr);
    ASSERT_EQ(CxStringBuffAppendStr(&b, ""), 1);
    EXPECT_EQ(b.capacity, 1024);
    char* taken = CxStringBuffTakeStr(&b);
    ASSERT_NE(taken, nullptr);
    EXPECT_STREQ(taken, "");
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.length, 0);
    EXPECT_EQ(b.capacity, 0);
    KubMemoryFree(taken);
}

TEST(TextStringBuff, GrowthDoublesPastTheNeed) {
    Buff b;
    // 1023 characters and the terminator fill the first block of 1024 exactly, so it does not grow
    // yet.
    ASSERT_EQ(CxStringBuffAppendStr(&b.b, std::string(1023, 'a').c_str()), 1);
    EXPECT_EQ(b.b.capacity, 1024);
    // The 1024th character needs 1025 bytes with its terminator, which forces the first doubling.
    ASSERT_EQ(CxStringBuffAppendChar(&b.b, 'b'), 1);
    EXPECT_EQ(b.b.capacity, 2048);
    EXPECT_EQ(b.b.length, 1024);
    EXPECT_EQ(b.b.data[1024], '\0');
    // From 1024, a need of exactly 2048 doubles to 4096, strictly above it.
    Buff fresh;
    // The request counts text without the terminator, so 2047 means a need of 2048. Reserving
    // changes the capacity but not the length.
    ASSERT_EQ(cxStringBuffHasCapacity(&fresh.b, 2047), 1);
    EXPECT_EQ(fresh.b.capacity, 4096);
    EXPECT_EQ(fresh.b.length, 0);
}

// The sum of length, request and terminator must be tested before it is formed in an int. A
// refusal has to leave text and capacity as they were, so the caller can go on using the buffer.
TEST(TextStringBuff, CapacityRequestsThatCannotFitAnIntAreRefused) {
    Buff b;
    ASSERT_EQ(CxStringBuffAppendStr(&b.b, "keep"), 1);
    EXPECT_EQ(cxStringBuffHasCapacity(&b.b, INT_MAX), 0);
    // With four characters present, 4 + (INT_MAX - 4) is just INT_MAX; the terminator is what
    // pushes it over.
    EXPECT_EQ(cxStringBuffHasCapacity(&b.b, INT_MAX - 4), 0);
    EXPECT_EQ(cxStringBuffHasCapacity(&b.b, -1), 0);
    EXPECT_EQ(b.text(), "keep");
    EXPECT_EQ(b.b.capacity, 1024);
}

// The limit is an upper bound on what is read, not a size to allocate, so 1 << 30 with three
// characters must stay in the first block. A limit of 2 takes "de", -1 means no limit and 0 adds
// nothing, which leaves "abcdexyz".
TEST(TextStringBuff, StrNLimitBeyondTheTextDoesNotReserveTheLimit) {
    Buff b;
    ASSERT_EQ(CxStringBuffAppendStrN(&b.b, "abc", 1 << 30), 1);
    EXPECT_EQ(b.text(), "abc");
    EXPECT_EQ(b.b.capacity, 1024);
    ASSERT_EQ(CxStringBuffAppendStrN(&b.b, "defgh", 2), 1);
    ASSERT_EQ(CxStringBuffAppendStrN(&b.b, "xyz", -1), 1);
    ASSERT_EQ(CxStringBuffAppendStrN(&b.b, "q", 0), 1);
    EXPECT_EQ(b.text(), "abcdexyz");
}

TEST(TextStringBuff, NullArgumentsFail) {
    Buff b;
    EXPECT_EQ(CxStringBuffAppendStr(nullptr, "x"), 0);
    EXPECT_EQ(CxStringBuffAppendStr(&b.b, nullptr), 0);
    EXPECT_EQ(CxStringBuffAppendStrN(&b.b, nullptr, 3), 0);
    EXPECT_EQ(CxStringBuffAppendChar(nullptr, 'x'), 0);
    EXPECT_EQ(CxStringBuffAppendInt64(nullptr, 1), 0);
    EXPECT_EQ(CxStringBuffInsertStr(&b.b, nullptr, 0), 0);
    EXPECT_EQ(CxStringBuffTakeStr(nullptr), nullptr);
    // Copying an untouched buffer gives null, not an empty string, in line with taking from one.
    EXPECT_EQ(CxStringBuffCopyStr(&b.b), nullptr);
    EXPECT_EQ(CxStringBuffPeekStr(nullptr), nullptr);
    // None of the failed calls may allocate on the way to failing.
    EXPECT_EQ(b.b.data, nullptr);
}

// The smallest values matter most: -INT64_MIN does not fit an int64_t, so a conversion that simply
// negates the value would overflow.
TEST(TextStringBuff, DecimalTextAtTheLimits) {
    struct Case {
        int64_t value;
        const char* text;
    };
    const Case cases[] = {{0, "0"},
                          {-1, "-1"},
                          {INT32_MIN, "-2147483648"},
                          {INT32_MAX, "2147483647"},
                          {INT64_MIN, "-9223372036854775808"},
                          {INT64_MAX, "9223372036854775807"}};
    for (const Case& c : cases) {
        Buff b;
        ASSERT_EQ(CxStringBuffAppendInt64(&b.b, c.value), 1);
        EXPECT_EQ(b.text(), c.text) << c.value;
    }
    Buff b32;
    ASSERT_EQ(CxStringBuffAppendInt32(&b32.b, INT32_MIN), 1);
    // The second append joins directly to the first, so its 0 becomes the last digit of the
    // expected text.
    ASSERT_EQ(CxStringBuffAppendInt32(&b32.b, 0), 1);
    EXPECT_EQ(b32.text(), "-21474836480");
    Buff u;
    ASSERT_EQ(CxStringBuffAppendUInt64(&u.b, UINT64_MAX), 1);
    EXPECT_EQ(u.text(), "18446744073709551615");
    Buff e;
    ASSERT_EQ(CxStringBuffAppendEBCDICInt64(&e.b, INT64_MIN), 1);
    // In EBCDIC the minus sign is 60 and the digits are F0 to F9, so the same number is compared
    // as hex bytes.
    EXPECT_EQ(hex(e.text()), "60F9F2F2F3F3F7F2F0F3F6F8F5F4F7F7F5F8F0F8");
}

// The pairs sit on both sides of each length change: 7F takes one byte and 80 takes two, 7FF two
// and 800 three, and so on. Values above 10FFFF are accepted and use the older forms of up to six
// bytes, which reach 31 bits.
TEST(TextStringBuff, Utf8FormsOfCodePoints) {
    struct Case {
        uint32_t cp;
        const char* bytes;
    };
    const Case cases[] = {{0x41, "41"},           {0x7F, "7F"},
                          {0x80, "C280"},         {0x7FF, "DFBF"},
                          {0x800, "E0A080"},      {0xFFFF, "EFBFBF"},
                          {0x10000, "F0908080"},  {0x10FFFF, "F48FBFBF"},
                          {0x1FFFFF, "F7BFBFBF"}, {0x200000, "F888808080"},
                          {0x3FFFFFF, "FBBFBFBFBF"}, {0x4000000, "FC8480808080"},
                          {0x7FFFFFFF, "FDBFBFBFBFBF"}};
    for (const Case& c : cases) {
        Buff b;
        ASSERT_EQ(CxStringBuffAppendUTF32Char(&b.b, c.cp), 1);
        EXPECT_EQ(hex(b.text()), c.bytes) << std::hex << c.cp;
    }
    Buff b;
    // This value needs a 32nd bit, for which six bytes have no room.
    EXPECT_EQ(CxStringBuffAppendUTF32Char(&b.b, 0x80000000u), 0);
}

// The halves of a pair arrive in separate calls, so joining them works across calls. D83D and DE00
// give 10000 + (3D << 10) + 200 = 1F600 in hex, which is F0 9F 98 80 in UTF-8.
TEST(TextStringBuff, Ucs2SurrogatePairBecomesOneFourByteSequence) {
    Buff b;
    for (pov_wchar_t u : {pov_wchar_t{'a'}, pov_wchar_t{0xD83D}, pov_wchar_t{0xDE00}, pov_wchar_t{'b'}})
        ASSERT_EQ(CxStringBuffAppendUCS2Char(&b.b, u), 1);
    EXPECT_EQ(hex(b.text()), "61F09F988062");
    // Lone surrogates keep their three-byte forms.
    Buff lone;
    // A low half before a high half is the wrong order and must not be joined, and the 'x' after
    // the high half does not complete it.
    ASSERT_EQ(CxStringBuffAppendUCS2Char(&lone.b, 0xDE00), 1);
    ASSERT_EQ(CxStringBuffAppendUCS2Char(&lone.b, 0xD83D), 1);
    ASSERT_EQ(CxStringBuffAppendUCS2Char(&lone.b, 'x'), 1);
    EXPECT_EQ(hex(lone.text()), "EDB880EDA0BD78");
    // Highest pair.
    Buff top;
    ASSERT_EQ(CxStringBuffAppendUCS2Char(&top.b, 0xDBFF), 1);
    ASSERT_EQ(CxStringBuffAppendUCS2Char(&top.b, 0xDFFF), 1);
    EXPECT_EQ(hex(top.text()), "F48FBFBF");
}

// Valid positions run from 0 to the length inclusive. "ad" becomes "abcd", then "abcde" with
// length 5, so position 6 is refused; a refused insert leaves the text unchanged.
TEST(TextStringBuff, InsertBoundsAndMoves) {
    Buff b;
    ASSERT_EQ(CxStringBuffAppendStr(&b.b, "ad"), 1);
    EXPECT_EQ(CxStringBuffInsertStr(&b.b, "bc", 1), 1);
    EXPECT_EQ(CxStringBuffInsertStr(&b.b, "e", 4), 1);  // at length: appends
    EXPECT_EQ(CxStringBuffInsertStr(&b.b, "!", 6), 0);  // length + 1: refused
    EXPECT_EQ(CxStringBuffInsertStr(&b.b, "!", -1), 0);
    EXPECT_EQ(CxStringBuffInsertStr(&b.b, ">", 0), 1);
    EXPECT_EQ(b.text(), ">abcde");
    // The terminator has to move along with the tail of the text.
    EXPECT_EQ(b.b.data[b.b.length], '\0');
}

TEST(TextStringBuff, RestartPackCopyAndDiscard) {
    Buff b;
    ASSERT_EQ(CxStringBuffAppendStr(&b.b, "hello"), 1);
    char* copy = CxStringBuffCopyStr(&b.b);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    // The copy has its own block, so it is freed separately and the buffer stays usable.
    EXPECT_NE(copy, b.b.data);
    KubMemoryFree(copy);

    EXPECT_EQ(CxStringBuffPack(&b.b), 1);
    // Five characters and the terminator.
    EXPECT_EQ(b.b.capacity, 6);
    // The 0 here means that there was nothing to shrink and not that the buffer is damaged.
    EXPECT_EQ(CxStringBuffPack(&b.b), 0);  // already packed: unchanged
    EXPECT_EQ(b.b.capacity, 6);
    EXPECT_EQ(b.text(), "hello");
    ASSERT_EQ(CxStringBuffAppendStr(&b.b, " world"), 1);  // grows from a packed size
    EXPECT_EQ(b.text(), "hello world");
    EXPECT_GE(b.b.capacity, 12);

    // Restart empties the text but keeps the block for reuse, so data is an empty string and not
    // null.
    CxStringBuffRestart(&b.b);
    EXPECT_EQ(b.b.length, 0);
    EXPECT_STREQ(b.b.data, "");
    EXPECT_GT(b.b.capacity, 0);
    EXPECT_EQ(CxStringBuffPack(&b.b), 1);  // empty: discarded
    EXPECT_EQ(b.b.data, nullptr);
    EXPECT_EQ(b.b.capacity, 0);
}

TEST(TextStringBuff, WideTextIntoUtf8WithByteLimit) {
    // In UTF-8 the characters take 1, 2, 3, 4 and 1 bytes, so whole characters end at 1, 3, 6, 10
    // and 11. A limit of 5 therefore gives 3 bytes and a limit of 9 gives 6.
    const pov_wchar_t units[] = {'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 'z', 0};
    Buff all;
    ASSERT_EQ(CxStringBuffAppendWStrN(&all.b, utf8_cs, units, -1), 1);
    EXPECT_EQ(hex(all.text()), "61C3A9E282ACF09F98807A");
    // The limit stops before the character that would cross it.
    const struct {
        int maxBytes;
        const char* bytes;
    } limits[] = {{0, ""}, {1, "61"}, {2, "61"}, {3, "61C3A9"}, {5, "61C3A9"}, {6, "61C3A9E282AC"},
                  {9, "61C3A9E282AC"}, {10, "61C3A9E282ACF09F9880"}};
    for (const auto& l : limits) {
        Buff b;
        // Stopping at the limit counts as success, even when it is 0 and nothing is added.
        ASSERT_EQ(CxStringBuffAppendWStrN(&b.b, utf8_cs, units, l.maxBytes), 1);
        EXPECT_EQ(hex(b.text()), l.bytes) << l.maxBytes;
    }
    const pov_wchar_t empty[] = {0};
    Buff e;
    // An empty wide text succeeds and a null one fails, as with the narrow appenders.
    EXPECT_EQ(CxStringBuffAppendWStrN(&e.b, utf8_cs, empty, -1), 1);
    EXPECT_EQ(CxStringBuffAppendWStrN(&e.b, utf8_cs, nullptr, -1), 0);
    // A lone high surrogate cannot be converted; what came before stays.
    const pov_wchar_t bad[] = {'o', 'k', 0xD800, 'x', 0};
    Buff partial;
    // A failure is not rolled back, so a caller that needs all or nothing must restore the length
    // itself.
    EXPECT_EQ(CxStringBuffAppendWStrN(&partial.b, utf8_cs, bad, -1), 0);
    EXPECT_EQ(partial.text(), "ok");
}

TEST(TextStringBuff, CodeSetChangeThroughUtf8KeepsTheText) {
    Buff b;
    ASSERT_EQ(CxStringBuffAppendStr(&b.b, "caf\xC3\xA9"), 1);
    // Source and target are both UTF-8 here, so the round trip must give back the same bytes.
    ASSERT_EQ(CxStringBuffChangeFromUTF8(utf8_cs, &b.b), 1);
    EXPECT_EQ(b.text(), "caf\xC3\xA9");
    ASSERT_EQ(CxStringBuffChangeToUTF8(utf8_cs, &b.b), 1);
    EXPECT_EQ(b.text(), "caf\xC3\xA9");
    EXPECT_EQ(b.b.data[b.b.length], '\0');
    EXPECT_EQ(CxStringBuffChangeToUTF8(utf8_cs, nullptr), 0);
    // A long text gets room for three bytes per byte.
    Buff big;
    ASSERT_EQ(CxStringBuffAppendStr(&big.b, std::string(5000, 'x').c_str()), 1);
    ASSERT_EQ(CxStringBuffChangeToUTF8(utf8_cs, &big.b), 1);
    EXPECT_EQ(big.b.length, 5000);
    // 3 * 5000 is 15000, and the terminator needs one byte more.
    EXPECT_GT(big.b.capacity, 15000);
}

}  // namespace
