// The converters' bulk loops against their plain loops: every converter is
// called on random and malformed inputs, into output windows of every size
// around the bulk loops' limits, from both shift states, over real tables and
// over tables with random damage, and must give exactly what the plain loop
// alone gives: the result, the units consumed, every byte of the output
// buffer (also past the units written, which neither may touch), the
// substitution count and the shift state.
#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "conv_support.h"
#include "pov_internal.h"
#include "pov_table.h"
#include "pov_time.h"

namespace {

using namespace convtest;
using namespace pov_table;

// One converter, and the same one with its plain loop only.
template <class InU, class OutU>
struct Pair {
    using Fn = int (*)(pov_cs_t*, const InU**, const InU*, OutU**, OutU*);
    const char* name;
    Fn bulk;
    Fn plain;
};

constexpr size_t kSlack = 24;  // buffer units past the window, to see stray writes

// What one call did.
template <class OutU>
struct Effect {
    int rc;
    size_t consumed;
    std::vector<OutU> buffer;  // the window and the slack after it
    size_t written;
    uint16_t substitutions;
    uint8_t toState, fromState;
    bool operator==(const Effect&) const = default;
};

template <class InU, class OutU>
Effect<OutU> call(typename Pair<InU, OutU>::Fn fn, pov_cs_t* cs, const std::vector<InU>& in, size_t room,
                  uint8_t state, uint16_t substitutions) {
    cs->toState = cs->fromState = state;
    cs->substitutions = substitutions;
    std::vector<OutU> buffer(room + kSlack, OutU(0x5A));
    const InU* p = in.data();
    OutU* o = buffer.data();
    const int rc = fn(cs, &p, in.data() + in.size(), &o, buffer.data() + room);
    return {rc, size_t(p - in.data()), buffer, size_t(o - buffer.data()), cs->substitutions, cs->toState, cs->fromState};
}

template <class OutU>
std::string describe(const Effect<OutU>& e) {
    return "rc " + std::to_string(e.rc) + ", consumed " + std::to_string(e.consumed) + ", written " +
           std::to_string(e.written) + ", substitutions " + std::to_string(e.substitutions) + ", states " +
           std::to_string(e.toState) + "/" + std::to_string(e.fromState);
}

// Output rooms around the bulk loops' limits (kBulkFrom, kLooseIn,
// kLooseOut, a character's widest output), and one with room for all.
size_t pickRoom(std::mt19937& rng, size_t inputUnits) {
    static const size_t rooms[] = {0, 1, 2, 3, 4, 5, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 96, 97, 150};
    const unsigned pick = rng() % (std::size(rooms) + 3);
    return pick < std::size(rooms) ? rooms[pick] : 4 * inputUnits + 64;
}

// Calls both converters of a pair on one input with a random room (unless
// given), state and starting count; true when they did exactly the same.
template <class InU, class OutU>
::testing::AssertionResult sameEffect(const Pair<InU, OutU>& pair, pov_cs_t* cs, const std::vector<InU>& in,
                                      std::mt19937& rng, std::optional<size_t> givenRoom = std::nullopt) {
    const size_t room = givenRoom ? *givenRoom : pickRoom(rng, in.size());
    const uint8_t state = uint8_t(rng() % 2);
    const uint16_t substitutions = uint16_t(rng() % 3 ? 0 : 65530 + rng() % 6);  // near the wrap too
    const auto plain = call<InU, OutU>(pair.plain, cs, in, room, state, substitutions);
    const auto bulk = call<InU, OutU>(pair.bulk, cs, in, room, state, substitutions);
    if (bulk == plain) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure()
                   << pair.name << ", " << in.size() << " input units, room " << room << ", state " << int(state)
                   << ": bulk " << describe(bulk) << "; plain " << describe(plain);
    for (size_t i = 0; i < plain.buffer.size(); ++i)
        if (plain.buffer[i] != bulk.buffer[i]) return failure << "; first output difference at unit " << i;
    return failure;
}

// ---- inputs -----------------------------------------------------------------

void appendAscii(std::mt19937& rng, std::vector<char>& v) {
    const size_t n = rng() % 3 ? rng() % 8 : rng() % 48;
    for (size_t i = 0; i < n; ++i) v.push_back(char(0x20 + rng() % 0x5F));
}

// Code-set bytes: ASCII runs, shift bytes, two- and four-byte forms of the
// ASCII-based multi-byte sets, and any bytes at all.
std::vector<char> codeSetBytes(std::mt19937& rng, size_t length) {
    std::vector<char> v;
    while (v.size() < length) {
        switch (rng() % 6) {
        case 0: appendAscii(rng, v); break;
        case 1: v.push_back(rng() % 2 ? '\x0E' : '\x0F'); break;
        case 2: v.insert(v.end(), {char(0x81 + rng() % 0x7E), char(0x40 + rng() % 0xBF)}); break;
        case 3:
            v.insert(v.end(), {char(0x81 + rng() % 0x7E), char(0x30 + rng() % 10), char(0x81 + rng() % 0x7E),
                               char(0x30 + rng() % 10)});
            break;
        default:
            for (unsigned i = 0, n = 1 + rng() % 6; i < n; ++i) v.push_back(char(rng()));
            break;
        }
    }
    v.resize(length);
    return v;
}

// A code point of any UTF-8 length, surrogates and values past U+10FFFF
// among them.
uint32_t anyCodePoint(std::mt19937& rng) {
    switch (rng() % 6) {
    case 0: return 0x80 + rng() % 0x780;
    case 1: return 0x800 + rng() % 0xF800;
    case 2: return 0x4E00 + rng() % 0x5200;
    case 3: return 0xD800 + rng() % 0x800;
    case 4: return 0x10000 + rng() % 0x100000;
    default: return 0x110000 + rng() % 0xEF0000;
    }
}

void appendUtf8Form(std::vector<char>& v, uint32_t c, int length) {
    static const uint8_t leads[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (int i = 0; i < length; ++i) {
        const int shift = 6 * (length - 1 - i);
        v.push_back(char(i == 0 ? leads[length] | c >> shift : 0x80 | (c >> shift & 0x3F)));
    }
}

// UTF-8: ASCII runs, the code set's own characters (`mapped`), forms of any
// code point, overlong forms, forms cut short and stray bytes.
std::vector<char> utf8Bytes(std::mt19937& rng, size_t length, const std::vector<uint32_t>& mapped) {
    std::vector<char> v;
    while (v.size() < length) {
        const uint32_t c = anyCodePoint(rng);
        const int n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        switch (rng() % 7) {
        case 0: appendAscii(rng, v); break;
        case 1:
        case 2:
            for (unsigned i = 0, k = 1 + rng() % 8; i < k && !mapped.empty(); ++i) {
                const uint32_t m = mapped[rng() % mapped.size()];
                appendUtf8Form(v, m, m < 0x80 ? 1 : m < 0x800 ? 2 : m < 0x10000 ? 3 : 4);
            }
            break;
        case 3: appendUtf8Form(v, c & 0x1FFFFF, n); break;
        case 4: appendUtf8Form(v, rng() % 0x10000 % (n == 2 ? 0x80 : 0x800), n); break;
        case 5: {
            std::vector<char> form;
            appendUtf8Form(form, c & 0x1FFFFF, n);
            v.insert(v.end(), form.begin(), form.begin() + long(1 + rng() % (n - 1)));
            break;
        }
        default: v.push_back(char(0x80 | rng())); break;
        }
    }
    v.resize(length);
    return v;
}

// UCS-2: ASCII runs, the code set's own characters, any unit, and surrogates
// in pairs and alone.
std::vector<pov_wchar_t> ucs2Units(std::mt19937& rng, size_t length, const std::vector<uint32_t>& mapped) {
    std::vector<pov_wchar_t> v;
    while (v.size() < length) {
        switch (rng() % 5) {
        case 0:
            for (unsigned i = 0, n = rng() % 3 ? rng() % 8 : rng() % 48; i < n; ++i)
                v.push_back(pov_wchar_t(0x20 + rng() % 0x5F));
            break;
        case 1:
        case 2:
            for (unsigned i = 0, k = 1 + rng() % 8; i < k && !mapped.empty(); ++i) appendUcs2(v, mapped[rng() % mapped.size()]);
            break;
        case 3: v.insert(v.end(), {pov_wchar_t(0xD800 + rng() % 0x400), pov_wchar_t(0xDC00 + rng() % 0x400)}); break;
        default: v.push_back(pov_wchar_t(rng())); break;
        }
    }
    v.resize(length);
    return v;
}

// Mostly ASCII: long runs, which the bulk loops take by blocks, with a few
// units of `other` among them.
template <class U>
std::vector<U> sprinkled(std::mt19937& rng, const std::vector<U>& other) {
    std::vector<U> v(other.size());
    for (U& u : v) u = U(0x20 + rng() % 0x5F);
    for (unsigned i = 0, n = rng() % 4; i < n && !v.empty(); ++i) {
        const size_t at = rng() % v.size(), len = std::min<size_t>(1 + rng() % 4, v.size() - at);
        std::copy(other.begin() + long(at), other.begin() + long(at + len), v.begin() + long(at));
    }
    return v;
}

// Lengths around the bulk loops' limits, and long ones, past the lengths
// from which they prepare tables of results for the call.
// A text of `length` units made of a few pieces that `make(rng, size)`
// gives, repeated in random order, as real text repeats its characters.
template <class Make>
auto repeating(std::mt19937& rng, size_t length, Make make) {
    std::vector<decltype(make(rng, size_t(1)))> pieces;
    for (int i = 0; i < 12; ++i) pieces.push_back(make(rng, 1 + rng() % 8));
    decltype(make(rng, size_t(1))) text;
    while (text.size() < length) {
        const auto& piece = pieces[rng() % pieces.size()];
        text.insert(text.end(), piece.begin(), piece.end());
    }
    text.resize(length);
    return text;
}

size_t pickLength(std::mt19937& rng) {
    const unsigned pick = rng() % 8;
    return pick == 0 ? rng() % 8 : pick < 6 ? rng() % 400 : pick == 6 ? 400 + rng() % 1600 : 4000 + rng() % 8000;
}

// ---- table converters ------------------------------------------------------

struct Kind {
    int kind;
    const char* iconvName;
    Pair<char, char> toUtf8;
    Pair<char, pov_wchar_t> toUcs2;
    Pair<char, char> fromUtf8;
    Pair<pov_wchar_t, char> fromUcs2;
};

#define POV_PAIRS(kindNumber, name, prefix, Codec, Utf8Reader, Ucs2Reader)                       \
    Kind{kindNumber, name,                                                                     \
         {#prefix "_to_utf8_r", prefix##_to_utf8_r, toUnicode<Codec, Utf8Out, false>},         \
         {#prefix "_to_ucs2_r", prefix##_to_ucs2_r, toUnicode<Codec, Ucs2Out, false>},         \
         {#prefix "_from_utf8_r", prefix##_from_utf8_r, fromUnicode<Utf8Reader, Codec, false>}, \
         {#prefix "_from_ucs2_r", prefix##_from_ucs2_r, fromUnicode<Ucs2Reader, Codec, false>}}

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        POV_PAIRS(1, "CP1251", ascii_sbcs, AsciiSbcs, Utf8NarrowIn, Ucs2UnitIn),
        POV_PAIRS(2, "GBK", ascii_dbcs, AsciiDbcs, Utf8NarrowIn, Ucs2UnitIn),
        POV_PAIRS(3, "EUC-JP", ascii_mbcs, AsciiMbcs, Utf8NarrowIn, Ucs2UnitIn),
        POV_PAIRS(10, "GB18030", ascii_gb18030, AsciiGb18030, Utf8FullIn, Ucs2PairIn),
        POV_PAIRS(8, codePage(37), ebcdic_sbcs, EbcdicSbcs, Utf8NarrowIn, Ucs2UnitIn),
        POV_PAIRS(4, codePage(939), ebcdic_dbcs, EbcdicDbcs, Utf8NarrowIn, Ucs2UnitIn),
    };
    return all;
}
#undef POV_PAIRS

std::ostream& operator<<(std::ostream& os, const Kind& k) { return os << k.iconvName; }

// The characters that a handle reads from random bytes: the code set's own.
std::vector<uint32_t> mappedChars(const Kind& k, pov_cs_t* cs, std::mt19937& rng) {
    const std::vector<char> bytes = codeSetBytes(rng, 4000);
    const auto units = call<char, pov_wchar_t>(k.toUcs2.plain, cs, bytes, 2 * bytes.size(), 0, 0);
    std::vector<uint32_t> chars;
    for (size_t i = 0; i < units.written; ++i)
        if (const pov_wchar_t u = units.buffer[i]; u != '?' && (u < 0xD800 || u > 0xDFFF)) chars.push_back(u);
    return chars;
}

// A damaged copy of a table image: bytes changed in the header, in the pages
// and anywhere, or the image cut short (below the header too).
std::string damaged(const std::string& image, std::mt19937& rng) {
    std::string img = image;
    for (unsigned i = 0, n = 1 + rng() % 40; i < n; ++i) {
        const size_t at = rng() % 3 == 0 ? 224 + rng() % 1280 : rng() % img.size();
        img[at] = char(rng());
    }
    if (rng() % 3 == 0) img.resize(rng() % 2 ? rng() % 1760 : 1760 + rng() % (img.size() - 1760));
    return img;
}

class BulkAgainstPlain : public ::testing::TestWithParam<Kind> {
protected:
    // Runs the four pairs over random inputs on a handle around image.
    void compareOn(const std::string& image, std::mt19937& rng, int cases) {
        Handle h(image, uint16_t(GetParam().kind));
        pov_cs_t* cs = h.get();
        const std::vector<uint32_t> mapped = mappedChars(GetParam(), cs, rng);
        const Kind& k = GetParam();
        for (int i = 0; i < cases; ++i) {
            const size_t n = pickLength(rng);
            auto bytes = codeSetBytes(rng, n);
            auto utf8 = utf8Bytes(rng, n, mapped);
            auto ucs2 = ucs2Units(rng, n, mapped);
            if (i % 4 == 0) bytes = sprinkled(rng, bytes), utf8 = sprinkled(rng, utf8), ucs2 = sprinkled(rng, ucs2);
            if (i % 4 == 1) {
                bytes = repeating(rng, n, codeSetBytes);
                utf8 = repeating(rng, n, [&](std::mt19937& r, size_t size) { return utf8Bytes(r, size, mapped); });
                ucs2 = repeating(rng, n, [&](std::mt19937& r, size_t size) { return ucs2Units(r, size, mapped); });
            }
            ASSERT_TRUE(sameEffect(k.toUtf8, cs, bytes, rng));
            ASSERT_TRUE(sameEffect(k.toUcs2, cs, bytes, rng));
            ASSERT_TRUE(sameEffect(k.fromUtf8, cs, utf8, rng));
            ASSERT_TRUE(sameEffect(k.fromUcs2, cs, ucs2, rng));
        }
    }
};

TEST_P(BulkAgainstPlain, RealTable) {
    std::mt19937 rng(GetParam().kind * 7919);
    compareOn(codeSetTableImage(GetParam().iconvName, GetParam().kind), rng, 300);
}

TEST_P(BulkAgainstPlain, DamagedTables) {
    std::mt19937 rng(GetParam().kind * 104729);
    const std::string& image = codeSetTableImage(GetParam().iconvName, GetParam().kind);
    for (int t = 0; t < 12; ++t) {
        SCOPED_TRACE("damaged table " + std::to_string(t));
        compareOn(damaged(image, rng), rng, 40);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BulkAgainstPlain, ::testing::ValuesIn(kinds()),
                         [](const auto& test) { return "Kind" + std::to_string(test.param.kind); });

// Shift bytes produce nothing: a double-byte text whose tail is shift bytes
// only leaves the output where the last character ended, and the bulk loop
// must not have stored anything past it.
TEST(EbcdicBulkAgainstPlain, TextEndingInShiftBytesOnly) {
    Handle h(codeSetTableImage(codePage(939), 4));
    const Pair<char, char> toUtf8{"ebcdic_dbcs_to_utf8_r", ebcdic_dbcs_to_utf8_r, toUnicode<EbcdicDbcs, Utf8Out, false>};
    const Pair<char, pov_wchar_t> toUcs2{"ebcdic_dbcs_to_ucs2_r", ebcdic_dbcs_to_ucs2_r,
                                         toUnicode<EbcdicDbcs, Ucs2Out, false>};
    std::string text;
    for (int i = 0; i < 150; ++i) text += "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
    text += "\xEF\xBD\xB1";                                             // ｱ, one byte in single-byte mode
    std::string bytes(text.size() * 2, '\0');
    bytes.resize(size_t(pov_from_utf8(h.get(), text.data(), int(text.size()), bytes.data(), int(bytes.size()))));
    ASSERT_EQ(0, pov_check_subs(h.get()));
    std::mt19937 rng(5);
    for (size_t tail : {0, 1, 2, 3, 7, 40, 95, 96, 97, 200}) {
        std::vector<char> in(bytes.begin(), bytes.end());
        for (size_t i = 0; i < tail; ++i) in.push_back(i % 2 ? '\x0F' : '\x0E');
        ASSERT_TRUE(sameEffect(toUtf8, h.get(), in, rng, 4 * in.size())) << tail;
        ASSERT_TRUE(sameEffect(toUcs2, h.get(), in, rng, in.size())) << tail;
        for (int r = 0; r < 8; ++r) {
            ASSERT_TRUE(sameEffect(toUtf8, h.get(), in, rng)) << tail;
            ASSERT_TRUE(sameEffect(toUcs2, h.get(), in, rng)) << tail;
        }
    }
}

// ---- the UTF-8 converters ----------------------------------------------------

TEST(Utf8BulkAgainstPlain, RandomAndMalformedInput) {
    const Pair<char, pov_wchar_t> toUcs2{"utf8_to_ucs2_r", utf8_to_ucs2_r, utf8_to_ucs2_plain};
    const Pair<char, char> toUtf8{"utf8_to_utf8_r", utf8_to_utf8_r, utf8_to_utf8_plain};
    const Pair<pov_wchar_t, char> fromUcs2{"utf8_from_ucs2_r", utf8_from_ucs2_r, utf8_from_ucs2_plain};
    const Pair<pov_wchar_t, char> fromUcs2Baseline{"utf8_from_ucs2_baseline", utf8_from_ucs2_baseline,
                                                   utf8_from_ucs2_plain};
    pov_cs_t cs{};
    cs.kind = POV_KIND_UTF8;
    std::mt19937 rng(2718);
    std::vector<uint32_t> chars;
    for (int i = 0; i < 64; ++i) chars.push_back(anyCodePoint(rng) % 0x110000);
    for (int i = 0; i < 3000; ++i) {
        const size_t n = pickLength(rng);
        auto utf8 = utf8Bytes(rng, n, chars);
        auto ucs2 = ucs2Units(rng, n, chars);
        if (i % 4 == 0) utf8 = sprinkled(rng, utf8), ucs2 = sprinkled(rng, ucs2);
        ASSERT_TRUE(sameEffect(toUcs2, &cs, utf8, rng));
        ASSERT_TRUE(sameEffect(toUtf8, &cs, utf8, rng));
        ASSERT_TRUE(sameEffect(fromUcs2, &cs, ucs2, rng));
        ASSERT_TRUE(sameEffect(fromUcs2Baseline, &cs, ucs2, rng));
    }
}

// Every well-formed text of one script, which the bulk loops take whole, in
// the sizes and alignments around their blocks.
TEST(Utf8BulkAgainstPlain, WellFormedRunsOfEachLength) {
    const Pair<char, pov_wchar_t> toUcs2{"utf8_to_ucs2_r", utf8_to_ucs2_r, utf8_to_ucs2_plain};
    const Pair<pov_wchar_t, char> fromUcs2{"utf8_from_ucs2_r", utf8_from_ucs2_r, utf8_from_ucs2_plain};
    const Pair<pov_wchar_t, char> fromUcs2Baseline{"utf8_from_ucs2_baseline", utf8_from_ucs2_baseline,
                                                   utf8_from_ucs2_plain};
    pov_cs_t cs{};
    std::mt19937 rng(31);
    for (uint32_t base : {0x41u, 0x7Du, 0xE9u, 0x430u, 0x7FDu, 0x4E2Du, 0x1F600u}) {
        for (size_t n = 0; n < 300; n += 1 + n / 16) {
            std::vector<uint32_t> text;
            for (size_t i = 0; i < n; ++i) text.push_back(i % 9 == 8 ? ' ' : base + i % 5);
            ASSERT_TRUE(sameEffect(toUcs2, &cs, utf8Of(text), rng)) << std::hex << base;
            ASSERT_TRUE(sameEffect(fromUcs2, &cs, ucs2Of(text), rng)) << std::hex << base;
            ASSERT_TRUE(sameEffect(fromUcs2Baseline, &cs, ucs2Of(text), rng)) << std::hex << base;
        }
    }
}

// Blocks of 8 units in every order of one-, two- and three-byte forms, at
// every alignment: the bulk loops gather each block's forms by its pattern.
TEST(Utf8BulkAgainstPlain, EveryPatternOfFormLengths) {
    const Pair<pov_wchar_t, char> fromUcs2{"utf8_from_ucs2_r", utf8_from_ucs2_r, utf8_from_ucs2_plain};
    const Pair<pov_wchar_t, char> fromUcs2Baseline{"utf8_from_ucs2_baseline", utf8_from_ucs2_baseline,
                                                   utf8_from_ucs2_plain};
    const Pair<char, pov_wchar_t> toUcs2{"utf8_to_ucs2_r", utf8_to_ucs2_r, utf8_to_ucs2_plain};
    std::vector<uint32_t> text;
    for (unsigned pattern = 0; pattern < 6561; ++pattern)  // 3^8
        for (unsigned i = 0, kinds = pattern; i < 8; ++i, kinds /= 3) {
            const unsigned k = kinds % 3, seed = pattern * 8 + i;
            text.push_back(k == 0 ? 0x20 + seed % 0x5F : k == 1 ? 0x80 + seed % 0x780 : 0x800 + seed % 0xD000);
        }
    pov_cs_t cs{};
    std::mt19937 rng(17);
    for (unsigned shift = 0; shift < 8; ++shift) {
        std::vector<uint32_t> shifted(shift, 'a');
        shifted.insert(shifted.end(), text.begin(), text.end());
        const auto units = ucs2Of(shifted);
        const auto bytes = utf8Of(shifted);
        ASSERT_TRUE(sameEffect(fromUcs2, &cs, units, rng, 3 * units.size())) << shift;
        ASSERT_TRUE(sameEffect(fromUcs2Baseline, &cs, units, rng, 3 * units.size())) << shift;
        ASSERT_TRUE(sameEffect(toUcs2, &cs, bytes, rng, bytes.size())) << shift;
    }
}

// ---- one handle, many threads ------------------------------------------------

// One-shot conversions through one shared handle from several threads at
// once: each keeps its own shift state and count, and the handle gets every
// substitution counted, none lost.
TEST(OneShotThreaded, ConversionsThroughOneHandleKeepTheirOwnStateAndCount) {
    Handle ebcdic(codeSetTableImage(codePage(939), 4));
    pov_cs_t* handles[] = {utf8_cs, ebcdic.get()};
    // Double-byte characters with a malformed byte among them, so that every
    // conversion shifts and substitutes.
    std::string text;
    for (int i = 0; i < 40; ++i) text += "ab \xE6\x97\xA5\xE6\x9C\xAC \xFF" "c";
    for (pov_cs_t* cs : handles) {
        std::string want(text.size() * 2, '\0');
        cs->substitutions = 0;
        want.resize(size_t(pov_from_utf8(cs, text.data(), int(text.size()), want.data(), int(want.size()))));
        std::vector<pov_wchar_t> wantUnits(want.size());
        wantUnits.resize(size_t(pov_to_ucs2(cs, want.data(), int(want.size()), wantUnits.data(), int(wantUnits.size()))));
        const int perCall = pov_check_subs(cs);
        ASSERT_GT(perCall, 0);
        cs->fromState = cs->toState = 0;

        constexpr int kThreads = 4, kRounds = 300;
        std::vector<int> wrong(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                std::string out(want.size() + 8, '\0');
                std::vector<pov_wchar_t> units(wantUnits.size() + 8);
                for (int r = 0; r < kRounds; ++r) {
                    const int n = pov_from_utf8(cs, text.data(), int(text.size()), out.data(), int(out.size()));
                    const int m = pov_to_ucs2(cs, want.data(), int(want.size()), units.data(), int(units.size()));
                    wrong[t] += out.compare(0, size_t(n), want) != 0 || size_t(n) != want.size() ||
                                size_t(m) != wantUnits.size() ||
                                !std::equal(wantUnits.begin(), wantUnits.end(), units.begin());
                }
            });
        for (auto& th : threads) th.join();
        EXPECT_EQ(std::vector<int>(kThreads), wrong) << pov_get_cs_name(cs);
        EXPECT_EQ(perCall * kThreads * kRounds % 65536, pov_check_subs(cs));
        EXPECT_EQ(0, cs->fromState);
        EXPECT_EQ(0, cs->toState);
    }
}

}  // namespace
