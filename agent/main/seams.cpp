// The later layers' functions, succeeding without doing anything (see
// seams.h). Each layer deletes its own lines here when it lands.
#include "agent/main/seams.h"

#include "agent/common/trace/logger.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/main/unix/common/daemon.h"

// Command scheduler: no commands thread work yet.
int zorAgentInitCommands() { return 0; }
int zorAgentCommandsFunction() { return -1; }
int zorAgentCleanCommands() { return 0; }

// Schedule queue.
int pushCommand(const CommandRequest*, time_t) { return 0; }
int dequeueCommand(ZorCommandFn, CommandRequest*) { return 0; }
void schedulePlugin(int) {}

// Communication manager.
int initCommunication(int* pollingNeeded) {
    if (pollingNeeded != nullptr) *pollingNeeded = 0;
    return 0;
}
int stopCommunication() { return 0; }
int closeCommunication() { return 0; }

// Command bodies.
int zorCertificatePollingCommand(CommandRequest*, void*) { return 1; }
int deleteCacheUploadFiles() { return 0; }
void deleteLogAndFfdcFiles() {}

// Scanner and scan tasks: no registry file named, scans hand nothing over.
int getUBEIni(char* buf, size_t size) {
    if (buf != nullptr && size > 0) buf[0] = '\0';
    return 0;
}
int runUBEtask(int, int) { return 4; }
int zorScanInventoryCommandStop() { return 1; }

// Service start with security: the child-process layer and the service,
// without the toolkit, the crypto context and the scanner registry.
int startServiceCMD(int notify) {
    if (zor_system_init() != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "startServiceCMD : Failed the system initialization");
        return ZOR_START_FAILED;
    }
    const int result = serviceMain(notify);
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "startServiceCMD : service main returned with exit code: %d", result);
    return result;
}

// Option functions.
int execPlugin(char*, int) { return 0; }
int scheduleInventory(char*, int) { return 0; }
int SSLReload(char*, int) { return 0; }
int execSyncSwScan(char*, int) { return 0; }
int execSyncHwScan(char*, int) { return 0; }
int getNewParameters(char*, int) { return 0; }
int readParametersFile(char*, int) { return 0; }
int prepareUpload(char*, int) { return 0; }
int dumpCmds(char*, int) { return 0; }
int setConfigValue(char*, int) { return 0; }
int execUbeSwScan(char*, int) { return 0; }
int execUbeFsScan(char*, int) { return 0; }
int execFullHwScan(char*, int) { return 0; }
int execSelfUpdate(char*, int) { return 0; }
int captureCoreData(char*, int) { return 0; }
int printVersion(char*, int) { return 0; }
int importCertificate(char*, int) { return 0; }
int execResetCache(char*, int) { return 0; }
int prepareAgentClone(char*, int) { return 0; }
int execCmds(char*, int) { return 0; }
int innerImportCertificate(char*, int) { return 0; }
