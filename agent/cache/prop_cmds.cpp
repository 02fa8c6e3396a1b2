/*
 * Keeps the command schedule as one flat array of integer records: a few general values, then a
 * block of equal size for each command with one record per field. A command id and field are
 * turned into a record number, and the number back into ids and into the file key, so whole-cache
 * loops need only count through the array. Setters and getters hold one record lock, while
 * whole-file reads, writes and opens hold the file mutex and take record locks inside it, an order
 * that must be kept. Unlike the agent parameters, the defaults are restored under the record
 * locks, so an open cache can be opened again while in use.
 */
#include "agent/cache/prop_cmds.h"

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

constexpr int kGeneralCount = CMDS_CACHE_LAST_GENERAL - CMDS_CACHE_FIRST_GENERAL + 1;
constexpr int kCommandCount = CMDS_CACHE_LAST_COMMAND - CMDS_CACHE_FIRST_COMMAND + 1;
// Stops the build when the id ranges and the record count disagree. With the 6 general, 12 command
// and 10 field names listed below, the total is 6 + 12 x 10 = 126.
static_assert(kGeneralCount + kCommandCount * CMDS_CACHE_FIELDS == CMDS_CACHE_RECORDS);
constexpr size_t kPathSize = 1024;

// In the order of the general ids, as are the defaults below; position is the only link between
// them. The names are the keys in cmds.properties.
constexpr const char* kGeneralNames[kGeneralCount] = {
    "commandQueueCacheStatStatus", "commandQueueCacheStatOn",     "commandQueueCacheStatConn",
    "commandQueueCacheStatConnP",  "commandQueueCacheStatUpdate", "commandQueueCacheStatLastUpdate",
};
// The first value starts at -1, not 0. It survives being saved, because the file holds the signed
// text and the check on reading accepts a sign.
constexpr ZorInt64 kGeneralDefaults[kGeneralCount] = {-1, 0, 0, 0, 0, 0};
// In command id order. Each name is the part of the file key before the dot, so changing one cuts
// it off from saved values.
constexpr const char* kCommandNames[kCommandCount] = {
    "CheckConnectionStatus", "PlugIn",     "CertificatePolling", "DownloadParameters",
    "InventoryScan",         "HardwareScan", "FullHardwareScan", "UploadData",
    "DeleteData",            "UseSnapshot", "UseReport",         "SelfUpdate",
};
// In field order, with field 1 first. Every command has all of these fields.
constexpr const char* kFieldNames[CMDS_CACHE_FIELDS] = {
    "ID", "Active", "Start", "End", "Period", "LastTry", "LastExec", "CurrentPeriod", "HistLastTry", "HistLastExec",
};

// The flat array behind both kinds of value; general() and command() are the ways in by id.
CmdsCacheRecord cmdsCache[CMDS_CACHE_RECORDS];
char cmds_prop_file[kPathSize];
// Held for a whole read, write or open of the file, and taken before any record lock.
Mutex* cmds_properties_file_mtx = nullptr;

bool isGeneral(int id) { return id >= CMDS_CACHE_FIRST_GENERAL && id <= CMDS_CACHE_LAST_GENERAL; }
bool isCommand(int id) { return id >= CMDS_CACHE_FIRST_COMMAND && id <= CMDS_CACHE_LAST_COMMAND; }
// Fields count from 1, which leaves 0 free to mark a general value in RecordId.
bool isField(int field) { return field >= CMDS_FIELD_ID && field <= CMDS_FIELD_HIST_LAST_EXEC; }

// Record numbers: the general values first, then each command's fields.
int indexOf(int id, int field) {
    // For the second command, PlugIn, and field 3, Start: 6 + 1 x 10 + (3 - 1) = record 18. The
    // ids must have been checked before.
    return kGeneralCount + (id - CMDS_CACHE_FIRST_COMMAND) * CMDS_CACHE_FIELDS + (field - 1);
}
// Like command() below, this does no range check, so public functions test the ids first.
CmdsCacheRecord& general(int id) { return cmdsCache[id - CMDS_CACHE_FIRST_GENERAL]; }
CmdsCacheRecord& command(int id, int field) { return cmdsCache[indexOf(id, field)]; }

