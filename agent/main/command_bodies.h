// The bodies of the scheduled commands that fetch and apply parameters, run
// the hardware, full hardware and usage scans, reset the caches, and the
// upload preparation of "-prepare_upload". Each maps the outcome of the scan
// tasks, the parameter processing or the communication manager to a
// scheduler result. The command functions themselves are declared with the
// command table (commands.h) and the option handlers (daemon_handlers.h).
#pragma once

#include <cstddef>

// The upload preparation's copy of the upload directory, below it.
inline constexpr const char* ZOR_UPLOAD_TEMP_DIR = "temp";
// Limit of the upload preparation's directory path.
inline constexpr size_t ZOR_UPLOAD_TEMP_PATH_SIZE = 512;
// The option the cache reset runs the agent program with.
inline constexpr const char* ZOR_RESET_CACHE_OPTION = "-resetcache";
// Limit of the cache reset's command line.
inline constexpr size_t ZOR_RESET_CACHE_COMMAND_SIZE = 1024;

// Sets up the usage scanner: 0, -1, or the scanner's failure code.
int useSetupExecute();
// The process id as decimal text into buffer (at least 24 bytes); computed
// on the first call and remembered.
void getAgentPid(char* buffer);
