/*
 * Keeps the agent connected to and registered with its server through queued commands that ping
 * it, send the plug-in properties and import dropped certificates. A plug-in hands the list from
 * buildPluginProperties to ctrlCommService, and the answer decides the connection flag, the saved
 * agent state and the command's result. When the server does not know the agent,
 * pluginUnknownAgent saves state 0 and queues a new plug-in; a rejected catalogue queues a cache
 * reset instead. A successful plug-in ends both conditions through unknownAgentPlugged. The
 * commands share unknownAgentStatus and the agent state in the cache.
 */
#include "agent/main/plugin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "agent/cache/prop_agent.h"
#include "agent/common/configuration/zor_conf.h"
#include "agent/common/localisation/localisation.h"
#include "agent/common/localisation/thread_codeset.h"
#include "agent/common/os_utils/os_utils_unix.h"
#include "agent/common/scan/scan_util.h"
#include "agent/common/system_info/system_scan.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/prop.h"
#include "agent/common/utility/scope_guard.h"
#include "agent/common/utility/zor_time.h"
#include "agent/main/cmds_queue.h"
#include "agent/main/comm_mgr.h"
#include "agent/main/commands.h"
#include "agent/main/cert_import.h"
#include "agent/net/scp_protocol.h"
#include "agent/net/toolkit/keystore_manager.h"
#include "pov_wchar.h"

// Atomic because a successful plug-in and zorAgentInitPolling set it back to normal without taking
// the mutex that pluginUnknownAgent holds.
std::atomic<int> unknownAgentStatus{ZOR_UNKNOWN_AGENT_NORMAL};

namespace {

// Longest values of the plug-in's properties, in bytes.
constexpr size_t kSecurityLevelMax = 24;
constexpr size_t kScanGroupMax = 120;
constexpr size_t kUserdataMax = 120;
constexpr size_t kDsdMax = 7;
constexpr size_t kHostNameMax = 128;
// Room for any configuration value before it is cut to its property's length.
constexpr int kValueBuffer = 4096;

// Serialises the unknown-agent handling of threads that got the answer at once.
std::mutex unknownAgentMutex;

int serviceTimeout() {
    // The cached value is cut to 16 bits, so the result lies between 0 and 65535: 300 stays 300,
    // while 65536 becomes 0. A read that stores nothing leaves the preset 0.
    ZorInt64 value = 0;
    getAgentCacheIntValue(AGENT_CACHE_SERVICE_TIMEOUT, &value);
    return static_cast<uint16_t>(value);
}

// A configuration value cut to at most max bytes, never inside a UTF-8
// character: the server reads the property as UTF-8.
std::string configText(unsigned key, size_t max, int* found = nullptr) {
    char value[kValueBuffer] = "";
    const int rc = getConfigurationValue(key, value, sizeof value);
    // Tells a setting that is missing from one that is set but empty, since the returned text can
    // be empty for both.
    if (found != nullptr) *found = rc == ZOR_CONF_OK;
    if (std::strlen(value) <= max) return value;
    char cut[kValueBuffer] = "";
    // Reached when the value is longer than max. With max 7, an ASCII value of 10 bytes keeps its
    // first 7; if a two-byte character starts at the seventh byte, it is dropped whole and 6 bytes
    // remain. max must stay below kValueBuffer, because the terminator is written at cut[max].
    pov_strncpy(zorThreadCodeset(utf8_codeset), cut, value, max);
    cut[max] = '\0';
    return cut;
}

std::string decimalParam(int paramId) {
    // When the read stores nothing, the property is sent as "0" rather than left out.
    ZorInt64 value = 0;
    getAgentCacheIntValue(paramId, &value);
    return std::to_string(static_cast<long long>(value));
}

void saveAgentState(ZorInt64 state) {
    // The state has to be set before the cache is written, or the file would keep the previous
    // one. The next plug-in reads it back for forceDeniedPlugin.
    setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, state);
    writeAllToAgentCache();
}

