// What the two persistent caches share: the life of their locks, the path of
// their file, and the atomic write of a properties list.
#pragma once

#include <cstddef>

struct List;
struct Mutex;

namespace zor::cache {

// Creates the lock when there is none; an existing lock is kept, so a cache
// opened again never replaces a lock another thread may hold. False when it
// cannot be made.
bool ensureLock(Mutex*& lock);
// Destroys the lock and forgets it.
void destroyLock(Mutex*& lock);
// cacheDir + "/" + fileName into path (size bytes). False, with path empty,
// when it does not fit.
bool buildCachePath(char* path, size_t size, const char* fileName);
// Replaces the file with the list's properties (a crash or a full disk
// leaves the old file whole). False, traced, when it cannot be written.
bool writeCacheFile(const char* path, List* list);
// Whether the file exists.
bool cacheFileExists(const char* path);

}  // namespace zor::cache
