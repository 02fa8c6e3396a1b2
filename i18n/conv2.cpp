// Converters of the two built-in code sets: UTF-8 (kind 6) and the byte copy
// (kind 9 and every kind without converters of its own).
#include <algorithm>
#include <cstring>

#include "pov_internal.h"

namespace {

using uchar = unsigned char;

constexpr char kSub = '?';

// Copies the run of ASCII bytes at *p into *o, as far as both ends allow.
// Eight bytes at a time while they are all ASCII: plain text is mostly ASCII
// and this keeps it off the per-character path.
template <typename Out>
inline void copyAscii(const uchar*& p, const uchar* end, Out*& o, const Out* oend) {
    size_t n = std::min<size_t>(end - p, oend - o);
    const uchar* stop = p + n;
    while (stop - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ULL) break;
        for (int i = 0; i < 8; i++) o[i] = static_cast<Out>(p[i]);
        p += 8, o += 8;
    }
    while (p < stop && *p < 0x80) *o++ = static_cast<Out>(*p++);
}

// The loop shared by the two UTF-8 readers: ASCII runs are copied, every
// other character is decoded and handed to put(value, out, outEnd), which
// writes it and returns false when it does not fit. Malformed characters
// become one counted substitution unit.
template <typename Out, typename Put>
int decodeUtf8(pov_cs_t* cs, const char** in, const char* inEnd, Out** out, Out* outEnd, Put put) {
    if (!in) return 0;
    const uchar* p = reinterpret_cast<const uchar*>(*in);
    const uchar* end = reinterpret_cast<const uchar*>(inEnd);
    Out* o = *out;
    int result = 0;
    while (p < end) {
        copyAscii(p, end, o, outEnd);
        if (p >= end) break;
        if (o >= outEnd) {
            result = 1;
            break;
        }
        uint32_t v;
        int len;
        int st = pov_utf8_decode(p, end, &v, &len);
        if (st == POV_U8_SHORT) {
            result = 2;
            break;
        }
        if (st == POV_U8_BAD) {
            *o++ = static_cast<Out>(kSub);
            cs->substitutions++;
        } else if (!put(v, o, outEnd)) {
            result = 1;
            break;
        }
        p += len;
    }
    *in = reinterpret_cast<const char*>(p);
    *out = o;
    return result;
}

}  // namespace

// Decodes UTF-8 and writes it again in shortest form: well-formed text is
// unchanged, malformed characters become counted '?'.
int utf8_to_utf8_r(pov_cs_t* cs, const char** in, const char* inEnd, char** out, char* outEnd) {
    return decodeUtf8(cs, in, inEnd, out, outEnd, [](uint32_t v, char*& o, char* oend) {
        int n = pov_utf8_length(v);
        if (oend - o < n) return false;
        pov_utf8_put(v, n, o);
        o += n;
        return true;
    });
}

int utf8_to_ucs2_r(pov_cs_t* cs, const char** in, const char* inEnd, pov_wchar_t** out,
                   pov_wchar_t* outEnd) {
    return decodeUtf8(cs, in, inEnd, out, outEnd, [](uint32_t v, pov_wchar_t*& o, pov_wchar_t* oend) {
        if (v <= 0xFFFF) {
            *o++ = static_cast<pov_wchar_t>(v);
            return true;
        }
        if (oend - o < 2) return false;
        *o++ = static_cast<pov_wchar_t>(0xD800 | (v - 0x10000) >> 10);
        *o++ = static_cast<pov_wchar_t>(0xDC00 | (v & 0x3FF));
        return true;
    });
}

int utf8_from_ucs2_r(pov_cs_t* cs, const pov_wchar_t** in, const pov_wchar_t* end, char** out,
                     char* outEnd) {
    if (!in) return 0;
    const pov_wchar_t* p = *in;
    char* o = *out;
    int result = 0;
    while (p < end) {
        if (o >= outEnd) {
            result = 1;
            break;
        }
        uint32_t u = *p;
        if (u < 0x80) {
            *o++ = static_cast<char>(u);
            p++;
            continue;
        }
        int used = 1;
        uint32_t v = u;
        bool bad = false;
        if (u >= 0xDC00 && u <= 0xDFFF) {
            bad = true;
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            if (p + 1 >= end) {
                result = 2;
                break;
            }
            uint32_t low = p[1];
            used = 2;
            if (low >= 0xDC00 && low <= 0xDFFF)
                v = 0x10000 + ((u & 0x3FF) << 10 | (low & 0x3FF));
            else
                bad = true;
        }
        if (bad) {
            *o++ = kSub;
            cs->substitutions++;
            p += used;
            continue;
        }
        int n = pov_utf8_length(v);
        if (outEnd - o < n) {
            result = 1;
            break;
        }
        pov_utf8_put(v, n, o);
        o += n;
        p += used;
    }
    *in = p;
    *out = o;
    return result;
}

// The byte copy treats text as already being in the target form.
namespace {
int copyBytes(const char** in, const char* end, char** out, char* outEnd) {
    if (!in) return 0;
    size_t left = end - *in, room = outEnd - *out;
    size_t n = std::min(left, room);
    if (n) std::memcpy(*out, *in, n);
    *in += n;
    *out += n;
    return n < left ? 1 : 0;
}
}  // namespace

int os_to_utf8_r(pov_cs_t*, const char** in, const char* end, char** out, char* outEnd) {
    return copyBytes(in, end, out, outEnd);
}

int os_from_utf8_r(pov_cs_t*, const char** in, const char* end, char** out, char* outEnd) {
    return copyBytes(in, end, out, outEnd);
}

int os_to_ucs2_r(pov_cs_t*, const char** in, const char* end, pov_wchar_t** out,
                 pov_wchar_t* outEnd) {
    if (!in) return 0;
    const uchar* p = reinterpret_cast<const uchar*>(*in);
    size_t left = end - *in, room = outEnd - *out;
    size_t n = std::min(left, room);
    pov_wchar_t* o = *out;
    for (size_t i = 0; i < n; i++) o[i] = p[i];
    *in += n;
    *out += n;
    return n < left ? 1 : 0;
}

int os_from_ucs2_r(pov_cs_t* cs, const pov_wchar_t** in, const pov_wchar_t* end, char** out,
                   char* outEnd) {
    if (!in) return 0;
    const pov_wchar_t* p = *in;
    size_t left = end - p, room = outEnd - *out;
    size_t n = std::min(left, room);
    char* o = *out;
    for (size_t i = 0; i < n; i++) {
        if (p[i] < 256) {
            o[i] = static_cast<char>(p[i]);
        } else {
            o[i] = kSub;
            cs->substitutions++;
        }
    }
    *in += n;
    *out += n;
    return n < left ? 1 : 0;
}
