#include "agent/cache/cache_file.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/prop.h"
#include "agent/common/utility/unix/common/system_unix.h"

namespace zor::cache {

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
    struct stat st {};
    return ::stat(path, &st) == 0;
}

}  // namespace zor::cache
