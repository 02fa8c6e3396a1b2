/*
 * Asks the server whether a newer agent exists and, if so, downloads its signed files into the
 * temporary directory and launches the installer. zorAgentCheckForNewAgentCommand claims
 * selfUpdateRunning, sends the request and passes the reply to installNewAgent. That function
 * prepares the directory, writes the server's script, fetches the files and notes the installer's
 * identity right after its signed download, then compares it again just before the launch.
 * Failures go through failed, which raises ERR_SELF_UPDATE_FAILED; a launch or the answer that
 * there is no new agent clears it.
 */
#include "agent/main/selfupdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/cache/prop_agent.h"
#include "agent/common/configuration/zor_conf.h"
#include "agent/common/os_utils/os_utils_unix.h"
#include "agent/common/trace/logger.h"
#include "agent/common/trace/status.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/prop.h"
#include "agent/common/utility/scope_guard.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/common/utility/unix/linux/int64.h"
#include "agent/common/utility/zor_file.h"
#include "agent/main/agent_main.h"
#include "agent/main/comm_mgr.h"
#include "agent/main/commands.h"
#include "agent/net/http_comm.h"
#include "agent/net/scp_protocol.h"
#include "agent/net/service_bodies.h"

namespace {

// One self-update at a time: the scheduled row holds no task slot, so
// "-selfupdate" could otherwise run beside it in the same directory.
std::atomic<bool> selfUpdateRunning{false};

// What the installer was when its signature had been checked.
struct VerifiedFile {
    // Stays false until the installer has been downloaded and found to be a regular file; while it
    // is false, nothing is launched.
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
};

// Hands its argument back so that a caller can raise the error and return in one statement, with 0
// or with a more specific code such as CMD_RESULT_NO_CONNECTION.
int failed(int result) {
    setAgentErrors(ERR_SELF_UPDATE_FAILED);
    return result;
}

// A configuration value, cut to the buffer ("" when it has none).
void configValue(unsigned key, char* buf, size_t size) {
    // A failed read ends as an empty string even if the call left something in the buffer, so
    // callers need no check of their own.
    if (getConfigurationValue(key, buf, static_cast<int>(size)) != ZOR_CONF_OK) buf[0] = '\0';
}

uint32_t configPort(unsigned key) {
    char value[64];
    configValue(key, value, sizeof value);
    // A missing setting is an empty string and gives port 0. The number is cut to 16 bits: "9988"
    // stays 9988, while "65537" would become 1.
    return static_cast<uint16_t>(std::atoi(value));
}

// The configured server, its host and path kept whole up to 255 characters.
ServerEndpoint buildEndpoint() {
    // A local copy of the settings: installNewAgent later overwrites its uri with each file name,
    // and the configuration itself is not touched.
    ServerEndpoint e{};
    configValue(ZOR_CONF_SERVER, e.host, sizeof e.host);
    configValue(ZOR_CONF_PATH, e.uri, sizeof e.uri);
    e.port = configPort(ZOR_CONF_PORT);
    e.sslPort = configPort(ZOR_CONF_SECURE_PORT);
    e.sslAuthPort = configPort(ZOR_CONF_CLIENT_AUTH_SECURE_PORT);
    char level[64];
    configValue(ZOR_CONF_SECURITY_LEVEL, level, sizeof level);
    e.securityLevel = static_cast<char>(std::atoi(level));
    return e;
}

std::string milliseconds(int param) {
    ZorInt64 seconds = 0;
    getAgentCacheIntValue(param, &seconds);
    char text[ZOR_INT64_TEXT_SIZE];
    // The cache holds seconds and the request carries milliseconds, so 86400 is sent as 86400000.
    // A date that is not stored goes out as 0.
    zorInt64toA(text, seconds * 1000);
    return text;
}

// The request's properties in their order; null when memory runs out.
List* buildRequest(bool force) {
    List* request = nullptr;
    const std::string start = milliseconds(AGENT_CACHE_CERTIFICATE_START_DATE);
    const std::string end = milliseconds(AGENT_CACHE_CERTIFICATE_EXPIRATION_DATE);
    // The chain stops at the first append that fails, and the partly built list is then freed, so
    // the caller gets a complete request or null. forceUpdate is added last and only for a forced
    // update.
    if (addPropToList(&request, "agentVersion", ZOR_AGENT_VERSION) != 0 ||
        addPropToList(&request, "osName", ZOR_SELFUPDATE_OS_NAME) != 0 ||
        addPropToList(&request, "osArch", ZOR_SELFUPDATE_OS_ARCH) != 0 ||
        addPropToList(&request, "certStartDate", start.c_str()) != 0 ||
        addPropToList(&request, "certExpDate", end.c_str()) != 0 ||
        (force && addPropToList(&request, "forceUpdate", "1") != 0)) {
        deletePropList(request);
        return nullptr;
    }
    return request;
}

// A name the server gave that stays a file of the temporary directory.
bool isPlainName(const char* name) { return isPlainRemoteName(name) == 1; }

// The temporary directory: made when missing; it must be a directory (not a
// link) of the agent's user that nobody else can enter, since what the
// self-update leaves in it runs as that user.
bool prepareTempDir() {
    if (::mkdir(tempDir, 0700) != 0) {
        // Kept at once, because the trace and zor_mkdir calls below can change errno before it is
        // printed.
        const int error = errno;
        if (error == EEXIST) {
            ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "SelfUpdate - Directory %s exists (errno=%d)", tempDir, error);
        } else if (error != ENOENT || zor_mkdir(tempDir) != 0) {
            ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate - Error creating directory %s (errno=%d)", tempDir, error);
            return false;
        }
    }
    struct stat st {};
    // Also applied to a directory that already existed, whose owner and mode mkdir did not set.
    // Mode 0700 leaves 0 under the mask 077 and passes; 0750 leaves 050 and is refused.
    if (::lstat(tempDir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES,
                  "SelfUpdate - %s is not a directory of the agent's user closed to group and others", tempDir);
        return false;
    }
    return true;
}

