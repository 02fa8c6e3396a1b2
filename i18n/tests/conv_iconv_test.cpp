// The table converters against glibc iconv: every table is written by the
// mkcodeset tool from iconv, then every mapped character and a sample of
// unmapped ones are converted both ways by the converters and by iconv.
#include <set>

#include "conv_support.h"

namespace {

using namespace convtest;

struct CodeSetCase {
    const char* iconvName;
    int kind;
};

std::ostream& operator<<(std::ostream& os, const CodeSetCase& c) { return os << c.iconvName; }

constexpr uint32_t kNoChar = 0xFFFFFFFF;  // expected: a substitution
constexpr uint32_t kNothing = 0xFFFFFFFE; // expected: no output (a shift byte)

bool isEbcdic(int kind) { return kind == 4 || kind == 8; }

// One code-set byte sequence and what it reads as.
struct Seq {
    std::string bytes;
    uint32_t ch;
};

// What the converters must do with a code set, from iconv.
struct Expectations {
    std::vector<uint32_t> mapped;       // characters converted like iconv does
    std::vector<uint32_t> unmapped;     // a sample of characters without mapping
    std::vector<uint32_t> differing;    // characters converted otherwise on purpose
    std::vector<Seq> sequences;         // code-set input, in order
};

std::optional<std::string> encode(const char* cs, uint32_t c) { return iconvEncode(cs, c); }

// What iconv reads bytes as: one character, or kNoChar.
uint32_t decode(const char* cs, const std::string& bytes) {
    const auto u = iconvRun("UTF-32LE", cs, bytes);
    if (!u || u->size() != 4) return kNoChar;
    return charsOf(*u)[0];
}

// The deliberate differences from iconv, by code set:
// - EBCDIC: U+000A is written as 0x15, the EBCDIC new line (iconv: 0x25),
//   and 0x15 reads as U+000A like 0x25 does (iconv: U+0085), so that text of
//   either newline convention arrives as a line feed.
// - GB18030: glibc reads a few two-byte codes as characters beyond U+FFFF,
//   which the table's 16-bit values cannot hold; those codes read as a
//   substitution, and those characters are written in the four-byte form that
//   GB18030 computes for every supplementary character. The code that glibc
//   reads as U+FFFF reads as a substitution: 0xFFFF marks "no mapping".
// - EBCDIC double-byte: U+000E and U+000F are the shift controls themselves
//   (U+000E writes a shift-out byte and enters double-byte mode), where glibc
//   writes the control SUB (0x3F).
bool writtenOtherwise(const CodeSetCase& cs, uint32_t c, const std::string& iconvBytes) {
    if (isEbcdic(cs.kind)) return c == 0x0A;
    if (cs.kind == 10) return c > 0xFFFF && iconvBytes.size() == 2;
    return false;
}

uint32_t readAs(const CodeSetCase& cs, const std::string& bytes, uint32_t iconvChar) {
    if (isEbcdic(cs.kind) && bytes == "\x15") return 0x0A;
    if (cs.kind == 10 && bytes.size() == 2 && iconvChar > 0xFFFF && iconvChar != kNoChar) return kNoChar;
    if (iconvChar == 0xFFFF) return kNoChar;
    return iconvChar;
}

std::vector<uint32_t> candidates(int kind) {
    std::vector<uint32_t> v;
    for (uint32_t c = 0; c <= 0xFFFF; ++c)
        if (c < 0xD800 || c > 0xDFFF) v.push_back(c);
    if (kind == 10)
        for (uint32_t c = 0x10000; c <= 0x10FFFF; c += 997) v.push_back(c);
    if (kind == 10)
        for (uint32_t c : {0x20087u, 0x20089u, 0x200CCu, 0x215D7u, 0x2298Fu, 0x241FEu}) v.push_back(c);
    return v;
}

bool incomplete(const char* cs, const std::string& bytes) {
    bool r = false;
    iconvRun("UTF-32LE", cs, bytes, &r);
    return r;
}

void addSeq(const CodeSetCase& cs, Expectations& e, std::string bytes) {
    const uint32_t ch = readAs(cs, bytes, decode(cs.iconvName, bytes));
    e.sequences.push_back({std::move(bytes), ch});
}

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(char(x));
    return s;
}

