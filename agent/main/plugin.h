// The commands that establish and keep the agent's standing with its server:
// the connection check, the plug-in (registration) and the certificate
// polling, with the handling of an unknown agent (register again) and of a
// rejected catalogue (reset the scanner cache, then register again).
#pragma once

#include <atomic>

#include "agent/common/utility/unix/linux/int64.h"

struct CommandRequest;
struct List;

// unknownAgentStatus: 0 normal; 4 a plug-in was pushed because the server
// did not know the agent.
inline constexpr int ZOR_UNKNOWN_AGENT_NORMAL = 0;
inline constexpr int ZOR_UNKNOWN_AGENT_PLUGIN_PUSHED = 4;
extern std::atomic<int> unknownAgentStatus;

// What the plug-in says about the agent.
inline constexpr const char* ZOR_PLUGIN_AGENT_VERSION = "7.2.2.27";
inline constexpr const char* ZOR_PLUGIN_OS_NAME = "Solaris_x86";

// The certificate drop directory under keyDir, and the ending of the key
// database files polled there.
inline constexpr const char* ZOR_CERT_DROP_DIR = "private/";
inline constexpr const char* ZOR_CERT_DROP_SUFFIX = "kdb";

// Row 0: pings the server when the connection is down or right after a
// start; 1.
int zorAgentCheckConnCommand(CommandRequest* request, void* argument);
// Row 1 and "-p": registers the agent. 2, 3, 6, 7, 12 or 0.
int zorAgentGetNodeCommand(CommandRequest* request, void* argument);
// Row 2: imports a client certificate dropped in keyDir/private/. 1 or 0.
int zorCertificatePollingCommand(CommandRequest* request, void* argument);

// The plug-in's property list, in the order it is sent; NULL when it cannot
// be built (the host name cannot be had). The caller frees it with
// deletePropList.
List* buildPluginProperties();

// unknownAgentStatus = 0; 1.
int zorAgentInitPolling();
// The server did not know the agent: register again 3 seconds from now,
// once until that registration ran.
void pluginUnknownAgent();
// A registration succeeded: agentState 1; a non-zero flag also deschedules
// Reset Cache.
void unknownAgentPlugged(int flag);
// The server rejected the catalogue: Reset Cache is pushed (once) and the
// agent registers again after it. reason is logged only.
void executeInvalidCatalogProcessing(ZorInt64 reason);
