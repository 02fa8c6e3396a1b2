// The agent's set-up of the logging toolkit: the named loggers, handlers and
// formatters that qamagent and qamconf write to, wired for the run mode
// (command line, daemon, installation); the log files placed under the
// common log directory; the log settings of the configuration file; the two
// formatter classes of the agent; and the list of files a first-failure
// capture copies. The logger handles themselves are in logger.h.
//
// Runs in the main thread before other threads start (setZelvanCommonDir
// reopens handler files outside the toolkit's lock); the conf* settings may
// be applied again later while other threads log.
#pragma once

#include <cstddef>

#include "dmr.h"

// Run modes of loggerConfiguration and setZelvanCommonDir.
inline constexpr int ZOR_LOG_MODE_CLI = 0;
inline constexpr int ZOR_LOG_MODE_DAEMON = 1;
inline constexpr int ZOR_LOG_MODE_INSTALL = 2;

inline constexpr size_t ZOR_LOG_PATH_SIZE = 1024;
inline constexpr size_t ZOR_FILES_TO_COPY_SIZE = 143360;

// The log paths of the run mode, empty until setZelvanCommonDir.
extern char zelvan_common_dir_for_trace[ZOR_LOG_PATH_SIZE];
extern char zelvan_common_dir_for_message[ZOR_LOG_PATH_SIZE];
extern char zelvan_common_dir_for_trace_error[ZOR_LOG_PATH_SIZE];
extern char zelvan_common_dir_for_ffdc[ZOR_LOG_PATH_SIZE];
// Numbers of files kept per log, as last set.
extern int traceNumberOfFiles;
extern int traceErrorNumberOfFiles;
extern int messageNumberOfFiles;
// The first-failure file list: entries of a blank and a path in double quotes.
extern char filesToCopy[ZOR_FILES_TO_COPY_SIZE];

// Opens the toolkit from the properties file (NULL: a default configuration
// made in code), gets the logger handles and wires them for mode. 0, or -1
// when the toolkit or the default configuration cannot be made.
int loggerConfiguration(const char* propertiesPath, int mode);
// Opens the toolkit from that file and wires the handles as the daemon,
// without the agent's formatter classes. 0 or -1.
int loggerCustomConfiguration(const char* propertiesPath);
// Gives the handles back and closes the toolkit.
void shutDownLogger();

// Points the mode's handlers at their files under the common directory;
// NULL names stand for "trace", "error" and "msg".
void setZelvanCommonDir(const char* commonDir, const char* traceName, const char* errorName,
                        const char* msgName, int mode);

// The log settings of the configuration file, as text.
void confTraceLevel(const char* level);                      // "MIN", "MID", "MAX"
void confTraceSize(const char* size);                        // 65536-16777216, else 1048576
void confTraceNumber(const char* count, int errorCount);     // 1-10, else 6 (each)
void confMsgLogSize(const char* size);                       // 65536-16777216, else 1048576
void confMsgLogNumber(const char* count);                    // 1-10, else 6
// confTraceLevel, confTraceSize and confMsgLogSize; 0.
int loggerReload(const char* level, const char* traceSize, const char* msgSize);

// Builds filesToCopy and gives the first-failure handler its base directory.
// 0, or 1 when "filecopyhandler" or "agentLogger.agentTraceLogger" cannot be got.
int setFFDCProperties(const char* uploadDirectory, const char* scannerDirectory, const char* extra);
char* getFilesToCopy();
char* getZelvanCommonDirForFfdc();

// The default configuration (no properties file). 0, or 1 when a
// configuration or object cannot be got.
int setDefaultFormatterProps();
int setDefaultHandlersProps();
int setDefaultLoggersProps();
// Sets every logger's listeners for the run mode.
void setAgentLoggerListeners(int mode);

// Format operations of the classes "qamMinimalisticFormatter" and
// "qamFormatter": a new text (KubMemoryFree), NULL when there is nothing.
char* QamMinimalisticFormat(DmrObject* formatter, DmrEvent* event);
char* QamFormat(DmrObject* formatter, DmrEvent* event);