// A file of the certificate drop directory is imported only when it is a
// regular file (not a link) of the agent's own user: whoever else could put
// a file there must not choose the agent's identity.
bool trustedDropFile(const char* path) {
    struct stat st {};
    // lstat does not follow a link, so a link fails the regular-file test whatever it points to. A
    // file that cannot be examined is skipped as well.
    if (::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return true;
    ZOR_ERROR(ZOR_COMP_SERVICES, "zorCertificatePollingCommand - %s is not a regular file of the agent's user, skipped",
              path);
    return false;
}

// The plug-in's outcomes for which the server answered at all.
bool serverAnswered(int rc) {
    // Rejections count as answers too, because they prove that the connection works. A code
    // outside this table, such as ZOR_COMM_NO_CONNECTION, leaves the connection flag as it was.
    static const int kAnswered[] = {ZOR_COMM_OK,
                                    ZOR_COMM_UNKNOWN_AGENT,
                                    ZOR_COMM_TIME_SYNCHRONISED,
                                    AGENT_CODE_UNKNOWN_DIVISION,
                                    AGENT_CODE_UNKNOWN_NODE,
                                    AGENT_CODE_INVALID_CATALOG,
                                    AGENT_CODE_INVALID_CATALOG_TIMESTAMP,
                                    AGENT_CODE_PLUGIN_DENIED};
    for (const int code : kAnswered)
        if (rc == code) return true;
    return false;
}

}  // namespace

List* buildPluginProperties() {
    // Starts out null, and add passes its address so that the first append can create the list;
    // the lambda therefore has to capture it by reference.
    List* list = nullptr;
    auto add = [&list](const char* name, const std::string& value) {
        // The result matters for the host name alone: if that append fails, the whole list is
        // given up. Another property that cannot be appended is logged and the plug-in goes out
        // without it.
        if (addPropToList(&list, name, value.c_str()) == PROP_OK) return true;
        ZOR_ERROR(ZOR_COMP_SERVICES, "failed to append plugin property %s value %s, addPropToList", name,
                  value.c_str());
        return false;
    };
    add("agentVersion", ZOR_PLUGIN_AGENT_VERSION);
    add("osName", ZOR_PLUGIN_OS_NAME);
    add("securityLevel", configText(ZOR_CONF_SECURITY_LEVEL, kSecurityLevelMax));
    add("scanGroupName", configText(ZOR_CONF_SCAN_GROUP, kScanGroupMax));
    add("catalogMajorVersion", decimalParam(getCatalogMajorVersionCacheID(ZOR_AGENT_PLATFORM)));
    add("catalogMinorVersion", decimalParam(getCatalogMinorVersionCacheID(ZOR_AGENT_PLATFORM)));
    add("catalogHash", decimalParam(getCatalogHashCacheID(ZOR_AGENT_PLATFORM)));

    ZorInt64 state = 0;
    const int stateRead = getAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, &state);
    if (stateRead != 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "zorAgentGetNodeCommand - Unable to get agent status (%d)", stateRead);
        // An unreadable state counts as 0, so the plug-in still goes ahead and sends
        // forceDeniedPlugin as "false".
        state = 0;
    }
    // unknownAgentPlugged saves state 1 after a successful plug-in, which makes the following ones
    // send "true". An unknown agent, an unknown node or a rejected catalogue puts the state back
    // to 0, and the next plug-in sends "false".
    add("forceDeniedPlugin", state == 1 ? "true" : "false");

    static const struct {
        const char* name;
        unsigned key;
    } kUserdata[] = {{"userdata1", ZOR_CONF_USERDATA1}, {"userdata2", ZOR_CONF_USERDATA2},
                     {"userdata3", ZOR_CONF_USERDATA3}};
    for (const auto& u : kUserdata) {
        const std::string value = configText(u.key, kUserdataMax);
        // Empty user data is left out of the list, whereas an empty security level or scan group
        // is still added.
        if (!value.empty()) add(u.name, value);
    }

    int dsdFound = 0;
    // Here the presence of the setting decides, not its content: a value that is set but empty is
    // still sent, and a missing one is logged and left out.
    const std::string dsd = configText(ZOR_CONF_DSD_ENABLED, kDsdMax, &dsdFound);
    if (dsdFound != 0)
        add("dsdEnabled", dsd);
    else
        ZOR_ERROR(ZOR_COMP_SERVICES, "zorAgentGetNodeCommand: error reading dsd_enabled flag from memory!");

    // One byte more than the longest name, for the terminator.
    char host[kHostNameMax + 1] = "";
    const int hostRead = zor_get_hostname(host, sizeof host);
    if (hostRead != 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "failed to get hostname zor_get_hostname rc: %d", hostRead);
        deletePropList(list);
        return nullptr;
    }
    if (!add("hostname", host)) {
        deletePropList(list);
        return nullptr;
    }
    return list;
}

