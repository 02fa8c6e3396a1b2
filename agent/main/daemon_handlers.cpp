/*
 * Carries out administration requests inside the daemon by turning option parameters into command
 * runs, queue entries, configuration changes or child processes. Most functions hand a command
 * body to executeSerializedCommand under a task identifier and pass its result through mapResult,
 * which keeps the command's numbering apart from the one the option reports. Inventory scheduling
 * goes through the scanner cache reset first and then the command queue. A configuration change
 * can lead on to a reload, a queued plug-in run or a hardware scan. sync_hw_scan_pending is the
 * shared state that keeps synchronous hardware scans from overlapping.
 */
#include "agent/main/daemon_handlers.h"

#include <sys/stat.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "agent/common/configuration/zor_conf.h"
#include "agent/common/localisation/localisation.h"
#include "agent/common/localisation/thread_codeset.h"
#include "agent/common/scan/scan_util.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/main/cmds_queue.h"
#include "agent/main/daemon_options.h"
#include "agent/main/invfuncs.h"
#include "agent/main/taskmgr.h"
#include "pov_wchar.h"

std::atomic<int> sync_hw_scan_pending{0};

namespace {

constexpr size_t kParmSize = 512;
constexpr size_t kConvertedMax = 2048;
constexpr size_t kCommandMax = 4095;
// What a command-line run waits for after "-s" and the like.
constexpr time_t kCliDelay = 10;
constexpr time_t kPluginAfterUserData = 30;

// Option results.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kBusy = 7;
constexpr int kNotScheduled = 18;
constexpr int kScheduled = 19;
constexpr int kCannotRun = 25;
constexpr int kScanFailed = 47;
constexpr int kNoSuchKey = 52;
constexpr int kNotAccepted = 53;
constexpr int kBadValue = 54;
constexpr int kPluginNotPushed = 57;
constexpr int kHwScanPending = 63;

// A command's result as the option's result.
struct ResultMap {
    int command;
    int option;
};
// The first matching pair wins, and a result without a pair becomes otherwise, so a new command
// result is reported as the general code until it gets an entry. For execPlugin, 9 gives 7, while
// 5 has no pair and gives 25.
int mapResult(int result, std::initializer_list<ResultMap> map, int otherwise) {
    for (const ResultMap& m : map)
        if (m.command == result) return m.option;
    return otherwise;
}

char* parm(char* parms, int i) { return parms + static_cast<size_t>(i) * kParmSize; }

// Key classes of discardAllButUnsupported that "-set" treats apart.
constexpr unsigned kClassScanGroup = ZOR_CONF_SCAN_GROUP;
constexpr unsigned kClassAssumeAutoFs = ZOR_CONF_ASSUME_AUTO_FS;
constexpr unsigned kClassUserData = ZOR_CONF_USERDATA1;
constexpr unsigned kClassDsd = ZOR_CONF_DSD_ENABLED;

bool hasControlCharacter(const char* text) {
    // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative, hence
    // below 0x20, and accented or multibyte text would be refused.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        if (*p < 0x20 || *p == 0x7f) return true;
    return false;
}

// The value, in the daemon's code set, as UTF-8 back in its slot: false
// when it is too long either way or not text of that code set.
bool valueToUtf8(char* value) {
    if (std::strlen(value) >= kConvertedMax) return false;
    char converted[kConvertedMax];
    const int n = pov_to_utf8(zorThreadCodeset(default_codeset), value, -1, converted, sizeof converted);
    if (n <= 0) return false;
    converted[sizeof converted - 1] = '\0';
    // Conversion can lengthen the text: 300 single-byte characters that take two bytes each in
    // UTF-8 need 600 bytes, over the 511 that leave room for the terminator.
    if (std::strlen(converted) > kParmSize - 1) return false;
    // Clearing the whole slot leaves no tail of the old value behind the new one.
    std::memset(value, 0, kParmSize);
    pov_strncpy(zorThreadCodeset(utf8_codeset), value, converted, kParmSize - 1);
    return true;
}

// "-swscan" and "-scanfs": the scanner program with the administrator's
// arguments, joined with blanks and split again without a shell.
int runUbeProgram(const char* function, const char* program, char* parms, int count) {
    std::string command = std::string("\"") + UBEcfgDir + "/" + program + "\"";
    for (int i = 0; i < count; ++i) command += std::string(" ") + parm(parms, i);
    if (command.size() > kCommandMax) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "%s - command too long", function);
        return kScanFailed;
    }
    ZOR_TRACE_MIN(ZOR_COMP_SYSTEM, "%s - executing ube %s: command %s", function, program, command.c_str());
    int status = -1;
    const int ran = zor_system(0, command.c_str(), UBEcfgDir, ZOR_SPLIT_ARGS, &status);
    // Both the call's own result and the program's status must be good. status starts at -1, so a
    // run that set no status is not taken for a success.
    if (ran != 1 || status != 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "%s - %s execution failed - status =%d", function, program, status);
        return kScanFailed;
    }
    ZOR_TRACE_MIN(ZOR_COMP_SYSTEM, "%s execution successfull - status =%d", program, status);
    return kOk;
}

}  // namespace

