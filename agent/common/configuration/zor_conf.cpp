/*
 * Keeps the agent's configuration in memory and in its ini file. Each key has a row in tagValues
 * with its value, callback and mutex, and a rule at the same index in kRules. zor_conf_init
 * creates the mutexes and must come first; loadConfFile then feeds the file line by line through
 * parseBuffer into the rows, remembers the path and lets checkConf judge the values and fill in
 * defaults. setConfigurationValue changes the remembered file first and the row after it. Where
 * the file mutex and a row mutex are held together, the file mutex is taken first.
 */
#include "agent/common/configuration/zor_conf.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/common/localisation/localisation.h"
#include "agent/common/localisation/thread_codeset.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/atomic_file.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/mutex_lock.h"
#include "agent/common/utility/stream.h"
#include "agent/common/utility/unix/common/system_unix.h"
#include "agent/common/utility/unix/linux/int64.h"
#include "agent/common/utility/zor_string.h"
#include "pov.h"

// Holds the directory given to zor_conf_init, cut to 1023 bytes. kRules refers to this array by
// its address, so the default of agent_temp_dir is whatever the array holds when setDefaultValue
// copies it.
char zor_default_temp_dir[1024];

namespace {

// How a value is judged, at load (the mode matters only for the release
// text) and for "-set".
enum class Check { Any, Refused, Release, AgentId, Int, YesNo, TraceLevel, AbsolutePath, AutoFs };

struct KeyRule {
    // Asked by checkConf after a file has been read.
    Check load;
    // Asked by acceptReloadableVal; setConfigurationValue does not look at it.
    Check set;
    long min = 0;  // Check::Int bounds
    long max = 0;
    const char* defaultValue = nullptr;  // nullptr: no default; key 22's is the text given to zor_conf_init
};

// Starts with two line feeds, and zor_add_param_to_file puts one more before it, so an appended
// scan_group is set off from the text above.
constexpr const char* kScanGroupComment =
    "\n\n"
    "# Scan Group (division) that the agent should be a member of.\n"
    "# This is a recommendation and is only used for the initial registration with\n"
    "# the server. The server may ignore the recommendation and reassign the agent\n"
    "# into a default scan group that has been designated by the inventory\n"
    "# administrator on the server. The inventory administrator may also reassign\n"
    "# the agent to another scan group at anytime. This value may not reflect the\n"
    "# current scan group that the agent is actually assigned to if it has\n"
    "# reassigned on the server.\n";

// The index of a row is its key number: the ZOR_CONF_ constants, kRules and the range 23 to 28 of
// optional keys all rest on this order. The number in a row is critical: with 1 a missing or
// refused value fails the load, with 0 checkConf tries a default. division stands last, so a
// smaller key count is enough to leave it out.
TagValue tagValues[ZOR_CONF_MAX_KEYS] = {
    {"agent_version", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"agentid", nullptr, default_cb_func, "\n\n# Agent Identifier\n", 1, nullptr},
    {"scan_group", nullptr, default_cb_func, kScanGroupComment, 1, nullptr},
    {"organization", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"server", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"port", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"path", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"security_level", nullptr, default_cb_func, nullptr, 0, nullptr},
    {"secure_port", nullptr, default_cb_func, nullptr, 0, nullptr},
    {"client_auth_secure_port", nullptr, default_cb_func, nullptr, 0, nullptr},
    {"fips_enabled", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"use_proxy", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"proxy", nullptr, default_cb_func, nullptr, 0, nullptr},
    {"proxy_port", nullptr, default_cb_func, nullptr, 0, nullptr},
    {"trace_level", nullptr, reload_cb_func, nullptr, 1, nullptr},
    {"trace_size", nullptr, reload_cb_func, nullptr, 1, nullptr},
    {"trace_files", nullptr, reload_cb_func, nullptr, 0, nullptr},
    {"msglog_size", nullptr, reload_cb_func, nullptr, 1, nullptr},
    {"msglog_files", nullptr, reload_cb_func, nullptr, 0, nullptr},
    {"agent_base_dir", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"agent_base_data_dir", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"zelvan_common_dir", nullptr, default_cb_func, nullptr, 0, nullptr},
    {"agent_temp_dir", nullptr, default_cb_func, nullptr, 0, nullptr},
    {"scan_exclude_dirs", nullptr, reload_cb_func, nullptr, 0, nullptr},
    {"assume_auto_fs", nullptr, reload_cb_func, nullptr, 0, nullptr},
    {"userdata1", nullptr, reload_cb_func, nullptr, 0, nullptr},
    {"userdata2", nullptr, reload_cb_func, nullptr, 0, nullptr},
    {"userdata3", nullptr, reload_cb_func, nullptr, 0, nullptr},
    {"dsd_enabled", nullptr, reload_cb_func, nullptr, 0, nullptr},
    {"division", nullptr, default_cb_func, nullptr, 1, nullptr},
};

constexpr long kPortMin = 1, kPortMax = 65535;
// Both ends are allowed: for trace_size and msglog_size 65536 and 16777216 pass, 65535 does not.
constexpr long kLogSizeMin = 65536, kLogSizeMax = 16777216;

// Follows tagValues row by row. checkConf uses a default only for keys whose critical is 0,
// because it reports a critical key before it gets to the default. The two checks of a key can
// differ: agent_base_dir takes any text from the file, but acceptReloadableVal refuses it.
constexpr KeyRule kRules[ZOR_CONF_MAX_KEYS] = {
    {Check::Release, Check::Any},                                    // agent_version
    {Check::AgentId, Check::Refused},                                // agentid
    {Check::Any, Check::Any},                                        // scan_group
    {Check::Any, Check::Refused},                                    // organization
    {Check::Any, Check::Any},                                        // server
    {Check::Int, Check::Int, kPortMin, kPortMax},                    // port
    {Check::Any, Check::Refused},                                    // path
    {Check::Int, Check::Int, 0, 2, "0"},                             // security_level
    {Check::Int, Check::Int, kPortMin, kPortMax, "9999"},            // secure_port
    {Check::Int, Check::Int, kPortMin, kPortMax, "9977"},            // client_auth_secure_port
    {Check::Any, Check::YesNo},                                      // fips_enabled
    {Check::YesNo, Check::YesNo},                                    // use_proxy
    {Check::Any, Check::Any, 0, 0, "none"},                          // proxy
    {Check::Int, Check::Int, kPortMin, kPortMax, "3128"},            // proxy_port
    {Check::TraceLevel, Check::TraceLevel},                          // trace_level
    {Check::Int, Check::Int, kLogSizeMin, kLogSizeMax},              // trace_size
    {Check::Int, Check::Int, 1, 10, "6"},                            // trace_files
    {Check::Int, Check::Int, kLogSizeMin, kLogSizeMax},              // msglog_size
    {Check::Int, Check::Int, 1, 10, "6"},                            // msglog_files
    {Check::Any, Check::Refused},                                    // agent_base_dir
    {Check::Any, Check::Refused},                                    // agent_base_data_dir
    {Check::Any, Check::Any},                                        // zelvan_common_dir
    {Check::AbsolutePath, Check::Refused, 0, 0, zor_default_temp_dir},  // agent_temp_dir
    {Check::Any, Check::Any, 0, 0, ""},                              // scan_exclude_dirs
    {Check::AutoFs, Check::AutoFs, 0, 0, "none"},                    // assume_auto_fs
    {Check::Any, Check::Any, 0, 0, ""},                              // userdata1
    {Check::Any, Check::Any, 0, 0, ""},                              // userdata2
    {Check::Any, Check::Any, 0, 0, ""},                              // userdata3
    {Check::YesNo, Check::YesNo, 0, 0, "n"},                         // dsd_enabled
    {Check::Any, Check::Refused},                                    // division
};

// The release text that load modes 4 to 9 require of agent_version.
constexpr const char* kReleaseOfMode[] = {"7.2.1.0", "7.2.2.0", "7.2.2.1", "7.2.2.12", "7.2.2.2", "7.2.2.21"};
constexpr int kFirstReleaseMode = 4;

constexpr unsigned kFirstOptionalReloadable = ZOR_CONF_SCAN_EXCLUDE_DIRS;  // 23 to 28
constexpr size_t kFileLimit = 16 * 1024 * 1024;
constexpr int kProxyValueSize = 200;

// The number of rows in use, 29 or 30. Lookups, range checks and checkConf stop at it, while
// zor_conf_init and deleteConfigurationVariables go over all the rows, so division has its mutex
// before it is switched on.
std::atomic<unsigned> keyCount{ZOR_CONF_AGENT_KEYS};
// Set as the last step of zor_conf_init. The release store there and the acquire load in
// initialised() make the mutex pointers visible to a thread that reads true.
std::atomic<bool> zor_conf_init_done{false};
char* zor_conf_file_name = nullptr;  // guarded by zor_conf_file_mtx
// Held while the file is read or rewritten. loadConfFile and setConfigurationValue take row
// mutexes inside it, so code that holds a row mutex must not wait for this one, or the two could
// block each other.
Mutex* zor_conf_file_mtx = nullptr;

bool initialised() { return zor_conf_init_done.load(std::memory_order_acquire); }

bool isReloadableAndOptional(unsigned key) { return key >= kFirstOptionalReloadable && key <= ZOR_CONF_DSD_ENABLED; }

// The whole text, not empty, is one base-10 integer within [min, max].
bool integerIn(const char* text, long min, long max) {
    // The empty text is refused before any conversion. The whole text has to be a decimal number:
    // for port "0x50" fails, while "+80" passes.
    long v = 0;
    return *text != '\0' && zor_whole_long(text, &v) && v >= min && v <= max;
}

bool oneOf(const char* text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (std::strcmp(text, w) == 0) return true;
    return false;
}

bool validAgentId(const char* text) {
    // The placeholder counts as an id whatever the case of its letters, so "%agent_ID" passes.
    if (strcasecmp(text, "%AGENT_ID") == 0) return true;
    if (*text == '\0' || std::strspn(text, "0123456789") != std::strlen(text)) return false;
    // Digits that do not start with 0 but convert to 0 did not fit the type: 18446744073709551616
    // is 2 to the power of 64, becomes 0 and is refused. "0" itself passes.
    return aToZorInt64(text) != 0 || text[0] == '0';
}

// Judges one value by one check. The caller picks the load or the set check of the rule; the rule
// itself is needed for the bounds of Check::Int, and mode matters to Check::Release alone.
bool passes(Check check, const KeyRule& rule, const char* value, int mode) {
    switch (check) {
        case Check::Any:
            return true;
        case Check::Refused:
            return false;
        case Check::Release:
            if (mode >= kFirstReleaseMode && mode < kFirstReleaseMode + static_cast<int>(std::size(kReleaseOfMode)))
                return std::strcmp(value, kReleaseOfMode[mode - kFirstReleaseMode]) == 0;
            return true;
        case Check::AgentId:
            return validAgentId(value);
        case Check::Int:
            return integerIn(value, rule.min, rule.max);
        case Check::YesNo:
            return oneOf(value, {"y", "n", "Y", "N"});
        case Check::TraceLevel:
            return oneOf(value, {"MIN", "MID", "MAX"});
        case Check::AbsolutePath:
            return value[0] == '/';
        case Check::AutoFs:
            return oneOf(value, {"local", "remote", "other", "none"});
    }
    return false;
}

// Whether the load validation of mode looks at key.
bool skipped(unsigned key, int mode) {
    // True means that checkConf passes the key over: the value is neither judged nor replaced by a
    // default. For dsd_enabled this holds in every mode, so a value such as "maybe" stays as it
    // was read.
    if (key == ZOR_CONF_DSD_ENABLED) return true;
    // Has an effect only while the division key is in use; otherwise checkConf does not get as far
    // as row 29.
    if (key == ZOR_CONF_DIVISION) return mode != 1 && mode != 2;
    if (mode == 1 && (key == ZOR_CONF_AGENT_VERSION || key == ZOR_CONF_SCAN_GROUP ||
                      key == ZOR_CONF_CLIENT_AUTH_SECURE_PORT || key == ZOR_CONF_AGENT_BASE_DATA_DIR))
        return true;
    if (mode == 2 && (key == ZOR_CONF_AGENT_VERSION || key == ZOR_CONF_SCAN_GROUP || key == ZOR_CONF_AGENT_BASE_DATA_DIR))
        return true;
    // Modes 3 to 5 are decided here and accept a file without agent_base_data_dir. From mode 6 on
    // the key is judged, and as it is critical its absence fails the load.
    return mode < 6 && key == ZOR_CONF_AGENT_BASE_DATA_DIR;
}

// Replaces a row's value by a copy of text (nullptr: missing). The caller
// holds the row's mutex. False when the copy cannot be made (the key is then
// missing).
bool storeValue(TagValue& row, const char* text) {
    // The old text is freed before the copy is made, so text must not point into row.value.
    std::free(row.value);
    row.value = nullptr;
    if (text == nullptr) return true;
    row.value = ::strdup(text);
    return row.value != nullptr;
}

// Copies the key's default into its row, or leaves the row as it is when the rule has none. It
// takes the row's mutex itself, so it is called without that mutex held.
void setDefaultValue(unsigned key) {
    const KeyRule& rule = kRules[key];
    if (rule.defaultValue == nullptr) return;
    zor::MutexLock lock(tagValues[key].lock);
    if (!storeValue(tagValues[key], rule.defaultValue)) ZOR_ERROR(ZOR_COMP_SYSTEM, "setDefaultValue - malloc failed");
}

// A copy of the row's value taken under its mutex.
std::optional<std::string> valueOf(unsigned key) {
    // The copy can be used after the mutex is released, whereas a pointer to the row's text could
    // be freed by a storeValue on another thread.
    zor::MutexLock lock(tagValues[key].lock);
    if (tagValues[key].value == nullptr) return std::nullopt;
    return std::string(tagValues[key].value);
}

// Judges the rows after a load. It goes on after a failure, so the remaining keys still get their
// defaults, and a critical failure outweighs defaults in the result. For example, trace_files "11"
// is above 10, becomes "6" and gives -12; with port "65536" in the same file the result is -2.
int checkConf(int mode) {
    bool mandatoryFailure = false;
    bool defaulted = false;
    const unsigned count = zor_conf_key_count();
    for (unsigned key = 0; key < count; ++key) {
        if (skipped(key, mode)) continue;
        const std::optional<std::string> value = valueOf(key);
        if (value && passes(kRules[key].load, kRules[key], value->c_str(), mode)) continue;
        // The refused value of a critical key is left in its row, where getConfigurationValue
        // still finds it.
        if (tagValues[key].critical != 0) {
            ZOR_TRACE_MAX(ZOR_COMP_CORE, "Mandatory attribute %d not present in config file", static_cast<int>(key));
            mandatoryFailure = true;
            continue;
        }
        setDefaultValue(key);
        // Keys 23 to 28 may be absent without a warning, so a missing userdata2 still gives 1. A
        // value that is present but refused does count: assume_auto_fs "nfs" becomes "none" and
        // gives -12. So does a missing zelvan_common_dir, which has no default and stays missing.
        if (!value && isReloadableAndOptional(key)) continue;
        ZOR_TRACE_MAX(ZOR_COMP_CORE, "Failed loading attribute %d value. Using default", static_cast<int>(key));
        defaulted = true;
    }
    if (mandatoryFailure) return ZOR_CONF_ERR_INTERNAL;
    return defaulted ? ZOR_CONF_DEFAULTED : ZOR_CONF_OK;
}

// Compares exactly, so "AgentId" does not find agentid, and goes over the rows in use only, so
// "division" is unknown until its key is switched on.
int findKey(const char* name) {
    const unsigned count = zor_conf_key_count();
    for (unsigned key = 0; key < count; ++key)
        if (std::strcmp(tagValues[key].name, name) == 0) return static_cast<int>(key);
    return -1;
}

// ---- the reply stream of parseBuffer ----

__attribute__((format(printf, 2, 3))) void reportf(Stream* reply, const char* format, ...) {
    // loadConfFile passes no stream, so a load from the file sends no message for its lines.
    if (reply == nullptr || reply->write == nullptr) return;
    char text[4096];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n <= 0) return;
    // vsnprintf returns the length the full text would have had. If that is 5000, the buffer holds
    // only 4095 characters and a NUL, so the length has to be limited before it is passed on.
    reply->write(reply->handle, text, std::min(n, static_cast<int>(sizeof text) - 1), 0);
}

