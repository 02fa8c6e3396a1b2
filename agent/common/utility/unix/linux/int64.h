// Decimal text of int and 64-bit values, in both directions. The readers
// never fail: text that is not a number reads as 0, and a validity flag
// (1 valid, -1 not) tells the caller. A value is valid when it is not 0 or
// the text begins with "0", so "0" and "007" are valid and "", "abc", " 0",
// "+0" and "-0" are not.
#pragma once

#include <cstdint>

typedef int64_t ZorInt64;
typedef uint64_t ZorUInt64;

// Bytes a caller's buffer needs for any 64-bit text (20 characters and a NUL).
inline constexpr int ZOR_INT64_TEXT_SIZE = 21;
// Bytes a caller's buffer needs for any int text.
inline constexpr int ZOR_INT_TEXT_SIZE = 12;

// Stores the leading decimal number of text as atoi reads it (leading white
// space, an optional sign, the digits; the rest ignored), held to the int
// range when it does not fit. 1 valid, -1 not (a null text stores 0).
int stringToInt(const char* text, int* value);
// Writes value as "%d" into out (ZOR_INT_TEXT_SIZE bytes); 1, 0 for a null out.
int intToString(char* out, int value);

// The value of a whole decimal text: optional white space, one optional sign
// directly before the digits, the digits, optional white space. Anything else
// reads as 0; a magnitude beyond 64 bits wraps modulo 2^64.
ZorInt64 aToZorInt64(const char* text);
// Stores aToZorInt64(text); 1 valid, -1 not.
int stringToZorInt64(const char* text, ZorInt64* value);

// Writes the decimal text of value and a NUL into out (ZOR_INT64_TEXT_SIZE
// bytes); returns the address of that NUL, so that calls can be chained.
char* zorInt64toA(char* out, ZorInt64 value);
char* zorUInt64toA(char* out, ZorUInt64 value);
// The same conversions; 1, or 0 for a null out.
int zorInt64ToString(char* out, ZorInt64 value);
int zorUInt64ToString(char* out, ZorUInt64 value);

// Clears bit 63 of *value in place (so it reads as a non-negative signed
// value); returns the new upper 32 bits.
uint32_t normalizeUInt64(ZorUInt64* value);
