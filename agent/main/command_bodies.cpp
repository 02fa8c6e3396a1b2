/*
 * Carries out the agent's commands: parameter updates, hardware and usage scans, the cache reset
 * and the preparation of uploads. Each command turns the outcome of an exchange, scan or file
 * operation into a result code such as done, done once or retry. The usage commands share one
 * cached number, AGENT_CACHE_USE_SCAN_PERFORMED, which goes from 0 to 1 with the use setup and to
 * 2 with a snapshot. A report needs 2, so asking for one can first run the steps before it.
 */
#include "agent/main/command_bodies.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "agent/cache/prop_agent.h"
#include "agent/common/os_utils/os_utils_unix.h"
#include "agent/common/scan/scan_util.h"
#include "agent/common/system_info/system_scan.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/prop.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/common/utility/unix/linux/int64.h"
#include "agent/common/utility/zor_file.h"
#include "agent/main/agent_main.h"
#include "agent/main/cmdfuncs.h"
#include "agent/main/comm_mgr.h"
#include "agent/main/commands.h"
#include "agent/main/daemon_handlers.h"
#include "agent/main/plugin.h"
#include "agent/net/scp_protocol.h"

namespace {

constexpr const char* kUseScanPerformed = "useScanPerformed";
constexpr const char* kUseSignaturesVersion = "useSignaturesVersion";

// The usage state, or false after the message of the function name.
bool readUseState(const char* function, ZorInt64* state) {
    // On failure the state must not be used; the callers return without looking at it.
    if (getAgentCacheIntValue(AGENT_CACHE_USE_SCAN_PERFORMED, state) == 0) return true;
    ZOR_ERROR(ZOR_COMP_INVENTORY, "%s: Could not read %s from cache.", function, kUseScanPerformed);
    return false;
}

// A scan task's outcome as a command result: 1 done, 0 retry.
int scanOutcome(int task, const char* done, const char* failed) {
    // Task results other than ZOR_SCAN_TASK_FAILED count as done, so the command is not retried
    // for them.
    if (task != ZOR_SCAN_TASK_FAILED) {
        ZOR_TRACE_MIN(ZOR_COMP_SYSTEM, "%s", done);
        return CMD_RESULT_DONE;
    }
    ZOR_ERROR(ZOR_COMP_SYSTEM, "%s", failed);
    return CMD_RESULT_RETRY;
}

}  // namespace

int zorAgentDownloadParametersCommand(CommandRequest*, void*) {
    // The list belongs to this function: the exchange fills it, processParameters reads it, and it
    // is deleted once after the switch, whichever case ran.
    List* list = createList(sizeof(PropEntry));
    if (list == nullptr) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "ERROR zorAgentDownloadParametersCommand - createList has failed!");
        return CMD_RESULT_RETRY;
    }
    // Stays 0 when the cache has no value, because the result of the read is not checked.
    ZorInt64 timeout = 0;
    getAgentCacheIntValue(AGENT_CACHE_SERVICE_TIMEOUT, &timeout);
    const int r = ctrlCommService(nullptr, SCP_SERVICE_DOWNLOAD_PARAMETERS, nullptr, list, static_cast<int>(timeout));
    // The default case relies on this starting value, so an unexpected code leads to a retry.
    int result = CMD_RESULT_RETRY;
    switch (r) {
        case ZOR_COMM_OK:
            ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "Net service for Download parameters OK");
            result = processParameters(list, nullptr);
            break;
        case ZOR_COMM_NO_CONNECTION:
            ZOR_ERROR(ZOR_COMP_SERVICES, "zorAgentDownloadParametersCommand - Connection error");
            result = CMD_RESULT_NO_CONNECTION;
            break;
        case ZOR_COMM_NOTHING_NEW:
            ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "zorAgentDownloadParametersCommand - Nothing to update");
            result = CMD_RESULT_DONE;
            break;
        case AGENT_CODE_INVALID_CATALOG:
            // The parameters are not applied in this case, yet the command counts as done: the
            // catalog processing takes over, and a retry would repeat the same request.
            executeInvalidCatalogProcessing(AGENT_CODE_INVALID_CATALOG);
            ZOR_TRACE_MIN(ZOR_COMP_SERVICES,
                          "zorAgentDownloadParametersCommand - Parameters update not executed because of a cache "
                          "reset");
            result = CMD_RESULT_DONE;
            break;
        default:
            ZOR_ERROR(ZOR_COMP_SERVICES, "zorAgentDownloadParametersCommand - Parameters update fail");
            break;
    }
    deletePropList(list);
    return result;
}

