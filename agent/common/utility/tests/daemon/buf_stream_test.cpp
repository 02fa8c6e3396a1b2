/*
 * Drives buffered streams and the configuration line stream through controlled sources: a peer
 * that moves data in small pieces, a scripted stream that serves listed reads, counts calls and
 * can fail on request, and files in a temporary tree. The expected values are byte arithmetic on
 * the buffer sizes, so changing a size means working out the numbers again. In these tests the
 * underlying stream is declared before the buffered one, because destruction runs in reverse order
 * and closing the buffered stream calls into the one beneath.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "agent/common/utility/buf_stream.h"
#include "agent/common/utility/kcf_if.h"
#include "agent/common/utility/tests/daemon/test_streams.h"
#include "qamtest.h"

namespace {

using teststreams::ScriptedStream;
using teststreams::TricklingPeer;

// Closes the buffered stream at the end of the scope, also when a failed ASSERT returns early. A
// test that closes it by hand must set b to null, which the close accepts. Copying an owner would
// close the same pointer twice.
struct BufferedOwner {
    BufferedStream* b;
    explicit BufferedOwner(BufferedStream* buffered) : b(buffered) {}
    ~BufferedOwner() { closeBufferedStream(b); }
    BufferedStream* operator->() const { return b; }
};

// The same seed gives the same bytes on each run. They may include NUL and values above 127, so
// code that treats the data as a C string would show up.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 r(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(r());
    return out;
}

TEST(BufferedStreamSocket, ReadsWhatAPeerTricklesInPiecesOfAnyLength) {
    const std::string payload = randomBytes(6000, 3);
    TricklingPeer peer(payload);
    BufferedOwner b(initBufferStream(64, 1, peer.stream()));
    ASSERT_NE(b.b, nullptr);
    std::string got;
    std::mt19937 r(5);
    for (;;) {
        char piece[200];
        // Lengths run from 1 to 200 against a 64-byte buffer, so some reads fit in what is stored
        // and others need several refills.
        const int want = 1 + static_cast<int>(r() % sizeof piece);
        const int n = readBufferStr(b.b, piece, want);
        if (n < 0) {
            EXPECT_EQ(n, ZOR_STREAM_END);
            break;
        }
        // A read is complete unless the end came first.
        ASSERT_TRUE(n == want || got.size() + static_cast<size_t>(n) == payload.size());
        got.append(piece, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, payload);
    // The end is remembered: no further read reaches the socket.
    const int reads = peer.reads();
    char c;
    EXPECT_EQ(readBufferStr(b.b, &c, 1), ZOR_STREAM_END);
    EXPECT_EQ(peer.reads(), reads);
    EXPECT_EQ(getStreamStatus(b.b), ZOR_STREAM_END);
}

TEST(BufferedStreamSocket, WritesEveryByteThroughShortSends) {
    const std::string payload = randomBytes(10000, 4);
    TricklingPeer peer("");
    BufferedOwner b(initBufferStream(4096, 1, peer.stream()));
    ASSERT_NE(b.b, nullptr);
    // 5000 bytes on 4096: one flush of the full buffer, 904 kept.
    EXPECT_EQ(writeBufferStr(b.b, payload.data(), 5000, 0), 5000);
    EXPECT_EQ(peer.sent(), 4096u);
    EXPECT_EQ(getStoredBytes(b.b), 904);
    // With 904 bytes stored, 3192 more fill the buffer and go out as the second 4096; the other
    // 1808 wait for the flush.
    EXPECT_EQ(writeBufferStr(b.b, payload.data() + 5000, 5000, 0), 5000);
    EXPECT_GT(flushBufferedStream(b.b), 0);
    EXPECT_EQ(getStoredBytes(b.b), 0);
    // Far more sends than flushes: every short count was continued.
    EXPECT_GT(peer.writes(), 3000);
    closeBufferedStream(b.b);
    // Closed by hand above so that the peer's close count can be checked; the null turns the
    // owner's own close into a no-op.
    b.b = nullptr;
    EXPECT_EQ(peer.received(), payload);
    EXPECT_EQ(peer.closes(), 1);
}

TEST(BufferedStreamSocket, TokensSplitOverManyReadsAreFound) {
    TricklingPeer peer("alpha|beta gamma\r\nlast|x");
    BufferedOwner b(initBufferStream(32, 1, peer.stream()));
    ASSERT_NE(b.b, nullptr);
    const StreamDelimiter crlf{"\r\n", 2}, bar{"|", 1};
    char out[64];
    StreamToken t{out, 0, sizeof out};
    // A peek reports the token and its delimiter but consumes neither, so the next call returns
    // "alpha" again.
    ASSERT_EQ(tokenizeStream(b.b, &crlf, &bar, &t, BUF_TOKEN_PEEK), BUF_TOKEN_B);
    EXPECT_EQ(std::string(out, t.used), "alpha");
    ASSERT_EQ(tokenizeStream(b.b, &crlf, &bar, &t, 0), BUF_TOKEN_B);
    EXPECT_EQ(std::string(out, t.used), "alpha");
    ASSERT_EQ(tokenizeStream(b.b, &crlf, &bar, &t, 0), BUF_TOKEN_A);
    EXPECT_EQ(std::string(out, t.used), "beta gamma");
    ASSERT_EQ(tokenizeStream(b.b, &crlf, &bar, &t, 0), BUF_TOKEN_B);
    EXPECT_EQ(std::string(out, t.used), "last");
    // "x" and then the end: the refill's end code, remembered.
    EXPECT_EQ(tokenizeStream(b.b, &crlf, &bar, &t, 0), ZOR_STREAM_END);
    EXPECT_EQ(getStreamStatus(b.b), ZOR_STREAM_END);
    // The same call now gives another code: the end is already on record, and the left-over "x"
    // counts as a token without a delimiter.
    EXPECT_EQ(tokenizeStream(b.b, &crlf, &bar, &t, 0), BUF_TOKEN_NO_DELIM);
}

TEST(BufferedStream, TokenizerLimits) {
    const StreamDelimiter crlf{"\r\n", 2}, bar{"|", 1};
    {
        // A token longer than the output: -1 and nothing consumed.
        ScriptedStream s({{"abcdef|rest"}});
        BufferedOwner b(initBufferStream(64, 1, s.stream()));
        char out[4];
        StreamToken t{out, 0, sizeof out};
        // "abcdef" does not fit in four bytes.
        EXPECT_EQ(tokenizeStream(b.b, &crlf, &bar, &t, 0), BUF_TOKEN_TOO_LONG);
        char big[16];
        StreamToken t2{big, 0, sizeof big};
        EXPECT_EQ(tokenizeStream(b.b, &crlf, &bar, &t2, 0), BUF_TOKEN_B);
        // Built without a length from an uninitialised array, so this also checks that the
        // tokenizer terminates its output.
        EXPECT_EQ(std::string(big), "abcdef");
    }
    {
        // A buffer full of one unfinished token gives up without reading more.
        ScriptedStream s({{"0123456789"}, {"abc|"}});
        BufferedOwner b(initBufferStream(10, 1, s.stream()));
        char out[32];
        StreamToken t{out, 0, sizeof out};
        EXPECT_EQ(tokenizeStream(b.b, &crlf, &bar, &t, 0), BUF_TOKEN_NO_DELIM);
        // Ten stored bytes fill the capacity of 10, so the second piece stays unread although it
        // holds the delimiter.
        EXPECT_EQ(s.reads, 1);
    }
    {
        // The longer delimiter is never compared past the stored bytes: a
        // trailing CR alone is not a CR LF, and the read error that follows
        // comes through and sticks.
        ScriptedStream s({{"ab\r"}, {"", ZOR_STREAM_ERROR}});
        // Three bytes in a buffer of eight leave room, so the tokenizer does go on to the read
        // that fails.
        BufferedOwner b(initBufferStream(8, 1, s.stream()));
        char out[8];
        StreamToken t{out, 0, sizeof out};
        EXPECT_EQ(tokenizeStream(b.b, &crlf, &bar, &t, 0), ZOR_STREAM_ERROR);
        EXPECT_EQ(getStreamStatus(b.b), ZOR_STREAM_ERROR);
    }
    {
        // Delimiter B wins over A at the same position.
        ScriptedStream s({{"ab||c"}});
        BufferedOwner b(initBufferStream(8, 1, s.stream()));
        const StreamDelimiter two{"||", 2};
        char out[8];
        StreamToken t{out, 0, sizeof out};
        // Here "|" is A and "||" is B, and both match at offset 2. Choosing A would leave the
        // second bar behind as the end of an empty token.
        EXPECT_EQ(tokenizeStream(b.b, &bar, &two, &t, 0), BUF_TOKEN_B);
        EXPECT_EQ(std::string(out, t.used), "ab");
    }
}

TEST(BufferedStream, RefillModes) {
    ScriptedStream s({{"abcd"}, {"ef"}, {"ghij"}});
    BufferedOwner b(initBufferStream(6, 1, s.stream()));
    // 7 is not a mode: the result is 0 and the stream is not touched.
    EXPECT_EQ(refillBufferedStream(b.b, 7), 0);
    EXPECT_EQ(s.reads, 0);
    // Stores "abcd", four of six bytes; the next refill adds "ef" and leaves no room.
    EXPECT_EQ(refillBufferedStream(b.b, BUF_REFILL_RESTART), 4);
    // Partly filled with nothing consumed: there is still room.
    EXPECT_EQ(refillBufferedStream(b.b, BUF_REFILL_KEEP), 2);
    EXPECT_EQ(getStoredBytes(b.b), 6);
    EXPECT_EQ(refillBufferedStream(b.b, BUF_REFILL_KEEP), BUF_REFILL_FULL);
    char two[2];
    // Consuming "ab" frees two bytes, which is why the next refill takes just "gh" from the piece
    // "ghij".
    ASSERT_EQ(readBufferStr(b.b, two, 2), 2);
    // The unread "cdef" moves to the front and "gh" follows.
    EXPECT_EQ(refillBufferedStream(b.b, BUF_REFILL_KEEP), 2);
    char rest[6];
    ASSERT_EQ(readBufferStr(b.b, rest, 6), 6);
    EXPECT_EQ(std::string(rest, 6), "cdefgh");
}

TEST(BufferedStream, ReadErrorsAndEndsStick) {
    {
        ScriptedStream s({{"", ZOR_STREAM_ERROR}});
        BufferedOwner b(initBufferStream(16, 1, s.stream()));
        char buf[10];
        EXPECT_EQ(readBufferStr(b.b, buf, 10), ZOR_STREAM_ERROR);
        EXPECT_EQ(getStreamStatus(b.b), ZOR_STREAM_ERROR);
    }
    {
        ScriptedStream s({{"four"}});
        BufferedOwner b(initBufferStream(16, 1, s.stream()));
        char buf[10];
        // The end arrives after four bytes. What was gathered is returned first, and the end code
        // is left for the next call.
        EXPECT_EQ(readBufferStr(b.b, buf, 10), 4);
        const int reads = s.reads;
        EXPECT_EQ(readBufferStr(b.b, buf, 10), ZOR_STREAM_END);
        EXPECT_EQ(s.reads, reads);
        // A reset forgets the remembered end, so the status is 0 again.
        resetBufferedStream(b.b);
        EXPECT_EQ(getStreamStatus(b.b), 0);
    }
}

TEST(BufferedStream, WritesFlushesAndGrowth) {
    const std::string payload = randomBytes(5000, 9);
    {
        ScriptedStream s;
        BufferedOwner b(initBufferStream(4096, 1, s.stream()));
        EXPECT_EQ(flushBufferedStream(b.b), 0);
        // Flushing an empty buffer still calls the stream's write once, with length 0. That call
        // is the single write counted below.
        EXPECT_EQ(s.writeLengths, std::vector<int>{0});
        // Growing: nothing reaches the stream, the buffer doubles.
        EXPECT_EQ(writeBufferStr(b.b, payload.data(), 5000, BUF_WRITE_GROW), 5000);
        // One doubling of 4096 is enough for 5000 bytes.
        EXPECT_EQ(b->capacity, 8192);
        EXPECT_EQ(s.writes, 1);
        // Index 8192 is one past the capacity: the buffer keeps an extra byte there, and it must
        // still be zero after growing.
        EXPECT_EQ(b->data[8192], 0);
        EXPECT_EQ(flushBufferedStream(b.b), 5000);
        EXPECT_EQ(s.written, payload);
        EXPECT_EQ(writeBufferStr(b.b, payload.data(), 0, 0), 0);
    }
    {
        // A flush that fails ends the write with the bytes taken so far, and
        // a later flush reports the failure and keeps the bytes.
        ScriptedStream s;
        s.failAfter = 0;
        BufferedOwner b(initBufferStream(100, 1, s.stream()));
        EXPECT_EQ(writeBufferStr(b.b, payload.data(), 250, 0), 100);
        // The buffer is still full from the failed flush, so no byte can be taken, and the error
        // code is returned in place of a count.
        EXPECT_EQ(writeBufferStr(b.b, payload.data(), 10, 0), ZOR_STREAM_ERROR);
        EXPECT_EQ(flushBufferedStream(b.b), ZOR_STREAM_ERROR);
        EXPECT_EQ(getStoredBytes(b.b), 100);
    }
}

TEST(BufferedStream, CreationOpensAndCloseClosesButDoesNotDispose) {
    ScriptedStream failing;
    // A failed open makes creation return null, and the count below shows that it was tried once.
    failing.openResult = -3;
    EXPECT_EQ(initBufferStream(16, 1, failing.stream()), nullptr);
    EXPECT_EQ(failing.opens, 1);
    EXPECT_EQ(initBufferStream(0, 1, failing.stream()), nullptr);
    // The capacity is the product of the two arguments. 2^20 times 2^20 is 2^40, which would wrap
    // to 0 in a 32-bit int, so it has to be refused.
    EXPECT_EQ(initBufferStream(1 << 20, 1 << 20, failing.stream()), nullptr);

    ScriptedStream s({{"hi"}});
    // A plain pointer and not a BufferedOwner, because the stream is closed through the view below
    // and must not be closed again.
    BufferedStream* b = initBufferStream(4, 2, s.stream());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->capacity, 8);
    EXPECT_EQ(s.opens, 1);
    // The buffered stream seen as a Stream, as the HTTP client hands it out.
    Stream view{b, nullptr, bufferedStreamRead, bufferedStreamWrite, bufferedStreamClose, nullptr};
    char buf[4];
    // Asks for four bytes and gets the two of "hi", since the script ends there.
    EXPECT_EQ(view.read(view.handle, buf, 4, 0), 2);
    EXPECT_EQ(view.write(view.handle, "xyz", 3, 0), 3);
    EXPECT_EQ(view.close(view.handle), 0);
    EXPECT_EQ(s.closes, 1);
    closeBufferedStream(nullptr);
}

TEST(LineStream, LinesWithoutWhiteSpaceInPieces) {
    qamtest::TempTree tree;
    const std::string longLine(1500, 'x');
    const std::string path = tree.write("kcf.txt", " a = b \t\n\n \t \n" + longLine + "\nend");
    Stream* s = newKerConfFileStream(path.data(), static_cast<int>(path.size()));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->open(s->handle), 0);
    char line[KCF_LINE_SIZE];
    // The count includes the terminating NUL: "a=b" gives 4, and a line of nothing but white space
    // gives 1.
    EXPECT_EQ(s->read(s->handle, line, sizeof line, 0), 4);
    EXPECT_STREQ(line, "a=b");
    EXPECT_EQ(s->read(s->handle, line, sizeof line, 0), 1);
    EXPECT_EQ(s->read(s->handle, line, sizeof line, 0), 1);
    // The 1500 characters come as pieces of 999 and 501, plus a NUL each: 1000, then 502.
    EXPECT_EQ(s->read(s->handle, line, sizeof line, 0), 1000);
    EXPECT_EQ(s->read(s->handle, line, sizeof line, 0), 502);
    // The last line has no newline, yet it is counted like the others: three characters and the
    // NUL.
    EXPECT_EQ(s->read(s->handle, line, sizeof line, 0), 4);
    EXPECT_STREQ(line, "end");
    EXPECT_EQ(s->read(s->handle, line, sizeof line, 0), ZOR_STREAM_END);
    // A smaller buffer gets smaller pieces, never an overrun.
    ASSERT_EQ(s->open(s->handle), 0);
    char small[3];
    // Opening again went back to the first line, and the piece is "a" with its NUL.
    EXPECT_EQ(s->read(s->handle, small, sizeof small, 0), 2);
    EXPECT_STREQ(small, "a");
    // The line stream is read-only, but its write slot is filled and answers with an error.
    EXPECT_EQ(s->write(s->handle, "x", 1, 0), ZOR_STREAM_ERROR);
    EXPECT_EQ(s->dispose, nullptr);
    closeKerConfFileStream(s);  // closes the still open file too

    // Creation succeeds without the file being there. Open is what fails, and a read on the
    // unopened stream then gives the same error.
    Stream* missing = newKerConfFileStream("/nonexistent/kcf", 16);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->open(missing->handle), ZOR_STREAM_ERROR);
    EXPECT_EQ(missing->read(missing->handle, line, sizeof line, 0), ZOR_STREAM_ERROR);
    closeKerConfFileStream(missing);
}

}  // namespace
