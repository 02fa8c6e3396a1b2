// The monotonic counter of the absolute clock: the high-resolution clock,
// never set back, in whole seconds.
#pragma once

#include <cstdint>

// Nanoseconds since an arbitrary moment, never set back (CLOCK_MONOTONIC).
int64_t zorHrTime();
// The counter in whole seconds into *seconds; 0 (always available here).
int getCurrentCounterValue(int64_t* seconds);
