// Migration of a previous agent's configuration file: the release whose
// rules the file satisfies is found by loading it in each load mode, newest
// first, and its settings then take the place of the response file's.
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/common/configuration/zor_conf.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/prop.h"
#include "agent/common/utility/unix/linux/int64.h"
#include "agent/install/lib/deployagent/common/inst_text.h"
#include "agent/install/lib/deployagent/common/installer.h"
#include "agent/install/lib/deployagent/common/utilities_install.h"
#include "agent/main/unix/common/base_dir.h"

char agentVersion[1024];
int64_t agentID;
char traceLevel[5];
int32_t traceSize;
int32_t traceFiles;
int32_t msglogSize;
int32_t msglogFiles;
char excludedDirs[4096];
char usrdt1[4096];
char usrdt2[4096];
char usrdt3[4096];
char assumeAutoFS[8];
int devisedAgentVersion;
char commonLogDir[INST_TEXT_SIZE];
MirrelFilterRow mirrelFilters[MIRREL_FILTER_ROWS];

using zor::inst::copyText;

namespace {

constexpr const char* kConfFileName = "qamagent.ini";
constexpr const char* kLogPropertiesName = "qamlog.properties";
constexpr const char* kAgentIdPlaceholder = "%AGENT_ID";
constexpr size_t kValueSize = 4096;

// The releases by load mode (index), as the trace names them.
constexpr const char* kReleaseOfMode[] = {"",    "2.2FP1 / 2.3", "7.1",       "7.2",     "7.2.1",
                                          "7.2.2", "7.2.2 LA1",  "7.2.2 IF2", "7.2.2.2", "7.2.2.21"};
constexpr int kNewestMode = 9;

// The component trace loggers, as the logging properties name them, and
// the description each gets by default.
struct ComponentFilter {
    const char* component;
    const char* description;
};
constexpr ComponentFilter kComponentFilters[] = {
    {"3RDPARTY", "logger for 3RDPARTY component"},
    {"NETWORK", "logger for NETWORK agent component"},
    {"SERVICES", "logger for SERVICES agent component"},
    {"START_STOP", "logger for START_STOP agent component"},
    {"CATALOG", "logger for CATALOG agent component"},
    {"LICENSE", "logger for LICENSE agent component"},
    {"INVENTORY", "logger for INVENTORY agent component"},
    {"SYSTEM", "logger for SYSTEM agent component"},
    {"CORE", "logger for CORE agent component"},
    {"MESSAGE", "logger for MESSAGE agent component"},
    {"AGENT_CLI", "logger for AGENT_CLI agent component"},
    {"INSTALL", "logger for INSTALL agent component"},
};
static_assert(std::size(kComponentFilters) * 3 == MIRREL_FILTER_ROWS);

// The defaults of mirrelFilters, in place before main runs.
[[maybe_unused]] const bool filtersReady = [] {
    int row = 0;
    for (const ComponentFilter& c : kComponentFilters) {
        const std::string prefix = std::string("agentLogger.agentTraceLogger.") + c.component + ".";
        const std::pair<const char*, const char*> props[] = {
            {"description", c.description}, {"isInherited", "true"}, {"level", "DEBUG_MAX"}};
        for (const auto& [property, value] : props) {
            copyText(mirrelFilters[row].key, sizeof mirrelFilters[row].key, prefix + property);
            copyText(mirrelFilters[row].value, sizeof mirrelFilters[row].value, value);
            mirrelFilters[row].set = 0;
            ++row;
        }
    }
    return true;
}();

// The loaded value of key, "" when it has none.
std::string oldValue(unsigned key) {
    char buffer[kValueSize];
    if (getConfigurationValue(key, buffer, sizeof buffer) != ZOR_CONF_OK) return "";
    return buffer;
}

bool present(unsigned key) {
    char buffer[2];
    return getConfigurationValue(key, buffer, sizeof buffer) != ZOR_CONF_ERR_NO_VALUE;
}

void traceTaken(unsigned key, const std::string& value) {
    char name[64] = "";
    getConfigurationKey(key, name, sizeof name);
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Setting %s to its old value %s", static_cast<const char*>(name), value.c_str());
}

// Takes the old text of key into field (size bytes, at most limit
// characters). A value with a control byte would break the line it is
// written on, so the current one stays.
void takeText(unsigned key, char* field, size_t size, size_t limit = kValueSize) {
    std::string value = oldValue(key).substr(0, limit);
    if (zor::inst::hasControlByte(value)) return;
    copyText(field, size, value);
    traceTaken(key, value);
}

// Takes the old number of key (atoi, 0 for a missing value). A port of 0
// is refused by the agent, so a port keeps its current value then.
void takeNumber(unsigned key, int32_t* field, bool port) {
    const std::string value = oldValue(key);
    const int number = std::atoi(value.c_str());
    if (port && (number < 1 || number > 65535)) return;
    *field = number;
    traceTaken(key, value);
}

void clearPrepared() {
    devisedAgentVersion = 0;
    agentVersion[0] = '\0';
    traceLevel[0] = '\0';
    excludedDirs[0] = '\0';
    usrdt1[0] = usrdt2[0] = usrdt3[0] = '\0';
    assumeAutoFS[0] = '\0';
}

// The first load mode, newest first, that accepts path: 1 to 9, 0 when
// there is no file, -1 when no mode accepts it.
int findLoadMode(const std::string& path) {
    for (int mode = kNewestMode; mode >= 1; --mode) {
        deleteConfigurationVariables();
        const int rc = loadConfFile(path.c_str(), 0, mode);
        if (rc == ZOR_CONF_OK) {
            ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Agent %s configuration file loaded successfully", kReleaseOfMode[mode]);
            return mode;
        }
        if (rc == ZOR_CONF_ERR_OPEN && mode == kNewestMode) return 0;
    }
    deleteConfigurationVariables();
    return -1;
}

// An id the agent never replaced: it becomes a new one, as a fresh
// installation makes (0 with security level 2). False when none can be made.
bool newAgentId() {
    agentID = createID(inst_params.securityLevel);
    if (agentID < 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Could not generate agentID.");
        return false;
    }
    return true;
}

bool takeOldValues(int mode) {
    InstallParams& p = inst_params;
    const std::string id = oldValue(ZOR_CONF_AGENTID);
    takeText(ZOR_CONF_AGENT_TEMP_DIR, p.agentTempDir, INST_TEXT_SIZE);
    takeNumber(ZOR_CONF_SECURITY_LEVEL, &p.securityLevel, false);
    if (strcasecmp(id.c_str(), kAgentIdPlaceholder) == 0) {
        if (!newAgentId()) return false;
    } else {
        agentID = aToZorInt64(id.c_str());
    }
    traceTaken(ZOR_CONF_AGENTID, id);
    if (mode == 1) {
        if (p.securityLevel == 2) takeNumber(ZOR_CONF_SECURE_PORT, &p.clientAuthSecurePort, true);
    } else {
        takeText(ZOR_CONF_ORGANIZATION, p.organization, INST_TEXT_SIZE);
        takeText(ZOR_CONF_PATH, p.uri, INST_TEXT_SIZE);
        takeNumber(ZOR_CONF_CLIENT_AUTH_SECURE_PORT, &p.clientAuthSecurePort, true);
    }
    takeText(mode <= 2 ? ZOR_CONF_DIVISION : ZOR_CONF_SCAN_GROUP, p.scanGroup, INST_TEXT_SIZE);
    takeText(ZOR_CONF_SERVER, p.server, INST_TEXT_SIZE);
    takeNumber(ZOR_CONF_PORT, &p.port, true);
    takeNumber(ZOR_CONF_SECURE_PORT, &p.securePort, true);
    takeText(ZOR_CONF_FIPS_ENABLED, p.fipsEnabled, INST_TEXT_SIZE);
    takeNumber(ZOR_CONF_PROXY_PORT, &p.proxyPort, true);
    takeText(ZOR_CONF_PROXY, p.proxyName, INST_TEXT_SIZE);
    takeText(ZOR_CONF_USE_PROXY, p.useProxy, INST_TEXT_SIZE);
    takeText(ZOR_CONF_TRACE_LEVEL, traceLevel, sizeof traceLevel, 4);
    takeNumber(ZOR_CONF_TRACE_SIZE, &traceSize, false);
    takeNumber(ZOR_CONF_TRACE_FILES, &traceFiles, false);
    takeNumber(ZOR_CONF_MSGLOG_SIZE, &msglogSize, false);
    takeNumber(ZOR_CONF_MSGLOG_FILES, &msglogFiles, false);
    takeText(ZOR_CONF_SCAN_EXCLUDE_DIRS, excludedDirs, sizeof excludedDirs);
    takeText(ZOR_CONF_USERDATA1, usrdt1, sizeof usrdt1);
    takeText(ZOR_CONF_USERDATA2, usrdt2, sizeof usrdt2);
    takeText(ZOR_CONF_USERDATA3, usrdt3, sizeof usrdt3);
    takeText(ZOR_CONF_ASSUME_AUTO_FS, assumeAutoFS, sizeof assumeAutoFS);
    // Releases without the key leave the response file's choice in place.
    if (present(ZOR_CONF_DSD_ENABLED)) takeText(ZOR_CONF_DSD_ENABLED, p.dsd, INST_TEXT_SIZE);
    return true;
}

}  // namespace

