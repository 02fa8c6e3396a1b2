// The printf engine: a format is scanned first (scan_fmt: every conversion
// checked and every argument position typed), the arguments are then fetched
// in position order (fetch_args), and the format is printed in a second walk
// that parses each conversion again (print_all). Scanning ahead is what makes
// positional arguments possible: va_arg can only walk the list once, in
// order, with each argument's type known before it is read. Nothing is kept
// per conversion, so the cost grows with the format's length alone.
//
// Nothing here is static or shared: every call keeps its argument slots and
// output block on its own stack (or heap, for very many arguments), so calls
// may run in several threads at once.

#include "pov_print.h"

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "pov_printshared.h"
#include "pov_wchar.h"

namespace {

// Format flags of a record.
enum : unsigned {
    F_MINUS = 1,
    F_PLUS = 2,
    F_SPACE = 4,
    F_ALT = 8,
    F_ZERO = 16,
    F_GROUP = 32,
};

// Argument type codes; the numbers are those the engine has always used.
enum ArgType : int {
    T_NONE = 0,
    T_INT = 1,
    T_SHORT = 2,
    T_LONG = 3,  // long, as in C
    T_UINT = 4,
    T_USHORT = 5,
    T_ULONG = 6,  // unsigned long
    T_DOUBLE = 7,
    T_LDOUBLE = 8,
    T_WCHAR = 10,
    T_STRING = 11,
    T_POINTER = 12,
    T_WSTRING = 16,
    T_LLONG = 17,
    T_ULLONG = 18,
};

// How a type is read from the variable argument list. Two uses of one
// position must agree on this, or the list would be read wrongly.
enum FetchClass { C_NONE, C_INT, C_LONG, C_INT64, C_DOUBLE, C_LDOUBLE, C_STRING, C_WSTRING, C_POINTER };

FetchClass fetchClass(int type) {
    switch (type) {
    case T_INT: case T_SHORT: case T_UINT: case T_USHORT: case T_WCHAR:
        return C_INT;
    case T_LONG: case T_ULONG: return C_LONG;
    case T_LLONG: case T_ULLONG: return C_INT64;
    case T_DOUBLE: return C_DOUBLE;
    case T_LDOUBLE: return C_LDOUBLE;
    case T_STRING: return C_STRING;
    case T_WSTRING: return C_WSTRING;
    case T_POINTER: return C_POINTER;
    default: return C_NONE;
    }
}

// A pointer printed with %p may share its position with a string; two
// different string kinds may not (one would be read as the other).
bool compatible(int a, int b) {
    FetchClass ca = fetchClass(a), cb = fetchClass(b);
    if (ca == cb) return true;
    auto isPtr = [](FetchClass c) { return c == C_POINTER || c == C_STRING || c == C_WSTRING; };
    return (ca == C_POINTER && isPtr(cb)) || (cb == C_POINTER && isPtr(ca));
}

// One conversion as parsed.
struct Spec {
    bool hasArg = false;
    bool widthArg = false;
    bool precArg = false;
    unsigned flags = 0;
    int width = 0;
    int widthIndex = 0;
    int prec = -1;
    int precIndex = 0;
    char length = 0;  // 0, 'h', 'l' or 'L' ("ll")
    char conv = 0;
    int argIndex = 0;
    int type = T_NONE;
};

// One argument position's fetched value; its fetch class says which member.
union Value {
    int64_t i;
    long double f;
    const void* p;
};

// Parses a decimal number, saturating at INT_MAX + 1 so that callers can
// tell an oversized number without any arithmetic overflowing.
const char* readNumber(const char* s, int64_t* out) {
    int64_t n = 0;
    while (*s >= '0' && *s <= '9') {
        if (n <= INT_MAX) n = n * 10 + (*s - '0');
        ++s;
    }
    *out = n > INT_MAX ? int64_t(INT_MAX) + 1 : n;
    return s;
}

bool isFlag(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
}

unsigned flagBit(char c) {
    switch (c) {
    case '-': return F_MINUS;
    case '+': return F_PLUS;
    case ' ': return F_SPACE;
    case '#': return F_ALT;
    case '0': return F_ZERO;
    default: return F_GROUP;
    }
}

// Result of parsing one conversion.
enum class Parsed { Ok, Unrecognised, Truncated, Error };

struct Parser {
    int seq = 0;      // sequential references so far
    int highest = 0;  // highest explicit position

    // A '*' width or precision: "*n$" or a bare '*' (sequential).
    Parsed starArg(const char*& q, int* index) {
        ++q;
        if (*q >= '0' && *q <= '9') {
            int64_t n;
            q = readNumber(q, &n);
            if (*q != '$' || n == 0) return Parsed::Unrecognised;
            if (n > POV_ARG_MAX) return Parsed::Error;
            ++q;
            *index = int(n - 1);
            if (n > highest) highest = int(n);
            return Parsed::Ok;
        }
        if (seq >= POV_ARG_MAX) return Parsed::Error;
        *index = seq++;
        return Parsed::Ok;
    }

    // A leading number: the value's position when '$' follows it (in
    // *position, 1-based), else the width. A '0' there is a flag.
    Parsed leadingNumber(const char*& q, Spec& r, int* position) {
        if (*q < '1' || *q > '9') return Parsed::Ok;
        int64_t n;
        const char* e = readNumber(q, &n);
        if (*e == '$') {
            if (n > POV_ARG_MAX) return Parsed::Error;
            *position = int(n);
            if (*position > highest) highest = *position;
            q = e + 1;
        } else {
            if (n > INT_MAX) return Parsed::Error;
            r.width = int(n);
            q = e;
        }
        return Parsed::Ok;
    }

    static void flags(const char*& q, Spec& r) {
        for (; isFlag(*q); ++q) r.flags |= flagBit(*q);
    }

    Parsed width(const char*& q, Spec& r) {
        if (*q == '*') {
            Parsed p = starArg(q, &r.widthIndex);
            if (p == Parsed::Ok) r.widthArg = true;
            return p;
        }
        if (*q >= '0' && *q <= '9') {
            int64_t n;
            q = readNumber(q, &n);
            if (n > INT_MAX) return Parsed::Error;
            r.width = int(n);
        }
        return Parsed::Ok;
    }

