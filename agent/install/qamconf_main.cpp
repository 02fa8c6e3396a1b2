// qamconf: configures a freshly copied agent installation, or upgrades the
// agent installed in the same directory, and starts it. The product's
// installation procedure runs it as root:
//   qamconf install_dir [data_dir [response_file]]
// The run ends at its first failure; what earlier steps wrote stays.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/common/trace/logger.h"
#include "agent/common/trace/qamagt.h"
#include "agent/common/utility/unix/common/agt_service_handler_cmn.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/common/utility/vmware.h"
#include "agent/install/lib/agent_dirs.h"
#include "agent/install/lib/deployagent/common/inst_text.h"
#include "agent/install/lib/deployagent/common/installer.h"
#include "agent/install/lib/deployagent/common/utilities_install.h"
#include "agent/install/qamconf.h"
#include "dmrargs.h"

namespace {

constexpr const char* kAgentProgram = "qamagent";
constexpr int kUnsupportedVm = 7;
constexpr size_t kVersionSize = 64;

// Ends the run with code, showing message row first.
int fail(int row, int code) {
    showNlsMsg(row);
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "main : exit");
    return ZorShutDown(code);
}

// The agent's immediate plug-in; its outcome does not change the run's.
// The program is the one just started with "-g": it lives in the
// installation directory, and a data directory elsewhere holds no program
// (running one from there as root would run whatever was put there).
void runPlugIn(const char* installDir) {
    const std::string program = std::string(installDir) + kAgentProgram;
    const std::string shown = program + " -p";
    int code = -1;
    if (zor_system_args({program, "-p"}, nullptr, ZOR_WAIT_PID, &code) == 1)
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Following command was run successfully: %s", shown.c_str());
    else
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error running command: %s, with errno:%d", shown.c_str(), code);
}

}  // namespace

