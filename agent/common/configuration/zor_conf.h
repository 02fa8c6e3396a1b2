// The agent's configuration file "qamagent.ini": the in-memory key table, its
// loading and validation by load mode, reloading, the rewrite of single keys
// in the file, typed questions about keys by number, the helpers of the
// "-set" option and the blank trimming that the whole foundation uses.
//
// Keys are addressed by number (ConfigKey). The agent has 29 keys (0-28);
// qamconf selects the 30th, key 29 `division`, at run time with
// zor_conf_use_division_key before anything else here.
//
// Results: 1 success and negative codes (ZOR_CONF_*) for failures.
#pragma once

#include <cstddef>

struct Mutex;
struct Stream;

// The key numbers (row index of the key table).
enum ConfigKey : unsigned {
    ZOR_CONF_AGENT_VERSION = 0,
    ZOR_CONF_AGENTID = 1,
    ZOR_CONF_SCAN_GROUP = 2,
    ZOR_CONF_ORGANIZATION = 3,
    ZOR_CONF_SERVER = 4,
    ZOR_CONF_PORT = 5,
    ZOR_CONF_PATH = 6,
    ZOR_CONF_SECURITY_LEVEL = 7,
    ZOR_CONF_SECURE_PORT = 8,
    ZOR_CONF_CLIENT_AUTH_SECURE_PORT = 9,
    ZOR_CONF_FIPS_ENABLED = 10,
    ZOR_CONF_USE_PROXY = 11,
    ZOR_CONF_PROXY = 12,
    ZOR_CONF_PROXY_PORT = 13,
    ZOR_CONF_TRACE_LEVEL = 14,
    ZOR_CONF_TRACE_SIZE = 15,
    ZOR_CONF_TRACE_FILES = 16,
    ZOR_CONF_MSGLOG_SIZE = 17,
    ZOR_CONF_MSGLOG_FILES = 18,
    ZOR_CONF_AGENT_BASE_DIR = 19,
    ZOR_CONF_AGENT_BASE_DATA_DIR = 20,
    ZOR_CONF_ZELVAN_COMMON_DIR = 21,
    ZOR_CONF_AGENT_TEMP_DIR = 22,
    ZOR_CONF_SCAN_EXCLUDE_DIRS = 23,
    ZOR_CONF_ASSUME_AUTO_FS = 24,
    ZOR_CONF_USERDATA1 = 25,
    ZOR_CONF_USERDATA2 = 26,
    ZOR_CONF_USERDATA3 = 27,
    ZOR_CONF_DSD_ENABLED = 28,
    ZOR_CONF_DIVISION = 29,  // qamconf only
};

// Rows of the agent's table, and of qamconf's (with `division`).
inline constexpr unsigned ZOR_CONF_AGENT_KEYS = 29;
inline constexpr unsigned ZOR_CONF_MAX_KEYS = 30;

// Result codes.
inline constexpr int ZOR_CONF_OK = 1;
inline constexpr int ZOR_CONF_ERR_OPEN = -1;           // the file cannot be opened
inline constexpr int ZOR_CONF_ERR_INTERNAL = -2;       // not initialised, no memory, cannot read or rewrite
inline constexpr int ZOR_CONF_ERR_NOT_IN_FILE = -3;    // (internal) key not in the file
inline constexpr int ZOR_CONF_ERR_KEY = -4;            // key number out of range, or no key in a line
inline constexpr int ZOR_CONF_ERR_SEPARATOR = -5;      // a line without "="
inline constexpr int ZOR_CONF_ERR_NO_VALUE = -6;       // missing value
inline constexpr int ZOR_CONF_ERR_NOT_RELOADABLE = -7; // key not reloadable
inline constexpr int ZOR_CONF_ERR_INVALID = -8;        // value not valid
inline constexpr int ZOR_CONF_ERR_RANGE = -9;          // value out of range
inline constexpr int ZOR_CONF_ERR_NOTHING = -10;       // nothing to parse
inline constexpr int ZOR_CONF_DEFAULTED = -12;         // loaded, an optional value was defaulted

// Decides whether a reload may change a key: 1 take the new value, else the
// line's result (the key keeps its value).
typedef int (*ZorConfCallback)(const char* name, const char* value, Stream* reply);

// One row of the key table.
struct TagValue {
    const char* name;         // the key as written in the file
    char* value;              // heap copy owned by the row; NULL = missing
    ZorConfCallback callback; // reload_cb_func or default_cb_func
    const char* comment;      // written in front of the key when it is appended
    char critical;            // 1: a missing or invalid value fails the load
    Mutex* lock;              // guards value
};

// Default of key 22 `agent_temp_dir`, given to zor_conf_init.
extern char zor_default_temp_dir[1024];

// qamconf's table has the 30th key `division`; the agent's has not. Set once
// at start-up, before zor_conf_init.
void zor_conf_use_division_key(bool enabled);
// Rows of the table in this program (29 or 30).
unsigned zor_conf_key_count();

// Reload callbacks: the new value is taken (1) / the key is kept (-7).
int reload_cb_func(const char* name, const char* value, Stream* reply);
int default_cb_func(const char* name, const char* value, Stream* reply);

// Set-up: the row and file mutexes and the default temporary directory
// (at most 1023 bytes of dir; NULL leaves it empty). 1, or -2.
int zor_conf_init(const char* dir);
// Reads the file into the table (reload 0: every key of the file is taken;
// 1: each key's callback decides), remembers it as the file to rewrite and
// validates the table for mode. 1, -12, -2 or -1.
int loadConfFile(const char* path, int reload, int mode);
// Frees every value and the remembered file name.
void deleteConfigurationVariables();

// Copies at most size - 1 bytes of the value and a NUL. 1, -6 (missing; buf
// is ""), -4, -2.
int getConfigurationValue(unsigned key, char* buf, int size);
// Copies the key's name the same way. 1, -4, -2.
int getConfigurationKey(unsigned key, char* buf, int size);
// Rewrites the key in the remembered file (its last line for the key, else
// appended), then stores the value in memory. 1, -1, -2, -4, or -8 for a value
// holding a line break (it would inject lines into the file).
int setConfigurationValue(unsigned key, const char* value);
// The number of the key with exactly that name; the key count + 1 (30 in the
// agent, 31 in qamconf) for an unknown name.
unsigned keyFromString(const char* name);
// 1 when use_proxy reads "Y", "y" or "yes", else 0.
int agentUseProxy();

// Helpers of "-set".
unsigned discardAllButUnsupported(const char* name);
int acceptReloadableVal(const char* value, unsigned key);
int isKeyReloadable(unsigned key);

// Parses the lines of buffer (modified in place) into the table as the file
// reader does; every outcome is also written to reply when it is not NULL.
// The result of the last line.
int parseBuffer(char* buffer, int reload, Stream* reply);

// Removes leading and trailing white space of a UTF-8 text in place.
void trimString(char* text);
void trim_string(char* text);
// The same in the process's default code set.
void trimEBCDICString(char* text);