    // After '.': '*', '-' and digits (a negative precision is none), or
    // digits (none at all mean 0).
    Parsed precision(const char*& q, Spec& r) {
        if (*q != '.') return Parsed::Ok;
        ++q;
        if (*q == '*') {
            Parsed p = starArg(q, &r.precIndex);
            if (p == Parsed::Ok) r.precArg = true;
            return p;
        }
        bool negative = *q == '-';
        if (negative) ++q;
        int64_t n;
        q = readNumber(q, &n);
        if (n > INT_MAX) return Parsed::Error;
        r.prec = negative ? -1 : int(n);
        return Parsed::Ok;
    }

    // 'h', 'l', 'll' (kept as 'L') or 'L'.
    static void length(const char*& q, Spec& r) {
        if (*q == 'h') {
            r.length = 'h';
            ++q;
        } else if (*q == 'l') {
            ++q;
            r.length = 'l';
            if (*q == 'l') {
                r.length = 'L';
                ++q;
            }
        } else if (*q == 'L') {
            r.length = 'L';
            ++q;
        }
    }

    // The conversion character and the type of its value.
    static Parsed convChar(const char* q, Spec& r) {
        const char c = *q;
        if (c == '\0') return Parsed::Truncated;
        const char len = r.length;
        auto byLength = [len](int none, int h, int l, int ll) {
            return len == 'h' ? h : len == 'l' ? l : len == 'L' ? ll : none;
        };
        r.conv = c;
        switch (c) {
        case '%': break;
        case 'd': case 'i':
            r.conv = 'd';
            r.type = byLength(T_INT, T_SHORT, T_LONG, T_LLONG);
            break;
        case 'o': case 'u': case 'x': case 'X':
            r.type = byLength(T_UINT, T_USHORT, T_ULONG, T_ULLONG);
            break;
        case 'e': case 'E': case 'f': case 'g': case 'G':
            r.type = len == 'L' ? T_LDOUBLE : T_DOUBLE;
            break;
        case 'c':
            if (len == 'l') r.conv = 'C';
            r.type = len == 'l' ? T_WCHAR : T_INT;
            break;
        case 'C': r.type = T_WCHAR; break;
        case 's':
            if (len == 'l') r.conv = 'S';
            r.type = len == 'l' ? T_WSTRING : T_STRING;
            break;
        case 'S': r.type = T_WSTRING; break;
        case 'p': r.type = T_POINTER; break;
        case 'n': return Parsed::Error;  // a format never writes to memory
        default: return Parsed::Unrecognised;
        }
        return Parsed::Ok;
    }

    // The value's argument: its position, or the next sequential one.
    Parsed valueArg(Spec& r, int position) {
        if (r.conv == '%') return Parsed::Ok;
        r.hasArg = true;
        if (position) {
            r.argIndex = position - 1;
            return Parsed::Ok;
        }
        if (seq >= POV_ARG_MAX) return Parsed::Error;
        r.argIndex = seq++;
        return Parsed::Ok;
    }

    // Parses the conversion after the '%' at q, field by field; on success
    // q is left after the conversion character.
    Parsed conversion(const char*& q, Spec& r) {
        // Most conversions are a bare letter: no position, flag, width,
        // precision or length can begin with one but the length letters.
        const char c = *q;
        if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && c != 'h' && c != 'l' && c != 'L') {
            Parsed p = convChar(q, r);
            if (p != Parsed::Ok) return p;
            ++q;
            return valueArg(r, 0);
        }
        return fields(q, r);
    }

    // A conversion with fields before its letter. Out of line, so that a
    // bare letter does not pay for its frame.
    __attribute__((noinline)) Parsed fields(const char*& q, Spec& r) {
        int position = 0;
        Parsed p = leadingNumber(q, r, &position);
        if (p != Parsed::Ok) return p;
        flags(q, r);
        if ((p = width(q, r)) != Parsed::Ok || (p = precision(q, r)) != Parsed::Ok) return p;
        length(q, r);
        if ((p = convChar(q, r)) != Parsed::Ok) return p;
        ++q;
        return valueArg(r, position);
    }
};

// Walks the format: literal(text, length) for each run of plain text (and
// for each '%' that begins no known conversion, through its last character),
// conversion(spec, end) for each conversion, end being where the format goes
// on after it, in format order. Either may return false to stop the walk.
// The result is false on a format error, which the first walk over a format
// (scan_fmt) meets before anything is output. unknown, when given, counts
// the '%' that begin no known conversion.
template <class Literal, class Conversion>
bool walk(const char* format, Parser& ps, Literal&& literal, Conversion&& conversion, int* unknown = nullptr) {
    const char* p = format;
    for (;;) {
        const char* pct = pov_detail::nextPercent(p);
        if (*pct == '\0') {
            if (pct > p) literal(p, size_t(pct - p));
            return true;
        }
        if (pct > p && !literal(p, size_t(pct - p))) return true;
        int savedSeq = ps.seq, savedHighest = ps.highest;
        const char* q = pct + 1;
        Spec r;
        Parsed res = ps.conversion(q, r);
        if (res == Parsed::Error) return false;
        if (res == Parsed::Ok) {
            if (!conversion(r, q)) return true;
            p = q;
            continue;
        }
        ps.seq = savedSeq;
        ps.highest = savedHighest;
        if (unknown) ++*unknown;
        if (res == Parsed::Truncated || *q == '\0') {
            literal(pct, std::strlen(pct));
            return true;
        }
        if (!literal(pct, size_t(q + 1 - pct))) return true;  // through the unknown character
        p = q + 1;
    }
}

// The first segments of a format as the scan parsed them, so that printing
// need not parse them again. A format with more goes on being parsed where
// the record ends, with the parser's state of that point.
struct ParsedHead {
    struct Segment {
        const char* text;  // NULL: the conversion spec
        size_t len;
        Spec spec;
    };
    static constexpr size_t kMax = 32;
    // Left unconstructed until a segment is recorded: most formats use few.
    union Store {
        Store() {}
        Segment seg[kMax];
    } store;
    size_t count = 0;
    const char* rest = nullptr;  // NULL: every segment is here
    const char* next = nullptr;  // where the last recorded segment ends
    Parser state;                // the parser's state there