// Turns the result of a line into its message. parseBuffer passes the key's own text as the
// expression when it reports a line, and the first line of the buffer in its closing report.
void report(Stream* reply, int result, const char* key, const char* value, const char* expression) {
    switch (result) {
        case ZOR_CONF_OK:
            return reportf(reply, "Parameter '%s' successfully set to requested value '%s'\n", key, value);
        case ZOR_CONF_ERR_KEY:
            return reportf(reply, "Cannot find valid configuration parameter in expression '%s'\n", expression);
        case ZOR_CONF_ERR_SEPARATOR:
        case ZOR_CONF_ERR_NOTHING:
            return reportf(reply, "Missing separator in expression '%s'\n", expression);
        case ZOR_CONF_ERR_NO_VALUE:
            return reportf(reply, "Missing value for parameter '%s' in expression '%s'\n", key, expression);
        case ZOR_CONF_ERR_NOT_RELOADABLE:
            return reportf(reply, "Parameter '%s' is not reloadable\n", key);
        case ZOR_CONF_ERR_INVALID:
            return reportf(reply, "Value '%s' is not valid for parameter '%s'\n", value, key);
        case ZOR_CONF_ERR_RANGE:
            return reportf(reply, "Value '%s' is out of range for parameter '%s'\n", value, key);
        default:
            return reportf(reply, "Internal error while parsing\n");
    }
}

