// Internal to the table-driven converters: bounds-checked reads of a code-set
// table image, the per-kind character codecs and the two conversion loops that
// every converter is an instance of.
//
// A table image comes from a file on disk, so every offset and index taken
// from it is checked against the image size before it is used; a read outside
// the image yields "no mapping", which the converters turn into a counted
// substitution. Nothing here reads past the input or output ends it is given.
#pragma once

#include <algorithm>
#include <array>
#include <iterator>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "pov_ascii.h"
#include "pov_converters.h"
#include "pov_internal.h"

namespace pov_table {

// Fixed offsets of the table header.
constexpr int64_t kMapStartAt = 0;     // signed 32-bit: start of the mapping area
constexpr int64_t kGbExtensionAt = 38; // GB18030: offset of the extension
constexpr int64_t kSubCharAt = 58;     // character that genuinely maps to the substitution byte
constexpr int64_t kSubByteAt = 60;     // single-byte substitution byte
constexpr int64_t kPageIndexAt = 224;  // from-Unicode page index, 256 x u16
constexpr int64_t kToUnicodeAt = 736;  // to-Unicode table, 256 x u16
constexpr int64_t kLengthClassAt = 1248;  // length class by byte, 256 x u8
constexpr uint16_t kNone = 0xFFFF;

// Read-only view of a handle's table image. Every accessor takes a signed
// 64-bit offset so that sums of table values can neither wrap nor go negative
// unnoticed.
class Table {
public:
    explicit Table(const pov_cs_t* cs)
        : p_(cs->table), size_(cs->table ? cs->tableSize : 0), header_(size_ >= kLengthClassAt + 256) {
        const int64_t start = s32(kMapStartAt);
        mapStart_ = start >= 0 && start < int64_t(size_) ? start : -1;
    }

    const unsigned char* image() const { return p_; }
    uint32_t size() const { return size_; }

    // The 16-bit little-endian value at off; kNone outside the image.
    uint16_t u16(int64_t off) const {
        if (off < 0 || off + 2 > int64_t(size_)) return kNone;
        return uint16_t(p_[off] | p_[off + 1] << 8);
    }
    // The byte at off; -1 outside the image.
    int u8(int64_t off) const { return off >= 0 && off < int64_t(size_) ? p_[off] : -1; }
    // True when n bytes at off lie inside the image.
    bool holds(int64_t off, int64_t n) const { return off >= 0 && off + n <= int64_t(size_); }
    int64_t s32(int64_t off) const {
        if (off < 0 || off + 4 > int64_t(size_)) return -1;
        return int32_t(uint32_t(p_[off]) | uint32_t(p_[off + 1]) << 8 |
                       uint32_t(p_[off + 2]) << 16 | uint32_t(p_[off + 3]) << 24);
    }

    // Offset of the mapping-area address of a page value plus a byte offset
    // within it; -1 (unreadable) when the page is kNone or the area is invalid.
    int64_t pageAt(uint16_t page, int64_t within) const {
        if (page == kNone || mapStart_ < 0) return -1;
        return mapStart_ + int64_t(page) * 4 + within;
    }
    int64_t mapAt(int64_t within) const { return mapStart_ < 0 ? -1 : mapStart_ + within; }

    // The header's tables by byte value; a whole header is read in place.
    uint16_t fromPage(uint32_t c) const {
        const int64_t off = kPageIndexAt + 2 * int64_t((c >> 8) & 0xFF);
        return header_ ? pov_internal::load16le(p_ + off) : u16(off);
    }
    uint16_t toEntry(unsigned b) const {
        const int64_t off = kToUnicodeAt + 2 * int64_t(b & 0xFF);
        return header_ ? pov_internal::load16le(p_ + off) : u16(off);
    }
    int lengthClass(unsigned b) const { return header_ ? p_[kLengthClassAt + (b & 0xFF)] : u8(kLengthClassAt + b); }

private:
    const unsigned char* p_;
    uint32_t size_;
    bool header_;  // the image holds the whole header up to the length classes
    int64_t mapStart_;
};

// ---- shared table lookups -------------------------------------------------

// Pages of the mapping area that one conversion reads many times, by an
// 8-bit key (a character's high byte, a lead byte): where each lies in the
// image, found once, when the page lies whole inside it.
class PageCache {
public:
    PageCache(const Table& t, int64_t pageBytes) : t_(t), bytes_(pageBytes) {
        std::fill(std::begin(row_), std::end(row_), &kUnknown);
    }
    PageCache(const PageCache&) = delete;

    // The bytes of the page that page() gives for key, or NULL when that
    // page is not whole inside the image.
    template <class Page>
    const unsigned char* row(unsigned key, Page page) {
        const unsigned char*& r = row_[key & 0xFF];
        if (r == &kUnknown) {
            const int64_t start = t_.pageAt(page(), 0);
            r = t_.holds(start, bytes_) ? t_.image() + start : nullptr;
        }
        return r;
    }

private:
    static constexpr unsigned char kUnknown = 0;  // its address marks a page not looked up yet
    const Table& t_;
    int64_t bytes_;
    const unsigned char* row_[256];
};

// The first nodes of a multi-byte table's sequences, by lead byte (kind 3):
// where each lies in the image, found once, when it lies whole inside it.
class NodeCache {
public:
    explicit NodeCache(const Table& t) : t_(t) { std::fill(std::begin(off_), std::end(off_), kUnknown); }
    NodeCache(const NodeCache&) = delete;

    // The entry that the byte x after lead selects in lead's first node, as
    // the walk reads it (kNone for an x outside the node); false when that
    // node does not lie whole inside the image.
    bool entry(unsigned lead, unsigned x, uint16_t& v) {
        int64_t& off = off_[lead & 0xFF];
        if (off == kUnknown) {
            off = -1;
            const int64_t node = t_.pageAt(t_.toEntry(lead), 0);
            if (t_.holds(node, 4)) {
                count_[lead & 0xFF] = t_.u16(node);
                first_[lead & 0xFF] = t_.u16(node + 2);
                if (t_.holds(node + 4, 2 * int64_t(count_[lead & 0xFF]))) off = node + 4;
            }
        }
        if (off < 0) return false;
        const unsigned i = x - first_[lead & 0xFF];
        v = x < first_[lead & 0xFF] || i >= count_[lead & 0xFF] ? kNone : pov_internal::load16le(t_.image() + off + 2 * i);
        return true;
    }

private:
    static constexpr int64_t kUnknown = -2;
    const Table& t_;
    int64_t off_[256];  // the node's first entry
    uint16_t count_[256], first_[256];
};

// The lookups below read a page through the cache when one is given, else
// (and for a page not whole inside the image) with every check.

// Single-byte tables (kinds 1 and 8): the byte of c, or -1 when c has none.
inline int sbcsFromUnicode(const Table& t, uint32_t c, PageCache* pages = nullptr) {
    if (c >= 0xFFFF) return -1;
    const unsigned char* row = pages ? pages->row(c >> 8, [&] { return t.fromPage(c); }) : nullptr;
    const int b = row ? row[c & 0xFF] : t.u8(t.pageAt(t.fromPage(c), c & 0xFF));
    if (b < 0) return -1;
    if (b == t.u8(kSubByteAt) && c != t.u16(kSubCharAt)) return -1;
    return b;
}

// Double-byte tables (kinds 2 and 4): the 16-bit code of c, kNone without one.
inline uint16_t dbcsFromUnicode(const Table& t, uint32_t c, PageCache* pages = nullptr) {
    if (c > 0xFFFF) return kNone;
    const int64_t within = int64_t(c & 0xFF) * 2;
    const unsigned char* row = pages ? pages->row(c >> 8, [&] { return t.fromPage(c); }) : nullptr;
    return row ? pov_internal::load16le(row + within) : t.u16(t.pageAt(t.fromPage(c), within));
}

// Double-byte tables: the character at index b of the to-Unicode page that
// entry `lead` of the to-Unicode table gives (0: the single-byte page).
inline uint16_t dbcsPageChar(const Table& t, unsigned lead, unsigned b, PageCache* pages = nullptr) {
    const unsigned char* row = pages ? pages->row(lead, [&] { return t.toEntry(lead); }) : nullptr;
    return row ? pov_internal::load16le(row + 2 * b) : t.u16(t.pageAt(t.toEntry(lead), int64_t(b) * 2));
}

// ---- GB18030 extension (kro.cpp) --------------------------------------------

struct Gb18030Range {
    uint16_t first, last, type, value;
};

// Where the lists of a table's GB18030 extension lie in its image.
struct Gb18030Extension {
    const Table& t;
    int64_t base;  // the end of the 32-byte header; -1 when unusable