int loadOldConfigurationFile() {
    clearPrepared();
    const std::string path = std::string(confdir) + kConfFileName;
    zor_conf_use_division_key(true);
    char tempDefault[1024] = "";
    defaultTempDir(tempDefault, sizeof tempDefault);
    if (zor_conf_init(tempDefault) != ZOR_CONF_OK) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error occurs while initializing configuration");
        return -21;
    }
    const int mode = findLoadMode(path);
    if (mode < 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Old configuration file found but is either corrupted or from not supported release");
        return -6;
    }
    devisedAgentVersion = mode;
    copyText(agentVersion, sizeof agentVersion, INST_AGENT_VERSION);
    if (mode == 0) {
        if (!newAgentId()) return -3;
        copyText(traceLevel, sizeof traceLevel, "MIN");
        traceSize = 1000000;
        traceFiles = 10;
        msglogSize = 1000000;
        msglogFiles = 4;
        return 1;
    }
    const bool taken = takeOldValues(mode);
    deleteConfigurationVariables();
    return taken ? 1 : -3;
}

void loadOldLogFilters() {
    const std::string path = std::string(confdir) + kLogPropertiesName;
    List* list = nullptr;
    if (createPropList(path.c_str(), &list) != PROP_OK) return;
    for (MirrelFilterRow& row : mirrelFilters) {
        const char* value = getPropValueNoTrace(list, row.key);
        if (value == nullptr) continue;
        copyText(row.value, sizeof row.value, value);
        row.set = 1;
    }
    deletePropList(list);
}
