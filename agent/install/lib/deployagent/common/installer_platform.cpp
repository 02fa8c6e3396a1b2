// The deployment tool's platform hooks as they are on this platform, and
// the directory set-up of the older deployment.
#include <cstring>
#include <string>

#include "agent/install/lib/agent_dirs.h"
#include "agent/install/lib/deployagent/common/inst_text.h"
#include "agent/install/lib/deployagent/common/installer.h"

using zor::inst::copyText;

void initParameters() { std::memset(&inst_params, 0, sizeof inst_params); }

// This platform has no configuration file beside qamagent.ini.
int writeAdditionalConfFiles() { return 1; }

int setMoreParameters() { return 0; }

void setMoreAgentFilesTargets() {}

int setDirectories(const char* base) {
    const std::string dir = base != nullptr ? base : "";
    char cfg[1024] = "";
    retrieveCfgDir(cfg);
    copyText(confdir, INST_TEXT_SIZE, cfg);
    copyText(destdir, INST_TEXT_SIZE, dir);
    copyText(uninstdir, INST_TEXT_SIZE, dir);
    copyText(certdir, INST_TEXT_SIZE, dir + "keydb/");
    copyText(privatedir, INST_TEXT_SIZE, std::string(certdir) + "private/");
    copyText(vxldir, INST_TEXT_SIZE, dir + "utilities");
    setAgentFilesTargets();
    return 1;
}

const char* getAgentFilesPath() { return destdir; }