int zorAgentCheckConnCommand(CommandRequest*, void*) {
    // A ping is needed while the connection counts as down or on the first run after a start. With
    // conn 1 and startup 1 the first run asks for a ping; the next one, with startup now 0 and
    // conn still 1, does not.
    int needed = commandQueue.image.conn.load() == 0 || startup != 0 ? 1 : 0;
    if (needed != 0) startup = 0;
    // The service receives needed by address and can answer ZOR_COMM_PING_NOT_NEEDED, which is
    // handled below as a connection that is up.
    const int rc = ctrlCommService(nullptr, SCP_SERVICE_PING, &needed, nullptr, serviceTimeout());
    switch (rc) {
    case ZOR_COMM_OK:
    case ZOR_COMM_TIME_SYNCHRONISED:
    // The server answered, if only that it no longer knows the agent: the
    // plug-in it scheduled needs the connection up to run at all.
    case ZOR_COMM_UNKNOWN_AGENT:
        commandQueue.image.conn.store(1);
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "Ping succeed, Network connection is now UP");
        break;
    case ZOR_COMM_PING_NOT_NEEDED:
        commandQueue.image.conn.store(1);
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "Ping not performed - it is not needed, no further action to be done");
        break;
    case ZOR_COMM_NO_CONNECTION:
        commandQueue.image.conn.store(0);
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES,
                      "Ping failed because of connection problem. Network connection is still assumed DOWN");
        break;
    default:
        commandQueue.image.conn.store(0);
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES,
                      "Ping failed because of other problems than connection. Network connection is still assumed "
                      "DOWN");
        break;
    }
    // A failed ping is not a failed command: the outcome is kept in the conn flag, which the next
    // run reads to decide whether to ping again.
    return CMD_RESULT_DONE;
}