int execPlugin(char*, int) {
    const int r = executeSerializedCommand(TASK_PLUGIN, defCommands[CMD_PLUGIN].fn, nullptr);
    return mapResult(r, {{1, 0}, {2, 0}, {0, 1}, {3, 1}, {6, 39}, {7, 38}, {9, 7}, {12, 66}}, kCannotRun);
}

int execSyncSwScan(char*, int) {
    // A result of 0, which the scan gives when the remote-scan setting cannot be read, has no pair
    // and is reported as 25. An upload failure arrives as 16 and becomes 50.
    const int r = executeSerializedCommand(TASK_SW_SCAN, zorScanInvFunctionSynchCommand, nullptr);
    return mapResult(r, {{1, 0}, {14, 47}, {47, 47}, {16, 50}, {17, 51}}, kCannotRun);
}

int execSyncHwScan(char*, int) {
    int idle = 0;
    // The exchange tests and sets the flag in one step, so of two requests at once one goes on and
    // the other gets 63. A plain read followed by a store could let both through.
    if (!sync_hw_scan_pending.compare_exchange_strong(idle, 1)) {
        ZOR_TRACE_MIN(ZOR_COMP_CORE,
                      "Hardware scan command is currently pending(plugin, upload_vm_hierarchies, upload_measures), "
                      "cannot run another one in the same time.");
        return kHwScanPending;
    }
    const int r = executeSerializedCommand(TASK_SYSCONF_HW_SCAN, zorSyncHwScanCommand, nullptr);
    // Cleared whatever the result, even when the command could not run; left at 1, the flag would
    // make later requests return 63.
    sync_hw_scan_pending = 0;
    return mapResult(r, {{1, 0}, {18, 48}, {19, 49}, {20, 50}, {22, 62}}, kCannotRun);
}

int execFullHwScan(char*, int) {
    const int r = executeSerializedCommand(TASK_FULL_HW_SCAN, zorFullHwScanCommand, nullptr);
    return mapResult(r, {{1, 0}, {18, 48}}, kCannotRun);
}

int getNewParameters(char* parms, int count) {
    if (parms == nullptr || count < 1) return kFailed;
    // strnlen limits the read to 511 bytes, so the name ends inside its slot even without a
    // terminator. One trailing separator is then dropped: "/tmp/in/" is looked up as "/tmp/in".
    std::string dir(parm(parms, 0), strnlen(parm(parms, 0), kParmSize - 1));
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "the directory does not exist. Exiting...");
        return kFailed;
    }
    const int r = executeSerializedCommand(TASK_PARAMETERS, defCommands[CMD_DOWNLOAD_PARAMETERS].fn, nullptr);
    return mapResult(r, {{1, 0}, {3, 4}, {6, 39}, {12, 66}}, kCannotRun);
}

int readParametersFile(char* parms, int count) {
    if (parms == nullptr || count < 2) return kFailed;
    // args lives in this frame and points into the caller's slots, so the command may use them
    // only until executeSerializedCommand returns.
    ReadParametersArgs args{parm(parms, 0), parm(parms, 1)};
    const int r = executeSerializedCommand(TASK_PARAMETERS, zorAgentReadParametersCommand, &args);
    return r == 1 ? kOk : kFailed;
}

int prepareUpload(char*, int count) {
    // Without a daemon the command line prepares the upload itself.
    const int r = count > 0 ? zorAgentPrepareUpload(nullptr, nullptr)
                            : executeSerializedCommand(TASK_PREPARE_UPLOAD, zorAgentPrepareUpload, nullptr);
    return r == 1 ? kOk : kFailed;
}

int execSelfUpdate(char* parms, int count) {
    void* arg = count == 1 ? parms : nullptr;
    const int r = executeSerializedCommand(TASK_SELF_UPDATE, defCommands[CMD_SELF_UPDATE].fn, arg);
    return mapResult(r, {{1, 65}, {4, 64}}, kCannotRun);
}

int execResetUBEcache() {
    if (resetUBEcache() != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "execResetUBEcache: Reset UBE cache error");
        return kBusy;
    }
    return kOk;
}

int scheduleCLICommands(ZorCommandFn fn) {
    const time_t now = schedulerNow();
    // The start is an absolute time: with now at 1000, the command is due at 1010.
    const CommandRequest request{fn, now + kCliDelay, 0, kCliDelay};
    if (pushCLICommand(&request, 0) != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "ERROR - command not scheduled");
        return kNotScheduled;
    }
    ZOR_TRACE_MIN(ZOR_COMP_CORE, "scheduleCLICommands - command scheduled in %d seconds from now %s, start at %s",
                  static_cast<int>(kCliDelay), ZorTraceI64(now), ZorTraceI64(request.Start));
    return kScheduled;
}

