// Shared pieces of the printf engine's source files; not for outside callers.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "cxprintf.h"

// How an argument type is read and which conversions may use it.
enum class CxArgRead { None, Int32, UInt32, Int64, UInt64, Double, LongDouble, Pointer };

// The read class of a type code (None for 0 and unknown codes). Inline:
// every conversion asks it twice, once to read and once to emit.
inline CxArgRead cxPrintfArgReadOf(int type) {
    switch (type) {
    case 10: case 11: case 40: return CxArgRead::Int32;
    case 20: case 21: case 41: case 42: return CxArgRead::UInt32;
    case 12: case 13: case 14: case 80: case 90: return CxArgRead::Int64;
    case 22: case 23: case 24: case 81: return CxArgRead::UInt64;
    case 30: return CxArgRead::Double;
    case 31: return CxArgRead::LongDouble;
    case 50: case 60: case 61: case 62: case 63: case 70: case 71: return CxArgRead::Pointer;
    default: return CxArgRead::None;
    }
}

// Stores the values of the argument positions a format typed (count of
// them from args); false fails the call before anything is emitted.
using CxPrintfFill = bool (*)(void* context, CxPrintfArg* args, int64_t count);

// What CxPrintfProcessFmts, filling the arguments and cxPrintfEmitAll do in
// turn, with the lists on the stack for the usual format: parses format,
// lets fill store the argument values and emits into buff. Bytes appended;
// *error is set when parsing or filling fails (nothing is appended then) or
// when emitting stops early.
int cxPrintfRun(pov_cs_t* codeSet, CxStringBuff* buff, const char* format, CxPrintfFill fill, void* context,
                char* error);

// The same with any callable fill(args, count).
template <class Fill>
int cxPrintfRun(pov_cs_t* codeSet, CxStringBuff* buff, const char* format, Fill&& fill, char* error) {
    using F = std::remove_reference_t<Fill>;
    return cxPrintfRun(
        codeSet, buff, format,
        [](void* context, CxPrintfArg* args, int64_t count) { return (*static_cast<F*>(context))(args, count); },
        &fill, error);
}

// Emits count items in order with the argument values; bytes appended.
// Sets *error when it stops early.
int cxPrintfEmitItems(pov_cs_t* codeSet, CxStringBuff* buff, const CxPrintfItem* items, int64_t count,
                      const CxPrintfArg* args, int64_t argCount, char* error);

// 10 to the power of each index.
inline constexpr auto cxPrintfPow10 = [] {
    std::array<uint64_t, 20> powers{1};
    for (size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
    return powers;
}();

// Writes the count lowest decimal digits of q into text, most significant
// first; two at a time, the two halves of a long number side by side, so
// that the divisions do not wait on one another.
inline constexpr char cxPrintfDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
inline void cxPrintfWriteDigits(uint64_t q, int count, char* text) {
    const auto pairs = [](uint64_t v, int n, char* out) {
        for (int i = n; i >= 2; i -= 2) {
            const unsigned pair = static_cast<unsigned>(v % 100) * 2;
            v /= 100;
            out[i - 1] = cxPrintfDigitPairs[pair + 1];
            out[i - 2] = cxPrintfDigitPairs[pair];
        }
        if (n % 2 != 0) out[0] = static_cast<char>('0' + v % 10);
    };
    if (count > 10) {
        const int high = count - 10;
        pairs(q / cxPrintfPow10[10], high, text);
        pairs(q % cxPrintfPow10[10], 10, text + high);
    } else {
        pairs(q, count, text);
    }
}

// A conversion's resolved field: width -1 none; precision -1 unset.
struct CxPrintfField {
    int flags;
    int width;
    int precision;
    int lengthModifier;
    char conversion;
};

// Emitters: 1 done, 0 error (the item stops emitting).
int cxPrintfEmitInteger(CxStringBuff* buff, const CxPrintfField& field, int64_t value);
int cxPrintfEmitDouble(CxStringBuff* buff, const CxPrintfField& field, long double value);
int cxPrintfEmitUChars(CxStringBuff* buff, const CxPrintfField& field, const char* text,
                       size_t length);
int cxPrintfEmitWChars(pov_cs_t* codeSet, CxStringBuff* buff, const CxPrintfField& field,
                       const CxPrintfArg& arg);

// Appends digits [digits, digits + count) followed by zeros zeros, with the
// locale's thousands separator when grouping; the length it appends is
// cxPrintfGroupedLength of the same digit count.
struct CxPrintfGrouping {
    const char* separator;  // NULL: no grouping
    size_t separatorLength;
    const char* sizes;      // the locale's grouping string
};
CxPrintfGrouping cxPrintfLocaleGrouping(bool wanted);
int64_t cxPrintfGroupedLength(const CxPrintfGrouping& grouping, int64_t digitCount);
int cxPrintfDoThousandSep(CxStringBuff* buff, const CxPrintfGrouping& grouping,
                          const char* digits, int count, int zeros);

// Pads an emitted field of length bytes to width: blanks before (or after
// with '-'). Used by the text emitters.
int cxPrintfPadField(CxStringBuff* buff, const CxPrintfField& field, int start, int length);
