// Opening and closing of the two persistent caches (agent.properties and
// cmds.properties) and the value checks they share. Results: 0 success,
// 1 failure.
#pragma once

#include <cstdint>

#include "agent/common/utility/unix/linux/int64.h"

// Opens both caches: the agent parameters, then the command schedule.
int createCache();
// Writes both caches to their files and closes them; the result of closing
// the command schedule cache.
int deleteCache();
// Opens both caches from their files for reading only: a file is never
// written or created (a missing one leaves the defaults). 0, or 1.
int openCacheReadOnly();
// Closes caches opened for reading only, writing nothing. 0.
int closeCacheReadOnly();

// 1 when text is wholly one base-10 integer as strtol reads it (leading white
// space and a sign allowed, an empty text passes), the value in *out; else 0.
int checkInt64Type(const char* text, ZorInt64* out);
// 1 when min <= value <= max as unsigned 64-bit numbers.
int checkInt64ValueRange(ZorUInt64 value, ZorUInt64 min, ZorUInt64 max);
// The server identifier is not validated: always 1.
int isValidGUID(const char* text);
// 1 for an empty text or exactly 32 of "0"-"9", "A"-"F"; 0 otherwise.
int isValidChecksum(const char* text);