// What one line did: its result, and for a line with a key the key's text
// and value (for the reply).
struct LineOutcome {
    // What a blank line or a comment leaves. parseBuffer returns it when such a line comes last.
    int result = ZOR_CONF_ERR_NOTHING;
    bool hasKey = false;
    std::string key;
    std::string value;
};

// Splits a line at its first "=" and stores the value in the key's row. It works in the caller's
// text: the "=" becomes a NUL and both halves are trimmed in place. The value is not compared with
// kRules here; after a file load checkConf does that.
LineOutcome parseLine(char* line, int reload, Stream* reply) {
    LineOutcome out;
    // A later "=" belongs to the value: "scan_group = a=b" stores "a=b".
    char* eq = std::strchr(line, '=');
    if (eq == nullptr) {
        trimString(line);
        if (*line != '\0' && *line != '#') out.result = ZOR_CONF_ERR_SEPARATOR;
        return out;
    }
    *eq = '\0';
    char* keyText = line;
    char* value = eq + 1;
    trimString(keyText);
    // A comment that contains "=" ends here, as does a line with nothing before it. hasKey stays
    // false, so neither is reported as a key.
    if (*keyText == '\0' || *keyText == '#') return out;
    out.hasKey = true;
    out.key = keyText;
    const int key = findKey(keyText);
    if (key < 0) {
        out.result = ZOR_CONF_ERR_KEY;
        return out;
    }
    trimString(value);
    out.value = value;
    TagValue& row = tagValues[key];
    if (*value == '\0') {
        // In a reload an empty value puts the default back for keys 23 to 28; otherwise the old
        // value stays. This has to happen before the lock below, because setDefaultValue takes the
        // same mutex.
        if (reload == 1 && isReloadableAndOptional(static_cast<unsigned>(key))) setDefaultValue(static_cast<unsigned>(key));
        out.result = ZOR_CONF_ERR_NO_VALUE;
        return out;
    }
    zor::MutexLock lock(row.lock);
    if (reload == 1) {
        // default_cb_func refuses here, so a reload with a new server leaves the old value in
        // place. The callback runs with the row's mutex held and must not take it again.
        const int answer = row.callback(row.name, value, reply);
        if (answer != ZOR_CONF_OK) {
            out.result = answer;
            return out;
        }
    }
    out.result = storeValue(row, value) ? ZOR_CONF_OK : ZOR_CONF_ERR_INTERNAL;
    return out;
}

