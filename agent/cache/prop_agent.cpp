/*
 * Keeps the agent's parameters in memory as fixed records, integers first and then texts, and
 * moves them to and from agent.properties as a list of name and value pairs. One table supplies
 * each parameter's file key and default, and the id minus the first id picks both the table row
 * and the record. Setters and getters take only the lock of their record. Whole-file reads and
 * writes take the file mutex first and then one record lock at a time, and that order must be kept
 * to avoid deadlock. The cache has to be initialized before use and closed only when no thread
 * uses it any more.
 */
#include "agent/cache/prop_agent.h"

#include <cstring>
#include <string>

#include "agent/cache/cache.h"
#include "agent/cache/cache_file.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/mutex_lock.h"
#include "agent/common/utility/prop.h"
#include "agent/common/utility/unix/common/system_unix.h"
#include "agent/common/utility/unix/linux/int64.h"

namespace {

// 146 - 101 + 1 = 46 integers, and with the 3 texts below that makes the 49 entries the file must
// have.
constexpr int kIntCount = AGENT_CACHE_LAST_INT - AGENT_CACHE_FIRST_INT + 1;
constexpr int kCharCount = AGENT_CACHE_LAST_CHAR - AGENT_CACHE_FIRST_CHAR + 1;
// Names are cut at 38 characters, which leaves room for the NUL in the 40-byte buffers. They are
// cleared before each copy, so the name is always terminated.
constexpr size_t kNameLimit = 38;
constexpr size_t kPathSize = 1024;

struct Param {
    const char* name;
    ZorInt64 defaultValue;  // integer parameters; texts default to ""
};

// Rows must stay in id order, since nothing but position ties a row to its id: row 9,
// serviceTimeout, belongs to id 101 + 9 = 110. The names are also the keys in the file, so
// changing one, even its spelling, cuts it off from values already saved. Adding a row means
// raising AGENT_CACHE_ENTRIES, and files with the former number of entries are then rejected as
// damaged.
constexpr Param kParams[AGENT_CACHE_ENTRIES] = {
    {"useSnapshotPeriod", 0},
    {"useReportPeriod", 0},
    {"dataUploadPeriod", 0},
    {"swInventoryStart", 0},
    {"swInventoryType", 0},
    {"swInventoryValue", 0},
    {"hwInventoryStart", 0},
    {"hwInventoryType", 0},
    {"hwInventoryValue", 0},
    {"serviceTimeout", 30},
    {"catalogMajorVersionWindows", 0},
    {"catalogMinorVersionWindows", 0},
    {"catalogHashWindows", 0},
    {"catalogMajorVersionSolaris", 0},
    {"catalogMinorVersionSolaris", 0},
    {"catalogHashSolaris", 0},
    {"catalogMajorVersionQORIX", 0},
    {"catalogMinorVersionQORIX", 0},
    {"catalogHashQORIX", 0},
    {"catalogMajorVersionHPUX", 0},
    {"catalogMinorVersionHPUX", 0},
    {"catalogHashHPUX", 0},
    {"catalogMajorVersionVEMKO", 0},
    {"catalogMinorVersionVEMKO", 0},
    {"catalogHashVEMKO", 0},
    {"catalogMajorVersionLinux", 0},
    {"catalogMinorVersionLinux", 0},
    {"catalogHashLinux", 0},
    {"useSignaturesVersion", 0},
    {"downloadParametersPeriod", 0},
    {"hwScanConfigVersion", 0},
    {"fullHwScanConfigVersion", 0},
    {"swScanConfigVersion", 0},
    {"remoteSwScanConfigVersion", 0},
    {"swScanPerformed", 0},
    {"useScanPerformed", 0},
    {"useScan", 0},
    {"hwScanPeriod", 0},
    {"pingPeriod", 0},
    {"agentStatus", 0},
    {"certificateStartDate", 0},
    {"certificateExpirationDate", 0},
    {"agentState", 0},
    {"agentPid", 0},
    {"remoteSwScaneEnabled", 0},
    {"agentServerTimeOffset", 0},
    {"serverGUID", 0},
    {"hwScanChecksum", 0},
    {"qamSubcapacityChecksum", 0},
};

// The records by id: integers 101-146, then texts 147-149.
struct {
    // Id 101 is ints[0] and id 146 is ints[45].
    AgentCacheIntRecord ints[kIntCount];
    // Id 147 is texts[0] and id 149 is texts[2].
    AgentCacheCharRecord texts[kCharCount];
} agentCache;
// Empty until openCache fills it in; the read and write steps rely on that having happened.
char agent_prop_file[kPathSize];
// Serializes whole reads and writes of the file. The individual values are guarded by their record
// locks instead.
Mutex* properties_file_mtx = nullptr;

bool isInt(int id) { return id >= AGENT_CACHE_FIRST_INT && id <= AGENT_CACHE_LAST_INT; }
bool isChar(int id) { return id >= AGENT_CACHE_FIRST_CHAR && id <= AGENT_CACHE_LAST_CHAR; }
bool isKnown(int id) { return isInt(id) || isChar(id); }

// No range check here or in the next three functions: the caller must have tested the id, or the
// index falls outside the array.
AgentCacheIntRecord& intRecord(int id) { return agentCache.ints[id - AGENT_CACHE_FIRST_INT]; }
AgentCacheCharRecord& charRecord(int id) { return agentCache.texts[id - AGENT_CACHE_FIRST_CHAR]; }
// Returns a reference to the pointer itself, so that ensureLock and destroyLock can change it in
// the record. An id that is not an integer id is taken to be a text id.
Mutex*& lockOf(int id) { return isInt(id) ? intRecord(id).lock : charRecord(id).lock; }
const Param& paramOf(int id) { return kParams[id - AGENT_CACHE_FIRST_INT]; }

// A text value as it is kept: at most 63 characters, whether it was set or
// read back from the file.
void storeText(char (&value)[AGENT_CACHE_CHAR_SIZE], const char* text) {
    // strncpy adds no NUL when the text fills the space, so the last byte is set separately. A
    // text of 70 characters is kept as its first 63.
    std::strncpy(value, text, sizeof value - 1);
    value[sizeof value - 1] = '\0';
}

void unknownParameter(int id) { ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Unknown agent.properties parameter: %d", id); }

// Used for trace lines only, where -1 appears as 18446744073709551615; the file gets the signed
// form. 24 bytes hold the 20 digits of the largest value and its NUL.
std::string unsignedText(ZorInt64 value) {
    char text[24];
    zorUInt64ToString(text, static_cast<ZorUInt64>(value));
    return text;
}

// Copies every value into a list, each under its record's lock. The caller
// holds the file mutex, so no other writer's snapshot can land after this one.
int writeLocked() {
    List* list = nullptr;
    int rc = 0;
    // The text ids follow directly on the integer ids, so one loop covers both. Each value is
    // copied whole, but a setter may change a record already passed; that change reaches the file
    // with the next write.
    for (int id = AGENT_CACHE_FIRST_INT; id <= AGENT_CACHE_LAST_CHAR && rc == 0; ++id) {
        zor::MutexLock lock(lockOf(id));
        if (!lock) {
            ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Error locking mutex for parameterId: %d", id);
            rc = 1;
            break;
        }
        char text[24];
        // For a text this will point straight into the record, which is why the value goes into
        // the list before the lock is released.
        const char* value = text;
        if (isInt(id))
            zorInt64ToString(text, intRecord(id).value);
        else
            value = charRecord(id).value;
        if (addPropToList(&list, paramOf(id).name, value) != PROP_OK) rc = 1;
        if (!lock.unlock()) {
            ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Error unlocking mutex");
            rc = 1;
        }
    }
    // After any failure above nothing is written, so the file keeps its previous contents instead
    // of receiving a partial list.
    if (rc == 0 && !zor::cache::writeCacheFile(agent_prop_file, list)) rc = 1;
    deletePropList(list);
    return rc;
}

int readLocked() {
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Loading all parameters from agent.properties cache file");
    List* list = nullptr;
    if (createPropList(agent_prop_file, &list) != PROP_OK) {
        ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Cannot read properties from agent.properties file! File seems corrupted!");
        return 2;
    }
    const int count = entries(list);
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Size of properties list read from file agent.properties: %d", count);
    // The count is tested before any record is touched, so a result of 2 leaves all values in
    // memory as they were.
    if (count != AGENT_CACHE_ENTRIES) {
        ZOR_TRACE_MAX(ZOR_COMP_CORE,
                      "PropCache: Too few or too many parameters (no=%d) in agent.properties file, cache corrupted",
                      count);
        deletePropList(list);
        return 2;
    }
    int rc = 0;
    for (int id = AGENT_CACHE_FIRST_INT; id <= AGENT_CACHE_LAST_CHAR; ++id) {
        if (lockMutexForParameter(id) != 0) {
            rc = 1;
            break;
        }
        // Neither the check nor the default setter takes a lock, so both can be called while this
        // record's lock is held.
        const bool good = checkAgentCacheParameter(list, id) == 0;
        const char* value = good ? getPropValueNoTrace(list, paramOf(id).name) : nullptr;
        // One bad value costs only its own parameter: with "abc" for serviceTimeout that parameter
        // returns to 30 while the other 48 are still taken from the file.
        if (!good)
            setAgentCacheDefaultValue(id);
        else if (isInt(id))
            stringToZorInt64(value, &intRecord(id).value);
        else
            storeText(charRecord(id).value, value);
        if (unlockMutexForParameter(id) != 0) {
            rc = 1;
            break;
        }
    }
    deletePropList(list);
    return rc;
}

// The lock of an integer or text value, with the value functions' messages.
bool lockValue(int id, zor::MutexLock& lock) {
    if (lock) return true;
    ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Error locking mutex for parameterId: %d", id);
    return false;
}

// Unlocks explicitly so that a failure can be returned. By then the value has already been stored
// or handed out, so a result of 1 from a setter or getter does not prove that nothing changed.
int unlockValue(zor::MutexLock& lock) {
    if (lock.unlock()) return 0;
    ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Error unlocking mutex");
    return 1;
}

}  // namespace

namespace {

// The file mutex is held by reference, so openCache creates it in properties_file_mtx even though
// the description is const. The default step used here takes no record locks.
const zor::cache::CacheFile& agentCacheFile() {
    static const zor::cache::CacheFile kFile{
        .fileName = "agent.properties",
        .fileMutex = properties_file_mtx,
        .path = agent_prop_file,
        .pathSize = sizeof agent_prop_file,
        .initValues = initAllAgentCacheValues,
        .defaults = setAgentCacheAllDefaultValues,
        .writeLocked = writeLocked,
        .readLocked = readLocked,
        .rewriteAfterAnyReadFailure = false,
        .lockFailure = "PropCache: Error locking mutex!",
    };
    return kFile;
}

}  // namespace

int initAgentCache() { return zor::cache::openCache(agentCacheFile()); }

int initAgentCacheReadOnly() { return zor::cache::openCache(agentCacheFile(), true); }

// Writes nothing, so unsaved changes must go through writeAllToAgentCache first. No thread may
// still hold or wait for one of these locks. A later open creates new ones.
int closeAgentCache() {
    for (int id = AGENT_CACHE_FIRST_INT; id <= AGENT_CACHE_LAST_CHAR; ++id) zor::cache::destroyLock(lockOf(id));
    zor::cache::destroyLock(properties_file_mtx);
    return 0;
}

// Takes the whole signed 64-bit range, negative numbers included; the check made when the file is
// read back accepts the same range.
int setAgentCacheIntValue(int paramId, ZorInt64 value) {
    if (!isInt(paramId)) {
        ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Unknown parameterId: %d", paramId);
        return 1;
    }
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Set agent.properties cache parameter %d", paramId);
    zor::MutexLock lock(intRecord(paramId).lock);
    if (!lockValue(paramId, lock)) return 1;
    intRecord(paramId).value = value;
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Set %s=%s", paramOf(paramId).name, unsignedText(value).c_str());
    return unlockValue(lock);
}

// A null value pointer is refused with the same message as an unknown id.
int getAgentCacheIntValue(int paramId, ZorInt64* value) {
    if (!isInt(paramId) || value == nullptr) {
        ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Unknown parameterId: %d", paramId);
        return 1;
    }
    zor::MutexLock lock(intRecord(paramId).lock);
    if (!lockValue(paramId, lock)) return 1;
    *value = intRecord(paramId).value;
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Get %s=%s", paramOf(paramId).name, unsignedText(*value).c_str());
    return unlockValue(lock);
}

// Checks only for line breaks, not the form of the value. A checksum must be empty or 32
// upper-case hex digits, because anything else is replaced by the empty default when the file is
// next read.
int setAgentCacheCharValue(int paramId, const char* text) {
    if (!isChar(paramId) || text == nullptr) {
        ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Unknown parameterId: %d", paramId);
        return 1;
    }
    // A line break would end the value's line in agent.properties and start
    // another, and a file with one entry too many is thrown away whole.
    if (std::strpbrk(text, "\r\n") != nullptr) {
        ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Refused a value with a line break for parameterId: %d", paramId);
        return 1;
    }
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Set agent.properties cache parameter %d", paramId);
    zor::MutexLock lock(charRecord(paramId).lock);
    if (!lockValue(paramId, lock)) return 1;
    storeText(charRecord(paramId).value, text);
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Set %s=%s", paramOf(paramId).name,
                  static_cast<const char*>(charRecord(paramId).value));
    return unlockValue(lock);
}

