// Converters of the two built-in code sets: UTF-8 (kind 6) and the byte copy
// (kind 9 and every kind without converters of its own).
#include <algorithm>
#include <bit>
#include <cstring>

#include "pov_ascii.h"
#include "pov_internal.h"

namespace {

using uchar = unsigned char;

constexpr char kSub = '?';

// The fast loops below take whole well-formed characters only, while the
// input holds the longest form and the output its widest result; every other
// character goes through pov_utf8_decode, so malformed and cut-off input gives
// exactly what the decoder says.

// One well-formed character of two to four bytes at p (four bytes readable,
// room for four units at o), written at o: as one unit or a surrogate pair
// for UCS-2, else its bytes unchanged (a well-formed form is already the
// shortest). Its length, or 0 (nothing written) for anything else. Loose:
// the whole four bytes are stored whatever the length.
template <bool kLoose, typename Out>
inline int multibyteChar(const uchar* p, Out*& o) {
    const uint32_t w = load32le(p);
    uint32_t v;
    int n;
    if ((w & 0xC0C0F0) == 0x8080E0) {
        v = (w & 0x0F) << 12 | (w >> 2 & 0xFC0) | (w >> 16 & 0x3F);
        if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF)) return 0;
        n = 3;
    } else if ((w & 0xC0E0) == 0x80C0) {
        v = (w & 0x1F) << 6 | (w >> 8 & 0x3F);
        if (v < 0x80) return 0;
        n = 2;
    } else if ((w & 0xC0C0C0F8) == 0x808080F0) {
        v = (w & 0x07) << 18 | (w << 4 & 0x3F000) | (w >> 10 & 0xFC0) | (w >> 24 & 0x3F);
        if (v < 0x10000 || v > 0x10FFFF) return 0;
        n = 4;
    } else {
        return 0;
    }
    if constexpr (sizeof(Out) == 2) {
        if (v <= 0xFFFF) {
            *o++ = static_cast<Out>(v);
        } else {
            o[0] = static_cast<Out>(0xD800 | (v - 0x10000) >> 10);
            o[1] = static_cast<Out>(0xDC00 | (v & 0x3FF));
            o += 2;
        }
    } else {
        std::memcpy(o, p, kLoose ? 4 : size_t(n));
        o += n;
    }
    return n;
}

// ASCII and well-formed characters at p, as far as both ends allow; anything
// else stops the run with p on it.
template <typename Out>
inline void wellFormedRun(const uchar*& p, const uchar* end, Out*& o, const Out* oend) {
    // Steps that stay inside the loose zone whatever they hold (each reads
    // and writes at most 16 units), so that they check no end.
    for (ptrdiff_t steps; (steps = std::min(end - p - kLooseIn, oend - o - kLooseOut) / 16) > 0;)
        while (steps--) {
            if (*p < 0x80) {
                const unsigned k = asciiBlock(p, o);
                p += k;
                o += k;
                continue;
            }
            const int n = multibyteChar<true>(p, o);
            if (!n) return;
            p += n;
        }
    for (;;) {
        copyAscii(p, end, o, oend);
        if (end - p < 4 || oend - o < 4 || *p < 0x80) return;
        const int n = multibyteChar<false>(p, o);
        if (!n) return;
        p += n;
    }
}

// The loop shared by the two UTF-8 readers: ASCII runs are copied, every
// other character is decoded and handed to put(value, out, outEnd), which
// writes it and returns false when it does not fit. Malformed characters
// become one counted substitution unit.
template <bool kBulk, typename Out, typename Put>
int decodeUtf8(pov_cs_t* cs, const char** in, const char* inEnd, Out** out, Out* outEnd, Put put) {
    if (!in) return 0;
    const uchar* p = reinterpret_cast<const uchar*>(*in);
    const uchar* end = reinterpret_cast<const uchar*>(inEnd);
    Out* o = *out;
    int result = 0;
    unsigned substitutions = 0;
    while (p < end) {
        if constexpr (kBulk)
            wellFormedRun(p, end, o, outEnd);
        else
            while (p < end && o < outEnd && *p < 0x80) *o++ = static_cast<Out>(*p++);
        if (p >= end) break;
        if (*p < 0x80 && o < outEnd) continue;
        if (o >= outEnd) {
            result = 1;
            break;
        }
        uint32_t v;
        int len;
        int st = pov_utf8_decode(p, end, &v, &len);
        if (st == POV_U8_SHORT) {
            result = 2;
            break;
        }
        if (st == POV_U8_BAD) {
            *o++ = static_cast<Out>(kSub);
            substitutions++;
        } else if (!put(v, o, outEnd)) {
            result = 1;
            break;
        }
        p += len;
    }
    cs->substitutions = static_cast<uint16_t>(cs->substitutions + substitutions);
    *in = reinterpret_cast<const char*>(p);
    *out = o;
    return result;
}

