/*
 * Checks the line, entity, field and result-line helpers of the SCP text protocol together with
 * the growing string buffer beneath them. Input comes from scripted streams or from a peer that
 * delivers in small portions; fetchLine and its relatives collect it in a StringBuffer, which the
 * decoders, the tokenizer and the tag and response parsers then work on. Two small owners free the
 * C-style buffers and lists when a test leaves its scope, also after a failed ASSERT. Most
 * expectations sit in tables or in comparisons between two routes to the same result, and the
 * random tests use fixed seeds, so a failing round comes back on the next run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "agent/common/utility/buf_stream.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/tests/daemon/test_streams.h"
#include "agent/net/scp_util.h"

namespace {

using teststreams::ScriptedStream;
using teststreams::TricklingPeer;

// Takes over the StringBuffer it is given and frees it at scope end. Copying is deleted because
// two owners would free the same buffer twice.
struct Buffer {
    StringBuffer* b;
    explicit Buffer(StringBuffer* sb) : b(sb) {}
    Buffer(const Buffer&) = delete;
    ~Buffer() { freeStringBuffer(b); }
    // Built from the stored size and not up to the first NUL, so a NUL inside the content shows up
    // in comparisons.
    std::string text() const { return std::string(getString(b), static_cast<size_t>(getSize(b))); }
    void set(const std::string& s) {
        // The reset comes first because appendString adds behind what is already there; without it
        // a second set would give the old text followed by the new.
        resetBuffer(b);
        appendString(b, s.data(), static_cast<int>(s.size()));
    }
};

struct ListOwner {
    List* l;
    explicit ListOwner(int elemSize) : l(createList(elemSize)) {}
    ~ListOwner() { deleteList(l); }
    // T must be the type whose size went to createList, since each element address is cast to T
    // without a check.
    template <class T>
    std::vector<T> values() const {
        std::vector<T> out;
        // A null position asks for the first element; after that the element just visited is the
        // position from which the next one is found.
        for (void* e = getNext(l, nullptr); e != nullptr; e = getNext(l, e)) out.push_back(*static_cast<T*>(e));
        return out;
    }
};

// Every line fetchLine gives, and the code that ended the input.
std::vector<std::string> allLines(Stream* s, StringBuffer* b, int* last) {
    std::vector<std::string> lines;
    for (;;) {
        const int r = fetchLine(s, b);
        // Stored before the code is looked at, so the text that comes with the final code is kept
        // too. Input "abc\r\n" therefore gives "abc" and then an empty last entry.
        lines.emplace_back(getString(b), static_cast<size_t>(getSize(b)));
        if (r != 1) {
            *last = r;
            return lines;
        }
    }
}

TEST(StringBuffer, GrowsByWholeIncrementsAndNeverPastItsLimit) {
    Buffer sb(newStringBuffer(1024));
    const std::string a(1000, 'a'), more(2000, 'b');
    ASSERT_EQ(appendString(sb.b, a.data(), 1000), 1000);
    EXPECT_EQ(sb.b->capacity, 1024);
    ASSERT_EQ(appendString(sb.b, more.data(), 2000), 2000);
    // 3000 bytes and their NUL need 3001, which is more than two increments of 1024 (2048) and
    // fits in three (3072).
    EXPECT_EQ(sb.b->chunks, 3);
    EXPECT_EQ(sb.b->capacity, 3072);
    EXPECT_EQ(sb.text(), a + more);
    EXPECT_EQ(sb.b->data[3000], '\0');
    // The write position rests on the terminating NUL, so the next append overwrites that NUL and
    // no gap arises.
    EXPECT_EQ(sb.b->cur, sb.b->data + 3000);
    EXPECT_EQ(appendString(sb.b, "x", 0), 0);
    // Its own bytes, appended across a reallocation.
    ASSERT_EQ(appendString(sb.b, sb.b->data, 3000), 3000);
    EXPECT_EQ(sb.text(), a + more + a + more);
    resetBuffer(sb.b);
    EXPECT_EQ(getSize(sb.b), 0);
    EXPECT_STREQ(getString(sb.b), "");
    // A reset drops the content but keeps the memory: 6001 bytes had needed six increments, and
    // those stay for reuse.
    EXPECT_EQ(sb.b->capacity, 6144);

    // Increment 4, limit 10. The limit counts content without the NUL: 7 + 4 = 11 is refused with
    // -3, while 7 + 3 = 10 still fits.
    Buffer bounded(newBoundedStringBuffer(4, 10));
    EXPECT_EQ(appendStringNullTerminated(bounded.b, "0123456"), 7);
    EXPECT_EQ(appendString(bounded.b, "789X", 4), -3);
    EXPECT_EQ(bounded.text(), "0123456");  // nothing of a refused append
    EXPECT_EQ(appendString(bounded.b, "789", 3), 3);
    EXPECT_EQ(appendString(bounded.b, "X", 1), -3);
    EXPECT_EQ(bounded.text(), "0123456789");

    // An increment or a limit of zero gives no buffer at all, and the calls below show that a null
    // buffer is refused by append and accepted by free.
    EXPECT_EQ(newStringBuffer(0), nullptr);
    EXPECT_EQ(newBoundedStringBuffer(16, 0), nullptr);
    EXPECT_EQ(appendString(nullptr, "x", 1), -3);
    freeStringBuffer(nullptr);
}

TEST(Lines, OverATricklingSocketThroughTheBufferedStream) {
    TricklingPeer peer("abc\r\n\r\na\rb\r\nlone\nlf\r\nx\ry\r\r\nlast");
    BufferedStream* buffered = initBufferStream(8, 1, peer.stream());
    ASSERT_NE(buffered, nullptr);
    // Wraps the buffered reader in the Stream form that fetchLine takes. The handle is what the
    // close call at the end of the test must be given.
    Stream in{buffered, nullptr, bufferedStreamRead, nullptr, bufferedStreamClose, nullptr};
    Buffer line(newBoundedStringBuffer(4, SCP_HEAD_LINE_LIMIT));
    int last = 0;
    const std::vector<std::string> lines = allLines(&in, line.b, &last);
    // CR CR LF does not end a line: the LF after the second CR is data.
    const std::vector<std::string> expected = {"abc", "", "a\rb", "lone\nlf", "x\ry\r\r\nlast"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(last, ZOR_STREAM_END);
    in.close(in.handle);
}

TEST(Lines, ALineHasTheBoundItsBufferSets) {
    const std::string head(SCP_HEAD_LINE_LIMIT, 'h');
    {
        // The first line has exactly the limit and passes, so CR LF does not count towards it; the
        // second has one byte more and gives 0.
        ScriptedStream s({{head + "\r\n" + head + "h\r\n"}});
        Buffer line(newBoundedStringBuffer(1024, SCP_HEAD_LINE_LIMIT));
        EXPECT_EQ(fetchLine(s.stream(), line.b), 1);
        EXPECT_EQ(getSize(line.b), SCP_HEAD_LINE_LIMIT);
        EXPECT_EQ(fetchLine(s.stream(), line.b), 0);
    }
    {
        // A CR that the end leaves alone is part of the line and counts too.
        ScriptedStream s({{"abcd\r"}});
        Buffer line(newBoundedStringBuffer(2, 4));
        // "abcd\r" is five bytes against a limit of four. The same buffer then serves the next
        // stream, which works only because fetchLine starts by discarding old content.
        EXPECT_EQ(fetchLine(s.stream(), line.b), 0);
        ScriptedStream fits({{"abc\r"}});
        EXPECT_EQ(fetchLine(fits.stream(), line.b), ZOR_STREAM_END);
        EXPECT_EQ(line.text(), "abc\r");
    }
    {
        // The reply line bound holds more than the catalogue reader's buffer.
        static_assert(SCP_REPLY_LINE_LIMIT > 2098176);
        const std::string row(2098176, 'r');
        ScriptedStream s({{row + "\r\n"}});
        Buffer line(newBoundedStringBuffer(4096, SCP_REPLY_LINE_LIMIT));
        EXPECT_EQ(fetchLine(s.stream(), line.b), 1);
        EXPECT_EQ(getSize(line.b), 2098176);
    }
}

// Pieces of a bounded buffer put together give what one unbounded fetchLine
// gives, for lines full of CRs and LFs cut at every possible place.
TEST(Lines, LongLinesComeInPiecesThatNeverSplitACrLf) {
    std::mt19937 r(11);
    const char alphabet[] = {'a', '\r', '\n', 'b'};
    for (int round = 0; round < 300; ++round) {
        std::string input;
        const size_t n = r() % 60;
        for (size_t i = 0; i < n; ++i) input += alphabet[r() % 4];
        // Limits run from 2 to 7 while inputs have up to 59 bytes, so lines are often cut, and
        // cuts fall next to CRs and LFs in many combinations.
        const int limit = 2 + static_cast<int>(r() % 6);

        ScriptedStream whole({{input}});
        Buffer big(newStringBuffer(16));
        int lastWhole = 0;
        const std::vector<std::string> expected = allLines(whole.stream(), big.b, &lastWhole);

        ScriptedStream pieces({{input}});
        Buffer small(newBoundedStringBuffer(1, limit));
        std::vector<std::string> got;
        std::string current;
        int lastPieces = 0;
        for (;;) {
            const int res = fetchLinePiece(pieces.stream(), small.b);
            ASSERT_LE(getSize(small.b), limit);
            current += small.text();
            // SCP_LINE_PIECE means that the same line goes on, so the text gathered so far is
            // kept. Any other code completes the line, even an empty one, just as allLines records
            // it.
            if (res == SCP_LINE_PIECE) continue;
            got.push_back(current);
            current.clear();
            if (res != 1) {
                lastPieces = res;
                break;
            }
        }
        ASSERT_EQ(got, expected) << "limit " << limit;
        ASSERT_EQ(lastPieces, lastWhole);
    }
}

std::string encodeToStream(const char* text) {
    ScriptedStream out;
    const int n = writeChunkEncoded(out.stream(), text);
    // The count is of encoded bytes, not of the text's: "|" counts as the 6 of "&vbar;". EXPECT is
    // used because ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(n, static_cast<int>(out.written.size()));
    return out.written;
}

// Random texts weighted to the bytes the encoding touches and to the letters
// of entity names: encoding never leaves a raw CR, LF or "|" and never an
// empty field, the stream and buffer encoders agree, and decoding gives the
// text back.
TEST(EntityCodec, RoundTripOverRandomBytes) {
    std::mt19937 r(2024);
    const std::string special = "&<>|\r\n;&lt;gt;amp;vbar;cr;lf;es;nil;";
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const size_t n = r() % 40;
        for (size_t i = 0; i < n; ++i) {
            // Two draws in three come from the special bytes and entity letters, the third is an
            // arbitrary byte. NUL is replaced because the encoders take C strings and would stop
            // there.
            char c = r() % 3 ? special[r() % special.size()] : static_cast<char>(r());
            text += c == '\0' ? '\x01' : c;
        }
        const std::string encoded = encodeToStream(text.c_str());
        ASSERT_FALSE(encoded.empty());
        ASSERT_EQ(encoded.find_first_of("\r\n|"), std::string::npos);
        // Exactly the encoded size plus one for the NUL, and filled with 'x', so a missing
        // terminator or a size check that is off by one is noticed.
        std::vector<char> dest(encoded.size() + 1, 'x');
        ASSERT_EQ(escape(text.c_str(), dest.data(), static_cast<int>(dest.size())), 0);
        ASSERT_EQ(std::string(dest.data()), encoded);

        // Decoding works on a writable copy, which leaves the encoded text intact for the buffer
        // decoder further down.
        std::string copy = encoded;
        char* token = copy.data();
        const int len = decodeScpToken(&token, static_cast<int>(copy.size()));
        ASSERT_EQ(len, static_cast<int>(text.size())) << encoded;
        ASSERT_EQ(std::string(token, static_cast<size_t>(len)), text);

        Buffer sb(newStringBuffer(64));
        sb.set(encoded);
        ASSERT_EQ(decodeScpBuffer(sb.b), static_cast<int>(text.size()));
        ASSERT_EQ(sb.text(), text);
    }
}

TEST(EntityCodec, Encoding) {
    // Null and the empty string have separate forms, so the difference survives the trip and
    // neither leaves an empty field.
    EXPECT_EQ(encodeToStream(nullptr), "&nil;");
    EXPECT_EQ(encodeToStream(""), "&es;");
    EXPECT_EQ(encodeToStream("a|b&c"), "a&vbar;b&amp;c");
    // Colon, comma and bytes above 127 pass unchanged; they need no entity.
    EXPECT_EQ(encodeToStream("<\r\n>:,\xe9"), "&lt;&cr;&lf;&gt;:,\xe9");

    // The encoded text and its NUL must fit, whatever the value.
    char dest[13];
    std::memset(dest, 'k', sizeof dest);
    // Two "&vbar;" take 12 bytes and the NUL makes 13. With room for 12 the call returns 1 and the
    // first byte is still 'k'.
    EXPECT_EQ(escape("||", dest, 12), 1);
    EXPECT_EQ(dest[0], 'k');
    EXPECT_EQ(escape("||", dest, 13), 0);
    EXPECT_STREQ(dest, "&vbar;&vbar;");
    EXPECT_EQ(escape(nullptr, dest, 5), 1);
    EXPECT_EQ(escape(nullptr, dest, 6), 0);
    EXPECT_STREQ(dest, "&nil;");
    EXPECT_EQ(escape("", dest, 4), 1);
    EXPECT_EQ(escape("", dest, 5), 0);
    EXPECT_STREQ(dest, "&es;");
    EXPECT_EQ(escape("a", nullptr, 10), 1);

    // Writers add up the counts and stop at the first failure.
    ScriptedStream s;
    // The counts include CR LF: 3 + 2 = 5, then 1 + 6 + 1 + 2 = 10 for "a&vbar;b", then 5 + 2 = 7
    // for "&nil;".
    EXPECT_EQ(writeLine(s.stream(), "abc"), 5);
    EXPECT_EQ(writeLineEncoded(s.stream(), "a|b"), 10);
    EXPECT_EQ(writeLineEncoded(s.stream(), nullptr), 7);
    EXPECT_EQ(s.written, "abc\r\na&vbar;b\r\n&nil;\r\n");
    ScriptedStream failing;
    failing.failAfter = 3;
    failing.writeFailure = -9;
    // The stream's own failure code comes back in place of a partial count.
    EXPECT_EQ(writeLine(failing.stream(), "abc"), -9);
    EXPECT_EQ(writeChunkEncoded(failing.stream(), "|"), -9);
}

// Writes over a socket whose sends are short lose nothing.
TEST(EntityCodec, EncodedLinesOverShortSends) {
    TricklingPeer peer("");
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        // The value itself ends in CR LF. Those two bytes must be encoded, so that the only raw CR
        // LF on the wire is the one that ends the line.
        const std::string value = "value " + std::to_string(i) + " <a|b>&\r\n";
        ASSERT_GT(writeLineEncoded(peer.stream(), value.c_str()), 0);
        expected += "value " + std::to_string(i) + " &lt;a&vbar;b&gt;&amp;&cr;&lf;\r\n";
    }
    EXPECT_EQ(peer.received(), expected);
}

TEST(EntityCodec, Decoding) {
    struct Case {
        const char* token;
        int result;
        const char* decoded;  // null: the token pointer becomes null
    } const cases[] = {
        {"&es;", 0, ""}, {"&nil;", 0, nullptr}, {"&es", -1, ""}, {"&", -1, ""}, {"&amp;lt;", 4, "&lt;"},
        {"&quot;", -1, ""}, {"a&vbar", -1, ""}, {"&;", -1, ""}, {"&vbarx;", -1, ""}, {"&LT;", -1, ""},
        {"x&es;", -1, ""}, {"&nil;&nil;", -1, ""}, {"plain:,", 7, "plain:,"}, {"&cr;&lf;", 2, "\r\n"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        std::string copy = c.token;
        char* token = copy.data();
        const int r = decodeScpToken(&token, static_cast<int>(copy.size()));
        EXPECT_EQ(r, c.result) << c.token;
        // After a refusal the token's content is not checked; the decoded column of those rows is
        // only a filler.
        if (r < 0) continue;
        if (c.decoded == nullptr) {
            EXPECT_EQ(token, nullptr) << c.token;
        } else {
            ASSERT_NE(token, nullptr);
            EXPECT_STREQ(token, c.decoded) << c.token;
        }
    }
    Buffer sb(newStringBuffer(16));
    // The buffer form has no pointer it could set to null, so "&nil;" ends as an empty buffer with
    // result 0.
    sb.set("&nil;");
    EXPECT_EQ(decodeScpBuffer(sb.b), 0);
    EXPECT_EQ(getSize(sb.b), 0);
    sb.set("a&gt;");
    EXPECT_EQ(decodeScpBuffer(sb.b), 2);
    EXPECT_EQ(sb.text(), "a>");
    // The text shrank from five bytes to two, and the write position must follow or a later append
    // would land behind the new end.
    EXPECT_EQ(sb.b->cur, sb.b->data + 2);
    sb.set("bad&x;");
    EXPECT_EQ(decodeScpBuffer(sb.b), -1);
}

TEST(Lines, ReadLineEncoded) {
    ScriptedStream s({{"a&amp;b\r\n&bad;\r\nlast&lt;"}});
    Buffer sb(newStringBuffer(16));
    EXPECT_EQ(readLineEncoded(s.stream(), sb.b), 1);
    EXPECT_EQ(sb.text(), "a&b");
    // The line with the unknown entity gives 0 but has been consumed, so the next call goes on
    // with the line after it.
    EXPECT_EQ(readLineEncoded(s.stream(), sb.b), 0);
    // A last line the stream ends without CR LF is still a line ...
    EXPECT_EQ(readLineEncoded(s.stream(), sb.b), 1);
    EXPECT_EQ(sb.text(), "last<");
    // ... but the end itself is not, and a line cut by an error neither.
    EXPECT_EQ(readLineEncoded(s.stream(), sb.b), 0);
    ScriptedStream cut({{"partial"}, {"", ZOR_STREAM_ERROR}});
    EXPECT_EQ(readLineEncoded(cut.stream(), sb.b), 0);
}

TEST(Tokens, Scpstrtok) {
    char text[] = "a,b,c";
    char* cursor = nullptr;
    EXPECT_STREQ(scpstrtok(text, ",", &cursor), "a");
    EXPECT_STREQ(scpstrtok(nullptr, ",", &cursor), "b");
    // A piece counts as a token only if a separator follows it. The remainder "c" is not returned;
    // the caller finds it at the cursor.
    EXPECT_EQ(scpstrtok(nullptr, ",", &cursor), nullptr);
    EXPECT_STREQ(cursor, "c");

    char trailing[] = "a,b,";
    EXPECT_STREQ(scpstrtok(trailing, ",", &cursor), "a");
    EXPECT_STREQ(scpstrtok(nullptr, ",", &cursor), "b");
    EXPECT_EQ(scpstrtok(nullptr, ",", &cursor), nullptr);
    EXPECT_STREQ(cursor, "");

    // A mismatch is not tried again as the separator's start: in "x::;y"
    // with ":;" the second ":" is compared with ";" and then dropped.
    char two[] = "x::;y:;z";
    EXPECT_STREQ(scpstrtok(two, ":;", &cursor), "x::;y");
    EXPECT_STREQ(cursor, "z");

    char empty[] = "rest";
    // With an empty separator the whole text comes back at once, and the cursor reads "rest" as
    // well.
    EXPECT_STREQ(scpstrtok(empty, "", &cursor), "rest");
    EXPECT_STREQ(cursor, "rest");
    cursor = nullptr;
    EXPECT_EQ(scpstrtok(nullptr, ",", &cursor), nullptr);
}

TEST(Fields, TokenizeBuffer) {
    struct Case {
        const char* line;
        int result;
        std::vector<std::string> fields;
    } const cases[] = {
        {"a|b|c", 1, {"a", "b", "c"}}, {"one", 1, {"one"}}, {"&es;|&nil;", 1, {"&es;", "&nil;"}},
        {"a||c", 0, {}}, {"|a", 0, {}}, {"a|", 0, {}}, {"", 0, {}}, {"|", 0, {}},
    };
    for (const Case& c : cases) {
        Buffer sb(newStringBuffer(16));
        sb.set(c.line);
        // The elements are pointers to the fields, hence the pointer size; they are copied into
        // strings while the line's buffer is still alive.
        ListOwner list(sizeof(char*));
        EXPECT_EQ(tokenizeBuffer(sb.b, '|', list.l), c.result) << c.line;
        std::vector<std::string> fields;
        for (char* f : list.values<char*>()) fields.emplace_back(f);
        EXPECT_EQ(fields, c.fields) << c.line;
        if (c.result == 0) {
            EXPECT_EQ(sb.text(), c.line);  // a refused line stays whole
        }
    }
}

TEST(Fields, NumberLists) {
    struct Case {
        const char* text;
        int result;
        std::vector<ZorInt64> values;
    } const cases[] = {
        {" ", 1, {}}, {"5", 1, {5}}, {"1 2 3", 1, {1, 2, 3}}, {"1 x 3", 0, {1}}, {"1 2 ", 0, {1, 2}},
        {"", 0, {}}, {"-9223372036854775808 0", 1, {INT64_MIN, 0}}, {"1  2", 0, {1}},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // The element size must match the number type the reader appends: ZorInt64 here, int for
        // readIntList below.
        ListOwner list(sizeof(ZorInt64));
        EXPECT_EQ(readZorInt64List(text.data(), list.l), c.result) << c.text;
        EXPECT_EQ(list.values<ZorInt64>(), c.values) << c.text;
    }
    std::string ints = "7 -3 12";
    ListOwner list(sizeof(int));
    EXPECT_EQ(readIntList(ints.data(), list.l), 1);
    EXPECT_EQ(list.values<int>(), (std::vector<int>{7, -3, 12}));
}

TEST(Tags, TableTags) {
    struct Case {
        const char* line;
        int tag, endTag, startFiles, endFiles, isTrue;
    } const cases[] = {
        {"<files>", 1, 0, 1, 0, 0}, {"</files>", 1, 1, 0, 1, 0}, {"<files >", 1, 0, 0, 0, 0},
        {"<filesX>", 1, 0, 0, 0, 0}, {"<>", 0, 0, 0, 0, 0}, {"</>", 1, 0, 0, 0, 0},
        {"<x", 0, 0, 0, 0, 0}, {"true", 0, 0, 0, 0, 1}, {"true ", 0, 0, 0, 0, 0}, {"", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Buffer sb(newStringBuffer(16));
        sb.set(c.line);
        EXPECT_EQ(isTag(sb.b), c.tag) << c.line;
        EXPECT_EQ(isEndTableTag(sb.b), c.endTag) << c.line;
        EXPECT_EQ(parseStartTable(sb.b, "files"), c.startFiles) << c.line;
        EXPECT_EQ(parseEndTable(sb.b, "files"), c.endFiles) << c.line;
        EXPECT_EQ(isTrueTag(sb.b), c.isTrue) << c.line;
    }
}

TEST(ResultLine, Table) {
    struct Case {
        std::string line;
        int result, ok, code;
        ZorInt64 time;
        std::string message;
    } const cases[] = {
        {"<response:0,0,1350000000000:OK>", 1, 1, 0, 1350000000000, "OK"},
        {"<response:1,-804,0:denied>", 1, 0, -804, 0, "denied"},
        {"<response:0,1,5:>", 1, 1, 1, 5, ""},
        {"<response:0,0,5:a &amp; b>", 1, 1, 0, 5, "a &amp; b"},
        {"<response:007,2,-1:m>", 1, 0, 2, -1, "m"},
        {"<response:0,0,5:a:b>", 0},
        {"<response:0,0>", 0},
        {"<response:x,0,5:m>", 0},
        {"<response:0,y,5:m>", 0},
        {"<response:0,0,5z:m>", 0},
        {"<response:0,0,5,6:m>", 0},
        {"<response:0,05:m>", 0},
        {"<answer:0,0,0:x>", 0},
        {"<response :0,0,0:x>", 0},
        {"response:0,0,0:x", 0},
        {"<response:0,0,0:x", 0},
        {std::string("<response:0,0,0:x\0y>", 21), 0},
        {"<response:0,0,-0:x>", 0},
    };
    for (const Case& c : cases) {
        Buffer sb(newStringBuffer(64));
        sb.set(c.line);
        ServiceControlData control;
        // Filled with a pattern so that a field the parser leaves alone cannot pass for zero:
        // serverTime must be cleared even for a refused line, and path must be set to empty for an
        // accepted one.
        std::memset(&control, 0x55, sizeof control);
        EXPECT_EQ(parseServiceControlData(sb.b, &control), c.result) << c.line;
        if (c.result == 0) {
            EXPECT_EQ(control.serverTime, 0) << c.line;
            continue;
        }
        EXPECT_EQ(control.ok, c.ok) << c.line;
        EXPECT_EQ(control.code, c.code) << c.line;
        EXPECT_EQ(control.serverTime, c.time) << c.line;
        EXPECT_EQ(control.message, c.message) << c.line;
        EXPECT_STREQ(control.path, "");
        EXPECT_EQ(sb.text(), c.line);  // the caller's line is not cut
    }
    // MESSAGE is kept to 255 bytes.
    Buffer sb(newStringBuffer(64));
    sb.set("<response:0,0,1:" + std::string(300, 'm') + ">");
    ServiceControlData control{};
    // A message that is too long is cut, not refused: the call returns 1 and the first 255 of the
    // 300 bytes remain.
    ASSERT_EQ(parseServiceControlData(sb.b, &control), 1);
    EXPECT_EQ(std::string(control.message), std::string(255, 'm'));
}

}  // namespace