    explicit Gb18030Extension(const Table& table);
    // Byte offset in the image of unit i of the list whose start the header
    // field holds; -1 when the extension or that start is unusable.
    int64_t unit(int headerField, int64_t i) const;
    // Range i of the list in header field `at`; false outside the image.
    bool range(int at, int64_t i, Gb18030Range& r) const;
    // The 16-bit entry i of a value list; false outside the image.
    bool value(int at, int64_t i, uint32_t& v) const;
    // The first range of key's bucket; -1 when the bucket cannot be read.
    int64_t firstRange(int at, uint32_t key) const;
};

// What a range that holds k (or c) gives: the character (earlier when the
// range's type gives none), and the bytes of c written into out (room for 4)
// with their count, 0 for no mapping. value(i, v) reads entry i of the value
// list, false outside the image.
template <class Value>
uint32_t gb18030CharOf(const Gb18030Range& r, uint32_t k, uint32_t earlier, Value value) {
    uint32_t ch;
    if (r.type == 1)  // an entry outside the image is no mapping, not the earlier result
        return value(int64_t(r.value) + (k - r.first), ch) ? ch : kNone;
    if (r.type == 2) return r.value + (k - r.first);
    return earlier;
}

template <class Value>
int gb18030BytesOf(const Gb18030Range& r, uint32_t c, uint8_t* out, Value value) {
    uint32_t k = 0;
    if (r.type == 1 && !value(int64_t(r.value) + (c - r.first), k)) return 0;
    if (r.type == 2) k = r.value + (c - r.first);
    if (k == 0) {
        out[0] = uint8_t(r.value + (c - r.first));
        return 1;
    }
    if (k < 24067) {
        out[0] = uint8_t(0x81 + (k - 1) / 191);
        out[1] = uint8_t(0x40 + (k - 1) % 191);
        return 2;
    }
    const uint32_t d = k - 24067;
    out[0] = uint8_t(0x81 + d / 12600);
    out[1] = uint8_t(0x30 + d / 1260 % 10);
    out[2] = uint8_t(0x81 + d / 10 % 126);
    out[3] = uint8_t(0x30 + d % 10);
    return 4;
}

// gb18030ToUnicode maps a linear index K (at most 0xFFFE) to its character or
// kNone; gb18030FromUnicode writes the bytes of a BMP character into out
// (room for 4) and returns their count, 0 when the character has no mapping.
// Both scan the ranges from the key's bucket on.
uint16_t gb18030ToUnicode(const Table& t, uint32_t k);
int gb18030FromUnicode(const Table& t, uint32_t c, uint8_t* out);

// The same lookups for a conversion of many characters: a bucket's ranges
// are checked once, when a key of the bucket is first looked up, and found
// from then on through a table of where to start for every 16 keys. Where
// the ranges that a scan may examine run in order, the first range that
// reaches a key is the one the scan takes (for characters, whose scan takes
// the first range that holds the key; for codes, whose scan takes the last,
// the ranges must also lie apart). A bucket whose ranges do not is scanned.
//
// A long conversion also keeps the last results by key (real text repeats
// its characters), which costs clearing them first.
class Gb18030Index {
public:
    Gb18030Index(const Table& t, bool toUnicode, bool remember);

    uint16_t toUnicode(uint32_t k) {
        Memo* m = remember_ ? &memo_[k % kMemo] : nullptr;
        if (m && m->tag == k + 1) return uint16_t(m->result);
        uint16_t ch = kNone;
        Gb18030Range r;
        switch (lookup(k, r)) {
        case kScan: ch = gb18030ToUnicode(x_.t, k); break;
        case kIndexed: {
            const uint32_t c = gb18030CharOf(r, k, kNone, [this](int64_t i, uint32_t& v) { return value(i, v); });
            ch = c > 0xFFFF ? kNone : uint16_t(c);
            break;
        }
        default: break;
        }
        if (m) *m = {k + 1, ch};
        return ch;
    }
    // Loose: out has room for four bytes, which may all be stored.
    template <bool kLoose = false>
    int fromUnicode(uint32_t c, uint8_t* out) {
        Memo* m = remember_ ? &memo_[c % kMemo] : nullptr;
        if (m && (m->tag & 0x1FFFF) == c + 1) {
            const int n = int(m->tag >> 17);
            if constexpr (kLoose)
                pov_internal::store32le(out, m->result);
            else
                for (int i = 0; i < n; ++i) out[i] = uint8_t(m->result >> 8 * i);
            return n;
        }
        int n = 0;
        Gb18030Range r;
        switch (lookup(c, r)) {
        case kScan: n = gb18030FromUnicode(x_.t, c, out); break;
        case kIndexed: n = gb18030BytesOf(r, c, out, [this](int64_t i, uint32_t& v) { return value(i, v); }); break;
        default: break;
        }
        if (m) {
            uint32_t bytes = 0;
            for (int i = 0; i < n; ++i) bytes |= uint32_t(out[i]) << 8 * i;
            *m = {(c + 1) | uint32_t(n) << 17, bytes};
        }
        return n;
    }

private:
    // A remembered result: tag holds the key + 1 (0: none) and, for a
    // character, its byte count from bit 17; result the character or the
    // bytes, the first lowest.
    struct Memo {
        uint32_t tag, result;
    };
    static constexpr unsigned kMemo = 1024;

    static constexpr unsigned kStep = 16, kSteps = 512 / kStep;
    enum : uint8_t { kUnknown, kScan, kIndexed, kNoRange };
    struct Bucket {
        int64_t first;            // the bucket's first range
        uint8_t count;            // ranges from it with a first key in the bucket
        uint8_t start[kSteps];    // the first of them that reaches each step's first key
    };

    // The 16-bit entry at off, false outside the image (as Table::u16).
    bool at16(int64_t off, uint32_t& v) const {
        if (off < 0 || off + 2 > int64_t(x_.t.size())) return false;
        v = pov_internal::load16le(x_.t.image() + off);
        return true;
    }
    bool at(int64_t i, Gb18030Range& r) const {
        const int64_t off = ranges_ + 8 * i;
        if (ranges_ < 0 || off + 8 > int64_t(x_.t.size())) return false;
        const unsigned char* q = x_.t.image() + off;
        r = {pov_internal::load16le(q), pov_internal::load16le(q + 2), pov_internal::load16le(q + 4),
             pov_internal::load16le(q + 6)};
        return true;
    }
    // Entry i of the value list, as Gb18030Extension::value.
    bool value(int64_t i, uint32_t& v) const { return values_ >= 0 && at16(values_ + 2 * i, v); }
    // kIndexed with the range that holds key, kNoRange when none does, or
    // kScan for a bucket that is scanned.
    uint8_t lookup(uint32_t key, Gb18030Range& r) {
        const uint32_t bucket = key >> 9;
        if (state_[bucket] == kUnknown) prepare(bucket);
        if (state_[bucket] != kIndexed) return kScan;
        const Bucket& b = buckets_[bucket];
        for (unsigned i = b.start[(key >> 4) & (kSteps - 1)]; i < b.count; ++i) {
            if (!at(b.first + i, r)) break;  // never: prepare found them inside the image
            if (r.last >= key) return r.first <= key ? kIndexed : kNoRange;
        }
        return kNoRange;
    }
    void prepare(uint32_t bucket);

