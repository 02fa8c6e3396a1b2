// Internal to the converters: runs of ASCII characters, the bulk of most
// texts, taken 16 bytes (or 8 UCS-2 units) at a time, the unaligned
// little-endian loads and stores of the bulk loops, and the loose zone. A
// converter leaves every unit of a caller's buffer past the output it
// produced as it was, so that stores of whole blocks and words are made only
// where that output will cover them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pov_internal {

inline uint16_t load16le(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

inline uint32_t load32le(const unsigned char* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
    return w;
}

// Stores v as four bytes, the lowest first.
inline void store32le(void* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// The three-byte UTF-8 form of a character from U+0800 to U+FFFF, its first
// byte lowest.
constexpr uint32_t utf8Form3(uint32_t c) { return 0x8080E0 | c >> 12 | (c << 2 & 0x3F00) | (c & 0x3F) << 16; }

#if defined(__SSE2__)
// Whole blocks: 16 bytes to 16 bytes or 16 UCS-2 units, or 8 UCS-2 units to
// 8 bytes, all of them stored; the result is how many of them, from the
// first, are ASCII. Units stored past those are not the conversion's output:
// a caller stores blocks only where the rest of the conversion is certain to
// overwrite them (see the converters' loose zones).
template <class Out>
inline unsigned asciiBlock(const unsigned char* p, Out* o) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (sizeof(Out) == 1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    } else {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
    }
    const unsigned high = unsigned(_mm_movemask_epi8(v));
    return high ? unsigned(std::countr_zero(high)) : 16;
}

inline unsigned asciiBlock(const uint16_t* p, char* o) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
    const __m128i high = _mm_and_si128(v, _mm_set1_epi16(int16_t(0xFF80)));
    const unsigned ascii = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())));
    return unsigned(std::countr_one(ascii)) / 2;
}

#else
template <class In, class Out>
inline unsigned asciiBlock(const In* p, Out* o) {
    constexpr unsigned kUnits = 16 / sizeof(In);
    unsigned n = kUnits;
    for (unsigned i = 0; i < kUnits; ++i) {
        o[i] = static_cast<Out>(p[i]);
        if (p[i] >= 0x80 && n == kUnits) n = i;
    }
    return n;
}
#endif

// A copy of a caller's cursor or count, given back when it goes out of
// scope. The bulk loops work on copies: a store through a char pointer could
// otherwise be taken to change the caller's variables, which would then be
// read again from memory after every store.
template <class T>
class LocalCopy {
public:
    explicit LocalCopy(T& ref) : value(ref), ref_(ref) {}
    ~LocalCopy() { ref_ = value; }
    LocalCopy(const LocalCopy&) = delete;
    LocalCopy& operator=(const LocalCopy&) = delete;
    T value;

private:
    T& ref_;
};

// Units of one block.
template <class In>
constexpr ptrdiff_t kAsciiBlock = 16 / sizeof(In);

// In a loose zone (below), the ASCII unit at p: with the run it starts by a
// whole block when the next unit is ASCII too, else alone, as the single
// spaces between the words of most scripts come.
template <class In, class Out>
inline void asciiStep(const In*& p, Out*& o) {
    if (p[1] < 0x80) {
        const unsigned k = asciiBlock(p, o);
        p += k;
        o += k;
    } else {
        *o++ = static_cast<Out>(*p++);
    }
}

// The loose zone. Take a converter whose every character of at most four
// input units gives at least one output unit, that leaves at most three units
// of a character cut off at the input's end unread, and that stops for a full
// output only within sixteen units of its end. A step that starts with at
// least kLooseIn input units and kLooseOut output units left, and reads and
// writes at most 16 of each, may store up to 16 units past where its output
// ends: the characters still to come fill at least (kLooseIn - 16 - 3) / 4
// units, or the output to within sixteen units of its end, so the same call
// overwrites them before it returns.
constexpr ptrdiff_t kLooseIn = 96, kLooseOut = 48;

// Takes the ASCII run at p by a whole block when the loose zone allows it;
// false (nothing done) otherwise.
template <class In, class Out>
inline bool looseAsciiBlock(const In*& p, const In* end, Out*& o, const Out* oend) {
    if (end - p < kLooseIn || oend - o < kLooseOut || *p >= 0x80) return false;
    const unsigned k = asciiBlock(p, o);
    p += k;
    o += k;
    return true;
}

// Copies the run of ASCII units at p to o (code-set or UTF-8 bytes to bytes
// or to UCS-2 units, UCS-2 units to bytes), as far as the run, the input end
// and the output end allow, writing nothing else.
template <class In, class Out>
inline void copyAscii(const In*& p, const In* end, Out*& o, const Out* oend) {
    using U = std::conditional_t<sizeof(In) == 1, unsigned char, uint16_t>;
    const U* q = reinterpret_cast<const U*>(p);
    const size_t n = std::min<size_t>(size_t(end - p), size_t(oend - o));
    const U* const stop = q + n;
    // Whole blocks through a scratch block, of which only the run's units are
    // copied; the last units, fewer than a block, one by one.
    constexpr ptrdiff_t kBlock = kAsciiBlock<In>;
    alignas(16) Out scratch[16];
    while (stop - q >= kBlock) {
        const unsigned k = asciiBlock(q, scratch);
        std::memcpy(o, scratch, sizeof(Out) * k);
        q += k;
        o += k;
        if (k < unsigned(kBlock)) break;
    }
    while (q < stop && *q < 0x80) *o++ = static_cast<Out>(*q++);
    p = reinterpret_cast<const In*>(q);
}

}  // namespace pov_internal
