// qamagent: the agent's daemon and its command line in one program.
#include <sys/prctl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "agent/common/configuration/zor_conf.h"
#include "agent/common/localisation/localisation.h"
#include "agent/common/scan/scan_util.h"
#include "agent/common/trace/logger.h"
#include "agent/common/trace/logger_setup.h"
#include "agent/common/utility/directories.h"
#include "agent/main/agent_commands.h"
#include "agent/main/agent_main.h"
#include "agent/main/clone_cleanup.h"
#include "agent/main/seams.h"
#include "agent/main/unix/common/base_dir.h"
#include "agent/main/unix/common/daemon.h"

namespace {

// The number of trace-error files kept.
constexpr int kTraceErrorFiles = 2;
// What the traced command line shows in place of the key file's password.
constexpr const char* kPasswordMask = "********";

// Reports a start failure: the daemon child as its start code, the command
// line as message (0: none).
void reportStartFailure(int code, int message) {
    if (agentRunMode == ZOR_RUN_MODE_DAEMON)
        notifyFatherProc(code);
    else if (message != 0)
        printStartupMessage(message);
}

// Loads and validates the configuration file: true to go on (values that
// were replaced by their defaults are only shown to the command line).
bool loadConfiguration() {
    const int loaded = loadConfFile(conf_file, 0, 3);
    if (loaded == ZOR_CONF_OK) return true;
    if (loaded == ZOR_CONF_DEFAULTED) {
        if (agentRunMode == ZOR_RUN_MODE_CLI) printStartupMessage(30);
        return true;
    }
    reportStartFailure(22, 27);
    deleteConfigurationVariables();
    return false;
}

void applyConfiguredLogSettings() {
    struct Setting {
        unsigned key;
        void (*apply)(const char*);
    };
    static constexpr Setting kSettings[] = {
        {ZOR_CONF_TRACE_LEVEL, confTraceLevel},
        {ZOR_CONF_TRACE_SIZE, confTraceSize},
        {ZOR_CONF_TRACE_FILES, [](const char* v) { confTraceNumber(v, kTraceErrorFiles); }},
        {ZOR_CONF_MSGLOG_FILES, confMsgLogNumber},
        {ZOR_CONF_MSGLOG_SIZE, confMsgLogSize},
    };
    for (const Setting& setting : kSettings) {
        char value[64];
        if (getConfigurationValue(setting.key, value, sizeof value) == ZOR_CONF_OK) setting.apply(value);
    }
}

bool passwordArgument(int argc, char* argv[]) {
    return argc == 4 && (std::strcmp(argv[1], "-impcert") == 0 || std::strcmp(argv[1], "-innerimpcert") == 0);
}

// A key file's password given on the command line leaves the process's
// argument list (what /proc/<pid>/cmdline shows) before anything else runs:
// argv[3] then points at a private copy, which parse wipes in its turn.
void hidePasswordArgument(int argc, char* argv[]) {
    static char copy[ZOR_CMD_PARM_SIZE];
    if (!passwordArgument(argc, argv)) return;
    std::snprintf(copy, sizeof copy, "%s", argv[3]);
    explicit_bzero(argv[3], std::strlen(argv[3]));
    argv[3] = copy;
}

void traceCommandLine(int argc, char* argv[]) {
    const bool importing = passwordArgument(argc, argv);
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line += ' ';
        line += importing && i == 3 ? kPasswordMask : argv[i];
    }
    ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "Run the following command: %s", line.c_str());
}

void shutDown() {
    releaseMessageCatalogue();
    zorLocalizationFree();
    shutDownLogger();
    deleteConfigurationVariables();
}

// After "-clone": the agent's data goes and the next start makes a new id.
// The id is written while logging still runs, so a failure is reported.
int deleteDataForClone(int result) {
    if (deleteCacheUploadFiles() != 0) {
        logAgentMessage(15);
        shutDown();
        return 1;
    }
    if (setConfigurationValue(ZOR_CONF_AGENTID, "%AGENT_ID") != ZOR_CONF_OK) {
        result = 1;
        logAgentMessage(15);
    } else {
        logAgentMessage(14);
    }
    releaseMessageCatalogue();
    zorLocalizationFree();
    shutDownLogger();
    deleteLogAndFfdcFiles();
    deleteConfigurationVariables();
    return result;
}

}  // namespace

