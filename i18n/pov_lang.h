// Locale names: canonical short forms ("ll", "ll_CC" or "C"), canonical
// languages, a setlocale that falls back to related locales, and the locale
// handle.
#pragma once

// A locale handle: an allocated 32-byte text holding a canonical locale name
// (at most 31 characters and a NUL). Made by pov_loc_new, owned by its holder
// and released with pov_loc_free.
typedef char* pov_loc_t;

// Room that holds any canonical locale name the library makes.
enum { POV_LOC_SIZE = 32 };

// The value of LANG, or "C" when unset or empty, cut to size - 1 and a NUL.
int pov_os_lang_name(char* buffer, int size);
// The canonical locale of name. The result never contains '/', '\' or "..",
// so it can be put into a file path as it is.
int pov_canonical_loc(const char* name, char* buffer, int size);
// The canonical language of name (the catalogue fallback after the locale).
int pov_canonical_lang(const char* name, char* buffer, int size);
// Sets the process locale of category to locale or to the closest locale the
// system accepts; returns the name set ("C" as the last resort). A NULL
// locale only queries.
const char* pov_setlocale(int category, const char* locale);
// A new handle holding the canonical locale of name; NULL when memory runs out.
pov_loc_t pov_loc_new(const char* name);
int pov_loc_free(pov_loc_t loc);
