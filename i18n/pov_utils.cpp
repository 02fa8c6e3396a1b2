// Time formatting and parsing in any code set through the system's locale,
// conversions that allocate their output, byte types in multi-byte strings
// and the substitution count.
#include <malloc.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pov_time.h"
#include "pov_internal.h"
#include "pov_wchar.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

template <typename T>
T* allocate(size_t count) {
    return static_cast<T*>(std::malloc(count * sizeof(T)));
}

// A malloc'd output buffer that the conversions below grow as needed.
struct Output {
    char* data;
    size_t size;
    bool grow(size_t atLeast) {
        size_t n = size < 64 ? 64 : size;
        while (n < atLeast) n *= 2;
        char* p = static_cast<char*>(std::realloc(data, n));
        if (p == nullptr) return false;
        data = p;
        size = n;
        return true;
    }
};

// One restartable conversion into bytes, as pov_from_utf8_r and kin.
template <typename In>
using ByteConversion = int (*)(pov_cs_t*, const In**, int*, char**, int*);

// Converts len units at in into out, NUL-terminated, growing out whenever the
// text needs more room than it has; 'from' conversions end a shifted code
// set's double-byte mode. Returns the bytes written without the NUL, or -1
// when memory runs out. out holds at least one byte.
template <typename In>
long convertInto(pov_cs_t* cs, ByteConversion<In> convert, bool from, const In* in, int len,
                 Output& out) {
    uint8_t pov_cs_t::*state = from ? &pov_cs_t::fromState : &pov_cs_t::toState;
    cs->*state = 0;
    size_t used = 0;
    const In* cursor = in;
    int inLeft = len;
    // One byte is always kept for the NUL.
    auto room = [&] {
        const size_t free = out.size - used - 1;
        return free > INT_MAX ? INT_MAX : static_cast<int>(free);
    };
    for (;;) {
        char* o = out.data + used;
        int outLeft = room();
        const int before = outLeft;
        const int r = convert(cs, &cursor, &inLeft, &o, &outLeft);
        used += static_cast<size_t>(before - outLeft);
        if (r != 1 || inLeft == 0) break;
        if (!out.grow(out.size + 1)) return -1;
    }
    if (from) {
        // Leaving double-byte mode writes one shift-in byte.
        if (cs->fromState != 0 && out.size - used < 2 && !out.grow(used + 2)) return -1;
        char* o = out.data + used;
        int outLeft = room();
        int none = 0;
        convert(cs, nullptr, &none, &o, &outLeft);
        used = static_cast<size_t>(o - out.data);
    } else {
        cs->*state = 0;
    }
    out.data[used] = '\0';
    return static_cast<long>(used);
}

// A buffer for size bytes: the caller's when there is one, else a new one.
// Nothing in the call says how large a caller's buffer is (it may be left
// from a call for a shorter text), so the allocator is asked; a buffer too
// small is resized with realloc (which leaves it valid when that fails).
Output outputFor(char** buffer, size_t size) {
    if (buffer == nullptr || *buffer == nullptr) return Output{allocate<char>(size), size};
    const size_t room = malloc_usable_size(*buffer);
    if (room >= size) return Output{*buffer, room};
    return Output{static_cast<char*>(std::realloc(*buffer, size)), size};
}

// The common frame of the allocating conversions: the output goes into the
// buffer of outputFor, which grows when the text needs more and is stored
// back through buffer.
template <typename In>
char* convertAllocating(pov_cs_t* cs, ByteConversion<In> convert, bool from, const In* in,
                        size_t len, size_t size, char** buffer) {
    if (len > INT_MAX) return nullptr;
    const bool callers = buffer != nullptr && *buffer != nullptr;
    Output out = outputFor(buffer, size);
    if (out.data == nullptr) return nullptr;
    if (callers) *buffer = out.data;
    const long n = convertInto(cs, convert, from, in, static_cast<int>(len), out);
    if (n < 0 && !callers) {
        std::free(out.data);
        return nullptr;
    }
    // The caller's buffer may have moved, and stays valid when growing failed.
    if (buffer != nullptr) *buffer = out.data;
    return n < 0 ? nullptr : out.data;
}

// The text in UCS-2, NUL-terminated; a byte never gives more than one unit.
pov_wchar_t* toUcs2(pov_cs_t* cs, const char* text, size_t len, int* units) {
    if (len >= INT_MAX) return nullptr;
    pov_wchar_t* wide = allocate<pov_wchar_t>(len + 1);
    if (wide != nullptr) *units = pov_to_ucs2(cs, text, -1, wide, static_cast<int>(len + 1)) - 1;
    return wide;
}

pov_cs_t* osLocaleCs() {
    if (!pov_initialized) pov_init();
    return os_loc_cs;
}

}  // namespace

