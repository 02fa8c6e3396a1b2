// The NULL rules of the portable memory and string layer, as tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "kubmemory.h"
#include "kubstring.h"

namespace {

// Pins down how the portable string and memory functions treat NULL, zero sizes and length limits,
// cases in which the C library is often undefined. Most string checks are table rows run by a
// loop, with a label that names the failing call. Comparisons are judged by sign, except that a
// NULL argument must give exactly 1 or -1. Blocks obtained from the layer go back through
// KubMemoryFree.
struct CmpCase {
    const char* a;
    const char* b;
    int sign;  // expected sign of the result; NULL rules give exactly 1 or -1
};

int sign(int v) { return (v > 0) - (v < 0); }

TEST(KubString, ComparisonsFollowTheNullRules) {
    using Cmp = std::function<int(const char*, const char*)>;
    // The length-limited functions are bound to 3 so that all four share one signature. The common
    // checks still hold for them, because "abc" and "abd" differ within the first three
    // characters.
    const struct {
        const char* name;
        Cmp cmp;
    } functions[] = {
        {"Cmp", KubStringCmp},
        {"NCmp", [](const char* a, const char* b) { return KubStringNCmp(a, b, 3); }},
        {"ICmp", KubStringICmp},
        {"NICmp", [](const char* a, const char* b) { return KubStringNICmp(a, b, 3); }},
    };
    // A NULL first argument gives 1 whatever the second is, so two NULLs do not compare as equal.
    // NULL also differs from the empty string, and the comparison is no consistent order for
    // sorting NULLs.
    const CmpCase nullCases[] = {
        {nullptr, nullptr, 1}, {nullptr, "x", 1}, {"x", nullptr, -1}, {"", nullptr, -1}, {nullptr, "", 1}};
    for (const auto& f : functions) {
        for (const auto& c : nullCases) {
            EXPECT_EQ(f.cmp(c.a, c.b), c.sign) << f.name << "(" << (c.a ? c.a : "NULL") << ", "
                                                << (c.b ? c.b : "NULL") << ")";
        }
        EXPECT_EQ(f.cmp("abc", "abc"), 0) << f.name;
        EXPECT_LT(f.cmp("abc", "abd"), 0) << f.name;
        EXPECT_GT(f.cmp("b", "a"), 0) << f.name;
    }
    EXPECT_NE(KubStringCmp("ABC", "abc"), 0);
    EXPECT_EQ(KubStringICmp("ABC", "abc"), 0);
    // The fourth characters differ but lie beyond the limit of 3; with a limit of 4, checked last,
    // 'X' sorts before 'Y'.
    EXPECT_EQ(KubStringNCmp("abcX", "abcY", 3), 0);
    EXPECT_EQ(KubStringNICmp("ABCx", "abcY", 3), 0);
    EXPECT_EQ(sign(KubStringNCmp("abcX", "abcY", 4)), -1);
}

TEST(KubString, LookupsFollowTheNullRules) {
    const char* s = "hello world";
    // A NULL text gives -1, which no real count can be. A NULL set acts as an empty one: nothing
    // stops Strcspn, so it returns the full length of 11, and nothing matches for Strspn, which
    // returns 0. With "leh", Strspn counts h, e, l, l and stops at the 'o', giving 4.
    const struct {
        const char* what;
        int64_t got;
        int64_t want;
    } counts[] = {
        {"Len(NULL)", static_cast<int64_t>(KubStringLen(nullptr)), 0},
        {"Len", static_cast<int64_t>(KubStringLen(s)), 11},
        {"Strcspn(NULL, set)", KubStringStrcspn(nullptr, "o"), -1},
        {"Strcspn(s, NULL)", KubStringStrcspn(s, nullptr), 11},
        {"Strcspn", KubStringStrcspn(s, "o"), 4},
        {"Strspn(NULL, set)", KubStringStrspn(nullptr, "h"), -1},
        {"Strspn(NULL, NULL)", KubStringStrspn(nullptr, nullptr), -1},
        {"Strspn(s, NULL)", KubStringStrspn(s, nullptr), 0},
        {"Strspn", KubStringStrspn(s, "leh"), 4},
    };
    for (const auto& c : counts) EXPECT_EQ(c.got, c.want) << c.what;

    const struct {
        const char* what;
        const char* got;
        const char* want;
    } pointers[] = {
        {"Chr(NULL)", KubStringChr(nullptr, 'o'), nullptr},
        {"Chr", KubStringChr(s, 'o'), s + 4},
        {"RChr(NULL)", KubStringRChr(nullptr, 'o'), nullptr},
        {"RChr", KubStringRChr(s, 'o'), s + 7},
        {"Str(NULL, p)", KubStringStr(nullptr, "wor"), nullptr},
        {"Str(s, NULL)", KubStringStr(s, nullptr), nullptr},
        {"Str", KubStringStr(s, "wor"), s + 6},
        {"Strpbrk(NULL, set)", KubStringStrpbrk(nullptr, "w"), nullptr},
        {"Strpbrk(s, NULL)", KubStringStrpbrk(s, nullptr), nullptr},
        {"Strpbrk", KubStringStrpbrk(s, "wr"), s + 6},
    };
    // Both sides are const char pointers, so EXPECT_EQ compares addresses, not text. That is what
    // tells the 'o' at offset 4 from the one at offset 7.
    for (const auto& c : pointers) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(KubString, CopiesAndAppendsFollowTheNullRules) {
    char buf[16];
    EXPECT_EQ(KubStringCpy(nullptr, "x"), nullptr);
    EXPECT_EQ(KubStringNCpy(nullptr, "x", 4), nullptr);
    EXPECT_EQ(KubStringCat(nullptr, "x"), nullptr);
    EXPECT_EQ(KubStringNCat(nullptr, "x", 4), nullptr);

    std::strcpy(buf, "old");
    // A copy treats a NULL source as an empty text, whereas the appends below leave the
    // destination as it was.
    EXPECT_EQ(KubStringCpy(buf, nullptr), buf);
    EXPECT_STREQ(buf, "");
    std::strcpy(buf, "old");
    EXPECT_EQ(KubStringNCpy(buf, nullptr, sizeof buf), buf);
    EXPECT_STREQ(buf, "");
    std::strcpy(buf, "old");
    EXPECT_EQ(KubStringCat(buf, nullptr), buf);
    EXPECT_EQ(KubStringNCat(buf, nullptr, 3), buf);
    EXPECT_STREQ(buf, "old");

    // strncpy's rule: no terminator when the source fills n bytes.
    std::memset(buf, 'Z', sizeof buf);
    KubStringNCpy(buf, "abcdef", 3);
    // The 'Z' at index 3 is the filler, which shows that nothing was written past the limit.
    EXPECT_EQ(std::string(buf, 4), "abcZ");
    KubStringNCpy(buf, "ab", 4);
    // A source shorter than n is padded with NULs up to n: "ab" with 4 gives two of them, and the
    // byte after stays 'Z'.
    EXPECT_EQ(std::memcmp(buf, "ab\0\0Z", 5), 0);

    std::strcpy(buf, "ab");
    // The limit counts appended characters only; the terminator comes on top, so the buffer needs
    // 2 + 2 + 1 bytes here.
    KubStringNCat(buf, "xyz", 2);
    EXPECT_STREQ(buf, "abxy");
    KubStringCat(buf, "!");
    EXPECT_STREQ(KubStringCpy(buf, "new"), "new");
}

TEST(KubString, DupCopiesIntoKubMemory) {
    EXPECT_EQ(KubStringDup(nullptr), nullptr);
    char* copy = KubStringDup("text");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "text");
    KubMemoryFree(copy);
    copy = KubStringDup("");
    // An empty text yields a real block that must be freed; only a NULL source yields NULL.
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "");
    KubMemoryFree(copy);
}

