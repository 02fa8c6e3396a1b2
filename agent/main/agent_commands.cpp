#include "agent/main/agent_commands.h"

#include <chrono>
#include <cstring>
#include <iterator>
#include <string_view>
#include <thread>

#include "agent/common/trace/logger.h"
#include "agent/common/trace/qamagt.h"
#include "agent/main/agent_main.h"
#include "agent/main/daemon_options.h"
#include "agent/main/daemon_handlers.h"
#include "agent/main/local_handlers.h"
#include "agent/main/seams.h"
#include "agent/main/unix/common/cli_channel.h"
#include "agent/main/unix/common/daemon.h"

const AgentCommand agentCommands[ZOR_AGENT_COMMANDS] = {
    {"-g", ZOR_CMD_START, 1, 0, startAsDaemon},
    {"-e", ZOR_CMD_STOP, 1, 1, stopAgentCMD},
    {"-capture", ZOR_CMD_CAPTURE, 1, 0, captureCoreData},
    {"-p", ZOR_CMD_PLUGIN, 1, 1, execPlugin},
    {"", ZOR_CMD_INVENTORY, 1, 1, scheduleInventory},
    {"-f", ZOR_CMD_FOREGROUND, 1, 0, serviceMainNotDeamon},
    {"-v", ZOR_CMD_VERSION, 1, 0, printVersion},
    {"-r", ZOR_CMD_REMOVE, 1, 0, serviceRemove},
    {"-reload", ZOR_CMD_RELOAD, 1, 1, reload_configuration_file},
    {"-i", ZOR_CMD_INSTALL, 1, 0, serviceInstall},
    {"-impcert", ZOR_CMD_IMPCERT, 1, 0, importCertificate},
    {"-sslreload", ZOR_CMD_SSLRELOAD, 1, 1, SSLReload},
    {"-s", ZOR_CMD_SCAN, 1, 1, scheduleInventory},
    {"-resetcache", ZOR_CMD_RESETCACHE, 1, 0, execResetCache},
    {"-clone", ZOR_CMD_CLONE, 1, 0, prepareAgentClone},
    {"-sw", ZOR_CMD_SW, 1, 1, execSyncSwScan},
    {"-hw", ZOR_CMD_HW, 1, 1, execSyncHwScan},
    {"-param", ZOR_CMD_PARAM, 1, 1, getNewParameters},
    {"-read_parameters", ZOR_CMD_READ_PARAMETERS, 1, 1, readParametersFile},
    {"-prepare_upload", ZOR_CMD_PREPARE_UPLOAD, 1, 1, prepareUpload},
    {"-cmds", ZOR_CMD_CMDS, 1, 0, execCmds},
    {"-dump_cmds", ZOR_CMD_DUMP_CMDS, 1, 1, dumpCmds},
    {"-set", ZOR_CMD_SET, 1, 1, setConfigValue},
    {"-swscan", ZOR_CMD_SWSCAN, 1, 1, execUbeSwScan},
    {"-scanfs", ZOR_CMD_SCANFS, 1, 1, execUbeFsScan},
    {"-innerimpcert", ZOR_CMD_INNERIMPCERT, 1, 0, innerImportCertificate},
    {"-fullhw", ZOR_CMD_FULLHW, 1, 1, execFullHwScan},
    {"-selfupdate", ZOR_CMD_SELFUPDATE, 1, 1, execSelfUpdate},
};

