// The toolkit's printf engine. It works in three phases that callers may drive
// one by one: parse a format into items and argument types, collect the
// argument values, emit the items into a CxStringBuff.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "cxstringbuff.h"
#include "pov_cs.h"

// Flag bits of a conversion.
enum {
    CX_PRINTF_FLAG_MINUS = 0x01,
    CX_PRINTF_FLAG_ZERO = 0x02,
    CX_PRINTF_FLAG_PLUS = 0x04,
    CX_PRINTF_FLAG_BLANK = 0x08,
    CX_PRINTF_FLAG_HASH = 0x10,
    CX_PRINTF_FLAG_GROUP = 0x20,
};

// Length codes.
enum {
    CX_PRINTF_LEN_NONE = 0,
    CX_PRINTF_LEN_L = 10,
    CX_PRINTF_LEN_LL = 11,
    CX_PRINTF_LEN_LONGDOUBLE = 12,
    CX_PRINTF_LEN_H = 20,
    CX_PRINTF_LEN_HH = 21,
    CX_PRINTF_LEN_I64 = 30,
    CX_PRINTF_LEN_J = 40,
    CX_PRINTF_LEN_Q = 50,
    CX_PRINTF_LEN_T = 60,
    CX_PRINTF_LEN_Z = 70,
};

// Argument type codes (0: no conversion uses the position).
enum {
    CX_PRINTF_ARG_NONE = 0,
    CX_PRINTF_ARG_INT = 10,
    CX_PRINTF_ARG_SHORT = 11,
    CX_PRINTF_ARG_LONG = 12,  // long, as in C (64 bits)
    CX_PRINTF_ARG_LONGLONG = 13,
    CX_PRINTF_ARG_INTMAX = 14,
    CX_PRINTF_ARG_UINT = 20,
    CX_PRINTF_ARG_USHORT = 21,
    CX_PRINTF_ARG_ULONG = 22,  // unsigned long
    CX_PRINTF_ARG_ULONGLONG = 23,
    CX_PRINTF_ARG_UINTMAX = 24,
    CX_PRINTF_ARG_DOUBLE = 30,
    CX_PRINTF_ARG_LONGDOUBLE = 31,
    CX_PRINTF_ARG_CHAR = 40,
    CX_PRINTF_ARG_UCHAR = 41,
    CX_PRINTF_ARG_WCHAR = 42,
    CX_PRINTF_ARG_POINTER = 50,
    CX_PRINTF_ARG_INTPTR = 60,
    CX_PRINTF_ARG_SHORTPTR = 61,
    CX_PRINTF_ARG_LONGPTR = 62,
    CX_PRINTF_ARG_LONGLONGPTR = 63,
    CX_PRINTF_ARG_STRING = 70,
    CX_PRINTF_ARG_WSTRING = 71,
    CX_PRINTF_ARG_SIZE = 80,
    CX_PRINTF_ARG_USIZE = 81,
    CX_PRINTF_ARG_PTRDIFF = 90,
};

// Bounds that keep a hostile format from asking for unbounded memory.
constexpr int CX_PRINTF_MAX_ARGS = 4096;       // highest n in n$
constexpr int CX_PRINTF_MAX_WIDTH = 16384;     // widths and precisions

// One parsed piece of a format. A text item is the run [text, text +
// textLength) of the format; a conversion item uses the other fields.
struct CxPrintfItem {
    char isText;
    const char* text;
    size_t textLength;
    int argIndex;            // value position, -1 until parsed
    int argType;             // type code of the value
    int flags;
    int widthArgIndex;       // position of a '*' width, -1 when none
    int width;               // -1 when none
    int precisionArgIndex;   // position of a '*' precision, -1 when none
    int precision;           // -1 when none
    int lengthModifier;
    char conversion;         // '?' until parsed
};

// Parsed format; zero before use, freed with CxListDiscard on items.
struct CxPrintfFmtList {
    int nextArgIndex;
    char positional;
    CxPrintfItem* items;
    int64_t capacity;
    int64_t count;
};

// One argument value, wide enough for a long double.
union CxPrintfValue {
    int64_t i;
    long double d;
    const void* p;
};

struct CxPrintfArg {
    char type;
    CxPrintfValue value;
};

// Arguments by position; zero before use, freed with CxListDiscard on items.
struct CxPrintfArgList {
    CxPrintfArg* items;
    int64_t capacity;
    int64_t count;
};

// Formats the arguments and appends; bytes appended, 0 on any failure before
// emitting (then nothing is appended). codeSet is used by wide conversions.
// Length modifiers keep C's meaning (%ld reads a long); the caller passes
// the type its directive names. No format attribute: %S and %C take UCS-2
// and %p has no prefix, so the compiler's printf checks would misjudge
// callers.
int CxStringBuffPrintf(pov_cs_t* codeSet, CxStringBuff* buff, const char* format, ...);
int CxStringBuffPrintfV(pov_cs_t* codeSet, CxStringBuff* buff, const char* format, va_list args);
// The same with one value per argument position, in position order.
int CxStringBuffPrintfA(pov_cs_t* codeSet, CxStringBuff* buff, const char* format,
                        const CxPrintfValue* values);

// Parses the whole format; 1 on a format error or short memory, else 0.
char CxPrintfProcessFmts(const char* format, CxPrintfFmtList* fmtList, CxPrintfArgList* argList);
// Reads every argument by its type from args; sets *error on an unusable type.
void cxPrintfCollectArgs(va_list args, CxPrintfArgList* argList, char* error);
// Emits every item; bytes appended. Sets *error when it stops early.
int cxPrintfEmitAll(pov_cs_t* codeSet, CxStringBuff* buff, const CxPrintfFmtList* fmtList,
                    const CxPrintfArgList* argList, char* error);
// Frees both lists' arrays.
void cxPrintfDiscardLists(CxPrintfFmtList* fmtList, CxPrintfArgList* argList);
