// Wide characters (UCS-2 units): classes, case, wide strings; conversion of
// single characters and whole strings between a code set and UCS-2; byte
// strings that never split a character of their code set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pov_cs.h"
#include "pov_lang.h"

// Class bits of a unit.
enum {
    POV_UPPER = 0x001,
    POV_LOWER = 0x002,
    POV_DIGIT = 0x004,
    POV_SPACE = 0x008,
    POV_PUNCT = 0x010,
    POV_CNTRL = 0x020,
    POV_BLANK = 0x040,
    POV_XDIGIT = 0x080,
    POV_ALPHA = 0x100,
    POV_ALNUM = 0x200,
    POV_GRAPH = 0x400,
    POV_PRINT = 0x800,
};

// The class record of a unit; classes holds the class bits.
struct UniCharType {
    uint16_t classes;
};
const UniCharType* uniQueryCharType(pov_wchar_t unit);
// 1 when every bit of mask is set for unit, else 0.
int uniQueryChar(pov_wchar_t unit, unsigned mask);

// Classes of the low 16 bits of ch (Unicode 3.0 categories): 1 or 0.
int pov_iswalnum(int ch);
int pov_iswalpha(int ch);
int pov_iswblank(int ch);
int pov_iswcntrl(int ch);
int pov_iswdigit(int ch);
int pov_iswgraph(int ch);
int pov_iswlower(int ch);
int pov_iswprint(int ch);
int pov_iswpunct(int ch);
int pov_iswspace(int ch);
int pov_iswupper(int ch);
int pov_iswxdigit(int ch);

// Simple one-to-one case mappings of a unit; the locale is ignored (NULL is
// fine). Results are 0-65535.
int pov_towupper(pov_loc_t loc, int ch);
int pov_towlower(pov_loc_t loc, int ch);
// In place, unit by unit; return s.
pov_wchar_t* pov_wcsupper(pov_loc_t loc, pov_wchar_t* s);
pov_wchar_t* pov_wcslower(pov_loc_t loc, pov_wchar_t* s);
// In place on a NUL-terminated string of code set cs (NULL = default); a
// character whose other case has another byte length is left; return s.
char* pov_strupper(pov_cs_t* cs, pov_loc_t loc, char* s);
char* pov_strlower(pov_cs_t* cs, pov_loc_t loc, char* s);

// Case-insensitive comparisons: 0 when equal, else the difference of the
// first differing pair (lower-cased characters, bytes or units).
int pov_wcsicmp(pov_cs_t* cs, pov_loc_t loc, const pov_wchar_t* s1, const pov_wchar_t* s2);
int pov_wcsnicmp(pov_cs_t* cs, pov_loc_t loc, const pov_wchar_t* s1, const pov_wchar_t* s2,
                 size_t n);
int pov_stricmp(pov_cs_t* cs, pov_loc_t loc, const char* s1, const char* s2);
int pov_strnicmp(pov_cs_t* cs, pov_loc_t loc, const char* s1, const char* s2, size_t n);

// Wide strings, as the standard functions of the same names on 16-bit units.
size_t pov_wcslen(const pov_wchar_t* s);
size_t pov_wcsnlen(const pov_wchar_t* s, size_t n);
pov_wchar_t* pov_wcscpy(pov_wchar_t* dst, const pov_wchar_t* src);
pov_wchar_t* pov_wcsncpy(pov_wchar_t* dst, const pov_wchar_t* src, size_t n);
pov_wchar_t* pov_wcscat(pov_wchar_t* dst, const pov_wchar_t* src);
pov_wchar_t* pov_wcsncat(pov_wchar_t* dst, const pov_wchar_t* src, size_t n);
int pov_wcsncmp(const pov_wchar_t* s1, const pov_wchar_t* s2, size_t n);
pov_wchar_t* pov_wcschr(const pov_wchar_t* s, pov_wchar_t ch);
pov_wchar_t* pov_wcsrchr(const pov_wchar_t* s, pov_wchar_t ch);
size_t pov_wcsspn(const pov_wchar_t* s, const pov_wchar_t* accept);
size_t pov_wcscspn(const pov_wchar_t* s, const pov_wchar_t* reject);
pov_wchar_t* pov_wcspbrk(const pov_wchar_t* s, const pov_wchar_t* accept);
pov_wchar_t* pov_wcswcs(const pov_wchar_t* haystack, const pov_wchar_t* needle);
pov_wchar_t* pov_wcstok(pov_wchar_t* s, const pov_wchar_t* delimiters, pov_wchar_t** save);

// One character between code set cs (NULL = default) and UCS-2, using the
// handle's shift states (fromState when writing, toState when reading).
// pov_wctomb: out has room for 4 bytes; bytes written, -1 when the unit was
// not converted; out NULL resets fromState and returns 1 for a shifted code
// set, else 0.
int pov_wctomb(pov_cs_t* cs, char* out, pov_wchar_t unit);
// Bytes read for one character (at most n), 0 for NUL, -1 when no whole
// character could be read; in NULL resets toState (1 for a shifted code set).
int pov_mbtowc(pov_cs_t* cs, pov_wchar_t* out, const char* in, int n);
// As pov_mbtowc, but a character beyond the BMP comes out as one code point.
int pov_mbtowc32(pov_cs_t* cs, uint32_t* out, const char* in, int n);
// Length of the character at s: 0 at the NUL, 1 in single-byte code sets.
int pov_mblen(pov_cs_t* cs, const char* s, int n);

// Whole strings. Results without the terminator; dst NULL counts only; -1
// when a unit or character cannot be converted. pov_wcstombs never splits a
// character and writes a NUL when room is left.
int pov_wcstombs(pov_cs_t* cs, char* dst, const pov_wchar_t* src, int n);
int pov_mbstowcs(pov_cs_t* cs, pov_wchar_t* dst, const char* src, int n);

// Byte strings of code set cs that work by whole characters.
char* pov_strncpy(pov_cs_t* cs, char* dst, const char* src, size_t n);
char* pov_strncat(pov_cs_t* cs, char* dst, const char* src, size_t n);
size_t pov_strnlen(pov_cs_t* cs, const char* s, size_t n);
char* pov_strchr(pov_cs_t* cs, const char* s, int byte);
char* pov_strrchr(pov_cs_t* cs, const char* s, int byte);
size_t pov_strspn(pov_cs_t* cs, const char* s, const char* accept);
size_t pov_strcspn(pov_cs_t* cs, const char* s, const char* reject);
char* pov_strpbrk(pov_cs_t* cs, const char* s, const char* accept);
char* pov_strtok(pov_cs_t* cs, char* s, const char* delimiters, char** save);
char* pov_strstr(pov_cs_t* cs, const char* haystack, const char* needle);
