// UTF-8 <-> UCS-2 against glibc iconv on generated text, malformed input
// around valid text, and the restartable forms fed in pieces.
#include <gtest/gtest.h>
#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pov_cs.h"

namespace {

using U16 = std::vector<pov_wchar_t>;
using U32 = std::vector<uint32_t>;

// iconv writes its output as raw bytes that are compared with pov_wchar_t units in memory, so the
// encoding names carry the byte order of the machine. A name with an explicit order also keeps
// iconv from putting a byte order mark in front of the text.
constexpr bool kLittle = std::endian::native == std::endian::little;
const char* const kUtf16 = kLittle ? "UTF-16LE" : "UTF-16BE";
const char* const kUcs2 = kLittle ? "UCS-2LE" : "UCS-2BE";
const char* const kUtf32 = kLittle ? "UTF-32LE" : "UTF-32BE";

// What iconv made of an input: the output up to the first error, how many
// input bytes it took and the error (0 when it converted everything).
struct Iconv {
    std::string out;
    size_t consumed = 0;
    int error = 0;
};

Iconv iconvRun(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to;
    Iconv r;
    // Four output bytes for each input byte cover the worst growth in these tests, UTF-8 to UTF-16
    // with two for one. The buffer therefore never fills, and an error always tells something
    // about the input.
    std::string out(in.size() * 4 + 16, '\0');
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    // errno is read before iconv_close, which may overwrite it.
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) r.error = errno;
    iconv_close(cd);
    // On an error iconv leaves its input cursor at the start of the offending sequence, so the
    // difference is the length of the valid prefix in bytes.
    r.consumed = in.size() - il;
    r.out.assign(out.data(), op - out.data());
    return r;
}

template <typename T>
std::string bytesOf(const std::vector<T>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}
U16 unitsOf(const std::string& b) {
    U16 u(b.size() / 2);
    // Copying avoids reading the string through a misaligned pointer. An empty vector may have a
    // null data pointer, which memcpy must not be given.
    if (!u.empty()) std::memcpy(u.data(), b.data(), u.size() * 2);
    return u;
}

U16 ours(const std::string& utf8) {
    // A UTF-8 byte yields at most one unit: four bytes make a pair, and a malformed byte at most
    // one '?'. The extra unit keeps the buffer non-empty for empty text.
    U16 out(utf8.size() + 1);
    out.resize(pov_to_ucs2(utf8_cs, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                           static_cast<int>(out.size())));
    return out;
}
std::string ours(const U16& units) {
    // A single unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
    // units, so three per unit is enough.
    std::string out(units.size() * 3 + 1, '\0');
    out.resize(pov_from_ucs2(utf8_cs, units.data(), static_cast<int>(units.size()), out.data(),
                             static_cast<int>(out.size())));
    return out;
}

// Random code points weighted towards the places where encodings change.
class TextGenerator {
public:
    explicit TextGenerator(uint32_t seed, bool bmpOnly = false) : rng_(seed), bmpOnly_(bmpOnly) {}
    U32 next(size_t count) {
        static const uint32_t edges[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x100, 0x7FF, 0x800, 0xFFF,
                                         0x1000, 0xD7FF, 0xE000, 0xFFFD, 0xFFFE, 0xFFFF, 0x10000,
                                         0x1F600, 0xFFFFF, 0x100000, 0x10FFFF};
        U32 text;
        while (text.size() < count) {
            uint32_t c;
            // Values 4 and 5 both reach the default case, so a third of the draws are edge values
            // and each range gets a sixth.
            switch (rng_() % 6) {
            case 0: c = 0x20 + rng_() % 0x5F; break;
            case 1: c = 0x80 + rng_() % 0x780; break;
            case 2: c = 0x800 + rng_() % 0xF800; break;
            case 3: c = 0x10000 + rng_() % 0x100000; break;
            default: c = edges[rng_() % std::size(edges)]; break;
            }
            // A rejected value is drawn again, so the text still reaches the requested count.
            // Surrogates are not characters and iconv would refuse them in UTF-32.
            if ((c >= 0xD800 && c <= 0xDFFF) || c == 0 || (bmpOnly_ && c > 0xFFFF)) continue;
            text.push_back(c);
        }
        return text;
    }
    // Valid UTF-8 and UTF-16 of the same random text, both made by iconv.
    std::pair<std::string, U16> pair(size_t count, const char* utf16 = kUtf16) {
        std::string utf32 = bytesOf(next(count));
        Iconv u8 = iconvRun("UTF-8", kUtf32, utf32);
        // With UCS-2 as the target the generator must be limited to the BMP, since iconv reports
        // an error for a character above U+FFFF.
        Iconv u16 = iconvRun(utf16, kUtf32, utf32);
        EXPECT_EQ(u8.error, 0);
        EXPECT_EQ(u16.error, 0);
        return {u8.out, unitsOf(u16.out)};
    }

private:
    std::mt19937 rng_;
    bool bmpOnly_;
};

