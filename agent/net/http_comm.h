// Communication control: the door through which the agent core reaches its
// server. It sets the service exchange layer up from the agent's settings,
// chooses the server URL by security level (plain HTTP, HTTPS with server
// authentication, HTTPS with client authentication, falling back from client
// to server authentication when the client certificate is missing or outside
// its validity), runs one numbered service and turns its outcome into the
// agent's code (scp_protocol.h), setting the agent's clock from the server's
// when the server says it is out of step.
//
// The agent core holds its services lock for reading around every service
// and download, for writing around changeHttpCommSettings.
#pragma once

#include <cstdint>
#include <ctime>

#include "agent/common/utility/unix/linux/int64.h"

struct List;

enum CommSecurityLevel : int {
    COMM_LEVEL_HTTP = 0,         // plain HTTP on port
    COMM_LEVEL_SERVER_AUTH = 1,  // HTTPS with server authentication on sslPort
    COMM_LEVEL_CLIENT_AUTH = 2,  // HTTPS with client and server authentication on sslAuthPort
};

struct HttpCommSettings {
    char agentId[256];        // decimal text; for a change, empty keeps the current one
    int securityLevel;        // 0, 1 or 2
    char organization[512];   // 255 characters used
    char host[256];
    int force;                // for a change: rebuild the URL at the same level
    char uri[256];            // the service path on the server
    uint16_t port;            // HTTP
    uint16_t sslPort;         // HTTPS with server authentication
    uint16_t sslAuthPort;     // HTTPS with client authentication
    int16_t useProxy;         // non-zero: use the proxy
    char proxyHost[256];
    uint16_t proxyPort;
};

struct CommInitResult {
    ZorInt64 agentId;          // the configured one, or the client certificate's when that is 0
    int toolkitStatus;         // 0 not working, 1 working, 3 working without CA certificate
    time_t caCertStart;        // validity of the newest CA certificate, seconds since the epoch
    time_t caCertEnd;
    char toolkitVersion[256];
    int pollingNeeded;         // 1 when level 2 fell back to 1: certificate polling is due
};

struct ServerEndpoint {
    char host[256];
    char uri[256];      // the service path, or for a file download the file's path
    uint32_t port;      // 16-bit values
    uint32_t sslPort;
    uint32_t sslAuthPort;
    char securityLevel;
};

// Module state: the server of the settings and the current level (0 to 2).
extern ServerEndpoint default_server;
extern int cur_sec;

// 0, or 2 on failure (the service layer is then left without defaults).
int initHttpCommunication(const HttpCommSettings* settings, CommInitResult* result);
// Switches the level and replaces the agent id: 0, or 2 for an unknown level.
int changeHttpCommSettings(const HttpCommSettings* settings);
// Releases the service layer's defaults; 0.
int closeHttpCommunication();
// Runs the service (endpoint null: the default server) and returns its agent
// code. timeout in seconds (0: 180).
int ctrlHttpCommService(const ServerEndpoint* endpoint, int serviceId, void* request, List* attachments, void* reply,
                        int timeout);
// GET of the endpoint's uri (null: the default server) into path (size bytes;
// with appendName under the remote name in the directory path names), with a
// time-out of 180 s: 0 done, 1 no connection, 2 failure.
int zorGetFileFromServer(const ServerEndpoint* endpoint, char* path, int size, int appendName);