// ---- rewriting one key in the file ----

struct KeyLine {
    size_t eq;   // offset of the line's first "="
    size_t end;  // offset of its line end (a CR LF pair or an LF), or the file's size
};

// The last line whose key is name, judged as the loader judges it: lines end
// at LF, the loader sees a line up to its first NUL, and the key is the
// trimmed text before the first "=". That is the line the loader takes the
// value from, so changing it is what the next load reads.
std::optional<KeyLine> lastKeyLine(std::string_view bytes, std::string_view name) {
    // Each later match replaces the earlier one, so for "port = 1" followed by "port = 2" the
    // second line is the one to change.
    std::optional<KeyLine> found;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t lf = bytes.find('\n', pos);
        if (lf == std::string_view::npos) lf = bytes.size();
        const size_t visible = std::min(lf, bytes.find('\0', pos));
        const size_t eq = bytes.find('=', pos);
        // The search for "=" can run past the line, so a hit behind the line's end or its first
        // NUL does not count. With "justtext" on one line and "port = 5" on the next, the first
        // pass finds the "=" at 14 while the line ends at 8.
        if (eq < visible) {
            std::string key(bytes.substr(pos, eq - pos));
            trimString(key.data());
            // trimString shortens the text but not the size of the std::string. Going through
            // c_str() ends the comparison at the new NUL.
            if (std::string_view(key.c_str()) == name) {
                // The CR of a CR LF pair stays outside the part to be replaced, so the line keeps
                // its ending. A CR in the middle of the value is replaced along with it.
                const size_t end = lf > eq + 1 && bytes[lf - 1] == '\r' ? lf - 1 : lf;
                found = KeyLine{eq, end};
            }
        }
        pos = lf + 1;
    }
    return found;
}

