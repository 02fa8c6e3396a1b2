// The properties-file reader: bytes to pairs or to failure, the split of keys
// into configuration and property, and the property list.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <utility>
#include <vector>

#include "dmrpropreader.h"
#include "kubmemory.h"
#include "qamtest.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// What a read gave: the pairs in the order stored and the keys named by
// message 52.
struct Outcome {
    bool ok = false;
    Pairs pairs;
    std::vector<std::string> badEscapes;
};

// The reader's callbacks receive no context pointer, so these globals tell them where to record.
// readBytes aims them at its own result before each read, and they must not be used after it has
// returned.
std::vector<std::string>* gBadEscapes = nullptr;
Pairs* gStored = nullptr;

void recordBadEscape(const char* key) { gBadEscapes->push_back(key); }

// The bar marks where the reader split the key, so a wrong split shows in the comparison.
// Returning 1 lets the reading go on.
char recordCfg(const char* object, const char* property, const char* text) {
    gStored->emplace_back(std::string(object) + "|" + property, text);
    return 1;
}

// Reads bytes fed in pieces of chunk bytes (so buffer edges fall everywhere),
// into a property list or, with toList false, as configuration triples.
Outcome readBytes(const std::string& bytes, bool toList = true, size_t chunk = 4096) {
    Outcome out;
    gBadEscapes = &out.badEscapes;
    gStored = &out.pairs;
    CxPropList list{};
    DmrRdpr rdpr;
    // With a list the pairs go there and recordCfg is not called, although it is passed in both
    // cases; without a list each pair goes to recordCfg.
    dmrRdprInit(&rdpr, toList ? &list : nullptr, recordCfg, recordBadEscape);
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        // The last piece may be shorter than chunk. The result of a feed is not looked at, because
        // a failure is still reported by dmrRdprFinish.
        dmrRdprFeed(&rdpr, bytes.data() + at, std::min(chunk, bytes.size() - at));
    }
    // Has to follow the last feed: only the end of the input settles a line without line end, such
    // as a key alone.
    out.ok = dmrRdprFinish(&rdpr) == DMR_RDPR_DONE;
    dmrRdprDiscard(&rdpr);
    if (toList) {
        // A list is copied out after the reading, before it is discarded below. Its pairs are
        // there even when the read failed, and the cases check them.
        for (int i = 0; i < list.count; ++i) out.pairs.emplace_back(list.items[i].key, list.items[i].value);
    }
    CxPropListDiscard(&list);
    return out;
}

struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    Pairs pairs;  // stored before the end or the failure
};

