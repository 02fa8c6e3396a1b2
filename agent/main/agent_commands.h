// The command-line options of qamagent: the option table agentCommands, the
// parsing of an option and its parameters, their run in this process or in
// the daemon (over the administration channel), and the turning of the
// result into a catalogue message and the exit code. The daemon runs the
// requested row by its id (executeDaemonCommand).
#pragma once

inline constexpr int ZOR_CMD_OPTION_SIZE = 32;
inline constexpr int ZOR_CMD_PARM_SIZE = 512;
inline constexpr int ZOR_CMD_MAX_PARMS = 10;
inline constexpr int ZOR_AGENT_COMMANDS = 28;

// Row ids; equal to the row's index and to the request id of the channel.
enum AgentCommandId : int {
    ZOR_CMD_START = 0,            // "-g"
    ZOR_CMD_STOP = 1,             // "-e"
    ZOR_CMD_CAPTURE = 2,          // "-capture"
    ZOR_CMD_PLUGIN = 3,           // "-p"
    ZOR_CMD_INVENTORY = 4,        // request id only
    ZOR_CMD_FOREGROUND = 5,       // "-f"
    ZOR_CMD_VERSION = 6,          // "-v"
    ZOR_CMD_REMOVE = 7,           // "-r"
    ZOR_CMD_RELOAD = 8,           // "-reload"
    ZOR_CMD_INSTALL = 9,          // "-i"
    ZOR_CMD_IMPCERT = 10,         // "-impcert"
    ZOR_CMD_SSLRELOAD = 11,       // "-sslreload"
    ZOR_CMD_SCAN = 12,            // "-s"
    ZOR_CMD_RESETCACHE = 13,      // "-resetcache"
    ZOR_CMD_CLONE = 14,           // "-clone"
    ZOR_CMD_SW = 15,              // "-sw"
    ZOR_CMD_HW = 16,              // "-hw"
    ZOR_CMD_PARAM = 17,           // "-param"
    ZOR_CMD_READ_PARAMETERS = 18, // "-read_parameters"
    ZOR_CMD_PREPARE_UPLOAD = 19,  // "-prepare_upload"
    ZOR_CMD_CMDS = 20,            // "-cmds"
    ZOR_CMD_DUMP_CMDS = 21,       // "-dump_cmds"
    ZOR_CMD_SET = 22,             // "-set"
    ZOR_CMD_SWSCAN = 23,          // "-swscan"
    ZOR_CMD_SCANFS = 24,          // "-scanfs"
    ZOR_CMD_INNERIMPCERT = 25,    // "-innerimpcert"
    ZOR_CMD_FULLHW = 26,          // "-fullhw"
    ZOR_CMD_SELFUPDATE = 27,      // "-selfupdate"
};

// An option's function: parms points at count slots of ZOR_CMD_PARM_SIZE bytes.
typedef int (*AgentCommandFn)(char* parms, int count);

struct AgentCommand {
    char option[ZOR_CMD_OPTION_SIZE];  // "" for a row reached only by its id
    int id;                            // 0-27, its index
    int supported;                     // 1: available on this platform
    int inDaemon;                      // 1: runs in the daemon, 0: in the command line
    AgentCommandFn function;
};

// The command line's record: the row and its parameters.
struct AgentCommandRecord {
    AgentCommand command;
    char parms[ZOR_CMD_MAX_PARMS][ZOR_CMD_PARM_SIZE];
    int nparms;
};

extern const AgentCommand agentCommands[ZOR_AGENT_COMMANDS];

// Results with a meaning of their own to processCommand.
inline constexpr int ZOR_RESULT_USAGE = 25;        // unknown option or wrong count
inline constexpr int ZOR_RESULT_UNSUPPORTED = 24;  // row not supported

// Runs one option (argv[1]) and logs its message: the exit code.
int processCommand(int argc, char* argv[]);
// Checks the option's argument count and copies its parameters (each cut to
// 511 bytes): 0, or 1 for an unknown option or a count that does not fit.
// A password given to "-impcert" or "-innerimpcert" is wiped from argv once
// copied.
int parse(int argc, char* argv[], AgentCommandRecord* record);
// The row of the option (exact text) / of the id: 0, or 1 when none.
int getCommand(const char* option, AgentCommandRecord* record);
int getCommand_from_id(int id, AgentCommandRecord* record);
// The usage text through the console logger.
void printHelp();
// The row's function in this process.
int executeCommand(AgentCommandRecord* record);
// The daemon's side of a request: the row's function, or 1 for a bad id or
// count or a row that runs in the command line.
int executeDaemonCommand(int id, int parm_num, char* parms);

// The catalogue message shown for an option's result, 0 for none.
int resultMessage(int id, int result);
// The argument count (argc) bounds of an option text.
struct OptionArgBounds {
    int min;
    int max;
};
OptionArgBounds optionArgBounds(const char* option);
