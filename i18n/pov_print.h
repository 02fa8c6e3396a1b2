// The library's printf family: positional arguments ("%2$s", "%*3$d"), wide
// arguments (%C, %S, %lc, %ls) converted into a code set, everything else
// passed through byte for byte.
//
// Every function takes the code set for the wide conversions first (NULL =
// the default code set) and a locale handle second, which is ignored. The
// result is the number of bytes produced (a string target's NUL not
// counted), or -1 for a NULL format or target, a format error, an argument
// position that no conversion refers to, a %S string that cannot be
// converted or a failed write.
//
// Format errors: %n in any form (a format must never write to memory), an
// argument position or sequential argument count above POV_ARG_MAX, one
// position used with two types that are fetched differently, a width or
// precision above INT_MAX, or output longer than INT_MAX bytes.
//
// Length modifiers keep C's meaning: 'h' (an int printed as short), 'l' (a
// long or unsigned long, 64 bits here: pass a long, casting an int32_t),
// 'll' and 'L' (64-bit integers, long double). The caller passes the type
// its directive names. %p prints the whole pointer value in upper-case
// hexadecimal.
//
// No format attribute: %C, %S, %lc and %ls take UCS-2 units, which the
// compiler's printf checks would take for wchar_t.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "pov_cs.h"
#include "pov_lang.h"

// Highest argument position (and most arguments) a format may use.
enum { POV_ARG_MAX = 4096 };

int pov_printf(pov_cs_t* cs, pov_loc_t loc, const char* format, ...);
int pov_fprintf(pov_cs_t* cs, pov_loc_t loc, FILE* stream, const char* format, ...);
// No bound: the buffer must hold the whole output and its NUL.
int pov_sprintf(pov_cs_t* cs, pov_loc_t loc, char* buffer, const char* format, ...);
int pov_vprintf(pov_cs_t* cs, pov_loc_t loc, const char* format, va_list ap);
int pov_vfprintf(pov_cs_t* cs, pov_loc_t loc, FILE* stream, const char* format, va_list ap);
int pov_vsprintf(pov_cs_t* cs, pov_loc_t loc, char* buffer, const char* format, va_list ap);

// Bounded forms: at most size - 1 bytes and a NUL are stored (nothing when
// size is 0); the result is the length of the whole output, as with
// snprintf, so a result of size or more means the text was cut.
int pov_snprintf(pov_cs_t* cs, pov_loc_t loc, char* buffer, size_t size, const char* format,
                 ...);
int pov_vsnprintf(pov_cs_t* cs, pov_loc_t loc, char* buffer, size_t size, const char* format,
                  va_list ap);

// Checks a format before any argument is read. The kind of each argument
// position it reads goes into kinds (at most size - 1 of them, then a NUL):
// 'i' an int-sized integer or character, 'l' a long, 'j' a long long, 'f' a
// double, 'F' a long double, 's' a string, 'S' a wide string, 'p' a pointer
// (a position printed both with %p and as a string, both fetched as
// pointers, has the kind of its last use). The result is the number of
// positions, or -1 for a NULL format, a format error, a position that no
// conversion reads, or a '%' that begins no conversion the engine knows
// (which it prints literally, so the text was not written for it).
int pov_format_args(const char* format, char* kinds, int size);