int getAgentCacheCharValue(int paramId, char* buf, int size) {
    // A size below 1 is refused because buf[size - 1] would then lie outside the buffer.
    if (!isChar(paramId) || buf == nullptr || size < 1) {
        ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Unknown parameterId: %d", paramId);
        return 1;
    }
    zor::MutexLock lock(charRecord(paramId).lock);
    if (!lockValue(paramId, lock)) return 1;
    // strncpy pads with zeros up to size, so the buffer must really have that many bytes. A
    // 32-character checksum needs a size of 33; with 32 its last character is lost.
    std::strncpy(buf, charRecord(paramId).value, static_cast<size_t>(size));
    buf[size - 1] = '\0';
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Get %s=%s", paramOf(paramId).name, static_cast<const char*>(buf));
    return unlockValue(lock);
}

// Fails with 1 once the cache is closed, since the file mutex is gone by then.
int writeAllToAgentCache() {
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Dumping all AgentCache to agent.properties cache file");
    return zor::cache::withFileMutex(properties_file_mtx, "PropCache: Error locking mutex!", writeLocked);
}

// Replaces the values in memory, so changes set since the last write are lost when the file reads
// well.
int readAllFromAgentCache() {
    return zor::cache::withFileMutex(properties_file_mtx, "PropCache: Error locking mutex!", readLocked);
}