// The id (and, for a command value, the field; 0 for a general value) of a
// record number.
struct RecordId {
    int id;
    int field;
};
RecordId idOf(int index) {
    // The inverse of indexOf. Record 18 gives 18 - 6 = 12, then 12 / 10 = 1 for the second command
    // and 12 % 10 + 1 = 3 for the field.
    if (index < kGeneralCount) return {CMDS_CACHE_FIRST_GENERAL + index, 0};
    return {CMDS_CACHE_FIRST_COMMAND + (index - kGeneralCount) / CMDS_CACHE_FIELDS,
            (index - kGeneralCount) % CMDS_CACHE_FIELDS + 1};
}

// The name of record number index, built from the tables (constant, so it
// is read without a lock).
std::string recordName(int index) {
    const RecordId r = idOf(index);
    // General values come first in the array, so the record number is also the position in the
    // name table. Other records get a two-part key, such as "PlugIn.Start" for record 18.
    if (r.field == 0) return kGeneralNames[index];
    return std::string(kCommandNames[r.id - CMDS_CACHE_FIRST_COMMAND]) + "." + kFieldNames[r.field - 1];
}

// Takes no lock: the callers already hold the record's lock, and taking it again here could block
// them on themselves.
int setDefault(const RecordId& r) {
    return r.field == 0 ? setCmdsCacheGeneralDefaultValue(r.id) : setCmdsCacheCommandDefaultValue(r.id, r.field);
}

void unknownGeneral(int id) { ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Unknown cmds.properties parameter: %d", id); }
void unknownCommand(int id, int field) {
    ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Unknown cmds.properties command %d or its parameter %d", id, field);
}

// The check of the default and lock functions, with their message.
bool knownCommandField(int id, int field) {
    if (isCommand(id) && isField(field)) return true;
    ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Unknown cmds.properties command %d or command's parameter %d", id, field);
    return false;
}

// For trace lines only. A stored -1 is shown as 18446744073709551615 here but written to the file
// with its sign.
std::string unsignedText(ZorInt64 value) {
    char text[24];
    zorUInt64ToString(text, static_cast<ZorUInt64>(value));
    return text;
}

bool lockRecord(zor::MutexLock& lock) {
    if (lock) return true;
    ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Error locking mutex!");
    return false;
}

// The unlock is done by hand so that its failure can be returned. The value has already been
// stored or copied by then, so a 1 does not prove that nothing happened.
int unlockRecord(zor::MutexLock& lock) {
    if (lock.unlock()) return 0;
    ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Error unlocking mutex!");
    return 1;
}

// The value check shared with the agent parameter cache.
bool acceptable(const char* value) {
    ZorInt64 parsed = 0;
    // The range covers every unsigned 64-bit number, so what matters is that the text is an
    // integer. "-1" becomes 18446744073709551615 and passes, which the first general default
    // relies on.
    return checkInt64Type(value, &parsed) == 1 && checkInt64ValueRange(static_cast<ZorUInt64>(parsed), 0, UINT64_MAX) == 1;
}

// Returns 3 for a bad value, which sets it apart from the 1 its callers return for an unknown id.
// readLocked treats both alike and falls back to the default.
int checkValue(List* list, const std::string& name) {
    const char* value = getPropValue(list, name.c_str());
    if (acceptable(value)) {
        ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Validation check ok: %s=%s", name.c_str(), value);
        return 0;
    }
    ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Error on validation check: %s=%s", name.c_str(),
              value != nullptr ? value : "(null)");
    return 3;
}