int zorAgentGetNodeCommand(CommandRequest*, void*) {
    List* properties = buildPluginProperties();
    if (properties == nullptr) return CMD_RESULT_RETRY;
    // Set up before the service call, so the list is freed on whichever return the answer leads
    // to.
    const zor::ScopeGuard release([properties] { deletePropList(properties); });

    const int rc = ctrlCommService(nullptr, SCP_SERVICE_PLUGIN, properties, nullptr, serviceTimeout());
    // Done before the switch, so that even an answer that refuses the plug-in marks the connection
    // as up.
    if (serverAnswered(rc)) setConnectionUp();
    switch (rc) {
    case ZOR_COMM_UNKNOWN_AGENT:
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "zorAgentGetNodeCommand - First plug-in to server, resetting cache data");
        [[fallthrough]];
    case ZOR_COMM_OK:
        // Both answers end here as a completed plug-in: state 1 is saved, a pending cache reset is
        // taken off the queue, and a later unknown-agent answer can queue a plug-in again.
        unknownAgentPlugged(1);
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "zorAgentGetNodeCommand - Schedule data upload in 5 seconds");
        scheduleDataUpload(5);
        return CMD_RESULT_DONE_ONCE;
    case ZOR_COMM_NO_CONNECTION:
        ZOR_ERROR(ZOR_COMP_SERVICES, "zorAgentGetNodeCommand - Connection error");
        ZOR_ERROR(ZOR_COMP_SERVICES,
                  "Could not connect to server - check if it is up&runnig and if address specified in qamagent.ini "
                  "is correct.");
        return CMD_RESULT_NO_CONNECTION;
    case ZOR_COMM_TIME_SYNCHRONISED:
        return CMD_RESULT_RETRY_7;
    case AGENT_CODE_UNKNOWN_DIVISION:
        return CMD_RESULT_RETRY;
    case AGENT_CODE_UNKNOWN_NODE:
        // Saved before the retry, so that the repeated plug-in no longer sends forceDeniedPlugin
        // as "true". The unknown division above retries with the state unchanged.
        saveAgentState(0);
        ZOR_ERROR(ZOR_COMP_SERVICES, "zorAgentGetNodeCommand - Unknown node id/division id");
        return CMD_RESULT_RETRY;
    case AGENT_CODE_INVALID_CATALOG:
    case AGENT_CODE_INVALID_CATALOG_TIMESTAMP:
        // Queues the cache reset before asking for the retry. A denied plug-in is handled the same
        // way but returns a different retry code.
        executeInvalidCatalogProcessing(rc);
        return CMD_RESULT_RETRY_6;
    case AGENT_CODE_PLUGIN_DENIED:
        executeInvalidCatalogProcessing(rc);
        return CMD_RESULT_RETRY_12;
    default:
        ZOR_ERROR(ZOR_COMP_SERVICES, "zorAgentGetNodeCommand - Unable to plug-in");
        return CMD_RESULT_RETRY;
    }
}

int zorCertificatePollingCommand(CommandRequest*, void*) {
    const std::string directory = std::string(keyDir) + "/" + ZOR_CERT_DROP_DIR;
    List* files = createList(ZOR_DIR_SIZE);
    if (files == nullptr) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "zorCertificatePollingCommand - Error allocating files list");
        return 0;
    }
    const zor::ScopeGuard releaseFiles([files] { deleteList(files); });
    getFiles(files, directory.c_str(), ZOR_CERT_DROP_SUFFIX);
    // An empty directory is the normal case and ends here, before the password is read into
    // memory.
    if (entries(files) == 0) {
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "zorCertificatePollingCommand successful");
        return 1;
    }

    // The key database password setting; never traced, wiped after use.
    char password[256] = "";
    // Declared before the password is read, so the buffer is wiped on every return below,
    // including the one after a failed read.
    const zor::ScopeGuard wipe([&password] { ::explicit_bzero(password, sizeof password); });
    if (readKeyDbPasswordSetting(password, sizeof password) != 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "Internal error occured, stop the command");
        return 0;
    }

    // Files are tried in list order until one is imported and the configuration reloads. A fault
    // of a single file moves on to the next one, while an internal or unknown error ends the
    // command with 0.
    for (auto* file = static_cast<const char*>(getNext(files, nullptr)); file != nullptr;
         file = static_cast<const char*>(getNext(files, file))) {
        if (!trustedDropFile(file)) continue;
        const int imported = impCert(file, password);
        switch (imported) {
        case 0:
        case 9: {
            // Import results 0 and 9 both lead to a reload, and it is the reload that decides
            // whether this file settles the matter.
            const int reloaded = reloadConfiguration();
            if (reloaded == 0) {
                ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "The reload of configuration was ok!");
                ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "Dequeuing the command...");
                // The command takes itself off the queue once a certificate is in use, so polling
                // stops. The remaining files are not looked at.
                dequeueCommand(zorCertificatePollingCommand, nullptr);
                return 1;
            }
            // These reload results are put down to the file just imported, so the next one gets
            // its turn; the command stays queued.
            if (reloaded == 1 || reloaded == 5 || reloaded == 6) {
                ZOR_ERROR(ZOR_COMP_SERVICES, "Error during reload of configuration, processing next file");
                continue;
            }
            if (reloaded == -1 || reloaded == 21) {
                ZOR_ERROR(ZOR_COMP_SERVICES, "Internal error occured, stop the command");
                return 0;
            }
            ZOR_ERROR(ZOR_COMP_SERVICES, "Unkwnon error occured, stop the command");
            return 0;
        }
        // 12: a certificate of the file's chain has expired, like the other
        // faults of one file.
        case 1: case 2: case 3: case 4: case 6: case 7: case 8: case 10: case 12:
            ZOR_ERROR(ZOR_COMP_SERVICES, "Error during importing, processing next file");
            continue;
        case -1:
            ZOR_ERROR(ZOR_COMP_SERVICES, "Internal error occured, stop the command");
            return 0;
        default:
            ZOR_ERROR(ZOR_COMP_SERVICES, "Unknwon return code, stop the command");
            return 0;
        }
    }
    // Reached when no file led to a successful reload. The result is still 1, and since nothing
    // was dequeued here, polling can go on.
    ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "zorCertificatePollingCommand successful");
    return 1;
}

