// What the two persistent caches share: the life of their locks, the path of
// their file, and the atomic write of a properties list.
#pragma once

#include <cstddef>

#include "agent/common/utility/thread_annotations.h"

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

// What opening one cache needs: its file, its locks and its steps.
struct CacheFile {
    const char* fileName;    // "agent.properties"
    Mutex*& fileMutex;
    char* path;              // filled from cacheDir
    size_t pathSize;
    int (*initValues)();     // names and locks the records
    int (*defaults)();       // every value to its default
    int (*writeLocked)();    // the file mutex held
    int (*readLocked)();     // 0, 2 damaged file, 1 other failure
    bool rewriteAfterAnyReadFailure;  // else only after a damaged file
    const char* lockFailure;
};

// Opens a cache: its records named and defaulted, then its file read, or
// written when it is missing or (as the cache asks) could not be read. The
// file mutex is held throughout, so an open cache can be opened again while
// other threads use it. 0, or 1. readOnly: the file is read when it exists
// and never written (a missing or damaged file leaves the defaults).
int openCache(const CacheFile& cache, bool readOnly = false);

// Takes or gives back a lock: 0, or 1 with failure traced.
int takeLock(Mutex* lock, const char* failure) ZOR_TRY_ACQUIRE(0, lock);
int giveLock(Mutex* lock, const char* failure) ZOR_RELEASE(lock);

// Runs body (returning 0 or a failure code) with the file mutex held. 1 when
// the mutex cannot be taken or given back.
template <class Body>
int withFileMutex(Mutex* mutex, const char* lockFailure, Body body) {
    if (takeLock(mutex, lockFailure) != 0) return 1;
    const int rc = body();
    if (giveLock(mutex, "PropCache: Error unlocking mutex!") != 0) return 1;
    return rc;
}

}  // namespace zor::cache