// Returns every value to its default under its record's lock, so the reset
// of an open cache never races a setter or a writer.
int defaultsUnderLocks() {
    for (int index = 0; index < CMDS_CACHE_RECORDS; ++index) {
        zor::MutexLock lock(cmdsCache[index].lock);
        if (!lockRecord(lock)) return 1;
        const RecordId r = idOf(index);
        // setDefault would put 0 over the command id that initAllCmdsCacheValues stored in this
        // record.
        const int rc = r.field == CMDS_FIELD_ID ? 0 : setDefault(r);  // the IDs keep the command ids
        if (rc != 0 || unlockRecord(lock) != 0) return 1;
    }
    return 0;
}

// The caller holds the file mutex: copies and write are one step for every
// other writer.
int writeLocked() {
    List* list = nullptr;
    int rc = 0;
    // Only one record lock is held at a time, so setters are barely delayed. A value changed after
    // its record was passed goes into the next write.
    for (int index = 0; index < CMDS_CACHE_RECORDS && rc == 0; ++index) {
        zor::MutexLock lock(cmdsCache[index].lock);
        if (!lockRecord(lock)) {
            rc = 1;
            break;
        }
        char text[24];
        // Here 1 means success, unlike the 0 that most functions around it return.
        if (zorInt64ToString(text, cmdsCache[index].value) != 1) {
            ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Error converting int to string in zorInt64ToString!");
            rc = 1;
        } else if (addPropToList(&list, recordName(index).c_str(), text) != PROP_OK) {
            ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: cannot allocate memory using malloc.");
            rc = 1;
        }
        if (unlockRecord(lock) != 0) rc = 1;
    }
    // A list cut short by a failure is never written, since the reader would reject a file with
    // too few entries.
    if (rc == 0 && !zor::cache::writeCacheFile(cmds_prop_file, list)) rc = 1;
    deletePropList(list);
    return rc;
}

int readLocked() {
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Loading all parameters from cmds.properties cache file");
    List* list = nullptr;
    if (createPropList(cmds_prop_file, &list) != PROP_OK) {
        ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Cannot read properties from cmds.properties file! File seems corrupted!");
        return 2;
    }
    const int count = entries(list);
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Size of properties list read from file cmds.properties: %d", count);
    // Decided before any record changes, so a result of 2 leaves the values in memory alone. A
    // surplus of entries is refused just like a shortage.
    if (count != CMDS_CACHE_RECORDS) {
        ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Too few parameters (no=%d) in cmds.properties file, cache corrupted",
                      count);
        deletePropList(list);
        return 2;
    }
    int rc = 0;
    for (int index = 0; index < CMDS_CACHE_RECORDS && rc == 0; ++index) {
        const RecordId r = idOf(index);
        zor::MutexLock lock(cmdsCache[index].lock);
        if (!lockRecord(lock)) {
            rc = 1;
            break;
        }
        // The check functions look only at the list, so calling them with this record's lock held
        // is fine.
        const int check = r.field == 0 ? checkCmdsCacheGeneralParameter(list, r.id)
                                       : checkCmdsCacheCommandParameter(list, r.id, r.field);
        // A bad or missing value resets only its own record and the loop goes on; only a failing
        // lock or default ends it.
        if (check == 0)
            cmdsCache[index].value = aToZorInt64(getPropValueNoTrace(list, recordName(index).c_str()));
        else if (setDefault(r) != 0)
            rc = 1;
        if (unlockRecord(lock) != 0) rc = 1;
    }
    deletePropList(list);
    return rc;
}

// The name serves the trace line only. The caller has checked the ids, and the change stays in
// memory until the next write.
int setValue(CmdsCacheRecord& r, ZorInt64 value, const std::string& name) {
    zor::MutexLock lock(r.lock);
    if (!lockRecord(lock)) return 1;
    r.value = value;
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Set %s=%s", name.c_str(), unsignedText(value).c_str());
    return unlockRecord(lock);
}