inline bool isSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

inline void store16(uchar* q, uint32_t v) {
    const uint16_t le = uint16_t(std::endian::native == std::endian::big ? v >> 8 | v << 8 : v);
    std::memcpy(q, &le, 2);
}

inline void store32(uchar* q, uint32_t v) { store32le(q, v); }

// The two- and three-byte forms of u, the first byte lowest.
inline uint32_t form2(uint32_t u) { return 0x80C0 | u >> 6 | (u & 0x3F) << 8; }
inline uint32_t form3(uint32_t u) { return utf8Form3(u); }

// Writes the form of any unit up to U+FFFF that is not a surrogate as four
// bytes and returns its length.
inline int storeAnyForm(uchar* q, uint32_t u) {
    const uint32_t two = 0 - uint32_t(u >= 0x80), three = 0 - uint32_t(u >= 0x800);
    store32(q, (u & ~two) | (form2(u) & two & ~three) | (form3(u) & three));
    return 1 + int(u >= 0x80) + int(u >= 0x800);
}

// What a block of 8 units holds.
enum class Block { Ascii, ThreeByte, Bmp, Surrogate };

#if defined(__SSE2__)
inline __m128i set16(unsigned v) { return _mm_set1_epi16(int16_t(v)); }
inline __m128i set32(unsigned v) { return _mm_set1_epi32(int32_t(v)); }

inline Block blockKind(__m128i v) {
    const __m128i zero = _mm_setzero_si128();
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, set16(0xFF80)), zero)) == 0xFFFF) return Block::Ascii;
    const __m128i top5 = _mm_and_si128(v, set16(0xF800));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(top5, set16(0xD800)))) return Block::Surrogate;
    return _mm_movemask_epi8(_mm_cmpeq_epi16(top5, zero)) ? Block::Bmp : Block::ThreeByte;
}

// The forms of four units in 32-bit lanes.
inline __m128i forms4(__m128i w) {
    const __m128i low6 = _mm_and_si128(w, set32(0x3F));
    const __m128i two = _mm_or_si128(_mm_or_si128(set32(0x80C0), _mm_srli_epi32(w, 6)), _mm_slli_epi32(low6, 8));
    const __m128i three =
        _mm_or_si128(_mm_or_si128(set32(0x8080E0), _mm_srli_epi32(w, 12)),
                     _mm_or_si128(_mm_and_si128(_mm_slli_epi32(w, 2), set32(0x3F00)), _mm_slli_epi32(low6, 16)));
    const __m128i atLeast2 = _mm_cmpgt_epi32(w, set32(0x7F));
    const __m128i atLeast3 = _mm_cmpgt_epi32(w, set32(0x7FF));
    return _mm_or_si128(_mm_or_si128(_mm_andnot_si128(atLeast2, w), _mm_and_si128(_mm_andnot_si128(atLeast3, atLeast2), two)),
                        _mm_and_si128(atLeast3, three));
}

// The four-byte forms of the surrogate pairs that start in the 32-bit lanes
// of w, whose next units are in the lanes of next.
inline __m128i pairForms4(__m128i w, __m128i next) {
    const __m128i v = _mm_add_epi32(set32(0x10000), _mm_or_si128(_mm_slli_epi32(_mm_and_si128(w, set32(0x3FF)), 10),
                                                                 _mm_and_si128(next, set32(0x3FF))));
    return _mm_or_si128(_mm_or_si128(_mm_or_si128(set32(0x808080F0), _mm_srli_epi32(v, 18)),
                                     _mm_and_si128(_mm_srli_epi32(v, 4), set32(0x3F00))),
                        _mm_or_si128(_mm_and_si128(_mm_slli_epi32(v, 10), set32(0x3F0000)),
                                     _mm_slli_epi32(_mm_and_si128(v, set32(0x3F)), 24)));
}

// The high and low surrogates among 8 units, two mask bits each.
inline unsigned surrogates(__m128i v, unsigned which) {
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, set16(0xFC00)), set16(which))));
}

