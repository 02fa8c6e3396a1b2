// Placeholder for the table-driven converters until they land: every input is
// consumed and nothing is written. Deleted by the converters' own files.
#include "pov_converters.h"

// Generates, for each code set family, four restartable converters to and from UTF-8 and UCS-2
// that differ only in name and pointer types. Each moves the caller's cursor to end and returns 0
// whatever the input holds, so a loop that waits for its input to run out still finishes. A null
// in is accepted and skips the cursor update. The handle and both output pointers are unnamed and
// untouched, so shift states stay as they were and the output position does not advance.
#define STUB(prefix)                                                                       \
    int prefix##_to_utf8_r(pov_cs_t*, const char** in, const char* end, char**, char*) {  \
        if (in) *in = end;                                                                 \
        return 0;                                                                          \
    }                                                                                      \
    int prefix##_from_utf8_r(pov_cs_t*, const char** in, const char* end, char**, char*) {\
        if (in) *in = end;                                                                 \
        return 0;                                                                          \
    }                                                                                      \
    int prefix##_to_ucs2_r(pov_cs_t*, const char** in, const char* end, pov_wchar_t**,    \
                           pov_wchar_t*) {                                                 \
        if (in) *in = end;                                                                 \
        return 0;                                                                          \
    }                                                                                      \
    int prefix##_from_ucs2_r(pov_cs_t*, const pov_wchar_t** in, const pov_wchar_t* end,   \
                             char**, char*) {                                              \
        if (in) *in = end;                                                                 \
        return 0;                                                                          \
    }
// Each line expands to four complete function definitions, hence no semicolon. A real converter
// with the same name and parameters must replace its line here, since two definitions would clash
// at link time.
STUB(ascii_sbcs)
STUB(ascii_dbcs)
STUB(ascii_mbcs)
STUB(ascii_gb18030)
STUB(ebcdic_sbcs)
STUB(ebcdic_dbcs)
