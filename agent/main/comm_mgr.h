// The communication manager: the agent core's one door to the server. It
// sets communication control up from the configuration, holds its services
// lock for reading around every exchange and download (they run side by
// side) and for writing around a change of the agent id or security level,
// turns communication control's agent codes into the codes the commands
// expect, acts on two server answers for every caller (an unknown agent is
// plugged in again, a hardware rescan request runs the synchronous hardware
// scan), and downloads plain and signed files.
#pragma once

#include <cstddef>

struct HttpCommSettings;
struct Rwl;
struct ServerEndpoint;

// Results of the manager's own operations.
inline constexpr int ZOR_COMM_OK = 0;
inline constexpr int ZOR_COMM_NO_CONNECTION = 1;
inline constexpr int ZOR_COMM_FAILURE = 2;

// ctrlCommService's codes beyond communication control's own.
inline constexpr int ZOR_COMM_TIME_SYNCHRONISED = 8;  // success, the clock synchronised for the first time
inline constexpr int ZOR_COMM_PING_NOT_NEEDED = 16;   // no ping was sent
inline constexpr int ZOR_COMM_UNKNOWN_AGENT = 17;     // a new plug-in is scheduled

// Sources of zorGetSignedFile.
inline constexpr int ZOR_SIGNED_FROM_SERVER = 1;
inline constexpr int ZOR_SIGNED_FROM_LOCAL_DIR = 2;

// The local directory under agent_base_dir that zorMoveFile takes files from.
inline constexpr const char* ZOR_LOCAL_FILES_DIR = "stltmp";

extern Rwl* services_lock;

// 0, or 2; *pollingNeeded the certificate-polling flag of the set-up.
int initCommunication(int* pollingNeeded);
// One protocol service (endpoint NULL: the configured server); the code of
// the manager's table.
int ctrlCommService(const ServerEndpoint* endpoint, int serviceId, void* request, void* reply, int timeout);
// changeHttpCommSettings under the write lock: its result, or 2.
int changeCommSettings(const HttpCommSettings* settings);
// One download under the read lock (appendName: path names a directory and
// receives the stored file's name): 0, 1 no connection, 2 failure.
int zorGetFile(const ServerEndpoint* endpoint, char* path, int size, int appendName);
// A file for the self-update, from the server with its signature (source 1)
// or from the local directory (source 2), under the read lock: 0, or 2.
int zorGetSignedFile(const ServerEndpoint* endpoint, char* path, int size, int source);
// The signed download: 0, or 2.
int zorGetSignedFileFromServer(const ServerEndpoint* endpoint, char* path, int size);
// Copies the endpoint's file from agent_base_dir/stltmp into the directory
// path: 0, or 2.
int zorMoveFile(const ServerEndpoint* endpoint, char* path, int size);
// Makes every blocked exchange return: 0, or -1.
int stopCommunication();
// Frees the lock and closes the stop pipe and communication control: 0.
int closeCommunication();

// 1 when name is a plain file name: [A-Za-z0-9._-] only, not "." or "..".
int isPlainRemoteName(const char* name);