    Gb18030Extension x_;
    bool to_;
    int64_t ranges_;  // the range list's offset in the image
    int64_t values_;  // the value list's offset in the image
    bool remember_;
    uint8_t state_[128];
    Bucket buckets_[128];
    Memo memo_[kMemo];
};

// Built-in EBCDIC tables of code page 1047 for the invariant set (kro.cpp).
extern const std::array<uint8_t, 256> invar_eb_to_ucs;   // 1 for an invariant byte
extern const std::array<uint8_t, 256> invar_ucs_to_eb;   // 1 for an invariant character
extern const std::array<uint16_t, 256> def_eb_to_ucs;    // 0x15 and 0x25 both read U+000A
extern const std::array<uint8_t, 256> def_ucs_to_eb;     // U+000A written as 0x15

constexpr uint8_t kShiftOut = 0x0E;
constexpr uint8_t kShiftIn = 0x0F;
constexpr uint8_t kEbcdicSub = 0x6F;

inline bool ebcdicInvariantChar(uint32_t c) { return c < 0x100 && invar_ucs_to_eb[c]; }

// ---- codecs ----------------------------------------------------------------
//
// A decoder reads one character of code-set bytes; an encoder writes one
// character as code-set bytes. Neither touches the handle: the loops commit
// the shift state and the substitution count only once the character's output
// has fitted, so a character retried after "output full" is counted once.

struct Decoded {
    uint32_t ch = 0;      // the character (when emit)
    int len = 0;          // bytes consumed
    bool emit = true;     // false for shift bytes, which produce nothing
    bool subst = false;   // ch is a substitution
    uint8_t state = 0;    // shift state after the character
};

constexpr uint8_t kMaxEncoded = 16;  // 14 prefix bytes and a 2-byte code

// The bytes go straight to where they belong, which has room for
// kMaxEncoded.
struct Encoded {
    uint8_t* bytes;
    int len = 0;
    bool subst = false;
    uint8_t state = 0;
    void put(uint8_t b) { bytes[len++] = b; }
};

inline void substitute(Decoded& d, int len, uint32_t ch = '?') {
    d.ch = ch;
    d.len = len;
    d.subst = true;
}

// Kind 1.
struct AsciiSbcs {
    static constexpr bool kAsciiFast = true;
    const Table& t;
    PageCache* pages = nullptr;
    bool decode(const uint8_t* p, const uint8_t*, uint8_t, Decoded& d) const {
        const uint16_t ch = t.toEntry(*p);
        if (ch == kNone) substitute(d, 1);
        else d.ch = ch, d.len = 1;
        return true;
    }
    void encode(uint32_t c, Encoded& e) const {
        const int b = c < 0x80 ? int(c) : sbcsFromUnicode(t, c, pages);
        if (b < 0) e.subst = true, e.put('?');
        else e.put(uint8_t(b));
    }
};

// Kind 2.
struct AsciiDbcs {
    static constexpr bool kAsciiFast = true;
    const Table& t;
    PageCache* pages = nullptr;
    bool decode(const uint8_t* p, const uint8_t* end, uint8_t, Decoded& d) const {
        const unsigned b = *p;
        uint16_t ch = kNone;
        d.len = 1;
        switch (t.lengthClass(b)) {
        case 1:
            ch = dbcsPageChar(t, 0, b, pages);
            break;
        case 2:
            if (end - p < 2) return false;
            ch = dbcsPageChar(t, b, p[1], pages);
            d.len = 2;
            break;
        default:
            break;
        }
        if (ch == kNone) substitute(d, d.len);
        else d.ch = ch;
        return true;
    }
    void encode(uint32_t c, Encoded& e) const {
        if (c < 0x80) return e.put(uint8_t(c));
        const uint16_t k = dbcsFromUnicode(t, c, pages);
        if (k == kNone) {
            e.subst = true;
            e.put('?');
        } else if (k > 0xFF) {
            e.put(uint8_t(k >> 8));
            e.put(uint8_t(k));
        } else {
            e.put(uint8_t(k));
        }
    }
};

// Kind 3.
struct AsciiMbcs {
    static constexpr bool kAsciiFast = true;
    const Table& t;
    PageCache* pages = nullptr;
    NodeCache* nodes = nullptr;
    bool decode(const uint8_t* p, const uint8_t* end, uint8_t, Decoded& d) const {
        const unsigned b = *p;
        const int n = t.lengthClass(b);
        if (n == 1) {
            const uint16_t ch = t.toEntry(b);
            if (ch == kNone) substitute(d, 1);
            else d.ch = ch, d.len = 1;
            return true;
        }
        if (n < 2 || n > 4) {  // 255 (invalid) and classes no table should hold
            substitute(d, 1);
            return true;
        }
        if (end - p < n) return false;
        uint16_t v = t.toEntry(b);
        for (int i = 1; i < n && v != kNone; ++i) {
            if (i == 1 && nodes && nodes->entry(b, p[1], v)) continue;
            const int64_t node = t.pageAt(v, 0);
            const unsigned count = t.u16(node), first = t.u16(node + 2);
            const unsigned x = p[i];
            if (node < 0 || x < first || x - first >= count) v = kNone;
            else v = t.u16(node + 4 + 2 * int64_t(x - first));
        }
        if (v == kNone) substitute(d, n);
        else d.ch = v, d.len = n;
        return true;
    }
    void encode(uint32_t c, Encoded& e) const {
        if (c < 0x80) return e.put(uint8_t(c));
        int64_t rec = -1;
        if (c <= 0xFFFF) {
            const int64_t within = int64_t(c & 0xFF) * 4;
            const unsigned char* row = pages ? pages->row(c >> 8, [&] { return t.fromPage(c); }) : nullptr;
            rec = row ? (row - t.image()) + within : t.pageAt(t.fromPage(c), within);
        }
        if (!t.holds(rec, 4)) rec = -1;  // a record cut off by the image end has no mapping
        const uint16_t prefix = t.u16(rec), code = t.u16(rec + 2);
        if (rec >= 0 && code <= 0xFF) return e.put(uint8_t(code));
        if (rec >= 0 && prefix != kNone) {
            const int64_t pr = t.mapAt(int64_t(prefix) * 16);
            const unsigned m = t.u16(pr + 14);  // kNone when the record lies outside
            if (pr >= 0 && m <= 14) {
                for (unsigned i = 0; i < m; ++i) e.put(uint8_t(t.u8(pr + i)));
                e.put(uint8_t(code >> 8));
                e.put(uint8_t(code));
                return;
            }
        }
        e.subst = true;
        e.put('?');
    }
};

// Kind 10. A conversion of many characters looks the extension up through
// an index.
struct AsciiGb18030 {
    static constexpr bool kAsciiFast = true;
    const Table& t;
    Gb18030Index* index = nullptr;
    bool decode(const uint8_t* p, const uint8_t* end, uint8_t, Decoded& d) const {
        const unsigned b1 = *p;
        if (b1 == 0x80 || b1 == 0xFF) {
            substitute(d, 1);
            return true;
        }
        if (end - p < 2) return false;
        const unsigned b2 = p[1];
        uint32_t k = 0;  // 0: malformed, no mapping
        if (b2 >= 0x30 && b2 <= 0x3F) {
            if (end - p < 4) return false;
            const unsigned b3 = p[2], b4 = p[3];
            d.len = 4;
            // Bytes outside their ranges would alias the code of another
            // character; such a form has no mapping.
            if (b2 <= 0x39 && b3 >= 0x81 && b3 <= 0xFE && b4 >= 0x30 && b4 <= 0x39)
                k = 24067 + (((b1 - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
        } else {
            d.len = 2;
            if (b2 >= 0x40 && b2 <= 0xFE) k = (b1 - 0x81) * 191 + (b2 - 0x40) + 1;
        }
        uint32_t ch = kNone;
        if (k > 0xFFFE) {
            if (k >= 213067 && k <= 1261642) ch = k - 147531;
        } else if (k >= 1) {
            ch = index ? index->toUnicode(k) : gb18030ToUnicode(t, k);
        }
        if (ch == kNone || ch == '?') substitute(d, d.len);
        else d.ch = ch;
        return true;
    }
    void encode(uint32_t c, Encoded& e) const {
        if (c < 0x80) return e.put(uint8_t(c));
        if (c <= 0xFFFF) {
            e.len = index ? index->fromUnicode(c, e.bytes) : gb18030FromUnicode(t, c, e.bytes);
        } else if (c <= 0x10FFFF) {
            const uint32_t dd = c - 0x10000 + 189000;
            e.put(uint8_t(0x81 + dd / 12600));
            e.put(uint8_t(0x30 + dd / 1260 % 10));
            e.put(uint8_t(0x81 + dd / 10 % 126));
            e.put(uint8_t(0x30 + dd % 10));
        }
        if (e.len == 0) {
            e.subst = true;
            e.put('?');
        }
    }
};

// Kind 8.
struct EbcdicSbcs {
    static constexpr bool kAsciiFast = false;
    const Table& t;
    PageCache* pages = nullptr;
    bool decode(const uint8_t* p, const uint8_t*, uint8_t, Decoded& d) const {
        const unsigned b = *p;
        d.len = 1;
        if (invar_eb_to_ucs[b]) {
            d.ch = def_eb_to_ucs[b];
        } else {
            const uint16_t ch = t.toEntry(b);
            if (ch == kNone) substitute(d, 1);
            else d.ch = ch;
        }
        return true;
    }
    void encode(uint32_t c, Encoded& e) const {
        if (ebcdicInvariantChar(c)) return e.put(def_ucs_to_eb[c]);
        const int b = sbcsFromUnicode(t, c, pages);
        if (b < 0) e.subst = true, e.put(kEbcdicSub);
        else e.put(uint8_t(b));
    }
};

// Kind 4: the shift state travels in Decoded::state / Encoded::state.
struct EbcdicDbcs {
    static constexpr bool kAsciiFast = false;
    const Table& t;
    PageCache* pages = nullptr;
    bool decode(const uint8_t* p, const uint8_t* end, uint8_t state, Decoded& d) const {
        const unsigned b = *p;
        d.len = 1;
        d.state = state;
        uint16_t ch;
        if (state == 0) {
            if (b == kShiftOut) {
                d.emit = false;
                d.state = 1;
                return true;
            }
            ch = invar_eb_to_ucs[b] ? def_eb_to_ucs[b] : dbcsPageChar(t, 0, b, pages);
        } else if (b < 0x40 || b == 0xFF) {
            if (b == kShiftIn) {
                d.emit = false;
                d.state = 0;
                return true;
            }
            ch = def_eb_to_ucs[b];
        } else {
            if (end - p < 2) return false;
            ch = dbcsPageChar(t, b, p[1], pages);
            d.len = 2;
        }
        if (ch == kNone) substitute(d, d.len);
        else d.ch = ch;
        return true;
    }
    void encode(uint32_t c, Encoded& e) const {
        const bool dbcs = e.state == 1;
        if (ebcdicInvariantChar(c)) {
            if (dbcs) e.put(kShiftIn);
            e.put(def_ucs_to_eb[c]);
            e.state = c == kShiftOut ? 1 : 0;
            return;
        }
        uint16_t k = dbcsFromUnicode(t, c, pages);
        if (k == kNone) {
            k = kEbcdicSub;
            e.subst = true;
        }
        if (k > 0xFF) {
            if (!dbcs) e.put(kShiftOut);
            e.put(uint8_t(k >> 8));
            e.put(uint8_t(k));
            e.state = 1;
        } else {
            if (dbcs) e.put(kShiftIn);
            e.put(uint8_t(k));
            e.state = 0;
        }
    }
};

// ---- Unicode sides ---------------------------------------------------------

// UTF-8 output: writes c in shortest form; put is false when the form does
// not fit, write has room for the longest.
struct Utf8Out {
    using Unit = char;
    static constexpr ptrdiff_t kMaxUnits = 4;
    static bool put(char*& o, char* end, uint32_t c) {
        if (end - o < pov_utf8_length(c)) return false;
        write(o, c);
        return true;
    }
    static void write(char*& o, uint32_t c) {
        const int n = pov_utf8_length(c);
        pov_utf8_put(c, n, o);
        o += n;
    }
    // In a loose zone (see kLooseIn): a three-byte form stored as four.
    static void writeLoose(char*& o, uint32_t c) {
        if (c < 0x800 || c > 0xFFFF) return write(o, c);
        pov_internal::store32le(o, pov_internal::utf8Form3(c));
        o += 3;
    }
};

// UCS-2 output: one unit, or a surrogate pair above U+FFFF.
struct Ucs2Out {
    using Unit = pov_wchar_t;
    static constexpr ptrdiff_t kMaxUnits = 2;
    static bool put(pov_wchar_t*& o, pov_wchar_t* end, uint32_t c) {
        if (c > 0xFFFF && end - o < 2) return false;
        write(o, c);
        return true;
    }
    static void write(pov_wchar_t*& o, uint32_t c) {
        if (c <= 0xFFFF) {
            *o++ = pov_wchar_t(c);
            return;
        }
        *o++ = pov_wchar_t(0xD800 | (c - 0x10000) >> 10);
        *o++ = pov_wchar_t(0xDC00 | (c & 0x3FF));
    }
    static void writeLoose(pov_wchar_t*& o, uint32_t c) { write(o, c); }
};

// A Unicode input reader: read() decodes one character at p (which holds at
// least one unit); false when the input ends inside it.
struct Read {
    uint32_t ch;
    int len;
    bool subst;
};

// UTF-8 as the table converters read it: 0xE0-0xFF all start three bytes
// whose value is cut to 16 bits.
struct Utf8NarrowIn {
    using Unit = char;
    static constexpr ptrdiff_t kMaxUnits = 3;  // of one character
    static bool read(const uint8_t* p, const uint8_t* end, Read& r) {
        const unsigned lead = *p;
        r.subst = false;
        if (lead < 0x80) {
            r.ch = lead, r.len = 1;
        } else if (lead < 0xC0) {
            r.ch = '?', r.len = 1, r.subst = true;
        } else if (lead < 0xE0) {
            if (end - p < 2) return false;
            r.ch = (lead & 0x1F) << 6 | (p[1] & 0x3F), r.len = 2;
        } else {
            if (end - p < 3) return false;
            r.ch = (lead << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)) & 0xFFFF, r.len = 3;
        }
        return true;
    }
};

// UTF-8 with four-byte forms (GB18030): the library's own decoder, so a
// malformed sequence is one counted substitution as everywhere else.
struct Utf8FullIn {
    using Unit = char;
    static constexpr ptrdiff_t kMaxUnits = 4;  // of one character
    static bool read(const uint8_t* p, const uint8_t* end, Read& r) {
        const int st = pov_utf8_decode(p, end, &r.ch, &r.len);
        if (st == POV_U8_SHORT) return false;
        r.subst = st == POV_U8_BAD;
        if (r.subst) r.ch = '?';
        return true;
    }
};

// UCS-2, each unit one character.
struct Ucs2UnitIn {
    using Unit = pov_wchar_t;
    static constexpr ptrdiff_t kMaxUnits = 1;  // of one character
    static bool read(const pov_wchar_t* p, const pov_wchar_t*, Read& r) {
        r.ch = *p, r.len = 1, r.subst = false;
        return true;
    }
};

// UCS-2 with surrogate pairs combined (GB18030).
struct Ucs2PairIn {
    using Unit = pov_wchar_t;
    static constexpr ptrdiff_t kMaxUnits = 2;  // of one character
    static bool read(const pov_wchar_t* p, const pov_wchar_t* end, Read& r) {
        const unsigned u = *p;
        r.subst = false, r.len = 1, r.ch = u;
        if (u >= 0xDC00 && u <= 0xDFFF) {
            r.ch = '?', r.subst = true;
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            if (end - p < 2) return false;
            const unsigned low = p[1];
            r.len = 2;
            if (low >= 0xDC00 && low <= 0xDFFF) r.ch = 0x10000 + ((u & 0x3FF) << 10 | (low & 0x3FF));
            else r.ch = '?', r.subst = true;
        }
        return true;
    }
};

// ---- the two conversion loops ---------------------------------------------
//
// Each loop runs a bulk part first, which goes as far as the input holds the
// longest character and the output has room for the widest result, so that
// no character there can be cut off or fail to fit: it takes ASCII by whole
// blocks where it may (see kLooseIn) and looks characters up through tables
// made for the call (see Prepared). Then the plain loop converts the rest,
// the characters near the ends, with every check. Both give exactly the same
// bytes and counts; a conversion with kBulk false is the plain loop alone.

// Inputs shorter than this are converted by the plain loop: the bulk part's
// tables would cost more than they save.
constexpr ptrdiff_t kBulkFrom = 64;

// How many steps, each reading at most stepIn units and writing at most
// stepOut, stay in the loose zone with inLeft and outLeft units left.
constexpr ptrdiff_t looseSteps(ptrdiff_t inLeft, ptrdiff_t outLeft, ptrdiff_t stepIn, ptrdiff_t stepOut) {
    return std::min((inLeft - kLooseIn) / stepIn, (outLeft - kLooseOut) / stepOut);
}

template <class Side>
constexpr bool kToUnicode = std::is_same_v<Side, Utf8Out> || std::is_same_v<Side, Ucs2Out>;

template <class Codec>
constexpr bool kSingleByte = std::is_same_v<Codec, AsciiSbcs> || std::is_same_v<Codec, EbcdicSbcs>;

// The bytes of the pages that a codec reads through a cache, by direction;
// 0 for none.
template <class Codec, bool kTo>
constexpr int64_t kCachedPage = 0;
template <> inline constexpr int64_t kCachedPage<AsciiSbcs, false> = 256;
template <> inline constexpr int64_t kCachedPage<EbcdicSbcs, false> = 256;
template <> inline constexpr int64_t kCachedPage<AsciiDbcs, false> = 512;
template <> inline constexpr int64_t kCachedPage<AsciiDbcs, true> = 512;
template <> inline constexpr int64_t kCachedPage<EbcdicDbcs, false> = 512;
template <> inline constexpr int64_t kCachedPage<EbcdicDbcs, true> = 512;
template <> inline constexpr int64_t kCachedPage<AsciiMbcs, false> = 1024;

// A codec with its page cache, when it reads pages.
template <class Codec, class Side, bool = (kCachedPage<Codec, kToUnicode<Side>> > 0)>
struct WithPages : Codec {
    explicit WithPages(const Table& table) : Codec{table} {}
};

template <class Codec, class Side>
struct WithPages<Codec, Side, true> : Codec {
    PageCache cache;
    explicit WithPages(const Table& table) : Codec{table}, cache(table, kCachedPage<Codec, kToUnicode<Side>>) {
        this->pages = &cache;
    }
    WithPages(const WithPages&) = delete;
};

// Tables for one conversion of many characters, by kind and the Unicode side
// (the output form, or the input reader): by default the page cache.
template <class Codec, class Side>
struct Prepared : WithPages<Codec, Side> {
    Prepared(const Table& table, ptrdiff_t) : WithPages<Codec, Side>(table) {}
};

// A BMP character's result prepared for storing whole: for UTF-8 its bytes,
// the first lowest, with its length in bits 24-26; for UCS-2 the unit. kNone
// stands for a substitution, a counted '?', and sets bit 31.
template <class Out>
uint32_t formOf(uint32_t c) {
    const uint32_t subst = c == kNone ? 1u << 31 : 0;
    if (subst) c = '?';
    if constexpr (sizeof(typename Out::Unit) == 2) {
        return c | subst;
    } else {
        char bytes[4] = {};
        char* o = bytes;
        Out::write(o, c);
        return uint32_t(uint8_t(bytes[0]) | uint8_t(bytes[1]) << 8 | uint8_t(bytes[2]) << 16) |
               uint32_t(o - bytes) << 24 | subst;
    }
}

// In a loose zone, a character that a table gave, or a counted '?' for kNone.
template <class Out>
void writeLooseOrSubstitute(typename Out::Unit*& o, uint16_t ch, unsigned& substitutions) {
    if (ch == kNone) {
        *o++ = '?';
        ++substitutions;
    } else {
        Out::writeLoose(o, ch);
    }
}

// Stores a prepared result in a loose zone (a UTF-8 form as four bytes).
template <class Out>
void storeForm(typename Out::Unit*& o, uint32_t form, unsigned& substitutions) {
    if constexpr (sizeof(typename Out::Unit) == 2) {
        *o++ = pov_wchar_t(form);
    } else {
        pov_internal::store32le(o, form & 0xFFFFFF);
        o += form >> 24 & 7;
    }
    substitutions += form >> 31;
}

// The results of the codes that a long conversion read last, as formOf
// gives them (characters of the BMP only), by code: real text repeats its characters. Clearing the
// slots costs, so only long conversions keep them.
class FormMemo {
public:
    // Conversions of this many units keep one.
    static constexpr ptrdiff_t kFrom = 4096;
    explicit FormMemo(ptrdiff_t units) : on_(units >= kFrom) {
        if (on_) std::fill(std::begin(slot_), std::end(slot_), Slot{0, 0});
    }
    FormMemo(const FormMemo&) = delete;
    bool find(uint32_t code, uint32_t& form) const {
        if (!on_) return false;
        const Slot& s = slot_[at(code)];
        form = s.form;
        return s.key == code + 1;
    }
    void keep(uint32_t code, uint32_t form) {
        if (on_) slot_[at(code)] = {code + 1, form};
    }

private:
    // The codes of one script lie close together: a multiplicative hash
    // spreads them over the slots.
    static unsigned at(uint32_t code) { return uint32_t((code + 1) * 2654435761u) >> 22; }
    struct Slot {
        uint32_t key, form;  // key: the code + 1, 0 for none
    };
    static constexpr unsigned kSlots = 1024;  // at() gives 10 bits
    bool on_;
    Slot slot_[kSlots];
};

// A bulk loop's copies of its caller's cursors and count (see LocalCopy).
template <class In, class Out>
struct LocalCursors {
    LocalCursors(const In*& p, Out*& o, unsigned& count) : in(p), out(o), counted(count) {}
    LocalCopy<const In*> in;
    LocalCopy<Out*> out;
    LocalCopy<unsigned> counted;
};

// The loose-zone loop of an ASCII-based conversion, either way: ASCII by
// asciiStep, every other character by step(p, o, substitutions), which
// converts one (reading and writing at most 16 units) and counts its
// substitution, and is false only where the plain loop must take over.
template <class In, class Out, class Step>
void asciiBasedBulk(const In*& pCursor, const In* e, Out*& oCursor, const Out* oend, unsigned& count, Step step) {
    LocalCursors local(pCursor, oCursor, count);
    auto& p = local.in.value;
    auto& o = local.out.value;
    auto& substitutions = local.counted.value;
    for (ptrdiff_t n; (n = looseSteps(e - p, oend - o, 16, 16)) > 0;)
        while (n--) {
            if (*p < 0x80) {
                asciiStep(p, o);
                continue;
            }
            if (!step(p, o, substitutions)) return;
        }
}

// The same for a code set read: a character that step reads leaves the
// single-byte state, as the plain loop's do (set once, at the end).
template <class Unit, class Step>
void asciiBasedRead(const uint8_t*& p, const uint8_t* e, Unit*& o, const Unit* oend, uint8_t& state, unsigned& count,
                    Step step) {
    bool read = false;
    asciiBasedBulk(p, e, o, oend, count, [&read, &step](const uint8_t*& q, Unit*& out, unsigned& substitutions) {
        read = true;
        return step(q, out, substitutions);
    });
    if (read) state = 0;
}

// GB18030: the extension's index.
template <class Side>
struct Prepared<AsciiGb18030, Side> : AsciiGb18030 {
    Gb18030Index ranges;
    mutable FormMemo memo;  // reading only
    Prepared(const Table& table, ptrdiff_t units)
        : AsciiGb18030{table},
          ranges(table, kToUnicode<Side>, units >= kRememberFrom),
          memo(kToUnicode<Side> ? units : 0) {
        index = &ranges;
    }
    Prepared(const Prepared&) = delete;
    // Conversions this long remember the index's results.
    static constexpr ptrdiff_t kRememberFrom = 1024;

    // As far as the loose zone goes: ASCII, and the two-byte codes (or the
    // well-formed characters of the BMP) without the codec's detours; the
    // rest as the codec converts it.
    template <class Unit>
    void bulk(const uint8_t*& p, const uint8_t* e, Unit*& o, const Unit* oend, uint8_t& state,
              unsigned& count) const
        requires(kToUnicode<Side>)
    {
        asciiBasedRead(p, e, o, oend, state, count, [&](const uint8_t*& q, Unit*& out, unsigned& substitutions) {
            const unsigned b1 = q[0], b2 = q[1];
            const bool two = b1 != 0x80 && b1 != 0xFF && b2 >= 0x40 && b2 <= 0xFE;
            // A two-byte code by its value, a four-byte one by its bytes (the
            // second from 0x30 to 0x39), the first lowest: the two never meet.
            const bool four = !two && b2 >= 0x30 && b2 <= 0x39;
            const uint32_t code = two ? b1 << 8 | b2 : pov_internal::load32le(q);
            if (uint32_t form; (two || four) && memo.find(code, form)) {
                q += two ? 2 : 4;
                storeForm<Side>(out, form, substitutions);
                return true;
            }
            if (two) {
                const uint16_t ch = index->toUnicode((b1 - 0x81) * 191 + (b2 - 0x40) + 1);
                q += 2;
                memo.keep(code, formOf<Side>(ch == '?' ? kNone : ch));
                writeLooseOrSubstitute<Side>(out, ch == '?' ? kNone : ch, substitutions);
                return true;
            }
            Decoded d;
            if (!decode(q, e, 0, d)) return false;  // never: the longest character is there
            if (four && d.len == 4 && d.ch <= 0xFFFF) memo.keep(code, formOf<Side>(d.subst ? kNone : d.ch));
            Side::write(out, d.ch);
            substitutions += d.subst;
            q += d.len;
            return true;
        });
    }

    template <class U>
    void bulk(const U*& pCursor, const U* e, char*& oCursor, const char* oend, unsigned& count) const
        requires(!kToUnicode<Side>)
    {
        asciiBasedBulk(pCursor, e, oCursor, oend, count, [&](const U*& p, char*& o, unsigned& substitutions) {
            const unsigned u0 = p[0];
            Read r{u0, 1, false};
            if constexpr (sizeof(U) == 1) {
                const uint32_t w = pov_internal::load32le(p);
                if ((w & 0xC0C0F0) == 0x8080E0 &&
                    (r.ch = (w & 0x0F) << 12 | (w >> 2 & 0xFC0) | (w >> 16 & 0x3F)) >= 0x800 &&
                    (r.ch < 0xD800 || r.ch > 0xDFFF))
                    r.len = 3;
                else if (!Side::read(p, e, r))
                    return false;  // never: the longest character is there
            } else if (u0 >= 0xD800 && u0 <= 0xDFFF && !Side::read(p, e, r)) {
                return false;
            }
            p += r.len;
            substitutions += r.subst;
            if (r.ch >= 0x80 && r.ch <= 0xFFFF) {
                if (const int written = index->fromUnicode<true>(r.ch, reinterpret_cast<uint8_t*>(o))) {
                    o += written;
                } else {
                    *o++ = '?';
                    ++substitutions;
                }
                return true;
            }
            Encoded enc{reinterpret_cast<uint8_t*>(o)};
            encode(r.ch, enc);
            o += enc.len;
            substitutions += enc.subst;
            return true;
        });
    }
};

// Single-byte code sets read: every byte's result in the output's form, as
// the codec gives it. The bytes go 16 at a time, each result stored whole.
template <class Codec, class Out>
    requires(kSingleByte<Codec> && kToUnicode<Out>)
struct Prepared<Codec, Out> : Codec {
    using Unit = typename Out::Unit;
    uint32_t form[256];  // as formOf gives it
    uint16_t ch[256];
    Prepared(const Table& table, ptrdiff_t) : Codec{table} {
        for (unsigned b = 0; b < 256; ++b) {
            Decoded d;
            const uint8_t byte = uint8_t(b);
            if (Codec::kAsciiFast && b < 0x80) d.ch = b, d.len = 1;
            else Codec::decode(&byte, &byte + 1, 0, d);
            ch[b] = uint16_t(d.ch);
            form[b] = formOf<Out>(d.subst ? kNone : d.ch);
        }
    }
    // As far as the loose zone goes: 16 bytes write at most 16 forms. A
    // character read leaves the single-byte state, as the plain loop's do.
    void bulk(const uint8_t*& pCursor, const uint8_t* e, Unit*& oCursor, const Unit* oend, uint8_t& state,
              unsigned& count) const {
        LocalCursors local(pCursor, oCursor, count);
        auto& p = local.in.value;
        auto& o = local.out.value;
        auto& substitutions = local.counted.value;
        while (e - p >= kLooseIn && oend - o >= kLooseOut + 16 * Out::kMaxUnits) {
            if (Codec::kAsciiFast && asciiBlock(p, o) == 16) {
                p += 16;
                o += 16;
                continue;
            }
            state = 0;
            for (int i = 0; i < 16; ++i) storeForm<Out>(o, form[p[i]], substitutions);
            p += 16;
        }
    }
    bool decode(const uint8_t* p, const uint8_t*, uint8_t, Decoded& d) const {
        d.ch = ch[*p];
        d.len = 1;
        d.subst = form[*p] >> 31;
        return true;
    }
};

// ASCII-based double-byte code sets read: ASCII and the characters of one
// or two bytes without the codec's detours, the two-byte ones remembered.
template <class Out>
    requires(kToUnicode<Out>)
struct Prepared<AsciiDbcs, Out> : WithPages<AsciiDbcs, Out> {
    using Unit = typename Out::Unit;
    mutable FormMemo memo;
    Prepared(const Table& table, ptrdiff_t units) : WithPages<AsciiDbcs, Out>(table), memo(units) {}

    void bulk(const uint8_t*& p, const uint8_t* e, Unit*& o, const Unit* oend, uint8_t& state,
              unsigned& count) const {
        // Copies that the output's stores cannot be taken to change, so that
        // they stay at hand.
        const Table table = this->t;
        PageCache* const pageCache = this->pages;
        const auto step = [this, table, pageCache](const uint8_t*& q, Unit*& out, unsigned& substitutions) {
            const unsigned b = q[0];
            // Only codes of two-byte lead bytes are remembered.
            const uint32_t code = b << 8 | q[1];
            if (uint32_t form; memo.find(code, form)) {
                q += 2;
                storeForm<Out>(out, form, substitutions);
                return true;
            }
            uint16_t ch = kNone;
            const int length = table.lengthClass(b);
            if (length == 2) {
                ch = dbcsPageChar(table, b, q[1], pageCache);
                memo.keep(code, formOf<Out>(ch));
            } else if (length == 1) {
                ch = dbcsPageChar(table, 0, b, pageCache);
            }
            q += length == 2 ? 2 : 1;
            writeLooseOrSubstitute<Out>(out, ch, substitutions);
            return true;
        };
        asciiBasedRead(p, e, o, oend, state, count, step);
    }
};

// ASCII-based double-byte code sets written from UTF-8: the three-byte forms
// (every lead byte from 0xE0 on starts one, as Utf8NarrowIn reads them),
// remembered by their bytes.
template <>
struct Prepared<AsciiDbcs, Utf8NarrowIn> : WithPages<AsciiDbcs, Utf8NarrowIn> {
    mutable FormMemo memo;
    Prepared(const Table& table, ptrdiff_t units) : WithPages<AsciiDbcs, Utf8NarrowIn>(table), memo(units) {}

    void bulk(const uint8_t*& p, const uint8_t* e, char*& o, const char* oend, unsigned& count) const {
        asciiBasedBulk(p, e, o, oend, count, [this, e](const uint8_t*& q, char*& out, unsigned& substitutions) {
            Read r;
            if (q[0] >= 0xE0) {
                const uint32_t form3 = pov_internal::load32le(q) & 0xFFFFFF;
                uint32_t bytes;
                if (!memo.find(form3, bytes)) {
                    if (!Utf8NarrowIn::read(q, e, r)) return false;  // never: the longest character is there
                    bytes = encoded(r.ch);
                    memo.keep(form3, bytes);
                }
                q += 3;
                storeForm<Utf8Out>(out, bytes, substitutions);
                return true;
            }
            if (!Utf8NarrowIn::read(q, e, r)) return false;  // never: the longest character is there
            Encoded enc{reinterpret_cast<uint8_t*>(out)};
            encode(r.ch, enc);
            out += enc.len;
            substitutions += r.subst + enc.subst;
            q += r.len;
            return true;
        });
    }

private:
    // The bytes of c, at most two, as storeForm stores them.
    uint32_t encoded(uint32_t c) const {
        uint8_t bytes[kMaxEncoded] = {};
        Encoded enc{bytes};
        encode(c, enc);
        return uint32_t(bytes[0] | bytes[1] << 8) | uint32_t(enc.len) << 24 | uint32_t(enc.subst) << 31;
    }
};

// EBCDIC double-byte code sets read: the single-byte mode's bytes through a
// map as for the single-byte code sets, pairs through the page cache.
template <class Out>
    requires(kToUnicode<Out>)
struct Prepared<EbcdicDbcs, Out> : WithPages<EbcdicDbcs, Out> {
    using Unit = typename Out::Unit;
    // Every byte's result in single-byte mode, as formOf gives it.
    uint32_t single[256];
    bool mapped = false;
    Prepared(const Table& table, ptrdiff_t units) : WithPages<EbcdicDbcs, Out>(table) {
        if (units < kMapFrom) return;
        for (unsigned b = 0; b < 256; ++b)
            single[b] = formOf<Out>(invar_eb_to_ucs[b] ? def_eb_to_ucs[b] : dbcsPageChar(table, 0, b, this->pages));
        mapped = true;
    }
    // Conversions this long map the single bytes first.
    static constexpr ptrdiff_t kMapFrom = 512;

    static bool shiftOutAmong16(const uint8_t* p) {
#if defined(__SSE2__)
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(kShiftOut)))) != 0;
#else
        return std::memchr(p, kShiftOut, 16) != nullptr;
#endif
    }