int zorAgentReadParametersCommand(CommandRequest*, void* argument) {
    const auto* args = static_cast<const ReadParametersArgs*>(argument);
    // The file name is required, while directory is handed on as it is.
    if (args == nullptr || args->file == nullptr) return CMD_RESULT_RETRY;
    const char* file = args->file;
    List* list = nullptr;
    switch (createPropList(file, &list)) {
        case PROP_OK: {
            // The result is kept in a variable because the list has to live until
            // processParameters has returned.
            const int result = processParameters(list, args->directory);
            deletePropList(list);
            return result;
        }
        case PROP_CANNOT_OPEN:
        case PROP_NULL_ARG:
            ZOR_ERROR(ZOR_COMP_AGENT_CLI, "%s - file not found.", file);
            break;
        default:
            ZOR_ERROR(ZOR_COMP_AGENT_CLI, "%s - could not parse the file", file);
            break;
    }
    deletePropList(list);
    return CMD_RESULT_RETRY;
}

int zorSystemConfigurationUpdateCommand(CommandRequest*, void*) {
    // Differs from the full scan below in the scan type and in the second argument, 0 here and 1
    // there.
    return scanOutcome(runUBEtask(ZOR_SCAN_HW, 0), "The hardware scan was successful.",
                       "The hardware scan has failed.");
}

int zorSystemFullHWScanCommand(CommandRequest*, void*) {
    return scanOutcome(runUBEtask(ZOR_SCAN_FULL_HW, 1), "The full hardware scan was successful.",
                       "The full hardware scan has failed.");
}

int zorAgentResetCacheCommand(CommandRequest*, void*) {
    const std::string program = std::string(baseDir) + "/" + ZOR_AGENT_NAME;
    std::string command;
    // A cut program path would start another file than the agent: nothing
    // is started then.
    const bool whole = zor_quoted_command(program, ZOR_RESET_CACHE_OPTION, ZOR_RESET_CACHE_COMMAND_SIZE, command);
    // Only for the messages below, so that they show the program path that could not be turned
    // into a command.
    if (!whole) command = program;
    ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "zorAgentResetCacheCommand - cache needs to be reset -- invoking command '%s'",
                  command.c_str());
    // The order matters: when the command is not whole, || stops before zor_system is called. A
    // result of 1 means that the process was launched; it runs detached, so its own outcome is not
    // known here.
    if (!whole || zor_system(0, command.c_str(), nullptr, ZOR_DETACH_PROCESS | ZOR_SPLIT_ARGS, nullptr) != 1)
        ZOR_ERROR(ZOR_COMP_SERVICES, "zorAgentResetCacheCommand - Error launching %s - Command failed.",
                  command.c_str());
    ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "zorAgentResetCacheCommand - all recovery has been done, updating agent status");
    return CMD_RESULT_DONE_ONCE;
}

// Returns 0 when the setup ran, -1 when the cache failed or there are no signatures, and otherwise
// the scanner's own code. Success moves the shared usage state to 1.
int useSetupExecute() {
    ZorInt64 signatures = 0;
    if (getAgentCacheIntValue(AGENT_CACHE_USE_SIGNATURES_VERSION, &signatures) != 0) {
        ZOR_ERROR(ZOR_COMP_INVENTORY, "useSetupExecute: Could not read %s from cache.", kUseSignaturesVersion);
        return -1;
    }
    // Version 0 means that there are no signatures to set up with, so the scanner is not started.
    if (signatures == 0) {
        ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "useSetupExecute: useSignaturesVersion = 0");
        return -1;
    }
    const int r = invokeUBEscanner(ZOR_SCAN_USE_SETUP);
    if (r == ZOR_SCAN_OK) {
        if (setAgentCacheIntValue(AGENT_CACHE_USE_SCAN_PERFORMED, 1) != 0) {
            ZOR_ERROR(ZOR_COMP_INVENTORY, "useSetupExecute: Could not write USE_SCAN_PERFORMED to cache.");
            return -1;
        }
        ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "useSetupExecute: The use setup was successful.");
        writeAllToAgentCache();
        return 0;
    }
    ZOR_ERROR(ZOR_COMP_INVENTORY, "Error: use setup has failed with rc = %d ", r);
    // A failed setup takes back both values. With the signatures version at 0, the next call stops
    // at the check above and returns -1 until a version is stored again.
    if (setAgentCacheIntValue(AGENT_CACHE_USE_SCAN_PERFORMED, 0) != 0)
        ZOR_ERROR(ZOR_COMP_INVENTORY, "useSetupExecute: Could not write USE_SETUP_PERFORMED to cache.");
    if (setAgentCacheIntValue(AGENT_CACHE_USE_SIGNATURES_VERSION, 0) != 0)
        ZOR_ERROR(ZOR_COMP_INVENTORY, "useSetupExecute: Could not write USE_SIGNATURES_VERSION_ID to cache.");
    writeAllToAgentCache();
    return r;
}

