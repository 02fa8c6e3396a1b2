// Shared body of the table-converter fuzz targets (one target per kind).
//
// Input: one byte of text length n, n bytes of text, then patches of three
// bytes (offset high, offset low, value) applied to a table of the kind that
// is well formed before the patches. The text runs through all four
// converters of the kind, once whole and once a byte (or unit) at a time into
// a window of four units; both runs must give the same output and count, and
// no converter may step outside its input, output or table.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "pov_converters.h"

namespace fuzzconv {

inline void put16(std::vector<uint8_t>& t, size_t at, unsigned v) {
    t[at] = uint8_t(v);
    t[at + 1] = uint8_t(v >> 8);
}

// A small well-formed table of the kind, with varied values in its pages.
inline std::vector<uint8_t> baseTable(int kind) {
    constexpr size_t kArea = 1760;
    std::vector<uint8_t> t(kArea + 8192, 0);
    put16(t, 0, kArea);
    t[8] = 'u', t[9] = 'c', t[10] = 'v';
    put16(t, 48, unsigned(kind == 8 ? 1 : kind));
    if (kind == 8) put16(t, 50, 0x1100);
    put16(t, 58, 0xA4);
    t[60] = 0xA4;
    for (size_t i = kArea; i < t.size(); ++i) t[i] = uint8_t(i * 131 + (i >> 8));
    for (int b = 0; b < 256; ++b) {
        put16(t, 224 + 2 * b, unsigned(b % 3) * 128);           // pages at 0, 512, 1024
        put16(t, 736 + 2 * b, b % 5 == 0 ? 0xFFFF : 0x100 + b);  // single-byte characters
        t[1248 + b] = b < 0x80 ? 1 : b < 0xA0 ? 2 : b < 0xE0 ? 1 : b < 0xF0 ? uint8_t(2 + b % 3) : 255;
    }
    if (kind == 2 || kind == 4) {
        put16(t, 736, 0);                                        // the single-byte page
        for (int b = 0x40; b < 0xFF; ++b) put16(t, 736 + 2 * b, 128 + 128 * unsigned(b % 4));
    }
    if (kind == 3) {
        // Prefix record 0 (one byte 0x8F), then nodes of 94 entries from 0xA1.
        t[kArea] = 0x8F;
        put16(t, kArea + 14, 1);
        for (int b = 0xA0; b < 0xF0; ++b) put16(t, 736 + 2 * b, 4 + 64 * unsigned(b % 8));
        for (unsigned n = 0; n < 8; ++n) {
            const size_t node = kArea + 16 + 256 * n;
            put16(t, node, 94);
            put16(t, node + 2, 0xA1);
            for (unsigned e = 0; e < 94; ++e) put16(t, node + 4 + 2 * e, e % 7 ? 4 + 64 * ((n + e) % 8) : 0x3000 + e);
        }
    }
    if (kind == 10) {
        // Extension at 1760: from-ranges at unit 0, buckets at 64, values at
        // 192; to-ranges at 1024, buckets at 1088, values at 1216.
        put16(t, 38, kArea);
        const uint32_t starts[] = {0, 64, 192, 0, 1024, 1088, 1216, 0};
        for (int f = 0; f < 8; ++f) put16(t, kArea + 4 * size_t(f), starts[f]);
        const size_t base = kArea + 32;
        auto range = [&](size_t list, unsigned i, unsigned first, unsigned last, unsigned type, unsigned value) {
            const size_t at = base + 2 * (list + 4 * i);
            put16(t, at, first), put16(t, at + 2, last), put16(t, at + 4, type), put16(t, at + 6, value);
        };
        for (unsigned i = 0; i < 15; ++i) {
            range(0, i, 0x80 + i * 0x1000, 0x80 + i * 0x1000 + 0x7FF, i % 3, i * 97);
            range(1024, i, 1 + i * 0x1000, i * 0x1000 + 0x800, 1 + i % 2, i * 89);
        }
        range(0, 15, 0xFFFF, 0xFFFF, 0, 0);
        range(1024, 15, 0xFFFF, 0xFFFF, 0, 0);
        for (unsigned k = 0; k < 128; ++k) {
            put16(t, base + 2 * (64 + k), k / 8);
            put16(t, base + 2 * (1088 + k), k / 8);
        }
    }
    return t;
}

template <class InU, class OutU>
struct Result {
    std::vector<OutU> out;
    unsigned substitutions = 0;
};

// Runs fn over in, `piece` units at a time into a window of `room` units.
template <class InU, class OutU>
Result<InU, OutU> run(pov_cs_t* cs, int (*fn)(pov_cs_t*, const InU**, const InU*, OutU**, OutU*),
                      const std::vector<InU>& in, size_t piece, size_t room) {
    Result<InU, OutU> r;
    cs->substitutions = 0;
    cs->toState = cs->fromState = 0;
    std::vector<OutU> window(room);
    std::vector<InU> pending;
    size_t pos = 0;
    while (pos < in.size()) {
        const size_t n = piece < in.size() - pos ? piece : in.size() - pos;
        pending.insert(pending.end(), in.begin() + long(pos), in.begin() + long(pos + n));
        pos += n;
        const InU* p = pending.data();
        const InU* const end = p + pending.size();
        int rc;
        do {
            OutU* o = window.data();
            const InU* before = p;
            rc = fn(cs, &p, end, &o, window.data() + room);
            if (p < before || p > end || o < window.data() || o > window.data() + room) std::abort();
            if (rc < 0 || rc > 2 || (rc == 1 && p == before && o == window.data())) std::abort();
            r.out.insert(r.out.end(), window.data(), o);
        } while (rc == 1);
        pending.erase(pending.begin(), pending.begin() + (p - pending.data()));
    }
    for (;;) {
        OutU* o = window.data();
        const int rc = fn(cs, nullptr, nullptr, &o, window.data() + room);
        r.out.insert(r.out.end(), window.data(), o);
        if (rc == 0) break;
        if (o == window.data()) std::abort();
    }
    r.substitutions = cs->substitutions;
    return r;
}

// Whole and piecewise runs agree (a character cut off at the very end is
// dropped by both). The window must hold the longest character: a surrogate
// pair, or a multi-byte code of 14 prefix bytes and two more.
template <class InU, class OutU>
void check(pov_cs_t* cs, int (*fn)(pov_cs_t*, const InU**, const InU*, OutU**, OutU*), const std::vector<InU>& in) {
    const size_t room = std::is_same_v<OutU, pov_wchar_t> ? 2 : 16;
    const auto whole = run(cs, fn, in, in.size() + 1, in.size() * 16 + 16);
    const auto pieces = run(cs, fn, in, 1, room);
    if (whole.out != pieces.out || whole.substitutions != pieces.substitutions) std::abort();
}

inline int fuzzConverters(int kind, pov_to_utf8_fn toUtf8, pov_from_utf8_fn fromUtf8, pov_to_ucs2_fn toUcs2,
                          pov_from_ucs2_fn fromUcs2, const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t n = data[0] < size - 1 ? data[0] : size - 1;
    const std::vector<char> text(data + 1, data + 1 + n);
    std::vector<pov_wchar_t> units;
    for (size_t i = 0; i + 1 < n; i += 2) units.push_back(pov_wchar_t(uint8_t(text[i]) << 8 | uint8_t(text[i + 1])));
    static const std::vector<uint8_t> base = baseTable(kind);  // one kind per target
    std::vector<uint8_t> table = base;
    for (size_t i = 1 + n; i + 3 <= size; i += 3) table[(size_t(data[i]) << 8 | data[i + 1]) % table.size()] = data[i + 2];
    // The image may also be cut short.
    if (n % 7 == 3) table.resize(size_t(data[0]) * 16);
    pov_cs_t cs{};
    cs.table = table.empty() ? nullptr : table.data();
    cs.tableSize = uint32_t(table.size());
    cs.kind = uint16_t(kind);
    check(&cs, toUtf8, text);
    check(&cs, toUcs2, text);
    check(&cs, fromUtf8, text);
    check(&cs, fromUcs2, units);
    return 0;
}

}  // namespace fuzzconv

#define FUZZ_TABLE_CONVERTERS(kind, prefix)                                                          \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {                        \
        return fuzzconv::fuzzConverters(kind, prefix##_to_utf8_r, prefix##_from_utf8_r,              \
                                        prefix##_to_ucs2_r, prefix##_from_ucs2_r, data, size);       \
    }
