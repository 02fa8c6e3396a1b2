// What the daemon's service needs before it takes its lock: the child-process
// layer, the FIPS setting, the toolkit when the security level asks for TLS
// (after its prerequisite script passed), the crypto context for signed
// downloads, and the scanner's registry; all released again after the
// service ends.
#pragma once

#include <cstddef>
#include <ctime>

// When startServiceCMD began, seconds since the epoch.
extern time_t agent_startup_time;

// The toolkit's prerequisite check script in the toolkit directory.
inline constexpr const char* ZOR_BRELOK_PRECHECK = "brelok_precheck";
// Limit of the script's path, and of one of its output lines kept for the trace.
inline constexpr size_t ZOR_PRECHECK_PATH_SIZE = 1024;
inline constexpr size_t ZOR_PRECHECK_LINE_SIZE = 1024;

// The service's result (20 after a normal stop), or the start failure
// code 2, 28 or 58. notify 1: the start code goes to the starting process.
int startServiceCMD(int notify);
// 0 the toolkit is needed (security level 1 or 2), 21 it is not (0), 1 the
// level is missing or invalid.
int isBrelokRequired();
// 0 when the toolkit directory's prerequisite script ran and exited 0,
// else 1. The script must be a regular file of root or the agent's user
// that neither group nor others can write.
int checkBrelokPrerequisites(const char* toolkitDir);
