// The conversion interface: restartable conversions that pick a converter by
// the handle's kind, the one-shot conversions built on them, and their
// allocating forms.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "pov_internal.h"

namespace {

struct Converters {
    pov_to_utf8_fn toUtf8;
    pov_from_utf8_fn fromUtf8;
    pov_to_ucs2_fn toUcs2;
    pov_from_ucs2_fn fromUcs2;
};

#define POV_SET(prefix) {prefix##_to_utf8_r, prefix##_from_utf8_r, prefix##_to_ucs2_r, prefix##_from_ucs2_r}
constexpr Converters kByteCopy = POV_SET(os);

// Indexed by kind; the gaps and every kind past the end use the byte copy.
constexpr Converters kByKind[] = {
    kByteCopy,                                          // 0
    POV_SET(ascii_sbcs),                                // 1
    POV_SET(ascii_dbcs),                                // 2
    POV_SET(ascii_mbcs),                                // 3
    POV_SET(ebcdic_dbcs),                               // 4
    kByteCopy,                                          // 5
    {utf8_to_utf8_r, utf8_to_utf8_r, utf8_to_ucs2_r, utf8_from_ucs2_r},  // 6
    kByteCopy,                                          // 7
    POV_SET(ebcdic_sbcs),                               // 8
    kByteCopy,                                          // 9
    POV_SET(ascii_gb18030),                             // 10
};
#undef POV_SET

const Converters& convertersOf(const pov_cs_t* cs) {
    return cs->kind < std::size(kByKind) ? kByKind[cs->kind] : kByteCopy;
}

// The direction of a conversion decides which shift state it owns.
enum class Dir { To, From };

// Runs one converter over the caller's cursors and counts. A NULL input
// cursor is a flush; a negative count is taken as nothing left.
template <typename In, typename Out, typename Fn>
int restartable(pov_cs_t* cs, Fn fn, const In** in, int* inLeft, Out** out, int* outLeft) {
    cs = pov_resolve_cs(cs);
    Out* none = nullptr;
    int noRoom = 0;
    if (!out) out = &none;
    if (!outLeft) outLeft = &noRoom;
    Out* o = *out;
    Out* oend = o ? o + std::max(*outLeft, 0) : o;
    int result;
    if (!in || !*in) {
        result = fn(cs, nullptr, nullptr, &o, oend);
    } else {
        const In* p = *in;
        const In* end = p + (inLeft ? std::max(*inLeft, 0) : 0);
        result = fn(cs, &p, end, &o, oend);
        if (inLeft) *inLeft -= static_cast<int>(p - *in);
        *in = p;
    }
    *outLeft -= static_cast<int>(o - *out);
    *out = o;
    return result;
}

size_t unitsOf(const char* s) { return std::strlen(s); }
size_t unitsOf(const pov_wchar_t* s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

// One-shot conversion of a whole input (len < 0: NUL-terminated; the output
// is then terminated too and the terminator counted). What does not fit is
// dropped. A character cut off at the end of the input is a malformed
// character: it becomes one counted substitution character, like any other.
//
// The conversion runs on a handle of its own, which starts in the single-byte
// state with no substitutions, so that threads converting through one shared
// handle never write its fields at once. The handle itself then gets the
// direction's final state (stored only when it changes) and the count added
// atomically.
template <typename In, typename Out, typename Fn>
int oneShot(pov_cs_t* shared, Fn fn, Dir dir, const In* in, int len, Out* out, int size) {
    if (size <= 0 || !out) return 0;
    shared = pov_resolve_cs(shared);
    pov_cs_t call{};
    call.table = shared->table;
    call.tableSize = shared->tableSize;
    call.kind = shared->kind;
    call.sharedTable = 1;
    pov_cs_t* cs = &call;
    const bool terminate = len < 0;
    size_t n = !in ? 0 : terminate ? unitsOf(in) : static_cast<size_t>(len);
    Out* o = out;
    Out* oend = out + (terminate ? size - 1 : size);
    if (n) {
        const In* p = in;
        if (fn(cs, &p, in + n, &o, oend) == 2 && o < oend) {
            // The substitution in the output's own form: '?' for UTF-8 and
            // UCS-2, the code set's question mark otherwise.
            static const In question[] = {'?'};
            const In* q = question;
            Out* before = o;
            if (dir == Dir::To)
                *o++ = '?';
            else
                fn(cs, &q, question + 1, &o, oend);
            if (o != before) cs->substitutions++;
        }
    }
    if (dir == Dir::From) fn(cs, nullptr, nullptr, &o, oend);
    if (terminate) *o++ = 0;
    std::atomic_ref<uint8_t> state(dir == Dir::To ? shared->toState : shared->fromState);
    const uint8_t final = dir == Dir::To ? 0 : call.fromState;
    if (state.load(std::memory_order_relaxed) != final) state.store(final, std::memory_order_relaxed);
    if (call.substitutions)
        std::atomic_ref<uint16_t>(shared->substitutions).fetch_add(call.substitutions, std::memory_order_relaxed);
    return static_cast<int>(o - out);
}

// Output room of an allocating form: factor × len units, within an int.
int allocRoom(int len, int factor) {
    int64_t room = static_cast<int64_t>(len) * factor;
    return static_cast<int>(std::min<int64_t>(room, INT_MAX - 1));
}

}  // namespace

int pov_to_utf8_r(pov_cs_t* cs, const char** in, int* inLeft, char** out, int* outLeft) {
    pov_cs_t* h = pov_resolve_cs(cs);
    return restartable(h, convertersOf(h).toUtf8, in, inLeft, out, outLeft);
}

int pov_from_utf8_r(pov_cs_t* cs, const char** in, int* inLeft, char** out, int* outLeft) {
    pov_cs_t* h = pov_resolve_cs(cs);
    return restartable(h, convertersOf(h).fromUtf8, in, inLeft, out, outLeft);
}

int pov_to_ucs2_r(pov_cs_t* cs, const char** in, int* inLeft, pov_wchar_t** out, int* outLeft) {
    pov_cs_t* h = pov_resolve_cs(cs);
    return restartable(h, convertersOf(h).toUcs2, in, inLeft, out, outLeft);
}

int pov_from_ucs2_r(pov_cs_t* cs, const pov_wchar_t** in, int* inLeft, char** out, int* outLeft) {
    pov_cs_t* h = pov_resolve_cs(cs);
    return restartable(h, convertersOf(h).fromUcs2, in, inLeft, out, outLeft);
}

int pov_to_utf8(pov_cs_t* cs, const char* in, int len, char* out, int size) {
    pov_cs_t* h = pov_resolve_cs(cs);
    return oneShot(h, convertersOf(h).toUtf8, Dir::To, in, len, out, size);
}

int pov_from_utf8(pov_cs_t* cs, const char* in, int len, char* out, int size) {
    pov_cs_t* h = pov_resolve_cs(cs);
    return oneShot(h, convertersOf(h).fromUtf8, Dir::From, in, len, out, size);
}

int pov_to_ucs2(pov_cs_t* cs, const char* in, int len, pov_wchar_t* out, int size) {
    pov_cs_t* h = pov_resolve_cs(cs);
    return oneShot(h, convertersOf(h).toUcs2, Dir::To, in, len, out, size);
}

int pov_from_ucs2(pov_cs_t* cs, const pov_wchar_t* in, int len, char* out, int size) {
    pov_cs_t* h = pov_resolve_cs(cs);
    return oneShot(h, convertersOf(h).fromUcs2, Dir::From, in, len, out, size);
}

// The allocated buffer is one byte longer than the room given to the
// conversion, so its text is always NUL-terminated.
char* pov_fromu_alloc(pov_cs_t* cs, const char* utf8, int len, int* outLen) {
    if (len < 0) return nullptr;
    int room = allocRoom(len, 2);
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(room) + 1));
    if (!buffer) return nullptr;
    int n = pov_from_utf8(cs, utf8, len, buffer, room);
    buffer[n] = 0;
    if (outLen) *outLen = n;
    return buffer;
}

char* pov_tou_alloc(pov_cs_t* cs, const char* text, int len, int* outLen) {
    if (len < 0) return nullptr;
    int room = allocRoom(len, 3);
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(room) + 1));
    if (!buffer) return nullptr;
    int n = pov_to_utf8(cs, text, len, buffer, room);
    buffer[n] = 0;
    if (outLen) *outLen = n;
    return buffer;
}

void pov_free(void* buffer) { std::free(buffer); }