const Expectations& expectationsFor(const CodeSetCase& cs) {
    static std::map<std::string, Expectations> cache;
    auto it = cache.find(cs.iconvName);
    if (it != cache.end()) return it->second;
    Expectations& e = cache[cs.iconvName];
    std::map<uint32_t, std::string> encoded;
    size_t unmappedSeen = 0;
    for (uint32_t c : candidates(cs.kind)) {
        if (cs.kind == 4 && (c == 0x0E || c == 0x0F)) {
            e.differing.push_back(c);
        } else if (auto b = encode(cs.iconvName, c)) {
            if (writtenOtherwise(cs, c, *b)) e.differing.push_back(c);
            else e.mapped.push_back(c);
            encoded.emplace(c, std::move(*b));
        } else if (unmappedSeen++ % 41 == 0) {
            e.unmapped.push_back(c);
        }
    }
    switch (cs.kind) {
    case 1:
    case 8:
        for (int b = 0; b < 256; ++b) addSeq(cs, e, bytes({b}));
        break;
    case 2:
        for (int b = 0; b < 256; ++b) {
            // A lead byte alone is an incomplete input to iconv.
            const std::string one = bytes({b});
            if (b < 0x80 || !incomplete(cs.iconvName, one)) addSeq(cs, e, one);
            else
                for (int t = 0; t < 256; ++t) addSeq(cs, e, bytes({b, t}));
        }
        break;
    case 4: {
        for (int b = 0; b < 256; ++b)
            if (b != 0x0E && b != 0x0F) addSeq(cs, e, bytes({b}));
        e.sequences.push_back({"\x0E", kNothing});
        for (int b = 0x40; b < 0xFF; ++b)
            for (int t = 0x40; t < 0xFF; ++t) {
                const uint32_t ch = decode(cs.iconvName, bytes({0x0E, b, t, 0x0F}));
                e.sequences.push_back({bytes({b, t}), ch});
            }
        e.sequences.push_back({"\x0F", kNothing});
        break;
    }
    case 3: {
        // Every trailing byte combination within the spans the mapped
        // characters use, per lead byte.
        std::map<int, std::pair<size_t, std::vector<std::pair<int, int>>>> leads;
        for (auto& [c, enc] : encoded) {
            if (uint8_t(enc[0]) < 0x80 || enc.size() < 2) continue;
            auto& [len, spans] = leads[uint8_t(enc[0])];
            len = enc.size();
            spans.resize(len, {256, -1});
            for (size_t i = 1; i < len; ++i)
                spans[i] = {std::min(spans[i].first, int(uint8_t(enc[i]))), std::max(spans[i].second, int(uint8_t(enc[i])))};
        }
        for (auto& [lead, info] : leads) {
            const auto& [len, spans] = info;
            std::vector<std::string> seqs{bytes({lead})};
            for (size_t i = 1; i < len; ++i) {
                std::vector<std::string> next;
                for (auto& s : seqs)
                    for (int x = spans[i].first; x <= spans[i].second; ++x) next.push_back(s + char(x));
                seqs.swap(next);
            }
            for (auto& s : seqs) addSeq(cs, e, s);
        }
        break;
    }
    case 10:
        for (int b1 = 0x81; b1 <= 0xFE; ++b1)
            for (int b2 = 0x40; b2 <= 0xFE; ++b2) addSeq(cs, e, bytes({b1, b2}));
        for (auto& [c, enc] : encoded)
            if (enc.size() == 4) addSeq(cs, e, enc);
        for (auto& s : {bytes({0x84, 0x31, 0xA5, 0x30}), bytes({0xE3, 0x32, 0x9A, 0x36}), bytes({0xFE, 0x39, 0xFE, 0x39})})
            addSeq(cs, e, s);
        break;
    }
    return e;
}

// The expected code-set bytes of the mapped characters, by iconv.
Bytes iconvBytes(const CodeSetCase& cs, const std::vector<uint32_t>& chars) {
    std::string u32;
    for (uint32_t c : chars) u32 += utf32(c);
    const auto b = iconvRun(cs.iconvName, "UTF-32LE", u32);
    if (!b) throw std::runtime_error("iconv failed on mapped characters");
    return bytesOf(*b);
}

class IconvComparison : public ::testing::TestWithParam<CodeSetCase> {
protected:
    void SetUp() override {
        handle_ = std::make_unique<Handle>(codeSetTableImage(GetParam().iconvName, GetParam().kind));
        ASSERT_EQ(handle_->get()->kind, GetParam().kind);
        conv_ = convertersFor(GetParam().kind);
    }
    pov_cs_t* cs() { return handle_->get(); }

    std::unique_ptr<Handle> handle_;
    Converters conv_;
};

TEST_P(IconvComparison, MappedCharactersAreWrittenLikeIconv) {
    const auto& e = expectationsFor(GetParam());
    const Bytes want = iconvBytes(GetParam(), e.mapped);
    const Bytes utf8 = utf8Of(e.mapped);
    const Units ucs2 = ucs2Of(e.mapped);
    expectConversion(cs(), conv_.fromUtf8, utf8, want, 0u);
    expectConversion(cs(), conv_.fromUcs2, ucs2, want, 0u);
}

TEST_P(IconvComparison, CodeSetTextIsReadLikeIconv) {
    const auto& e = expectationsFor(GetParam());
    Bytes in;
    std::vector<uint32_t> chars;
    unsigned substitutions = 0;
    for (auto& s : e.sequences) {
        in.insert(in.end(), s.bytes.begin(), s.bytes.end());
        if (s.ch == kNothing) continue;
        chars.push_back(s.ch == kNoChar ? '?' : s.ch);
        substitutions += s.ch == kNoChar;
    }
    expectConversion(cs(), conv_.toUtf8, in, utf8Of(chars), substitutions);
    expectConversion(cs(), conv_.toUcs2, in, ucs2Of(chars), substitutions);
}