int pov_strftime(pov_cs_t* cs, pov_loc_t, char* buf, int size, const char* format,
                 const struct tm* time) {
    if (format == nullptr || buf == nullptr || size <= 0 || time == nullptr) return 0;
    pov_cs_t* os = osLocaleCs();
    cs = pov_resolve_cs(cs);
    if (cs == os) return static_cast<int>(std::strftime(buf, static_cast<size_t>(size), format, time));
    if (size > INT_MAX / 4) return 0;
    const size_t len = std::strlen(format);
    int units = 0;
    Owned<pov_wchar_t> wide(toUcs2(cs, format, len, &units));
    if (!wide) return 0;
    // The converted format is sized from the format itself.
    char* osFormat = convertAllocating<pov_wchar_t>(os, pov_from_ucs2_r, true, wide.get(),
                                                    static_cast<size_t>(units), 4 * len + 1,
                                                    nullptr);
    Owned<char> formatOwner(osFormat);
    const size_t scratchSize = 4 * static_cast<size_t>(size);
    Owned<char> scratch(allocate<char>(scratchSize));
    if (!osFormat || !scratch) return 0;
    const size_t made = std::strftime(scratch.get(), scratchSize, osFormat, time);
    if (made == 0) return 0;
    int resultUnits = 0;
    Owned<pov_wchar_t> result(toUcs2(os, scratch.get(), made, &resultUnits));
    if (!result) return 0;
    const int written = pov_from_ucs2(cs, result.get(), -1, buf, size);
    return written > 0 ? written - 1 : 0;
}

char* pov_strptime(pov_cs_t* cs, pov_loc_t, const char* text, const char* format,
                   struct tm* time) {
    if (text == nullptr || format == nullptr) return nullptr;
    pov_cs_t* os = osLocaleCs();
    cs = pov_resolve_cs(cs);
    if (cs == os) return strptime(text, format, time);
    Owned<char> osText(pov_strconv(cs, os, text, nullptr));
    Owned<char> osFormat(pov_strconv(cs, os, format, nullptr));
    if (!osText || !osFormat) return nullptr;
    const char* end = strptime(osText.get(), osFormat.get(), time);
    if (end == nullptr) return nullptr;
    // Hand back the matching position in the caller's text: the length, in
    // cs, of what was parsed.
    const size_t parsed = static_cast<size_t>(end - osText.get());
    osText.get()[parsed] = '\0';
    Owned<char> back(pov_strconv(os, cs, osText.get(), nullptr));
    const size_t textLen = std::strlen(text);
    size_t at = back ? std::strlen(back.get()) : textLen;
    return const_cast<char*>(text) + (at < textLen ? at : textLen);
}

char* pov_s2u(pov_cs_t* cs, const char* text, char** buffer) {
    if (text == nullptr) text = "";
    cs = pov_resolve_cs(cs);
    const size_t n = std::strlen(text);
    return convertAllocating<char>(cs, pov_to_utf8_r, false, text, n, 3 * n + 1, buffer);
}

char* pov_u2s(pov_cs_t* cs, const char* utf8, char** buffer) {
    if (utf8 == nullptr) utf8 = "";
    cs = pov_resolve_cs(cs);
    const size_t n = std::strlen(utf8);
    return convertAllocating<char>(cs, pov_from_utf8_r, true, utf8, n, 2 * n + 1, buffer);
}

char* pov_strconv(pov_cs_t* from, pov_cs_t* to, const char* text, char** buffer) {
    if (text == nullptr) text = "";
    from = pov_resolve_cs(from);
    to = pov_resolve_cs(to);
    const size_t n = std::strlen(text);
    int units = 0;
    Owned<pov_wchar_t> wide(toUcs2(from, text, n, &units));
    if (!wide) return nullptr;
    return convertAllocating<pov_wchar_t>(to, pov_from_ucs2_r, true, wide.get(),
                                          static_cast<size_t>(units), 4 * n + 1, buffer);
}

// The one-shot conversions add to the count atomically, from any thread.
int pov_check_subs(pov_cs_t* cs) {
    cs = pov_resolve_cs(cs);
    return std::atomic_ref<uint16_t>(cs->substitutions).exchange(0, std::memory_order_relaxed);
}

int pov_mbsbtype(pov_cs_t* cs, const char* s, int position) {
    if (s == nullptr || position < 0) return -1;
    cs = pov_resolve_cs(cs);
    const size_t target = static_cast<size_t>(position);
    size_t at = 0;
    while (at < target) {
        // A position beyond the string's end is invalid.
        if (s[at] == '\0') return -1;
        const int len = pov_mblen(cs, s + at, pov_char_room(s + at));
        if (len <= 0) {
            ++at;
            continue;
        }
        if (static_cast<size_t>(len) > target - at) return 2;
        at += static_cast<size_t>(len);
    }
    const int len = pov_mblen(cs, s + at, pov_char_room(s + at));
    return len == 1 ? 0 : len >= 2 ? 1 : -1;
}

int pov_ismbs1st(pov_cs_t* cs, const char* s, const char* p) {
    if (s == nullptr || p == nullptr || p < s || p - s > INT_MAX) return 0;
    return pov_mbsbtype(cs, s, static_cast<int>(p - s)) == 1 ? 1 : 0;
}
