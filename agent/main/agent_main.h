// Entry and start-up of qamagent: the program's identity, the run mode, the
// agent's directories, and the ordered start and stop of the daemon's layers.
// main (main.cpp) loads the configuration twice around the localisation
// set-up, configures logging for the run mode, builds the directories and
// then takes the daemon path (dispatchService) or the option path
// (processCommand).
#pragma once

#include <sys/types.h>

#include <cstddef>

inline constexpr const char* ZOR_AGENT_NAME = "qamagent";
inline constexpr const char* ZOR_AGENT_VERSION = "7.2.2.27";
inline constexpr const char* ZOR_AGENT_BUILD_LEVEL = "20121016-1150";
inline constexpr const char* ZOR_AGENT_CONF_FILE = "qamagent.ini";
inline constexpr const char* ZOR_AGENT_LOG_PROPERTIES = "qamlog.properties";
// The catalogue of the agent's messages (set QAMAGT_SET).
inline constexpr const char* ZOR_AGENT_CATALOGUE = "qamagt";

// Run modes of main: the command line, or the re-executed daemon child.
inline constexpr int ZOR_RUN_MODE_CLI = 0;
inline constexpr int ZOR_RUN_MODE_DAEMON = 2;

// Results of makeRecursiveDir.
inline constexpr int ZOR_DIR_ERROR = 2;
inline constexpr int ZOR_DIR_MADE = 3;
inline constexpr int ZOR_DIR_EXISTED = 4;

// The program's own path (argv[0]), kept for the daemon's re-execution.
extern char global_argv[1024];
// The run mode that main decided.
extern int agentRunMode;
// Set by "-clone": main deletes the agent's data after the option ran.
extern int cloneCmdDeleteFiles;

// Sets tempDir, cacheDir, keyDir, scannerDir, scannerDefaultDir, uploadDir and
// brelokDir from the configuration and baseDataDir/baseDir, and creates the
// temporary, cache, scanner, upload and brelok directories (mode 0700). An
// existing one must be a directory of the agent's user (group or others
// lose their write access); the data directory, which holds the
// administration socket, is held to the same rule. 0, or 1 at the first
// failure (traced with the directory).
int buildDirs();
// mkdir of path with mode, making its missing parents first. path may lose
// its trailing slashes. 3 made, 4 already existed, 2 error.
int makeRecursiveDir(char* path, mode_t mode);
// povDir = baseDir + "/codeset", nlsDir = baseDir + "/nls/%L/%N.cat". 0.
int setPovDir();
int setNlsDir();

// The daemon's layers, in order: caches, clock, agent status and identity,
// communication, listening-socket stop pipe, task manager, threads, first
// certificate polling. 0, -1 when the caches cannot be created, 1 otherwise.
int serviceInitialization();
// Starts the commands and signal-listener threads, runs the first hardware
// scan (in task slot 1) and schedules the first plug-in. 0.
int startAgent();
// Stops and closes the daemon's layers in the reverse order. 0.
int serviceFinalization();
// Clears the certificate dates and agent state in the agent cache and
// decodes the configured agent id (a new one for "%AGENT_ID"). 1, or 0.
int initAgentInfo();
// Traces every configuration key with its value.
void printConfigurationParameters();

// Message k of the catalogue on standard output, before logging is
// configured: the catalogue is opened and closed around it.
void printStartupMessage(int k);
// Message k through the message logger, "qamagent" as its %1$s.
void logAgentMessage(int k);
// Drops the catalogue that the logged messages left in the catalogue cache.
void releaseMessageCatalogue();
