// Floating conversions of the printf engine (e E f F g G). Digits come from
// the extended-precision ecvt (at most 19 significant digits); positions past
// them print as 0, and fixed notation rounds at the precision on that digit
// string.
#include <langinfo.h>

#include <array>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cxprintfintl.h"
#include "pov_printshared.h"

namespace {

constexpr int kMaxDigits = 19;

// Significant digits and the decimal point position of a magnitude.
struct Digits {
    char d[kMaxDigits + 2];  // one spare for a carry out of the first digit
    int count;
    int decpt;
};

using Wide = unsigned __int128;

// The wanted correctly rounded significant digits (to nearest, ties to
// even) of value = mantissa × 2^exponent, worked out exactly in 128-bit
// integers, into text with decpt the position of the decimal point. False
// for a value outside the range where the arithmetic fits; the caller then
// takes the standard library's converter, which gives the same digits.
bool exactDigits(uint64_t mantissa, int exponent, int wanted, char* text, int* decpt) {
    // A first guess of the decimal exponent from the binary one, mended below.
    const int bits = 64 - __builtin_clzll(mantissa);
    int e10 = static_cast<int>(((bits - 1 + exponent) * 78913LL) >> 18);  // floor((b - 1 + e) * log10(2)), or one less
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int s = wanted - 1 - e10;  // value × 10^s has wanted digits
        if (s > 19 || s < -19 || exponent > 60 || exponent < -120) return false;
        // value × 10^s = numerator / denominator, both below 2^126.
        Wide numerator = mantissa;
        Wide denominator = 1;
        if (exponent >= 0) {
            numerator <<= exponent;
        } else {
            denominator <<= -exponent;
        }
        if (s >= 0) {
            if (bits + exponent + 64 > 126 && exponent >= 0) return false;
            numerator *= cxPrintfPow10[s];
        } else {
            if (-exponent + 64 > 126 && exponent < 0) return false;
            denominator *= cxPrintfPow10[-s];
        }
        // A denominator that is a power of two (no negative power of ten)
        // divides by shifting: a 128-bit division is a slow library call.
        const bool shifts = s >= 0 && exponent < 0;
        const Wide truncated = shifts ? numerator >> -exponent : numerator / denominator;
        const Wide rest = shifts ? numerator & (denominator - 1) : numerator % denominator;
        if (truncated >= cxPrintfPow10[wanted]) {
            ++e10;  // one digit too many: the guess was low
            continue;
        }
        if (truncated < cxPrintfPow10[wanted - 1]) {
            --e10;
            continue;
        }
        uint64_t q = static_cast<uint64_t>(truncated);
        const Wide twice = rest * 2;
        if (twice > denominator || (twice == denominator && (q & 1) != 0)) ++q;
        if (q == cxPrintfPow10[wanted]) {  // rounded up to a power of ten
            q = cxPrintfPow10[wanted - 1];
            ++e10;
        }
        cxPrintfWriteDigits(q, wanted, text);
        text[wanted] = '\0';
        *decpt = e10 + 1;
        return true;
    }
    return false;
}

// Correctly rounded digits of a value that a double holds exactly, the same
// that qecvt_r gives: worked out exactly where the numbers fit 128 bits,
// else by the standard library's exact double converter ("d.ddde+x" becomes
// the digits and decpt = x + 1).
bool doubleDigits(long double magnitude, int wanted, char* text, int* decpt) {
    const double value = std::fabs(static_cast<double>(magnitude));  // -0.0 has no sign here
    if (static_cast<long double>(value) != std::fabs(magnitude)) return false;
    if (value != 0) {
        int exponent = 0;
        const double fraction = std::frexp(value, &exponent);  // value = fraction × 2^exponent
        const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
        if (exactDigits(mantissa, exponent - 53, wanted, text, decpt)) return true;
    }
    char out[64];
    const auto r = std::to_chars(out, out + sizeof out, value, std::chars_format::scientific, wanted - 1);
    if (r.ec != std::errc()) return false;
    int n = 0;
    const char* p = out;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.') text[n++] = *p;
    text[n] = '\0';
    if (r.ptr - p < 3) return false;
    int exponent = 0;
    if (std::from_chars(p + 2, r.ptr, exponent).ec != std::errc()) return false;
    *decpt = (p[1] == '-' ? -exponent : exponent) + 1;
    return true;
}