// The value is copied out while the lock is held, so a setter on another thread cannot change it
// halfway through.
int getValue(CmdsCacheRecord& r, ZorInt64* value, const std::string& name) {
    zor::MutexLock lock(r.lock);
    if (!lockRecord(lock)) return 1;
    *value = r.value;
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Get %s=%s", name.c_str(), unsignedText(*value).c_str());
    return unlockRecord(lock);
}

}  // namespace

namespace {

// The mutex member is a reference to the global pointer, so the open creates the mutex there. The
// default step is the locking one, not setCmdsCacheAllDefaultValues.
const zor::cache::CacheFile& cmdsCacheFile() {
    static const zor::cache::CacheFile kFile{
        .fileName = "cmds.properties",
        .fileMutex = cmds_properties_file_mtx,
        .path = cmds_prop_file,
        .pathSize = sizeof cmds_prop_file,
        .initValues = initAllCmdsCacheValues,
        .defaults = defaultsUnderLocks,
        .writeLocked = writeLocked,
        .readLocked = readLocked,
        // Unlike agent.properties, a read that failed on a lock is replaced too.
        .rewriteAfterAnyReadFailure = true,
        .lockFailure = "Error locking mutex!",
    };
    return kFile;
}

}  // namespace

// Opening again discards changes that were not written: the records return to their defaults and
// then take what the file holds. Each step locks records one by one, so another thread can see a
// default for a moment.
int initCmdsCache() {
    // On an open cache (the schedule reset) this runs while other threads may
    // use it: the file mutex keeps writers out, the record locks setters.
    return zor::cache::openCache(cmdsCacheFile());
}

// Never creates or replaces the file; a missing or damaged one leaves the defaults in memory.
int initCmdsCacheReadOnly() { return zor::cache::openCache(cmdsCacheFile(), true); }

// Saves nothing, and must run only when no other thread uses the cache, because it destroys the
// locks they would take. Opening again makes new locks.
int closeCmdsCache() {
    for (CmdsCacheRecord& r : cmdsCache) zor::cache::destroyLock(r.lock);
    zor::cache::destroyLock(cmds_properties_file_mtx);
    return 0;
}

int setCmdsCacheGeneralIntValue(int paramId, ZorInt64 value) {
    if (!isGeneral(paramId)) {
        unknownGeneral(paramId);
        return 1;
    }
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Set cmds.properties cache parameter %d", paramId);
    // For a general value, the distance from the first general id is already the record number
    // that recordName expects.
    return setValue(general(paramId), value, recordName(paramId - CMDS_CACHE_FIRST_GENERAL));
}

int getCmdsCacheGeneralIntValue(int paramId, ZorInt64* value) {
    // A null pointer is reported with the message for an unknown id, so that trace line can appear
    // with a valid number in it.
    if (!isGeneral(paramId) || value == nullptr) {
        unknownGeneral(paramId);
        return 1;
    }
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Get value from cmds.properties cache for parameter %d", paramId);
    return getValue(general(paramId), value, recordName(paramId - CMDS_CACHE_FIRST_GENERAL));
}

int setCmdsCacheCommandIntValue(int commandId, int field, ZorInt64 value) {
    if (!isCommand(commandId) || !isField(field)) {
        unknownCommand(commandId, field);
        return 1;
    }
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Set cmds.properties cache parameter %d of command %d", field, commandId);
    // Both arguments lead to the same record: command() finds it and indexOf gives the number from
    // which its key is built.
    return setValue(command(commandId, field), value, recordName(indexOf(commandId, field)));
}

int getCmdsCacheCommandIntValue(int commandId, int field, ZorInt64* value) {
    if (!isCommand(commandId) || !isField(field) || value == nullptr) {
        unknownCommand(commandId, field);
        return 1;
    }
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Get value from cmds.properties cache for parameter %d of command %d", field,
                  commandId);
    return getValue(command(commandId, field), value, recordName(indexOf(commandId, field)));
}