// The file with the key's line changed: everything up to its "=" stays, then
// a blank and the value, padded with blanks to the old length so nothing
// after it moves when the value is not longer.
std::string rewrittenLine(std::string_view bytes, const KeyLine& line, std::string_view value) {
    // The bytes between the "=" and the line end. In "port = 9988" the "=" is at 5 and the end at
    // 11, so room is 5: a blank and "80" take 3, and two blanks follow. In "port=1" room is 1, a
    // blank and "65535" take 6, and the rest of the file moves right by 5.
    const size_t room = line.end - line.eq - 1;
    std::string out(bytes.substr(0, line.eq + 1));
    out += ' ';
    out += value;
    // The condition also keeps the unsigned subtraction from wrapping round when the new text is
    // longer than the old.
    if (value.size() + 1 < room) out.append(room - value.size() - 1, ' ');
    out += bytes.substr(line.end);
    return out;
}

// The whole file into bytes; false (traced) when it cannot be read.
bool readConfFile(const char* path, std::string& bytes) {
    zor::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd && zor::readToEnd(fd.get(), bytes, kFileLimit) == 0) return true;
    ZOR_ERROR(ZOR_COMP_CORE, "setConfigurationValue: cannot read %s - errno: %d", path, errno);
    return false;
}

// Puts bytes in place of the file. A crash, a full disk or a failed write
// leaves the old file whole; the file keeps its owner and mode. False
// (traced) when it cannot be rewritten.
bool replaceConfFile(const char* path, const std::string& bytes) {
    const int err = zor::atomicRewrite(path, bytes);
    if (err == 0) return true;
    ZOR_ERROR(ZOR_COMP_CORE, "setConfigurationValue: cannot rewrite %s - errno: %d", path, err);
    return false;
}

// Rewrites the key's line in the file: 1, -3 when no line holds the key, -2
// when the file cannot be read or rewritten.
int zor_modify_param_in_file(const char* path, const TagValue& row, const char* value) {
    std::string bytes;
    if (!readConfFile(path, bytes)) return ZOR_CONF_ERR_INTERNAL;
    const std::optional<KeyLine> line = lastKeyLine(bytes, row.name);
    // Not traced as an error: setConfigurationValue answers this result by appending the key.
    if (!line) return ZOR_CONF_ERR_NOT_IN_FILE;
    return replaceConfFile(path, rewrittenLine(bytes, *line, value)) ? ZOR_CONF_OK : ZOR_CONF_ERR_INTERNAL;
}

// Appends a line feed, the key's comment, "name = value" and a line feed to
// the file: 1, -2 when it cannot be read, -1 when it cannot be written.
int zor_add_param_to_file(const char* path, const TagValue& row, const char* value) {
    std::string bytes;
    if (!readConfFile(path, bytes)) return ZOR_CONF_ERR_INTERNAL;
    // Ends a last line that has no line feed of its own, so the new key cannot run into it. After
    // a file that already ends in one, it leaves a blank line.
    bytes += '\n';
    if (row.comment != nullptr) bytes += row.comment;
    bytes.append(row.name).append(" = ").append(value).append("\n");
    return replaceConfFile(path, bytes) ? ZOR_CONF_OK : ZOR_CONF_ERR_OPEN;
}

// CR counts as well as LF, so "80" followed by a CR is refused too.
bool holdsLineBreak(const char* value) { return std::strpbrk(value, "\r\n") != nullptr; }

// size must be at least 1, which both callers check. strncpy writes no NUL when the text fills the
// buffer, so the last byte is set here: "remote" in 4 bytes becomes "rem".
void copyOut(const char* text, char* buf, int size) {
    std::strncpy(buf, text, static_cast<size_t>(size));
    buf[size - 1] = '\0';
}

// Trims in place: the text is converted to wide units, blanks are dropped at both ends and the
// rest is converted back. Working on units lets blanks of several bytes go as well, such as U+3000
// in UTF-8; blanks inside the text stay.
void trimIn(pov_cs_t* cs, char* text) {
    if (text == nullptr) return;
    const size_t len = std::strlen(text);
    if (len == 0) return;
    std::array<pov_wchar_t, 256> small;
    std::unique_ptr<pov_wchar_t[]> large;
    pov_wchar_t* units = small.data();
    // Up to 255 bytes fit into the array on the stack. A longer text needs the heap, and if that
    // fails the text stays untrimmed.
    if (len + 1 > small.size()) {
        large.reset(new (std::nothrow) pov_wchar_t[len + 1]);
        if (!large) {
            ZOR_ERROR(ZOR_COMP_SYSTEM, "trimString - malloc failed!");
            return;
        }
        units = large.get();
    }
    const int n = pov_to_ucs2(cs, text, static_cast<int>(len), units, static_cast<int>(len + 1));
    int first = 0;
    while (first < n && pov_iswspace(units[first])) ++first;
    int last = n;
    while (last > first && pov_iswspace(units[last - 1])) --last;
    // Reached by a text of blanks only, and also when the conversion yields no units; the text
    // becomes empty in both cases.
    if (last <= first) {
        text[0] = '\0';
        return;
    }
    // The output is limited to the old length, so the result and its NUL fit into the bytes that
    // text already has.
    const int bytes = pov_from_ucs2(cs, units + first, last - first, text, static_cast<int>(len));
    text[bytes > 0 ? bytes : 0] = '\0';
}

}  // namespace