Digits significant(long double magnitude, int wanted) {
    Digits out{};
    char text[64];
    int decpt = 0;
    int sign = 0;
    if (!doubleDigits(magnitude, wanted, text, &decpt) &&
        qecvt_r(magnitude, wanted, &decpt, &sign, text, sizeof text) != 0)
        text[0] = '\0';
    // Short answers are padded with zeros, so every wanted digit is there.
    const size_t got = strnlen(text, static_cast<size_t>(wanted));
    std::memset(out.d, '0', static_cast<size_t>(wanted));
    std::memcpy(out.d, text, got);
    out.count = wanted;
    out.decpt = decpt;
    return out;
}

// Adds one unit at the last of the first n digits; true when the carry runs
// out of the first digit (the digits are then all 0).
bool roundUp(char* d, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if (d[i] != '9') {
            ++d[i];
            return false;
        }
        d[i] = '0';
    }
    return true;
}

// A number split into the parts that are printed: integer digits (a digit
// run followed by zeros), fraction (leading zeros, a digit run, zeros) and
// an exponent text.
struct Parts {
    char intDigits[kMaxDigits + 2];
    int intCount;
    int intZeros;
    int fracLead;
    const char* frac;
    int fracCount;
    int fracZeros;
    char exponent[16];
};

int64_t fractionLength(const Parts& p) { return int64_t{p.fracLead} + p.fracCount + p.fracZeros; }

// f and F: the fraction cut at the precision and rounded on the next digit.
void fixed(Digits& g, int precision, Parts& p) {
    if (g.decpt >= kMaxDigits) {
        std::memcpy(p.intDigits, g.d, kMaxDigits);
        p.intCount = kMaxDigits;
        p.intZeros = g.decpt - kMaxDigits;
        p.fracZeros = precision;
        return;
    }
    if (g.decpt >= 1) {
        const int available = kMaxDigits - g.decpt;
        int shown = available;
        bool carry = false;
        if (precision < available) {
            shown = precision;
            if (g.d[g.decpt + precision] >= '5') carry = roundUp(g.d, g.decpt + precision);
        }
        int at = 0;
        if (carry) p.intDigits[at++] = '1';
        std::memcpy(p.intDigits + at, g.d, static_cast<size_t>(g.decpt));
        p.intCount = at + g.decpt;
        p.frac = g.d + g.decpt;
        p.fracCount = shown;
        p.fracZeros = precision - shown;
        return;
    }
    // decpt <= 0: 0, then -decpt zeros (at most precision), then digits.
    p.intDigits[0] = '0';
    p.intCount = 1;
    const int lead = -g.decpt < precision ? -g.decpt : precision;
    const int wanted = precision - lead;
    const int shown = wanted < kMaxDigits ? wanted : kMaxDigits;
    bool carry = false;
    if (wanted < kMaxDigits && (wanted > 0 || -g.decpt == precision))
        carry = g.d[shown] >= '5' && roundUp(g.d, shown);
    p.fracLead = lead;
    p.frac = g.d;
    p.fracCount = shown;
    p.fracZeros = wanted - shown;
    if (carry) {
        if (lead > 0) {
            // The last leading zero becomes the 1; the rounded digits are 0s.
            p.fracLead = lead - 1;
            std::memmove(g.d + 1, g.d, static_cast<size_t>(shown));
            g.d[0] = '1';
            p.fracCount = shown + 1;
        } else {
            p.intDigits[0] = '1';
        }
    }
}

// f and F from the integer nearest the value times 10^precision, its
// digits written into text (which the parts then point into).
void fixedOf(uint64_t rounded, int precision, char* text, Parts& p) {
    int count = 0;
    while (count < kMaxDigits && rounded >= cxPrintfPow10[static_cast<size_t>(count)]) ++count;
    cxPrintfWriteDigits(rounded, count, text);
    if (count > precision) {
        p.intCount = count - precision;
        std::memcpy(p.intDigits, text, static_cast<size_t>(p.intCount));
        p.frac = text + p.intCount;
        p.fracCount = precision;
        return;
    }
    p.intDigits[0] = '0';
    p.intCount = 1;
    p.fracLead = precision - count;
    p.frac = text;
    p.fracCount = count;
}