    // Records a segment that ends at end; ps is the parser's state after it.
    void add(const char* text, size_t len, const Spec* spec, const char* end, const Parser& ps) {
        if (rest) return;
        if (count == kMax) {
            rest = next;
            return;
        }
        Segment& g = store.seg[count++];
        g.text = text;
        g.len = len;
        if (spec) g.spec = *spec;
        next = end;
        state = ps;
    }
};

// The argument positions of a format: each one's type (T_NONE when no
// conversion refers to it) and, once fetched, its value. The first
// positions live on the stack, very many on the heap.
class Slots {
public:
    Slots() = default;
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;

    size_t count() const { return count_; }
    int type(size_t k) const { return types_[k]; }
    const Value* values() const { return values_; }
    Value* values() { return values_; }

    // Makes room for n positions, the new ones without a type; false when
    // memory runs out.
    bool cover(size_t n) {
        if (n <= count_) return true;
        if (n > capacity_ && !grow(n)) return false;
        count_ = n;
        return true;
    }
    // The type of position k, which cover made room for.
    int& typeAt(size_t k) { return types_[k]; }

private:
    static constexpr size_t kInline = 64;

    bool grow(size_t n) {
        const size_t cap = std::max(n, capacity_ * 2);
        std::unique_ptr<int[]> types(new (std::nothrow) int[cap]());
        std::unique_ptr<Value[]> values(new (std::nothrow) Value[cap]);
        if (!types || !values) return false;
        std::copy(types_, types_ + count_, types.get());
        heapTypes_ = std::move(types);
        heapValues_ = std::move(values);
        types_ = heapTypes_.get();
        values_ = heapValues_.get();
        capacity_ = cap;
        return true;
    }

    int inlineTypes_[kInline] = {};
    Value inlineValues_[kInline];
    std::unique_ptr<int[]> heapTypes_;
    std::unique_ptr<Value[]> heapValues_;
    int* types_ = inlineTypes_;
    Value* values_ = inlineValues_;
    size_t capacity_ = kInline;
    size_t count_ = 0;
};

// Checks the format and types its argument positions; false on a format
// error (or when memory runs out). unknown, when given, counts the '%' that
// begin no known conversion (kept as literal text).
bool scan_fmt(const char* format, Slots& slots, ParsedHead* head, int* unknown = nullptr) {
    Parser ps;
    bool fits = true;
    // For every conversion, in format order, its value slot receives the
    // type, then its width and precision slots; a later use of a position
    // overrides an earlier one's type, if both are fetched alike.
    auto claim = [&](int index, int type) {
        if (!slots.cover(size_t(index) + 1)) return fits = false;
        int& t = slots.typeAt(size_t(index));
        if (t != T_NONE && !compatible(t, type)) return fits = false;
        t = type;
        return true;
    };
    const bool parsed = walk(
        format, ps,
        [&](const char* text, size_t n) {
            if (head) head->add(text, n, nullptr, text + n, ps);
            return true;
        },
        [&](const Spec& r, const char* end) {
            if (head) head->add(nullptr, 0, &r, end, ps);
            return (!r.hasArg || claim(r.argIndex, r.type)) && (!r.widthArg || claim(r.widthIndex, T_INT)) &&
                   (!r.precArg || claim(r.precIndex, T_INT));
        },
        unknown);
    if (!parsed || !fits) return false;
    return slots.cover(size_t(std::max(ps.seq, ps.highest)));
}

// Reads one argument of a type from the list.
inline void fetch(Value& v, int type, va_list* ap) {
    switch (fetchClass(type)) {
    case C_INT: v.i = va_arg(*ap, int); break;
    case C_LONG: v.i = va_arg(*ap, long); break;
    case C_INT64: v.i = va_arg(*ap, long long); break;
    case C_DOUBLE: v.f = va_arg(*ap, double); break;
    case C_LDOUBLE: v.f = va_arg(*ap, long double); break;
    default: v.p = va_arg(*ap, const void*); break;
    }
}

// Reads every slot in position order; false when a position is unused.
bool fetch_args(Slots& slots, va_list ap) {
    const size_t n = slots.count();
    for (size_t k = 0; k < n; ++k)
        if (slots.type(k) == T_NONE) return false;
    Value* values = slots.values();
    va_list list;
    va_copy(list, ap);
    for (size_t k = 0; k < n; ++k) fetch(values[k], slots.type(k), &list);
    va_end(list);
    return true;
}

// Where the bytes go. Every byte is counted; the count is kept in 64 bits
// and output stops, failing the call, once it would pass INT_MAX.
class Sink {
public:
    static Sink stream(FILE* f) { Sink s; s.file_ = f; return s; }
    static Sink string(char* buf) { Sink s; s.buf_ = buf; s.room_ = SIZE_MAX; return s; }
    static Sink bounded(char* buf, size_t size) {
        Sink s;
        s.buf_ = buf;
        s.room_ = size ? size - 1 : 0;
        return s;
    }
    // A staging area: size bytes at buf, then the heap up to limit bytes.
    static Sink staging(char* buf, size_t size, size_t limit) {
        Sink s;
        s.buf_ = buf;
        s.room_ = size;
        s.limit_ = limit;
        return s;
    }

    bool failed() const { return failed_; }
    int64_t count() const { return count_; }
    // Of a string target: the bytes stored (all of them unless it is full).
    const char* data() const { return buf_; }
    size_t stored() const { return pos_; }

    void put(const char* s, size_t n) {
        if (!reserve(n)) return;
        if (!file_ && n <= room_ - pos_) {
            copy(buf_ + pos_, s, n);
            pos_ += n;
            return;
        }
        write(s, n, 0);
    }

    void repeat(char c, int64_t n) {
        if (n > 0 && reserve(size_t(n))) write(nullptr, size_t(n), c);
    }

    // Ends the output: the string's NUL, the stream's last block.
    bool finish() {
        if (file_) return flush();
        if (buf_) buf_[pos_] = '\0';
        return !failed_;
    }

private:
    Sink() = default;