    void bulk(const uint8_t*& pCursor, const uint8_t* e, Unit*& oCursor, const Unit* oend, uint8_t& shiftState,
              unsigned& count) const {
        LocalCursors local(pCursor, oCursor, count);
        LocalCopy shifted(shiftState);
        auto& p = local.in.value;
        auto& o = local.out.value;
        auto& substitutions = local.counted.value;
        auto& state = shifted.value;
        if (!mapped) return;
        // Shift bytes give nothing, so a tail of them alone would leave the
        // zone's stores past the output standing: the zone ends where seven
        // other bytes are still to come, of which the loops after this one
        // read three characters at least (a pair cut off at the end leaves
        // one unread), whose units cover the at most three bytes stored past
        // the last form.
        const uint8_t* zoneEnd = e;
        for (int others = 0; others < 7 && zoneEnd > p;) {
            const uint8_t b = *--zoneEnd;
            others += b != kShiftOut && b != kShiftIn;
        }
        for (ptrdiff_t n; (n = looseSteps(zoneEnd - p, oend - o, 16, 16 * Out::kMaxUnits)) > 0;)
            while (n--) {
                const unsigned b = p[0];
                uint16_t ch;
                if (state == 0) {
                    if (!shiftOutAmong16(p)) {
                        for (int i = 0; i < 16; ++i) storeForm<Out>(o, single[p[i]], substitutions);
                        p += 16;
                        continue;
                    }
                    ++p;
                    if (b == kShiftOut) {
                        state = 1;
                        continue;
                    }
                    storeForm<Out>(o, single[b], substitutions);
                    continue;
                } else if (b < 0x40 || b == 0xFF) {
                    ++p;
                    if (b == kShiftIn) {
                        state = 0;
                        continue;
                    }
                    ch = def_eb_to_ucs[b];
                } else {
                    ch = dbcsPageChar(this->t, b, p[1], this->pages);
                    p += 2;
                }
                writeLooseOrSubstitute<Out>(o, ch, substitutions);
            }
    }
};

