// Internal pieces of the internationalisation library shared by its source
// files: the built-in handles and the library's current code sets, the table
// loader's steps, helpers of the string modules and the UTF-8 codec that
// every Unicode-aware converter uses. Not part of the library's public
// headers.
#pragma once

#include <cstdint>

#include "pov_converters.h"
#include "pov_cs.h"

// The unprefixed names live in a namespace of their own, so that they can
// never meet a function or variable of the same name in a program that links
// the library; the library's sources use them unqualified.
namespace pov_internal {

// The two static built-in handles (utf8_cs and os_cs point to them).
extern pov_cs_t utf8_uc_ch_t;
extern pov_cs_t os_uc_ch_t;
// The built-in byte-copy handle and the library's current code sets.
extern pov_cs_t* os_cs;
extern pov_cs_t* def_cs;        // the default code set, used for every NULL handle
extern pov_cs_t* os_loc_cs;     // the code set of the operating system's locale

// Set-up and table loader steps (codeset.cpp).
int get_table_name(const char* name, char* buffer, int size);
int get_cs_name(const char* ignored, char* buffer, int size);
int get_alias(char* name, int size);
pov_cs_t* cs_new(const char* name);
unsigned char* get_table(const char* name, uint32_t* size);
unsigned char* load_table(const char* directory, const char* name, uint32_t* size);

// The UTF-8 converters' plain loops, without the bulk loops that run ahead of
// them in utf8_to_utf8_r, utf8_to_ucs2_r and utf8_from_ucs2_r: every result
// of those must be exactly theirs (conv2.cpp).
int utf8_to_utf8_plain(pov_cs_t*, const char**, const char*, char**, char*);
int utf8_to_ucs2_plain(pov_cs_t*, const char**, const char*, pov_wchar_t**, pov_wchar_t*);
int utf8_from_ucs2_plain(pov_cs_t*, const pov_wchar_t**, const pov_wchar_t*, char**, char*);
// utf8_from_ucs2_r's bulk loop with the baseline instructions only, where the
// processor would let it shuffle bytes.
int utf8_from_ucs2_baseline(pov_cs_t*, const pov_wchar_t**, const pov_wchar_t*, char**, char*);

}  // namespace pov_internal

using namespace pov_internal;

// The handle a NULL argument stands for, initialising the library first.
inline pov_cs_t* pov_resolve_cs(pov_cs_t* cs) {
    if (cs) return cs;
    if (!pov_initialized) pov_init();
    return def_cs;
}

// True for the two static handles, which are never freed.
inline bool pov_is_builtin(const pov_cs_t* cs) { return cs == &utf8_uc_ch_t || cs == &os_uc_ch_t; }

// Checks the header fields of a table image that the loader relies on:
// true when every offset they give lies inside the image.
bool pov_table_valid(const unsigned char* table, uint32_t size);
// Tells the set-up that a handle is gone (init.cpp), so that it drops any
// reference it keeps to it.
void pov_handle_released(pov_cs_t* cs);

// Helpers shared by the wide-character and byte-string modules.
// Whether bytes below 0x80 are always ASCII characters of cs (the ASCII-based
// kinds, UTF-8 and GB18030), so that they need no decoding.
bool pov_ascii_fast(const pov_cs_t* cs);
// Whether every character of cs is one byte (ASCII-based and EBCDIC
// single-byte kinds).
bool pov_single_byte(const pov_cs_t* cs);
// How many bytes a character that starts at s may take without reading past
// the string's NUL: at most 4, and 1 at the NUL itself.
int pov_char_room(const char* s);

// UTF-8 codec. Decoding never reads past `end`; a sequence whose bytes are all
// present is either a character or one malformed character.
enum {
    POV_U8_OK = 0,       // *value holds a character of *length bytes
    POV_U8_SHORT = 2,    // the input ends inside the character (all bytes seen so far are valid)
    POV_U8_BAD = 3,      // malformed: *length bytes form one character to substitute
};

// Decodes the character at p (p < end). A bad continuation byte ends the
// malformed character before it, so that byte (a terminator, an ASCII
// character or a new lead) is read again as the start of the next one.
// Overlong forms, surrogate code points (not characters; as UCS-2 they would
// be lone surrogates) and values above U+10FFFF are malformed as a whole.
inline int pov_utf8_decode(const unsigned char* p, const unsigned char* end, uint32_t* value,
                           int* length) {
    unsigned lead = p[0];
    int n;
    uint32_t v, min;
    if (lead < 0x80) {
        *value = lead;
        *length = 1;
        return POV_U8_OK;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
        n = 2, v = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, v = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        n = 4, v = lead & 0x07, min = 0x10000;
    } else {
        *length = 1;
        return POV_U8_BAD;
    }
    for (int i = 1; i < n; i++) {
        if (p + i >= end) return POV_U8_SHORT;
        unsigned b = p[i];
        if ((b & 0xC0) != 0x80) {
            *length = i;
            return POV_U8_BAD;
        }
        v = v << 6 | (b & 0x3F);
    }
    *length = n;
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return POV_U8_BAD;
    *value = v;
    return POV_U8_OK;
}

// Bytes of the shortest UTF-8 form of v.
inline int pov_utf8_length(uint32_t v) { return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4; }

// Writes the n-byte form of v (n from pov_utf8_length).
inline void pov_utf8_put(uint32_t v, int n, char* out) {
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    switch (n) {
    case 1: o[0] = static_cast<unsigned char>(v); break;
    case 2:
        o[0] = static_cast<unsigned char>(0xC0 | v >> 6);
        o[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        break;
    case 3:
        o[0] = static_cast<unsigned char>(0xE0 | v >> 12);
        o[1] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        break;
    default:
        o[0] = static_cast<unsigned char>(0xF0 | v >> 18);
        o[1] = static_cast<unsigned char>(0x80 | (v >> 12 & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
        o[3] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        break;
    }
}
