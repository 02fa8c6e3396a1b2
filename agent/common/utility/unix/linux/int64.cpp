#include "agent/common/utility/unix/linux/int64.h"

#include <charconv>
#include <climits>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The part every reader shares: white space, one optional sign, the digits.
// The magnitude is accumulated modulo 2^64 (unsigned, so it never overflows
// as a signed value would); overflow says whether it wrapped.
struct Scan {
    bool negative = false;
    bool sawDigit = false;
    bool overflow = false;
    uint64_t magnitude = 0;
    const char* end = nullptr;  // first byte after the digits (or where they should be)
};

Scan scanDecimal(const char* text) {
    Scan s;
    const char* p = text;
    while (isBlank(*p)) ++p;
    if (*p == '+' || *p == '-') s.negative = *p++ == '-';
    for (; isDigit(*p); ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (s.magnitude > (UINT64_MAX - digit) / 10) s.overflow = true;
        s.magnitude = s.magnitude * 10 + digit;
        s.sawDigit = true;
    }
    s.end = p;
    return s;
}

int validity(const char* text, bool nonZero) { return nonZero || (text != nullptr && text[0] == '0') ? 1 : -1; }

template <class T>
char* writeDecimal(char* out, T value) {
    // 20 digits and a sign always fit the caller's ZOR_INT64_TEXT_SIZE bytes.
    char* end = std::to_chars(out, out + ZOR_INT64_TEXT_SIZE - 1, value).ptr;
    *end = '\0';
    return end;
}

}  // namespace

int stringToInt(const char* text, int* value) {
    int result = 0;
    if (text != nullptr) {
        const Scan s = scanDecimal(text);
        // atoi leaves a value beyond int undefined; it is held to the range so
        // that an out-of-range number can never pass for a small one.
        const uint64_t limit = s.negative ? uint64_t{INT_MAX} + 1 : uint64_t{INT_MAX};
        if (s.overflow || s.magnitude > limit) {
            result = s.negative ? INT_MIN : INT_MAX;
        } else {
            result = s.negative ? static_cast<int>(-static_cast<int64_t>(s.magnitude)) : static_cast<int>(s.magnitude);
        }
    }
    if (value != nullptr) *value = result;
    return validity(text, result != 0);
}

int intToString(char* out, int value) {
    if (out == nullptr) return 0;
    char* end = std::to_chars(out, out + ZOR_INT_TEXT_SIZE - 1, value).ptr;
    *end = '\0';
    return 1;
}

ZorInt64 aToZorInt64(const char* text) {
    if (text == nullptr) return 0;
    const Scan s = scanDecimal(text);
    if (!s.sawDigit) return 0;
    for (const char* p = s.end; *p != '\0'; ++p) {
        if (!isBlank(*p)) return 0;
    }
    // Two's-complement negation in unsigned arithmetic, then the same bits as
    // a signed value: wraps as documented, with no signed overflow.
    const uint64_t bits = s.negative ? ~s.magnitude + 1 : s.magnitude;
    return static_cast<ZorInt64>(bits);
}

int stringToZorInt64(const char* text, ZorInt64* value) {
    const ZorInt64 v = aToZorInt64(text);
    if (value != nullptr) *value = v;
    return validity(text, v != 0);
}

char* zorInt64toA(char* out, ZorInt64 value) { return out == nullptr ? nullptr : writeDecimal(out, value); }

char* zorUInt64toA(char* out, ZorUInt64 value) { return out == nullptr ? nullptr : writeDecimal(out, value); }

int zorInt64ToString(char* out, ZorInt64 value) { return zorInt64toA(out, value) != nullptr ? 1 : 0; }

int zorUInt64ToString(char* out, ZorUInt64 value) { return zorUInt64toA(out, value) != nullptr ? 1 : 0; }

uint32_t normalizeUInt64(ZorUInt64* value) {
    if (value == nullptr) return 0;
    *value &= ~(uint64_t{1} << 63);
    return static_cast<uint32_t>(*value >> 32);
}
