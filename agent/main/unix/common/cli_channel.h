// The administration channel: a Unix-domain stream socket "clisock" in the
// data directory. One connection carries one fixed-size request naming a row
// of the option table; the daemon's main thread runs it and writes back one
// int. Between requests the daemon waits on the socket and on a stop pipe,
// which is how SIGTERM ends it. Only the superuser and the daemon's own user
// are served (SO_PEERCRED), and the socket is the owner's alone (0600).
#pragma once

#include <sys/un.h>

#include <cstddef>
#include <cstdint>

#include "agent/main/agent_commands.h"

// Channel result codes.
inline constexpr int CLI_OK = 3;
inline constexpr int CLI_ERROR = 4;
inline constexpr int CLI_STOP = 5;
inline constexpr int CLI_NOT_RUNNING = 6;
inline constexpr int CLI_BUSY = 7;
inline constexpr int CLI_TIMEOUT = 9;

inline constexpr const char* ZOR_CLI_SOCKET = "clisock";
inline constexpr int ZOR_CLI_BACKLOG = 5;
// Seconds the daemon waits for a request's first bytes, and then between pieces.
inline constexpr int ZOR_CLI_REQUEST_SECONDS = 5;
inline constexpr int ZOR_CLI_PIECE_SECONDS = 3;

// The request, in the host's byte order.
struct CliServiceRequest {
    int32_t serviceId;  // the row id, 0-27
    int32_t parm_num;   // 0-10
    char parms[ZOR_CMD_MAX_PARMS][ZOR_CMD_PARM_SIZE];  // NUL-terminated; unused slots zero
};
static_assert(sizeof(CliServiceRequest) == 5128);

// Daemon side (main thread).
extern int serverFD;
extern int clientFD;
extern int stopPipe[2];
extern struct sockaddr_un address;

// The socket's address: baseDataDir + "/" + "clisock"; false (nothing set)
// when the path does not fit sun_path.
bool cliSocketAddress(struct sockaddr_un* addr);

int initServer();                             // 3 or 4
int waitClientRequest();                      // 3 a served peer in clientFD, 5 stop, 4
int readService(CliServiceRequest* request);  // 3, 9 or 4; the connection closed unless 3
int answService(int result);                  // 3 or 4; the connection closed
int stopServer();                             // 3 or 4; any thread
int closeServer();                            // 3
int handleCLIRequest();                       // 5 stopped, else the result or a channel code

// Client side (command-line process).
int initClient();                             // 3, 6, 7 or 4
int initClientOnChannel(int* fd);
int askService(AgentCommandRecord* record);   // 3 or 4
int getServiceAnsw(int* result);              // 3, 9 or 4
int closeClient();                            // 3
// The whole exchange: the daemon's answer, or 4, 5 (a stop request's
// connection closed without an answer), 6, 7 or 9.
int runDaemonCommand(AgentCommandRecord* record);

// Both sides.
int writeInt(int fd, int value);
int readInt(int fd, int* value);
int writeBuff(int fd, const CliServiceRequest* request);
int readBuff(int fd, CliServiceRequest* request);
// Waits for fd (and stopFd unless -1) at most seconds (negative: no limit),
// then reads a request (request given) or an int: 3, 5 (stop), 9 or 4.
int readWithTimeOut(int fd, CliServiceRequest* request, int stopFd, int seconds, int* value);
