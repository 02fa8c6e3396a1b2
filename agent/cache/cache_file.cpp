/*
 * Carries out the opening sequence that both persistent caches follow, with small helpers for
 * their locks, paths and files. A cache describes itself in a CacheFile, and openCache runs that
 * cache's own steps in a fixed order under its file mutex: names and locks, defaults, then a read
 * or a first write. The path built during the open stays in the cache's buffer, where later reads
 * and writes find it.
 */
#include "agent/cache/cache_file.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/thread_annotations.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/prop.h"
#include "agent/common/utility/unix/common/system_unix.h"

namespace zor::cache {

// Takes the pointer by reference so that the new mutex lands in the cache's own variable. No other
// lock guards the creation, so the first open has to finish before other threads use the cache.
bool ensureLock(Mutex*& lock) {
    if (lock == nullptr) lock = createMutex();
    return lock != nullptr;
}

void destroyLock(Mutex*& lock) {
    if (lock != nullptr) deleteMutex(lock);
    lock = nullptr;
}

bool buildCachePath(char* path, size_t size, const char* fileName) {
    const std::string full = std::string(cacheDir) + "/" + fileName;
    // The terminating NUL needs a byte too: with a 1024-byte buffer the longest path that fits has
    // 1023 characters.
    if (full.size() >= size) {
        path[0] = '\0';
        ZOR_ERROR(ZOR_COMP_CORE, "PropCache: cache path too long: %s/%s", static_cast<const char*>(cacheDir), fileName);
        return false;
    }
    std::memcpy(path, full.c_str(), full.size() + 1);
    return true;
}

bool writeCacheFile(const char* path, List* list) {
    if (writeProps(path, list, 1) == PROP_OK) return true;
    ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Cannot write cache file %s", path);
    return false;
}

bool cacheFileExists(const char* path) {
    // Any stat failure counts as a missing file, which sends openCache down its create branch, or
    // leaves the defaults when read-only.
    struct stat st {};
    return ::stat(path, &st) == 0;
}

int openCache(const CacheFile& cache, bool readOnly) {
    if (!ensureLock(cache.fileMutex)) {
        ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Cannot create mutex for %s", cache.fileName);
        return 1;
    }
    return withFileMutex(cache.fileMutex, cache.lockFailure, [&] {
        if (!buildCachePath(cache.path, cache.pathSize, cache.fileName)) return 1;
        ZOR_TRACE_MID(ZOR_COMP_CORE, "PropCache: Initializing %s cache in following location: %s", cache.fileName,
                      static_cast<const char*>(cache.path));
        // Defaults go in before the file is looked at, so every path below that reads nothing
        // still leaves defined values.
        if (cache.initValues() != 0 || cache.defaults() != 0) return 1;
        if (!cacheFileExists(cache.path)) {
            if (readOnly) return 0;
            ZOR_TRACE_MID(ZOR_COMP_CORE, "PropCache: Cache file %s does not exists, creating one",
                          static_cast<const char*>(cache.path));
            return cache.writeLocked();
        }
        ZOR_TRACE_MID(ZOR_COMP_CORE, "PropCache: Cache file %s already exists", static_cast<const char*>(cache.path));
        const int read = cache.readLocked();
        // Read-only, a lock failure (1) is reported, while a damaged file (2) brings the defaults
        // back and counts as success.
        if (readOnly) return read == 1 ? 1 : (read == 2 ? cache.defaults() : 0);
        // A damaged file is replaced by one holding the defaults. After a result of 1 that happens
        // only if the cache asks for it; otherwise the file stays as it is and the open still
        // returns 0.
        if (read == 2 || (read != 0 && cache.rewriteAfterAnyReadFailure))
            return cache.defaults() != 0 || cache.writeLocked() != 0 ? 1 : 0;
        return 0;
    });
}

// The lock wrappers hand the lock on to their callers, which the lock
// analysis cannot follow.
int takeLock(Mutex* lock, const char* failure) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    // A null lock, as left by destroyLock, counts as a failure, so reading or writing the file of
    // a closed cache returns 1.
    if (lock != nullptr && lockMutex(lock) == 0) return 0;
    ZOR_ERROR(ZOR_COMP_CORE, failure);
    return 1;
}

int giveLock(Mutex* lock, const char* failure) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    if (lock != nullptr && unlockMutex(lock) == 0) return 0;
    ZOR_ERROR(ZOR_COMP_CORE, failure);
    return 1;
}

}  // namespace zor::cache
