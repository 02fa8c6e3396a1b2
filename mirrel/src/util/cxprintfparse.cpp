// Format parsing of the printf engine: a format becomes a list of text and
// conversion items and a list of argument positions with their types. The
// parser writes through a list policy: the caller's growable lists
// (CxPrintfProcessFmts), or lists that live on the stack for the usual
// format (cxPrintfRun, which parses, fills and emits in one call).
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "cxplatform.h"
#include "cxprintfintl.h"
#include "pov_printshared.h"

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

// The caller's lists, grown on the heap.
class HeapLists {
public:
    HeapLists(CxPrintfFmtList* fmtList, CxPrintfArgList* argList) : fmt_(fmtList), args_(argList) {}

    int& nextArgIndex() { return fmt_->nextArgIndex; }
    void setPositional() { fmt_->positional = 1; }
    // A new item, value-initialised; NULL when memory runs out.
    CxPrintfItem* newItem(const CxPrintfItem& value = {}) {
        if (!ensureRoom(&fmt_->items, &fmt_->capacity, &fmt_->count, fmt_->count + 1)) return nullptr;
        CxPrintfItem* item = &fmt_->items[fmt_->count++];
        *item = value;
        return item;
    }
    // Makes the argument list cover index; new positions have type 0.
    bool cover(int index) {
        if (index < args_->count) return true;
        if (!ensureRoom(&args_->items, &args_->capacity, &args_->count, index + 1)) return false;
        for (int64_t i = args_->count; i <= index; ++i) args_->items[i] = CxPrintfArg{};
        args_->count = index + 1;
        return true;
    }
    CxPrintfArg& arg(int index) { return args_->items[index]; }

private:
    CxPrintfFmtList* fmt_;
    CxPrintfArgList* args_;
};

// An array that keeps its first N elements on the stack and grows onto the
// heap past them. The largest heap block a thread has used is kept for its
// next long format: freeing and taking again a block that size each call
// would give its pages back to the system and fault them in again.
template <typename T, int64_t N>
class LocalArray {
public:
    LocalArray() = default;
    LocalArray(const LocalArray&) = delete;
    LocalArray& operator=(const LocalArray&) = delete;
    ~LocalArray() {
        Spare& spare = spareBlock();
        if (heap_ != nullptr && capacity_ > spare.capacity) {
            spare.block = std::move(heap_);
            spare.capacity = capacity_;
        }
    }

    T* data() { return data_; }
    int64_t count() const { return count_; }
    // One element more, value-initialised; NULL when memory runs out. One
    // at a time, so that it is cleared in place rather than by a call of
    // memset for a range.
    T* push(const T& value = T{}) {
        if (count_ == capacity_ && !enlarge(count_ + 1)) return nullptr;
        T* element = &data_[count_++];
        *element = value;
        return element;
    }

private:
    // Room for n elements, the first count_ kept.
    bool enlarge(int64_t n) {
        int64_t capacity = n > capacity_ * 2 ? n : capacity_ * 2;
        std::unique_ptr<T[]> bigger;
        Spare& spare = spareBlock();
        if (spare.block != nullptr && spare.capacity >= capacity) {
            bigger = std::move(spare.block);
            capacity = spare.capacity;
            spare.capacity = 0;
        } else {
            bigger.reset(new (std::nothrow) T[static_cast<size_t>(capacity)]);
            if (bigger == nullptr) return false;
        }
        std::memcpy(bigger.get(), data_, static_cast<size_t>(count_) * sizeof(T));
        heap_ = std::move(bigger);
        data_ = heap_.get();
        capacity_ = capacity;
        return true;
    }

    struct Spare {
        std::unique_ptr<T[]> block;
        int64_t capacity = 0;
    };
    static Spare& spareBlock() {
        thread_local Spare spare;
        return spare;
    }

    T local_[N];
    std::unique_ptr<T[]> heap_;
    T* data_ = local_;
    int64_t capacity_ = N;
    int64_t count_ = 0;
};

// Lists on the stack for the usual format (cxPrintfRun); a long one grows
// onto the heap, so that every item is parsed once.
class LocalLists {
public:
    static constexpr int64_t kItems = 24;

    int& nextArgIndex() { return nextArgIndex_; }
    void setPositional() {}
    CxPrintfItem* newItem(const CxPrintfItem& value = {}) { return items_.push(value); }
    bool cover(int index) {
        while (args_.count() <= index)
            if (args_.push() == nullptr) return false;
        return true;
    }
    CxPrintfArg& arg(int index) { return args_.data()[index]; }

    const CxPrintfItem* items() { return items_.data(); }
    int64_t itemCount() const { return items_.count(); }
    CxPrintfArg* args() { return args_.data(); }
    int64_t argCount() const { return args_.count(); }

private:
    int nextArgIndex_ = 0;
    LocalArray<CxPrintfItem, kItems> items_;
    LocalArray<CxPrintfArg, 16> args_;
};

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