TEST(OutPropReader, BytesToPairs) {
    // A continuation drops the backslash, the line end and the blanks that begin the next line,
    // but keeps the blank before the backslash: "one \", then "   two", gives "one two". The
    // escapes D83D and DE00 join into one four-byte character. A key alone fails when a line end
    // follows it, yet gives an empty value at the end of the file.
    const std::vector<Case> cases = {
        {"crlf and lf", "a.b=1\r\na.c = 2\n", true, {{"a.b", "1"}, {"a.c", "2"}}},
        {"unicode escapes", "a.b = x\\u0041y\na.c=\\u00e9\\u00E9", true, {{"a.b", "xAy"}, {"a.c", "\xC3\xA9\xC3\xA9"}}},
        {"surrogate pair", "a.b=\\uD83D\\ude00", true, {{"a.b", "\xF0\x9F\x98\x80"}}},
        {"continuation", "a.b = one \\\n   two\n", true, {{"a.b", "one two"}}},
        {"continuation over crlf", "a.b = one \\\r\n\ttwo", true, {{"a.b", "one two"}}},
        {"continuation over empty line", "a.b = x \\\n\ny\n", true, {{"a.b", "x y"}}},
        {"bad escape n", "a.x=1\na.b = c\\n\n", false, {{"a.x", "1"}}},
        {"escape before colon in value", "a.b=c\\:d\n", false, {}},
        {"separator first", "=x\n", false, {}},
        {"separator after blanks", "  :x\n", false, {}},
        {"comments and empty lines", "# c\n  ! c\n\n\n\t#x=y\na.b=1\n", true, {{"a.b", "1"}}},
        {"last line without line end", "a.b=1\na.c=2", true, {{"a.b", "1"}, {"a.c", "2"}}},
        {"key alone", "a.b\n", false, {}},
        {"key and blanks alone", "a.b  \n", false, {}},
        {"empty value", "a.b=\n", true, {{"a.b", ""}}},
        {"key alone at end of file", "a.b", true, {{"a.b", ""}}},
        {"blank separated", "a.b value with  blanks  \n", true, {{"a.b", "value with  blanks  "}}},
        {"blanks around separator", "a.b : v\n", true, {{"a.b", "v"}}},
        {"hash inside value", "a.b=x#y\n", true, {{"a.b", "x#y"}}},
        {"escaped blank in key", "a\\ b.c=1\n", true, {{"a b.c", "1"}}},
        {"escaped separator in key", "a\\=b.c=1\n", true, {{"a=b.c", "1"}}},
        {"quote escapes", "a.b=\\\"q\\'\\\\\n", true, {{"a.b", "\"q'\\"}}},
        {"escaped blank keeps blank", "a.b=\\ x\n", true, {{"a.b", " x"}}},
        {"bad hex digit", "a.b=\\u00g1\n", false, {}},
        {"key escape of letter", "a\\x.b=1\n", false, {}},
        {"later value replaces", "a.b=1\na.b=2\n", true, {{"a.b", "2"}}},
        {"key then line end in key blanks", "a.b \r\n", false, {}},
    };
    for (const Case& c : cases) {
        // Pieces of one and three bytes cut escapes, CR LF pairs and keys across feeds, so the
        // reader must carry its state over; the outcome must not depend on the cut.
        for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}}) {
            const Outcome got = readBytes(c.bytes, true, chunk);
            EXPECT_EQ(got.ok, c.ok) << c.name << " chunk " << chunk;
            EXPECT_EQ(got.pairs, c.pairs) << c.name << " chunk " << chunk;
        }
    }
}

TEST(OutPropReader, BadEscapeNamesTheKeyReadSoFar) {
    // The value has already begun with c when the unknown escape \n comes, and the report still
    // names the key, not the value.
    const Outcome got = readBytes("a.b = c\\n\n");
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.badEscapes, std::vector<std::string>{"a.b"});
    // A bad hex digit fails without the message.
    EXPECT_TRUE(readBytes("a.b=\\uZZZZ").badEscapes.empty());
}

TEST(OutPropReader, KeysSplitAtTheLastDot) {
    // Of the four dots in the first key the last one divides object from property. The escaped
    // blank in the second key is part of the object name.
    Outcome got = readBytes("agentLogger.agentTraceLogger.NETWORK.level=MIN\na\\ b.c=1\n", false);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.pairs, (Pairs{{"agentLogger.agentTraceLogger.NETWORK|level", "MIN"}, {"a b|c", "1"}}));
    // Without a list a key needs something on both sides of its last dot.
    for (const char* bad : {"x=1\n", ".x=1\n", "x.=1\n"}) {
        // A good line goes first to show that pairs handed over before the failure stay delivered.
        got = readBytes(std::string("a.b=1\n") + bad, false);
        EXPECT_FALSE(got.ok) << bad;
        EXPECT_EQ(got.pairs, (Pairs{{"a|b", "1"}})) << bad;
    }
    // With a list the same key is stored whole.
    EXPECT_EQ(readBytes("x=1\n").pairs, (Pairs{{"x", "1"}}));
}

// Every pair reaches the store exactly once, the last one included.
TEST(OutPropReader, LastPairStoredOnce) {
    // The four texts end in each way that could store the pair a second time: line end, none,
    // empty line, comment. Triples are used because a list would hide a repeat by replacing the
    // value.
    for (const char* text : {"a.b=1\n", "a.b=1", "a.b=1\r\n\r\n", "a.b=1\n# end"}) {
        const Outcome got = readBytes(text, false);
        EXPECT_TRUE(got.ok) << text;
        EXPECT_EQ(got.pairs, (Pairs{{"a|b", "1"}})) << text;
    }
}