// Looks only at the list and never at the records, so it needs no lock. readLocked calls it for
// each id before it takes over the value.
int checkAgentCacheParameter(List* list, int paramId) {
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Check whether agent.properties cache value for key %d is ok", paramId);
    if (!isKnown(paramId)) {
        unknownParameter(paramId);
        return 3;
    }
    const char* name = paramOf(paramId).name;
    const char* value = getPropValue(list, name);
    bool good;
    if (isInt(paramId)) {
        ZorInt64 parsed = 0;
        // The range spans all unsigned 64-bit numbers, so the parse alone decides. "-5" passes, as
        // 18446744073709551611 after the cast.
        good = checkInt64Type(value, &parsed) == 1 && checkInt64ValueRange(static_cast<ZorUInt64>(parsed), 0, UINT64_MAX) == 1;
    } else if (paramId == AGENT_CACHE_SERVER_GUID) {
        // isValidGUID ignores its argument, so the test for a missing entry has to be made here.
        good = value != nullptr && isValidGUID(value) == 1;
    } else {
        // A missing entry (null) fails, while an empty text, which is the default, passes.
        good = isValidChecksum(value) == 1;
    }
    if (good) {
        ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Validation check ok: %s=%s", name, value);
        return 0;
    }
    // Passing null for %s is undefined, hence the substitute text.
    ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Error on validation check: %s=%s", name, value != nullptr ? value : "(null)");
    return 3;
}

