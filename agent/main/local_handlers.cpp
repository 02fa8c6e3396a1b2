/*
 * Serves options in the command-line process itself: it prints the version, collects diagnostic
 * files, resets the caches, prepares a clone and lists the command schedule. Steps that another
 * option already covers, such as starting the agent or dumping the schedule, go back through
 * processCommand by way of runOption. The schedule listing asks for a dump, opens the cache
 * read-only and prints one record after another. The cache reset works on a stopped service and
 * starts the agent again at the end.
 */
#include "agent/main/local_handlers.h"

#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "agent/cache/cache.h"
#include "agent/common/configuration/zor_conf.h"
#include "agent/common/os_utils/os_utils_unix.h"
#include "agent/common/trace/logger.h"
#include "agent/common/trace/logger_setup.h"
#include "agent/common/trace/qamagt.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/common/utility/zor_time.h"
#include "agent/install/lib/agent_dirs.h"
#include "agent/install/lib/deployagent/common/utilities_install.h"
#include "agent/main/agent_commands.h"
#include "agent/main/agent_main.h"
#include "agent/main/cmds_queue.h"
#include "dmrargs.h"

namespace {

constexpr size_t kPathMax = 511;
constexpr int kFirstCommandMessage = 120;
constexpr int kScheduleTimesMessage = 112;
constexpr int kCaptureDoneMessage = 33;

// processCommand with one option, run in this process.
int runOption(const char* option) {
    char text[32];
    // The option is copied because argv needs writable strings; the buffer holds up to 31
    // characters, and a longer option would be cut.
    std::snprintf(text, sizeof text, "%s", option);
    char* argv[] = {nullptr, text, nullptr};
    return processCommand(2, argv);
}

void consoleMessage(int k) { dmrLogMsg(consoleLogger, ZOR_AGENT_CATALOGUE, QAMAGT_SET, k, qamagt[k]); }

// The first-failure directory of today (UTC): <ffdc>/<year>.<mm>.<dd>/.
bool datedCaptureDir(const char* ffdc, std::string& out) {
    const time_t now = std::time(nullptr);
    struct tm utc {};
    if (gmtime_r(&now, &utc) == nullptr) return false;
    char date[32];
    // tm_year counts from 1900 and tm_mon from 0, so January is printed as 01.
    std::snprintf(date, sizeof date, "%d.%02d.%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    out = std::string(ffdc) + "/" + date + "/";
    return out.size() <= kPathMax;
}

// The last path component of path.
std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A schedule time as "-cmds" shows it, in the environment's time format.
std::string shownTime(time_t t) {
    if (t == 0) return "-";
    char text[256];
    if (zorFormatTime(text, sizeof text, "%x, %X", t) == 0) return "-";
    return text;
}

// The period line of a kind: days, weeks, months, none, seconds.
int periodMessage(int kind) {
    switch (kind) {
        case 1:
            return 114;
        case 2:
            return 115;
        case 3:
            return 116;
        case 0:
            // 0 tells printSchedule to leave the period line out; kinds other than 0 to 3 fall to
            // the default and are shown with message 113.
            return 0;
        default:
            return 113;
    }
}

// Prints one "-cmds" record: false when the locale cannot be saved.
bool printSchedule(const CmdSchedulingInfo& r) {
    const char* current = std::setlocale(LC_TIME, nullptr);
    // setlocale returns storage that a later call may overwrite, so the name is copied before the
    // switch; otherwise the old locale could not be restored reliably.
    char* saved = current != nullptr ? strdup(current) : nullptr;
    if (saved == nullptr) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "%s: failed malloc for the current locale saving", "execCmds");
        return false;
    }
    std::setlocale(LC_TIME, "");
    const std::string next = shownTime(r.nextRun);
    const std::string success = shownTime(r.lastSuccess);
    const std::string failure = shownTime(r.lastFailure);
    // The old locale is back before the messages are printed; only the three time texts above are
    // made in the environment's format.
    std::setlocale(LC_TIME, saved);
    std::free(saved);

    const int key = command_id_to_pov_key(r.id);
    if (key < 0)
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "%s: Error while getting pov key for command_id == %d", "execCmds", r.id);
    else
        consoleMessage(key);
    dmrLogMsg(consoleLogger, ZOR_AGENT_CATALOGUE, QAMAGT_SET, kScheduleTimesMessage, qamagt[kScheduleTimesMessage],
              next.c_str(), success.c_str(), failure.c_str());
    if (const int k = periodMessage(r.periodKind); k != 0)
        dmrLogMsg(consoleLogger, ZOR_AGENT_CATALOGUE, QAMAGT_SET, k, qamagt[k], static_cast<int>(r.period));
    return true;
}

}  // namespace

int printVersion(char*, int) {
    dmrLogMsg(consoleLogger, ZOR_AGENT_CATALOGUE, QAMAGT_SET, 9, qamagt[9], ZOR_AGENT_NAME, ZOR_AGENT_VERSION,
              ZOR_AGENT_BUILD_LEVEL);
    return 0;
}

int command_id_to_pov_key(int commandId) {
    if (commandId < 0 || commandId >= ZOR_COMMANDS) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "%s: No mapping found for command_id == %d", "command_id_to_pov_key",
                  commandId);
        return -1;
    }
    // Messages follow the command ids in order from 120, so id 5 gives 125. A command added to the
    // numbering needs its message at the matching place.
    return kFirstCommandMessage + commandId;
}

