// Shared pieces of the printf engine's source files; not for outside callers.
#pragma once

#include "cxprintf.h"

// How an argument type is read and which conversions may use it.
enum class CxArgRead { None, Int32, UInt32, Int64, UInt64, Double, LongDouble, Pointer };

// The read class of a type code (None for 0 and unknown codes).
CxArgRead cxPrintfArgReadOf(int type);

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