// Exponent text: the letter, its sign and at least two digits.
void exponentText(char letter, int exponent, char* out) {
    const int magnitude = exponent < 0 ? -exponent : exponent;
    std::snprintf(out, 16, "%c%c%02d", letter, exponent < 0 ? '-' : '+', magnitude);
}

// One digit, the point and the fraction digits, then the exponent.
void exponential(const Digits& g, bool isZero, int fractionDigits, char letter, Parts& p) {
    p.intDigits[0] = g.count > 0 ? g.d[0] : '0';
    p.intCount = 1;
    const int available = g.count > 1 ? g.count - 1 : 0;
    p.frac = g.d + 1;
    p.fracCount = available < fractionDigits ? available : fractionDigits;
    p.fracZeros = fractionDigits - p.fracCount;
    exponentText(letter, isZero ? 0 : g.decpt - 1, p.exponent);
}

// g and G: P significant digits in the style that suits the exponent.
void general(const Digits& g, bool isZero, int significantDigits, bool keepZeros, char letter,
             Parts& p) {
    const int exponent = isZero ? 0 : g.decpt - 1;
    const int P = significantDigits;
    if (exponent < -4 || exponent >= P) {
        exponential(g, isZero, P - 1, letter, p);
    } else if (exponent >= 0) {
        const int intLength = exponent + 1;
        const int fromDigits = intLength < g.count ? intLength : g.count;
        std::memcpy(p.intDigits, g.d, static_cast<size_t>(fromDigits));
        p.intCount = fromDigits;
        p.intZeros = intLength - fromDigits;
        p.frac = g.d + fromDigits;
        p.fracCount = g.count - fromDigits;
        p.fracZeros = (P - intLength) - p.fracCount;
    } else {
        p.intDigits[0] = '0';
        p.intCount = 1;
        p.fracLead = -exponent - 1;
        p.frac = g.d;
        p.fracCount = g.count;
        p.fracZeros = P - g.count;
    }
    if (keepZeros) return;
    p.fracZeros = 0;
    while (p.fracCount > 0 && p.frac[p.fracCount - 1] == '0') --p.fracCount;
    if (p.fracCount == 0) p.fracLead = 0;
}

// Sign, padding and the parts, in the order the flags ask for.
int emitParts(CxStringBuff* buff, const CxPrintfField& field, const char* sign, const Parts& p,
              bool group, bool hash) {
    const CxPrintfGrouping grouping = cxPrintfLocaleGrouping(group);
    // The locale's decimal point, as localeconv gives it.
    const char* point = nl_langinfo(RADIXCHAR);
    if (point == nullptr || point[0] == '\0') point = ".";
    const bool showPoint = fractionLength(p) > 0 || hash;
    const size_t signLength = std::strlen(sign);
    const size_t pointLength = showPoint ? std::strlen(point) : 0;
    const size_t exponentLength = std::strlen(p.exponent);
    const int64_t length = static_cast<int64_t>(signLength) +
                           cxPrintfGroupedLength(grouping, int64_t{p.intCount} + p.intZeros) +
                           static_cast<int64_t>(pointLength) + fractionLength(p) +
                           static_cast<int64_t>(exponentLength);
    const int64_t pad = field.width > length ? field.width - length : 0;
    const bool left = (field.flags & CX_PRINTF_FLAG_MINUS) != 0;
    const bool zeroPad = !left && (field.flags & CX_PRINTF_FLAG_ZERO) != 0;
    if (length + pad > INT_MAX) return 0;
    const int blanksBefore = !left && !zeroPad ? static_cast<int>(pad) : 0;
    const bool sound = p.intCount >= 0 && p.intZeros >= 0 && p.fracLead >= 0 && p.fracCount >= 0 && p.fracZeros >= 0;
    if (grouping.separator == nullptr && sound && cxStringBuffHasCapacity(buff, static_cast<int>(length + pad))) {
        // Written in place in one go, the room being there.
        char* out = buff->data + buff->length;
        const auto fill = [&out](char ch, int64_t n) {
            std::memset(out, ch, static_cast<size_t>(n));
            out += n;
        };
        const auto put = [&out](const char* text, size_t n) {
            if (n > 0) std::memcpy(out, text, n);
            out += n;
        };
        fill(' ', blanksBefore);
        put(sign, signLength);
        fill('0', zeroPad ? pad : 0);
        put(p.intDigits, static_cast<size_t>(p.intCount));
        fill('0', p.intZeros);
        put(point, pointLength);
        fill('0', p.fracLead);
        put(p.frac, static_cast<size_t>(p.fracCount));
        fill('0', p.fracZeros);
        put(p.exponent, exponentLength);
        fill(' ', left ? pad : 0);
        buff->length += static_cast<int>(length + pad);
        buff->data[buff->length] = '\0';
        return 1;
    }
    return cxStringBuffAppendFill(buff, ' ', blanksBefore) && CxStringBuffAppendStr(buff, sign) &&
           cxStringBuffAppendFill(buff, '0', zeroPad ? static_cast<int>(pad) : 0) &&
           cxPrintfDoThousandSep(buff, grouping, p.intDigits, p.intCount, p.intZeros) &&
           (!showPoint || CxStringBuffAppendStr(buff, point)) &&
           cxStringBuffAppendFill(buff, '0', p.fracLead) &&
           cxStringBuffAppendBytes(buff, p.frac, p.fracCount) &&
           cxStringBuffAppendFill(buff, '0', p.fracZeros) && CxStringBuffAppendStr(buff, p.exponent) &&
           cxStringBuffAppendFill(buff, ' ', left ? static_cast<int>(pad) : 0);
}

