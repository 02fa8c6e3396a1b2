// The printf engine: a format is parsed into records first (process_fmt),
// the arguments are then fetched in position order (process_args) and the
// records printed (print_all). Parsing ahead is what makes positional
// arguments possible: va_arg can only walk the list once, in order, with
// each argument's type known before it is read.
//
// Nothing here is static or shared: every call keeps its records, argument
// slots and output block on its own stack or heap, and floating digits come
// from qecvt_r, so calls may run in several threads at once.

#include "pov_print.h"

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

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

// One segment of the format: a literal text or a conversion.
struct Record {
    bool hasArg = false;
    bool widthArg = false;
    bool precArg = false;
    const char* text = nullptr;  // literal segment
    size_t textLen = 0;
    unsigned flags = 0;
    int width = 0;
    int widthIndex = 0;
    int prec = -1;
    int precIndex = 0;
    char length = 0;  // 0, 'h', 'l' or 'L' ("ll")
    char conv = 0;    // 0 for a literal segment
    int argIndex = 0;
    int type = T_NONE;
};

// One argument position and its fetched value.
struct Slot {
    int type = T_NONE;
    int64_t i = 0;
    long double f = 0;
    const void* p = nullptr;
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
    std::vector<Record> records;
    int seq = 0;      // sequential references so far
    int highest = 0;  // highest explicit position