// Whether every surrogate among the 8 units is half of a pair inside them.
inline bool pairsInside(__m128i v) {
    const unsigned high = surrogates(v, 0xD800), low = surrogates(v, 0xDC00);
    return (high << 2 & 0xFFFF) == low && !(high & 0xC000);
}

// 8 units in forms of mixed lengths: up to U+FFFF and none a surrogate, or
// (Pairs) with whole surrogate pairs among them, whose high unit takes the
// four-byte form and whose low unit none. The lengths' running sums give
// every form its place, so the forms are stored each at its own place
// without a branch; the bytes written.
template <bool kPairs>
inline ptrdiff_t storeBlock(__m128i v, uchar* q) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i atLeast2 = _mm_cmpeq_epi16(_mm_cmpeq_epi16(_mm_and_si128(v, set16(0xFF80)), zero), zero);
    const __m128i atLeast3 = _mm_cmpeq_epi16(_mm_cmpeq_epi16(_mm_and_si128(v, set16(0xF800)), zero), zero);
    __m128i length = _mm_sub_epi16(_mm_sub_epi16(set16(1), atLeast2), atLeast3);
    __m128i high = zero;
    if constexpr (kPairs) {
        high = _mm_cmpeq_epi16(_mm_and_si128(v, set16(0xFC00)), set16(0xD800));
        const __m128i low = _mm_cmpeq_epi16(_mm_and_si128(v, set16(0xFC00)), set16(0xDC00));
        length = _mm_andnot_si128(low, _mm_sub_epi16(length, high));
    }
    __m128i end = _mm_add_epi16(length, _mm_slli_si128(length, 2));
    end = _mm_add_epi16(end, _mm_slli_si128(end, 4));
    end = _mm_add_epi16(end, _mm_slli_si128(end, 8));
    alignas(16) uint16_t at[8];
    alignas(16) uint32_t form[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_sub_epi16(end, length));
    const __m128i w[2] = {_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)};
    for (int h = 0; h < 2; ++h) {
        __m128i f = forms4(w[h]);
        if constexpr (kPairs) {
            const __m128i next = _mm_srli_si128(v, 2);
            const __m128i n = h ? _mm_unpackhi_epi16(next, zero) : _mm_unpacklo_epi16(next, zero);
            const __m128i isHigh = h ? _mm_unpackhi_epi16(high, high) : _mm_unpacklo_epi16(high, high);
            f = _mm_or_si128(_mm_andnot_si128(isHigh, f), _mm_and_si128(isHigh, pairForms4(w[h], n)));
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(form + 4 * h), f);
    }
    for (int i = 0; i < 8; ++i) store32(q + at[i], form[i]);
    return ptrdiff_t(uint16_t(_mm_extract_epi16(end, 7)));
}

// Byte shuffles (pshufb) came after the baseline instruction set; nearly
// every x86-64 processor has them, and the processor says whether it does.
// Taken through inline assembly, so that the rest of the library needs no
// other target.
#if defined(__x86_64__) || defined(__i386__)
constexpr bool kMayShuffle = true;

bool canShuffle() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    return has;
}

inline __m128i shuffleBytes(__m128i v, __m128i order) {
#if defined(__SSSE3__)
    return _mm_shuffle_epi8(v, order);
#else
    __asm__("pshufb %1, %0" : "+x"(v) : "xm"(order));
    return v;
#endif
}
#else
constexpr bool kMayShuffle = false;
bool canShuffle() { return false; }
inline __m128i shuffleBytes(__m128i v, __m128i) { return v; }
#endif

// For the 8 units of a block below U+0800, whose forms are one or two bytes
// (bit i set: unit i takes two): the order that gathers the forms' bytes
// from their 16-bit lanes, and how many bytes they are.
struct ShortForms {
    alignas(16) uint8_t order[256][16];
    uint8_t length[256];
};

constexpr ShortForms shortFormsTable() {
    ShortForms t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned n = 0;
        for (unsigned i = 0; i < 8; ++i) {
            t.order[m][n++] = uint8_t(2 * i);
            if (m >> i & 1) t.order[m][n++] = uint8_t(2 * i + 1);
        }
        t.length[m] = uint8_t(n);
        while (n < 16) t.order[m][n++] = 0x80;  // a zero byte
    }
    return t;
}

constexpr ShortForms kShortForms = shortFormsTable();

// Whether every unit of the block lies below U+0800 (ASCII among them).
inline bool belowU0800(__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, set16(0xF800)), _mm_setzero_si128())) == 0xFFFF;
}

