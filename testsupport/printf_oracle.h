// Expected fixed-point output of the printf engines, from glibc's digits:
// both engines print %f as the first 19 significant digits of the value,
// rounded half-up at the precision, and zeros past them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qamtest {

// 19 significant digits of a non-negative value; value = 0.digits × 10^decpt.
struct SignificantDigits {
    std::string digits;
    int decpt;
};

// The digits qecvt_r gives (the value scaled by powers of ten first).
inline SignificantDigits qecvtDigits(long double v) {
    char d[64];
    int decpt = 0, sign = 0;
    if (qecvt_r(v, 19, &decpt, &sign, d, sizeof d) != 0) d[0] = '\0';
    std::string digits(d, std::min(std::strlen(d), size_t(19)));
    digits.resize(19, '0');
    return {digits, v == 0 ? 1 : decpt};
}

// The correctly rounded digits, as glibc's "%.18Le" shows them.
inline SignificantDigits roundedDigits(long double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.18Le", v);
    std::string digits = std::string(1, text[0]) + std::string(text + 2, 18);
    return {digits, v == 0 ? 1 : std::atoi(std::strchr(text, 'e') + 1) + 1};
}

// The fixed-point text with prec fraction digits of those digits.
inline std::string fixedFromDigits(SignificantDigits g, bool zero, int prec) {
    std::string& digits = g.digits;
    const long keep = long(g.decpt) + prec;
    if (!zero && keep < 19) {
        bool up = keep >= 0 && digits[size_t(keep)] >= '5';
        digits.resize(size_t(std::max(keep, 0L)));
        for (size_t i = digits.size(); up && i-- > 0;) {
            if (digits[i] == '9') {
                digits[i] = '0';
            } else {
                ++digits[i];
                up = false;
            }
        }
        if (up) {
            digits.insert(0, "1");
            ++g.decpt;
        }
    }
    std::string text = g.decpt > 0 ? digits.substr(0, size_t(g.decpt)) : "0";
    if (g.decpt > 0) text.resize(size_t(g.decpt), '0');
    if (prec > 0) text += '.';
    for (long at = g.decpt; at < long(g.decpt) + prec; ++at)
        text += at >= 0 && at < long(digits.size()) ? digits[size_t(at)] : '0';
    return text;
}

// Non-negative values for fixed notation: random doubles, decimal fractions
// (ties at some precision) and their neighbours, dyadic values, full long
// doubles and halves.
inline std::vector<long double> fixedNotationValues(uint64_t seed, int count) {
    std::mt19937_64 random(seed);
    std::vector<long double> values;
    for (int i = 0; i < count; ++i) {
        const uint64_t bits = random();
        switch (i % 5) {
        case 0: {
            double d;
            std::memcpy(&d, &bits, sizeof d);
            if (std::isfinite(d)) values.push_back(std::fabs(d));
            break;
        }
        case 1: {
            const double d = double(bits % 10000000) / std::pow(10.0, double((bits >> 60) % 8));
            const int step = int((bits >> 40) % 3) - 1;
            values.push_back(step == 0 ? d : std::nextafter(d, step < 0 ? 0.0 : HUGE_VAL));
            break;
        }
        case 2: values.push_back(std::ldexp(static_cast<long double>(bits % 100000), -int((bits >> 32) % 40))); break;
        case 3:
            values.push_back(std::ldexp(static_cast<long double>(bits | (uint64_t(1) << 63)), -int((bits >> 3) % 150)));
            break;
        default: values.push_back(static_cast<long double>(bits % 1000000) + 0.5L); break;
        }
    }
    return values;
}

}  // namespace qamtest
