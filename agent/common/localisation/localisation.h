// The agent's set-up of the internationalisation library: the code-set table
// directory and the catalogue search template (povDir and nlsDir, empty in
// qamconf), the default code set from the OS locale, and the UTF-8 code set.
// Runs in the main thread before any other thread starts; the handles are
// read without a lock afterwards.
#pragma once

#include "pov_cs.h"

// The OS locale's code set, or the library's default when that cannot be
// opened. NULL before zorLocalizationInit and after zorLocalizationFree.
extern pov_cs_t* default_codeset;
// The UTF-8 code set. NULL before zorLocalizationInit and after
// zorLocalizationFree.
extern pov_cs_t* utf8_codeset;

// Sets the library up for the agent: pov_init, the table directory from
// povDir, the catalogue template from nlsDir, default_codeset (made the
// library's default when it opened) and utf8_codeset. 1.
int zorLocalizationInit();
// Frees both code sets and shuts the library down (pov_uninit).
void zorLocalizationFree();
