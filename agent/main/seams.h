// Functions of the agent's later layers that the start-up, the daemon's
// threads and the option table call by name. Until a layer is built its
// functions succeed doing nothing (seams.cpp); a layer that lands deletes
// its lines there (and here, for those declared nowhere else yet).
#pragma once

#include "agent/common/scan/scan_util.h"
#include "agent/common/system_info/system_scan.h"
#include "agent/main/clone_cleanup.h"
#include "agent/main/cmds_queue.h"
#include "agent/main/commands.h"
#include "agent/main/comm_mgr.h"
#include "agent/main/daemon_handlers.h"
#include "agent/main/invfuncs.h"
#include "agent/main/local_handlers.h"
#include "agent/main/plugin.h"

// ---- Service start with security ----

// The daemon's service with the toolkit, the crypto context and the scanner
// registry around it: the service's result (20 after a normal stop), or the
// start failure code 2, 28 or 58. notify 1: the start code goes to the
// starting process.
int startServiceCMD(int notify);

// ---- Certificate import and security reload ----

int importCertificate(char* parms, int count);       // "-impcert"
int innerImportCertificate(char* parms, int count);  // "-innerimpcert"
int SSLReload(char* parms, int count);               // "-sslreload", in the daemon