TEST_P(IconvComparison, UnmappedCharactersAreSubstitutedAndCounted) {
    const auto& e = expectationsFor(GetParam());
    ASSERT_FALSE(e.unmapped.empty());
    const Bytes want(e.unmapped.size(), isEbcdic(GetParam().kind) ? '\x6F' : '?');
    // The narrow UTF-8 reading of the table converters stops at U+FFFF.
    std::vector<uint32_t> bmp;
    for (uint32_t c : e.unmapped)
        if (c <= 0xFFFF) bmp.push_back(c);
    const Bytes wantBmp(bmp.size(), want[0]);
    const unsigned n = unsigned(e.unmapped.size());
    expectConversion(cs(), conv_.fromUcs2, ucs2Of(e.unmapped), want, n);
    expectConversion(cs(), conv_.fromUtf8, utf8Of(bmp), wantBmp, bmp.size());
}

TEST_P(IconvComparison, DeliberateDifferencesFromIconv) {
    const auto& e = expectationsFor(GetParam());
    for (uint32_t c : e.differing) {
        Bytes got = convert(cs(), conv_.fromUcs2, ucs2Of({c}));
        if (c == 0x0E) {
            EXPECT_EQ(got, (Bytes{'\x0E', '\x0F'}));  // shift-out, then the flush's shift-in
        } else if (c == 0x0F) {
            EXPECT_EQ(got, Bytes{'\x0F'});
        } else if (isEbcdic(GetParam().kind)) {
            EXPECT_EQ(got, Bytes{'\x15'});
        } else {
            const uint32_t d = c - 0x10000 + 189000;
            EXPECT_EQ(got, (Bytes{char(0x81 + d / 12600), char(0x30 + d / 1260 % 10), char(0x81 + d / 10 % 126),
                                  char(0x30 + d % 10)}))
                << std::hex << c;
        }
    }
}

// Pieces of 1, 2, 3 and 7 units into an output window of 7 give the bytes of
// the whole conversion, in all four directions.
TEST_P(IconvComparison, TextInPiecesConvertsLikeTheWhole) {
    const auto& e = expectationsFor(GetParam());
    std::vector<uint32_t> chars;
    for (size_t i = 0; i < e.mapped.size(); i += 11) chars.push_back(e.mapped[i]);
    for (size_t i = 0; i < e.unmapped.size(); i += 3) chars.push_back(e.unmapped[i]);
    Bytes text;
    for (size_t i = 0; i < e.sequences.size(); i += 11) text.insert(text.end(), e.sequences[i].bytes.begin(), e.sequences[i].bytes.end());
    if (isEbcdic(GetParam().kind)) text.insert(text.end(), {'\x0E', '\x44', '\x5A', '\x0E', '\x0F', '\xC1', '\x0F', '\x0E'});
    const Bytes utf8 = utf8Of(chars);
    const Units ucs2 = ucs2Of(chars);
    const auto wholeFromUtf8 = convert(cs(), conv_.fromUtf8, utf8);
    const auto wholeFromUcs2 = convert(cs(), conv_.fromUcs2, ucs2);
    const auto wholeToUtf8 = convert(cs(), conv_.toUtf8, text);
    const auto wholeToUcs2 = convert(cs(), conv_.toUcs2, text);
    for (size_t piece : {1, 2, 3, 7}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        EXPECT_TRUE(sameUnits(convert(cs(), conv_.fromUtf8, utf8, piece, 7), wholeFromUtf8));
        EXPECT_TRUE(sameUnits(convert(cs(), conv_.fromUcs2, ucs2, piece, 7), wholeFromUcs2));
        EXPECT_TRUE(sameUnits(convert(cs(), conv_.toUtf8, text, piece, 7), wholeToUtf8));
        EXPECT_TRUE(sameUnits(convert(cs(), conv_.toUcs2, text, piece, 7), wholeToUcs2));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, IconvComparison,
    ::testing::Values(CodeSetCase{"ISO-8859-1", 1}, CodeSetCase{"ISO-8859-2", 1}, CodeSetCase{"ISO-8859-15", 1},
                      CodeSetCase{"CP1252", 1}, CodeSetCase{"CP932", 2}, CodeSetCase{"GBK", 2},
                      CodeSetCase{"BIG5", 2}, CodeSetCase{"EUC-JP", 3}, CodeSetCase{"GB18030", 10},
                      CodeSetCase{codePage(37), 8}, CodeSetCase{codePage(1047), 8}, CodeSetCase{codePage(939), 4}),
    [](const auto& test) {
        std::string n = test.param.iconvName;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

}  // namespace