// Such a block's forms, gathered and stored as 16 bytes; the bytes written.
inline ptrdiff_t storeShortForms(__m128i v, uchar* q) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i atLeast2 = _mm_cmpeq_epi16(_mm_cmpeq_epi16(_mm_and_si128(v, set16(0xFF80)), zero), zero);
    const __m128i two = _mm_or_si128(_mm_or_si128(set16(0x80C0), _mm_srli_epi16(v, 6)),
                                     _mm_slli_epi16(_mm_and_si128(v, set16(0x3F)), 8));
    const __m128i form = _mm_or_si128(_mm_and_si128(atLeast2, two), _mm_andnot_si128(atLeast2, v));
    const unsigned m = unsigned(_mm_movemask_epi8(_mm_packs_epi16(atLeast2, zero))) & 0xFF;
    const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(kShortForms.order[m]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), shuffleBytes(form, order));
    return kShortForms.length[m];
}

// For 4 units up to U+FFFF in 32-bit lanes holding their forms (forms4),
// by which of them take two bytes or more (bits 0-3) and three (bits 4-7):
// the order that gathers the forms' bytes, and how many they are.
constexpr ShortForms wideFormsTable() {
    ShortForms t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned n = 0;
        for (unsigned i = 0; i < 4; ++i) {
            const unsigned length = 1 + (m >> i & 1) + (m >> (4 + i) & 1);
            for (unsigned k = 0; k < length; ++k) t.order[m][n++] = uint8_t(4 * i + k);
        }
        t.length[m] = uint8_t(n);
        while (n < 16) t.order[m][n++] = 0x80;
    }
    return t;
}

constexpr ShortForms kWideForms = wideFormsTable();

// A block without surrogates: each half's forms gathered and stored as 16
// bytes; the bytes written.
inline ptrdiff_t storeWideForms(__m128i v, uchar* q) {
    const __m128i zero = _mm_setzero_si128();
    ptrdiff_t written = 0;
    for (const __m128i w : {_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)}) {
        const unsigned two = unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(w, set32(0x7F)))));
        const unsigned three = unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(w, set32(0x7FF)))));
        const unsigned m = two | three << 4;
        const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(kWideForms.order[m]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + written), shuffleBytes(forms4(w), order));
        written += kWideForms.length[m];
    }
    return written;
}
#else
constexpr bool kMayShuffle = false;
bool canShuffle() { return false; }

inline Block blockKind(const pov_wchar_t* p) {
    unsigned high = 0, small = 0, surrogate = 0;
    for (int i = 0; i < 8; ++i) {
        high |= p[i] & 0xFF80;
        small |= (p[i] & 0xF800) == 0;
        surrogate |= (p[i] & 0xF800) == 0xD800;
    }
    if (!high) return Block::Ascii;
    if (surrogate) return Block::Surrogate;
    return small ? Block::Bmp : Block::ThreeByte;
}
#endif


