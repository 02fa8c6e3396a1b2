// The headers of the agent's layers that the start-up, the daemon's threads
// and the option table call by name, in one place. (Each layer stood here as
// a seam that did nothing until it was built; all are built now.)
#pragma once

#include "agent/common/scan/scan_util.h"
#include "agent/common/system_info/system_scan.h"
#include "agent/main/cert_import.h"
#include "agent/main/clone_cleanup.h"
#include "agent/main/cmds_queue.h"
#include "agent/main/commands.h"
#include "agent/main/comm_mgr.h"
#include "agent/main/daemon_handlers.h"
#include "agent/main/invfuncs.h"
#include "agent/main/local_handlers.h"
#include "agent/main/plugin.h"
#include "agent/main/service_start.h"

