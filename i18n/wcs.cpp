// String functions on UCS-2 units, as the standard ones on wchar_t.
#include "pov_wchar.h"

namespace {

// The loop ends at the set's terminator, so a ch of 0 is not found and an empty set contains
// nothing.
bool contains(const pov_wchar_t* set, pov_wchar_t ch) {
    for (; *set; ++set)
        if (*set == ch) return true;
    return false;
}

// Length of the leading run of s whose units are (or are not) in set.
size_t span(const pov_wchar_t* s, const pov_wchar_t* set, bool inSet) {
    // The s[n] test is needed for the inSet == false case: contains is false for the terminator
    // too, so the loop would otherwise run past the end.
    size_t n = 0;
    while (s[n] && contains(set, s[n]) == inSet) ++n;
    return n;
}

}  // namespace

// Counts units, so a surrogate pair adds 2.
size_t pov_wcslen(const pov_wchar_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// The limit is tested before the read, so s needs no terminator within its first n units.
size_t pov_wcsnlen(const pov_wchar_t* s, size_t n) {
    size_t i = 0;
    while (i < n && s[i]) ++i;
    return i;
}

// The assignment is also the loop test, so the terminator is copied before the loop ends; dst
// needs room for the length plus one.
pov_wchar_t* pov_wcscpy(pov_wchar_t* dst, const pov_wchar_t* src) {
    size_t i = 0;
    while ((dst[i] = src[i]) != 0) ++i;
    return dst;
}

// Writes exactly n units. If src has n or more before its terminator, dst gets no terminator.
pov_wchar_t* pov_wcsncpy(pov_wchar_t* dst, const pov_wchar_t* src, size_t n) {
    size_t i = 0;
    for (; i < n && src[i]; ++i) dst[i] = src[i];
    for (; i < n; ++i) dst[i] = 0;
    return dst;
}

pov_wchar_t* pov_wcscat(pov_wchar_t* dst, const pov_wchar_t* src) {
    pov_wcscpy(dst + pov_wcslen(dst), src);
    return dst;
}

// n limits the units taken from src, not the size of dst: up to n + 1 units are written from the
// old terminator on.
pov_wchar_t* pov_wcsncat(pov_wchar_t* dst, const pov_wchar_t* src, size_t n) {
    pov_wchar_t* end = dst + pov_wcslen(dst);
    size_t i = 0;
    for (; i < n && src[i]; ++i) end[i] = src[i];
    end[i] = 0;
    return dst;
}

int pov_wcsncmp(const pov_wchar_t* s1, const pov_wchar_t* s2, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (s1[i] != s2[i]) return static_cast<int>(s1[i]) - static_cast<int>(s2[i]);
        // The units are equal here, so one 0 means both strings have ended.
        if (s1[i] == 0) break;
    }
    return 0;
}

pov_wchar_t* pov_wcschr(const pov_wchar_t* s, pov_wchar_t ch) {
    for (;; ++s) {
        // Comparing before the end test lets a ch of 0 find the terminator.
        if (*s == ch) return const_cast<pov_wchar_t*>(s);
        if (*s == 0) return nullptr;
    }
}

pov_wchar_t* pov_wcsrchr(const pov_wchar_t* s, pov_wchar_t ch) {
    const pov_wchar_t* last = nullptr;
    for (;; ++s) {
        if (*s == ch) last = s;
        if (*s == 0) return const_cast<pov_wchar_t*>(last);
    }
}

size_t pov_wcsspn(const pov_wchar_t* s, const pov_wchar_t* accept) { return span(s, accept, true); }

size_t pov_wcscspn(const pov_wchar_t* s, const pov_wchar_t* reject) {
    return span(s, reject, false);
}

pov_wchar_t* pov_wcspbrk(const pov_wchar_t* s, const pov_wchar_t* accept) {
    s += span(s, accept, false);
    return *s ? const_cast<pov_wchar_t*>(s) : nullptr;
}

pov_wchar_t* pov_wcswcs(const pov_wchar_t* haystack, const pov_wchar_t* needle) {
    for (const pov_wchar_t* start = haystack;; ++start) {
        size_t i = 0;
        while (needle[i] && start[i] == needle[i]) ++i;
        // Tested before the haystack's end, so an empty needle matches even in an empty haystack.
        // The loop above cannot pass that end, as a 0 there differs from a nonzero needle unit.
        if (needle[i] == 0) return const_cast<pov_wchar_t*>(start);
        if (*start == 0) return nullptr;
    }
}

pov_wchar_t* pov_wcstok(pov_wchar_t* s, const pov_wchar_t* delimiters, pov_wchar_t** save) {
    // A null s resumes at the position the previous call saved.
    if (s == nullptr) s = *save;
    if (s == nullptr) return nullptr;
    s += pov_wcsspn(s, delimiters);
    if (*s == 0) {
        *save = s;
        return nullptr;
    }
    pov_wchar_t* end = s + pov_wcscspn(s, delimiters);
    // Steps past the delimiter it overwrites, but stays on a terminator so that the next call
    // finds the end.
    if (*end) *end++ = 0;
    *save = end;
    return s;
}
