// Format parsing of the printf engine: a format becomes a list of text and
// conversion items and a list of argument positions with their types.
#include <climits>
#include <cstring>

#include "cxplatform.h"
#include "cxprintfintl.h"

namespace {

constexpr int kFirstElements = 16;

// Grows a list to hold one more element (16 at first, then doubling).
template <typename T>
bool ensureRoom(T** items, int64_t* capacity, int64_t* count, int64_t needed) {
    if (*items == nullptr && needed < kFirstElements) needed = kFirstElements;
    void* raw = *items;
    const int64_t keep = *count;
    if (!CxListEnsureCapacity(&raw, capacity, count, needed, sizeof(T))) return false;
    *items = static_cast<T*>(raw);
    *count = keep;
    return true;
}

// Reads a decimal number that starts with 1-9; the value saturates at
// INT_MAX so that any bound check on it stays meaningful. 0 when there is
// no such number (nothing consumed).
int cxPrintfParseDigits(const char** p, int* value) {
    if (**p < '1' || **p > '9') return 0;
    int64_t n = 0;
    int digits = 0;
    for (; **p >= '0' && **p <= '9'; ++*p, ++digits) {
        n = n * 10 + (**p - '0');
        if (n > INT_MAX) n = INT_MAX;
    }
    *value = static_cast<int>(n);
    return digits;
}

// Reads "n$" when it is there; *index receives n - 1. Returns -1 for a
// position out of range, 1 when read, 0 when absent (nothing consumed).
int parsePosition(const char** p, int* index) {
    const char* start = *p;
    int n = 0;
    if (cxPrintfParseDigits(p, &n) && **p == '$') {
        ++*p;
        if (n > CX_PRINTF_MAX_ARGS) return -1;
        *index = n - 1;
        return 1;
    }
    *p = start;
    return 0;
}

// Flags, in any order and number.
void cxPrintfParseFlags(const char** p, CxPrintfItem* item) {
    static constexpr struct {
        char ch;
        int bit;
    } kFlags[] = {{'-', CX_PRINTF_FLAG_MINUS}, {'0', CX_PRINTF_FLAG_ZERO},
                  {'+', CX_PRINTF_FLAG_PLUS},  {' ', CX_PRINTF_FLAG_BLANK},
                  {'#', CX_PRINTF_FLAG_HASH},  {'\'', CX_PRINTF_FLAG_GROUP}};
    for (;;) {
        bool found = false;
        for (const auto& f : kFlags) {
            if (**p == f.ch) {
                item->flags |= f.bit;
                found = true;
            }
        }
        if (!found) return;
        ++*p;
    }
}

// A '*' or '*n$' (argument index in *argIndex) or a number (in *value).
// false on a number or position out of range.
bool parseStarOrNumber(const char** p, CxPrintfFmtList* fmtList, int* argIndex, int* value) {
    if (**p == '*') {
        ++*p;
        const int r = parsePosition(p, argIndex);
        if (r < 0) return false;
        if (r > 0)
            fmtList->positional = 1;
        else
            *argIndex = fmtList->nextArgIndex++;
        return true;
    }
    int n = 0;
    if (cxPrintfParseDigits(p, &n)) {
        if (n > CX_PRINTF_MAX_WIDTH) return false;
        *value = n;
    }
    return true;
}

bool cxPrintfParseWidth(const char** p, CxPrintfFmtList* fmtList, CxPrintfItem* item) {
    return parseStarOrNumber(p, fmtList, &item->widthArgIndex, &item->width);
}

// A '.' followed by anything but '*' or 1-9 leaves the precision unset and
// the character for the next step; so ".0" ends in a bad conversion.
bool cxPrintfParsePrecision(const char** p, CxPrintfFmtList* fmtList, CxPrintfItem* item) {
    if (**p != '.') return true;
    ++*p;
    return parseStarOrNumber(p, fmtList, &item->precisionArgIndex, &item->precision);
}

// The longest length modifier that the format has here; an I not followed
// by 64 is none (and then fails as a conversion).
void cxPrintfParseLength(const char** p, CxPrintfItem* item) {
    static constexpr struct {
        const char* text;
        int code;
    } kLengths[] = {{"hh", CX_PRINTF_LEN_HH}, {"h", CX_PRINTF_LEN_H},   {"ll", CX_PRINTF_LEN_LL},
                    {"l", CX_PRINTF_LEN_L},   {"L", CX_PRINTF_LEN_LONGDOUBLE}, {"I64", CX_PRINTF_LEN_I64},
                    {"j", CX_PRINTF_LEN_J},   {"q", CX_PRINTF_LEN_Q},   {"t", CX_PRINTF_LEN_T},
                    {"z", CX_PRINTF_LEN_Z},   {"Z", CX_PRINTF_LEN_Z}};
    for (const auto& length : kLengths) {
        const size_t n = std::strlen(length.text);
        if (std::strncmp(*p, length.text, n) == 0) {
            item->lengthModifier = length.code;
            *p += n;
            return;
        }
    }
}

bool cxPrintfParseConvChar(const char** p, CxPrintfItem* item) {
    static constexpr char kConversions[] = "diouxXcsCSpnaAeEfFgG";
    const char ch = **p;
    if (ch == '\0' || std::strchr(kConversions, ch) == nullptr) return false;
    item->conversion = ch == 'i' ? 'd' : ch;
    ++*p;
    return true;
}

// The argument type that a conversion with a length reads.
int argTypeOf(char conversion, int length) {
    struct ByLength {
        int none, h, l, ll, j, hh, z, t;  // L counts as none, I64 and q as ll
    };
    static constexpr ByLength kSigned{10, 11, 12, 13, 14, 40, 80, 90};
    static constexpr ByLength kUnsigned{20, 21, 22, 23, 24, 41, 81, 90};
    static constexpr ByLength kCount{60, 61, 62, 63, 60, 70, 60, 60};
    const ByLength* row = nullptr;
    switch (conversion) {
    case 'd': row = &kSigned; break;
    case 'o': case 'u': case 'x': case 'X': row = &kUnsigned; break;
    case 'n':
        if (length == CX_PRINTF_LEN_Q) return CX_PRINTF_ARG_LONGPTR;
        row = &kCount;
        break;
    case 'c': return length == CX_PRINTF_LEN_L ? CX_PRINTF_ARG_WCHAR : CX_PRINTF_ARG_INT;
    case 'C': return CX_PRINTF_ARG_WCHAR;
    case 's': return length == CX_PRINTF_LEN_L ? CX_PRINTF_ARG_WSTRING : CX_PRINTF_ARG_STRING;
    case 'S': return CX_PRINTF_ARG_WSTRING;
    case 'p': return CX_PRINTF_ARG_POINTER;
    default:  // the floating conversions
        return length == CX_PRINTF_LEN_LONGDOUBLE ? CX_PRINTF_ARG_LONGDOUBLE : CX_PRINTF_ARG_DOUBLE;
    }
    switch (length) {
    case CX_PRINTF_LEN_H: return row->h;
    case CX_PRINTF_LEN_HH: return row->hh;
    case CX_PRINTF_LEN_L: return row->l;
    case CX_PRINTF_LEN_LL: case CX_PRINTF_LEN_I64: case CX_PRINTF_LEN_Q: return row->ll;
    case CX_PRINTF_LEN_J: return row->j;
    case CX_PRINTF_LEN_Z: return row->z;
    case CX_PRINTF_LEN_T: return row->t;
    default: return row->none;
    }
}

bool cxPrintfFmtListHasRoom(CxPrintfFmtList* fmtList) {
    return ensureRoom(&fmtList->items, &fmtList->capacity, &fmtList->count, fmtList->count + 1);
}

// Makes the argument list cover index; new positions have type 0.
bool cxPrintfArgListHasIndex(CxPrintfArgList* argList, int index) {
    if (index < 0 || index >= CX_PRINTF_MAX_ARGS) return false;
    if (index < argList->count) return true;
    if (!ensureRoom(&argList->items, &argList->capacity, &argList->count, index + 1)) return false;
    for (int64_t i = argList->count; i <= index; ++i) argList->items[i] = CxPrintfArg{};
    argList->count = index + 1;
    return true;
}

bool cxPrintfFmtListNewText(CxPrintfFmtList* fmtList, const char* text, size_t length) {
    if (length > static_cast<size_t>(INT_MAX) || !cxPrintfFmtListHasRoom(fmtList)) return false;
    CxPrintfItem& item = fmtList->items[fmtList->count++];
    item = CxPrintfItem{};
    item.isText = 1;
    item.text = text;
    item.textLength = length;
    item.argIndex = -1;
    item.widthArgIndex = -1;
    item.precisionArgIndex = -1;
    return true;
}

CxPrintfItem* cxPrintfFmtListNewConv(CxPrintfFmtList* fmtList) {
    if (!cxPrintfFmtListHasRoom(fmtList)) return nullptr;
    CxPrintfItem& item = fmtList->items[fmtList->count++];
    item = CxPrintfItem{};
    item.argIndex = -1;
    item.widthArgIndex = -1;
    item.width = -1;
    item.precisionArgIndex = -1;
    item.precision = -1;
    item.conversion = '?';
    return &item;
}

// Records the types of the positions a conversion reads; a later conversion
// naming the same position overrides an earlier one.
bool cxPrintfSetArgListTypes(CxPrintfArgList* argList, const CxPrintfItem& item) {
    const struct {
        int index;
        int type;
    } uses[] = {{item.widthArgIndex, CX_PRINTF_ARG_INT},
                {item.precisionArgIndex, CX_PRINTF_ARG_INT},
                {item.argIndex, item.argType}};
    for (const auto& use : uses) {
        if (use.index == -1) continue;
        if (!cxPrintfArgListHasIndex(argList, use.index)) return false;
        argList->items[use.index].type = static_cast<char>(use.type);
    }
    return true;
}

// Plain text up to the next '%' (or the end) as one item.
bool cxPrintfParsePlaintext(const char** p, CxPrintfFmtList* fmtList) {
    const char* start = *p;
    const char* end = std::strchr(start, '%');
    if (end == nullptr) end = start + std::strlen(start);
    *p = end;
    return cxPrintfFmtListNewText(fmtList, start, static_cast<size_t>(end - start));
}

// One conversion after its '%': position, flags, width, precision, length,
// conversion character, then the value's position and the types.
bool cxPrintfParseConversion(const char** p, CxPrintfFmtList* fmtList, CxPrintfArgList* argList) {
    CxPrintfItem* item = cxPrintfFmtListNewConv(fmtList);
    if (item == nullptr) return false;
    int position = -1;
    const int r = parsePosition(p, &position);
    if (r < 0) return false;
    if (r > 0) fmtList->positional = 1;
    cxPrintfParseFlags(p, item);
    if (!cxPrintfParseWidth(p, fmtList, item) || !cxPrintfParsePrecision(p, fmtList, item))
        return false;
    cxPrintfParseLength(p, item);
    if (!cxPrintfParseConvChar(p, item)) return false;
    item->argIndex = position >= 0 ? position : fmtList->nextArgIndex++;
    item->argType = argTypeOf(item->conversion, item->lengthModifier);
    return cxPrintfSetArgListTypes(argList, *item);
}

}  // namespace

