/*
 * Tests the Base64 encoder and decoder against Python's base64 module and against small hand-made
 * cases. One Python run encodes all random inputs, and its lines are matched to the inputs by
 * position. Output buffers are larger than the capacity passed in and filled with a marker, so a
 * write past the capacity, or any write by a refused call, shows up. The tests also check the
 * reported length when there is no room, since it tells the caller how much is needed.
 */
#include "agent/net/toolkit/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "qamtest.h"
#include "toolkit_test_util.h"

namespace {

// The unsigned loop variable matters: with a signed char, bytes from 0x80 up would give a negative
// index. 0xAF gives 'a' (10) and 'f' (15).
std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Python's base64 text of each input, one run for all.
std::vector<std::string> pythonBase64(const std::vector<std::string>& inputs) {
    qamtest::TempTree tree;
    std::string lines;
    // Hex keeps each input on one line even when its bytes include newlines. An empty input
    // becomes an empty line, for which Python prints an empty line too, so positions stay aligned.
    for (const std::string& in : inputs) lines += toHex(in) + "\n";
    const std::string file = tree.write("inputs", lines);
    const qamtest::RunResult r = qamtest::run(
        {"/usr/bin/python3", "-c",
         "import base64,sys\n"
         "for line in open(sys.argv[1]):\n"
         "    print(base64.b64encode(bytes.fromhex(line.strip())).decode())\n",
         file});
    // A function that returns a value cannot use ASSERT; after a failed run the caller's check of
    // the list size stops the test.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> out;
    std::istringstream text(r.out);
    for (std::string line; std::getline(text, line);) out.push_back(line);
    return out;
}

// Returns the whole buffer, including the 8 marker characters beyond the capacity, so callers can
// see what was left untouched.
std::string encode(const std::string& bytes, size_t capacity, int* result, size_t* length) {
    std::vector<char> text(capacity + 8, '#');
    *result = encodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), capacity, text.data(),
                           length);
    return std::string(text.data(), text.size());
}

// Random inputs of every length from 0 to 300 bytes: the text is Python's
// (with a terminator only when there is room for one, nothing at all when
// the text does not fit), and it decodes back, needing room for the bytes
// and a terminator.
TEST(Base64, AgreesWithPythonForEveryLengthAndCapacity) {
    std::vector<std::string> inputs;
    // The seed depends on the length, so each length gets different bytes and a failure can be
    // repeated.
    for (size_t n = 0; n <= 300; ++n) inputs.push_back(toolkit_test::randomBytes(n, static_cast<unsigned>(n) * 7 + 1));
    const std::vector<std::string> expected = pythonBase64(inputs);
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string& want = expected[i];
        int result = -1;
        size_t length = 0;
        std::string text = encode(inputs[i], want.size(), &result, &length);
        EXPECT_EQ(result, ZOR_B64_OK);
        EXPECT_EQ(length, want.size());
        EXPECT_EQ(text.substr(0, want.size()), want);
        // The capacity was exactly the text, so no terminator may be written and the marker must
        // still stand.
        EXPECT_EQ(text[want.size()], '#');
        text = encode(inputs[i], want.size() + 1, &result, &length);
        EXPECT_EQ(result, ZOR_B64_OK);
        EXPECT_EQ(text.substr(0, want.size() + 1), want + std::string(1, '\0'));
        // The empty text has no smaller capacity: its size minus 1 would wrap round.
        if (!want.empty()) {
            text = encode(inputs[i], want.size() - 1, &result, &length);
            EXPECT_EQ(result, ZOR_B64_NO_ROOM);
            EXPECT_EQ(length, want.size());
            // Capacity size - 1 plus the 8 spare characters makes size + 7, all still markers. For
            // a one-byte input the text has 4 characters, the capacity is 3 and the buffer 11.
            EXPECT_EQ(text, std::string(want.size() + 7, '#'));
        }
        // Decoding is skipped for the empty text, which the decoder refuses, as BadTextsAreRefused
        // checks.
        if (want.empty()) continue;
        const size_t n = inputs[i].size();
        // Just enough for the bytes and terminator, one more than enough, and one too few.
        for (const size_t capacity : {n + 1, n + 2, n}) {
            std::vector<unsigned char> bytes(capacity + 4, 0xAA);
            // The starting count of 99 shows that the decoder sets the count itself, also when it
            // refuses for lack of room.
            size_t count = 99;
            const int r = decodeBase64(want.data(), want.size(), bytes.data(), capacity, &count);
            EXPECT_EQ(count, n);
            if (capacity < n + 1) {
                EXPECT_EQ(r, ZOR_B64_NO_ROOM);
                EXPECT_EQ(bytes[0], 0xAA);
                continue;
            }
            EXPECT_EQ(r, ZOR_B64_OK);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data()), n), inputs[i]);
            EXPECT_EQ(bytes[n], 0);
            EXPECT_EQ(bytes[n + 1], capacity > n + 1 ? 0xAA : 0xAA);
        }
    }
}