namespace {

// Argument counts (argc, the program and the option included) of the options
// that take parameters; every other option takes none (argc 2).
struct OptionArgs {
    const char* option;
    OptionArgBounds bounds;
};
constexpr OptionArgs kOptionArgs[] = {
    {"-impcert", {3, 4}},      {"-set", {4, 4}},      {"-innerimpcert", {3, 4}},
    {"-param", {3, 3}},        {"-scanfs", {3, 10}},  {"-swscan", {3, 10}},
    {"-read_parameters", {4, 10}}, {"-selfupdate", {2, 3}},
};
constexpr OptionArgBounds kNoParameters = {2, 2};

// Message shown for results 0 to 66 (0: none); 0 and 6 depend on the option.
constexpr int kResultMessages[] = {
    14, 15, 20, 15, 18, 3,  16, 17, 15, 19,   //  0- 9
    20, 4,  6,  8,  21, 5,  22, 15, 24, 25,   // 10-19
    0,  15, 27, 15, 15, 15, 29, 15, 32, 39,   // 20-29
    34, 36, 37, 40, 41, 42, 43, 44, 45, 46,   // 30-39
    47, 48, 49, 50, 51, 52, 53, 54, 55, 56,   // 40-49
    57, 58, 59, 60, 61, 62, 63, 64, 31, 66,   // 50-59
    67, 68, 108, 17, 117, 118, 119,           // 60-66
};
constexpr int kUnknownResultMessage = 15;

// The results of "-e" after which no further attempt is made.
constexpr int kFinalStopResults[] = {1, 2, 4, 5, 6, 7, 9, 11, 20};
constexpr int kStopRetries = 5;

// Results that exit 0 after their message.
bool exitsZero(int result) { return result == 19 || result == 44 || result == 45; }

bool finalStopResult(int result) {
    for (int r : kFinalStopResults)
        if (r == result) return true;
    return false;
}

void copyRow(const AgentCommand& row, AgentCommandRecord* record) { record->command = row; }

// A parameter slot's text: up to its first NUL, at most 511 bytes.
void copySlot(char* to, const char* from) {
    size_t n = 0;
    while (n < ZOR_CMD_PARM_SIZE - 1 && from[n] != '\0') ++n;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// The rows that run in the daemon with their parameters.
bool takesParameters(const AgentCommand& row) { return optionArgBounds(row.option).max > kNoParameters.max; }

// Asks the daemon to reload its security set-up after a certificate import.
int reloadSecurityAfterImport(const AgentCommandRecord& import) {
    AgentCommandRecord reload{};
    getCommand_from_id(ZOR_CMD_SSLRELOAD, &reload);
    reload.nparms = 1;
    copySlot(reload.parms[0], import.command.option);
    int answer = runDaemonCommand(&reload);
    // No daemon: the configuration is changed here, as the daemon would, so
    // that its next start reads the new set-up.
    if (answer == CLI_NOT_RUNNING) answer = offlineSSLReload();
    if (answer != 0) logAgentMessage(35);
    return answer;
}

// "-e" again while the daemon answers something that is neither a stop nor
// a final failure; a daemon that went away meanwhile has stopped.
int retryStop(AgentCommandRecord& record, int result) {
    int retries = 0;
    while (!finalStopResult(result) && retries < kStopRetries) {
        ++retries;
        ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI,
                      "processCommand: Daemon returned retVal=%d when stopping the agent. Trying to stop again: "
                      "iteration %d.",
                      result, retries);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        result = runDaemonCommand(&record);
    }
    if (retries > 0 && result == CLI_NOT_RUNNING) result = CLI_STOP;
    return result;
}

}  // namespace

OptionArgBounds optionArgBounds(const char* option) {
    for (const OptionArgs& row : kOptionArgs)
        if (std::strcmp(row.option, option) == 0) return row.bounds;
    return kNoParameters;
}

int resultMessage(int id, int result) {
    if (result == 0) return id == ZOR_CMD_START ? 1 : 14;
    if (result == 6) return id == ZOR_CMD_STOP ? 7 : 16;
    if (result < 0 || result >= static_cast<int>(std::size(kResultMessages))) return kUnknownResultMessage;
    return kResultMessages[result];
}

int getCommand(const char* option, AgentCommandRecord* record) {
    // A row without option text is reached only by its id.
    if (option == nullptr || option[0] == '\0') return 1;
    for (const AgentCommand& row : agentCommands) {
        if (std::strcmp(row.option, option) == 0) {
            copyRow(row, record);
            return 0;
        }
    }
    return 1;
}

