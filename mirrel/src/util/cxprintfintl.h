// Shared pieces of the printf engine's source files; not for outside callers.
#pragma once

#include <type_traits>

#include "cxprintf.h"

// How an argument type is read and which conversions may use it.
enum class CxArgRead { None, Int32, UInt32, Int64, UInt64, Double, LongDouble, Pointer };

// The read class of a type code (None for 0 and unknown codes).
CxArgRead cxPrintfArgReadOf(int type);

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
