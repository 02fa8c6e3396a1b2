// The quoted-text tokenizer and the message-id parser, as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cxstringbuff.h"
#include "kubmemory.h"

namespace {

// Walks the iterator the way callers do: test, get, advance. Get returns a heap copy that belongs
// to the caller, so each is freed after it is stored.
std::vector<std::string> tokens(const char* text, const char* delimiters, int quoteMode) {
    std::vector<std::string> out;
    for (CxStringTok tok = CxStringTokIterator(text, delimiters, quoteMode);
         CxStringTokIterHasNext(&tok); CxStringTokIterNext(&tok)) {
        char* t = CxStringTokIterGet(&tok);
        EXPECT_NE(t, nullptr);
        // A null must not reach the std::string constructor, so a visible marker takes its place
        // in the list.
        out.push_back(t == nullptr ? "<null>" : t);
        KubMemoryFree(t);
        // Ends the loop if the iterator fails to advance, so that a mistake shows as a failed
        // comparison and not as a hang.
        if (out.size() > 100) break;
    }
    return out;
}

using Tokens = std::vector<std::string>;

// Runs of delimiters count as one, and leading or trailing ones yield no empty token; only a
// quoted "" does that in mode 1. Mode 0 treats quotes as plain characters. In mode 1 a quote can
// open inside a word, so a"b c"d becomes the single token ab cd, and an unclosed quote runs to the
// end of the text.
TEST(TextStringTok, Table) {
    struct Case {
        const char* text;
        const char* delimiters;
        int quoteMode;
        Tokens expected;
    };
    const Case cases[] = {
        {"", " ", 1, {}},
        {"   ", " ", 1, {}},
        {" ,, ", " ,", 0, {}},
        {"a \"b c\" d", " ", 1, {"a", "b c", "d"}},
        {"a \"b c\" d", " ", 0, {"a", "\"b", "c\"", "d"}},
        {"a\"b c\"d", " ", 1, {"ab cd"}},
        {"  lead  and  trail  ", " ", 1, {"lead", "and", "trail"}},
        {"x,y;;z", ",;", 0, {"x", "y", "z"}},
        {"\"unclosed quote, runs", " ,", 1, {"unclosed quote, runs"}},
        {"\"\"", " ", 1, {""}},
        {"one \"\" two", " ", 1, {"one", "", "two"}},
        {"no delimiters here", nullptr, 1, {"no delimiters here"}},
        {"tail ", " ", 1, {"tail"}},
        {"a", " ", 1, {"a"}},
        // Quote mode 2 keeps quotes ordinary for splitting but drops them from copies.
        {"\"a b\"", " ", 2, {"a", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens(c.text, c.delimiters, c.quoteMode), c.expected) << c.text;
}

TEST(TextStringTok, IndexesBeforeDuringAndAfter) {
    CxStringTok tok = CxStringTokIterator(" ab cd", " ", 0);
    // Start and end form a half-open range: "ab" covers indexes 1 and 2, so the end is 3. The
    // iterator stands on the first token as soon as it is created.
    EXPECT_EQ(tok.tokenStart, 1);
    EXPECT_EQ(tok.tokenEnd, 3);
    CxStringTokIterNext(&tok);
    EXPECT_EQ(tok.tokenStart, 4);
    EXPECT_EQ(tok.tokenEnd, 6);
    CxStringTokIterNext(&tok);
    // -9 in both indexes marks the exhausted state, which further calls to Next must not leave.
    EXPECT_EQ(tok.tokenStart, -9);
    EXPECT_EQ(tok.tokenEnd, -9);
    EXPECT_EQ(CxStringTokIterGet(&tok), nullptr);
    CxStringTokIterNext(&tok);  // stays exhausted
    EXPECT_EQ(CxStringTokIterHasNext(&tok), 0);
    EXPECT_EQ(CxStringTokIterHasNext(nullptr), 0);
    EXPECT_EQ(CxStringTokIterGet(nullptr), nullptr);
    CxStringTok none = CxStringTokIterator(nullptr, " ", 1);
    EXPECT_EQ(CxStringTokIterHasNext(&none), 0);
}

// The layout gives the lengths of the three parts, and the code is the same digits as a number.
// VIVAR031I has 5 letters, 3 digits and 1 severity letter, so it gives 5.3.1 and 531. Text after
// the id is ignored.
TEST(TextRqsID, Table) {
    struct Case {
        const char* text;
        const char* layout;
        int code;
        const char* id;
    };
    const Case cases[] = {
        {"VIVAR031I plus more text", "VUQ5.3.1", 531, "VIVAR031I"},
        {"ABC1234X", "", 0, ""},
        {"AB", "", 0, ""},
        {"", "", 0, ""},
        {"ABC1234I", "VUQ3.4.1", 341, "ABC1234I"},
        {"ABC123W rest", "VUQ3.3.1", 331, "ABC123W"},
        {"ABC12345E", "VUQ3.5.1", 351, "ABC12345E"},
        {"ABC123456I", "VUQ3.6.1", 361, "ABC123456I"},
        {"ABCD1234W", "VUQ4.4.1", 441, "ABCD1234W"},
        {"ABCD123E:", "VUQ4.3.1", 431, "ABCD123E"},
        {"ABCD12345I", "VUQ4.5.1", 451, "ABCD12345I"},
        {"ABCDE1234W", "VUQ5.4.1", 541, "ABCDE1234W"},
        {"ABCDE12I", "VUQ5.2.1", 521, "ABCDE12I"},
        {"ABCDEF123E", "VUQ6.3.1", 631, "ABCDEF123E"},
        {"ABCDEFG123E", "", 0, ""},     // seven letters: only 6.3.1 is tried
        {"abc1234i", "", 0, ""},        // the severity letter is upper case
        {"abc1234I", "VUQ3.4.1", 341, "abc1234I"},
        {"ABC1234", "", 0, ""},         // text ends before the severity
        {"AB1234I", "", 0, ""},
        {"ABC1I", "", 0, ""},
        {"ABCDE1234567I", "", 0, ""},
    };
    for (const Case& c : cases) {
        const CxRqsIDInfo info = CxParseRqsID(c.text);
        EXPECT_STREQ(info.layout, c.layout) << c.text;
        EXPECT_EQ(info.layoutCode, c.code) << c.text;
        EXPECT_STREQ(info.id, c.id) << c.text;
        EXPECT_EQ(info.idLength, static_cast<int>(std::string(c.id).size())) << c.text;
        // The severity is the last character of the id, or zero when no id was found.
        EXPECT_EQ(info.severity, c.id[0] ? c.id[std::string(c.id).size() - 1] : '\0') << c.text;
    }
    const CxRqsIDInfo none = CxParseRqsID(nullptr);
    // Without a match the strings are empty and not null, so callers can compare them directly.
    EXPECT_STREQ(none.layout, "");
    EXPECT_EQ(none.idLength, 0);
}

}  // namespace
