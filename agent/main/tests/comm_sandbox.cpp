/*
 * Brings the agent's communication stack up inside the test process and takes it down again. The
 * order follows the dependencies: directories, then the server whose port goes into the written
 * configuration, then the loading of that configuration, then the services started on it. A step
 * that fails throws out of the constructor, so no test runs on a half-built arrangement. Much of
 * the state is process-wide, such as conf_file and the configuration variables, so only one object
 * may exist at a time.
 */
#include "comm_sandbox.h"

#include <cstring>
#include <stdexcept>

#include "agent/cache/prop_agent.h"
#include "agent/common/configuration/zor_conf.h"
#include "agent/common/localisation/localisation.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/zor_abs_time.h"
#include "agent_config.h"
#include "agent/main/comm_mgr.h"
#include "agent/main/commands.h"
#include "agent/main/taskmgr.h"

namespace scantest {

namespace {

// The terminator needs a byte as well: a 10-byte buffer takes at most 9 characters, and a longer
// text throws instead of being cut.
void copyText(char* to, size_t size, const std::string& from) {
    if (from.size() >= size) throw std::length_error("value too long: " + from);
    std::memcpy(to, from.c_str(), from.size() + 1);
}

}  // namespace

CommSandbox::CommSandbox(const CommSandboxOptions& options) : taskManager_(options.taskManager) {
    // Must come first, because store() and the paths below go through box_.
    box_ = std::make_unique<ScanSandbox>(options.scan);
    qamtest::StandinServerOptions serverOptions;
    serverOptions.store = store();
    serverOptions.scenario = options.scenario;
    server_ = std::make_unique<qamtest::StandinServer>(serverOptions);

    qamtest::AgentConfig config;
    config.serverPort = server_->plainPort();
    config.traceLevel = "MAX";
    config.commonDir = box_->root() / "/var/common";
    config.baseDir = baseDir;
    config.dataDir = baseDataDir;
    config.tempDir = tempDir;
    const std::string confPath = box_->etc() + "/qamagent.ini";
    qamtest::writeFile(confPath, qamtest::agentConfigText(config), 0600);
    copyText(conf_file, sizeof conf_file, confPath);

    zorLocalizationInit();
    if (zor_conf_init(tempDir) != ZOR_CONF_OK) throw std::runtime_error("zor_conf_init");
    const int loaded = loadConfFile(conf_file, 0, 3);
    if (loaded != ZOR_CONF_OK && loaded != ZOR_CONF_DEFAULTED) throw std::runtime_error("the configuration does not load");
    // Applied after the load, so these values replace what the file gave.
    for (const auto& [name, value] : options.keys)
        if (setConfigurationValue(keyFromString(name.c_str()), value.c_str()) != ZOR_CONF_OK)
            throw std::runtime_error("cannot set " + name);
    setAgentCacheIntValue(AGENT_CACHE_SERVICE_TIMEOUT, options.serviceTimeout);
    initZorAbsTime();
    if (taskManager_ && init_taskmgr() != 0) throw std::runtime_error("init_taskmgr");
    int polling = 0;
    if (initCommunication(&polling) != 0) throw std::runtime_error("initCommunication");
    if (zorAgentInitCommands() != 0) throw std::runtime_error("zorAgentInitCommands");
}

CommSandbox::~CommSandbox() {
    zorAgentCleanCommands();
    stopCommunication();
    closeCommunication();
    if (taskManager_) {
        // The flag is raised only around the stop and lowered again, because it outlives this
        // object and the next one shares it.
        set_stopping_agent(1);
        stop_taskmgr();
        close_taskmgr();
        set_stopping_agent(0);
    }
    deleteConfigurationVariables();
    zorLocalizationFree();
    conf_file[0] = '\0';
    // The server goes before the box, as its store directory lies under the box's root.
    server_.reset();
    box_.reset();
}

std::string gzipOf(const std::string& text) {
    qamtest::TempTree tree;
    const std::string plain = tree.write("result", text);
    // With -n the header holds no name or time, so equal texts give equal bytes; gzip replaces the
    // input with a ".gz" file.
    const qamtest::RunResult r = qamtest::run({"/bin/gzip", "-n", "-9", plain});
    if (r.exitCode != 0) throw std::runtime_error("gzip failed");
    return qamtest::readFile(plain + ".gz");
}

bool gzipWhole(const std::string& path) { return qamtest::run({"/bin/gzip", "-t", path}).exitCode == 0; }

}  // namespace scantest