bool writeScript(const SelfUpdateReply& reply) {
    // Built before the name is checked because the error message shows it; a name that fails the
    // check is never opened.
    const std::string path = std::string(tempDir) + "/" + reply.scriptName;
    if (!isPlainName(reply.scriptName)) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate - Error creating file '%s', errno = %d", path.c_str(), EINVAL);
        return false;
    }
    // O_NOFOLLOW makes the open fail when the last part of the path is a link. A script left by an
    // earlier update is emptied and rewritten; the mode 0700 applies when the file is newly
    // created.
    zor::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!fd) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate - Error creating file '%s', errno = %d", path.c_str(), errno);
        return false;
    }
    if (zor::writeFull(fd.get(), reply.scriptText, std::strlen(reply.scriptText)) != 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate - Error writing the %s file", path.c_str());
        return false;
    }
    // Closed by hand because close can report a write error that write itself did not. release
    // gives up ownership first, so that fd does not close the descriptor a second time.
    if (::close(fd.release()) != 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate - Error closing the %s file", path.c_str());
        return false;
    }
    return true;
}

// The installer's identity right after its check.
VerifiedFile identify(const std::string& path) {
    VerifiedFile v;
    struct stat st {};
    // A missing file, a link or anything else that is not a regular file leaves present false,
    // which both callers treat as no usable installer.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        v.present = true;
        v.device = st.st_dev;
        v.inode = st.st_ino;
        v.size = st.st_size;
    }
    return v;
}

// True while path is still the very file that was checked.
bool unchanged(const std::string& path, const VerifiedFile& v) {
    const VerifiedFile now = identify(path);
    // A file put in the installer's place by a rename has another inode and fails here. Changing
    // the mode alters none of the compared values, so the chmod before the launch does not disturb
    // the check.
    return now.present && now.device == v.device && now.inode == v.inode && now.size == v.size;
}

