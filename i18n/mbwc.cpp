// One character at a time between a code set and UCS-2, and whole strings in
// the manner of wcstombs and mbstowcs, on the restartable conversions.
#include <cstring>

#include "pov_internal.h"
#include "pov_wchar.h"

bool pov_ascii_fast(const pov_cs_t* cs) {
    switch (cs->kind) {
        case POV_KIND_SBCS:
        case POV_KIND_DBCS:
        case POV_KIND_MBCS:
        case POV_KIND_UTF8:
        case POV_KIND_GB18030:
            return true;
        default:
            return false;
    }
}

bool pov_single_byte(const pov_cs_t* cs) {
    return cs->kind == POV_KIND_SBCS || cs->kind == POV_KIND_EBCDIC_SBCS;
}

// A converter may take a NUL for the trail byte of a double-byte character
// and read on past the string: a character read from a string is offered
// only the bytes before its NUL.
int pov_char_room(const char* s) {
    return *s == '\0' ? 1 : static_cast<int>(strnlen(s, 4));
}

namespace {

bool shifted(const pov_cs_t* cs) { return cs->kind == POV_KIND_EBCDIC_DBCS; }

// Converts the character at in into at most room units; the units made, and
// the bytes read through *used.
int readUnits(pov_cs_t* cs, const char* in, int n, pov_wchar_t* units, int room, int* used) {
    const char* cursor = in;
    int inLeft = n;
    pov_wchar_t* out = units;
    int outLeft = room;
    pov_to_ucs2_r(cs, &cursor, &inLeft, &out, &outLeft);
    *used = n - inLeft;
    return room - outLeft;
}

}  // namespace

int pov_wctomb(pov_cs_t* cs, char* out, pov_wchar_t unit) {
    cs = pov_resolve_cs(cs);
    if (out == nullptr) {
        cs->fromState = 0;
        return shifted(cs) ? 1 : 0;
    }
    const pov_wchar_t* in = &unit;
    int inLeft = 1;
    char* cursor = out;
    int outLeft = 4;
    if (pov_from_ucs2_r(cs, &in, &inLeft, &cursor, &outLeft) != 0 || inLeft != 0) return -1;
    return 4 - outLeft;
}

int pov_mbtowc(pov_cs_t* cs, pov_wchar_t* out, const char* in, int n) {
    cs = pov_resolve_cs(cs);
    if (in == nullptr) {
        cs->toState = 0;
        return shifted(cs) ? 1 : 0;
    }
    if (n <= 0) return -1;
    const unsigned char first = static_cast<unsigned char>(*in);
    if (pov_ascii_fast(cs) && first < 0x80) {
        if (out) *out = first;
        return first ? 1 : 0;
    }
    pov_wchar_t unit;
    int used;
    if (readUnits(cs, in, n, &unit, 1, &used) != 1) return -1;
    if (out) *out = unit;
    return unit == 0 ? 0 : used;
}

int pov_mbtowc32(pov_cs_t* cs, uint32_t* out, const char* in, int n) {
    cs = pov_resolve_cs(cs);
    if (in == nullptr) {
        cs->toState = 0;
        return shifted(cs) ? 1 : 0;
    }
    if (n <= 0) return -1;
    const unsigned char first = static_cast<unsigned char>(*in);
    if (pov_ascii_fast(cs) && first < 0x80) {
        if (out) *out = first;
        return first ? 1 : 0;
    }
    const uint8_t state = cs->toState;
    pov_wchar_t units[2];
    int used;
    if (readUnits(cs, in, n, units, 1, &used) == 1) {
        if (out) *out = units[0];
        return units[0] == 0 ? 0 : used;
    }
    // One unit was too little room only for a character beyond the BMP.
    if (used != 0) return -1;
    cs->toState = state;
    if (readUnits(cs, in, n, units, 2, &used) != 2) return -1;
    uint32_t ch;
    if (units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 && units[1] <= 0xDFFF) {
        ch = 0x10000 + (static_cast<uint32_t>(units[0] & 0x3FF) << 10 | (units[1] & 0x3FF));
    } else {
        ch = '?';
        ++cs->substitutions;
    }
    if (out) *out = ch;
    return used;
}

int pov_mblen(pov_cs_t* cs, const char* s, int n) {
    if (s == nullptr || *s == '\0') return 0;
    cs = pov_resolve_cs(cs);
    if (pov_single_byte(cs)) return 1;
    return pov_mbtowc32(cs, nullptr, s, n);
}

int pov_wcstombs(pov_cs_t* cs, char* dst, const pov_wchar_t* src, int n) {
    cs = pov_resolve_cs(cs);
    cs->fromState = 0;
    if (dst == nullptr) {
        // Count through a scratch character, the terminator included.
        int total = 0;
        for (const pov_wchar_t* p = src;; ++p) {
            char scratch[4];
            const int len = pov_wctomb(cs, scratch, *p);
            if (len < 0) {
                cs->fromState = 0;
                return -1;
            }
            total += len;
            if (*p == 0) break;
        }
        cs->fromState = 0;
        return total - 1;
    }
    char* out = dst;
    int outLeft = n > 0 ? n : 0;
    for (const pov_wchar_t* p = src; *p != 0 && outLeft > 0; ++p) {
        const pov_wchar_t* in = p;
        int inLeft = 1;
        const int r = pov_from_ucs2_r(cs, &in, &inLeft, &out, &outLeft);
        if (inLeft == 0) continue;
        if (r == 1) break;  // the character does not fit whole: it is left out
        cs->fromState = 0;
        return -1;
    }
    int inLeft = 0;
    pov_from_ucs2_r(cs, nullptr, &inLeft, &out, &outLeft);
    const int written = static_cast<int>(out - dst);
    if (outLeft > 0) *out = '\0';
    return written;
}

int pov_mbstowcs(pov_cs_t* cs, pov_wchar_t* dst, const char* src, int n) {
    cs = pov_resolve_cs(cs);
    cs->toState = 0;
    int count = 0;
    int result = -1;
    for (const char* p = src;; ++count) {
        if (dst != nullptr && count >= n) {
            result = n;
            break;
        }
        pov_wchar_t unit;
        const int len = pov_mbtowc(cs, dst ? dst + count : &unit, p, pov_char_room(p));
        if (len < 0) break;
        if (len == 0) {
            result = count;
            break;
        }
        p += len;
    }
    cs->toState = 0;
    return result;
}