int getAgentPropertiesKeyName(int paramId, char name[AGENT_CACHE_NAME_SIZE]) {
    if (!isKnown(paramId) || name == nullptr) {
        unknownParameter(paramId);
        return 1;
    }
    // Clears all 40 bytes, so the caller's buffer must be at least that large; the array size in
    // the parameter list is not enforced by the language.
    std::memset(name, 0, AGENT_CACHE_NAME_SIZE);
    std::strncpy(name, paramOf(paramId).name, kNameLimit);
    return 0;
}

int setAgentCacheDefaultValue(int paramId) {
    if (!isKnown(paramId)) {
        unknownParameter(paramId);
        return 1;
    }
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Setting default value to agent.properties parameter: %d", paramId);
    // serviceTimeout gets 30 from the table, the other integers 0 and the texts an empty string.
    // The file is not touched.
    if (isInt(paramId))
        intRecord(paramId).value = paramOf(paramId).defaultValue;
    else
        storeText(charRecord(paramId).value, "");
    return 0;
}

int setAgentCacheAllDefaultValues() {
    for (int id = AGENT_CACHE_FIRST_INT; id <= AGENT_CACHE_LAST_CHAR; ++id)
        if (setAgentCacheDefaultValue(id) != 0) return 1;
    return 0;
}