// Reads several fields of one command, values[i] belonging to fields[i]. Each field is locked on
// its own, so the results are not one snapshot if another thread sets values meanwhile.
int getCmdsCacheCommandIntValues(int commandId, const int* fields, int count, ZorInt64* values) {
    static constexpr const char* kFunction = "getCmdsCacheCommandIntValues";
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "%s: Entry, command_id == %d, keys_len == %d", kFunction, commandId, count);
    int rc = 0;
    // With a count of 0 or less the arrays may be null: nothing is read and the result is 0, and
    // the command id is not checked either.
    if (count > 0 && (fields == nullptr || values == nullptr)) rc = 1;
    // Stops at the first failure. Values before it are already filled in and those after it are
    // left untouched, so the caller should use none of them when the result is 1.
    for (int i = 0; rc == 0 && i < count; ++i) {
        if (getCmdsCacheCommandIntValue(commandId, fields[i], &values[i]) != 0) {
            ZOR_ERROR(ZOR_COMP_CORE, "%s: Could not read value for key %d", kFunction, fields[i]);
            rc = 1;
        }
    }
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "%s: Exit, rc == %d", kFunction, rc);
    return rc;
}

// Needs an open cache: after closeCmdsCache the file mutex is null and the result is 1.
int writeAllToCmdsCache() {
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Dumping all CmdsCache to cmds.properties cache file");
    return zor::cache::withFileMutex(cmds_properties_file_mtx, "PropCache: Error locking mutex!", writeLocked);
}

// Overwrites the values in memory with those in the file. Results are 0, 2 for an unreadable file
// or a wrong number of entries, and 1 when a lock fails.
int readAllFromCmdsCache() {
    return zor::cache::withFileMutex(cmds_properties_file_mtx, "Error locking mutex!", readLocked);
}

// Returns 0 for a good value, 3 for a bad one and 1 for an unknown id. It examines the list, not
// the cache, and takes no lock.
int checkCmdsCacheGeneralParameter(List* list, int paramId) {
    if (!isGeneral(paramId)) {
        ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Given parameterIf outside of range, value: %d.", paramId);
        return 1;
    }
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Check whether cmds.properties cache general value for parameter %d is ok",
                  paramId);
    return checkValue(list, recordName(paramId - CMDS_CACHE_FIRST_GENERAL));
}

int checkCmdsCacheCommandParameter(List* list, int commandId, int field) {
    if (!isCommand(commandId) || !isField(field)) {
        unknownCommand(commandId, field);
        return 1;
    }
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Check whether cmds.properties cache command %d value for parameter %d is ok",
                  commandId, field);
    return checkValue(list, recordName(indexOf(commandId, field)));
}

int getCmdsGeneralPropertiesKeyName(int paramId, char name[CMDS_CACHE_NAME_SIZE]) {
    if (!isGeneral(paramId) || name == nullptr) {
        unknownGeneral(paramId);
        return 1;
    }
    // Clearing the whole buffer supplies the NUL that strncpy leaves out when a name is too long.
    // The caller must provide CMDS_CACHE_NAME_SIZE bytes.
    std::memset(name, 0, CMDS_CACHE_NAME_SIZE);
    std::strncpy(name, kGeneralNames[paramId - CMDS_CACHE_FIRST_GENERAL], CMDS_CACHE_NAME_SIZE - 1);
    return 0;
}

int getCmdsCommandPropertiesKeyName(int commandId, int field, char name[CMDS_CACHE_NAME_SIZE]) {
    // Tested apart from the field, so that the message names the command id alone when that is
    // what is wrong.
    if (!isCommand(commandId)) {
        ZOR_ERROR(ZOR_COMP_CORE, "PropCache: Unknown cmds.properties commandId %d", commandId);
        return 1;
    }
    if (!isField(field) || name == nullptr) {
        unknownCommand(commandId, field);
        return 1;
    }
    std::memset(name, 0, CMDS_CACHE_NAME_SIZE);
    std::strncpy(name, recordName(indexOf(commandId, field)).c_str(), CMDS_CACHE_NAME_SIZE - 1);
    return 0;
}