    // Most pieces are a few bytes: two overlapping fixed-size moves beat a
    // call of memcpy for them.
    static void copy(char* to, const char* from, size_t n) {
        if (n >= 8 && n <= 16) {
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else if (n >= 4 && n < 8) {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
        } else if (n > 0 && n < 4) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        } else if (n > 16) {
            std::memcpy(to, from, n);
        }
    }

    bool reserve(size_t n) {
        if (failed_) return false;
        if (int64_t(n) > int64_t(INT_MAX) - count_) {
            failed_ = true;
            return false;
        }
        count_ += int64_t(n);
        return true;
    }

    bool flush() {
        if (fill_ && std::fwrite(block_.data(), 1, fill_, file_) != fill_) failed_ = true;
        fill_ = 0;
        return !failed_;
    }

    // Stores n bytes of s (or, with s NULL, n copies of c); a bounded
    // buffer takes what fits and drops the rest. Out of line: the short
    // pieces that fit never come here.
    __attribute__((noinline)) void write(const char* s, size_t n, char c) {
        if (!file_) {
            if (n > room_ - pos_ && room_ < limit_) grow(n);
            size_t k = std::min(n, room_ - pos_);
            if (k && s) std::memcpy(buf_ + pos_, s, k);
            else if (k) std::memset(buf_ + pos_, c, k);
            pos_ += k;
            return;
        }
        while (n) {
            size_t k = std::min(n, block_.size() - fill_);
            if (s) {
                std::memcpy(block_.data() + fill_, s, k);
                s += k;
            } else {
                std::memset(block_.data() + fill_, c, k);
            }
            fill_ += k;
            n -= k;
            if (fill_ == block_.size() && !flush()) return;
        }
    }

    // Makes room for n more bytes of a staging area, as far as its limit
    // allows (or memory); what does not fit is dropped and still counted.
    void grow(size_t n) {
        size_t room = std::min(limit_, std::max(room_ * 2, pos_ + n));
        std::unique_ptr<char[]> bigger(new (std::nothrow) char[room]);
        if (!bigger) {
            limit_ = room_;
            return;
        }
        std::memcpy(bigger.get(), buf_, pos_);
        heap_ = std::move(bigger);
        buf_ = heap_.get();
        room_ = room;
    }

    FILE* file_ = nullptr;
    std::array<char, 496> block_;  // filled before it is written
    size_t fill_ = 0;
    char* buf_ = nullptr;
    size_t room_ = 0;
    size_t pos_ = 0;
    size_t limit_ = 0;  // a staging area grows up to this many bytes
    std::unique_ptr<char[]> heap_;
    bool failed_ = false;
    int64_t count_ = 0;
};

// The pieces of one formatted value, in output order, so that its length
// is known before the width pad is placed.
struct Pieces {
    struct Piece {
        const char* s;
        size_t n;
        char rep;       // with s NULL: the byte repeated
        int64_t times;  // with s NULL: how often
    };
    std::array<Piece, 12> list;  // only the first used entries are set
    size_t used = 0;
    int64_t length = 0;

    void text(const char* s, size_t n) {
        if (n) list[used++] = {s, n, 0, 0}, length += int64_t(n);
    }
    void zeros(int64_t n) {
        if (n > 0) list[used++] = {nullptr, 0, '0', n}, length += n;
    }
    void emit(Sink& out) const {
        for (size_t i = 0; i < used; ++i) {
            if (list[i].s) out.put(list[i].s, list[i].n);
            else out.repeat(list[i].rep, list[i].times);
        }
    }
};

// Pads a value to the width: blanks before, or after with '-', or (when
// zeroFill is allowed) zeros between the sign or prefix and the digits.
void padded(Sink& out, unsigned flags, int width, bool zeroFill, const char* sign, size_t signLen,
            const Pieces& body) {
    int64_t pad = int64_t(width) - int64_t(signLen) - body.length;
    if (pad < 0) pad = 0;
    if (!(flags & F_MINUS) && !zeroFill) out.repeat(' ', pad);
    out.put(sign, signLen);
    if (!(flags & F_MINUS) && zeroFill) out.repeat('0', pad);
    body.emit(out);
    if (flags & F_MINUS) out.repeat(' ', pad);
}

// One text padded to the width with blanks (before it, or after with '-').
void paddedText(Sink& out, unsigned flags, int width, const char* s, size_t n) {
    int64_t pad = int64_t(width) - int64_t(n);
    if (pad <= 0) {
        out.put(s, n);
        return;
    }
    if (pad > 0 && !(flags & F_MINUS)) out.repeat(' ', pad);
    out.put(s, n);
    if (pad > 0 && (flags & F_MINUS)) out.repeat(' ', pad);
}

// Number formatting data of the process (or thread) locale, read once per
// call and only by the conversions that need it.
class LocaleNumbers {
public:
    const char* radix() { return ready().radix_; }
    size_t radixLen() { return ready().radixLen_; }
    const char* sep() { return ready().sep_; }
    const char* grouping() { return ready().grouping_; }

private:
    LocaleNumbers& ready() {
        if (!read_) {
            radix_ = nl_langinfo(RADIXCHAR);
            sep_ = nl_langinfo(THOUSEP);
            grouping_ = nl_langinfo(GROUPING);
            if (!radix_ || !*radix_) radix_ = ".";
            if (!sep_) sep_ = "";
            if (!grouping_) grouping_ = "";
            radixLen_ = std::strlen(radix_);
            read_ = true;
        }
        return *this;
    }

    bool read_ = false;
    const char* radix_ = nullptr;
    size_t radixLen_ = 0;
    const char* sep_ = nullptr;
    const char* grouping_ = nullptr;
};

