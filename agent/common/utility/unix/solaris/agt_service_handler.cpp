#include "agent/common/utility/unix/solaris/agt_service_handler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/root_path.h"
#include "agent/common/utility/unix/common/agt_service_handler_cmn.h"

const char* const zorServiceLinks[ZOR_SERVICE_LINKS] = {
    "/etc/rc0.d/K01qam",
    "/etc/rc1.d/K01qam",
    "/etc/rc2.d/S01qam",
};

int enableService() {
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "agt_service: just invoked.");
    return makeLinks();
}

int disableService() {
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "agt_service: just invoked.");
    return removeLinks();
}

// The links are made and removed with the system calls themselves: the
// paths never pass through a shell. Failures name the command they stand for.
int makeLinks() {
    const std::string script = zor::rootedPath(ZOR_SERVICE_SCRIPT);
    int rc = 1;
    int step = 0;
    for (; step < ZOR_SERVICE_LINKS; ++step) {
        const std::string link = zor::rootedPath(zorServiceLinks[step]);
        struct stat st;
        if (::lstat(link.c_str(), &st) == 0) continue;
        if (::symlink(script.c_str(), link.c_str()) != 0) {
            const int err = errno;
            const std::string command = "ln -s " + script + " " + link;
            ZOR_ERROR(ZOR_COMP_SYSTEM, "Error while executing command %s", command.c_str());
            ZOR_TRACE_MIN(ZOR_COMP_SYSTEM, "makeLinks: symlink failed - errno: %d", err);
            rc = 0;
            break;
        }
    }
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "agt_service: return rc = %d on step %d", rc,
                  step < ZOR_SERVICE_LINKS ? step : ZOR_SERVICE_LINKS - 1);
    return rc;
}

int removeLinks() {
    int rc = 1;
    int step = 0;
    for (; step < ZOR_SERVICE_LINKS; ++step) {
        const std::string link = zor::rootedPath(zorServiceLinks[step]);
        if (::unlink(link.c_str()) != 0 && errno != ENOENT) {
            const int err = errno;
            const std::string command = "rm -f " + link;
            ZOR_ERROR(ZOR_COMP_SYSTEM, "Error while executing command %s", command.c_str());
            ZOR_TRACE_MIN(ZOR_COMP_SYSTEM, "removeLinks: unlink failed - errno: %d", err);
            rc = 0;
            break;
        }
    }
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "agt_service: return rc = %d on step %d", rc,
                  step < ZOR_SERVICE_LINKS ? step : ZOR_SERVICE_LINKS - 1);
    return rc;
}

void writeScriptInitInfo(std::string&) { ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "agt_service: just invoked."); }