TEST(KubString, SprintfIsBounded) {
    char buf[8];
    // The result is the length of the full text "abcdef-42", 9, not what was stored. A result of
    // at least the buffer size therefore means the text was cut, here to 7 characters and a NUL.
    EXPECT_EQ(KubStringSprintf(buf, sizeof buf, "%s-%d", "abcdef", 42), 9);
    EXPECT_STREQ(buf, "abcdef-");
    EXPECT_EQ(KubStringSprintf(nullptr, 4, "x"), -1);
}

TEST(KubMemory, ZeroSizesAndNullBlocks) {
    // A size of 0 answers NULL, so NULL alone does not mean that memory ran out.
    EXPECT_EQ(KubMemoryMalloc(0), nullptr);
    EXPECT_EQ(KubMemoryCalloc(0, 8), nullptr);
    EXPECT_EQ(KubMemoryCalloc(8, 0), nullptr);
    KubMemoryFree(nullptr);

    auto* block = static_cast<char*>(KubMemoryMalloc(4));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abc", 4);
    // A zero-size realloc answers NULL and leaves the block with its owner.
    EXPECT_EQ(KubMemoryRealloc(block, 0), nullptr);
    EXPECT_STREQ(block, "abc");
    // Growing may move the block, so the old pointer must be replaced by the result; the first 4
    // bytes, NUL included, carry over.
    block = static_cast<char*>(KubMemoryRealloc(block, 64));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "abc");
    KubMemoryFree(block);

    auto* zeroed = static_cast<unsigned char*>(KubMemoryCalloc(4, 4));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(zeroed[i], 0);
    KubMemoryFree(zeroed);
}

}  // namespace