// Groups a run of digits with the locale's thousands separator, from the
// right: each grouping byte is a group size, 0 repeats the last size and
// CHAR_MAX ends grouping.
std::string insert_thou_sep(const char* digits, size_t n, LocaleNumbers& ln) {
    auto stop = [](unsigned char g) { return g == (unsigned char)CHAR_MAX || g == UCHAR_MAX; };
    const auto* g = reinterpret_cast<const unsigned char*>(ln.grouping());
    const char* sep = ln.sep();
    if (!*sep || !*g || stop(*g)) return std::string(digits, n);
    std::string rev;
    size_t sepLen = std::strlen(sep);
    unsigned size = *g;
    unsigned inGroup = 0;
    bool grouping = true;
    for (size_t i = n; i-- > 0;) {
        if (grouping && inGroup == size) {
            rev.append(sep, sepLen);  // reversed below, so insert it reversed
            std::reverse(rev.end() - long(sepLen), rev.end());
            inGroup = 0;
            if (g[1]) {
                ++g;
                if (stop(*g)) grouping = false;
                else size = *g;
            }
        }
        rev.push_back(digits[i]);
        ++inGroup;
    }
    return std::string(rev.rbegin(), rev.rend());
}

// The digits of v in base (8, 10 or 16), written backwards from end; the
// number of digits (none for 0).
size_t digitsOf(uint64_t v, unsigned base, bool upper, char* end) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* p = end;
    if (base == 10) {
        while (v >= 100) {
            const unsigned pair = unsigned(v % 100) * 2;
            v /= 100;
            *--p = kPairs[pair + 1];
            *--p = kPairs[pair];
        }
        if (v >= 10) {
            *--p = kPairs[v * 2 + 1];
            *--p = kPairs[v * 2];
        } else if (v) {
            *--p = char('0' + v);
        }
        return size_t(end - p);
    }
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned shift = base == 16 ? 4 : 3;
    for (; v; v >>= shift) *--p = set[v & (base - 1)];
    return size_t(end - p);
}

// Integers: d (signed), o, u, x, X, p. Blanks, sign or prefix, zeros,
// digits, trailing blanks.
void print_int_field(Sink& out, const Spec& r, int width, int prec, uint64_t mag, bool negative, LocaleNumbers& ln);

void print_int(Sink& out, const Spec& r, int width, int prec, uint64_t mag, bool negative, LocaleNumbers& ln) {
    if (prec == 0 && mag == 0) return;
    if (r.flags == 0 && width == 0 && prec < 0 && (r.conv == 'd' || r.conv == 'u')) {
        // A plain decimal: the sign and the digits.
        char digits[24];
        char* end = digits + sizeof digits;
        char* d = end - digitsOf(mag, 10, false, end);
        if (mag == 0) *--d = '0';
        if (negative) *--d = '-';
        out.put(d, size_t(end - d));
        return;
    }
    print_int_field(out, r, width, prec, mag, negative, ln);
}

// The other integers, out of line, so that a plain decimal does not pay for
// their frame.
__attribute__((noinline)) void print_int_field(Sink& out, const Spec& r, int width, int prec, uint64_t mag,
                                               bool negative, LocaleNumbers& ln) {
    bool zeroFill = (r.flags & F_ZERO) && prec < 0;
    if (prec < 0) prec = 1;
    const unsigned base = r.conv == 'o' ? 8 : (r.conv == 'x' || r.conv == 'X' || r.conv == 'p') ? 16 : 10;
    char digits[32];
    size_t nd = digitsOf(mag, base, r.conv != 'x', digits + sizeof digits);
    const char* d = digits + sizeof digits - nd;

    const char* sign = "";
    size_t signLen = 0;
    if (r.conv == 'd') {
        if (negative) sign = "-", signLen = 1;
        else if (r.flags & F_PLUS) sign = "+", signLen = 1;
        else if (r.flags & F_SPACE) sign = " ", signLen = 1;
    }
    int64_t zeros = int64_t(prec) - int64_t(nd);
    if (zeros < 0) zeros = 0;
    if ((r.flags & F_ALT) && nd) {
        if (r.conv == 'x') sign = "0x", signLen = 2;
        else if (r.conv == 'X' || r.conv == 'p') sign = "0X", signLen = 2;
        else if (r.conv == 'o' && zeros == 0) zeros = 1;
    }
    std::string grouped;
    if ((r.flags & F_GROUP) && (r.conv == 'd' || r.conv == 'u')) {
        grouped = insert_thou_sep(d, nd, ln);
        d = grouped.data();
        nd = grouped.size();
    }
    int64_t pad = int64_t(width) - int64_t(signLen) - zeros - int64_t(nd);
    if (pad < 0) pad = 0;
    const bool left = r.flags & F_MINUS;
    if (!left && zeroFill) zeros += pad;
    if (!left && !zeroFill) out.repeat(' ', pad);
    if (signLen) out.put(sign, signLen);
    out.repeat('0', zeros);
    out.put(d, nd);
    if (left) out.repeat(' ', pad);
}

// Significant decimal digits of a finite, non-negative value: value =
// 0.D × 10^decpt, with exactly n digits (n <= 19).
struct Digits {
    char d[48];
    int n;
    int decpt;
};

// 10 to the power of each index.
constexpr auto kPow10 = [] {
    std::array<uint64_t, 19> powers{1};
    for (size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
    return powers;
}();

// What qecvt_r(v, n) gives, without its formatted printing: the C library
// scales v into [1, 10) by powers of ten in long double arithmetic (each
// step rounded, so its digits are those of the scaled value, not always
// those of v), then prints the scaled value with n - 1 fraction digits
// ("%.*Lf": rounded to nearest, ties to even). The same steps are taken here
// and the scaled value is rounded exactly in 128-bit integers. False where
// the library takes another way (values below its smallest normal power of
// ten, another rounding mode); the caller asks qecvt_r itself then.
bool scaled_digits(long double v, int n, Digits& out) {
    if (v == 0) {
        std::memset(out.d, '0', size_t(n));
        out.d[n] = '\0';
        out.decpt = 1;
        return true;
    }
    if (!(v >= 1.0e-4900L) || fegetround() != FE_TONEAREST) return false;
    long double value = v;
    int exponent = 0;
    long double f = 1.0;
    if (v < 1.0) {
        do {
            f *= 10.0;
            --exponent;
        } while (v * f < 1.0);
        value *= f;
    } else if (v >= 10.0) {
        do {
            f *= 10;
            ++exponent;
        } while (v >= f * 10.0);
        value /= f;
    }
    // value = mantissa × 2^(e - 64), with a 64-bit mantissa.
    int e = 0;
    const long double m = frexpl(value, &e);
    const int shift = 64 - e;
    if (shift < 60 || shift > 63) return false;  // value outside [1, 16)
    const auto mantissa = uint64_t(ldexpl(m, 64));
    const int k = n - 1;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * kPow10[k];
    uint64_t q = uint64_t(scaled >> shift);
    const unsigned __int128 rest = scaled & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest > half || (rest == half && (q & 1))) ++q;
    // q holds 1 + k digits, or 2 + k after a carry to 10 or for a value
    // from 10 up that the scaling left.
    char text[24];
    const size_t len = digitsOf(q, 10, false, text + sizeof text);
    std::memcpy(out.d, text + sizeof text - len, len);
    out.d[len] = '\0';
    out.decpt = int(len) - k + exponent;
    return true;
}

