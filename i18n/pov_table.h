// Internal to the table-driven converters: bounds-checked reads of a code-set
// table image, the per-kind character codecs and the two conversion loops that
// every converter is an instance of.
//
// A table image comes from a file on disk, so every offset and index taken
// from it is checked against the image size before it is used; a read outside
// the image yields "no mapping", which the converters turn into a counted
// substitution. Nothing here reads past the input or output ends it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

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
        : p_(cs->table), size_(cs->table ? cs->tableSize : 0) {
        const int64_t start = s32(kMapStartAt);
        mapStart_ = start >= 0 && start < int64_t(size_) ? start : -1;
    }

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

    uint16_t fromPage(uint32_t c) const { return u16(kPageIndexAt + 2 * int64_t((c >> 8) & 0xFF)); }
    uint16_t toEntry(unsigned b) const { return u16(kToUnicodeAt + 2 * int64_t(b)); }
    int lengthClass(unsigned b) const { return u8(kLengthClassAt + b); }

private:
    const unsigned char* p_;
    uint32_t size_;
    int64_t mapStart_;
};

// ---- shared table lookups -------------------------------------------------

// Single-byte tables (kinds 1 and 8): the byte of c, or -1 when c has none.
inline int sbcsFromUnicode(const Table& t, uint32_t c) {
    if (c >= 0xFFFF) return -1;
    const int b = t.u8(t.pageAt(t.fromPage(c), c & 0xFF));
    if (b < 0) return -1;
    if (b == t.u8(kSubByteAt) && c != t.u16(kSubCharAt)) return -1;
    return b;
}

// Double-byte tables (kinds 2 and 4): the 16-bit code of c, kNone without one.
inline uint16_t dbcsFromUnicode(const Table& t, uint32_t c) {
    if (c > 0xFFFF) return kNone;
    return t.u16(t.pageAt(t.fromPage(c), int64_t(c & 0xFF) * 2));
}

// Double-byte tables: the character at index b of a to-Unicode page.
inline uint16_t dbcsPageChar(const Table& t, uint16_t page, unsigned b) {
    return t.u16(t.pageAt(page, int64_t(b) * 2));
}

// GB18030 extension lookups (kro.cpp). gb18030ToUnicode maps a linear index K
// (at most 0xFFFE) to its character or kNone; gb18030FromUnicode writes the
// bytes of a BMP character into out (room for 4) and returns their count, 0
// when the character has no mapping.
uint16_t gb18030ToUnicode(const Table& t, uint32_t k);
int gb18030FromUnicode(const Table& t, uint32_t c, uint8_t* out);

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

struct Encoded {
    uint8_t bytes[kMaxEncoded];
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
    bool decode(const uint8_t* p, const uint8_t*, uint8_t, Decoded& d) const {
        const uint16_t ch = t.toEntry(*p);
        if (ch == kNone) substitute(d, 1);
        else d.ch = ch, d.len = 1;
        return true;
    }
    void encode(uint32_t c, Encoded& e) const {
        const int b = c < 0x80 ? int(c) : sbcsFromUnicode(t, c);
        if (b < 0) e.subst = true, e.put('?');
        else e.put(uint8_t(b));
    }
};

