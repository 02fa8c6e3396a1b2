// Pieces shared by the printf engines (i18n's and the toolkit's).
//
// Fixed-point rounding: both print %f from the first 19 significant digits
// of a value, rounded half-up at the precision. Where those digits cannot
// sway the result, the result is the integer nearest the value times
// 10^prec, which is found here exactly and far faster than the digits
// themselves.
#pragma once

#include <cfenv>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <string.h>

namespace pov_detail {

// The integer nearest v × 10^prec into *rounded, when the product, worked
// out exactly, is below 2^53 and its fraction lies more than a hundredth
// away from one half. The 19 digits are within 0.006 units of the product
// there (the digits of v correctly rounded, or of v scaled by exact powers
// of ten in one rounded step, as qecvt_r does), so rounding them at the
// precision comes to the same integer. False elsewhere: ties and near-ties,
// values from 10^16 up or below 10^-27, zero, precisions from 19 up and
// rounding modes other than to nearest take the engines' own way.
inline bool fixedRounded(long double v, int prec, uint64_t* rounded) {
    static_assert(LDBL_MANT_DIG == 64, "x87 extended precision expected");
    constexpr uint64_t kPow10[19] = {1,
                                     10,
                                     100,
                                     1000,
                                     10000,
                                     100000,
                                     1000000,
                                     10000000,
                                     100000000,
                                     1000000000,
                                     10000000000,
                                     100000000000,
                                     1000000000000,
                                     10000000000000,
                                     100000000000000,
                                     1000000000000000,
                                     10000000000000000,
                                     100000000000000000,
                                     1000000000000000000};
    if (prec < 0 || prec >= 19 || !(v >= 1.0e-27L) || !(v < 1.0e16L) || fegetround() != FE_TONEAREST) return false;
    // v = mantissa × 2^-shift: the x87 format keeps its 64-bit mantissa
    // whole, the leading bit included.
    uint64_t mantissa = 0;
    uint16_t biased = 0;
    std::memcpy(&mantissa, &v, sizeof mantissa);
    std::memcpy(&biased, reinterpret_cast<const char*>(&v) + sizeof mantissa, sizeof biased);
    const int shift = 16383 + 63 - int(biased & 0x7fff);
    if (!(mantissa >> 63) || shift <= 0 || shift > 120) return false;
    using U128 = unsigned __int128;
    const U128 product = static_cast<U128>(mantissa) * kPow10[prec];
    const U128 unit = static_cast<U128>(1) << shift;
    const U128 whole = product >> shift;
    const U128 rest = product & (unit - 1);
    if (whole >= (static_cast<U128>(1) << 53)) return false;
    if (rest * 100 >= unit * 49 && rest * 100 <= unit * 51) return false;
    *rounded = uint64_t(whole) + (rest * 2 > unit ? 1 : 0);
    return true;
}

// The first '%' or the terminating NUL from s on. The text between two
// conversions is mostly a few bytes: those are looked at here, a longer run
// by strchrnul.
inline const char* nextPercent(const char* s) {
    for (int i = 0; i < 8; ++i, ++s)
        if (*s == '%' || *s == '\0') return s;
    return strchrnul(s, '%');
}

}  // namespace pov_detail
