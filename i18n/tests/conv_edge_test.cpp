// Edge cases of the table converters, called directly on handles built around
// table images: substitution-byte checks, input that ends inside a character,
// output that is full, shift states, GB18030 forms, and corrupt tables.
#include "conv_support.h"

namespace {

using namespace convtest;

// Runs one converter call on a whole input into a window of `room` units.
template <class InU, class OutU>
struct Call {
    int rc;
    size_t consumed;
    std::vector<OutU> out;
};

template <class InU, class OutU>
Call<InU, OutU> once(pov_cs_t* cs, int (*fn)(pov_cs_t*, const InU**, const InU*, OutU**, OutU*),
                     const std::vector<InU>& in, size_t room = 64) {
    std::vector<OutU> window(room);
    const InU* p = in.data();
    OutU* o = window.data();
    const int rc = fn(cs, &p, in.data() + in.size(), &o, window.data() + room);
    return {rc, size_t(p - in.data()), std::vector<OutU>(window.data(), o)};
}

// Checks one call's result, input consumed and output.
template <class InU, class OutU>
void expectCall(const Call<InU, OutU>& r, int rc, size_t consumed, const std::vector<OutU>& out) {
    EXPECT_EQ(rc, r.rc);
    EXPECT_EQ(consumed, r.consumed);
    EXPECT_EQ(out, r.out);
}

Bytes b(std::initializer_list<int> v) {
    Bytes r;
    for (int x : v) r.push_back(char(x));
    return r;
}

Units u(std::initializer_list<int> v) {
    Units r;
    for (int x : v) r.push_back(pov_wchar_t(x));
    return r;
}

void put16(std::string& img, size_t at, unsigned v) {
    img[at] = char(v);
    img[at + 1] = char(v >> 8);
}

// A single-byte table whose substitution byte is 0xA4 and whose offset 58
// holds U+00A4: page 0x00 maps U+00A4 to 0xA4 (and 'A' to 0xA4, which must
// never be consulted); every other page is all 0xA4.
std::string subByteTable() {
    std::string img(1760 + 512, '\0');
    put16(img, 0, 1760);
    img.replace(8, 3, "ucv");
    put16(img, 48, 1);
    put16(img, 58, 0xA4);
    img[60] = char(0xA4);
    for (int h = 0; h < 256; ++h) put16(img, 224 + 2 * h, h == 0 ? 0 : 64);
    for (int i = 0; i < 512; ++i) img[1760 + i] = char(0xA4);
    img[1760 + 0xE9] = char(0xE9);
    return img;
}

TEST(SingleByte, SubstitutionByteIsToldFromAGenuineMapping) {
    Handle h(subByteTable());
    const auto c = convertersFor(1);
    expectConversion(h.get(), c.fromUcs2, u({0xA4, 0xE9, 'A'}), b({0xA4, 0xE9, 'A'}), 0);
    expectConversion(h.get(), c.fromUcs2, u({0x4E00}), b({'?'}), 1);
    expectConversion(h.get(), c.fromUcs2, u({0xFFFF}), b({'?'}), 1);
}

TEST(SingleByte, FourByteUtf8IsReadAsThreeBytesAndAStrayOne) {
    Handle h(codeSetTableImage("ISO-8859-1", 1));
    const auto c = convertersFor(1);
    // U+1F600: its first three bytes give U+07D8 (unmapped), the fourth a '?'.
    expectConversion(h.get(), c.fromUtf8, b({0xF0, 0x9F, 0x98, 0x80}), b({'?', '?'}), 2);
    // A stray continuation byte is one counted '?'; 0xC3 0xA9 is U+00E9.
    expectConversion(h.get(), c.fromUtf8, b({0x80, 0xC3, 0xA9}), b({'?', 0xE9}), 1);
    // A lead byte without its continuation bytes at the end of the input.
    for (const Bytes& in : {b({'a', 0xC3}), b({'a', 0xE2, 0x82})}) {
        const auto r = once(h.get(), c.fromUtf8, in);
        expectCall(r, 2, 1, b({'a'}));
    }
}

TEST(DoubleByte, LeadByteAtTheEndWaitsForItsTrailByte) {
    Handle h(codeSetTableImage("CP932", 2));
    const auto c = convertersFor(2);
    auto r = once(h.get(), c.toUtf8, b({'a', 0x82}));
    expectCall(r, 2, 1, b({'a'}));
    r = once(h.get(), c.toUtf8, b({0x82, 0xA0}));  // U+3042
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(b({0xE3, 0x81, 0x82}), r.out);
    // Room for two bytes of its three: nothing written, nothing consumed.
    r = once(h.get(), c.toUtf8, b({0x82, 0xA0}), 2);
    expectCall(r, 1, 0, {});
    // A two-byte code needs both bytes of room.
    const auto w = once(h.get(), c.fromUcs2, u({'a', 0x3042}), 2);
    expectCall(w, 1, 1, b({'a'}));
}

TEST(MultiByte, TrailByteOutsideItsNodeConsumesTheWholeSequence) {
    Handle h(codeSetTableImage("EUC-JP", 3));
    const auto c = convertersFor(3);
    expectConversion(h.get(), c.toUcs2, b({0x8F, 0x20, 0xA1, 'x'}), u({'?', 'x'}), 1);
    expectConversion(h.get(), c.toUcs2, b({0xA4, 0x20, 'x'}), u({'?', 'x'}), 1);
    expectConversion(h.get(), c.toUcs2, b({0xA4, 0xA2, 0x8E, 0xB1}), u({0x3042, 0xFF71}), 0);
    const auto r = once(h.get(), c.toUtf8, b({'a', 0x8F, 0xB0}));
    EXPECT_EQ(2, r.rc);
    EXPECT_EQ(1u, r.consumed);
    // A three-byte code written with its prefix byte (JIS X 0212 U+4E02).
    expectConversion(h.get(), c.fromUcs2, u({0x4E02}), b({0x8F, 0xB0, 0xA1}), 0);
}

class Gb18030 : public ::testing::Test {
protected:
    Handle h{codeSetTableImage("GB18030", 10)};
    Converters c = convertersFor(10);
};

TEST_F(Gb18030, SupplementaryCharactersUseTheComputedFourByteForm) {
    const Bytes code = b({0x90, 0x30, 0x81, 0x30});
    expectConversion(h.get(), c.toUcs2, code, u({0xD800, 0xDC00}), 0);
    expectConversion(h.get(), c.toUtf8, code, b({0xF0, 0x90, 0x80, 0x80}), 0);
    expectConversion(h.get(), c.fromUcs2, u({0xD800, 0xDC00}), code, 0);
    expectConversion(h.get(), c.fromUtf8, b({0xF0, 0x90, 0x80, 0x80}), code, 0);
    // U+10FFFF is the last index; a surrogate pair needs two units of room.
    expectConversion(h.get(), c.fromUcs2, u({0xDBFF, 0xDFFF}), b({0xE3, 0x32, 0x9A, 0x35}), 0);
    const auto r = once(h.get(), c.toUcs2, code, 1);
    EXPECT_EQ(1, r.rc);
    EXPECT_EQ(0u, r.consumed);
}

TEST_F(Gb18030, RangesAndMalformedForms) {
    expectConversion(h.get(), c.fromUcs2, u({0xE9, 0x20AC, 0x80}), b({0xA8, 0xA6, 0xA2, 0xE3, 0x81, 0x30, 0x81, 0x30}), 0);
    expectConversion(h.get(), c.toUcs2, b({0xA8, 0xA6, 0xA2, 0xE3, 0x81, 0x30, 0x81, 0x30}), u({0xE9, 0x20AC, 0x80}), 0);
    expectConversion(h.get(), c.toUcs2, b({0x80, 'a', 0xFF}), u({'?', 'a', '?'}), 2);
    // Bytes outside their ranges would alias other codes: 0x81 0xFF is not
    // 0x82 0x40, and 0x81 0x3A 0x81 0x30 is not 0x82 0x30 0x81 0x30.
    expectConversion(h.get(), c.toUcs2, b({0x82, 0x40, 0x82, 0x30, 0x81, 0x30}), u({0x4FA4, 0x34A3}), 0);
    expectConversion(h.get(), c.toUcs2, b({0x81, 0xFF, 0x81, 0x3A, 0x81, 0x30, 0x81, 0x30, 0x81, 0x29}),
                     u({'?', '?', '?'}), 3);
    // A lead byte at the end waits for the rest of its form.
    for (const Bytes& in : {b({'a', 0x81}), b({'a', 0x81, 0x30}), b({'a', 0x81, 0x30, 0x81})}) {
        const auto r = once(h.get(), c.toUtf8, in);
        EXPECT_EQ(2, r.rc);
        EXPECT_EQ(1u, r.consumed);
    }
}

TEST_F(Gb18030, UnmappableAfterAMappedCharacterIsOneSubstitution) {
    // U+4E2D, then the surrogate code U+D800 in UTF-8 and a value above U+10FFFF.
    expectConversion(h.get(), c.fromUtf8, b({0xE4, 0xB8, 0xAD, 0xED, 0xA0, 0x80, 0xF4, 0x90, 0x80, 0x80}),
                     b({0xD6, 0xD0, '?', '?'}), 2);
    // UCS-2: a lone low surrogate, a high surrogate before a non-surrogate.
    expectConversion(h.get(), c.fromUcs2, u({0x4E2D, 0xDC00, 0xD800, 'a'}), b({0xD6, 0xD0, '?', '?'}), 2);
    const auto r = once(h.get(), c.fromUcs2, u({'a', 0xD83D}));
    EXPECT_EQ(2, r.rc);
    EXPECT_EQ(1u, r.consumed);
}

class EbcdicSingle : public ::testing::Test {
protected:
    Handle h{codeSetTableImage(codePage(37), 8)};
    Converters c = convertersFor(8);
};

TEST_F(EbcdicSingle, NewLinesAndInvariantCharacters) {
    expectConversion(h.get(), c.toUcs2, b({0x15, 0x25, 0xC1, 0x5A}), u({0x0A, 0x0A, 'A', '!'}), 0);
    expectConversion(h.get(), c.fromUcs2, u({0x0A, 'A', '!'}), b({0x15, 0xC1, 0x5A}), 0);
    // Invariant characters never reach the table; others always do.
    std::string& img = h.image();
    const size_t page0 = 1760 + 4 * size_t(uint8_t(img[224]) | uint8_t(img[225]) << 8);
    img[page0 + 'A'] = char(0x99);
    img[page0 + '!'] = char(0x4F);
    expectConversion(h.get(), c.fromUcs2, u({'A', '!'}), b({0xC1, 0x4F}), 0);
}

TEST_F(EbcdicSingle, SubstitutionsAreTheEbcdicQuestionMark) {
    expectConversion(h.get(), c.fromUcs2, u({0x4E00, 'a'}), b({0x6F, 0x81}), 1);
    expectConversion(h.get(), c.fromUtf8, b({0x80, 'a'}), b({0x6F, 0x81}), 1);
}

class EbcdicDouble : public ::testing::Test {
protected:
    Handle h{codeSetTableImage(codePage(939), 4)};
    Converters c = convertersFor(4);
    pov_cs_t* cs() { return h.get(); }
};

// U+4E00 is 0x45 0x41 in code page 939.
TEST_F(EbcdicDouble, ReadingFollowsTheShiftBytes) {
    expectConversion(cs(), c.toUcs2, b({0x0E, 0x45, 0x41, 0x0F, 0xC1}), u({0x4E00, 'A'}), 0);
    // In double-byte mode a byte below 0x40 is single: 0x25 is a line feed.
    expectConversion(cs(), c.toUcs2, b({0x0E, 0x25, 0x45, 0x41, 0xFF, 0x0F}), u({0x0A, 0x4E00, 0x9F}), 0);
    cs()->toState = 0;
    auto r = once(cs(), c.toUcs2, b({0xC1, 0x0E}));
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(2u, r.consumed);
    EXPECT_EQ(1, cs()->toState);
    r = once(cs(), c.toUcs2, b({0x45, 0x41, 0x45}));  // continues in double-byte mode
    expectCall(r, 2, 2, u({0x4E00}));
    EXPECT_EQ(1, cs()->toState);
    // A full output stops before a shift byte too.
    cs()->toState = 0;
    r = once(cs(), c.toUcs2, b({0xC1, 0x0E}), 1);
    EXPECT_EQ(1, r.rc);
    EXPECT_EQ(1u, r.consumed);
    EXPECT_EQ(0, cs()->toState);
    // A flush resets the reading state.
    cs()->toState = 1;
    EXPECT_EQ(0, c.toUcs2(cs(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, cs()->toState);
}

TEST_F(EbcdicDouble, WritingShiftsInAndOut) {
    cs()->fromState = 0;
    auto r = once(cs(), c.fromUcs2, u({0x4E00, 'A'}));
    EXPECT_EQ(b({0x0E, 0x45, 0x41, 0x0F, 0xC1}), r.out);
    EXPECT_EQ(0, cs()->fromState);
    // Room for two bytes only: nothing of the character is written.
    r = once(cs(), c.fromUcs2, u({0x4E00}), 2);
    expectCall(r, 1, 0, {});
    EXPECT_EQ(0, cs()->fromState);
    // Double-byte mode: an invariant character gets its shift-in; U+000E then
    // writes a shift-out and enters double-byte mode again.
    r = once(cs(), c.fromUcs2, u({0x4E00, 'A', 0x0E}));
    EXPECT_EQ(b({0x0E, 0x45, 0x41, 0x0F, 0xC1, 0x0E}), r.out);
    EXPECT_EQ(1, cs()->fromState);
    r = once(cs(), c.fromUcs2, u({0x0E}));
    EXPECT_EQ(b({0x0F, 0x0E}), r.out);
    EXPECT_EQ(1, cs()->fromState);
    // An unmappable character in double-byte mode is a single 0x6F.
    cs()->substitutions = 0;
    r = once(cs(), c.fromUcs2, u({0xFFFE}));
    EXPECT_EQ(b({0x0F, 0x6F}), r.out);
    EXPECT_EQ(1, cs()->substitutions);
    EXPECT_EQ(0, cs()->fromState);
}

TEST_F(EbcdicDouble, FlushWritesThePendingShiftIn) {
    cs()->fromState = 1;
    char buf[4];
    char* o = buf;
    EXPECT_EQ(1, c.fromUcs2(cs(), nullptr, nullptr, &o, buf));  // no room
    EXPECT_EQ(1, cs()->fromState);
    EXPECT_EQ(0, c.fromUtf8(cs(), nullptr, nullptr, &o, buf + 4));
    EXPECT_EQ(1, o - buf);
    EXPECT_EQ(0x0F, buf[0]);
    EXPECT_EQ(0, cs()->fromState);
    EXPECT_EQ(0, c.fromUtf8(cs(), nullptr, nullptr, &o, buf + 4));  // nothing pending
    EXPECT_EQ(1, o - buf);
}

// A multi-byte from-Unicode record cut off by the end of the image: its code
// would lie outside, so the character has no mapping. The record before it is
// whole and still used.
TEST(CorruptTables, MultiByteRecordCutOffByTheImageEnd) {
    std::string img(1760 + 0x42 * 4 + 2, '\0');
    put16(img, 0, 1760);
    img.replace(8, 3, "ucv");
    put16(img, 48, 3);
    for (int h = 0; h < 256; ++h) put16(img, 224 + 2 * h, h == 0x30 ? 0 : 0xFFFF);
    put16(img, 1760 + 0x41 * 4 + 2, 0xA4A1);  // U+3041: empty prefix 0, code 0xA4A1
    Handle h(img);
    expectConversion(h.get(), convertersFor(3).fromUcs2, u({0x3041, 0x3042}), b({0xA4, 0xA1, '?'}), 1);
}

// GB18030: a later matching range replaces the earlier result, also when its
// value-list entry lies outside the image, which makes it no mapping.
TEST(CorruptTables, Gb18030RangeWithItsValueOutsideTheImage) {
    constexpr size_t ext = 1760, base = ext + 32;
    std::string img(base + 2 * 14, '\0');
    put16(img, 0, 1760);
    img.replace(8, 3, "ucv");
    put16(img, 48, 10);
    put16(img, 38, ext);
    put16(img, ext + 16, 0);   // to-Unicode ranges at unit 0
    put16(img, ext + 20, 12);  // bucket index at unit 12 (bucket 0: range 0)
    put16(img, ext + 24, 13);  // value list at unit 13
    const unsigned ranges[][4] = {{1, 100, 2, 0x4E00}, {1, 1, 1, 0xFFF0}, {0xFFFF, 0xFFFF, 0, 0}};
    for (size_t i = 0; i < 3; ++i)
        for (size_t w = 0; w < 4; ++w) put16(img, base + 8 * i + 2 * w, ranges[i][w]);
    Handle h(img);
    expectConversion(h.get(), convertersFor(10).toUcs2, b({0x81, 0x40, 0x81, 0x41}), u({'?', 0x4E01}), 1);
}

// Every corruption of a table gives substitutions, never a read outside it.
// The sanitizer build checks the "never".
TEST(CorruptTables, ConvertersStayInsideTheImage) {
    const std::vector<uint32_t> chars = {'a', 0xE9, 0x20AC, 0x3042, 0x4E00, 0xFF71, 0xFFFF, 0x10000};
    const Bytes utf8 = utf8Of(chars);
    const Units ucs2 = ucs2Of(chars);
    Bytes text;
    for (int i = 0; i < 256; ++i) text.insert(text.end(), {char(i), char(0xA4), char(0x81), char(0x30), char(0x45)});
    text.insert(text.end(), {0x0F, 0x0F});  // ends a double-byte pair and mode whatever the alignment
    const std::pair<const char*, int> sets[] = {{"ISO-8859-1", 1}, {"CP932", 2}, {"EUC-JP", 3},
                                                {codePage(939), 4}, {codePage(37), 8}, {"GB18030", 10}};
    for (const auto& [name, kind] : sets) {
        const std::string& good = codeSetTableImage(name, kind);
        std::vector<std::string> bad;
        for (size_t n : {size_t(0), size_t(4), size_t(60), size_t(1000), size_t(1759), size_t(1760),
                         good.size() / 2, good.size() - 1})
            bad.push_back(good.substr(0, n));
        for (size_t at : {size_t(0), size_t(38), size_t(224), size_t(224 + 2 * 0x4E), size_t(736),
                          size_t(736 + 2 * 0xA4), size_t(736 + 2 * 0x45), size_t(736 + 2 * 0x8F), size_t(1760),
                          size_t(1762), size_t(1776), size_t(1780)})
            for (unsigned v : {0xFFFFu, 0xFFFEu, 0x8000u, 0x7FFFu}) {
                std::string img = good;
                put16(img, at, v);
                if (at == 0) put16(img, 2, v);  // the mapping-area offset is 32-bit
                bad.push_back(img);
            }
        for (std::string& img : bad) {
            SCOPED_TRACE(std::string(name) + " image of " + std::to_string(img.size()) + " bytes");
            Handle h(img, uint16_t(kind));
            const auto c = convertersFor(kind);
            for (size_t room : {size_t(4), size_t(1) << 12}) {
                convert(h.get(), c.toUtf8, text, SIZE_MAX, room);
                convert(h.get(), c.toUcs2, text, SIZE_MAX, room);
                convert(h.get(), c.fromUtf8, utf8, SIZE_MAX, room);
                convert(h.get(), c.fromUcs2, ucs2, SIZE_MAX, room);
            }
        }
        // Without any table every character from U+0080 is a substitution.
        Handle none("", uint16_t(kind));
        const auto c = convertersFor(kind);
        const char sub = kind == 4 || kind == 8 ? '\x6F' : '?';
        const auto got = convert(none.get(), c.fromUcs2, u({0xE9, 0x4E00}));
        EXPECT_EQ(got, (Bytes{sub, sub})) << name;
    }
}

}  // namespace
