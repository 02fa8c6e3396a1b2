// A code-set handle of the calling thread's own. The library's conversions
// keep their shift state and substitution count in the handle they are
// given, so two threads converting through one shared handle write the same
// fields at once. Code that may run on any thread converts through
// zorThreadCodeset(shared) instead of the shared handle.
#pragma once

#include "pov_cs.h"

// The calling thread's copy of shared (NULL: the library's default code set),
// made on first use and made again when shared names another code set. Valid
// until the thread ends or shared is freed; never freed by the caller.
pov_cs_t* zorThreadCodeset(pov_cs_t* shared);
