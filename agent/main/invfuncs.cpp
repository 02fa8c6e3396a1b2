/*
 * Runs the inventory sequences: software and hardware scans, followed in the synchronous ones by
 * plug-in or upload steps. The scheduled software scan claims scanning, starts inv_thread and
 * returns, while the thread makes the pass and releases the flag. The synchronous variant makes
 * the same pass in the caller's thread and then uploads. Both routes share the flag, and whoever
 * claims it must see to it that it is cleared on every way out. The hardware sequences do not
 * touch it; they stop at the first failed step and return that step's code.
 */
#include "agent/main/invfuncs.h"

#include "agent/cache/prop_agent.h"
#include "agent/common/scan/scan_util.h"
#include "agent/common/system_info/system_scan.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/scope_guard.h"
#include "agent/common/utility/zor_thread.h"
#include "agent/main/commands.h"
#include "agent/main/daemon_handlers.h"
#include "agent/main/plugin.h"
#include "agent/main/upload_data.h"

std::atomic<int> scanning{0};
ZorThread* inv_thread = nullptr;

namespace {

// One software scan task and its bookkeeping: 1 the scan succeeded, 14 it
// was skipped or failed.
int softwareScan(int type, const char* success, const char* skipped, const char* failure) {
    const int rc = runUBEtask(type, 1);
    if (rc == ZOR_SCAN_TASK_DONE) {
        ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "%s", success);
        setAgentCacheIntValue(AGENT_CACHE_SW_SCAN_PERFORMED, 1);
        writeAllToAgentCache();
        return 1;
    }
    if (rc == ZOR_SCAN_TASK_NOTHING_HANDED) {
        ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "%s", skipped);
    } else {
        // failure is itself the format string, so it must hold exactly one %d for rc; success and
        // skipped go through "%s" and may hold any text.
        ZOR_ERROR(ZOR_COMP_INVENTORY, failure, rc);
    }
    return ZOR_INV_SW_SKIPPED;
}

// The software inventory's pass, local then remote; the caller owns scanning.
int scanInvPass() {
    int result = softwareScan(ZOR_SCAN_LOCAL_SW, "The software inventory scan was successful.",
                              "The software inventory scan has been skipped.",
                              "Error: inventory scan has failed with rc = %d ");
    ZorInt64 remote = 0;
    if (getAgentCacheIntValue(AGENT_CACHE_REMOTE_SW_SCANE_ENABLED, &remote) != 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "%s: Could not read %s from cache.", "scanInvFunction", "remoteSwScaneEnabled");
        return 0;
    }
    if (remote != 0) {
        // A successful remote scan leaves the local scan's result as it is.
        const int rc = softwareScan(ZOR_SCAN_REMOTE_SW, "The remote software inventory scan was successful.",
                                    "The remote software inventory scan has been skipped.",
                                    "Error: remote inventory scan has failed with rc = %d ");
        // Only a remote result other than 1 replaces the local one: local 1 with remote 14 gives
        // 14, and so does local 14 with remote 1.
        if (rc != 1) result = rc;
    }
    return result;
}

// The thread object's stop function has no result.
void stopInventoryThread() { zorScanInventoryCommandStop(); }

}  // namespace

int isInventoryRunning() { return scanning.load(); }

int doPlugin() {
    const int rc = zorAgentGetNodeCommand(nullptr, nullptr);
    if (rc == CMD_RESULT_DONE || rc == CMD_RESULT_DONE_ONCE) return 1;
    ZOR_ERROR(ZOR_COMP_INVENTORY, "Error %d occured while attempting to perform agent plugin.", rc);
    return 0;
}

int zorFullHwScanCoreFunction() {
    const int rc = runUBEtask(ZOR_SCAN_FULL_HW, 1);
    // Only ZOR_SCAN_TASK_FAILED counts as a failure here; softwareScan is stricter and needs
    // ZOR_SCAN_TASK_DONE.
    if (rc != ZOR_SCAN_TASK_FAILED) {
        ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "The full hardware scan was successful.");
        return 1;
    }
    ZOR_ERROR(ZOR_COMP_INVENTORY, "Error %d from execution of runUBEtask", rc);
    ZOR_ERROR(ZOR_COMP_INVENTORY, "The full hardware scan has failed.");
    return 0;
}