TEST(CoreOracle, ValidTextMatchesIconvBothWays) {
    TextGenerator gen(20261221);
    for (size_t count : {0, 1, 2, 5, 17, 64, 1000, 20000}) {
        for (int round = 0; round < 20; round++) {
            auto [utf8, utf16] = gen.pair(count);
            // The handle is shared by the whole test program and its counter accumulates, so each
            // measurement starts from zero.
            utf8_cs->substitutions = 0;
            ASSERT_EQ(ours(utf8), utf16) << "count " << count;
            ASSERT_EQ(ours(utf16), utf8) << "count " << count;
            // The text may hold a genuine '?', so only the counter shows that nothing was
            // substituted.
            ASSERT_EQ(utf8_cs->substitutions, 0);
        }
    }
    // Text without supplementary characters is plain UCS-2 to iconv as well.
    TextGenerator bmp(7, true);
    for (int round = 0; round < 50; round++) {
        auto [utf8, ucs2] = bmp.pair(200, kUcs2);
        ASSERT_EQ(ours(utf8), ucs2);
        ASSERT_EQ(ours(ucs2), utf8);
    }
}

// Malformed UTF-8 between valid text: iconv stops exactly where the bad
// bytes begin, and we give what iconv gives for the valid text around them
// with the counted '?' in between.
TEST(CoreOracle, MalformedUtf8StopsIconvWhereWeSubstitute) {
    // subs counts malformed characters, not bytes: C0 80 is one overlong sequence and gives one
    // '?', while BF BF is two stray bytes and gives two. The last case is a surrogate pair encoded
    // as two three-byte sequences, which are not joined into one character.
    struct Bad {
        const char* bytes;
        int subs;
    } cases[] = {
        {"\x80", 1},              {"\xBF\xBF", 2},          {"\xC0\x80", 1},
        {"\xC1\xBF", 1},          {"\xE0\x80\x80", 1},      {"\xE0\x9F\xBF", 1},
        {"\xF0\x80\x80\x80", 1},  {"\xF0\x8F\xBF\xBF", 1},  {"\xF4\x90\x80\x80", 1},
        {"\xF5\x80\x80\x80", 1},  {"\xF8", 1},              {"\xFE\xFF", 2},
        {"\xC3", 1},              {"\xE2\x82", 1},          {"\xF0\x9F\x98", 1},
        {"\xE2\x82\xE2\x82", 2},  {"\xF0\x9F", 1},          {"\xED\xA0\x80", 1},
        {"\xED\xBF\xBF", 1},      {"\xED\xA0\xBD\xED\xB8\x80", 2},
    };
    TextGenerator gen(99);
    for (const Bad& bad : cases) {
        for (int round = 0; round < 10; round++) {
            auto [before, beforeUnits] = gen.pair(round);
            // Rounds 0, 3, 6 and 9 put nothing after the bad bytes, so a sequence such as E2 82 is
            // cut off both by the end of the input and by a following character.
            auto [after, afterUnits] = gen.pair(round % 3 ? 3 : 0);
            std::string input = before + bad.bytes + after;
            SCOPED_TRACE(testing::PrintToString(input));
            Iconv ref = iconvRun(kUtf16, "UTF-8", input);
            // iconv reports EINVAL for a sequence cut off by the end of the input and EILSEQ for
            // one that is wrong in itself.
            EXPECT_TRUE(ref.error == EILSEQ || ref.error == EINVAL);
            EXPECT_EQ(ref.consumed, before.size());

            U16 expected = beforeUnits;
            expected.insert(expected.end(), bad.subs, '?');
            expected.insert(expected.end(), afterUnits.begin(), afterUnits.end());
            utf8_cs->substitutions = 0;
            EXPECT_EQ(ours(input), expected);
            EXPECT_EQ(utf8_cs->substitutions, bad.subs);
        }
    }
}

TEST(CoreOracle, LoneSurrogatesStopIconvWhereWeSubstitute) {
    struct Bad {
        U16 units;
        int subs;
    } cases[] = {
        {{0xDC00}, 1},
        {{0xDFFF, 0xDC00}, 2},
        {{0xD800, 0x0041}, 1},          // the unit after a high surrogate goes with it
        {{0xDBFF, 0xD800}, 1},
        {{0xD83D}, 1},                  // cut off by the end of the input
    };
    TextGenerator gen(5);
    for (const Bad& bad : cases) {
        for (int round = 0; round < 10; round++) {
            auto [before, beforeUnits] = gen.pair(round);
            // A high surrogate takes the following unit with it, so text after the lone D83D would
            // lose its first unit and the expected output would no longer hold.
            auto [after, afterUnits] = gen.pair(bad.units.size() == 1 && bad.units[0] == 0xD83D ? 0 : 4);
            U16 input = beforeUnits;
            input.insert(input.end(), bad.units.begin(), bad.units.end());
            input.insert(input.end(), afterUnits.begin(), afterUnits.end());
            Iconv ref = iconvRun("UTF-8", kUtf16, bytesOf(input));
            EXPECT_TRUE(ref.error == EILSEQ || ref.error == EINVAL);
            // iconv counts bytes, two for each unit.
            EXPECT_EQ(ref.consumed, beforeUnits.size() * 2);
            utf8_cs->substitutions = 0;
            EXPECT_EQ(ours(input), before + std::string(bad.subs, '?') + after);
            EXPECT_EQ(utf8_cs->substitutions, bad.subs);
        }
    }
}