// Brings row 29 into use or takes it out. A value stored in the row is not cleared by this, only
// out of reach while the key is off.
void zor_conf_use_division_key(bool enabled) {
    keyCount.store(enabled ? ZOR_CONF_MAX_KEYS : ZOR_CONF_AGENT_KEYS, std::memory_order_release);
}

unsigned zor_conf_key_count() { return keyCount.load(std::memory_order_acquire); }

// The callbacks are asked by parseLine when reload is 1. This one lets any value through without
// looking at it.
int reload_cb_func(const char*, const char*, Stream*) { return ZOR_CONF_OK; }

// Keeps the old value during a reload; a first load with reload 0 does not ask it.
int default_cb_func(const char*, const char*, Stream*) { return ZOR_CONF_ERR_NOT_RELOADABLE; }

// Must succeed before the module can be used. After a failure, a new call goes on with the mutexes
// that are still lacking. A further call after success sets a new default directory and leaves
// values and the remembered file alone.
int zor_conf_init(const char* dir) {
    std::memset(zor_default_temp_dir, 0, sizeof zor_default_temp_dir);
    // A second call keeps the mutexes it finds, so no lock is replaced under
    // a thread that holds it.
    for (TagValue& row : tagValues) {
        if (row.lock == nullptr && (row.lock = createMutex()) == nullptr) return ZOR_CONF_ERR_INTERNAL;
    }
    if (zor_conf_file_mtx == nullptr && (zor_conf_file_mtx = createMutex()) == nullptr) return ZOR_CONF_ERR_INTERNAL;
    // The array was cleared above and the copy stops one byte short of its end, so a directory
    // that is too long is cut and still ends in a NUL.
    if (dir != nullptr) std::strncpy(zor_default_temp_dir, dir, sizeof zor_default_temp_dir - 1);
    zor_conf_init_done.store(true, std::memory_order_release);
    return ZOR_CONF_OK;
}

// Reads the file into the rows and returns the verdict of checkConf. Rows the file does not
// mention keep their old values, so a caller that wants the file's content alone calls
// deleteConfigurationVariables first.
int loadConfFile(const char* path, int reload, int mode) {
    if (!initialised()) {
        ZOR_TRACE_MAX(ZOR_COMP_CORE, "loadConfFile: the access to the file has not been initialized.");
        return ZOR_CONF_ERR_INTERNAL;
    }
    {
        // Keeps setConfigurationValue from rewriting the file while it is read. The lock ends with
        // this block, because checkConf needs only the row mutexes.
        zor::MutexLock lock(zor_conf_file_mtx);
        FILE* file = path != nullptr ? std::fopen(path, "re") : nullptr;
        if (file == nullptr) {
            ZOR_TRACE_MAX(ZOR_COMP_CORE, "loadConfFile: the configuration file not found.");
            return ZOR_CONF_ERR_OPEN;
        }
        ZOR_TRACE_MAX(ZOR_COMP_CORE, "loadConfFile: starts reading and parsing the configuration file buffer.");
        char* line = nullptr;
        size_t capacity = 0;
        bool readFailed = false;
        for (;;) {
            // getline returns -1 at the end of the file as well as on a failure. A cleared errno
            // lets the test below tell the two apart.
            errno = 0;
            if (::getline(&line, &capacity, file) < 0) {
                readFailed = errno == ENOMEM || std::ferror(file) != 0;
                break;
            }
            // The result is dropped, so a bad line does not stop the load; what counts is what
            // checkConf finds in the rows afterwards. Each call gets one line, with at most its
            // own line feed at the end.
            parseBuffer(line, reload, nullptr);
        }
        std::free(line);
        std::fclose(file);
        if (readFailed) {
            ZOR_TRACE_MAX(ZOR_COMP_CORE, "loadConfFile: cannot allocate memory for the buffer.");
            return ZOR_CONF_ERR_INTERNAL;
        }
        ZOR_TRACE_MAX(ZOR_COMP_CORE, "loadConfFile: all the configuration file buffer has been read.");
        // Copied before the old name is freed, so a failed allocation leaves the old name in use.
        // The name is kept even when checkConf fails afterwards, which lets setConfigurationValue
        // complete an unfinished file.
        char* name = ::strdup(path);
        if (name == nullptr) {
            ZOR_TRACE_MAX(ZOR_COMP_CORE, "loadConfFile: error allocating the configuration file name.");
            return ZOR_CONF_ERR_INTERNAL;
        }
        std::free(zor_conf_file_name);
        zor_conf_file_name = name;
        ZOR_TRACE_MAX(ZOR_COMP_CORE, "loadConfFile: copying the configuration file name %s.", path);
    }
    ZOR_TRACE_MAX(ZOR_COMP_CORE, "loadConfFile: starting the checkConf function.");
    return checkConf(mode);
}

// Clears all the rows, division included, and forgets the file, so setConfigurationValue fails
// until the next load. Each row's mutex is released before the file mutex is taken, which keeps to
// the order of the locks.
void deleteConfigurationVariables() {
    if (!initialised()) return;
    for (TagValue& row : tagValues) {
        zor::MutexLock lock(row.lock);
        storeValue(row, nullptr);
    }
    zor::MutexLock lock(zor_conf_file_mtx);
    std::free(zor_conf_file_name);
    zor_conf_file_name = nullptr;
}

