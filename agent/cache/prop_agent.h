// The agent parameter cache: 49 values that survive a restart, one lock per
// value, persisted in "agent.properties" in cacheDir. Setting a value changes
// memory only; writeAllToAgentCache writes the file. Results: 0 success,
// 1 failure unless said otherwise.
#pragma once

#include "agent/common/utility/unix/linux/int64.h"

struct List;
struct Mutex;

// Parameter ids: 101-146 integers, 147-149 texts.
enum AgentCacheParam : int {
    AGENT_CACHE_USE_SNAPSHOT_PERIOD = 101,
    AGENT_CACHE_USE_REPORT_PERIOD = 102,
    AGENT_CACHE_DATA_UPLOAD_PERIOD = 103,
    AGENT_CACHE_SW_INVENTORY_START = 104,
    AGENT_CACHE_SW_INVENTORY_TYPE = 105,
    AGENT_CACHE_SW_INVENTORY_VALUE = 106,
    AGENT_CACHE_HW_INVENTORY_START = 107,
    AGENT_CACHE_HW_INVENTORY_TYPE = 108,
    AGENT_CACHE_HW_INVENTORY_VALUE = 109,
    AGENT_CACHE_SERVICE_TIMEOUT = 110,
    AGENT_CACHE_CATALOG_MAJOR_VERSION_WINDOWS = 111,
    AGENT_CACHE_CATALOG_MINOR_VERSION_WINDOWS = 112,
    AGENT_CACHE_CATALOG_HASH_WINDOWS = 113,
    AGENT_CACHE_CATALOG_MAJOR_VERSION_SOLARIS = 114,
    AGENT_CACHE_CATALOG_MINOR_VERSION_SOLARIS = 115,
    AGENT_CACHE_CATALOG_HASH_SOLARIS = 116,
    AGENT_CACHE_CATALOG_MAJOR_VERSION_QORIX = 117,
    AGENT_CACHE_CATALOG_MINOR_VERSION_QORIX = 118,
    AGENT_CACHE_CATALOG_HASH_QORIX = 119,
    AGENT_CACHE_CATALOG_MAJOR_VERSION_HPUX = 120,
    AGENT_CACHE_CATALOG_MINOR_VERSION_HPUX = 121,
    AGENT_CACHE_CATALOG_HASH_HPUX = 122,
    AGENT_CACHE_CATALOG_MAJOR_VERSION_VEMKO = 123,
    AGENT_CACHE_CATALOG_MINOR_VERSION_VEMKO = 124,
    AGENT_CACHE_CATALOG_HASH_VEMKO = 125,
    AGENT_CACHE_CATALOG_MAJOR_VERSION_LINUX = 126,
    AGENT_CACHE_CATALOG_MINOR_VERSION_LINUX = 127,
    AGENT_CACHE_CATALOG_HASH_LINUX = 128,
    AGENT_CACHE_USE_SIGNATURES_VERSION = 129,
    AGENT_CACHE_DOWNLOAD_PARAMETERS_PERIOD = 130,
    AGENT_CACHE_HW_SCAN_CONFIG_VERSION = 131,
    AGENT_CACHE_FULL_HW_SCAN_CONFIG_VERSION = 132,
    AGENT_CACHE_SW_SCAN_CONFIG_VERSION = 133,
    AGENT_CACHE_REMOTE_SW_SCAN_CONFIG_VERSION = 134,
    AGENT_CACHE_SW_SCAN_PERFORMED = 135,
    AGENT_CACHE_USE_SCAN_PERFORMED = 136,
    AGENT_CACHE_USE_SCAN = 137,
    AGENT_CACHE_HW_SCAN_PERIOD = 138,
    AGENT_CACHE_PING_PERIOD = 139,
    AGENT_CACHE_AGENT_STATUS = 140,
    AGENT_CACHE_CERTIFICATE_START_DATE = 141,
    AGENT_CACHE_CERTIFICATE_EXPIRATION_DATE = 142,
    AGENT_CACHE_AGENT_STATE = 143,
    AGENT_CACHE_AGENT_PID = 144,
    AGENT_CACHE_REMOTE_SW_SCANE_ENABLED = 145,
    AGENT_CACHE_AGENT_SERVER_TIME_OFFSET = 146,
    AGENT_CACHE_SERVER_GUID = 147,
    AGENT_CACHE_HW_SCAN_CHECKSUM = 148,
    AGENT_CACHE_QAM_SUBCAPACITY_CHECKSUM = 149,
};

inline constexpr int AGENT_CACHE_FIRST_INT = 101;
inline constexpr int AGENT_CACHE_LAST_INT = 146;
inline constexpr int AGENT_CACHE_FIRST_CHAR = 147;
inline constexpr int AGENT_CACHE_LAST_CHAR = 149;
inline constexpr int AGENT_CACHE_ENTRIES = 49;
inline constexpr int AGENT_CACHE_NAME_SIZE = 40;
// A text value holds at most 63 characters, when set and when read back.
inline constexpr int AGENT_CACHE_CHAR_SIZE = 64;

// Records of the cache.
struct AgentCacheIntRecord {
    char name[AGENT_CACHE_NAME_SIZE];
    ZorInt64 value;
    Mutex* lock;
};
struct AgentCacheCharRecord {
    char name[AGENT_CACHE_NAME_SIZE];
    char value[AGENT_CACHE_CHAR_SIZE];
    Mutex* lock;
};

// Set-up, read or creation of the file.
int initAgentCache();
// Set-up and read of the file when it exists, which is never written: for a
// process that only looks at the daemon's cache.
int initAgentCacheReadOnly();
// Destroys the record locks and the file mutex. 0.
int closeAgentCache();

int setAgentCacheIntValue(int paramId, ZorInt64 value);
int getAgentCacheIntValue(int paramId, ZorInt64* value);
// Stores at most 63 characters of text.
int setAgentCacheCharValue(int paramId, const char* text);
// Copies at most size - 1 bytes and a NUL.
int getAgentCacheCharValue(int paramId, char* buf, int size);

// Writes all 49 values to the file atomically, holding the file lock from
// the copy of the first value to the end of the write. 0, or 1 (also when the
// file cannot be written).
int writeAllToAgentCache();
// 0 read; 2 unreadable or not 49 entries (nothing taken); 1 a lock failed.
int readAllFromAgentCache();
// 0 the list's value passes its check, 3 it does not (or unknown id), 1 no name.
int checkAgentCacheParameter(List* list, int paramId);
int getAgentPropertiesKeyName(int paramId, char name[AGENT_CACHE_NAME_SIZE]);
// Defaults: no lock taken (the caller holds it or runs alone).
int setAgentCacheDefaultValue(int paramId);
int setAgentCacheAllDefaultValues();
// Names every record and gives it its lock (an existing lock is kept).
int initAllAgentCacheValues();
int lockMutexForParameter(int paramId);
int unlockMutexForParameter(int paramId);