// ASCII-based multi-byte code sets read: the first nodes through the cache.
template <class Out>
    requires(kToUnicode<Out>)
struct Prepared<AsciiMbcs, Out> : AsciiMbcs {
    using Unit = typename Out::Unit;
    NodeCache cache;
    mutable FormMemo memo;
    Prepared(const Table& table, ptrdiff_t units) : AsciiMbcs{table}, cache(table), memo(units) { nodes = &cache; }
    Prepared(const Prepared&) = delete;

    // As far as the loose zone goes: ASCII and two-byte sequences without
    // the codec's detours, the rest as the codec reads it; the results of
    // two- and three-byte sequences remembered.
    void bulk(const uint8_t*& p, const uint8_t* e, Unit*& o, const Unit* oend, uint8_t& state,
              unsigned& count) const {
        asciiBasedRead(p, e, o, oend, state, count, [&](const uint8_t*& q, Unit*& out, unsigned& substitutions) {
            const unsigned b = q[0];
            // Two bytes by their value, only for a lead byte of two-byte
            // sequences; three by their bytes, the first lowest, with bit 31.
            const uint32_t code2 = b << 8 | q[1];
            const uint32_t code3 = (pov_internal::load32le(q) & 0xFFFFFF) | 1u << 31;
            uint32_t form;
            if (memo.find(code2, form)) {
                q += 2;
                storeForm<Out>(out, form, substitutions);
                return true;
            }
            const int length = t.lengthClass(b);
            if (length == 3 && memo.find(code3, form)) {
                q += 3;
                storeForm<Out>(out, form, substitutions);
                return true;
            }
            uint16_t v;
            if (length == 2 && nodes->entry(b, q[1], v)) {
                q += 2;
            } else {
                Decoded d;
                if (!decode(q, e, 0, d)) return false;  // never: the longest character is there
                q += d.len;
                v = d.subst ? kNone : uint16_t(d.ch);
            }
            if (length == 2) memo.keep(code2, formOf<Out>(v));
            if (length == 3) memo.keep(code3, formOf<Out>(v));
            writeLooseOrSubstitute<Out>(out, v, substitutions);
            return true;
        });
    }
};