int getCommand_from_id(int id, AgentCommandRecord* record) {
    if (id < 0 || id >= ZOR_AGENT_COMMANDS) return 1;
    copyRow(agentCommands[id], record);
    return 0;
}

int parse(int argc, char* argv[], AgentCommandRecord* record) {
    if (argc < 2 || argv == nullptr || argv[1] == nullptr) return 1;
    const OptionArgBounds bounds = optionArgBounds(argv[1]);
    if (argc < bounds.min || argc > bounds.max) return 1;
    record->nparms = argc - 2;
    for (int i = 0; i < record->nparms; ++i) copySlot(record->parms[i], argv[i + 2]);
    // A key file's password given as an argument is in the process's
    // argument list until here.
    if (argc == 4 && (std::strcmp(argv[1], "-impcert") == 0 || std::strcmp(argv[1], "-innerimpcert") == 0))
        std::memset(argv[3], 0, std::strlen(argv[3]));
    return getCommand(argv[1], record);
}

void printHelp() {
    dmrLogMsg(consoleLogger, ZOR_AGENT_CATALOGUE, QAMAGT_SET, 9, qamagt[9], ZOR_AGENT_NAME, ZOR_AGENT_VERSION,
              ZOR_AGENT_BUILD_LEVEL);
    dmrLogMsg(consoleLogger, ZOR_AGENT_CATALOGUE, QAMAGT_SET, 10, qamagt[10], ZOR_AGENT_NAME);
    dmrLogMsg(consoleLogger, ZOR_AGENT_CATALOGUE, QAMAGT_SET, 12, qamagt[12]);
}

int executeCommand(AgentCommandRecord* record) {
    return record->command.function(&record->parms[0][0], record->nparms);
}

int executeDaemonCommand(int id, int parm_num, char* parms) {
    if (id < 0 || id >= ZOR_AGENT_COMMANDS || parm_num < 0 || parm_num > ZOR_CMD_MAX_PARMS) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "executeDaemonCommand : the service requested is not valid (id out of range)");
        return 1;
    }
    const AgentCommand& row = agentCommands[id];
    // A command-line row would act on the daemon itself: fork it, drop its
    // lock file, make it wait for itself.
    if (row.inDaemon == 0) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "executeDaemonCommand : the service %d does not run in the daemon", id);
        return 1;
    }
    int result = 0;
    if (takesParameters(row)) {
        char copy[ZOR_CMD_MAX_PARMS][ZOR_CMD_PARM_SIZE] = {};
        for (int i = 0; i < parm_num; ++i) copySlot(copy[i], parms + i * ZOR_CMD_PARM_SIZE);
        result = row.function(&copy[0][0], parm_num);
    } else {
        result = row.function(nullptr, 0);
    }
    ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "execCommand: return code from executed command: %d ", result);
    return result;
}

int processCommand(int argc, char* argv[]) {
    AgentCommandRecord record{};
    if (parse(argc, argv, &record) != 0) {
        printHelp();
        return ZOR_RESULT_USAGE;
    }
    const int id = record.command.id;
    if (record.command.supported == 0) {
        ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "processCommand:  command not supported: %d ", id);
        logAgentMessage(23);
        printHelp();
        return ZOR_RESULT_UNSUPPORTED;
    }
    int result = record.command.inDaemon != 0 ? runDaemonCommand(&record) : executeCommand(&record);
    if ((id == ZOR_CMD_IMPCERT || id == ZOR_CMD_INNERIMPCERT) && result == 0) {
        result = reloadSecurityAfterImport(record);
    } else if (id == ZOR_CMD_PREPARE_UPLOAD && result == CLI_NOT_RUNNING) {
        result = prepareUpload(&record.parms[0][0], 1);
    } else if (id == ZOR_CMD_STOP) {
        result = retryStop(record, result);
    }
    ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "processCommand:  command executed with return code: %d ", result);
    const int message = resultMessage(id, result);
    if (message != 0) logAgentMessage(message);
    return exitsZero(result) ? 0 : result;
}
