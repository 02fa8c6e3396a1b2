// Table lookups shared by the table-driven converters: the GB18030 extension
// search and the built-in EBCDIC tables of the invariant character set.
#include <algorithm>
#include <array>
#include <iterator>

#include "pov_table.h"

namespace pov_table {

namespace {

// Header fields of the extension.
constexpr int kFromRanges = 0, kFromBuckets = 4, kFromValues = 8;
constexpr int kToRanges = 16, kToBuckets = 20, kToValues = 24;

}  // namespace

Gb18030Extension::Gb18030Extension(const Table& table) : t(table) {
    const int64_t ext = t.u16(kGbExtensionAt);
    base = t.holds(ext, 32) ? ext + 32 : -1;
}

int64_t Gb18030Extension::unit(int headerField, int64_t i) const {
    if (base < 0) return -1;
    const int64_t start = t.s32(base - 32 + headerField);
    return start < 0 ? -1 : base + 2 * (start + i);
}

bool Gb18030Extension::range(int at, int64_t i, Gb18030Range& r) const {
    const int64_t off = unit(at, 4 * i);
    if (!t.holds(off, 8)) return false;
    r = {t.u16(off), t.u16(off + 2), t.u16(off + 4), t.u16(off + 6)};
    return true;
}

bool Gb18030Extension::value(int at, int64_t i, uint32_t& v) const {
    const int64_t off = unit(at, i);
    if (!t.holds(off, 2)) return false;
    v = t.u16(off);
    return true;
}

int64_t Gb18030Extension::firstRange(int at, uint32_t key) const {
    const int64_t off = unit(at, key / 512);
    return t.holds(off, 2) ? t.u16(off) : -1;
}

uint16_t gb18030ToUnicode(const Table& t, uint32_t k) {
    const Gb18030Extension x(t);
    const auto value = [&x](int64_t i, uint32_t& v) { return x.value(kToValues, i, v); };
    uint32_t result = kNone;
    Gb18030Range r;
    for (int64_t i = x.firstRange(kToBuckets, k); i >= 0 && x.range(kToRanges, i, r) && r.first <= k; ++i)
        if (r.last >= k) result = gb18030CharOf(r, k, result, value);
    return result > 0xFFFF ? kNone : uint16_t(result);
}

int gb18030FromUnicode(const Table& t, uint32_t c, uint8_t* out) {
    const Gb18030Extension x(t);
    const auto value = [&x](int64_t i, uint32_t& v) { return x.value(kFromValues, i, v); };
    Gb18030Range r;
    for (int64_t i = x.firstRange(kFromBuckets, c); i >= 0 && x.range(kFromRanges, i, r) && r.first <= c; ++i)
        if (r.last >= c) return gb18030BytesOf(r, c, out, value);
    return 0;
}

Gb18030Index::Gb18030Index(const Table& t, bool toUnicode, bool remember)
    : x_(t), to_(toUnicode), remember_(remember) {
    ranges_ = x_.unit(to_ ? kToRanges : kFromRanges, 0);
    values_ = x_.unit(to_ ? kToValues : kFromValues, 0);
    std::fill(std::begin(state_), std::end(state_), kUnknown);
    if (remember_) std::fill(std::begin(memo_), std::end(memo_), Memo{0, 0});
}

void Gb18030Index::prepare(uint32_t bucket) {
    state_[bucket] = kScan;
    const int64_t s = x_.firstRange(to_ ? kToBuckets : kFromBuckets, bucket * 512);
    if (s < 0 || ranges_ < 0) return;
    // The ranges that a scan for a key of this bucket may examine (codes go
    // up to 0xFFFE only): all inside the image, in order of first and last
    // key, for codes also apart, and few enough for the step table's offsets.
    // Otherwise the bucket is scanned.
    const uint32_t bucketEnd = std::min(bucket * 512 + 511, to_ ? 0xFFFEu : 0xFFFFu);
    int64_t n = 0;
    Gb18030Range prev{};
    for (Gb18030Range r; at(s + n, r) && r.first <= bucketEnd; prev = r) {
        const bool inOrder = n == 0 || (to_ ? r.first > prev.last : r.first >= prev.first && r.last >= prev.last);
        if ((to_ && r.first > r.last) || !inOrder || n == 255) return;
        ++n;
        // Every scan for a character stops at the first range that holds it:
        // past one that reaches the bucket's end, none goes on.
        if (!to_ && r.last >= bucketEnd) break;
    }
    Bucket& b = buckets_[bucket];
    b.first = s;
    b.count = uint8_t(n);
    Gb18030Range r;
    for (unsigned q = 0, i = 0; q < kSteps; ++q) {
        while (i < n && at(s + i, r) && r.last < bucket * 512 + q * kStep) ++i;
        b.start[q] = uint8_t(i);
    }
    state_[bucket] = kIndexed;
}

namespace {

// The characters every EBCDIC code page places alike.
constexpr bool invariantChar(unsigned c) {
    return c <= 0x20 || (c >= 0x25 && c <= 0x3F) || (c >= 0x41 && c <= 0x5A) || c == 0x5F ||
           (c >= 0x61 && c <= 0x7A) || c == 0x7F;
}

// EBCDIC code page 1047.
constexpr std::array<uint16_t, 256> kCp1047 = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x009C, 0x0009, 0x0086, 0x007F,
    0x0097, 0x008D, 0x008E, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F,
    0x0010, 0x0011, 0x0012, 0x0013, 0x009D, 0x0085, 0x0008, 0x0087,
    0x0018, 0x0019, 0x0092, 0x008F, 0x001C, 0x001D, 0x001E, 0x001F,
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x000A, 0x0017, 0x001B,
    0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x0005, 0x0006, 0x0007,
    0x0090, 0x0091, 0x0016, 0x0093, 0x0094, 0x0095, 0x0096, 0x0004,
    0x0098, 0x0099, 0x009A, 0x009B, 0x0014, 0x0015, 0x009E, 0x001A,
    0x0020, 0x00A0, 0x00E2, 0x00E4, 0x00E0, 0x00E1, 0x00E3, 0x00E5,
    0x00E7, 0x00F1, 0x00A2, 0x002E, 0x003C, 0x0028, 0x002B, 0x007C,
    0x0026, 0x00E9, 0x00EA, 0x00EB, 0x00E8, 0x00ED, 0x00EE, 0x00EF,
    0x00EC, 0x00DF, 0x0021, 0x0024, 0x002A, 0x0029, 0x003B, 0x005E,
    0x002D, 0x002F, 0x00C2, 0x00C4, 0x00C0, 0x00C1, 0x00C3, 0x00C5,
    0x00C7, 0x00D1, 0x00A6, 0x002C, 0x0025, 0x005F, 0x003E, 0x003F,
    0x00F8, 0x00C9, 0x00CA, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF,
    0x00CC, 0x0060, 0x003A, 0x0023, 0x0040, 0x0027, 0x003D, 0x0022,
    0x00D8, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x00AB, 0x00BB, 0x00F0, 0x00FD, 0x00FE, 0x00B1,
    0x00B0, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070,
    0x0071, 0x0072, 0x00AA, 0x00BA, 0x00E6, 0x00B8, 0x00C6, 0x00A4,
    0x00B5, 0x007E, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078,
    0x0079, 0x007A, 0x00A1, 0x00BF, 0x00D0, 0x005B, 0x00DE, 0x00AE,
    0x00AC, 0x00A3, 0x00A5, 0x00B7, 0x00A9, 0x00A7, 0x00B6, 0x00BC,
    0x00BD, 0x00BE, 0x00DD, 0x00A8, 0x00AF, 0x005D, 0x00B4, 0x00D7,
    0x007B, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x00AD, 0x00F4, 0x00F6, 0x00F2, 0x00F3, 0x00F5,
    0x007D, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050,
    0x0051, 0x0052, 0x00B9, 0x00FB, 0x00FC, 0x00F9, 0x00FA, 0x00FF,
    0x005C, 0x00F7, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058,
    0x0059, 0x005A, 0x00B2, 0x00D4, 0x00D6, 0x00D2, 0x00D3, 0x00D5,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x00B3, 0x00DB, 0x00DC, 0x00D9, 0x00DA, 0x009F,
};

// Code page 1047 with 0x15 read as a line feed like 0x25, so that text of
// either newline convention arrives as U+000A.
constexpr std::array<uint16_t, 256> defEbToUcs() {
    auto m = kCp1047;
    m[0x15] = 0x000A;
    return m;
}

constexpr auto kDefEbToUcs = defEbToUcs();

constexpr std::array<uint8_t, 256> ebFlags() {
    std::array<uint8_t, 256> f{};
    for (unsigned b = 0; b < 256; ++b) f[b] = invariantChar(kDefEbToUcs[b]) ? 1 : 0;
    return f;
}

constexpr std::array<uint8_t, 256> ucsFlags() {
    std::array<uint8_t, 256> f{};
    for (unsigned c = 0; c < 256; ++c) f[c] = invariantChar(c) ? 1 : 0;
    return f;
}

constexpr std::array<uint8_t, 256> ucsToEb() {
    std::array<uint8_t, 256> m{};
    for (unsigned b = 0; b < 256; ++b)
        if (invariantChar(kCp1047[b])) m[kCp1047[b]] = uint8_t(b);
    m[0x0A] = 0x15;  // a line feed is written as the EBCDIC new-line byte
    return m;
}

constexpr auto kEbFlags = ebFlags();
constexpr auto kUcsFlags = ucsFlags();

static_assert([] {
    int bytes = 0, chars = 0;
    for (unsigned i = 0; i < 256; ++i) bytes += kEbFlags[i], chars += kUcsFlags[i];
    return bytes == 115 && chars == 114;
}());

}  // namespace

const std::array<uint8_t, 256> invar_eb_to_ucs = kEbFlags;
const std::array<uint8_t, 256> invar_ucs_to_eb = kUcsFlags;
const std::array<uint16_t, 256> def_eb_to_ucs = kDefEbToUcs;
const std::array<uint8_t, 256> def_ucs_to_eb = ucsToEb();

}  // namespace pov_table