namespace {

// A usage mode: the state it needs, what brings that state about, its scan
// and the state a successful scan leaves (-1: unchanged).
struct UsageMode {
    const char* function;
    // Tells whether the cached state allows the scan: not 0 for the snapshot, exactly 2 for the
    // report.
    bool (*ready)(ZorInt64 state);
    // Returns nothing; whether it helped is judged by reading the state again.
    void (*prepare)();
    // A printf format that must take a string and then an int, in that order.
    const char* notAllowed;
    int scanType;
    int force;
    // Written only when it is 0 or more, so -1 keeps the state.
    ZorInt64 after;
    const char* done;
    const char* failed;
};

// Brings the state about if needed, then runs the scan. A snapshot at state 0 runs the setup
// (state 1), scans and stores 2. A report at state 0 prepares by running the whole snapshot mode,
// which takes the state from 0 through 1 to 2, and then scans without changing it.
int runUsageMode(const UsageMode& m) {
    ZorInt64 state = 0;
    if (!readUseState(m.function, &state)) return CMD_RESULT_RETRY;
    if (!m.ready(state)) {
        m.prepare();
        // After the preparation has run, an unreadable or still unsuitable state ends the command
        // as done once, whereas a failed first read above asks for a retry.
        if (!readUseState(m.function, &state)) return CMD_RESULT_DONE_ONCE;
        if (!m.ready(state)) {
            ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, m.notAllowed, kUseScanPerformed, static_cast<int>(state));
            return CMD_RESULT_DONE_ONCE;
        }
    }
    if (runUBEtask(m.scanType, m.force) == ZOR_SCAN_TASK_FAILED) {
        ZOR_ERROR(ZOR_COMP_INVENTORY, "%s", m.failed);
        return CMD_RESULT_RETRY;
    }
    if (m.after >= 0) {
        setAgentCacheIntValue(AGENT_CACHE_USE_SCAN_PERFORMED, m.after);
        writeAllToAgentCache();
    }
    ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "%s", m.done);
    return CMD_RESULT_DONE;
}

// Defined before kReport, whose prepare step uses it. The lambdas capture nothing, which is what
// lets them convert to plain function pointers.
const UsageMode kSnapshot = {
    "zorSystemUseSnapshotCommand", [](ZorInt64 s) { return s != 0; }, [] { useSetupExecute(); },
    "%s=%d Snapshot is not allowed", ZOR_SCAN_USE_SNAPSHOT, 0, 2,
    "The snapshot in usescanner was successful.", "The snapshot in usescanner has failed.",
};

// The report runs the snapshot inside its own task slot, which excludes the
// snapshot's.
const UsageMode kReport = {
    "zorSystemUseReportCommand", [](ZorInt64 s) { return s == 2; }, [] { runUsageMode(kSnapshot); },
    "%s=%d Report is not allowed", ZOR_SCAN_USE_REPORT, 1, -1,
    "The report in usescanner was successful.", "The report in usescanner has failed.",
};

}  // namespace

int zorSystemUseSnapshotCommand(CommandRequest*, void*) { return runUsageMode(kSnapshot); }

int zorSystemUseReportCommand(CommandRequest*, void*) { return runUsageMode(kReport); }

// Returns the bare numbers 1 for done and 0 for retry. The temporary directory is made anew each
// time, so files left from an earlier upload do not get into this one.
int zorAgentPrepareUpload(CommandRequest*, void*) {
    char temp[ZOR_UPLOAD_TEMP_PATH_SIZE];
    const int n = std::snprintf(temp, sizeof temp, "%s/%s", uploadDir, ZOR_UPLOAD_TEMP_DIR);
    // snprintf returns the length it needed, so a value equal to the buffer size already means a
    // cut path. It has to be caught here, because the next step deletes the directory that the
    // path names.
    if (n < 0 || static_cast<size_t>(n) >= sizeof temp) {
        ZOR_ERROR(ZOR_COMP_CORE, "Could not build full path %s%s%s . Buffer too small.", uploadDir, "/",
                  ZOR_UPLOAD_TEMP_DIR);
        return 0;
    }
    if (fileExists(temp) != 0 && zor_rmdir(temp) != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "Could not delete %s .", temp);
        return 0;
    }
    if (zor_mkdir(temp) != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "%s could not be created.", temp);
        return 0;
    }
    // Here 0 is the failure, unlike the two calls above, where 0 is success.
    if (foreachDirEntry(uploadDir, copyFileToDir, temp, 1) == 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "error while copying files from upload directory.");
        return 0;
    }
    return 1;
}

// The buffer must hold ZOR_INT64_TEXT_SIZE bytes, because the whole array is copied and not just
// the digits. The text is made once, on the first call, and call_once makes concurrent first calls
// wait until it is ready.
void getAgentPid(char* buffer) {
    static std::once_flag once;
    static char pid[ZOR_INT64_TEXT_SIZE];
    std::call_once(once, [] { zorInt64toA(pid, static_cast<ZorInt64>(::getpid())); });
    std::memcpy(buffer, pid, sizeof pid);
}