// Copies the value out under the row's mutex, cut to size - 1 bytes without notice. A missing
// value gives the empty text and ZOR_CONF_ERR_NO_VALUE; with an unknown key buf is not written at
// all.
int getConfigurationValue(unsigned key, char* buf, int size) {
    if (!initialised()) return ZOR_CONF_ERR_INTERNAL;
    if (key >= zor_conf_key_count()) return ZOR_CONF_ERR_KEY;
    if (buf == nullptr || size < 1) return ZOR_CONF_ERR_INTERNAL;
    zor::MutexLock lock(tagValues[key].lock);
    if (tagValues[key].value == nullptr) {
        buf[0] = '\0';
        return ZOR_CONF_ERR_NO_VALUE;
    }
    copyOut(tagValues[key].value, buf, size);
    return ZOR_CONF_OK;
}

int getConfigurationKey(unsigned key, char* buf, int size) {
    if (!initialised()) return ZOR_CONF_ERR_INTERNAL;
    if (key >= zor_conf_key_count()) return ZOR_CONF_ERR_KEY;
    if (buf == nullptr || size < 1) return ZOR_CONF_ERR_INTERNAL;
    // Needs no mutex, since a row's name does not change.
    copyOut(tagValues[key].name, buf, size);
    return ZOR_CONF_OK;
}

// Changes the key in the file loaded last and then in memory. Neither kRules nor the callbacks are
// asked, so even agentid can be set here; a caller that wants the value judged asks
// acceptReloadableVal first.
int setConfigurationValue(unsigned key, const char* value) {
    if (!initialised()) return ZOR_CONF_ERR_INTERNAL;
    if (key >= zor_conf_key_count()) return ZOR_CONF_ERR_KEY;
    // A line break would end the key's line in the file and start another:
    // no value may add keys of its own.
    if (value == nullptr || holdsLineBreak(value)) return ZOR_CONF_ERR_INVALID;
    zor::MutexLock fileLock(zor_conf_file_mtx);
    // There is no name before the first file has been read, nor after
    // deleteConfigurationVariables.
    if (zor_conf_file_name == nullptr) return ZOR_CONF_ERR_INTERNAL;
    TagValue& row = tagValues[key];
    // Held until the row is updated, so a reader of this key waits for the file and then gets the
    // new value.
    zor::MutexLock rowLock(row.lock);
    int rc = zor_modify_param_in_file(zor_conf_file_name, row, value);
    if (rc == ZOR_CONF_ERR_NOT_IN_FILE) rc = zor_add_param_to_file(zor_conf_file_name, row, value);
    // A failed write returns before the row is touched, so memory keeps the old value just as the
    // file does.
    if (rc != ZOR_CONF_OK) return rc;
    return storeValue(row, value) ? ZOR_CONF_OK : ZOR_CONF_ERR_INTERNAL;
}

unsigned keyFromString(const char* name) {
    const int key = name != nullptr ? findKey(name) : -1;
    if (key >= 0) return static_cast<unsigned>(key);
    ZOR_ERROR(ZOR_COMP_CORE, "key: %s is not part of the configuration.", name != nullptr ? name : "(null)");
    // Lies past the last key, so the functions that take a key number refuse it: with 29 keys an
    // unknown name gives 30, with 30 keys it gives 31.
    return zor_conf_key_count() + 1;
}

// Returns 1 only for a value that says yes. A missing value or any other text counts as no proxy
// and is logged, except for the forms of no.
int agentUseProxy() {
    char value[kProxyValueSize];
    if (getConfigurationValue(ZOR_CONF_USE_PROXY, value, sizeof value) != ZOR_CONF_OK) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "agentUseProxy - Needed tag \"%s\" not found", tagValues[ZOR_CONF_USE_PROXY].name);
        return 0;
    }
    // The load check accepts only the one-letter forms, but a refused use_proxy stays in its row,
    // so "yes" and "no" can turn up here.
    if (oneOf(value, {"Y", "y", "yes"})) return 1;
    if (!oneOf(value, {"N", "n", "no"}))
        ZOR_ERROR(ZOR_COMP_START_STOP, "agentUseProxy - Bad proxy_needed value: %s", static_cast<const char*>(value));
    return 0;
}

// Returns the number of a key that may be set by name, and 0 for any other name. 0 is also the
// number of agent_version, but that key is not in the list, so the answer stays clear.
unsigned discardAllButUnsupported(const char* name) {
    if (name == nullptr) return 0;
    ZOR_TRACE_MIN(ZOR_COMP_CORE, "Checking agent's configuration parameter to be set: %s", name);
    static constexpr struct {
        const char* name;
        unsigned key;
    } kSettable[] = {
        {"scan_group", ZOR_CONF_SCAN_GROUP},
        {"trace_size", ZOR_CONF_TRACE_SIZE},
        {"trace_level", ZOR_CONF_TRACE_LEVEL},
        {"trace_files", ZOR_CONF_TRACE_FILES},
        {"msglog_size", ZOR_CONF_MSGLOG_SIZE},
        {"msglog_files", ZOR_CONF_MSGLOG_FILES},
        {"zelvan_common_dir", ZOR_CONF_ZELVAN_COMMON_DIR},
        {"server", ZOR_CONF_SERVER},
        {"port", ZOR_CONF_PORT},
        {"use_proxy", ZOR_CONF_USE_PROXY},
        {"proxy", ZOR_CONF_PROXY},
        {"proxy_port", ZOR_CONF_PROXY_PORT},
        {"secure_port", ZOR_CONF_SECURE_PORT},
        {"client_auth_secure_port", ZOR_CONF_CLIENT_AUTH_SECURE_PORT},
        {"security_level", ZOR_CONF_SECURITY_LEVEL},
        {"fips_enabled", ZOR_CONF_FIPS_ENABLED},
    };
    for (const auto& s : kSettable)
        if (std::strcmp(name, s.name) == 0) return s.key;
    // Only the first eight characters are compared, so "userdata3" and "userdata7" both give 25.
    // keyFromString tells them apart: 27 for the first, unknown for the second.
    if (std::strncmp(name, "userdata", 8) == 0) return ZOR_CONF_USERDATA1;
    if (oneOf(name, {"afs", "assume_auto_fs"})) return ZOR_CONF_ASSUME_AUTO_FS;
    if (oneOf(name, {"dsd", "dsd_enabled"})) return ZOR_CONF_DSD_ENABLED;
    return 0;
}

