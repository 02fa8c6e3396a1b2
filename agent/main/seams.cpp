// The later layers' functions, succeeding without doing anything (see
// seams.h). Each layer deletes its own lines here when it lands.
#include "agent/main/seams.h"

#include "agent/main/commands.h"
#include "agent/main/daemon_handlers.h"
#include "agent/main/invfuncs.h"
#include "agent/main/plugin.h"
#include "agent/main/upload_data.h"

// Command bodies: done at once.
int zorAgentCheckConnCommand(CommandRequest*, void*) { return 1; }
int zorAgentGetNodeCommand(CommandRequest*, void*) { return 1; }
int zorCertificatePollingCommand(CommandRequest*, void*) { return 1; }
int zorAgentDownloadParametersCommand(CommandRequest*, void*) { return 1; }
int zorScanInventoryCommand(CommandRequest*, void*) { return 1; }
int zorSystemConfigurationUpdateCommand(CommandRequest*, void*) { return 1; }
int zorSystemFullHWScanCommand(CommandRequest*, void*) { return 1; }
int zorAgentUploadDataCommand(CommandRequest*, void*) { return 1; }
int zorAgentResetCacheCommand(CommandRequest*, void*) { return 2; }
int zorSystemUseSnapshotCommand(CommandRequest*, void*) { return 1; }
int zorSystemUseReportCommand(CommandRequest*, void*) { return 1; }
int zorScanInvFunctionSynchCommand(CommandRequest*, void*) { return 1; }
int zorSyncHwScanCommand(CommandRequest*, void*) { return 1; }
int zorFullHwScanCommand(CommandRequest*, void*) { return 1; }
int zorAgentReadParametersCommand(CommandRequest*, void*) { return 1; }
int zorAgentPrepareUpload(CommandRequest*, void*) { return 1; }
int zorAgentInitPolling() { return 1; }
void pluginUnknownAgent() {}
ZorThread* inv_thread = nullptr;

// Scanner and scan tasks: no registry file named, scans hand nothing over.
int getUBEIni(char* buf, size_t size) {
    if (buf != nullptr && size > 0) buf[0] = '\0';
    return 0;
}
int runUBEtask(int, int) { return 4; }
int zorScanInventoryCommandStop() { return 1; }