// UCS-2 units and well-formed surrogate pairs, as far as both ends allow;
// a unit of a bad pair stops the run with p on it. kShuffle: blocks below
// U+0800, ASCII among them, by byte shuffles (storeShortForms), which the
// processor must have.
template <bool kShuffle>
inline void wellFormedRun(const pov_wchar_t*& p, const pov_wchar_t* end, char*& out, const char* oend) {
    uchar* q = reinterpret_cast<uchar*>(out);
    const uchar* const qend = reinterpret_cast<const uchar*>(oend);
    // Blocks that stay inside the loose zone whatever they hold (a unit
    // writes at most three bytes, a block and a pair across its end at most
    // 28), so that the loop checks no end.
    for (;;) {
        const ptrdiff_t n = std::min(end - p - kLooseIn, (qend - q - kLooseOut) / 3) / 8;
        if (n <= 0) break;
        for (const pov_wchar_t* const stop = p + 8 * n; p < stop;) {
#if defined(__SSE2__)
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if constexpr (kShuffle) {
                // One path for the most common blocks, so that texts that
                // mix ASCII with Latin or Cyrillic words take no turns.
                if (belowU0800(v)) {
                    q += storeShortForms(v, q);
                    p += 8;
                    continue;
                }
            }
            switch (blockKind(v)) {
#else
            switch (blockKind(p)) {
#endif
            case Block::Ascii:
#if defined(__SSE2__)
                _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_packus_epi16(v, v));
#else
                asciiBlock(p, reinterpret_cast<char*>(q));
#endif
                q += 8;
                p += 8;
                break;
            case Block::ThreeByte:
                for (int i = 0; i < 8; ++i) store32(q + 3 * i, form3(p[i]));
                q += 24;
                p += 8;
                break;
            case Block::Bmp:
#if defined(__SSE2__)
                if constexpr (kShuffle)
                    q += storeWideForms(v, q);
                else
                    q += storeBlock<false>(v, q);
#else
                for (int i = 0; i < 8; ++i) q += storeAnyForm(q, p[i]);
#endif
                p += 8;
                break;
            case Block::Surrogate:
#if defined(__SSE2__)
                if (pairsInside(v)) {
                    q += storeBlock<true>(v, q);
                    p += 8;
                    break;
                }
#endif
                for (const pov_wchar_t* const blockEnd = p + 8; p < blockEnd;) {
                    const uint32_t u = *p;
                    if (!isSurrogate(u)) {
                        q += storeAnyForm(q, u);
                        ++p;
                        continue;
                    }
                    const uint32_t low = p[1];
                    if (u > 0xDBFF || low < 0xDC00 || low > 0xDFFF) goto exact;
                    const uint32_t c = 0x10000 + ((u & 0x3FF) << 10 | (low & 0x3FF));
                    store32(q, 0x808080F0 | c >> 18 | (c >> 4 & 0x3F00) | (c << 10 & 0x3F0000) | (c & 0x3F) << 24);
                    q += 4;
                    p += 2;
                }
                break;
            }
        }
    }
exact:
    for (;;) {
        char* o = reinterpret_cast<char*>(q);
        copyAscii(p, end, o, oend);
        q = reinterpret_cast<uchar*>(o);
        if (p >= end || qend - q < 3) break;
        const uint32_t u = *p;
        if (u < 0x80 || isSurrogate(u)) break;
        if (u < 0x800) {
            store16(q, form2(u));
            q += 2;
        } else {
            const uint32_t f = form3(u);
            store16(q, f);
            q[2] = uchar(f >> 16);
            q += 3;
        }
        ++p;
    }
    out = reinterpret_cast<char*>(q);
}

// What the UTF-8 reader writes for a character: its shortest UTF-8 form,
// or its UCS-2 unit or surrogate pair; false when that does not fit.
bool putUtf8(uint32_t v, char*& o, char* oend) {
    int n = pov_utf8_length(v);
    if (oend - o < n) return false;
    pov_utf8_put(v, n, o);
    o += n;
    return true;
}

bool putUcs2(uint32_t v, pov_wchar_t*& o, pov_wchar_t* oend) {
    if (v <= 0xFFFF) {
        *o++ = static_cast<pov_wchar_t>(v);
        return true;
    }
    if (oend - o < 2) return false;
    *o++ = static_cast<pov_wchar_t>(0xD800 | (v - 0x10000) >> 10);
    *o++ = static_cast<pov_wchar_t>(0xDC00 | (v & 0x3FF));
    return true;
}

enum class Ucs2Loop { Plain, Baseline, Shuffle };

template <Ucs2Loop kLoop>
int fromUcs2(pov_cs_t* cs, const pov_wchar_t** in, const pov_wchar_t* end, char** out, char* outEnd) {
    constexpr bool kBulk = kLoop != Ucs2Loop::Plain;
    if (!in) return 0;
    const pov_wchar_t* p = *in;
    char* o = *out;
    int result = 0;
    unsigned substitutions = 0;
    while (p < end) {
        if constexpr (kBulk) wellFormedRun<kLoop == Ucs2Loop::Shuffle>(p, end, o, outEnd);
        if (p >= end) break;
        if (o >= outEnd) {
            result = 1;
            break;
        }
        uint32_t u = *p;
        if (u < 0x80) {
            if constexpr (!kBulk) {
                *o++ = static_cast<char>(u);
                p++;
            }
            continue;
        }
        int used = 1;
        uint32_t v = u;
        bool bad = false;
        if (u >= 0xDC00 && u <= 0xDFFF) {
            bad = true;
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            if (p + 1 >= end) {
                result = 2;
                break;
            }
            uint32_t low = p[1];
            used = 2;
            if (low >= 0xDC00 && low <= 0xDFFF)
                v = 0x10000 + ((u & 0x3FF) << 10 | (low & 0x3FF));
            else
                bad = true;
        }
        if (bad) {
            *o++ = kSub;
            substitutions++;
            p += used;
            continue;
        }
        int n = pov_utf8_length(v);
        if (outEnd - o < n) {
            result = 1;
            break;
        }
        pov_utf8_put(v, n, o);
        o += n;
        p += used;
    }
    cs->substitutions = static_cast<uint16_t>(cs->substitutions + substitutions);
    *in = p;
    *out = o;
    return result;
}

}  // namespace