// Tells whether value may be set for key, by the set check of its rule. It changes nothing and
// needs neither a loaded file nor zor_conf_init.
int acceptReloadableVal(const char* value, unsigned key) {
    if (value == nullptr) {
        ZOR_ERROR(ZOR_COMP_CORE, "the passed value for the key %d is null.", static_cast<int>(key));
        return 0;
    }
    if (key >= zor_conf_key_count()) {
        ZOR_ERROR(ZOR_COMP_CORE, "the passed key %d is not a possible configuration key.", static_cast<int>(key));
        return 0;
    }
    // Asked before the value is looked at, so agent_temp_dir is refused even for "/x", which its
    // load check would accept.
    if (kRules[key].set == Check::Refused) {
        ZOR_ERROR(ZOR_COMP_CORE, "the passed key %d is not reloadable.", static_cast<int>(key));
        return 0;
    }
    if (holdsLineBreak(value)) {
        ZOR_ERROR(ZOR_COMP_CORE, "the passed value for the key %d holds a line break.", static_cast<int>(key));
        return 0;
    }
    // The mode has no influence here, as no key uses Check::Release for setting.
    return passes(kRules[key].set, kRules[key], value, 0) ? 1 : 0;
}

// A list of its own, apart from the callbacks in tagValues: trace_files has reload_cb_func but
// gives 0 here, while agent_version has default_cb_func and gives 1. A reload through parseLine
// follows the callbacks, not this list.
int isKeyReloadable(unsigned key) {
    switch (key) {
        case ZOR_CONF_AGENT_VERSION:
        case ZOR_CONF_TRACE_LEVEL:
        case ZOR_CONF_TRACE_SIZE:
        case ZOR_CONF_MSGLOG_SIZE:
        case ZOR_CONF_SCAN_EXCLUDE_DIRS:
        case ZOR_CONF_ASSUME_AUTO_FS:
        case ZOR_CONF_USERDATA1:
        case ZOR_CONF_USERDATA2:
        case ZOR_CONF_USERDATA3:
        case ZOR_CONF_DSD_ENABLED:
            return 1;
        default:
            ZOR_ERROR(ZOR_COMP_CORE, "the passed key %d is not reloadable.", static_cast<int>(key));
            return 0;
    }
}

// Parses one or more lines and returns the result of the last, so an earlier failure shows only in
// the reply: "nokey = 1" followed by "port = 1" gives 1 with reload 0. The buffer must be
// writable, because it is cut up with NULs.
int parseBuffer(char* buffer, int reload, Stream* reply) {
    if (buffer == nullptr || *buffer == '\0') return ZOR_CONF_ERR_NOTHING;
    if (!initialised()) return ZOR_CONF_ERR_INTERNAL;
    // Copied before the loop, since parseLine overwrites the "=" in the buffer. Messages about a
    // line without "=" and the closing report quote this text.
    std::string firstLine(buffer, std::strcspn(buffer, "\n"));
    trimString(firstLine.data());
    // trimString shortened the text in place; this brings the size of the string into line with
    // it.
    firstLine.resize(std::strlen(firstLine.c_str()));

    LineOutcome last;
    for (char* cursor = buffer; cursor != nullptr && *cursor != '\0';) {
        char* next = nullptr;
        char* lf = std::strchr(cursor, '\n');
        // A line feed at the very end starts no further line. It is left in place, and trimString
        // removes it with the other blanks.
        if (lf != nullptr && lf[1] != '\0') {
            *lf = '\0';
            next = lf + 1;
        }
        last = parseLine(cursor, reload, reply);
        // A line with a known or unknown key is reported even when it succeeds. A line without "="
        // is reported here only if another follows; as the last line it is left to the report
        // after the loop.
        if (last.hasKey)
            report(reply, last.result, last.key.c_str(), last.value.c_str(), last.key.c_str());
        else if (last.result == ZOR_CONF_ERR_SEPARATOR && next != nullptr)
            report(reply, last.result, "", "", firstLine.c_str());
        cursor = next;
    }
    // A failing last line that has a key is thus reported twice, the second time with the first
    // line of the buffer as its expression.
    if (last.result != ZOR_CONF_OK)
        report(reply, last.result, last.key.c_str(), last.value.c_str(), firstLine.c_str());
    return last.result;
}

// zorThreadCodeset stands between the shared handle and the conversion so that threads trimming at
// the same time do not share conversion state.
void trimString(char* text) { trimIn(zorThreadCodeset(utf8_codeset), text); }

void trim_string(char* text) { trimIn(zorThreadCodeset(utf8_codeset), text); }

// The same trimming, with the bytes read and written through default_codeset instead of the UTF-8
// handle.
void trimEBCDICString(char* text) { trimIn(zorThreadCodeset(default_codeset), text); }