void ecvt_digits(long double v, int n, Digits& out) {
    int sign = 0;
    if (!scaled_digits(v, n, out) && qecvt_r(v, n, &out.decpt, &sign, out.d, sizeof out.d) != 0) {
        std::memset(out.d, '0', size_t(n));
        out.decpt = 1;
    }
    // A carry can hand back one digit more than asked for (always a
    // trailing '0'); short answers are completed with zeros.
    size_t len = std::strlen(out.d);
    for (size_t i = len; i < size_t(n); ++i) out.d[i] = '0';
    out.d[n] = '\0';
    out.n = n;
    if (v == 0) out.decpt = 1;
}

// The digits of %.Nf where the 19 digits cannot sway the result.
bool fixed_exact(long double v, int prec, Digits& g) {
    uint64_t q = 0;
    if (!pov_detail::fixedRounded(v, prec, &q)) return false;
    char text[24];
    const size_t len = digitsOf(q, 10, false, text + sizeof text);
    std::memcpy(g.d, text + sizeof text - len, len);
    g.d[len] = '\0';
    g.n = int(len);
    g.decpt = int(len) - prec;
    return true;
}

// The fixed-point pieces of D × 10^decpt with fp fraction digits.
void fixed_pieces(Pieces& body, const Digits& g, int64_t fp, bool alt, LocaleNumbers& ln, bool group,
                  std::string& scratch) {
    int64_t e = g.decpt;
    if (e > 0) {
        int64_t sig = std::min<int64_t>(e, g.n);
        if (group) {
            scratch.assign(g.d, size_t(sig));
            scratch.append(size_t(e - sig), '0');
            scratch = insert_thou_sep(scratch.data(), scratch.size(), ln);
            body.text(scratch.data(), scratch.size());
        } else {
            body.text(g.d, size_t(sig));
            body.zeros(e - sig);
        }
    } else {
        body.text("0", 1);
    }
    if (fp > 0 || alt) body.text(ln.radix(), ln.radixLen());
    if (fp <= 0) return;
    int64_t lead = std::min<int64_t>(fp, e < 0 ? -e : 0);
    body.zeros(lead);
    int64_t from = e > 0 ? e : 0;
    int64_t take = std::max<int64_t>(0, std::min<int64_t>(g.n - from, fp - lead));
    if (take > 0) body.text(g.d + from, size_t(take));  // from may lie past the digits
    body.zeros(fp - lead - take);
}

// Exponent-style pieces: first digit, radix, fraction digits, zeros up to
// the precision and the exponent text (the letter, its sign and at least
// two digits).
void exp_pieces(Pieces& body, const Digits& g, int fracDigits, int64_t prec, bool alt, int exp10, char letter,
                LocaleNumbers& ln, char* expBuf) {
    body.text(g.d, 1);
    if (prec > 0 || alt) body.text(ln.radix(), ln.radixLen());
    body.text(g.d + 1, size_t(fracDigits));
    body.zeros(prec - fracDigits);
    const unsigned magnitude = unsigned(exp10 < 0 ? -exp10 : exp10);
    char digits[16];
    size_t nd = digitsOf(magnitude, 10, false, digits + sizeof digits);
    size_t len = 0;
    expBuf[len++] = letter;
    expBuf[len++] = exp10 < 0 ? '-' : '+';
    if (nd < 2) expBuf[len++] = '0';
    if (nd < 1) expBuf[len++] = '0';
    std::memcpy(expBuf + len, digits + sizeof digits - nd, nd);
    body.text(expBuf, len + nd);
}

// Floating point: e, E, f, g, G with at most 19 significant digits.
void floatfmt(Sink& out, const Spec& r, int width, int prec, long double v, LocaleNumbers& ln) {
    bool upper = r.conv == 'E' || r.conv == 'G';
    const char* sign = "";
    bool negative = std::isnan(v) ? std::signbit(v) : v < 0;
    if (negative) sign = "-";
    else if (r.flags & F_PLUS) sign = "+";
    else if (r.flags & F_SPACE) sign = " ";
    Pieces body;
    if (!std::isfinite(v)) {
        const char* word = std::isnan(v) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        body.text(word, 3);
        padded(out, r.flags, width, false, sign, std::strlen(sign), body);
        return;
    }
    long double mag = negative ? -v : v;
    if (prec < 0) prec = 6;
    bool alt = r.flags & F_ALT;
    bool group = r.flags & F_GROUP;
    Digits g;
    std::string scratch;
    char expBuf[16];

    if (r.conv == 'f' && fixed_exact(mag, prec, g)) {
        fixed_pieces(body, g, prec, alt, ln, group, scratch);
    } else if (r.conv == 'f') {
        ecvt_digits(mag, 19, g);
        // Round half-up at the precision, on the 19 digits.
        int64_t keep = int64_t(g.decpt) + prec;
        if (mag != 0 && keep < 19) {
            bool up = keep >= 0 && g.d[keep] >= '5';
            int k = keep < 0 ? 0 : int(keep);
            g.n = k;
            for (int i = k - 1; up && i >= 0; --i) {
                if (g.d[i] == '9') {
                    g.d[i] = '0';
                } else {
                    ++g.d[i];
                    up = false;
                }
            }
            if (up) {
                std::memmove(g.d + 1, g.d, size_t(g.n));
                g.d[0] = '1';
                ++g.n;
                ++g.decpt;
            }
        }
        fixed_pieces(body, g, prec, alt, ln, group, scratch);
    } else if (r.conv == 'e' || r.conv == 'E') {
        int n = prec + 1 > 19 ? 19 : prec + 1;
        ecvt_digits(mag, n, g);
        int exp10 = mag == 0 ? 0 : g.decpt - 1;
        exp_pieces(body, g, n - 1, prec, alt, exp10, upper ? 'E' : 'e', ln, expBuf);
    } else {
        int P = prec == 0 ? 1 : prec;
        int n = P > 19 ? 19 : P;
        ecvt_digits(mag, n, g);
        int x = mag == 0 ? 0 : g.decpt - 1;
        if (x < -4 || x >= P) {
            int frac = n - 1;
            if (!alt)
                while (frac > 0 && g.d[frac] == '0') --frac;
            exp_pieces(body, g, frac, alt ? P - 1 : frac, alt, x, upper ? 'E' : 'e', ln, expBuf);
        } else {
            int64_t fp = int64_t(P) - 1 - x;
            if (!alt) {
                // Drop trailing zeros of the fraction: keep up to the last
                // non-zero digit that lies after the radix.
                int from = g.decpt > 0 ? g.decpt : 0;
                int last = -1;
                for (int i = n - 1; i >= from; --i)
                    if (g.d[i] != '0') {
                        last = i;
                        break;
                    }
                fp = last < 0 ? 0 : int64_t(last) - g.decpt + 1;
            }
            fixed_pieces(body, g, fp, alt, ln, group, scratch);
        }
    }
    padded(out, r.flags, width, r.flags & F_ZERO, sign, std::strlen(sign), body);
}