TEST(OutPropReader, ReadsAFileThroughItsBuffer) {
    qamtest::TempTree tree;
    std::string text;
    // The lines have different lengths and come to 43,780 bytes, so borders between reads fall at
    // changing places within a line.
    for (int i = 0; i < 2000; ++i) text += "obj" + std::to_string(i) + ".p = value " + std::to_string(i) + "\n";
    const std::string path = tree.write("big.properties", text);
    CxFile file{-1};
    ASSERT_TRUE(cxSucceeded(CxFileOpen(&file, path.c_str(), O_RDONLY)));
    CxPropList list{};
    DmrRdpr rdpr;
    // No callbacks are needed: the list takes the pairs, and the text holds no escape that could
    // be reported.
    dmrRdprInit(&rdpr, &list, nullptr, nullptr);
    EXPECT_EQ(dmrRdprReadFile(&rdpr, &file, nullptr), DMR_RDPR_DONE);
    dmrRdprDiscard(&rdpr);
    EXPECT_TRUE(cxSucceeded(CxFileClose(&file)));
    // The count must match before the last key is looked up; together they show that neither pairs
    // nor the tail of the file were lost.
    ASSERT_EQ(list.count, 2000);
    EXPECT_STREQ(CxPropListPeekStr(&list, "obj1999.p", nullptr), "value 1999");
    CxPropListDiscard(&list);
}

TEST(OutPropList, PutPeekRemoveIterate) {
    CxPropList list{};
    // A null list or a null key is refused with false.
    EXPECT_FALSE(CxPropListPutStr(nullptr, "k", "v"));
    EXPECT_FALSE(CxPropListPutStr(&list, nullptr, "v"));
    for (const char* k : {"one", "two", "three"}) ASSERT_TRUE(CxPropListPutStr(&list, k, k));
    ASSERT_TRUE(CxPropListPutStr(&list, "two", "2"));
    // Starts at a value that is neither 0 nor 1, so the checks prove that the call sets the flag
    // both when it finds the key and when it does not.
    char found = 9;
    EXPECT_STREQ(CxPropListPeekStr(&list, "two", &found), "2");
    EXPECT_EQ(found, 1);
    EXPECT_EQ(CxPropListPeekStr(&list, "four", &found), nullptr);
    EXPECT_EQ(found, 0);
    // The copy belongs to the caller and is freed here, whereas a peeked string stays with the
    // list.
    char* copy = CxPropListCopyStr(&list, "one", &found);
    EXPECT_STREQ(copy, "one");
    KubMemoryFree(copy);
    // Removing the first of three moves the third into its place.
    EXPECT_TRUE(CxPropListRemove(&list, "one"));
    EXPECT_FALSE(CxPropListRemove(&list, "one"));
    EXPECT_FALSE(CxPropListHasKey(&list, "one"));
    std::vector<std::string> keys;
    CxPropListIter it = CxPropListIterator(&list);
    // The iterator already stands on the first entry, so that key is read before the first step;
    // starting with CxPropListIterNext would skip it.
    keys.push_back(CxPropListIterPeekKey(&it));
    while (CxPropListIterHasNext(&it)) {
        CxPropListIterNext(&it);
        keys.push_back(CxPropListIterPeekKey(&it));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"three", "two"}));
    // Stepping past the last entry detaches the iterator from its list, after which peeking gives
    // null.
    CxPropListIterNext(&it);
    EXPECT_EQ(it.list, nullptr);
    EXPECT_EQ(CxPropListIterPeekVal(&it), nullptr);
    // Discarding resets count and capacity to zero, which allows the same list to be filled again
    // below.
    CxPropListDiscard(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 0);
    // Growth: 32 entries first, then doubling past count + 1.
    // The 31st entry still fits: count + 1 + 1 is then 32, not above the capacity.
    for (int i = 0; i < 31; ++i) ASSERT_TRUE(CxPropListPutStr(&list, std::to_string(i).c_str(), "v"));
    EXPECT_EQ(list.capacity, 32);
    // The 32nd entry, with i = 31, triggers the growth: count is 31, and 31 + 1 + 1 = 33 exceeds
    // 32, so the capacity doubles to 64, enough for all 40.
    for (int i = 31; i < 40; ++i) ASSERT_TRUE(CxPropListPutStr(&list, std::to_string(i).c_str(), "v"));
    EXPECT_EQ(list.capacity, 64);
    CxPropListDiscard(&list);
}

}  // namespace
