/*
 * Prepares the agent's directories and message paths, and holds the three phases of the service's
 * life. buildDirs fills the global path variables and creates the directories behind them.
 * serviceInitialization then builds the cache, clock, agent identity, communication and task
 * manager, each needed by something later; startAgent starts the threads and runs a first scan
 * under a task permission; serviceFinalization takes it all down. The phases must run in that
 * order, since a scan requested before the task manager exists is refused.
 */
#include "agent/main/agent_main.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/cache/cache.h"
#include "agent/cache/prop_agent.h"
#include "agent/common/configuration/zor_conf.h"
#include "agent/common/localisation/localisation.h"
#include "agent/common/system_info/system_scan.h"
#include "agent/common/trace/logger.h"
#include "agent/common/trace/qamagt.h"
#include "agent/common/trace/status.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/server_socket_if.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/common/utility/zor_abs_time.h"
#include "agent/common/utility/zor_time.h"
#include "agent/install/lib/deployagent/common/utilities_install.h"
#include "agent/main/cmds_queue.h"
#include "agent/main/comm_mgr.h"
#include "agent/main/plugin.h"
#include "agent/main/seams.h"
#include "agent/main/taskmgr.h"
#include "agent/main/unix/common/signals.h"
#include "pov_cs.h"
#include "pov_msg.h"

char global_argv[1024] = {};
int agentRunMode = ZOR_RUN_MODE_CLI;
int cloneCmdDeleteFiles = 0;

namespace {

// dir + suffix into a 1024-byte global; false (the global left empty) when
// it does not fit: a cut path would name another directory.
bool joinPath(char* out, const char* dir, const char* suffix) {
    // snprintf returns the untruncated length, so a result equal to the size is already too long:
    // the final null byte would not fit.
    const int n = std::snprintf(out, ZOR_DIR_SIZE, "%s%s", dir, suffix);
    if (n >= 0 && static_cast<size_t>(n) < ZOR_DIR_SIZE) return true;
    out[0] = '\0';
    return false;
}

// An agent directory that already existed must be a real directory of the
// agent's user; write access of group and others is taken away, since the
// agent's data and its administration socket live there.
bool ownAgentDir(const char* path) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. The later checks and the
    // mode change go through this descriptor, so they apply to the directory that was opened even
    // if the name is changed meanwhile.
    zor::UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        ZOR_ERROR(ZOR_COMP_CORE, "Agent dir %s is not a directory (errno %d)", path, errno);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        ZOR_ERROR(ZOR_COMP_CORE, "Agent dir %s belongs to user %d", path, static_cast<int>(st.st_uid));
        return false;
    }
    // Only write bits matter: 0775 is narrowed to 0700, while 0755 stays as it is.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ZOR_TRACE_MIN(ZOR_COMP_CORE, "Agent dir %s could be written by others: narrowed to 0700", path);
        if (::fchmod(fd.get(), 0700) != 0) return false;
    }
    return true;
}

// Creates one agent directory with its parents and checks it.
bool makeAgentDir(const char* dir) {
    // A copy, because makeRecursiveDir strips trailing slashes from the path it is given, and the
    // caller's global must stay unchanged.
    char path[ZOR_DIR_SIZE];
    std::snprintf(path, sizeof path, "%s", dir);
    const int made = makeRecursiveDir(path, 0700);
    if (made != ZOR_DIR_MADE && made != ZOR_DIR_EXISTED) return false;
    // Also run on a directory made just now, so both cases end with the same guarantees.
    return ownAgentDir(dir);
}

}  // namespace

// Tries the directory itself first and climbs only when a parent is missing. For "/a/b/c" with
// only "/a" present, mkdir fails with ENOENT, the call for "/a/b" succeeds, and the second mkdir
// makes "c". The path must be writable memory, as trailing slashes are cut from it.
int makeRecursiveDir(char* path, mode_t mode) {
    if (::mkdir(path, mode) == 0) return ZOR_DIR_MADE;
    if (errno == EEXIST) return ZOR_DIR_EXISTED;
    if (errno != ENOENT) return ZOR_DIR_ERROR;
    // Without this, "/a/b/" would give "/a/b" as its own parent.
    size_t length = std::strlen(path);
    while (length > 0 && path[length - 1] == '/') path[--length] = '\0';
    const char* slash = std::strrchr(path, '/');
    // A relative name without a slash has no parent to create; an empty path ends here too.
    if (slash == nullptr) return ZOR_DIR_ERROR;
    const size_t parentLength = static_cast<size_t>(slash - path);
    char parent[512];
    // A parent of up to 511 characters fits; a longer one is an error and is not cut.
    if (parentLength > sizeof parent - 1) return ZOR_DIR_ERROR;
    std::memcpy(parent, path, parentLength);
    parent[parentLength] = '\0';
    // ENOENT showed the parent to be missing, so anything but a newly made one is a failure.
    if (makeRecursiveDir(parent, mode) != ZOR_DIR_MADE) return ZOR_DIR_ERROR;
    return ::mkdir(path, mode) == 0 ? ZOR_DIR_MADE : ZOR_DIR_ERROR;
}