int zorAgentInitPolling() {
    unknownAgentStatus.store(ZOR_UNKNOWN_AGENT_NORMAL);
    return 1;
}

void unknownAgentPlugged(int flag) {
    // Back to normal, so that pluginUnknownAgent may queue another plug-in the next time the
    // server does not know the agent.
    unknownAgentStatus.store(ZOR_UNKNOWN_AGENT_NORMAL);
    setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 1);
    // A reset asked for by an earlier catalogue rejection is no longer needed.
    if (flag != 0) dequeueCommand(zorAgentResetCacheCommand, nullptr);
    writeAllToAgentCache();
}

void pluginUnknownAgent() {
    // Held across the check, the push and the status change. If two threads get the unknown-agent
    // answer together, the second waits, then finds the status at 4 and returns without a second
    // plug-in.
    const std::lock_guard<std::mutex> guard(unknownAgentMutex);
    if (unknownAgentStatus.load() == ZOR_UNKNOWN_AGENT_PLUGIN_PUSHED) return;
    // Saved before the push, so that the queued plug-in reads state 0 and sends forceDeniedPlugin
    // as "false".
    saveAgentState(0);
    // Taken once and used for both time fields; two separate calls could differ by a second.
    const time_t at = getNowWithOffset(3);
    const CommandRequest request{zorAgentGetNodeCommand, at, at, 180};
    // The status changes only after a successful push. If the push fails, the next unknown-agent
    // answer tries again.
    if (pushCommand(&request, 0) == 0) {
        ZOR_TRACE_MIN(ZOR_COMP_CORE, "pluginUnknownAgent -push plugin successfull");
        unknownAgentStatus.store(ZOR_UNKNOWN_AGENT_PLUGIN_PUSHED);
    }
}

void executeInvalidCatalogProcessing(ZorInt64 reason) {
    ZOR_TRACE_MIN(ZOR_COMP_CORE, "executeInvalidCatalogProcessing - Reset cache needed because of: %s",
                  ZorTraceI64(reason));
    time_t period = 0;
    // Only the return value counts here, not the period: 0 means the reset is already in the
    // queue, so repeated rejections do not add another.
    if (getCommandPeriod(zorAgentResetCacheCommand, &period) == 0) {
        ZOR_TRACE_MIN(ZOR_COMP_CORE, "executeInvalidCatalogProcessing - reset cache already enqueued");
        return;
    }
    setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0);
    // Without a saved state the reset is not queued; a later rejection comes through here again
    // and retries both steps.
    if (writeAllToAgentCache() != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "executeInvalidCatalogProcessing - failed to save new timestamp");
        return;
    }
    const CommandRequest request{zorAgentResetCacheCommand, getNowWithOffset(5), 0, 600};
    if (pushCommand(&request, 0) != 0)
        ZOR_ERROR(ZOR_COMP_CORE, "executeInvalidCatalogProcessing - failed to shcedule new command");
}