TEST(Base64, SmallCasesOfTheFormat) {
    int result = -1;
    size_t length = 0;
    // The explicit length 5 keeps the terminator in the expected string; without it the comparison
    // would stop at "YWJj".
    EXPECT_EQ(encode("abc", 5, &result, &length).substr(0, 5), std::string("YWJj\0", 5));
    EXPECT_EQ(encode("abc", 4, &result, &length).substr(0, 5), "YWJj#");
    EXPECT_EQ(result, ZOR_B64_OK);
    encode("abc", 3, &result, &length);
    EXPECT_EQ(result, ZOR_B64_NO_ROOM);
    EXPECT_EQ(length, 4u);
    // 0xff is 111111 and 11 padded to 110000, that is 63 '/' and 48 'w', followed by two padding
    // characters.
    EXPECT_EQ(encode("\xff", 5, &result, &length).substr(0, 4), "/w==");

    unsigned char out[8];
    size_t count = 0;
    EXPECT_EQ(decodeBase64("QQ==", 4, out, sizeof out, &count), ZOR_B64_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(out[0], 'A');
    // A leading "+ " is skipped and only "QUI=" is decoded, giving two bytes.
    EXPECT_EQ(decodeBase64("+ QUI=", 6, out, sizeof out, &count), ZOR_B64_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "AB");
    // The alphabet and its index agree.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(index_64[static_cast<unsigned char>(base_64[i])], i);
    // The loop above shows that all 64 characters map back to their positions; a count of exactly
    // 64 shows that no other character is in the index.
    int valid = 0;
    for (int c = 0; c < 128; ++c) valid += index_64[c] != ZOR_B64_INVALID;
    EXPECT_EQ(valid, 64);
}

// Texts that are not Base64 give 1 and write nothing.
TEST(Base64, BadTextsAreRefused) {
    // The last entry needs its explicit length, or the string would end at the zero byte and test
    // only "QU".
    std::vector<std::string> bad = {
        "",       "+ ",     "*AAA",     "QQ=A",     "QQ==QUJD", "Q===",  "====", "QUJ",
        "QUJDRA", "QUJD\n", "QU JD",    "QUJD=",    "=QUJ",     "QU=D",  std::string("QU\0D", 4),
    };
    // Where char is signed these bytes are negative, so a decoder using them directly as an index
    // would read outside the table.
    for (int b = 0x80; b <= 0xff; ++b) bad.push_back(std::string("QU") + static_cast<char>(b) + "D");
    for (const std::string& text : bad) {
        SCOPED_TRACE(toHex(text));
        // Exactly as long as the text: nothing may be read after it.
        std::vector<char> exact(text.begin(), text.end());
        unsigned char out[16];
        std::memset(out, 0xAA, sizeof out);
        size_t count = 0;
        EXPECT_EQ(decodeBase64(exact.data(), exact.size(), out, sizeof out, &count), ZOR_B64_BAD_TEXT);
        EXPECT_EQ(out[0], 0xAA);
    }
    size_t count = 0;
    EXPECT_EQ(decodeBase64(nullptr, 4, nullptr, 0, &count), ZOR_B64_BAD_TEXT);
    unsigned char out[1];
    // Three bytes and a terminator need 4, and the buffer has 1; the count still reports 3. A null
    // buffer is refused below whatever capacity is claimed for it.
    EXPECT_EQ(decodeBase64("QUJD", 4, out, sizeof out, &count), ZOR_B64_NO_ROOM);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(decodeBase64("QUJD", 4, nullptr, 100, &count), ZOR_B64_NO_ROOM);
}

}  // namespace