int main(int argc, char** argv) {
    zorInit();
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "main : entry");
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Number of arguments: %d", argc);
    for (int i = 0; i < argc; ++i) ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Argument %d: %s", i, static_cast<const char*>(argv[i]));

    char installDir[QAMCONF_PATH_SIZE];
    char dataDir[QAMCONF_PATH_SIZE];
    char responseFile[QAMCONF_PATH_SIZE];
    if (readNewAgentBaseDir(argc, argv, installDir, dataDir, responseFile) == 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: syntax error invoking qamconf");
        const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "qamconf";
        if (consoleLogger != nullptr) {
            dmrLogMsg(consoleLogger, qamagt[0], QAMAGT_SET, QAMCONF_ROW_USAGE, qamagt[QAMCONF_ROW_USAGE], program);
        } else {
            // Without the logging set-up (no common directory) the usage is
            // still shown, as the console logger shows it.
            zorPrintMessage(nullptr, QAMCONF_ROW_USAGE, program);
            std::printf("\n");
        }
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "main : exit");
        return ZorShutDown(QAMCONF_ERR_SYNTAX);
    }
    if (*dataDir == '\0') std::memcpy(dataDir, installDir, sizeof dataDir);
    if (!isUserAdmin()) return fail(QAMCONF_ROW_PRIVILEGES, QAMCONF_ERR_NOT_ROOT);
    if (checkVMType() == kUnsupportedVm) {
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Running on unsupported vm flavor.");
        showNlsMsg(QAMCONF_ROW_VM);
    }

    // A previous installation in the same directory makes this an upgrade.
    char prevBaseDir[QAMCONF_PATH_SIZE] = "";
    char prevDataDir[QAMCONF_PATH_SIZE] = "";
    char prevVersion[kVersionSize] = "";
    const int previous = readAgentBaseDir(prevBaseDir, sizeof prevBaseDir - 1);
    if (previous == 1) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: Old qamagent.ini found but cannot read agent_base_dir property from it.");
        return fail(QAMCONF_ROW_PARAMETERS, QAMCONF_ERR_OLD_BASE_DIR);
    }
    const bool upgrade = previous == 0;
    if (upgrade) {
        const size_t len = std::strlen(prevBaseDir);
        if (len > 0 && prevBaseDir[len - 1] != '/') std::strcat(prevBaseDir, "/");
        if (std::strncmp(prevBaseDir, installDir, QAMCONF_PATH_SIZE) != 0) {
            ZOR_ERROR(ZOR_COMP_INSTALL, "Error: Install path: %s is different than previous install path: %s.",
                      static_cast<const char*>(installDir), static_cast<const char*>(prevBaseDir));
            return fail(QAMCONF_ROW_INVALID, QAMCONF_ERR_OTHER_DIR);
        }
        if (getAgentValueFromIni(prevDataDir, sizeof prevDataDir, "agent_base_data_dir") != 0) {
            ZOR_TRACE_MIN(ZOR_COMP_INSTALL,
                          "agent_base_data_dir not found in the old qamagent.ini, as expected for an upgrade from a "
                          "release older than 7.2.2 LA1: the data directory %s is taken.",
                          static_cast<const char*>(dataDir));
            std::memcpy(prevDataDir, dataDir, sizeof prevDataDir);
        } else if (std::strcmp(prevDataDir, dataDir) != 0) {
            ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Warning: previous data path %s differs from the new data path %s.",
                          static_cast<const char*>(prevDataDir), static_cast<const char*>(dataDir));
        }
        getAgentValueFromIni(prevVersion, sizeof prevVersion, "agent_version");
    }

    const int params = setParametersNew(installDir, dataDir, responseFile);
    if (params != 0 && params != 1) {
        char name[32];
        showNlsMsg(QAMCONF_ROW_PARAMETERS);
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: value not valid or missing for key(%d) %s", params, rcToString(params, name));
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "main : exit");
        return ZorShutDown(QAMCONF_ERR_SYNTAX);
    }
    setFilesToCopy();
    if (const int rc = loadOldConfigurationFile(); rc < 0 || rc > 100) return fail(QAMCONF_ROW_CONF_LOAD, rc);
    loadOldLogFilters();
    if (const int rc = writeNewConfigurationFiles(); rc < 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error writing configuration file(s), return value=%d", rc);
        return fail(rc == QAMCONF_ERR_ADDITIONAL_FILES ? QAMCONF_ROW_ADDITIONAL : QAMCONF_ROW_CONF_WRITE, rc);
    }

    if (upgrade) {
        if (const int rc = stopService(installDir); rc != 0) {
            ZOR_ERROR(ZOR_COMP_INSTALL, "Stop Service error (rc=%d)", rc);
            return fail(QAMCONF_ROW_NOT_STOPPED, QAMCONF_ERR_STOP);
        }
        // The clean-up has shown its message when it fails.
        if (const int rc = cleanUpPreviousInstallation(prevBaseDir, prevDataDir, prevVersion); rc != 0) {
            ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "main : exit");
            return ZorShutDown(rc);
        }
    }
    if (writeSignatureFile() != 0) return fail(QAMCONF_ROW_SIGNATURE, QAMCONF_ERR_SIGNATURE);
    if (copyAgentFilesNew() != 0) return fail(QAMCONF_ROW_COPY, QAMCONF_ERR_CERTIFICATE);
    if (setAsService(kAgentProgram, installDir) == 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error registering Agent service.");
        return fail(QAMCONF_ROW_SERVICE, QAMCONF_ERR_SERVICE);
    }
    if (installUbe(installDir) == 0) return fail(QAMCONF_ROW_UBE, QAMCONF_ERR_UBE);
    removeOlderReleaseDirectories(installDir);
    if (const int rc = startService(installDir); rc != 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Start Service error (rc=%d)", rc);
        return fail(QAMCONF_ROW_NOT_STARTED, QAMCONF_ERR_START);
    }
    runPlugIn(installDir);
    showNlsMsg(QAMCONF_ROW_SUCCESS);
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Agent configuration completed successfully");
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "main : exit");
    return ZorShutDown(QAMCONF_OK);
}