// Kind 2.
struct AsciiDbcs {
    static constexpr bool kAsciiFast = true;
    const Table& t;
    bool decode(const uint8_t* p, const uint8_t* end, uint8_t, Decoded& d) const {
        const unsigned b = *p;
        uint16_t ch = kNone;
        d.len = 1;
        switch (t.lengthClass(b)) {
        case 1:
            ch = dbcsPageChar(t, t.toEntry(0), b);
            break;
        case 2:
            if (end - p < 2) return false;
            ch = dbcsPageChar(t, t.toEntry(b), p[1]);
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
        const uint16_t k = dbcsFromUnicode(t, c);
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
        int64_t rec = c > 0xFFFF ? -1 : t.pageAt(t.fromPage(c), int64_t(c & 0xFF) * 4);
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

// Kind 10.
struct AsciiGb18030 {
    static constexpr bool kAsciiFast = true;
    const Table& t;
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
            ch = gb18030ToUnicode(t, k);
        }
        if (ch == kNone || ch == '?') substitute(d, d.len);
        else d.ch = ch;
        return true;
    }
    void encode(uint32_t c, Encoded& e) const {
        if (c < 0x80) return e.put(uint8_t(c));
        if (c <= 0xFFFF) {
            e.len = gb18030FromUnicode(t, c, e.bytes);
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
        const int b = sbcsFromUnicode(t, c);
        if (b < 0) e.subst = true, e.put(kEbcdicSub);
        else e.put(uint8_t(b));
    }
};

// Kind 4: the shift state travels in Decoded::state / Encoded::state.
struct EbcdicDbcs {
    static constexpr bool kAsciiFast = false;
    const Table& t;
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
            ch = invar_eb_to_ucs[b] ? def_eb_to_ucs[b] : dbcsPageChar(t, t.toEntry(0), b);
        } else if (b < 0x40 || b == 0xFF) {
            if (b == kShiftIn) {
                d.emit = false;
                d.state = 0;
                return true;
            }
            ch = def_eb_to_ucs[b];
        } else {
            if (end - p < 2) return false;
            ch = dbcsPageChar(t, t.toEntry(b), p[1]);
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
        uint16_t k = dbcsFromUnicode(t, c);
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

// UTF-8 output: writes c in shortest form; false when the form does not fit.
struct Utf8Out {
    using Unit = char;
    static bool put(char*& o, char* end, uint32_t c) {
        const ptrdiff_t room = end - o;
        if (c < 0x80) {
            *o++ = char(c);
        } else if (c < 0x800) {
            if (room < 2) return false;
            *o++ = char(0xC0 | c >> 6);
            *o++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            if (room < 3) return false;
            *o++ = char(0xE0 | c >> 12);
            *o++ = char(0x80 | (c >> 6 & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        } else {
            if (room < 4) return false;
            *o++ = char(0xF0 | c >> 18);
            *o++ = char(0x80 | (c >> 12 & 0x3F));
            *o++ = char(0x80 | (c >> 6 & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        }
        return true;
    }
};

// UCS-2 output: one unit, or a surrogate pair above U+FFFF.
struct Ucs2Out {
    using Unit = pov_wchar_t;
    static bool put(pov_wchar_t*& o, pov_wchar_t* end, uint32_t c) {
        if (c <= 0xFFFF) {
            *o++ = pov_wchar_t(c);
            return true;
        }
        if (end - o < 2) return false;
        *o++ = pov_wchar_t(0xD800 | (c - 0x10000) >> 10);
        *o++ = pov_wchar_t(0xDC00 | (c & 0x3FF));
        return true;
    }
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
    static bool read(const pov_wchar_t* p, const pov_wchar_t*, Read& r) {
        r.ch = *p, r.len = 1, r.subst = false;
        return true;
    }
};

// UCS-2 with surrogate pairs combined (GB18030).
struct Ucs2PairIn {
    using Unit = pov_wchar_t;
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

// Code-set bytes to Unicode.
template <class Codec, class Out>
int toUnicode(pov_cs_t* cs, const char** in, const char* end, typename Out::Unit** out,
              typename Out::Unit* outEnd) {
    if (!in || !*in) {
        cs->toState = 0;
        return 0;
    }
    const Table table(cs);
    const Codec codec{table};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(*in);
    const uint8_t* const e = reinterpret_cast<const uint8_t*>(end);
    typename Out::Unit* o = *out;
    uint8_t state = cs->toState;
    int rc = 0;
    while (p < e) {
        if (o >= outEnd) {
            rc = 1;
            break;
        }
        if (Codec::kAsciiFast && *p < 0x80) {
            *o++ = typename Out::Unit(*p++);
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
        if (d.subst) ++cs->substitutions;
        state = d.state;
        p += d.len;
    }
    cs->toState = state;
    *in = reinterpret_cast<const char*>(p);
    *out = o;
    return rc;
}

// Unicode to code-set bytes. A flush resets the writing state; a shifted code
// set first ends its double-byte mode with a shift-in byte.
template <class In, class Codec>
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
    const Codec codec{table};
    using U = std::make_unsigned_t<typename In::Unit>;
    const U* p = reinterpret_cast<const U*>(*in);
    const U* const e = reinterpret_cast<const U*>(end);
    char* o = *out;
    uint8_t state = cs->fromState;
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
        Encoded enc;
        enc.state = state;
        codec.encode(r.ch, enc);
        if (enc.len > outEnd - o) {
            rc = 1;
            break;
        }
        std::memcpy(o, enc.bytes, size_t(enc.len));
        o += enc.len;
        cs->substitutions = uint16_t(cs->substitutions + r.subst + enc.subst);
        state = enc.state;
        p += r.len;
    }
    cs->fromState = state;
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