int buildDirs() {
    // A missing setting leaves an empty path, which makeRecursiveDir rejects, so buildDirs fails
    // at its first step.
    if (getConfigurationValue(ZOR_CONF_AGENT_TEMP_DIR, tempDir, ZOR_DIR_SIZE) != ZOR_CONF_OK) tempDir[0] = '\0';
    struct DirStep {
        char* dir;
        const char* base;
        const char* suffix;  // nullptr: the value is already in dir
        bool create;
        const char* error;
    };
    // Handled from top to bottom, and the first failure ends the run, leaving the directories
    // already made in place.
    const DirStep steps[] = {
        {tempDir, nullptr, nullptr, true, "Error on making agent temp dir %s"},
        {cacheDir, baseDataDir, "/cache", true, "Error on making agent cache dir %s"},
        {keyDir, baseDataDir, "/keydb/", false, nullptr},
        {scannerDir, baseDataDir, "/scanner", true, "Error on making agent scanner dir %s"},
        {scannerDefaultDir, baseDataDir, "/scanner_default", false, nullptr},
        {uploadDir, baseDataDir, "/upload", true, "Error on making agent upload dir %s"},
        {brelokDir, baseDir, "/brelok", true, "Error on making agent brelok dir %s"},
        // Made with the cache directory; it holds the lock file and the socket.
        {baseDataDir, nullptr, nullptr, true, "Error on making agent data dir %s"},
    };
    for (const DirStep& step : steps) {
        const bool named = step.suffix == nullptr || joinPath(step.dir, step.base, step.suffix);
        // Path only: the global is filled, but the directory is neither created nor checked.
        if (!step.create && named) continue;
        if (!named || !makeAgentDir(step.dir)) {
            // When the path did not fit, the global is empty, so the base is reported instead.
            ZOR_ERROR(ZOR_COMP_CORE, step.error != nullptr ? step.error : "Error on making agent dir %s",
                      named ? step.dir : step.base);
            return 1;
        }
    }
    return 0;
}

int setPovDir() {
    // A path that does not fit leaves povDir empty, and the result is still 0.
    joinPath(povDir, baseDir, "/codeset");
    return 0;
}

int setNlsDir() {
    // %L and %N stay in the path as the usual NLSPATH placeholders for locale and catalogue name.
    // joinPath passes the suffix as an argument, so snprintf does not interpret them.
    joinPath(nlsDir, baseDir, "/nls/%L/%N.cat");
    return 0;
}

void printStartupMessage(int k) {
    pov_cat_t catalogue = pov_catopen(ZOR_AGENT_CATALOGUE, 0, nullptr);
    zorPrintMessage(catalogue, k, ZOR_AGENT_NAME);
    // Not kept in the catalogue cache: the program may end right after.
    if (catalogue != nullptr) pov_catclose_fully(catalogue);
}

void releaseMessageCatalogue() {
    // Opened only to get a handle for the full close.
    pov_cat_t catalogue = pov_catopen(ZOR_AGENT_CATALOGUE, 0, nullptr);
    if (catalogue != nullptr) pov_catclose_fully(catalogue);
}

void logAgentMessage(int k) {
    // k indexes qamagt directly, so numbers outside 1 to QAMAGT_LAST are dropped silently.
    if (k < 1 || k > QAMAGT_LAST) return;
    dmrLogMsg(messageLogger, ZOR_AGENT_CATALOGUE, QAMAGT_SET, k, qamagt[k], ZOR_AGENT_NAME);
}

void printConfigurationParameters() {
    for (unsigned key = 0; key < ZOR_CONF_AGENT_KEYS; ++key) {
        char name[512];
        // A key number without a name is skipped; a named key without a value is still traced as
        // not found.
        if (getConfigurationKey(key, name, sizeof name) != ZOR_CONF_OK) continue;
        char value[512];
        if (getConfigurationValue(key, value, sizeof value) != ZOR_CONF_OK)
            ZOR_TRACE_MIN(ZOR_COMP_CORE, "printConfigurationParameters: value related to key %s not found in file.",
                          static_cast<const char*>(name));
        else
            ZOR_TRACE_MIN(ZOR_COMP_START_STOP, " - qamagent configuration key %s: %s", static_cast<const char*>(name),
                          static_cast<const char*>(value));
    }
}