    void literal(const char* s, size_t n) {
        Record r;
        r.text = s;
        r.textLen = n;
        records.push_back(r);
    }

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
    Parsed leadingNumber(const char*& q, Record& r, int* position) {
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

    static void flags(const char*& q, Record& r) {
        for (; isFlag(*q); ++q) r.flags |= flagBit(*q);
    }

    Parsed width(const char*& q, Record& r) {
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
    Parsed precision(const char*& q, Record& r) {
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
    static void length(const char*& q, Record& r) {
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
    static Parsed convChar(const char* q, Record& r) {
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
    Parsed valueArg(Record& r, int position) {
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
    Parsed conversion(const char*& q, Record& r) {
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

// Splits the format into records and types the argument slots; false on a
// format error. unknown, when given, counts the '%' that begin no known
// conversion (kept as literal text).
bool process_fmt(const char* format, std::vector<Record>& records, std::vector<Slot>& slots,
                 int* unknown = nullptr) {
    Parser ps;
    ps.records.reserve(20);
    const char* p = format;
    for (;;) {
        const char* pct = std::strchr(p, '%');
        if (!pct) {
            if (*p) ps.literal(p, std::strlen(p));
            break;
        }
        if (pct > p) ps.literal(p, size_t(pct - p));
        int savedSeq = ps.seq, savedHighest = ps.highest;
        const char* q = pct + 1;
        Record r;
        Parsed res = ps.conversion(q, r);
        if (res == Parsed::Error) return false;
        if (res == Parsed::Ok) {
            ps.records.push_back(r);
            p = q;
            continue;
        }
        ps.seq = savedSeq;
        ps.highest = savedHighest;
        if (unknown) ++*unknown;
        if (res == Parsed::Truncated || *q == '\0') {
            ps.literal(pct, std::strlen(pct));
            break;
        }
        ps.literal(pct, size_t(q + 1 - pct));  // through the unknown character
        p = q + 1;
    }
    slots.assign(size_t(std::max(ps.seq, ps.highest)), Slot{});
    auto claim = [&](int index, int type) {
        Slot& s = slots[size_t(index)];
        if (s.type != T_NONE && !compatible(s.type, type)) return false;
        s.type = type;
        return true;
    };
    for (const Record& r : ps.records) {
        if (r.hasArg && !claim(r.argIndex, r.type)) return false;
        if (r.widthArg && !claim(r.widthIndex, T_INT)) return false;
        if (r.precArg && !claim(r.precIndex, T_INT)) return false;
    }
    records = std::move(ps.records);
    return true;
}

// Reads every slot in position order; false when a position is unused.
bool process_args(std::vector<Slot>& slots, va_list ap) {
    for (const Slot& s : slots)
        if (s.type == T_NONE) return false;
    for (Slot& s : slots) {
        switch (fetchClass(s.type)) {
        case C_INT: s.i = va_arg(ap, int); break;
        case C_LONG: s.i = va_arg(ap, long); break;
        case C_INT64: s.i = va_arg(ap, long long); break;
        case C_DOUBLE: s.f = va_arg(ap, double); break;
        case C_LDOUBLE: s.f = va_arg(ap, long double); break;
        default: s.p = va_arg(ap, const void*); break;
        }
    }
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

    bool failed() const { return failed_; }
    int64_t count() const { return count_; }

    void put(const char* s, size_t n) {
        if (reserve(n)) write(s, n, 0);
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
    // buffer takes what fits and drops the rest.
    void write(const char* s, size_t n, char c) {
        if (!file_) {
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

    FILE* file_ = nullptr;
    std::array<char, 496> block_;  // filled before it is written
    size_t fill_ = 0;
    char* buf_ = nullptr;
    size_t room_ = 0;
    size_t pos_ = 0;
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

// Number formatting data of the process (or thread) locale.
struct LocaleNumbers {
    const char* radix;
    const char* sep;
    const char* grouping;
    LocaleNumbers()
        : radix(nl_langinfo(RADIXCHAR)), sep(nl_langinfo(THOUSEP)), grouping(nl_langinfo(GROUPING)) {
        if (!radix || !*radix) radix = ".";
        if (!sep) sep = "";
        if (!grouping) grouping = "";
    }
};

// Groups a run of digits with the locale's thousands separator, from the
// right: each grouping byte is a group size, 0 repeats the last size and
// CHAR_MAX ends grouping.
std::string insert_thou_sep(const char* digits, size_t n, const LocaleNumbers& ln) {
    auto stop = [](unsigned char g) { return g == (unsigned char)CHAR_MAX || g == UCHAR_MAX; };
    const auto* g = reinterpret_cast<const unsigned char*>(ln.grouping);
    if (!*ln.sep || !*g || stop(*g)) return std::string(digits, n);
    std::string rev;
    size_t sepLen = std::strlen(ln.sep);
    unsigned size = *g;
    unsigned inGroup = 0;
    bool grouping = true;
    for (size_t i = n; i-- > 0;) {
        if (grouping && inGroup == size) {
            rev.append(ln.sep, sepLen);  // reversed below, so insert it reversed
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

// Integers: d (signed), o, u, x, X, p.
void print_int(Sink& out, const Record& r, int width, int prec, uint64_t mag, bool negative,
               const LocaleNumbers& ln) {
    if (prec == 0 && mag == 0) return;
    bool zeroFill = (r.flags & F_ZERO) && prec < 0;
    if (prec < 0) prec = 1;
    int base = r.conv == 'o' ? 8 : (r.conv == 'x' || r.conv == 'X' || r.conv == 'p') ? 16 : 10;
    const char* set = (r.conv == 'x') ? "0123456789abcdef" : "0123456789ABCDEF";
    char digits[32];
    size_t nd = 0;
    for (uint64_t v = mag; v; v /= unsigned(base)) digits[sizeof digits - 1 - nd++] = set[v % unsigned(base)];
    const char* d = digits + sizeof digits - nd;

    const char* sign = "";
    if (r.conv == 'd') sign = negative ? "-" : (r.flags & F_PLUS) ? "+" : (r.flags & F_SPACE) ? " " : "";
    int64_t zeros = int64_t(prec) - int64_t(nd);
    if ((r.flags & F_ALT) && nd) {
        if (r.conv == 'x') sign = "0x";
        else if (r.conv == 'X' || r.conv == 'p') sign = "0X";
        else if (r.conv == 'o' && zeros <= 0) zeros = 1;
    }
    std::string grouped;
    if ((r.flags & F_GROUP) && (r.conv == 'd' || r.conv == 'u')) {
        grouped = insert_thou_sep(d, nd, ln);
        d = grouped.data();
        nd = grouped.size();
    }
    Pieces body;
    body.zeros(zeros);
    body.text(d, nd);
    padded(out, r.flags, width, zeroFill, sign, std::strlen(sign), body);
}

// Significant decimal digits of a finite, non-negative value: value =
// 0.D × 10^decpt, with exactly n digits (n <= 19).
struct Digits {
    char d[48];
    int n;
    int decpt;
};

void ecvt_digits(long double v, int n, Digits& out) {
    int sign = 0;
    if (qecvt_r(v, n, &out.decpt, &sign, out.d, sizeof out.d) != 0) {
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

// The fixed-point pieces of D × 10^decpt with fp fraction digits.
void fixed_pieces(Pieces& body, const Digits& g, int64_t fp, bool alt, const LocaleNumbers& ln,
                  bool group, std::string& scratch) {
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
    if (fp > 0 || alt) body.text(ln.radix, std::strlen(ln.radix));
    if (fp <= 0) return;
    int64_t lead = std::min<int64_t>(fp, e < 0 ? -e : 0);
    body.zeros(lead);
    int64_t from = e > 0 ? e : 0;
    int64_t take = std::max<int64_t>(0, std::min<int64_t>(g.n - from, fp - lead));
    body.text(g.d + from, size_t(take));
    body.zeros(fp - lead - take);
}

// Exponent-style pieces: first digit, radix, fraction digits, zeros up to
// the precision and the exponent text.
void exp_pieces(Pieces& body, const Digits& g, int fracDigits, int64_t prec, bool alt, int exp10,
                char letter, const LocaleNumbers& ln, char* expBuf) {
    body.text(g.d, 1);
    if (prec > 0 || alt) body.text(ln.radix, std::strlen(ln.radix));
    body.text(g.d + 1, size_t(fracDigits));
    body.zeros(prec - fracDigits);
    int len = std::snprintf(expBuf, 16, "%c%c%02d", letter, exp10 < 0 ? '-' : '+', std::abs(exp10));
    body.text(expBuf, size_t(len));
}

// Floating point: e, E, f, g, G with at most 19 significant digits.
void floatfmt(Sink& out, const Record& r, int width, int prec, long double v, const LocaleNumbers& ln) {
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

    if (r.conv == 'f') {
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
bool print_wstring(Sink& out, pov_cs_t* cs, const Record& r, int width, int prec, const pov_wchar_t* ws) {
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

bool print_all(Sink& out, pov_cs_t* cs, const std::vector<Record>& records, const std::vector<Slot>& slots) {
    LocaleNumbers ln;
    for (const Record& r : records) {
        if (out.failed()) return false;
        if (!r.conv) {
            out.put(r.text, r.textLen);
            continue;
        }
        int width = r.widthArg ? int32_t(slots[size_t(r.widthIndex)].i) : r.width;
        if (width < 0) width = 0;
        int prec = r.precArg ? int32_t(slots[size_t(r.precIndex)].i) : r.prec;
        if (prec < 0) prec = -1;
        const Slot* s = r.hasArg ? &slots[size_t(r.argIndex)] : nullptr;
        Pieces body;
        switch (r.conv) {
        case '%':
            body.text("%", 1);
            padded(out, r.flags, width, false, "", 0, body);
            break;
        case 'c': {
            char c = char(s->i);
            body.text(&c, 1);
            padded(out, r.flags, width, false, "", 0, body);
            break;
        }
        case 's': {
            const char* str = static_cast<const char*>(s->p);
            if (!str) str = "";
            size_t n = prec >= 0 ? strnlen(str, size_t(prec)) : std::strlen(str);
            body.text(str, n);
            padded(out, r.flags, width, false, "", 0, body);
            break;
        }
        case 'C': {
            char mb[8];
            int n = pov_wctomb(cs, mb, pov_wchar_t(s->i));
            if (n > 0) {
                body.text(mb, size_t(n));
                padded(out, r.flags, width, false, "", 0, body);
            }
            break;
        }
        case 'S':
            if (!print_wstring(out, cs, r, width, prec, static_cast<const pov_wchar_t*>(s->p))) return false;
            break;
        case 'p':
            print_int(out, r, width, prec, uint64_t(reinterpret_cast<uintptr_t>(s->p)), false, ln);
            break;
        case 'd': {
            int64_t v = s->i;
            if (r.type == T_SHORT) v = int16_t(v);
            else if (r.type == T_INT) v = int32_t(v);
            uint64_t mag = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
            print_int(out, r, width, prec, mag, v < 0, ln);
            break;
        }
        case 'o': case 'u': case 'x': case 'X': {
            uint64_t v = uint64_t(s->i);
            if (r.type == T_USHORT) v = uint16_t(v);
            else if (r.type == T_UINT) v = uint32_t(v);
            print_int(out, r, width, prec, v, false, ln);
            break;
        }
        default:  // e E f g G
            floatfmt(out, r, width, prec, s->f, ln);
            break;
        }
    }
    return !out.failed();
}

// The engine behind every entry point.
int dofmt(Sink& out, pov_cs_t* cs, const char* format, va_list ap) {
    if (!format) return -1;
    std::vector<Record> records;
    std::vector<Slot> slots;
    if (!process_fmt(format, records, slots)) return -1;
    if (!process_args(slots, ap)) return -1;
    bool ok = print_all(out, cs, records, slots);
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
    try {
        std::vector<Record> records;
        std::vector<Slot> slots;
        int unknown = 0;
        if (!process_fmt(format, records, slots, &unknown) || unknown) return -1;
        for (const Slot& slot : slots)
            if (slot.type == T_NONE) return -1;
        if (kinds && size > 0) {
            size_t n = std::min(slots.size(), size_t(size - 1));
            for (size_t i = 0; i < n; ++i) kinds[i] = kindLetter(slots[i].type);
            kinds[n] = '\0';
        }
        return int(slots.size());
    } catch (const std::bad_alloc&) {
        return -1;
    }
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