int scheduleInventory(char*, int) {
    if (execResetUBEcache() != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "scheduleInventory : ube cache cannot be scratched, probably because ubesw is running");
        return kBusy;
    }
    return scheduleCLICommands(defCommands[CMD_INVENTORY_SCAN].fn);
}

// The key and value checks come before setConfigurationValue, so a refused key or value leaves the
// stored configuration as it was. Failures after that call, in the reload, the plug-in push or the
// hardware scan, are reported although the new value is already stored. Both slots may be
// rewritten on the way, so the caller must not count on finding its text unchanged.
int setConfigValue(char* parms, int count) {
    if (parms == nullptr || count < 2) return kCannotRun;
    char* name = parm(parms, 0);
    char* value = parm(parms, 1);
    ZOR_TRACE_MIN(ZOR_COMP_CORE, "Entering. Num of parms: %d , %s %s", count, static_cast<const char*>(name),
                  static_cast<const char*>(value));
    const unsigned keyClass = discardAllButUnsupported(name);
    if (keyClass == 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "The passed key: %s cannot be accepted.", static_cast<const char*>(name));
        return kNotAccepted;
    }
    // A line break or other control character would reach the file's line
    // and the server's request as it stands.
    if (hasControlCharacter(value)) {
        ZOR_ERROR(ZOR_COMP_CORE, "The value for the key %s holds a control character.", static_cast<const char*>(name));
        return kBadValue;
    }
    if ((keyClass == kClassScanGroup || keyClass == kClassUserData) && !valueToUtf8(value)) return kBadValue;
    if (keyClass == kClassAssumeAutoFs) std::strcpy(name, "assume_auto_fs");
    if (keyClass == kClassDsd) std::strcpy(name, "dsd_enabled");

    const unsigned key = keyFromString(name);
    if (key >= zor_conf_key_count()) return kNoSuchKey;
    if (acceptReloadableVal(value, key) == 0) return kBadValue;
    if (setConfigurationValue(key, value) != ZOR_CONF_OK) return kCannotRun;
    if (isKeyReloadable(key) == 1) {
        const int reloaded = reload_configuration_file();
        // The reload's own code, 22 or 26, is returned as it is, and the plug-in and scan steps
        // below are then skipped.
        if (reloaded != 0) {
            ZOR_ERROR(ZOR_COMP_CORE, "error %d occurred on reloading the agent config file.", reloaded);
            return reloaded;
        }
    } else {
        ZOR_TRACE_MIN(ZOR_COMP_CORE, "Given key %s is not reloadable. Agent's config file reloading skipped.",
                      static_cast<const char*>(name));
    }
    if (keyClass == kClassUserData) {
        ZOR_TRACE_MIN(ZOR_COMP_CORE, "Plugin command to be eventually dequeued and then pushed");
        const ZorCommandFn plugin = defCommands[CMD_PLUGIN].fn;
        // A waiting plug-in command is taken out before the new one is pushed, so that changes in
        // quick succession share one run, due 30 seconds after the last.
        dequeueCommand(plugin, nullptr);
        const CommandRequest request{plugin, schedulerNow() + kPluginAfterUserData, 0, 0};
        if (pushCommand(&request, 0) != 0) {
            ZOR_ERROR(ZOR_COMP_CORE, "ERROR! Plugin command not pushed. go ahead and issue a warning");
            return kPluginNotPushed;
        }
    }
    if (keyClass == kClassDsd) {
        char dsd[8];
        // The value is read back from the configuration, not taken from the slot, and only its
        // first letter counts: "yes" and "Y" both start the scan, "no" does not.
        if (getConfigurationValue(ZOR_CONF_DSD_ENABLED, dsd, sizeof dsd) == ZOR_CONF_OK &&
            (dsd[0] == 'y' || dsd[0] == 'Y')) {
            ZOR_TRACE_MIN(ZOR_COMP_CORE, "Executing hw scan and server update as a result of modifying dsd option.");
            std::strcpy(name, "hw");
            return execSyncHwScan(parms, 1);
        }
    }
    return kOk;
}

int execUbeSwScan(char* parms, int count) { return runUbeProgram("execUbeSwScan", "ubesw", parms, count); }

int execUbeFsScan(char* parms, int count) { return runUbeProgram("execUbeFsScan", "ubefs", parms, count); }

int dumpCmds(char*, int) {
    // The command line's schedule listing requests this dump before it reads the files, so that it
    // shows the daemon's current schedule.
    if (dumpToCmdsCache() != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "Error while dumping data to cmds.properties");
        return kFailed;
    }
    return kOk;
}
