// Upper and lower case of UCS-2 units, wide strings and byte strings in any
// code set, and case-insensitive comparison. The locale handles are accepted
// for the interface and ignored: the mappings are the same everywhere.
#include <algorithm>
#include <cstring>

#include "pov_internal.h"
#include "pov_wchar.h"

namespace {
struct CaseRange {
    unsigned first;
    unsigned last;
    const int16_t* diff;
};
}  // namespace

#define POV_CASE_TABLES
#include "unicode_tables.inc"

namespace {

unsigned mapCase(const int8_t* direct, const CaseRange* ranges, int ch) {
    unsigned u = static_cast<unsigned>(ch) & 0xFFFF;
    if (u < 0x200) return (u + static_cast<unsigned>(direct[u])) & 0xFFFF;
    for (const CaseRange* r = ranges; r->first != 0 && r->first <= u; ++r)
        if (u <= r->last) return (u + static_cast<unsigned>(r->diff[u - r->first])) & 0xFFFF;
    return u;
}

unsigned lower(int ch) { return mapCase(case_lower_direct, case_lower_ranges, ch); }

// Maps a byte string in place. A character is rewritten only when its other
// case exists in the code set with the same byte length.
char* mapString(pov_cs_t* cs, char* s, int (*map)(pov_loc_t, int)) {
    if (s == nullptr) return s;
    cs = pov_resolve_cs(cs);
    const bool fast = pov_ascii_fast(cs);
    for (char* p = s; *p != '\0';) {
        const unsigned char b = static_cast<unsigned char>(*p);
        if (fast && b < 0x80) {
            *p = static_cast<char>(map(nullptr, b));
            ++p;
            continue;
        }
        pov_wchar_t unit;
        const int len = pov_mbtowc(cs, &unit, p, pov_char_room(p));
        if (len <= 0) break;
        const int mapped = map(nullptr, unit);
        if (mapped != unit) {
            // A substitution character in place of a mapping the code set
            // lacks would corrupt the text: such a character stays.
            const uint16_t subs = cs->substitutions;
            char out[4];
            const int n = pov_wctomb(cs, out, static_cast<pov_wchar_t>(mapped));
            if (cs->substitutions != subs)
                cs->substitutions = subs;
            else if (n == len)
                std::memcpy(p, out, static_cast<size_t>(n));
        }
        p += len;
    }
    return s;
}

// Case-insensitive comparison of byte strings over at most n bytes of s1.
int compareBytes(pov_cs_t* cs, const char* s1, const char* s2, size_t n) {
    if (n == 0) return 0;
    cs = pov_resolve_cs(cs);
    const bool fast = pov_ascii_fast(cs);
    const unsigned char* a = reinterpret_cast<const unsigned char*>(s1);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s2);
    for (;;) {
        if (*a == 0 || *b == 0) return *a - *b;
        size_t stepA = 1, stepB = 1;
        if (fast && *a < 0x80 && *b < 0x80) {
            const int d = static_cast<int>(lower(*a)) - static_cast<int>(lower(*b));
            if (d != 0) return d;
        } else {
            const int room = n < 4 ? static_cast<int>(n) : 4;
            const char* ca = reinterpret_cast<const char*>(a);
            const char* cb = reinterpret_cast<const char*>(b);
            const int roomA = std::min(room, pov_char_room(ca));
            const int roomB = std::min(room, pov_char_room(cb));
            pov_wchar_t ua, ub;
            const int la = pov_mbtowc(cs, &ua, ca, roomA);
            const int lb = pov_mbtowc(cs, &ub, cb, roomB);
            if (la > 0 && lb > 0) {
                const int d = static_cast<int>(lower(ua)) - static_cast<int>(lower(ub));
                if (d != 0) return d;
                // Each string moves by its own character: the two cases of a
                // letter can differ in length, and a shared step could carry
                // s2 past its end.
                stepA = static_cast<size_t>(la);
                stepB = static_cast<size_t>(lb);
            } else if (*a != *b) {
                return *a - *b;
            }
        }
        if (stepA >= n) return 0;
        n -= stepA;
        a += stepA;
        b += stepB;
    }
}

int compareUnits(const pov_wchar_t* s1, const pov_wchar_t* s2, size_t n, bool limited) {
    for (size_t i = 0;; ++i) {
        if (limited && i == n) return 0;
        if (s1[i] == 0 || s2[i] == 0) return static_cast<int>(s1[i]) - static_cast<int>(s2[i]);
        const int d = static_cast<int>(lower(s1[i])) - static_cast<int>(lower(s2[i]));
        if (d != 0) return d;
    }
}

}  // namespace

int pov_towupper(pov_loc_t, int ch) {
    return static_cast<int>(mapCase(case_upper_direct, case_upper_ranges, ch));
}

int pov_towlower(pov_loc_t, int ch) { return static_cast<int>(lower(ch)); }

pov_wchar_t* pov_wcsupper(pov_loc_t loc, pov_wchar_t* s) {
    for (pov_wchar_t* p = s; p && *p; ++p) *p = static_cast<pov_wchar_t>(pov_towupper(loc, *p));
    return s;
}

pov_wchar_t* pov_wcslower(pov_loc_t loc, pov_wchar_t* s) {
    for (pov_wchar_t* p = s; p && *p; ++p) *p = static_cast<pov_wchar_t>(pov_towlower(loc, *p));
    return s;
}

char* pov_strupper(pov_cs_t* cs, pov_loc_t, char* s) { return mapString(cs, s, pov_towupper); }
char* pov_strlower(pov_cs_t* cs, pov_loc_t, char* s) { return mapString(cs, s, pov_towlower); }

int pov_wcsicmp(pov_cs_t*, pov_loc_t, const pov_wchar_t* s1, const pov_wchar_t* s2) {
    return compareUnits(s1, s2, 0, false);
}

int pov_wcsnicmp(pov_cs_t*, pov_loc_t, const pov_wchar_t* s1, const pov_wchar_t* s2, size_t n) {
    return compareUnits(s1, s2, n, true);
}

int pov_stricmp(pov_cs_t* cs, pov_loc_t, const char* s1, const char* s2) {
    return compareBytes(cs, s1, s2, SIZE_MAX);
}

int pov_strnicmp(pov_cs_t* cs, pov_loc_t, const char* s1, const char* s2, size_t n) {
    return compareBytes(cs, s1, s2, n);
}