// Decodes UTF-8 and writes it again in shortest form: well-formed text is
// unchanged, malformed characters become counted '?'.
int utf8_to_utf8_r(pov_cs_t* cs, const char** in, const char* inEnd, char** out, char* outEnd) {
    return decodeUtf8<true>(cs, in, inEnd, out, outEnd, putUtf8);
}

int utf8_to_ucs2_r(pov_cs_t* cs, const char** in, const char* inEnd, pov_wchar_t** out,
                   pov_wchar_t* outEnd) {
    return decodeUtf8<true>(cs, in, inEnd, out, outEnd, putUcs2);
}

int utf8_from_ucs2_r(pov_cs_t* cs, const pov_wchar_t** in, const pov_wchar_t* end, char** out,
                     char* outEnd) {
    if (kMayShuffle && canShuffle()) return fromUcs2<Ucs2Loop::Shuffle>(cs, in, end, out, outEnd);
    return fromUcs2<Ucs2Loop::Baseline>(cs, in, end, out, outEnd);
}

int pov_internal::utf8_to_utf8_plain(pov_cs_t* cs, const char** in, const char* inEnd, char** out, char* outEnd) {
    return decodeUtf8<false>(cs, in, inEnd, out, outEnd, putUtf8);
}

int pov_internal::utf8_to_ucs2_plain(pov_cs_t* cs, const char** in, const char* inEnd, pov_wchar_t** out,
                                     pov_wchar_t* outEnd) {
    return decodeUtf8<false>(cs, in, inEnd, out, outEnd, putUcs2);
}

int pov_internal::utf8_from_ucs2_plain(pov_cs_t* cs, const pov_wchar_t** in, const pov_wchar_t* end, char** out,
                                       char* outEnd) {
    return fromUcs2<Ucs2Loop::Plain>(cs, in, end, out, outEnd);
}

int pov_internal::utf8_from_ucs2_baseline(pov_cs_t* cs, const pov_wchar_t** in, const pov_wchar_t* end, char** out,
                                          char* outEnd) {
    return fromUcs2<Ucs2Loop::Baseline>(cs, in, end, out, outEnd);
}

// The byte copy treats text as already being in the target form.
namespace {
int copyBytes(const char** in, const char* end, char** out, char* outEnd) {
    if (!in) return 0;
    size_t left = end - *in, room = outEnd - *out;
    size_t n = std::min(left, room);
    if (n) std::memcpy(*out, *in, n);
    *in += n;
    *out += n;
    return n < left ? 1 : 0;
}
}  // namespace

int os_to_utf8_r(pov_cs_t*, const char** in, const char* end, char** out, char* outEnd) {
    return copyBytes(in, end, out, outEnd);
}

int os_from_utf8_r(pov_cs_t*, const char** in, const char* end, char** out, char* outEnd) {
    return copyBytes(in, end, out, outEnd);
}

int os_to_ucs2_r(pov_cs_t*, const char** in, const char* end, pov_wchar_t** out,
                 pov_wchar_t* outEnd) {
    if (!in) return 0;
    const uchar* p = reinterpret_cast<const uchar*>(*in);
    size_t left = end - *in, room = outEnd - *out;
    size_t n = std::min(left, room);
    pov_wchar_t* o = *out;
    for (size_t i = 0; i < n; i++) o[i] = p[i];
    *in += n;
    *out += n;
    return n < left ? 1 : 0;
}

int os_from_ucs2_r(pov_cs_t* cs, const pov_wchar_t** in, const pov_wchar_t* end, char** out,
                   char* outEnd) {
    if (!in) return 0;
    const pov_wchar_t* p = *in;
    size_t left = end - p, room = outEnd - *out;
    size_t n = std::min(left, room);
    char* o = *out;
    for (size_t i = 0; i < n; i++) {
        if (p[i] < 256) {
            o[i] = static_cast<char>(p[i]);
        } else {
            o[i] = kSub;
            cs->substitutions++;
        }
    }
    *in += n;
    *out += n;
    return n < left ? 1 : 0;
}
