// The separator-set tokenizer, as a table of texts and their tokens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DmrStrTok.h"
#include "kubmemory.h"

namespace {

// Collects the tokens in the order the iterator demands: ask HasNext, take a copy with Get, then
// step with Next, which returns a new iterator value. The copy belongs to the caller and is freed
// here.
std::vector<std::string> tokens(const char* text, const char* separators) {
    std::vector<std::string> out;
    DmrStrTok it = DmrStrTokIterator(text, separators);
    // The guard ends the walk after 100 rounds, so an iterator that stops advancing gives a wrong
    // token list instead of a hang.
    for (int guard = 0; DmrStrTokIterHasNext(it) && guard < 100; ++guard) {
        char* token = DmrStrTokIterGet(it);
        EXPECT_NE(token, nullptr);
        if (token != nullptr) out.emplace_back(token);
        KubMemoryFree(token);
        it = DmrStrTokIterNext(it);
    }
    // Once exhausted the iterator stays exhausted.
    EXPECT_EQ(DmrStrTokIterGet(it), nullptr);
    const DmrStrTok again = DmrStrTokIterNext(it);
    EXPECT_EQ(DmrStrTokIterHasNext(again), 0);
    return out;
}

const char* const kBlanks = " \t\n\r";

// Runs of separators, also at either end, yield no empty tokens: ",,a,,b," gives "a" and "b". With
// a null or empty set each character is a token, blanks included.
TEST(DmrStrTok, TokenizesTable) {
    const struct {
        const char* text;
        const char* separators;
        std::vector<std::string> want;
    } cases[] = {
        {"  one \t\t two\r\n", kBlanks, {"one", "two"}},
        {" \t \r\n ", kBlanks, {}},
        {"ab", nullptr, {"a", "b"}},
        {"ab", "", {"a", "b"}},
        {"a b", nullptr, {"a", " ", "b"}},
        {nullptr, kBlanks, {}},
        {nullptr, nullptr, {}},
        {"", kBlanks, {}},
        {"single", kBlanks, {"single"}},
        {",,a,,b,", ",", {"a", "b"}},
        {"x.y;z", ".;", {"x", "y", "z"}},
        {"mirrel.a mirrel.b\fmirrel.c\vd", " \t\r\n\f\v", {"mirrel.a", "mirrel.b", "mirrel.c", "d"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokens(c.text, c.separators), c.want)
            << "text '" << (c.text ? c.text : "NULL") << "' separators '" << (c.separators ? c.separators : "NULL")
            << "'";
    }
}

TEST(DmrStrTok, IteratorPointsIntoTheCallersText) {
    const char* text = "  alpha beta";
    DmrStrTok it = DmrStrTokIterator(text, " ");
    EXPECT_EQ(it.position, text);
    it = DmrStrTokIterNext(it);
    // Two blanks and five letters put the iterator at index 7, the blank just after "alpha" and
    // not the start of "beta". The next step reaches 12, the end of the text.
    EXPECT_EQ(it.position, text + 7);
    EXPECT_STREQ(it.separators, " ");
    it = DmrStrTokIterNext(it);
    EXPECT_EQ(it.position, text + 12);
    EXPECT_EQ(DmrStrTokIterHasNext(it), 0);
}

}  // namespace
