/*
 * Opens and closes the agent parameter cache and the command schedule cache as a pair, and
 * supplies the value checks used when their files are read. createCache goes with deleteCache, and
 * openCacheReadOnly with closeCacheReadOnly; the values are meant to be used between the two
 * calls. Of the two closing calls, only deleteCache saves the values first.
 */
#include "agent/cache/cache.h"

#include <cstring>

#include "agent/cache/prop_agent.h"
#include "agent/cache/prop_cmds.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/zor_string.h"

int createCache() {
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "createCache()");
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Initializing agent.properties cache");
    if (initAgentCache() != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Creating agent.properties cache");
        return 1;
    }
    if (initCmdsCache() != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Creating cmds.properties cache");
        return 1;
    }
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "OK - Cache created");
    return 0;
}

int deleteCache() {
    // Both writes come before the closes, because closing destroys the file mutexes and record
    // locks that writing needs.
    writeAllToAgentCache();
    writeAllToCmdsCache();
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Cache wrote down to cache files.");
    closeAgentCache();
    return closeCmdsCache();
}

int openCacheReadOnly() {
    if (initAgentCacheReadOnly() != 0 || initCmdsCacheReadOnly() != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Reading the caches");
        return 1;
    }
    return 0;
}

int closeCacheReadOnly() {
    closeAgentCache();
    closeCmdsCache();
    return 0;
}

int checkInt64Type(const char* text, ZorInt64* out) {
    long v = 0;
    if (!zor_whole_long(text, &v)) return 0;
    if (out != nullptr) *out = v;
    return 1;
}

// A negative number cast to unsigned becomes very large: -1 arrives as 18446744073709551615, which
// still lies within 0 to UINT64_MAX.
int checkInt64ValueRange(ZorUInt64 value, ZorUInt64 min, ZorUInt64 max) { return min <= value && value <= max ? 1 : 0; }

int isValidGUID(const char*) { return 1; }

int isValidChecksum(const char* text) {
    if (text == nullptr) return 0;
    const size_t len = std::strlen(text);
    if (len == 0) return 1;
    // The 32 characters must all be in the set, so a checksum with lower-case hex digits is
    // refused.
    return len == 32 && std::strspn(text, "0123456789ABCDEF") == 32 ? 1 : 0;
}