// Infinities and NaNs as inf and nan (upper case for F E G), blank-padded.
int emitNonFinite(CxStringBuff* buff, const CxPrintfField& field, const char* sign, bool nan) {
    const bool upper = field.conversion == 'F' || field.conversion == 'E' || field.conversion == 'G';
    const char* word = nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    char text[8];
    std::snprintf(text, sizeof text, "%s%s", sign, word);
    CxPrintfField blank = field;
    blank.flags &= ~CX_PRINTF_FLAG_ZERO;
    return cxPrintfEmitUChars(buff, blank, text, std::strlen(text));
}

}  // namespace

int cxPrintfEmitDouble(CxStringBuff* buff, const CxPrintfField& field, long double value) {
    const int flags = field.flags;
    const bool negative = value < 0;
    const char* sign = negative                         ? "-"
                       : (flags & CX_PRINTF_FLAG_PLUS)  ? "+"
                       : (flags & CX_PRINTF_FLAG_BLANK) ? " "
                                                        : "";
    const long double magnitude = negative ? -value : value;
    const char conv = field.conversion;
    if (conv == 'a' || conv == 'A') {
        // No hexadecimal digits: the sign and padding, then the error.
        Parts none{};
        emitParts(buff, field, sign, none, false, false);
        return 0;
    }
    if (std::isnan(magnitude) || std::isinf(magnitude))
        return emitNonFinite(buff, field, sign, std::isnan(magnitude));

    const bool hash = (flags & CX_PRINTF_FLAG_HASH) != 0;
    const bool group = (flags & CX_PRINTF_FLAG_GROUP) != 0;
    const int precision = field.precision >= 0 ? field.precision : 6;
    const bool isZero = magnitude == 0;
    Parts parts{};
    switch (conv) {
    case 'f':
    case 'F': {
        uint64_t rounded = 0;
        char text[kMaxDigits + 1];
        Digits g;
        if (pov_detail::fixedRounded(magnitude, precision, &rounded)) {
            fixedOf(rounded, precision, text, parts);
        } else {
            g = significant(magnitude, kMaxDigits);
            fixed(g, precision, parts);
        }
        return emitParts(buff, field, sign, parts, group && conv == 'f', hash);
    }
    case 'e':
    case 'E': {
        const int wanted = precision + 1 < kMaxDigits ? precision + 1 : kMaxDigits;
        const Digits g = significant(magnitude, wanted);
        exponential(g, isZero, precision, conv, parts);
        return emitParts(buff, field, sign, parts, false, hash);
    }
    default: {  // g and G
        const int P = precision == 0 ? 1 : precision;
        const Digits g = significant(magnitude, P < kMaxDigits ? P : kMaxDigits);
        general(g, isZero, P, hash, conv == 'g' ? 'e' : 'E', parts);
        return emitParts(buff, field, sign, parts, group, hash);
    }
    }
}
