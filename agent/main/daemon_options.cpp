#include "agent/main/daemon_options.h"

#include <cstdio>
#include <mutex>

#include "agent/common/configuration/zor_conf.h"
#include "agent/common/trace/logger.h"
#include "agent/common/trace/logger_setup.h"
#include "agent/common/utility/directories.h"
#include "agent/main/agent_main.h"

namespace {

// "-reload" runs in the main thread, SIGHUP's reload in the listener: one at
// a time, since both rebuild conf_file and reapply the log settings.
std::mutex reloadLock;

struct LogSetting {
    unsigned key;
    void (*apply)(const char*);
};
// The settings a reload applies again; the numbers of files wait for a restart.
constexpr LogSetting kReloadedSettings[] = {
    {ZOR_CONF_TRACE_LEVEL, confTraceLevel},
    {ZOR_CONF_TRACE_SIZE, confTraceSize},
    {ZOR_CONF_MSGLOG_SIZE, confMsgLogSize},
};

}  // namespace

int reload_configuration_file(char*, int) {
    std::lock_guard<std::mutex> hold(reloadLock);
    const int n = std::snprintf(conf_file, ZOR_DIR_SIZE, "%s/%s", confDir, ZOR_AGENT_CONF_FILE);
    const int loaded =
        n >= 0 && static_cast<size_t>(n) < ZOR_DIR_SIZE ? loadConfFile(conf_file, 1, 3) : ZOR_CONF_ERR_OPEN;
    if (loaded != ZOR_CONF_OK && loaded != ZOR_CONF_DEFAULTED) {
        ZOR_ERROR(ZOR_COMP_CORE, "ERROR - reload_configuration_file: reloading the configuration file.");
        return 22;
    }
    for (const LogSetting& setting : kReloadedSettings) {
        char value[64];
        if (getConfigurationValue(setting.key, value, sizeof value) == ZOR_CONF_OK) setting.apply(value);
    }
    return loaded == ZOR_CONF_DEFAULTED ? 26 : 0;
}