// Feeds a restartable conversion `piece` input units at a time with `room`
// output units per call, and returns the output and the input left over.
template <typename In, typename Out, typename Fn>
std::pair<std::vector<Out>, size_t> inPieces(Fn fn, const std::vector<In>& in, size_t piece, size_t room) {
    std::vector<Out> out;
    std::vector<Out> buf(room);
    // pos is the first unit not yet converted and avail is the end of the input offered so far.
    // With a piece of 1, a euro sign is offered as one, two and then three bytes, and pos moves
    // only when the third arrives.
    size_t pos = 0, avail = 0;
    for (;;) {
        avail = std::min(in.size(), avail + piece);
        const In* p = in.data() + pos;
        int left = static_cast<int>(avail - pos);
        int result;
        // Result 1 means the output is full, so the buffer is emptied and the call repeated from
        // the advanced cursor. The room must hold the largest single character, or this loop would
        // never end.
        do {
            Out* o = buf.data();
            int outLeft = static_cast<int>(room);
            result = fn(utf8_cs, &p, &left, &o, &outLeft);
            EXPECT_EQ(outLeft, static_cast<int>(room - (o - buf.data())));
            out.insert(out.end(), buf.data(), o);
        } while (result == 1);
        pos = p - in.data();
        EXPECT_EQ(left, static_cast<int>(avail - pos));
        // Input still unread after everything has been offered is an incomplete character, and its
        // length is returned.
        if (avail == in.size()) return {out, in.size() - pos};
    }
}

TEST(CoreOracle, RestartableInPiecesEqualsWhole) {
    TextGenerator gen(314);
    auto [valid, units] = gen.pair(300);
    std::string mixed = "\xC0\x80" + valid.substr(0, 200) + "\xE2\x82z\xF0\x9F\x98" + valid + "\xFF\xE2\x82";
    std::vector<char> bytes(mixed.begin(), mixed.end());
    U16 mixedUnits = units;
    // These units are a low surrogate, a high surrogate followed by 'x', and a complete pair.
    mixedUnits.insert(mixedUnits.begin() + 10, {0xDC00, 0xD800, 'x', 0xD83D, 0xDE00});
    mixedUnits.push_back(0xD83D);

    auto toUcs2 = [](pov_cs_t* cs, const char** i, int* il, pov_wchar_t** o, int* ol) { return pov_to_ucs2_r(cs, i, il, o, ol); };
    auto fromUcs2 = [](pov_cs_t* cs, const pov_wchar_t** i, int* il, char** o, int* ol) { return pov_from_ucs2_r(cs, i, il, o, ol); };
    auto fromUtf8 = [](pov_cs_t* cs, const char** i, int* il, char** o, int* ol) { return pov_from_utf8_r(cs, i, il, o, ol); };

    // The references offer all input at once with room for the largest possible output, so they
    // show the result without any restart.
    auto refUcs2 = inPieces<char, pov_wchar_t>(toUcs2, bytes, bytes.size(), bytes.size() + 1);
    auto refUtf8 = inPieces<char, char>(fromUtf8, bytes, bytes.size(), bytes.size() * 3);
    auto refBack = inPieces<pov_wchar_t, char>(fromUcs2, mixedUnits, mixedUnits.size(), mixedUnits.size() * 3);
    EXPECT_EQ(refUcs2.second, 2u);  // the cut sequence at the end stays unread
    EXPECT_EQ(refBack.second, 1u);
    // Pieces of 1, 2 and 3 bytes split a four-byte sequence at different places.
    for (size_t piece : {1, 2, 3, 7}) {
        for (size_t room : {4, 7, 4096}) {
            SCOPED_TRACE(testing::Message() << "piece " << piece << " room " << room);
            // Half of the smallest room is two units, just enough for a surrogate pair, as four
            // bytes are for the longest UTF-8 character. The comparison covers both the output and
            // the count of unread input.
            EXPECT_EQ((inPieces<char, pov_wchar_t>(toUcs2, bytes, piece, room / 2)), refUcs2);
            EXPECT_EQ((inPieces<char, char>(fromUtf8, bytes, piece, room)), refUtf8);
            EXPECT_EQ((inPieces<pov_wchar_t, char>(fromUcs2, mixedUnits, piece, room)), refBack);
        }
    }
}

}  // namespace