// The read class of every argument type code.
CxArgRead cxPrintfArgReadOf(int type) {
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

// Parses the whole format into the two lists; 1 on error.
char CxPrintfProcessFmts(const char* format, CxPrintfFmtList* fmtList, CxPrintfArgList* argList) {
    if (fmtList == nullptr || argList == nullptr || format == nullptr) return 0;
    const char* p = format;
    while (*p != '\0') {
        bool ok;
        if (*p != '%') {
            ok = cxPrintfParsePlaintext(&p, fmtList);
        } else if (p[1] == '%') {
            ok = cxPrintfFmtListNewText(fmtList, p + 1, 1);
            p += 2;
        } else {
            ++p;
            ok = cxPrintfParseConversion(&p, fmtList, argList);
        }
        if (!ok) return 1;
    }
    return 0;
}

// Frees both lists' arrays.
void cxPrintfDiscardLists(CxPrintfFmtList* fmtList, CxPrintfArgList* argList) {
    if (fmtList != nullptr) {
        void* raw = fmtList->items;
        CxListDiscard(&raw, &fmtList->capacity, &fmtList->count);
        fmtList->items = nullptr;
    }
    if (argList != nullptr) {
        void* raw = argList->items;
        CxListDiscard(&raw, &argList->capacity, &argList->count);
        argList->items = nullptr;
    }
}