int initAllAgentCacheValues() {
    for (int id = AGENT_CACHE_FIRST_INT; id <= AGENT_CACHE_LAST_CHAR; ++id) {
        // The lock has to exist before the next line can take it. Opening a second time finds it
        // already there.
        if (!zor::cache::ensureLock(lockOf(id))) return 1;
        zor::MutexLock lock(lockOf(id));
        if (isInt(id)) {
            AgentCacheIntRecord& r = intRecord(id);
            std::memset(r.name, 0, sizeof r.name);
            std::strncpy(r.name, paramOf(id).name, kNameLimit);
            // Only a placeholder: openCache runs the default step next, which gives serviceTimeout
            // its 30.
            r.value = 0;
        } else {
            AgentCacheCharRecord& r = charRecord(id);
            std::memset(r.name, 0, sizeof r.name);
            std::strncpy(r.name, paramOf(id).name, kNameLimit);
            std::memset(r.value, 0, sizeof r.value);
        }
    }
    return 0;
}

// Takes a lock the caller names by parameter, which the lock analysis
// cannot follow.
int lockMutexForParameter(int paramId) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    if (!isKnown(paramId)) {
        unknownParameter(paramId);
        return 1;
    }
    // On success the lock stays held after the return, and the caller must release it with
    // unlockMutexForParameter. Until then it must not call the getter or setter for this id, which
    // would ask for the same lock again.
    if (lockOf(paramId) != nullptr && lockMutex(lockOf(paramId)) == 0) return 0;
    ZOR_ERROR(ZOR_COMP_CORE, isInt(paramId) ? "PropCache: Error locking int mutex; parameter: %d!"
                                            : "PropCache: Error locking char mutex; parameter: %d!",
              paramId);
    return 1;
}

// Call only after lockMutexForParameter returned 0 for the same id, and from the same thread.
int unlockMutexForParameter(int paramId) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    if (!isKnown(paramId)) {
        unknownParameter(paramId);
        return 1;
    }
    return zor::cache::giveLock(lockOf(paramId), "PropCache: Error unlocking mutex!");
}