// Single-byte code sets written: the byte of every character below U+0100.
template <class Codec, class In>
    requires(kSingleByte<Codec> && !kToUnicode<In>)
struct Prepared<Codec, In> : WithPages<Codec, In> {
    uint16_t entry[256];  // the byte of every character below U+0100, with 1 << 8 for a substitution
    int subByte;       // the table's substitution byte, as sbcsFromUnicode reads it
    uint32_t subChar;  // the character that genuinely maps to it
    Prepared(const Table& table, ptrdiff_t)
        : WithPages<Codec, In>(table), subByte(table.u8(kSubByteAt)), subChar(table.u16(kSubCharAt)) {
        for (unsigned c = 0; c < 256; ++c) {
            uint8_t byte;
            Encoded e{&byte};
            Codec::encode(c, e);
            entry[c] = uint16_t(byte | e.subst << 8);
        }
    }
    // The bytes of the page of a character from U+0100 on, as
    // sbcsFromUnicode reads them, when the page lies whole inside the image;
    // NULL for the codec to decide (and for U+FFFF, which has none).
    const unsigned char* pageRow(uint32_t c) const {
        if (c >= 0xFFFF) return nullptr;
        return this->pages->row(c >> 8, [&] { return this->t.fromPage(c); });
    }

    void encode(uint32_t c, Encoded& e) const {
        if (c >= 256) return Codec::encode(c, e);
        e.put(uint8_t(entry[c]));
        e.subst = entry[c] >> 8;
    }
    // As far as the loose zone goes, characters one by one, ASCII and
    // two-byte UTF-8 without the reader's and the codec's detours: chunks of
    // characters (each of at most three units, each one byte) that stay
    // inside the zone whatever they hold.
    // The page of the characters last written from U+0100 on, whose bytes
    // mappedByte reads: most texts use one such page only.
    template <class U>
    void bulk(const U*& pCursor, const U* e, char*& oCursor, const char* oend, unsigned& count) const {
        LocalCursors local(pCursor, oCursor, count);
        auto& p = local.in.value;
        auto& o = local.out.value;
        auto& substitutions = local.counted.value;
        uint32_t rowPage = ~0u;
        const unsigned char* row = nullptr;
        for (;;) {
            const ptrdiff_t n = std::min((e - p - kLooseIn) / 3, oend - o - kLooseOut);
            if (n <= 0) return;
            for (const char* const stop = o + n; o < stop;) {
                const unsigned u0 = p[0];
                if (u0 < 0x80) {
                    if constexpr (Codec::kAsciiFast) {
                        asciiStep(p, o);
                        continue;
                    }
                    *o++ = char(entry[u0]);
                    substitutions += entry[u0] >> 8;
                    ++p;
                    continue;
                }
                uint32_t c = u0;
                if constexpr (sizeof(U) == 1) {
                    if ((u0 & 0xE0) == 0xC0) {
                        c = (u0 & 0x1F) << 6 | (p[1] & 0x3F);
                        p += 2;
                    } else {
                        Read r;
                        if (!In::read(p, e, r)) return;  // never: the longest character is there
                        c = r.ch;
                        p += r.len;
                        substitutions += r.subst;
                    }
                } else {
                    ++p;
                }
                if (c < 256) {
                    *o++ = char(entry[c]);
                    substitutions += entry[c] >> 8;
                    continue;
                }
                if (c >> 8 != rowPage) {
                    rowPage = c >> 8;
                    row = pageRow(c);
                }
                if (const int b = row ? row[c & 0xFF] : -1; b >= 0 && (b != subByte || c == subChar)) {
                    *o++ = char(b);
                } else {
                    Encoded enc{reinterpret_cast<uint8_t*>(o)};
                    Codec::encode(c, enc);
                    o += 1;
                    substitutions += enc.subst;
                }
            }
        }
    }
};