// %S: the wide string converted into the code set; false when it cannot be.
bool print_wstring(Sink& out, pov_cs_t* cs, const Spec& r, int width, int prec, const pov_wchar_t* ws) {
    Pieces body;
    if (prec == 0 || !ws || !*ws) {
        padded(out, r.flags & ~F_MINUS, width, false, "", 0, body);
        return true;
    }
    size_t units = pov_wcslen(ws);
    if (units > size_t(INT_MAX) / 4) return false;
    int limit = int(units * 4);
    if (prec > 0 && prec < limit) limit = prec;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size_t(limit) + 1]);
    if (!buf) return false;
    int n = pov_wcstombs(cs, buf.get(), ws, limit);
    if (n < 0) return false;
    body.text(buf.get(), size_t(n));
    padded(out, r.flags, width, false, "", 0, body);
    return true;
}

// One conversion with its fetched arguments; false when it fails the call.
// width and prec are those of the conversion or taken from arguments (the
// low 32 bits); s is its value, NULL for %%.
bool print_conv(Sink& out, pov_cs_t* cs, const Spec& r, int width, int prec, const Value* s, LocaleNumbers& ln) {
    if (width < 0) width = 0;
    if (prec < 0) prec = -1;
    switch (r.conv) {
    case '%':
        paddedText(out, r.flags, width, "%", 1);
        break;
    case 'c': {
        char c = char(s->i);
        paddedText(out, r.flags, width, &c, 1);
        break;
    }
    case 's': {
        const char* str = static_cast<const char*>(s->p);
        if (!str) str = "";
        size_t n = prec >= 0 ? strnlen(str, size_t(prec)) : std::strlen(str);
        paddedText(out, r.flags, width, str, n);
        break;
    }
    case 'C': {
        char mb[8];
        int n = pov_wctomb(cs, mb, pov_wchar_t(s->i));
        if (n > 0) paddedText(out, r.flags, width, mb, size_t(n));
        break;
    }
    case 'S':
        return print_wstring(out, cs, r, width, prec, static_cast<const pov_wchar_t*>(s->p));
    case 'p':
        print_int(out, r, width, prec, uint64_t(reinterpret_cast<uintptr_t>(s->p)), false, ln);
        break;
    case 'd': {
        int64_t i = s->i;
        if (r.type == T_SHORT) i = int16_t(i);
        else if (r.type == T_INT) i = int32_t(i);
        uint64_t mag = i < 0 ? uint64_t(0) - uint64_t(i) : uint64_t(i);
        print_int(out, r, width, prec, mag, i < 0, ln);
        break;
    }
    case 'o': case 'u': case 'x': case 'X': {
        uint64_t u = uint64_t(s->i);
        if (r.type == T_USHORT) u = uint16_t(u);
        else if (r.type == T_UINT) u = uint32_t(u);
        print_int(out, r, width, prec, u, false, ln);
        break;
    }
    default:  // e E f g G
        floatfmt(out, r, width, prec, s->f, ln);
        break;
    }
    return true;
}

// One conversion with the arguments fetched for its positions.
bool print_one(Sink& out, pov_cs_t* cs, const Spec& r, const Value* v, LocaleNumbers& ln) {
    return print_conv(out, cs, r, r.widthArg ? int32_t(v[r.widthIndex].i) : r.width,
                      r.precArg ? int32_t(v[r.precIndex].i) : r.prec, r.hasArg ? &v[r.argIndex] : nullptr, ln);
}

// Prints the checked format: the segments the scan recorded, then (for a
// long format) the rest parsed again; false when it fails.
bool print_all(Sink& out, pov_cs_t* cs, const ParsedHead& head, const Slots& slots) {
    LocaleNumbers ln;
    for (size_t i = 0; i < head.count; ++i) {
        const ParsedHead::Segment& g = head.store.seg[i];
        if (g.text) out.put(g.text, g.len);
        else if (!print_one(out, cs, g.spec, slots.values(), ln)) return false;
        if (out.failed()) return false;
    }
    if (!head.rest) return true;
    Parser ps = head.state;
    bool ok = true;
    walk(
        head.rest, ps,
        [&](const char* text, size_t n) {
            out.put(text, n);
            return !out.failed();
        },
        [&](const Spec& r, const char*) {
            ok = print_one(out, cs, r, slots.values(), ln);
            return ok && !out.failed();
        });
    return ok && !out.failed();
}

// The most a format printed in one walk keeps before the target sees it;
// a longer text makes the walk check the rest of the format first.
constexpr size_t kStageLimit = 64 * 1024;

// What the one-walk printing of a format came to.
enum class OneWalk {
    Done,      // printed
    Failed,    // printing failed after output reached the target
    Declined,  // nothing reached the target: the two walks decide
};