// The flag bit of a character, 0 for one that is no flag.
int flagOf(char ch) {
    switch (ch) {
    case '-': return CX_PRINTF_FLAG_MINUS;
    case '0': return CX_PRINTF_FLAG_ZERO;
    case '+': return CX_PRINTF_FLAG_PLUS;
    case ' ': return CX_PRINTF_FLAG_BLANK;
    case '#': return CX_PRINTF_FLAG_HASH;
    case '\'': return CX_PRINTF_FLAG_GROUP;
    default: return 0;
    }
}

// Flags, in any order and number.
void cxPrintfParseFlags(const char** p, CxPrintfItem* item) {
    for (int bit = flagOf(**p); bit != 0; bit = flagOf(*++*p)) item->flags |= bit;
}

// A '*' or '*n$' (argument index in *argIndex) or a number (in *value).
// false on a number or position out of range.
template <class Lists>
bool parseStarOrNumber(const char** p, Lists& lists, int* argIndex, int* value) {
    if (**p == '*') {
        ++*p;
        const int r = parsePosition(p, argIndex);
        if (r < 0) return false;
        if (r > 0)
            lists.setPositional();
        else
            *argIndex = lists.nextArgIndex()++;
        return true;
    }
    int n = 0;
    if (cxPrintfParseDigits(p, &n)) {
        if (n > CX_PRINTF_MAX_WIDTH) return false;
        *value = n;
    }
    return true;
}

template <class Lists>
bool cxPrintfParseWidth(const char** p, Lists& lists, CxPrintfItem* item) {
    return parseStarOrNumber(p, lists, &item->widthArgIndex, &item->width);
}

// A '.' followed by anything but '*' or 1-9 leaves the precision unset and
// the character for the next step; so ".0" ends in a bad conversion.
template <class Lists>
bool cxPrintfParsePrecision(const char** p, Lists& lists, CxPrintfItem* item) {
    if (**p != '.') return true;
    ++*p;
    return parseStarOrNumber(p, lists, &item->precisionArgIndex, &item->precision);
}

// The longest length modifier that the format has here; an I not followed
// by 64 is none (and then fails as a conversion).
void cxPrintfParseLength(const char** p, CxPrintfItem* item) {
    const char* s = *p;
    int code = CX_PRINTF_LEN_NONE;
    int length = 1;
    switch (s[0]) {
    case 'h':
        code = s[1] == 'h' ? CX_PRINTF_LEN_HH : CX_PRINTF_LEN_H;
        length = s[1] == 'h' ? 2 : 1;
        break;
    case 'l':
        code = s[1] == 'l' ? CX_PRINTF_LEN_LL : CX_PRINTF_LEN_L;
        length = s[1] == 'l' ? 2 : 1;
        break;
    case 'L': code = CX_PRINTF_LEN_LONGDOUBLE; break;
    case 'I':
        if (s[1] != '6' || s[2] != '4') return;
        code = CX_PRINTF_LEN_I64;
        length = 3;
        break;
    case 'j': code = CX_PRINTF_LEN_J; break;
    case 'q': code = CX_PRINTF_LEN_Q; break;
    case 't': code = CX_PRINTF_LEN_T; break;
    case 'z':
    case 'Z': code = CX_PRINTF_LEN_Z; break;
    default: return;
    }
    item->lengthModifier = code;
    *p += length;
}

bool cxPrintfParseConvChar(const char** p, CxPrintfItem* item) {
    const char ch = **p;
    switch (ch) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c': case 's': case 'C': case 'S':
    case 'p': case 'n': case 'a': case 'A': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
        item->conversion = ch == 'i' ? 'd' : ch;
        ++*p;
        return true;
    default:
        return false;
    }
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

// Makes the argument list cover index; new positions have type 0.
template <class Lists>
bool cxPrintfArgListHasIndex(Lists& lists, int index) {
    return index >= 0 && index < CX_PRINTF_MAX_ARGS && lists.cover(index);
}

template <class Lists>
bool cxPrintfFmtListNewText(Lists& lists, const char* text, size_t length) {
    if (length > static_cast<size_t>(INT_MAX)) return false;
    CxPrintfItem* item = lists.newItem();
    if (item == nullptr) return false;
    item->isText = 1;
    item->text = text;
    item->textLength = length;
    item->argIndex = -1;
    item->widthArgIndex = -1;
    item->precisionArgIndex = -1;
    return true;
}

template <class Lists>
CxPrintfItem* cxPrintfFmtListNewConv(Lists& lists) {
    CxPrintfItem* item = lists.newItem();
    if (item == nullptr) return nullptr;
    item->argIndex = -1;
    item->widthArgIndex = -1;
    item->width = -1;
    item->precisionArgIndex = -1;
    item->precision = -1;
    item->conversion = '?';
    return item;
}

