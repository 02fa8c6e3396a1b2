// The deployment tool's command line, start-up and shut-down, and the
// catalogue messages it shows.
#include "agent/install/qamconf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "agent/common/localisation/localisation.h"
#include "agent/common/trace/logger.h"
#include "agent/common/trace/logger_setup.h"
#include "agent/common/trace/qamagt.h"
#include "agent/common/trace/zcd.h"
#include "agent/common/utility/unix/common/agt_service_handler_cmn.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/install/lib/agent_dirs.h"
#include "agent/install/lib/deployagent/common/inst_text.h"
#include "agent/install/lib/deployagent/common/installer.h"
#include "pov_msg.h"
#include "pov_print.h"

namespace {

// Turns the command line into three fixed-size path buffers, brings process-wide services up and
// down, and fetches catalogue text for standard output. readNewAgentBaseDir copies, then resolves,
// then checks, so usableDirectories judges the resolved installation path and not the typed one.
// zorInit sets servicesUp as its last step and ZorShutDown clears it, so a second shut-down merely
// hands its code back. getNlsMsg fills a caller's buffer, and showNlsMsg prints from it.
constexpr int kMaxArguments = 3;
constexpr const char* kTraceName = "traceDeployagent";
bool servicesUp = false;

// Copies a directory argument with its trailing slash, cut so that both fit.
void copyDirectory(char* buffer, const char* text) {
    // The limit of 511 leaves at most 510 characters, so the slash goes no further than index 510
    // and the terminator no further than 511, the buffer's last byte.
    zor::inst::copyText(buffer, QAMCONF_PATH_SIZE - 1, text);
    const size_t len = std::strlen(buffer);
    // Empty text gets no slash: an empty data directory must stay recognisable as "not given".
    if (len > 0 && buffer[len - 1] != '/') {
        buffer[len] = '/';
        buffer[len + 1] = '\0';
    }
}

// The installation directory goes into the boot script and the data
// directory into the agent's configuration: neither may be relative, and
// neither may hold what a shell or a line-oriented file would read as
// something else.
bool usableDirectories(const char* installDir, const char* dataDir) {
    if (!zor::isServiceInstallDir(installDir)) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: install path %s is not an absolute path of letters, digits and \"/._+-\"",
                  installDir);
        return false;
    }
    // An empty data directory passes, because main then takes the installation directory for it.
    if (*dataDir != '\0' && (dataDir[0] != '/' || zor::inst::hasControlByte(dataDir))) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: data path %s is not an absolute path", dataDir);
        return false;
    }
    return true;
}

}  // namespace

int readNewAgentBaseDir(int argc, char** argv, char* installDir, char* dataDir, char* responseFile) {
    // Clearing comes before any return, so a rejected command line leaves three empty strings and
    // an omitted argument reads as empty.
    std::memset(installDir, 0, QAMCONF_PATH_SIZE);
    std::memset(dataDir, 0, QAMCONF_PATH_SIZE);
    std::memset(responseFile, 0, QAMCONF_PATH_SIZE);
    const int count = argc - 1;
    // The count is tested first: without arguments it is 0, and argv[1] is never handed to strcmp.
    // "--help" counts only as the first argument.
    if (count < 1 || count > kMaxArguments || std::strcmp(argv[1], "--help") == 0) return 0;
    copyDirectory(installDir, argv[1]);
    if (count >= 2) copyDirectory(dataDir, argv[2]);
    if (count == 3) {
        zor::inst::copyText(responseFile, QAMCONF_PATH_SIZE, argv[3]);
        struct stat st {};
        if (::stat(responseFile, &st) != 0) {
            ZOR_ERROR(ZOR_COMP_INSTALL, "Error: response file %s does not exist", static_cast<const char*>(responseFile));
            return 0;
        }
    }
    if (*installDir != '\0') {
        // resolvePath works on a copy, so when it fails installDir keeps the path as typed.
        char resolved[QAMCONF_PATH_SIZE];
        std::memcpy(resolved, installDir, QAMCONF_PATH_SIZE);
        if (resolvePath(resolved) == 0) std::memcpy(installDir, resolved, QAMCONF_PATH_SIZE);
    }
    return usableDirectories(installDir, dataDir) ? 1 : 0;
}

int initLogging() {
    if (ZelvanCommonDir(commonLogDir) != ZCD_OK) return 1;
    if (loggerConfiguration(nullptr, ZOR_LOG_MODE_INSTALL) != 0) return 1;
    setZelvanCommonDir(commonLogDir, kTraceName, nullptr, nullptr, ZOR_LOG_MODE_INSTALL);
    confTraceLevel("MAX");
    confTraceSize("100000");
    confTraceNumber("3", 0);
    return 0;
}

void zorInit() {
    zor_system_init();
    initParameters();
    zorLocalizationInit();
    // The result is dropped on purpose: main checks consoleLogger and can print the usage without
    // it.
    initLogging();
    servicesUp = true;
}

int ZorShutDown(int code) {
    // Every way out of the run comes here; the services go down once.
    if (servicesUp) {
        servicesUp = false;
        zor_system_shutdown();
        zorLocalizationFree();
        // The logger goes last, so it is still up while the other two services shut down.
        shutDownLogger();
    }
    return code;
}

void getNlsMsg(int row, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    std::memset(buffer, 0, size);
    pov_cat_t catalogue = pov_catopen(qamagt[0], 0, nullptr);
    const char* text = zorMessageText(catalogue, row);
    zor::inst::copyText(buffer, size, text != nullptr ? text : "");
    if (catalogue != nullptr) pov_catclose_fully(catalogue);
}

void showNlsMsg(int row) {
    char message[QAMCONF_MSG_SIZE];
    getNlsMsg(row, message, sizeof message);
    // The text is passed as an argument to "%s", so a percent sign in a message is printed and not
    // read as a format.
    pov_printf(default_codeset, nullptr, "%s", message);
    std::fflush(stdout);
}

// This is the real user id, so a set-user-id start by an ordinary user does not count as root.
bool isUserAdmin() { return ::getuid() == 0; }

const char* rcToString(int code, char* buffer) {
    static constexpr struct {
        int code;
        const char* name;
    } kNames[] = {{2, "SERVER"},         {3, "PORT"},          {4, "SECUREPORT"},           {6, "ORGANIZATIONKEY"},
                  {7, "USEPROXY"},       {9, "PROXYPORT"},     {10, "SECURITYLEVEL"},       {11, "FIPSENABLED"},
                  {12, "MAXCACHESIZE"},  {27, "CLIENTAUTHSECUREPORT"}, {28, "DSD"},         {29, "MACHINE_TYPE"},
                  {-1, "ALL KEYS"}};
    const char* name = "UNKNOW";
    for (const auto& n : kNames)
        if (n.code == code) name = n.name;
    // The longest name, CLIENTAUTHSECUREPORT, takes 21 bytes with its terminator and fits the
    // caller's 32. A code missing from the table, such as 5, gives "UNKNOW".
    std::strcpy(buffer, name);
    return buffer;
}