// Prints a format that names no position in one walk, reading each
// argument where its conversion stands, as C's printf does. The output is
// staged, in a block on the stack and then on the heap; a text longer than
// kStageLimit makes the walk check the rest of the format first, so that a
// format error still leaves the target untouched, and the target then takes
// the staged text and everything after it.
// A position named, a fault met while staging or an error in the rest
// decline, and the two walks then decide, with the argument list as it was.
OneWalk print_sequential(Sink& out, pov_cs_t* cs, const char* format, va_list* ap) {
    char block[512];
    Sink stage = Sink::staging(block, sizeof block, kStageLimit);
    Sink* to = &stage;
    LocaleNumbers ln;
    Parser ps;
    bool declined = false;
    // After a segment that started at byte before and whose format text
    // ends at end: true when the stage ran over and the target now takes the
    // output, from that segment on.
    auto ranOver = [&](int64_t before, const char* end) {
        if (to != &stage || stage.count() <= int64_t(stage.stored())) return false;
        Parser check = ps;
        bool sequential = true;
        const bool valid = walk(
            end, check, [](const char*, size_t) { return true; },
            [&](const Spec&, const char*) { return sequential = check.highest == 0; });
        if (!valid || !sequential) {
            declined = true;
            return false;
        }
        out.put(stage.data(), size_t(before));
        to = &out;
        return true;
    };
    bool printed = true;
    const bool parsed = walk(
        format, ps,
        [&](const char* text, size_t n) {
            const int64_t before = stage.count();
            to->put(text, n);
            if (ranOver(before, text + n)) to->put(text, n);
            return !declined && !to->failed();
        },
        [&](const Spec& r, const char* end) {
            if (ps.highest != 0) return !(declined = true);
            // Width, precision and value were numbered in this order.
            const int width = r.widthArg ? va_arg(*ap, int) : r.width;
            const int prec = r.precArg ? va_arg(*ap, int) : r.prec;
            Value v;
            if (r.hasArg) fetch(v, r.type, ap);
            const Value* value = r.hasArg ? &v : nullptr;
            const int64_t before = stage.count();
            printed = print_conv(*to, cs, r, width, prec, value, ln);
            if (printed && ranOver(before, end)) printed = print_conv(*to, cs, r, width, prec, value, ln);
            if (!printed && to == &stage) declined = true;
            return printed && !declined && !to->failed();
        });
    if (declined || (to == &stage && (!parsed || !printed || stage.failed()))) return OneWalk::Declined;
    if (to == &stage) {
        out.put(stage.data(), stage.stored());
        return OneWalk::Done;
    }
    return printed && !out.failed() ? OneWalk::Done : OneWalk::Failed;
}

// The engine behind every entry point.
int dofmt(Sink& out, pov_cs_t* cs, const char* format, va_list ap) {
    if (!format) return -1;
    va_list once;
    va_copy(once, ap);
    const OneWalk walked = print_sequential(out, cs, format, &once);
    va_end(once);
    bool ok = walked == OneWalk::Done;
    if (walked == OneWalk::Declined) {
        Slots slots;
        ParsedHead head;
        if (!scan_fmt(format, slots, &head)) return -1;
        if (!fetch_args(slots, ap)) return -1;
        ok = print_all(out, cs, head, slots);
    }
    if (!out.finish() || !ok) return -1;
    return int(out.count());
}

// The letter of a slot's fetch class for pov_format_args.
char kindLetter(int type) {
    switch (fetchClass(type)) {
    case C_INT: return 'i';
    case C_LONG: return 'l';
    case C_INT64: return 'j';
    case C_DOUBLE: return 'f';
    case C_LDOUBLE: return 'F';
    case C_STRING: return 's';
    case C_WSTRING: return 'S';
    default: return 'p';
    }
}

}  // namespace

int pov_format_args(const char* format, char* kinds, int size) {
    if (!format) return -1;
    Slots slots;
    int unknown = 0;
    if (!scan_fmt(format, slots, nullptr, &unknown) || unknown) return -1;
    const size_t count = slots.count();
    for (size_t k = 0; k < count; ++k)
        if (slots.type(k) == T_NONE) return -1;
    if (kinds && size > 0) {
        size_t n = std::min(count, size_t(size - 1));
        for (size_t i = 0; i < n; ++i) kinds[i] = kindLetter(slots.type(i));
        kinds[n] = '\0';
    }
    return int(count);
}

int pov_vfprintf(pov_cs_t* cs, pov_loc_t, FILE* stream, const char* format, va_list ap) {
    if (!stream) return -1;
    Sink out = Sink::stream(stream);
    return dofmt(out, cs, format, ap);
}

int pov_vprintf(pov_cs_t* cs, pov_loc_t loc, const char* format, va_list ap) {
    return pov_vfprintf(cs, loc, stdout, format, ap);
}

int pov_vsprintf(pov_cs_t* cs, pov_loc_t, char* buffer, const char* format, va_list ap) {
    if (!buffer) return -1;
    Sink out = Sink::string(buffer);
    return dofmt(out, cs, format, ap);
}

int pov_vsnprintf(pov_cs_t* cs, pov_loc_t, char* buffer, size_t size, const char* format, va_list ap) {
    if (!buffer && size) return -1;
    Sink out = Sink::bounded(size ? buffer : nullptr, size);
    return dofmt(out, cs, format, ap);
}

int pov_printf(pov_cs_t* cs, pov_loc_t loc, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = pov_vprintf(cs, loc, format, ap);
    va_end(ap);
    return n;
}

int pov_fprintf(pov_cs_t* cs, pov_loc_t loc, FILE* stream, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = pov_vfprintf(cs, loc, stream, format, ap);
    va_end(ap);
    return n;
}

int pov_sprintf(pov_cs_t* cs, pov_loc_t loc, char* buffer, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = pov_vsprintf(cs, loc, buffer, format, ap);
    va_end(ap);
    return n;
}

int pov_snprintf(pov_cs_t* cs, pov_loc_t loc, char* buffer, size_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = pov_vsnprintf(cs, loc, buffer, size, format, ap);
    va_end(ap);
    return n;
}
