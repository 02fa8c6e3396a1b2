// The later layers' functions, succeeding without doing anything (see
// seams.h). Each layer deletes its own lines here when it lands.
#include "agent/main/seams.h"

#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/main/commands.h"
#include "agent/main/daemon_handlers.h"
#include "agent/main/unix/common/daemon.h"
#include "agent/net/toolkit/crypto_context.h"

// Command bodies: done at once.
int zorAgentDownloadParametersCommand(CommandRequest*, void*) { return 1; }
int zorSystemConfigurationUpdateCommand(CommandRequest*, void*) { return 1; }
int zorSystemFullHWScanCommand(CommandRequest*, void*) { return 1; }
int zorAgentResetCacheCommand(CommandRequest*, void*) { return 2; }
int zorSystemUseSnapshotCommand(CommandRequest*, void*) { return 1; }
int zorSystemUseReportCommand(CommandRequest*, void*) { return 1; }
int zorAgentCheckForNewAgentCommand(CommandRequest*, void*) { return 4; }
int zorAgentReadParametersCommand(CommandRequest*, void*) { return 1; }
int zorAgentPrepareUpload(CommandRequest*, void*) { return 1; }

// Service start with security: the child-process layer, the crypto context
// (the hardware scan digests its results through it; a toolkit directory
// without the crypto library is only traced for now), the scanner registry
// and the service, without the toolkit.
int startServiceCMD(int notify) {
    if (zor_system_init() != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "startServiceCMD : Failed the system initialization");
        return ZOR_START_FAILED;
    }
    if (initZorRSAContext(brelokDir, 0) != 0)
        ZOR_ERROR(ZOR_COMP_START_STOP, "startServiceCMD : Failed to initialize RSA context... ");
    if (initUBEinfo() == 1) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Failure initialzing UBE information");
        return 28;
    }
    const int result = serviceMain(notify);
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "startServiceCMD : service main returned with exit code: %d", result);
    disposeZorRSAContext();
    return result;
}

// Certificate import and security reload: nothing can be imported yet.
int impCert(const char*, const char*) { return -1; }
int reloadConfiguration() { return -1; }

// Option functions.
int SSLReload(char*, int) { return 0; }
int importCertificate(char*, int) { return 0; }
int innerImportCertificate(char*, int) { return 0; }