// Returns 1 on success and 0 on failure, the reverse of the other initialisation steps. Every way
// out writes the cache, so the reset values are stored even when the identity cannot be read.
int initAgentInfo() {
    setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0);
    setAgentCacheIntValue(AGENT_CACHE_CERTIFICATE_START_DATE, 0);
    setAgentCacheIntValue(AGENT_CACHE_CERTIFICATE_EXPIRATION_DATE, 0);
    char id[200];
    if (getConfigurationValue(ZOR_CONF_AGENTID, id, sizeof id) != ZOR_CONF_OK) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - needed agentid not found");
        writeAllToAgentCache();
        return 0;
    }
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char* c = id; *c != '\0'; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    char level[64];
    // A missing level becomes an empty string, which atoi turns into 0.
    if (getConfigurationValue(ZOR_CONF_SECURITY_LEVEL, level, sizeof level) != ZOR_CONF_OK) level[0] = '\0';
    char decoded[200];
    if (decodeAgentID(id, decoded, sizeof decoded, std::atoi(level)) != 1) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - decoding the agentid");
        dmrLogWarn(messageLogger, ZOR_AGENT_CATALOGUE, QAMAGT_SET, 27, qamagt[27]);
        writeAllToAgentCache();
        return 0;
    }
    // From here on, readers of this setting get the decoded identity.
    setConfigurationValue(ZOR_CONF_AGENTID, decoded);
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Agent code set: %s",
                  default_codeset != nullptr ? static_cast<const char*>(pov_get_cs_name(default_codeset)) : "");
    writeAllToAgentCache();
    return 1;
}

int serviceInitialization() {
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, " - Loading agent properties");
    printConfigurationParameters();
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, " - Creating agent cache");
    // Comes before initAgentInfo, which stores its values in this cache.
    if (createCache() == 1) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Main during cache creation");
        return -1;
    }
    if (initZorAbsTime() != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "Problems init qam clock");
        return 1;
    }
    initAgentStatus();
    if (initAgentInfo() == 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Init the agent info");
        return 1;
    }
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, " - Init communication");
    int pollingNeeded = 0;
    if (initCommunication(&pollingNeeded) != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Main during communication init");
        deleteConfigurationVariables();
        return 1;
    }
    // Steps that fail once communication is up must stop it again, so they all leave through here
    // with result 1.
    auto failAfterCommunication = [](const char* text) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "%s", text);
        stopCommunication();
        deleteConfigurationVariables();
        return 1;
    };
    if (initServerSocketIF() != 0) return failAfterCommunication("Cannot init server socket interface");
    // Must precede the first request for a task permission, since without its lock every request
    // fails.
    if (init_taskmgr() != 0) return failAfterCommunication("ERROR - Initialization of task manager ");
    zorAgentInitThreads();
    if (pollingNeeded != 0) {
        const CommandRequest polling{zorCertificatePollingCommand, getNowWithOffset(2), 0, 3600};
        if (pushCommand(&polling, 0) != 0) return failAfterCommunication("polling command not pushed");
        ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "polling command pushed");
        return 0;
    }
    // When polling is not needed, a polling command still in the queue is taken out; the copy
    // received here is discarded.
    CommandRequest removed{};
    dequeueCommand(zorCertificatePollingCommand, &removed);
    return 0;
}

int startAgent() {
    zorAgentStartThreads();
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Run 1st HW scan after start of the Agent");
    // The scan excludes the tasks it conflicts with like any other hardware scan.
    if (acquire_task_permissions(TASK_SYSCONF_HW_SCAN, TASK_WAIT_COMMAND_LINE) != TASK_OK) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "The hardware scan has failed.");
    } else {
        // runUBEtask reports success with a nonzero value.
        if (runUBEtask(0, 0) != 0)
            ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "The hardware scan was successful.");
        else
            ZOR_ERROR(ZOR_COMP_START_STOP, "The hardware scan has failed.");
        // Only in the branch that acquired the slot: releasing without holding it could lower the
        // count of another holder.
        release_task_permissions(TASK_SYSCONF_HW_SCAN);
    }
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Schedule 1st plugin after start of the Agent");
    schedulePlugin(5);
    return 0;
}

int serviceFinalization() {
    zor_system_shutdown();
    // Set before the threads are stopped: it wakes tasks waiting for a permission, which then fail
    // at once instead of waiting until their deadline.
    set_stopping_agent(1);
    stopServerSocketIF();
    stopCommunication();
    stop_taskmgr();
    zorAgentStopThreads();
    // After zorAgentStopThreads, because this destroys the lock and condition that permission
    // requests use.
    close_taskmgr();
    closeCommunication();
    disposeAbsoluteTime();
    deleteCache();
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Agent stopped.");
    return 0;
}
