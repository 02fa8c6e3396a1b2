// The command schedule cache: 126 numbers (6 general values and 10 fields
// of each of 12 commands), one lock per number, persisted in
// "cmds.properties" in cacheDir. Results: 0 success, 1 failure.
#pragma once

#include "agent/common/utility/unix/linux/int64.h"

struct List;
struct Mutex;

// General values (201-206) and commands (207-218).
enum CmdsCacheParam : int {
    CMDS_CACHE_STAT_STATUS = 201,
    CMDS_CACHE_STAT_ON = 202,
    CMDS_CACHE_STAT_CONN = 203,
    CMDS_CACHE_STAT_CONN_P = 204,
    CMDS_CACHE_STAT_UPDATE = 205,
    CMDS_CACHE_STAT_LAST_UPDATE = 206,
    CMDS_CACHE_CHECK_CONNECTION_STATUS = 207,
    CMDS_CACHE_PLUG_IN = 208,
    CMDS_CACHE_CERTIFICATE_POLLING = 209,
    CMDS_CACHE_DOWNLOAD_PARAMETERS = 210,
    CMDS_CACHE_INVENTORY_SCAN = 211,
    CMDS_CACHE_HARDWARE_SCAN = 212,
    CMDS_CACHE_FULL_HARDWARE_SCAN = 213,
    CMDS_CACHE_UPLOAD_DATA = 214,
    CMDS_CACHE_DELETE_DATA = 215,
    CMDS_CACHE_USE_SNAPSHOT = 216,
    CMDS_CACHE_USE_REPORT = 217,
    CMDS_CACHE_SELF_UPDATE = 218,
};

// Fields of a command.
enum CmdsCacheField : int {
    CMDS_FIELD_ID = 1,
    CMDS_FIELD_ACTIVE = 2,
    CMDS_FIELD_START = 3,
    CMDS_FIELD_END = 4,
    CMDS_FIELD_PERIOD = 5,
    CMDS_FIELD_LAST_TRY = 6,
    CMDS_FIELD_LAST_EXEC = 7,
    CMDS_FIELD_CURRENT_PERIOD = 8,
    CMDS_FIELD_HIST_LAST_TRY = 9,
    CMDS_FIELD_HIST_LAST_EXEC = 10,
};

inline constexpr int CMDS_CACHE_FIRST_GENERAL = 201;
inline constexpr int CMDS_CACHE_LAST_GENERAL = 206;
inline constexpr int CMDS_CACHE_FIRST_COMMAND = 207;
inline constexpr int CMDS_CACHE_LAST_COMMAND = 218;
inline constexpr int CMDS_CACHE_FIELDS = 10;
inline constexpr int CMDS_CACHE_RECORDS = 126;
inline constexpr int CMDS_CACHE_NAME_SIZE = 40;

struct CmdsCacheRecord {
    char name[CMDS_CACHE_NAME_SIZE];
    ZorInt64 value;
    Mutex* lock;
};

// Set-up, read or creation of the file. On an open cache (the schedule
// reset) the values return to their defaults in place, under the existing
// locks, and a fresh file is written.
int initCmdsCache();
// Set-up and read of the file when it exists, which is never written: for a
// process that only looks at the daemon's schedule.
int initCmdsCacheReadOnly();
// Destroys the record locks and the file mutex. 0.
int closeCmdsCache();

int setCmdsCacheGeneralIntValue(int paramId, ZorInt64 value);
int getCmdsCacheGeneralIntValue(int paramId, ZorInt64* value);
int setCmdsCacheCommandIntValue(int commandId, int field, ZorInt64 value);
int getCmdsCacheCommandIntValue(int commandId, int field, ZorInt64* value);
// Reads count fields of one command in order into values.
int getCmdsCacheCommandIntValues(int commandId, const int* fields, int count, ZorInt64* values);

// Writes all 126 values atomically, holding the file lock from the copy of
// the first value to the end of the write. 0, or 1.
int writeAllToCmdsCache();
// 0 read; 2 unreadable or not 126 entries; 1 a lock or default failed.
int readAllFromCmdsCache();
// 0 passes, 3 fails, 1 out of range or no name.
int checkCmdsCacheGeneralParameter(List* list, int paramId);
int checkCmdsCacheCommandParameter(List* list, int commandId, int field);
int getCmdsGeneralPropertiesKeyName(int paramId, char name[CMDS_CACHE_NAME_SIZE]);
int getCmdsCommandPropertiesKeyName(int commandId, int field, char name[CMDS_CACHE_NAME_SIZE]);
// Defaults: no lock taken.
int setCmdsCacheGeneralDefaultValue(int paramId);
int setCmdsCacheCommandDefaultValue(int commandId, int field);
// 201-206 and fields 2-10 of every command (the ID fields stay).
int setCmdsCacheAllDefaultValues();
// Names every record, gives it a lock (an existing lock is kept) and each
// command's ID its id.
int initAllCmdsCacheValues();
int lockMutexForCmdsGeneralParameter(int paramId);
int unlockMutexForCmdsGeneralParameter(int paramId);
int lockMutexForCmdsCommandParameter(int commandId, int field);
int unlockMutexForCmdsCommandParameter(int commandId, int field);
