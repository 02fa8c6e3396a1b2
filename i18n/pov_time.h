// Time formatting in any code set, conversions that allocate their output,
// byte types in multi-byte strings and the substitution count.
#pragma once

#include <ctime>

#include "pov_cs.h"
#include "pov_lang.h"

// strftime for a format and result in code set cs (NULL = default), done by
// the system in the code set of its locale. Bytes in buf without the NUL; 0
// when nothing was formatted. loc is ignored.
int pov_strftime(pov_cs_t* cs, pov_loc_t loc, char* buf, int size, const char* format,
                 const struct tm* time);
// strptime for text and format in code set cs; NULL when text or format is
// NULL or nothing matched. For cs other than the system locale's code set a
// success gives the position in text after what was parsed.
char* pov_strptime(pov_cs_t* cs, pov_loc_t loc, const char* text, const char* format,
                   struct tm* time);

// Allocating conversions. A NULL text is the empty string. When buffer
// points to a non-NULL pointer, that buffer (from malloc, typically stored
// by an earlier call) is used: as it is when it holds what this text needs,
// else resized with realloc, its new address stored back. Otherwise a new
// buffer is made and, with buffer not NULL, stored through it. The caller
// frees with free. NULL when memory runs out (a caller's buffer then stays
// valid).
char* pov_s2u(pov_cs_t* cs, const char* text, char** buffer);
char* pov_u2s(pov_cs_t* cs, const char* utf8, char** buffer);
char* pov_strconv(pov_cs_t* from, pov_cs_t* to, const char* text, char** buffer);

// The substitution count of cs before the call; the count is reset.
int pov_check_subs(pov_cs_t* cs);
// The byte at s + position: 0 single-byte character, 1 first byte of a
// multi-byte character, 2 a later byte, -1 invalid or the NUL.
int pov_mbsbtype(pov_cs_t* cs, const char* s, int position);
// 1 when p begins a multi-byte character of s, else 0.
int pov_ismbs1st(pov_cs_t* cs, const char* s, const char* p);