// Records the types of the positions a conversion reads; a later conversion
// naming the same position overrides an earlier one.
template <class Lists>
bool cxPrintfSetArgListTypes(Lists& lists, const CxPrintfItem& item) {
    const struct {
        int index;
        int type;
    } uses[] = {{item.widthArgIndex, CX_PRINTF_ARG_INT},
                {item.precisionArgIndex, CX_PRINTF_ARG_INT},
                {item.argIndex, item.argType}};
    for (const auto& use : uses) {
        if (use.index == -1) continue;
        if (!cxPrintfArgListHasIndex(lists, use.index)) return false;
        lists.arg(use.index).type = static_cast<char>(use.type);
    }
    return true;
}

// Plain text up to the next '%' (or the end) as one item.
template <class Lists>
bool cxPrintfParsePlaintext(const char** p, Lists& lists) {
    const char* start = *p;
    const char* end = pov_detail::nextPercent(start);
    *p = end;
    return cxPrintfFmtListNewText(lists, start, static_cast<size_t>(end - start));
}

// One conversion after its '%': position, flags, width, precision, length,
// conversion character, then the value's position and the types.
template <class Lists>
bool cxPrintfParseConversion(const char** p, Lists& lists) {
    CxPrintfItem* item = cxPrintfFmtListNewConv(lists);
    if (item == nullptr) return false;
    int position = -1;
    // Most conversions are a bare conversion character, which no position,
    // flag, width, precision or length begins with.
    if (!cxPrintfParseConvChar(p, item)) {
        const int r = parsePosition(p, &position);
        if (r < 0) return false;
        if (r > 0) lists.setPositional();
        cxPrintfParseFlags(p, item);
        if (!cxPrintfParseWidth(p, lists, item) || !cxPrintfParsePrecision(p, lists, item)) return false;
        cxPrintfParseLength(p, item);
        if (!cxPrintfParseConvChar(p, item)) return false;
    }
    item->argIndex = position >= 0 ? position : lists.nextArgIndex()++;
    // The commonest conversions, without a length, take their types
    // straight.
    const bool bare = item->lengthModifier == CX_PRINTF_LEN_NONE;
    item->argType = bare && item->conversion == 'd'   ? CX_PRINTF_ARG_INT
                    : bare && item->conversion == 's' ? CX_PRINTF_ARG_STRING
                                                      : argTypeOf(item->conversion, item->lengthModifier);
    return cxPrintfSetArgListTypes(lists, *item);
}

// An item no parse ever makes: what parseBareConversion answers when
// memory or the argument positions run out.
const CxPrintfItem kParseFailed{};

// The commonest conversions, "%d" and "%s" with nothing between, made in
// one step; NULL for any other directive at p (nothing consumed).
template <class Lists>
const CxPrintfItem* parseBareConversion(const char* p, Lists& lists) {
    const char ch = p[1];
    if (ch != 'd' && ch != 's') return nullptr;
    const int index = lists.nextArgIndex();
    const int type = ch == 'd' ? CX_PRINTF_ARG_INT : CX_PRINTF_ARG_STRING;
    const CxPrintfItem* item = lists.newItem({0, nullptr, 0, index, type, 0, -1, -1, -1, -1, CX_PRINTF_LEN_NONE, ch});
    if (item == nullptr) return &kParseFailed;
    ++lists.nextArgIndex();
    if (index >= CX_PRINTF_MAX_ARGS || !lists.cover(index)) return &kParseFailed;
    lists.arg(index).type = static_cast<char>(type);
    return item;
}

// Parses the whole format through the lists; 1 on error.
template <class Lists>
char parseFormat(const char* format, Lists& lists) {
    const char* p = format;
    while (*p != '\0') {
        bool ok;
        if (*p != '%') {
            ok = cxPrintfParsePlaintext(&p, lists);
        } else if (const CxPrintfItem* bare = parseBareConversion(p, lists); bare != nullptr) {
            ok = bare != &kParseFailed;
            p += 2;
        } else if (p[1] == '%') {
            ok = cxPrintfFmtListNewText(lists, p + 1, 1);
            p += 2;
        } else {
            ++p;
            ok = cxPrintfParseConversion(&p, lists);
        }
        if (!ok) return 1;
    }
    return 0;
}

}  // namespace

// Parses the whole format into the two lists; 1 on error.
char CxPrintfProcessFmts(const char* format, CxPrintfFmtList* fmtList, CxPrintfArgList* argList) {
    if (fmtList == nullptr || argList == nullptr || format == nullptr) return 0;
    HeapLists lists(fmtList, argList);
    return parseFormat(format, lists);
}

int cxPrintfRun(pov_cs_t* codeSet, CxStringBuff* buff, const char* format, CxPrintfFill fill, void* context,
                char* error) {
    LocalLists lists;
    *error = format != nullptr ? parseFormat(format, lists) : 0;
    if (*error == 0 && !fill(context, lists.args(), lists.argCount())) *error = 1;
    if (*error == 0 && buff == nullptr) *error = 1;
    if (*error != 0) return 0;
    return cxPrintfEmitItems(codeSet, buff, lists.items(), lists.itemCount(), lists.args(), lists.argCount(), error);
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
