// Portable string layer of the logging toolkit.
#include "kubstring.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "kubmemory.h"

namespace {

// The NULL answers shared by every comparison; 2 means "both present, compare".
int nullOrder(const char* a, const char* b) {
    // Two NULLs give 1 in either argument order, so the comparisons are no consistent sort order
    // for lists holding NULLs.
    if (a == nullptr) return 1;
    if (b == nullptr) return -1;
    return 2;
}

}  // namespace

int KubStringCmp(const char* a, const char* b) {
    const int r = nullOrder(a, b);
    // Only nullOrder's answer is tested against 2; a 2 from strcmp itself is passed on unharmed.
    return r != 2 ? r : std::strcmp(a, b);
}

int KubStringNCmp(const char* a, const char* b, size_t n) {
    const int r = nullOrder(a, b);
    // With n 0 two present strings compare equal, but a NULL still gives 1 or -1.
    return r != 2 ? r : std::strncmp(a, b, n);
}

int KubStringICmp(const char* a, const char* b) {
    const int r = nullOrder(a, b);
    return r != 2 ? r : strcasecmp(a, b);
}

int KubStringNICmp(const char* a, const char* b, size_t n) {
    const int r = nullOrder(a, b);
    return r != 2 ? r : strncasecmp(a, b, n);
}

char* KubStringCpy(char* dst, const char* src) {
    if (dst == nullptr) return nullptr;
    if (src == nullptr) {
        dst[0] = '\0';
        return dst;
    }
    // dst needs strlen(src) + 1 bytes and must not overlap src; nothing here checks the room.
    return std::strcpy(dst, src);
}

char* KubStringNCpy(char* dst, const char* src, size_t n) {
    if (dst == nullptr) return nullptr;
    if (src == nullptr) {
        // A zero-sized area has no room even for the terminator.
        if (n > 0) dst[0] = '\0';
        return dst;
    }
    // A shorter src is padded with NULs up to n: "ab" with n 5 writes two letters and three NULs,
    // while "abcde" fills all five bytes unterminated.
    return std::strncpy(dst, src, n);
}

char* KubStringCat(char* dst, const char* src) {
    if (dst == nullptr) return nullptr;
    return src == nullptr ? dst : std::strcat(dst, src);
}

char* KubStringNCat(char* dst, const char* src, size_t n) {
    if (dst == nullptr) return nullptr;
    // n limits the bytes taken from src, not the size of dst: appending "wxyz" to "ab" with n 3
    // gives "abwxy" and needs six bytes.
    return src == nullptr ? dst : std::strncat(dst, src, n);
}

char* KubStringDup(const char* s) {
    if (s == nullptr) return nullptr;
    // Counting the terminator keeps size above 0, so an empty string gets a real block and not
    // KubMemoryMalloc's NULL for size 0.
    const size_t size = std::strlen(s) + 1;
    auto* copy = static_cast<char*>(KubMemoryMalloc(size));
    if (copy != nullptr) std::memcpy(copy, s, size);
    return copy;
}

size_t KubStringLen(const char* s) { return s == nullptr ? 0 : std::strlen(s); }

char* KubStringChr(const char* s, int c) {
    // The result points into s, and the cast does not make read-only text writable. Searching for
    // 0 finds the terminator.
    return s == nullptr ? nullptr : const_cast<char*>(std::strchr(s, c));
}

char* KubStringRChr(const char* s, int c) {
    return s == nullptr ? nullptr : const_cast<char*>(std::strrchr(s, c));
}

char* KubStringStr(const char* s, const char* pattern) {
    return s == nullptr || pattern == nullptr ? nullptr : const_cast<char*>(std::strstr(s, pattern));
}

char* KubStringStrpbrk(const char* s, const char* set) {
    return s == nullptr || set == nullptr ? nullptr : const_cast<char*>(std::strpbrk(s, set));
}

int64_t KubStringStrcspn(const char* s, const char* set) {
    if (s == nullptr) return -1;
    // A NULL set stops nowhere, like a set with no match; "ab,c" with "," gives 2.
    return static_cast<int64_t>(set == nullptr ? std::strlen(s) : std::strcspn(s, set));
}

int64_t KubStringStrspn(const char* s, const char* set) {
    if (s == nullptr) return -1;
    return set == nullptr ? 0 : static_cast<int64_t>(std::strspn(s, set));
}

int KubStringSprintf(char* buffer, size_t size, const char* format, ...) {
    if (buffer == nullptr || format == nullptr) return -1;
    va_list ap;
    va_start(ap, format);
    // A result of size or more means the text was cut: "hello" into 4 bytes stores "hel" and
    // returns 5.
    const int n = std::vsnprintf(buffer, size, format, ap);
    va_end(ap);
    return n;
}