// Works in place and returns the same buffer. "/a/b" becomes "/a" and "/b" becomes "/", while a
// name without a slash, or "/" alone, becomes empty.
char* getDirFromPath(char* path) {
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        path[0] = '\0';
    else if (slash == path && path[1] != '\0')
        path[1] = '\0';
    else
        *slash = '\0';
    return path;
}

// Returns 3 when the capture is done and 4 when the directory or a copy failed; captureCoreData
// tests for 3. Listed files that do not exist are passed over, but a failed copy ends the capture
// and leaves the files copied so far in place.
int execFFDC() {
    const char* ffdc = getZelvanCommonDirForFfdc();
    const char* list = getFilesToCopy();
    std::string dated;
    if (ffdc == nullptr || list == nullptr || !datedCaptureDir(ffdc, dated) || zor_mkdir(dated.c_str()) != 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error during creating directory %s ", dated.c_str());
        return 4;
    }
    // The list is quoted paths separated by blanks: every part between two
    // quotes is either a path or the blanks between paths.
    const std::string files(list);
    size_t begin = files.find('"');
    while (begin != std::string::npos) {
        const size_t end = files.find('"', begin + 1);
        const std::string path = trimmed(files.substr(begin + 1, end == std::string::npos ? end : end - begin - 1));
        // The closing quote serves as the next opening one, so the parts alternate: "/a" "/b"
        // yields /a, a blank, /b and an empty rest. Blank parts trim to nothing and are skipped;
        // after the last quote no other is found, which ends the loop.
        begin = end;
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0) continue;
        const std::string target = dated + baseName(path);
        if (target.size() > kPathMax || copyFile(path.c_str(), target.c_str()) != 0) {
            ZOR_ERROR(ZOR_COMP_INSTALL, "Error copying file %s to %s", path.c_str(), target.c_str());
            return 4;
        }
    }
    dmrLogMsg(messageLogger, ZOR_AGENT_CATALOGUE, QAMAGT_SET, kCaptureDoneMessage, qamagt[kCaptureDoneMessage], ffdc);
    return 3;
}

int captureCoreData(char*, int) {
    if (zor_system_init() != 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "captureCoreData : Failed the system initialization");
        return 1;
    }
    const int n = std::snprintf(conf_file, ZOR_DIR_SIZE, "%s/%s", confDir, ZOR_AGENT_CONF_FILE);
    // A path that does not fit the buffer is treated like a file that cannot be opened, so a
    // cut-off name is not loaded.
    const int loaded =
        n >= 0 && static_cast<size_t>(n) < ZOR_DIR_SIZE ? loadConfFile(conf_file, 0, 3) : ZOR_CONF_ERR_OPEN;
    if (loaded != ZOR_CONF_OK && loaded != ZOR_CONF_DEFAULTED) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "ERROR - captureCoreData: loading the configuration file.");
        return 1;
    }
    if (execFFDC() != 3) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "ERROR - captureCoreData: executing FFDC");
        return 1;
    }
    return 0;
}

int execResetCache(char*, int) {
    if (zor_system_init() == -1) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "execResetCache - error during system init");
        return 1;
    }
    char installDir[1024];
    if (getAgentInstallDir(installDir, sizeof installDir) != 0) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "Error while reading agent installation dir");
        zor_system_shutdown();
        return 1;
    }
    // The configuration tool writes the directory with its final slash.
    std::string dir = installDir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    // The service must be down before its directories go, since a running daemon could still be
    // using them; if it cannot be stopped, nothing is deleted.
    if (stopService(dir.c_str()) != 0) {
        zor_system_shutdown();
        return 1;
    }
    // From here on failures are only logged: a tree that stays or an agent that does not start
    // again still gives 0.
    for (const char* tree : {cacheDir, scannerDir, uploadDir})
        if (zor_rmdir(tree) != 0) ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "Warning - dir %s not removed", tree);
    if (runOption("-g") != 0)
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "execResetCache - error while starting agent after cache reset");
    zor_system_shutdown();
    return 0;
}

int prepareAgentClone(char*, int) {
    const int stopped = runOption("-e");
    // 5 and 6 are the results of "-e" that count as stopped. Nothing is deleted here; only the
    // flag that asks for it is set.
    if (stopped == 5 || stopped == 6) {
        cloneCmdDeleteFiles = 1;
        return 0;
    }
    ZOR_ERROR(ZOR_COMP_AGENT_CLI, "Error while trying to stop the agent. No cleanup done.");
    return 1;
}

int execCmds(char*, int) {
    // The result is not checked: if the dump fails, the listing goes on with what the files
    // already hold.
    runOption("-dump_cmds");
    // The daemon's files are only read here: this process never writes them.
    if (openCacheReadOnly() != 0) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "%s: error while initializing cmds cache", "execCmds");
        closeCacheReadOnly();
        return 1;
    }
    restoreFromCmdsCache();
    CmdSchedulingInfo* records = nullptr;
    int count = 0;
    getActiveCmdsSchedulingInfo(&records, &count);
    refineInventorySchedulingInfo(records, count);
    int rc = 0;
    // The loop ends at the first record that cannot be printed, but the array, which this function
    // must free, and the cache are still released below.
    for (int i = 0; i < count && rc == 0; ++i)
        if (!printSchedule(records[i])) rc = 1;
    delete[] records;
    closeCacheReadOnly();
    return rc;
}
