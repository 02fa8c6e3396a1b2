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

namespace {

// Runs step on each link in order and stops at the first that fails, which
// is logged as the command it stands for. 1 when every step succeeded, else 0.
template <class Step>
int forEachLink(Step step) {
    int rc = 1;
    int index = 0;
    for (; index < ZOR_SERVICE_LINKS; ++index) {
        const std::string link = zor::rootedPath(zorServiceLinks[index]);
        std::string command;
        if (!step(link, command)) {
            const int err = errno;
            ZOR_ERROR(ZOR_COMP_SYSTEM, "Error while executing command %s", command.c_str());
            ZOR_TRACE_MIN(ZOR_COMP_SYSTEM, "agt_service: %s failed - errno: %d", command.c_str(), err);
            rc = 0;
            break;
        }
    }
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "agt_service: return rc = %d on step %d", rc,
                  index < ZOR_SERVICE_LINKS ? index : ZOR_SERVICE_LINKS - 1);
    return rc;
}

}  // namespace

// The links are made and removed with the system calls themselves: the
// paths never pass through a shell.
int makeLinks() {
    const std::string script = zor::rootedPath(ZOR_SERVICE_SCRIPT);
    return forEachLink([&](const std::string& link, std::string& command) {
        struct stat st;
        if (::lstat(link.c_str(), &st) == 0) return true;  // anything there counts as the link
        command = "ln -s " + script + " " + link;
        return ::symlink(script.c_str(), link.c_str()) == 0;
    });
}

int removeLinks() {
    return forEachLink([](const std::string& link, std::string& command) {
        command = "rm -f " + link;
        return ::unlink(link.c_str()) == 0 || errno == ENOENT;
    });
}

void writeScriptInitInfo(std::string&) { ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "agt_service: just invoked."); }