int main(int argc, char* argv[]) {
    hidePasswordArgument(argc, argv);
    std::snprintf(global_argv, sizeof global_argv, "%s", argv[0] != nullptr ? argv[0] : "");
    char startOption[] = "-g";
    char* startArgs[] = {argv[0], startOption, nullptr};
    if (argc == 1) {
        if (getAgentExecType() == ZOR_RUN_MODE_CLI) {
            argv = startArgs;
            argc = 2;
        } else {
            agentRunMode = ZOR_RUN_MODE_DAEMON;
            // Re-executed through /proc/self/exe, the daemon would be known
            // as "exe" to ps and pgrep.
            const char* slash = std::strrchr(global_argv, '/');
            ::prctl(PR_SET_NAME, slash != nullptr ? slash + 1 : global_argv, 0, 0, 0);
        }
    }

    if (getConfDir(confDir, ZOR_DIR_SIZE) != 0) {
        reportStartFailure(ZOR_START_FAILED, 0);
        return 1;
    }
    const int n = std::snprintf(conf_file, ZOR_DIR_SIZE, "%s/%s", confDir, ZOR_AGENT_CONF_FILE);
    char defaultTemp[ZOR_DIR_SIZE];
    defaultTempDir(defaultTemp, sizeof defaultTemp);
    if (n < 0 || static_cast<size_t>(n) >= ZOR_DIR_SIZE || zor_conf_init(defaultTemp) != ZOR_CONF_OK) {
        reportStartFailure(ZOR_START_CONFIG, 27);
        return 22;
    }
    if (!loadConfiguration()) return 22;
    if (getConfigurationValue(ZOR_CONF_AGENT_BASE_DIR, baseDir, ZOR_DIR_SIZE) != ZOR_CONF_OK) baseDir[0] = '\0';
    baseDataDir[0] = '\0';
    if (getConfigurationValue(ZOR_CONF_AGENT_BASE_DATA_DIR, baseDataDir, ZOR_DIR_SIZE) != ZOR_CONF_OK)
        std::memcpy(baseDataDir, baseDir, sizeof baseDataDir);

    // The second load reads the file with the UTF-8 code set in place.
    setPovDir();
    setNlsDir();
    zorLocalizationInit();
    deleteConfigurationVariables();
    if (!loadConfiguration()) {
        zorLocalizationFree();
        return 22;
    }

    std::string properties = std::string(confDir) + "/" + ZOR_AGENT_LOG_PROPERTIES;
    const bool daemon = agentRunMode == ZOR_RUN_MODE_DAEMON;
    if (loggerConfiguration(properties.c_str(), daemon ? ZOR_LOG_MODE_DAEMON : ZOR_LOG_MODE_CLI) != 0) {
        reportStartFailure(ZOR_START_CONFIG, 28);
        deleteConfigurationVariables();
        zorLocalizationFree();
        return 23;
    }
    char commonDir[ZOR_DIR_SIZE];
    if (getConfigurationValue(ZOR_CONF_ZELVAN_COMMON_DIR, commonDir, sizeof commonDir) == ZOR_CONF_OK) {
        if (daemon)
            setZelvanCommonDir(commonDir, "trace", "error", "msg", ZOR_LOG_MODE_DAEMON);
        else
            setZelvanCommonDir(commonDir, "trace_CLI", "error_CLI", "msg_CLI", ZOR_LOG_MODE_CLI);
    }
    applyConfiguredLogSettings();
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Agent version is: %s (build level %s)", ZOR_AGENT_VERSION,
                  ZOR_AGENT_BUILD_LEVEL);

    if (buildDirs() != 0) {
        reportStartFailure(ZOR_START_FAILED, 0);
        shutDown();
        return 1;
    }
    std::string extraFiles;
    char ubeIni[ZOR_DIR_SIZE];
    if (getUBEIni(ubeIni, sizeof ubeIni) == 1) extraFiles.append(" \"").append(ubeIni).append("\"");
    extraFiles.append(" \"").append(conf_file).append("\"");
    setFFDCProperties(uploadDir, scannerDir, extraFiles.c_str());

    int result = 0;
    if (daemon) {
        result = dispatchService();
        if (result != ZOR_SERVICE_ENDED && result != 0) notifyFatherProc(result);
    } else {
        traceCommandLine(argc, argv);
        result = processCommand(argc, argv);
    }
    if (cloneCmdDeleteFiles != 0) return deleteDataForClone(result);
    shutDown();
    return result;
}
