// The daemon's launch, lock and stop. "-g" starts the program again as a
// detached daemon and waits on a status pipe for its start code; the daemon
// holds a whole-file write lock on ".agentpid.dat" in the data directory for
// its life (one daemon per host), serves administration requests until "-e"
// or SIGTERM stops it, and "-i"/"-r" install or remove the boot-time links
// while no daemon runs.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>

// Start codes on the status pipe (and the daemon child's exit status).
inline constexpr int ZOR_START_OK = 0;
inline constexpr int ZOR_START_FAILED = 2;
inline constexpr int ZOR_START_RUNNING = 12;
inline constexpr int ZOR_START_CONFIG = 22;
inline constexpr int ZOR_START_UBE = 28;
inline constexpr int ZOR_START_BRELOK = 58;
// serviceMain's result after a normal stop; main reports nothing for it.
inline constexpr int ZOR_SERVICE_ENDED = 20;

inline constexpr const char* ZOR_PID_FILE = ".agentpid.dat";

// One message of the status pipe, in the host's byte order; length payload
// bytes follow it.
struct StatusMessageHeader {
    int32_t code;
    int32_t length;
};
static_assert(sizeof(StatusMessageHeader) == 8);
// The largest payload a reader accepts.
inline constexpr int32_t ZOR_STATUS_PAYLOAD_MAX = 65536;

// Held by the daemon's main thread from its start to its end.
extern pthread_mutex_t main_mutex;

// "-g", in the command-line process: the start code of the daemon it started.
int startAsDaemon(char* parms, int count);
// Writes one status message: 0, or 1 when a write fails.
int put_msg(int fd, int code, const char* payload, int length);
// Reads one status message, printing its payload on standard output: 0 and
// the code, or 1 at the end of the stream, on a read error or a bad length.
int get_msg(int fd, int* code);
// Sends the start code on descriptor 0 (the status pipe of a daemon child)
// and puts /dev/null in its place. A process that has no status pipe, or
// has already reported, sends nothing.
void notifyFatherProc(int code);
// 0 when standard input is a terminal, 2 otherwise.
int getAgentExecType();
// The daemon child's service: startDaemon().
int dispatchService();
// startServiceCMD(1): the service, reporting its start code.
int startDaemon();
// "-f": startServiceCMD(0), the service in this process without status pipe.
int serviceMainNotDeamon(char* parms, int count);
// The daemon's service: lock, main_mutex, signal mask, channel, layers,
// start code, threads, request loop. 20 after a normal stop, 2 on a failure
// before the request loop.
int serviceMain(int notify);
// "-e" in the daemon: serviceFinalization, 5.
int stopAgentCMD(char* parms, int count);
// The SIGTERM action: asks the request loop to stop. The channel's result.
int stopAgent();
// 0 no daemon holds the lock, 1 one does, 2 error.
int isDaemonRunning();
// fcntl record lock of the range with command (F_SETLK...) and type; fcntl's result.
int lock_reg(int fd, int command, int type, off_t offset, int whence, off_t length);
// F_GETLK: 0 the range could be locked, the holder's pid, or -1.
pid_t lock_test(int fd, int type, off_t offset, int whence, off_t length);
// "-i" and "-r": the boot-time links while no daemon runs. 0, 12 or 1.
int serviceInstall(char* parms, int count);
int serviceRemove(char* parms, int count);

// The lock file's path (baseDataDir + "/" + ZOR_PID_FILE) into buf; false
// when it does not fit.
bool pidFilePath(char* buf, size_t size);