// Steps after the server named a new agent: 1 launched, 0 failure.
int installNewAgent(ServerEndpoint& endpoint, const SelfUpdateReply& reply) {
    ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "SelfUpdate - New agent present ... preparing to download and install");
    // The directory has to pass its checks before the script is written into it, and both come
    // before any download.
    if (!prepareTempDir() || !writeScript(reply)) return failed(0);

    const std::string installer = std::string(tempDir) + "/" + ZOR_SELFUPDATE_INSTALLER;
    // A command line that cut the installer's path would start whatever file
    // the shorter path names (the server's script, say) in place of the
    // verified installer.
    std::string commandLine;
    if (!zor_quoted_command(installer, reply.installArgs, ZOR_SELFUPDATE_COMMAND_SIZE, commandLine)) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate - the installer path %s does not fit its command line",
                  installer.c_str());
        return failed(0);
    }
    const char* command = commandLine.c_str();

    VerifiedFile verified;
    for (auto* name = static_cast<char*>(getNext(reply.files, nullptr)); name != nullptr;
         name = static_cast<char*>(getNext(reply.files, name))) {
        // The endpoint's configured path is replaced by the file name, so the same host and ports
        // serve each download.
        std::snprintf(endpoint.uri, sizeof endpoint.uri, "%s", name);
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "SelfUpdate - Download install file %s from %s", endpoint.uri, endpoint.host);
        char path[ZOR_DIR_SIZE];
        // Set afresh for every file, so that nothing a previous download left in the buffer
        // carries over.
        std::snprintf(path, sizeof path, "%s/", tempDir);
        if (zorGetSignedFile(&endpoint, path, static_cast<int>(sizeof path), ZOR_SIGNED_FROM_SERVER) != ZOR_COMM_OK) {
            ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate - Failed downloading file %s - Command failed.", endpoint.uri);
            // One failed download ends the update before anything is launched, even if the
            // installer itself has already arrived.
            return failed(0);
        }
        // Only the signed download of that very name may be run.
        if (std::strcmp(endpoint.uri, ZOR_SELFUPDATE_INSTALLER) == 0) verified = identify(installer);
    }
    // True when the server's list was empty or did not name the installer, or when the downloaded
    // file was not a regular one.
    if (!verified.present) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate - Error launching %s - Command failed.", command);
        return failed(0);
    }
    ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "SelfUpdate - Launching \"%s\" for new agent installation", command);
    // The result is only traced; a failed chmod does not by itself stop the launch.
    const int chmodResult = zor_chmod(installer.c_str(), 0700);
    ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "SelfUpdate - chmod on file %s; exit %d.", installer.c_str(), chmodResult);
    if (!unchanged(installer, verified)) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate - %s changed after its signature check", installer.c_str());
        ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate - Error launching %s - Command failed.", command);
        return failed(0);
    }
    // Any result but 1 counts as a failed launch. The installer runs detached, so success here
    // means that it was started, not that the installation has finished.
    if (zor_system(0, command, nullptr, ZOR_DETACH_PROCESS | ZOR_SPLIT_ARGS, nullptr) != 1) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate - Error launching %s - Command failed.", command);
        return failed(0);
    }
    unsetAgentErrors(ERR_SELF_UPDATE_FAILED);
    ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "SelfUpdate - command completed successfully");
    return CMD_RESULT_DONE;
}

}  // namespace

int zorAgentCheckForNewAgentCommand(CommandRequest*, void* argument) {
    // exchange sets the flag and returns its old value in one step, so of two callers arriving
    // together only one sees false. The other leaves before the guard below exists and so cannot
    // clear the flag of the running update. It raises no error either.
    if (selfUpdateRunning.exchange(true)) {
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "SelfUpdate - another self-update is running");
        return CMD_RESULT_RETRY;
    }
    zor::ScopeGuard done([] { selfUpdateRunning.store(false); });

    ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "Start of SelfUpdate");
    const char* word = static_cast<const char*>(argument);
    // Without an argument, or with any other word, the update is not forced.
    const bool force = word != nullptr && std::strcmp(word, ZOR_SELFUPDATE_FORCE) == 0;
    ServerEndpoint endpoint = buildEndpoint();
    List* request = buildRequest(force);
    if (request == nullptr) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate - Download failed");
        return failed(0);
    }
    SelfUpdateReply reply{};
    reply.files = createList(static_cast<int>(SELF_UPDATE_FILE_SIZE));
    // Runs when the function returns, after installNewAgent has finished reading the names in the
    // list. Being declared later than done, it runs first, so the list is gone before another
    // self-update can start.
    zor::ScopeGuard freeFiles([&reply] { deleteList(reply.files); });
    if (reply.files == nullptr) {
        deletePropList(request);
        ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate - Download failed");
        return failed(0);
    }
    ZorInt64 timeout = 0;
    getAgentCacheIntValue(AGENT_CACHE_SERVICE_TIMEOUT, &timeout);
    const int r = ctrlCommService(nullptr, SCP_SERVICE_SELF_UPDATE, &request, &reply, static_cast<int>(timeout));
    // Freed right after the call, since no answer handled below needs the request any more.
    deletePropList(request);
    switch (r) {
        case ZOR_COMM_OK:
            return installNewAgent(endpoint, reply);
        case AGENT_CODE_NO_NEW_AGENT:
            // Being up to date is a good outcome, so an error left by an earlier attempt is
            // cleared here as well.
            unsetAgentErrors(ERR_SELF_UPDATE_FAILED);
            ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "SelfUpdate - No new agent present");
            return CMD_RESULT_DONE_AGAIN;
        case ZOR_COMM_NO_CONNECTION:
            ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate - Connection error");
            // Has its own result code, unlike the failures that return 0, but still raises the
            // self-update error.
            return failed(CMD_RESULT_NO_CONNECTION);
        case AGENT_CODE_INVALID_AGENT:
            ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate - Agent not available for this os/arch ...");
            return failed(0);
        default:
            ZOR_ERROR(ZOR_COMP_SERVICES, "SelfUpdate - Download failed");
            return failed(0);
    }
}