// Code-set bytes to Unicode.
template <class Codec, class Out, bool kBulk = true>
int toUnicode(pov_cs_t* cs, const char** in, const char* end, typename Out::Unit** out,
              typename Out::Unit* outEnd) {
    using Unit = typename Out::Unit;
    if (!in || !*in) {
        cs->toState = 0;
        return 0;
    }
    const Table table(cs);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(*in);
    const uint8_t* const e = reinterpret_cast<const uint8_t*>(end);
    Unit* o = *out;
    uint8_t state = cs->toState;
    unsigned substitutions = 0;
    if constexpr (kBulk) {
        // The longest character is four bytes, and every character but a
        // shift byte gives at least one unit: the loose zone's terms hold for
        // the ASCII-based kinds.
        if (e - p >= kBulkFrom && outEnd - o >= Out::kMaxUnits) {
            const Prepared<Codec, Out> codec(table, e - p);
            if constexpr (requires { codec.bulk(p, e, o, outEnd, state, substitutions); })
                codec.bulk(p, e, o, outEnd, state, substitutions);
            for (;;) {
                if (Codec::kAsciiFast && looseAsciiBlock(p, e, o, outEnd)) continue;
                if (e - p < 4 || outEnd - o < Out::kMaxUnits) break;
                if (Codec::kAsciiFast && *p < 0x80) {
                    *o++ = Unit(*p++);
                    continue;
                }
                Decoded d;
                if (!codec.decode(p, e, state, d)) break;  // never: the longest character is there
                if (d.emit) Out::write(o, d.ch);
                substitutions += d.subst;
                state = d.state;
                p += d.len;
            }
        }
    }
    const Codec codec{table};
    int rc = 0;
    while (p < e) {
        if (o >= outEnd) {
            rc = 1;
            break;
        }
        if (Codec::kAsciiFast && *p < 0x80) {
            *o++ = Unit(*p++);
            continue;
        }
        Decoded d;
        if (!codec.decode(p, e, state, d)) {
            rc = 2;
            break;
        }
        if (d.emit && !Out::put(o, outEnd, d.ch)) {
            rc = 1;
            break;
        }
        substitutions += d.subst;
        state = d.state;
        p += d.len;
    }
    cs->toState = state;
    cs->substitutions = uint16_t(cs->substitutions + substitutions);
    *in = reinterpret_cast<const char*>(p);
    *out = o;
    return rc;
}