// Takes no lock; the caller must hold the record's lock, as defaultsUnderLocks and readLocked do,
// or be the only user of the cache.
int setCmdsCacheGeneralDefaultValue(int paramId) {
    if (!isGeneral(paramId)) {
        unknownGeneral(paramId);
        return 1;
    }
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Setting default value to cmds.properties general parameter: %d", paramId);
    general(paramId).value = kGeneralDefaults[paramId - CMDS_CACHE_FIRST_GENERAL];
    return 0;
}

int setCmdsCacheCommandDefaultValue(int commandId, int field) {
    if (!knownCommandField(commandId, field)) return 1;
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "PropCache: Setting default value to cmds.properties parameter %d of command %d",
                  field, commandId);
    // Every field gets 0, the ID field too, so callers that want to keep the command id must leave
    // that field out. The record's lock is the caller's business here as well.
    command(commandId, field).value = 0;
    return 0;
}

int setCmdsCacheAllDefaultValues() {
    for (int id = CMDS_CACHE_FIRST_GENERAL; id <= CMDS_CACHE_LAST_GENERAL; ++id)
        if (setCmdsCacheGeneralDefaultValue(id) != 0) return 1;
    // The inner loop starts at the field after ID, so the stored command ids survive. No locks are
    // taken, so this suits only a cache that no other thread is using.
    for (int id = CMDS_CACHE_FIRST_COMMAND; id <= CMDS_CACHE_LAST_COMMAND; ++id)
        for (int field = CMDS_FIELD_ACTIVE; field <= CMDS_FIELD_HIST_LAST_EXEC; ++field)
            if (setCmdsCacheCommandDefaultValue(id, field) != 0) return 1;
    return 0;
}

int initAllCmdsCacheValues() {
    for (int index = 0; index < CMDS_CACHE_RECORDS; ++index) {
        CmdsCacheRecord& r = cmdsCache[index];
        // The lock is created first, since the rest of the step runs under it. On an open cache
        // the existing lock is kept, which is what holds off setters here.
        if (!zor::cache::ensureLock(r.lock)) return 1;
        zor::MutexLock lock(r.lock);
        if (!lockRecord(lock)) return 1;
        std::memset(r.name, 0, sizeof r.name);
        std::strncpy(r.name, recordName(index).c_str(), sizeof r.name - 1);
        const RecordId id = idOf(index);
        // The ID field gets its command's id and every other record 0. The first general value
        // gets its -1 only from the default step, which therefore has to run after this one.
        r.value = id.field == CMDS_FIELD_ID ? id.id : 0;
    }
    return 0;
}

// The lock and unlock calls hand a held lock across calls, which the
// analysis cannot follow.
int lockMutexForCmdsGeneralParameter(int paramId) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    if (!isGeneral(paramId)) {
        unknownGeneral(paramId);
        return 1;
    }
    // On 0 the lock stays held until unlockMutexForCmdsGeneralParameter is called. The getter and
    // setter take the same lock, so they must not be called for this id in between.
    return zor::cache::takeLock(general(paramId).lock, "PropCache: Error locking mutex!");
}

int unlockMutexForCmdsGeneralParameter(int paramId) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    if (!isGeneral(paramId)) {
        unknownGeneral(paramId);
        return 1;
    }
    // Only valid after the matching lock call returned 0, on the same thread.
    return zor::cache::giveLock(general(paramId).lock, "PropCache: Error unlocking mutex!");
}

int lockMutexForCmdsCommandParameter(int commandId, int field) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    if (!knownCommandField(commandId, field)) return 1;
    // Each field of a command has its own lock, so holding one does not protect the command's
    // other fields.
    return zor::cache::takeLock(command(commandId, field).lock, "PropCache: Error locking mutex!");
}

int unlockMutexForCmdsCommandParameter(int commandId, int field) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    if (!knownCommandField(commandId, field)) return 1;
    return zor::cache::giveLock(command(commandId, field).lock, "PropCache: Error unlocking mutex!");
}
