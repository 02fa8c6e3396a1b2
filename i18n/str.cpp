// Byte strings of a code set handled by whole characters, so that a
// multi-byte character is never split or matched on one of its later bytes.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pov_internal.h"
#include "pov_wchar.h"

namespace {

// Length of the character at s for stepping: bytes that form no character
// (and a character that decodes to U+0000) count as one byte.
size_t charLen(pov_cs_t* cs, const char* s) {
    const int len = pov_mbtowc(cs, nullptr, s, pov_char_room(s));
    return len > 0 ? static_cast<size_t>(len) : 1;
}

size_t blockLen(pov_cs_t* cs, const char* s) {
    const int len = pov_mblen(cs, s, pov_char_room(s));
    return len > 0 ? static_cast<size_t>(len) : 1;
}

// Whether the len bytes at s are one of the characters of set.
bool inSet(pov_cs_t* cs, const char* s, size_t len, const char* set) {
    for (const char* q = set; *q != '\0';) {
        const size_t m = charLen(cs, q);
        if (m == len && std::memcmp(s, q, len) == 0) return true;
        q += m;
    }
    return false;
}

// Bytes of the leading characters of s that are (or are not) in set.
size_t span(pov_cs_t* cs, const char* s, const char* set, bool wanted) {
    const char* p = s;
    while (*p != '\0') {
        const size_t len = charLen(cs, p);
        if (inSet(cs, p, len, set) != wanted) break;
        p += len;
    }
    return static_cast<size_t>(p - s);
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

char* pov_strncpy(pov_cs_t* cs, char* dst, const char* src, size_t n) {
    cs = pov_resolve_cs(cs);
    if (pov_single_byte(cs)) return std::strncpy(dst, src, n);
    const size_t shortLen = strnlen(src, n);
    if (shortLen < n) return static_cast<char*>(std::memcpy(dst, src, shortLen + 1));
    // Through UCS-2, so that only whole characters reach dst.
    const size_t len = shortLen + std::strlen(src + shortLen);
    if (len < static_cast<size_t>(INT32_MAX) && n <= static_cast<size_t>(INT32_MAX)) {
        std::unique_ptr<pov_wchar_t, FreeDeleter> wide(
            static_cast<pov_wchar_t*>(std::malloc(2 * len + 2)));
        if (wide && pov_mbstowcs(cs, wide.get(), src, static_cast<int>(len + 1)) >= 0 &&
            pov_wcstombs(cs, dst, wide.get(), static_cast<int>(n)) >= 0)
            return dst;
    }
    // Text that UCS-2 units cannot carry one by one (a character beyond the
    // BMP) is still copied by whole characters, never cut inside one.
    const size_t whole = pov_strnlen(cs, src, n);
    std::memcpy(dst, src, whole);
    std::memset(dst + whole, 0, n - whole);
    return dst;
}

char* pov_strncat(pov_cs_t* cs, char* dst, const char* src, size_t n) {
    pov_strncpy(cs, dst + std::strlen(dst), src, n);
    return dst;
}

size_t pov_strnlen(pov_cs_t* cs, const char* s, size_t n) {
    cs = pov_resolve_cs(cs);
    size_t sum = 0;
    while (sum < n && s[sum] != '\0') {
        const size_t len = blockLen(cs, s + sum);
        if (len > n - sum) break;
        sum += len;
    }
    return sum;
}

char* pov_strchr(pov_cs_t* cs, const char* s, int byte) {
    cs = pov_resolve_cs(cs);
    const char c = static_cast<char>(byte);
    for (const char* p = s;; p += blockLen(cs, p)) {
        if (*p == c) return const_cast<char*>(p);
        if (*p == '\0') return nullptr;
    }
}

char* pov_strrchr(pov_cs_t* cs, const char* s, int byte) {
    cs = pov_resolve_cs(cs);
    char* last = nullptr;
    for (char* hit = pov_strchr(cs, s, byte); hit != nullptr;
         hit = pov_strchr(cs, hit + blockLen(cs, hit), byte)) {
        last = hit;
        if (*hit == '\0') break;
    }
    return last;
}

size_t pov_strspn(pov_cs_t* cs, const char* s, const char* accept) {
    return span(pov_resolve_cs(cs), s, accept, true);
}

size_t pov_strcspn(pov_cs_t* cs, const char* s, const char* reject) {
    return span(pov_resolve_cs(cs), s, reject, false);
}

char* pov_strpbrk(pov_cs_t* cs, const char* s, const char* accept) {
    s += pov_strcspn(cs, s, accept);
    return *s != '\0' ? const_cast<char*>(s) : nullptr;
}

char* pov_strtok(pov_cs_t* cs, char* s, const char* delimiters, char** save) {
    if (s == nullptr) s = *save;
    if (s == nullptr) return nullptr;
    cs = pov_resolve_cs(cs);
    s += pov_strspn(cs, s, delimiters);
    if (*s == '\0') {
        *save = s;
        return nullptr;
    }
    char* end = s + pov_strcspn(cs, s, delimiters);
    if (*end != '\0') {
        // The whole delimiter character is skipped, not only its first byte.
        char* next = end + charLen(cs, end);
        *end = '\0';
        end = next;
    }
    *save = end;
    return s;
}

char* pov_strstr(pov_cs_t* cs, const char* haystack, const char* needle) {
    if (*needle == '\0') return const_cast<char*>(haystack);
    cs = pov_resolve_cs(cs);
    for (const char* start = haystack; *start != '\0'; start += charLen(cs, start)) {
        size_t i = 0;
        while (needle[i] != '\0' && start[i] == needle[i]) ++i;
        if (needle[i] == '\0') return const_cast<char*>(start);
    }
    return nullptr;
}
