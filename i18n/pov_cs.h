// Code-set handles, library set-up and the conversion interface of the
// internationalisation library.
#pragma once

#include <cstdint>

// One UCS-2 code unit.
typedef uint16_t pov_wchar_t;

// Converter families (the handle's kind).
enum {
    POV_KIND_SBCS = 1,          // ASCII-based single-byte
    POV_KIND_DBCS = 2,          // ASCII-based double-byte
    POV_KIND_MBCS = 3,          // ASCII-based multi-byte
    POV_KIND_EBCDIC_DBCS = 4,   // EBCDIC double-byte with shift-out/shift-in
    POV_KIND_UTF8 = 6,          // the built-in UTF-8 handle
    POV_KIND_EBCDIC_SBCS = 8,   // EBCDIC single-byte
    POV_KIND_OS = 9,            // byte copy ("OS", "INTERNAL37")
    POV_KIND_GB18030 = 10,
};

// Code-set handle: allocated by pov_cs_new, released by pov_cs_free. A NULL
// handle argument means the current default code set.
struct pov_cs_t {
    unsigned char* table;       // table image, whole file in memory; NULL for built-ins
    uint16_t kind;
    char name[32];
    uint16_t substitutions;     // characters substituted since the last reset; wraps
    uint8_t sharedTable;        // 1 when the table belongs to another handle
    uint8_t fromState;          // shift state into this code set: 0 single, 1 double
    uint8_t toState;            // shift state out of this code set
    uint32_t tableSize;         // bytes in the table image; 0 without table
};

// Library set-up.
int pov_init(void);
int pov_uninit(void);
int pov_os_cs_name(char* buffer, int size);
pov_cs_t* pov_cs_new(const char* name);
int pov_cs_free(pov_cs_t* cs);
pov_cs_t* pov_dup_handle(pov_cs_t* cs);
unsigned char* pov_cs_table(pov_cs_t* cs, int* size);
int pov_set_def_cs(pov_cs_t* cs);
pov_cs_t* pov_get_def_cs(void);
char* pov_get_cs_name(pov_cs_t* cs);
int pov_set_nlspath(const char* value);
int pov_prepend_nlspath(const char* value);
const char* pov_get_nlspath(void);
int pov_set_dir(const char* dir);
const char* pov_get_dir(void);

// The built-in UTF-8 handle, never freed.
extern pov_cs_t* utf8_cs;
extern int pov_initialized;     // 1 from the start of pov_init to pov_uninit

// One-shot conversions. len < 0: NUL-terminated input, terminator written and
// counted. size is the room in the output's units.
int pov_to_utf8(pov_cs_t* cs, const char* in, int len, char* out, int size);
int pov_from_utf8(pov_cs_t* cs, const char* in, int len, char* out, int size);
int pov_to_ucs2(pov_cs_t* cs, const char* in, int len, pov_wchar_t* out, int size);
int pov_from_ucs2(pov_cs_t* cs, const pov_wchar_t* in, int len, char* out, int size);

// Allocating forms.
char* pov_fromu_alloc(pov_cs_t* cs, const char* utf8, int len, int* outLen);
char* pov_tou_alloc(pov_cs_t* cs, const char* text, int len, int* outLen);
void pov_free(void* buffer);

// Restartable conversions: results 0 done, 1 output full, 2 input ends inside
// a character. A NULL input cursor flushes the direction's shift state.
int pov_to_utf8_r(pov_cs_t* cs, const char** in, int* inLeft, char** out, int* outLeft);
int pov_from_utf8_r(pov_cs_t* cs, const char** in, int* inLeft, char** out, int* outLeft);
int pov_to_ucs2_r(pov_cs_t* cs, const char** in, int* inLeft, pov_wchar_t** out, int* outLeft);
int pov_from_ucs2_r(pov_cs_t* cs, const pov_wchar_t** in, int* inLeft, char** out, int* outLeft);