// Unicode to code-set bytes. A flush resets the writing state; a shifted code
// set first ends its double-byte mode with a shift-in byte.
template <class In, class Codec, bool kBulk = true>
int fromUnicode(pov_cs_t* cs, const typename In::Unit** in, const typename In::Unit* end,
                char** out, char* outEnd) {
    if (!in || !*in) {
        if constexpr (std::is_same_v<Codec, EbcdicDbcs>) {
            if (cs->fromState == 1) {
                if (!out || !*out || *out >= outEnd) return 1;
                *(*out)++ = char(kShiftIn);
            }
        }
        cs->fromState = 0;
        return 0;
    }
    const Table table(cs);
    using U = std::make_unsigned_t<typename In::Unit>;
    const U* p = reinterpret_cast<const U*>(*in);
    const U* const e = reinterpret_cast<const U*>(end);
    char* o = *out;
    uint8_t state = cs->fromState;
    unsigned substitutions = 0;
    if constexpr (kBulk) {
        // Every character of at most four units gives at least one byte, and
        // at most kMaxEncoded: the loose zone's terms hold.
        if (e - p >= kBulkFrom && outEnd - o >= kMaxEncoded) {
            const Prepared<Codec, In> codec(table, e - p);
            if constexpr (requires { codec.bulk(p, e, o, outEnd, substitutions); })
                codec.bulk(p, e, o, outEnd, substitutions);
            for (;;) {
                if (Codec::kAsciiFast && looseAsciiBlock(p, e, o, outEnd)) continue;
                if (e - p < In::kMaxUnits || outEnd - o < kMaxEncoded) break;
                if (Codec::kAsciiFast && *p < 0x80) {
                    *o++ = char(*p++);
                    continue;
                }
                Read r;
                if (!In::read(p, e, r)) break;  // never: the longest character is there
                Encoded enc{reinterpret_cast<uint8_t*>(o)};
                enc.state = state;
                codec.encode(r.ch, enc);
                o += enc.len;
                substitutions += r.subst + enc.subst;
                state = enc.state;
                p += r.len;
            }
        }
    }
    const Codec codec{table};
    int rc = 0;
    while (p < e) {
        if (o >= outEnd) {
            rc = 1;
            break;
        }
        if (Codec::kAsciiFast && *p < 0x80) {
            *o++ = char(*p++);
            continue;
        }
        Read r;
        if (!In::read(p, e, r)) {
            rc = 2;
            break;
        }
        uint8_t bytes[kMaxEncoded];
        Encoded enc{bytes};
        enc.state = state;
        codec.encode(r.ch, enc);
        if (enc.len > outEnd - o) {
            rc = 1;
            break;
        }
        std::memcpy(o, enc.bytes, size_t(enc.len));
        o += enc.len;
        substitutions += r.subst + enc.subst;
        state = enc.state;
        p += r.len;
    }
    cs->fromState = state;
    cs->substitutions = uint16_t(cs->substitutions + substitutions);
    *in = reinterpret_cast<const typename In::Unit*>(p);
    *out = o;
    return rc;
}

}  // namespace pov_table

// Defines the four converters of one code-set kind.
#define POV_TABLE_TO_UTF8(prefix, Codec)                                                   \
    int prefix##_to_utf8_r(pov_cs_t* cs, const char** in, const char* end, char** out,     \
                           char* outEnd) {                                                 \
        return pov_table::toUnicode<pov_table::Codec, pov_table::Utf8Out>(cs, in, end, out, \
                                                                            outEnd);       \
    }
#define POV_TABLE_FROM_UTF8(prefix, Codec, Reader)                                         \
    int prefix##_from_utf8_r(pov_cs_t* cs, const char** in, const char* end, char** out,   \
                             char* outEnd) {                                               \
        return pov_table::fromUnicode<pov_table::Reader, pov_table::Codec>(cs, in, end, out, \
                                                                             outEnd);      \
    }
#define POV_TABLE_TO_UCS2(prefix, Codec)                                                   \
    int prefix##_to_ucs2_r(pov_cs_t* cs, const char** in, const char* end,                 \
                           pov_wchar_t** out, pov_wchar_t* outEnd) {                       \
        return pov_table::toUnicode<pov_table::Codec, pov_table::Ucs2Out>(cs, in, end, out, \
                                                                            outEnd);       \
    }
#define POV_TABLE_FROM_UCS2(prefix, Codec, Reader)                                         \
    int prefix##_from_ucs2_r(pov_cs_t* cs, const pov_wchar_t** in, const pov_wchar_t* end, \
                             char** out, char* outEnd) {                                   \
        return pov_table::fromUnicode<pov_table::Reader, pov_table::Codec>(cs, in, end, out, \
                                                                             outEnd);      \
    }
