// The converters the restartable conversions dispatch to by a handle's kind.
// Each takes (handle, input cursor, input end, output cursor, output end),
// advances both cursors and returns 0, 1 or 2 (see pov_cs.h).
#pragma once

#include "pov_cs.h"

typedef int (*pov_to_utf8_fn)(pov_cs_t*, const char**, const char*, char**, char*);
typedef int (*pov_from_utf8_fn)(pov_cs_t*, const char**, const char*, char**, char*);
typedef int (*pov_to_ucs2_fn)(pov_cs_t*, const char**, const char*, pov_wchar_t**, pov_wchar_t*);
typedef int (*pov_from_ucs2_fn)(pov_cs_t*, const pov_wchar_t**, const pov_wchar_t*, char**, char*);

#define POV_CONVERTER_SET(prefix)                                                              \
    int prefix##_to_utf8_r(pov_cs_t*, const char**, const char*, char**, char*);               \
    int prefix##_from_utf8_r(pov_cs_t*, const char**, const char*, char**, char*);             \
    int prefix##_to_ucs2_r(pov_cs_t*, const char**, const char*, pov_wchar_t**, pov_wchar_t*); \
    int prefix##_from_ucs2_r(pov_cs_t*, const pov_wchar_t**, const pov_wchar_t*, char**, char*);

// Built-in code sets (conv2): UTF-8 and the byte copy.
int utf8_to_utf8_r(pov_cs_t*, const char**, const char*, char**, char*);
int utf8_to_ucs2_r(pov_cs_t*, const char**, const char*, pov_wchar_t**, pov_wchar_t*);
int utf8_from_ucs2_r(pov_cs_t*, const pov_wchar_t**, const pov_wchar_t*, char**, char*);
POV_CONVERTER_SET(os)

// ASCII family (ascii_utf8, ascii_ucs2).
POV_CONVERTER_SET(ascii_sbcs)
POV_CONVERTER_SET(ascii_dbcs)
POV_CONVERTER_SET(ascii_mbcs)
POV_CONVERTER_SET(ascii_gb18030)

// EBCDIC (ebcdic_utf8, ebcdic_ucs2).
POV_CONVERTER_SET(ebcdic_sbcs)
POV_CONVERTER_SET(ebcdic_dbcs)

#undef POV_CONVERTER_SET