int zorSyncHwScanCommand(CommandRequest*, void*) {
    if (runUBEtask(ZOR_SCAN_HW, 1) == ZOR_SCAN_TASK_FAILED) {
        ZOR_ERROR(ZOR_COMP_INVENTORY, "The hardware scan has failed.");
        return ZOR_INV_HW_SCAN_FAILED;
    }
    if (doPlugin() == 0) return ZOR_INV_PLUGIN_FAILED;
    if (zorAgentUploadDataCommand(nullptr, nullptr) != CMD_RESULT_DONE) return ZOR_INV_HW_UPLOAD_FAILED;
    return 1;
}

int zorFullHwScanCommand(CommandRequest*, void*) {
    if (zorFullHwScanCoreFunction() == 0) {
        ZOR_ERROR(ZOR_COMP_INVENTORY, "The hardware scan has failed.");
        return ZOR_INV_HW_SCAN_FAILED;
    }
    if (doPlugin() == 0) return ZOR_INV_PLUGIN_FAILED;
    // Its results still carry only the agent's time: the renaming pass runs
    // first, or they would never be sent.
    if (uploadData(ZOR_SCAN_FULL_HW, uploadDir, 1) != 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "zorFullHwScanCommand - Uploading Full HW scan data failed!");
        return ZOR_INV_HW_UPLOAD_FAILED;
    }
    return 1;
}

int scanInvFunction() {
    scanning.store(1);
    // The guard clears the flag on every way out of the pass, an exception included. For the
    // synchronous command this means that another scan may start while its upload is still
    // running.
    const zor::ScopeGuard done([] { scanning.store(0); });
    return scanInvPass();
}

int zorScanInvFunctionSynchCommand(CommandRequest*, void*) {
    if (scanning.exchange(1) != 0) {
        ZOR_ERROR(ZOR_COMP_INVENTORY, "The software inventory is already being scanned.");
        return ZOR_INV_ALREADY_SCANNING;
    }
    const int reset = execResetUBEcache();
    if (reset != 0) {
        // scanInvFunction has not been entered yet, so its guard cannot release the flag; without
        // this store later scans would be refused as already running.
        scanning.store(0);
        ZOR_ERROR(ZOR_COMP_INVENTORY, "Error: reset UBE cache has failed with rc = %d ", reset);
        return ZOR_INV_RESET_CACHE_FAILED;
    }
    ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "Reset UBE cache was successful.");
    const int result = scanInvFunction();
    // The upload is tried whatever the scan gave, and its failure hides the scan's result: a scan
    // result of 14 with a failed upload returns 16.
    if (zorAgentUploadDataCommand(nullptr, nullptr) != CMD_RESULT_DONE) return ZOR_INV_UPLOAD_FAILED;
    return result;
}

int zorScanInventoryCommand(CommandRequest*, void*) {
    // The thread object is made once and reused by later commands. Creation comes before the flag
    // is claimed, so a failed creation has nothing to release.
    if (inv_thread == nullptr) {
        inv_thread = createZorThread(nullptr, zorScanInvFunctionAsynchCommand, stopInventoryThread, nullptr);
        if (inv_thread == nullptr) {
            ZOR_ERROR(ZOR_COMP_INVENTORY, "Inventory Scan Command - Error creating scan thread");
            return 0;
        }
    }
    // One step from "not scanning" to "scanning": of two callers at once,
    // only one starts a scan.
    if (scanning.exchange(1) != 0) {
        ZOR_ERROR(ZOR_COMP_INVENTORY, "Inventory Scan Command - Already scanning");
        return 0;
    }
    if (startZorThread(inv_thread) != 0) {
        ZOR_ERROR(ZOR_COMP_INVENTORY, "Inventory Scan Command - Cannot start new scan thread");
        scanning.store(0);
        return 0;
    }
    return 1;
}

int zorScanInvFunctionAsynchCommand() {
    // scanInvPass is called directly and not through scanInvFunction, whose guard would clear
    // scanning before the thread status is set. A new inventory command could then try to start a
    // thread that is not yet marked as stopped.
    const int result = scanInvPass();
    setZorThreadStatus(inv_thread, ZOR_THREAD_STOPPED);
    ZOR_TRACE_MID(ZOR_COMP_INVENTORY, "The inventory thread status has been set to stopped");
    // Only now may the next inventory command start the thread again.
    scanning.store(0);
    return result;
}

int zorScanInventoryCommandStop() {
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Inventory thread is being stopped");
    return 1;
}
