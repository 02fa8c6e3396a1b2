/*
 * Sets up the agent's link to the server from the configuration, then carries service calls and
 * downloads over it. initCommunication has to succeed first: it creates services_lock, which
 * exchanges and downloads take for reading and changeCommSettings takes for writing.
 * ctrlCommService gives the lock back before it acts on the server's answer. A signed download is
 * stored under a temporary name, checked, and then renamed into place; names that passed a
 * signature check are remembered in this process and closed to unsigned certificates. At shutdown
 * stopCommunication comes before closeCommunication, which frees the lock.
 */
#include "agent/main/comm_mgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "agent/cache/prop_agent.h"
#include "agent/common/configuration/zor_conf.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/socket_if.h"
#include "agent/common/utility/unix/linux/int64.h"
#include "agent/common/utility/unix/linux/rwl.h"
#include "agent/common/utility/zor_file.h"
#include "agent/main/daemon_handlers.h"
#include "agent/main/plugin.h"
#include "agent/main/selfupdate.h"
#include "agent/net/http_comm.h"
#include "agent/net/scp_protocol.h"
#include "agent/net/service_bodies.h"
#include "agent/net/toolkit/cert_check.h"
#include "agent/net/toolkit/signature.h"

struct List;

// Null until initCommunication has created the lock, and null again after closeCommunication or a
// failed set-up, so it must not be locked outside that span.
Rwl* services_lock = nullptr;

namespace {

// Names of the files whose signature was verified, so that no unsigned
// certificate later takes the name of one of them.
std::mutex verifiedLock;
// Guarded by verifiedLock and kept in memory only: a restarted agent begins with an empty list.
std::vector<std::string> verifiedNames;

// A name already present is not added again, so repeated downloads of the same file do not make
// the list grow.
void noteVerified(const std::string& name) {
    std::lock_guard<std::mutex> hold(verifiedLock);
    for (const std::string& n : verifiedNames)
        if (n == name) return;
    verifiedNames.push_back(name);
}

// Returns a copy, so the certificate check that uses the names runs without holding verifiedLock.
// The installer's name is added here and not in verifiedNames, which reserves it even before a
// first signed download.
std::vector<std::string> signedNames() {
    std::lock_guard<std::mutex> hold(verifiedLock);
    std::vector<std::string> names = verifiedNames;
    names.emplace_back(ZOR_SELFUPDATE_INSTALLER);  // the self-update runs it: never unsigned
    return names;
}

// A configuration value into buf (size bytes), "" when it has none.
void confValue(unsigned key, char* buf, int size) {
    // A failed lookup may leave buf unset, so it is ended at its first byte; callers can then use
    // it as a string without checking a result.
    if (getConfigurationValue(key, buf, size) != ZOR_CONF_OK) buf[0] = '\0';
}

// A missing or non-numeric value becomes 0 through atoi, and initCommunication treats 0 as "no
// such port". The text "8080" gives 8080.
uint16_t confPort(unsigned key) {
    char text[64];
    confValue(key, text, sizeof text);
    return static_cast<uint16_t>(std::atoi(text));
}

// The settings of communication control from the configuration.
void fillSettings(HttpCommSettings& s) {
    // Zeroed first, so bytes and members that are not filled below hold 0 instead of stack
    // content.
    std::memset(&s, 0, sizeof s);
    confValue(ZOR_CONF_AGENTID, s.agentId, sizeof s.agentId);
    char text[64];
    confValue(ZOR_CONF_SECURITY_LEVEL, text, sizeof text);
    // A missing security level reads as "" and so becomes level 0.
    s.securityLevel = static_cast<signed char>(std::atoi(text));
    confValue(ZOR_CONF_ORGANIZATION, s.organization, 256);
    confValue(ZOR_CONF_SERVER, s.host, sizeof s.host);
    confValue(ZOR_CONF_PATH, s.uri, sizeof s.uri);
    s.port = confPort(ZOR_CONF_PORT);
    s.sslPort = confPort(ZOR_CONF_SECURE_PORT);
    s.sslAuthPort = confPort(ZOR_CONF_CLIENT_AUTH_SECURE_PORT);
    s.useProxy = static_cast<int16_t>(agentUseProxy());
    confValue(ZOR_CONF_PROXY, s.proxyHost, sizeof s.proxyHost);
    s.proxyPort = confPort(ZOR_CONF_PROXY_PORT);
}

// The attachments of a service: what its request carries as files.
List* attachmentsOf(int serviceId, void* request) {
    if (request == nullptr) return nullptr;
    switch (serviceId) {
        case SCP_SERVICE_UPLOAD_DATA:
            return static_cast<List*>(request);
        case SCP_SERVICE_UPLOAD_HW_SCAN:
            return static_cast<HwScanUpload*>(request)->files;
        case SCP_SERVICE_UPLOAD_REMOTE_INVENTORY:
            return *static_cast<List**>(request);
        default:
            return nullptr;
    }
}

// The outcome texts of a hardware rescan the server asked for.
const char* rescanOutcome(int result) {
    switch (result) {
        case 0:
            return "HW_RESET: Synchronous HW scan performed and uploaded successfully.";
        case 25:
            return "HW_RESET: Synchronous HW scan failed! Cannot run HW scan right now!";
        case 48:
            return "HW_RESET: HW scan failed!";
        case 49:
        case 50:
            return "HW_RESET: HW scan was successfull but upload failed!";
        case 62:
            return "HW_RESET: HW scan was successfull but results were not uploaded since inventory scan was running";
        case 63:
            return "HW_RESET: Hardware scan command is currently pending(plugin, upload_vm_hierarchies, "
                   "upload_measures), cannot run another one in the same time.";
        default:
            return "HW_RESET: Unknown error occured!";
    }
}

// dir joined with name.
std::string joinDir(const char* dir, const std::string& name) {
    std::string path = dir != nullptr ? dir : "";
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name;
}

// A name for a download in progress beside its target, which no other
// download of this process uses at the same time.
std::string partName(const char* dir, const std::string& name, const char* suffix) {
    // Atomic because downloads may run side by side. With pid 42, the first download of "a.bin"
    // into "/opt/a" uses "/opt/a/.a.bin.42.1.part" and the next one gets number 2. The pid keeps
    // other running processes apart, and sharing the target's directory spares the final rename a
    // move between directories.
    static std::atomic<unsigned> counter{0};
    return joinDir(dir, "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + suffix);
}

void removeQuietly(const std::string& path) {
    // A file that does not exist is no error here: clean-up also runs after downloads that failed
    // before they created anything.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        ZOR_ERROR(ZOR_COMP_NETWORK, "zorGetSignedFile - cannot remove %s (errno %d)", path.c_str(), errno);
}

// Downloads the remote file into exactly path. 0, or 2.
int fetchTo(const ServerEndpoint* endpoint, const std::string& remote, const std::string& path) {
    // Works on a copy of the endpoint, so the server details stay the same while the remote name
    // changes and the caller's endpoint is left alone.
    ServerEndpoint ep = *endpoint;
    // Using >= leaves room for the terminating NUL, which the copy below includes through size() +
    // 1.
    if (remote.size() >= sizeof ep.uri) return ZOR_COMM_FAILURE;
    std::memcpy(ep.uri, remote.c_str(), remote.size() + 1);
    // zorGetFile takes a writable buffer, so the path is copied into one with its own NUL.
    // appendName is 0, so the path already names the file.
    std::vector<char> target(path.begin(), path.end());
    target.push_back('\0');
    const int rc = zorGetFile(&ep, target.data(), static_cast<int>(target.size()), 0);
    // A missing connection (1) is folded into 2 here, so callers of the signed download cannot
    // tell the two apart.
    return rc == ZOR_COMM_OK ? ZOR_COMM_OK : ZOR_COMM_FAILURE;
}

// An unsigned file may replace only what it could have been itself: an
// existing file that is one certificate (or nothing at all).
bool mayReplaceUnsigned(const std::string& target) {
    // O_NOFOLLOW makes a symbolic link at the target fail to open with an error other than ENOENT,
    // so the answer is then no. Only a target that does not exist may be created freely.
    zor::UniqueFd fd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno == ENOENT;
    struct stat st {};
    // Checks the opened descriptor and not the path, so the size and type belong to the very file
    // that is read below. Directories, devices and files above the certificate limit are refused.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > ZOR_UNSIGNED_CERT_MAX)
        return false;
    std::string text;
    if (zor::readToEnd(fd.get(), text, ZOR_UNSIGNED_CERT_MAX) != 0) return false;
    return isCertificateText(text.data(), text.size()) == 1;
}

// The leading 'S' marks the request and is not part of the file's name: "Sca.pem" downloads
// "ca.pem" and stores it as "ca.pem". The caller has checked that the rest is a plain name.
// Content is checked before the target is looked at, and the part file is removed on each failure.
int fetchCertificate(const ServerEndpoint* endpoint, const char* dir) {
    const std::string remote = endpoint->uri;
    const std::string name = remote.substr(1);
    const std::string target = joinDir(dir, name);
    const std::string part = partName(dir, name, ".part");
    if (fetchTo(endpoint, name, part) != ZOR_COMM_OK) {
        removeQuietly(part);
        return ZOR_COMM_FAILURE;
    }
    const std::vector<std::string> names = signedNames();
    // Holds pointers into the strings of names, which must therefore stay unchanged and alive
    // until the check has returned.
    std::vector<const char*> list;
    for (const std::string& n : names) list.push_back(n.c_str());
    // The full request name, with its 'S', is passed on together with the reserved names, so a
    // certificate cannot take the name of a file that needs a signature.
    if (checkUnsignedCertificate(remote.c_str(), part.c_str(), list.data(), list.size()) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "zorGetSignedFile - %s is not a certificate that may come without a signature",
                  remote.c_str());
        removeQuietly(part);
        return ZOR_COMM_FAILURE;
    }
    if (!mayReplaceUnsigned(target)) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "zorGetSignedFile - the unsigned file %s would replace %s", remote.c_str(),
                  target.c_str());
        removeQuietly(part);
        return ZOR_COMM_FAILURE;
    }
    // The last step, so a failed check leaves an existing target as it was.
    if (zor_frename(part.c_str(), target.c_str()) != 0) {
        removeQuietly(part);
        return ZOR_COMM_FAILURE;
    }
    ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "zorGetSignedFile - Certificate file: no signature file needed.");
    return ZOR_COMM_OK;
}

// Fetches the file, then its signature, verifies the pair and only then gives the file its real
// name. The signature is not kept.
int fetchSigned(const ServerEndpoint* endpoint, const char* dir) {
    const std::string name = endpoint->uri;
    const std::string signatureName = name + ZOR_SIGNATURE_SUFFIX;
    // The limit applies to the longer of the two names, so it is checked once, before anything is
    // downloaded.
    if (signatureName.size() > 255) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "zorGetSignedFile - signature name of %s too long", name.c_str());
        return ZOR_COMM_FAILURE;
    }
    const std::string part = partName(dir, name, ".part");
    const std::string signature = partName(dir, name, ".sign2.part");
    // Removes both temporary files from whichever step failed; the one that was not downloaded yet
    // is simply not found.
    const auto fail = [&] {
        removeQuietly(part);
        removeQuietly(signature);
        return ZOR_COMM_FAILURE;
    };
    if (fetchTo(endpoint, name, part) != ZOR_COMM_OK) return fail();
    if (fetchTo(endpoint, signatureName, signature) != ZOR_COMM_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "zorGetSignedFile - cannot download the signature file %s", signatureName.c_str());
        return fail();
    }
    if (verifySignedFile(part.c_str(), signature.c_str()) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "zorGetSignedFile - the signature of %s does not verify", name.c_str());
        return fail();
    }
    const std::string target = joinDir(dir, name);
    if (zor_frename(part.c_str(), target.c_str()) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "zorGetSignedFile - cannot store %s", target.c_str());
        return fail();
    }
    removeQuietly(signature);
    // Noted only after the rename worked, so the list names files that were both verified and
    // stored.
    noteVerified(name);
    ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "zorGetSignedFile - %s downloaded and its signature verified", name.c_str());
    return ZOR_COMM_OK;
}

}  // namespace

// The guard that keeps a name from the server inside its directory: '/' is not in the accepted
// set, so "../x" and "a/b" are refused, while "agent-1.2.bin" passes. The character ranges are
// spelled out, so the locale has no influence.
int isPlainRemoteName(const char* name) {
    if (name == nullptr || name[0] == '\0') return 0;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return 0;
    for (const char* p = name; *p != '\0'; ++p) {
        const char c = *p;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return 0;
    }
    return 1;
}

// Builds up in the order sockets, settings, lock, HTTP layer, and each failure undoes the steps
// that had already succeeded. Success also stores the certificate dates and the agent id that the
// set-up reported.
int initCommunication(int* pollingNeeded) {
    if (initSocketIF() != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error - Init communication unable to init socket IF");
        return ZOR_COMM_FAILURE;
    }
    HttpCommSettings settings;
    fillSettings(settings);
    // One of the plain and SSL ports may be 0, but the client-authentication port may not. Ports
    // 0, 443 and 9443 are accepted; 80, 443 and 0 are refused.
    if ((settings.port == 0 && settings.sslPort == 0) || settings.sslAuthPort == 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Bad server port values");
        closeSocketIF();
        return ZOR_COMM_FAILURE;
    }
    if (initRwl(&services_lock) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error - Init communication unable to create the services lock");
        closeSocketIF();
        return ZOR_COMM_FAILURE;
    }
    CommInitResult result;
    std::memset(&result, 0, sizeof result);
    if (initHttpCommunication(&settings, &result) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error - Init communication failed");
        // The pointer is cleared as well, so a later closeCommunication does not free the lock a
        // second time.
        freeRwl(services_lock);
        services_lock = nullptr;
        closeSocketIF();
        return ZOR_COMM_FAILURE;
    }
    if (pollingNeeded != nullptr) *pollingNeeded = result.pollingNeeded;
    setAgentCacheIntValue(AGENT_CACHE_CERTIFICATE_START_DATE, result.caCertStart);
    setAgentCacheIntValue(AGENT_CACHE_CERTIFICATE_EXPIRATION_DATE, result.caCertEnd);
    writeAllToAgentCache();
    // A 64-bit number needs at most 20 characters with its sign, plus the NUL, so 32 is enough.
    char id[32];
    zorInt64toA(id, result.agentId);
    // The comparison is between texts, so the configuration is written only when the id differs,
    // for example on a first start without one.
    if (std::strcmp(id, settings.agentId) != 0) {
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "Init communication - agent id %s stored in the configuration", id);
        setConfigurationValue(ZOR_CONF_AGENTID, id);
    }
    return ZOR_COMM_OK;
}

int ctrlCommService(const ServerEndpoint* endpoint, int serviceId, void* request, void* reply, int timeout) {
    if (readLock(services_lock) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ctrlCommService - readLock unsuccessfull");
        return ZOR_COMM_FAILURE;
    }
    // For a ping the request points to an int, and 0 there means that no ping is wanted. A null
    // request does not skip the ping.
    if (serviceId == SCP_SERVICE_PING && request != nullptr && *static_cast<int*>(request) == 0) {
        ZOR_TRACE_MID(ZOR_COMP_NETWORK, "Ping not needed...");
        if (releaseLock(services_lock) != 0) return ZOR_COMM_FAILURE;
        return ZOR_COMM_PING_NOT_NEEDED;
    }
    // The timeout travels as 16 bits, so callers need to keep it between 0 and 65535.
    const int r = ctrlHttpCommService(endpoint, serviceId, request, attachmentsOf(serviceId, request), reply,
                                      static_cast<uint16_t>(timeout));
    // Released before the answer is handled: a new plug-in or a hardware scan can take long, and
    // changeCommSettings would have to wait for this reader.
    if (releaseLock(services_lock) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ctrlCommService - releaseLock unsuccessfull");
        return ZOR_COMM_FAILURE;
    }
    switch (r) {
        case AGENT_CODE_SUCCESS:
            return ZOR_COMM_OK;
        case AGENT_CODE_TIME_SYNCHRONISED:
            return ZOR_COMM_TIME_SYNCHRONISED;
        case AGENT_CODE_UNKNOWN_AGENT:
            // The cached state is cleared before the new plug-in is arranged, so the agent does
            // not go on as a known one.
            setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0);
            pluginUnknownAgent();
            return ZOR_COMM_UNKNOWN_AGENT;
        case AGENT_CODE_HW_RESCAN: {
            // The exchange itself succeeded, so the caller gets 0 whatever the scan gives; the
            // scan's outcome goes to the trace only.
            const int rescan = execSyncHwScan(nullptr, 0);
            ZOR_TRACE_MIN(ZOR_COMP_CORE, "%s", rescanOutcome(rescan));
            return ZOR_COMM_OK;
        }
        default:
            // Other codes reach the caller unchanged, so commands can react to communication
            // control's own answers, such as an invalid catalog.
            return r;
    }
}

int changeCommSettings(const HttpCommSettings* settings) {
    // Waits until the running exchanges have released their read locks, so no exchange sees
    // half-changed settings.
    if (writeLock(services_lock) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "changeCommSettings - writeLock unsuccessfull");
        return ZOR_COMM_FAILURE;
    }
    const int rc = changeHttpCommSettings(settings);
    if (releaseLock(services_lock) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "changeCommSettings - releaseLock unsuccessfull");
        return ZOR_COMM_FAILURE;
    }
    return rc;
}

int zorGetFile(const ServerEndpoint* endpoint, char* path, int size, int appendName) {
    // With appendName the remote name becomes a local file name.
    const char* remote = endpoint != nullptr ? endpoint->uri : (appendName != 0 ? default_server.uri : nullptr);
    if (remote != nullptr && isPlainRemoteName(remote) == 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "zorGetFile - the remote name %s is not a plain file name", remote);
        return ZOR_COMM_FAILURE;
    }
    if (readLock(services_lock) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "zorGetFile - readLock unsuccessfull");
        return ZOR_COMM_FAILURE;
    }
    const int rc = zorGetFileFromServer(endpoint, path, size, appendName);
    if (releaseLock(services_lock) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "zorGetFile - releaseLock unsuccessfull");
        return ZOR_COMM_FAILURE;
    }
    return rc;
}

int zorGetSignedFileFromServer(const ServerEndpoint* endpoint, char* path, int size) {
    if (endpoint == nullptr || path == nullptr || size <= 0 || isPlainRemoteName(endpoint->uri) == 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "zorGetSignedFile - the remote name %s is not a plain file name",
                  endpoint != nullptr ? endpoint->uri : "(none)");
        return ZOR_COMM_FAILURE;
    }
    // The file and its signature arrive under names of their own and take
    // the file's name only once verified: nothing unchecked is ever left
    // under a name the self-update could run.
    const std::string dir(path, strnlen(path, static_cast<size_t>(size)));
    // The first letter alone chooses the route: an uppercase 'S' means a certificate without a
    // signature, any other name needs one.
    if (endpoint->uri[0] == 'S') {
        // The whole name passing is not enough, because the 'S' is cut off: "S.." is a plain name
        // but leaves "..", and "S" leaves an empty name.
        if (isPlainRemoteName(endpoint->uri + 1) == 0) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "zorGetSignedFile - the certificate name %s is not a plain file name",
                      endpoint->uri);
            return ZOR_COMM_FAILURE;
        }
        return fetchCertificate(endpoint, dir.c_str());
    }
    return fetchSigned(endpoint, dir.c_str());
}

// The size parameter is unnamed because path is only read here, as the target directory.
int zorMoveFile(const ServerEndpoint* endpoint, char* path, int) {
    if (endpoint == nullptr || path == nullptr || isPlainRemoteName(endpoint->uri) == 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "zorMoveFile - the file name %s is not a plain file name",
                  endpoint != nullptr ? endpoint->uri : "(none)");
        return ZOR_COMM_FAILURE;
    }
    char base[1024];
    if (getConfigurationValue(ZOR_CONF_AGENT_BASE_DIR, base, sizeof base) != ZOR_CONF_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "zorMoveFile - agent_base_dir not found");
        return ZOR_COMM_FAILURE;
    }
    // With the base directory "/opt/agent" and the name "x.bin", the file is taken from
    // "/opt/agent/stltmp". The name goes to moveFile with a leading slash, as "/x.bin".
    const std::string source = std::string(base) + "/" + ZOR_LOCAL_FILES_DIR;
    const std::string name = std::string("/") + endpoint->uri;
    if (moveFile(path, name.c_str(), source.c_str()) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "zorMoveFile - cannot copy %s from %s to %s", endpoint->uri, source.c_str(),
                  static_cast<const char*>(path));
        return ZOR_COMM_FAILURE;
    }
    return ZOR_COMM_OK;
}

// Checks the source before locking, so an unsupported value needs no release. Results other than 0
// become 2.
int zorGetSignedFile(const ServerEndpoint* endpoint, char* path, int size, int source) {
    if (source != ZOR_SIGNED_FROM_SERVER && source != ZOR_SIGNED_FROM_LOCAL_DIR) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "source of files not supported");
        return ZOR_COMM_FAILURE;
    }
    if (readLock(services_lock) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "readLock unsuccessfull");
        return ZOR_COMM_FAILURE;
    }
    const int rc = source == ZOR_SIGNED_FROM_SERVER ? zorGetSignedFileFromServer(endpoint, path, size)
                                                    : zorMoveFile(endpoint, path, size);
    if (releaseLock(services_lock) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "releaseLock unsuccessfull");
        return ZOR_COMM_FAILURE;
    }
    return rc == ZOR_COMM_OK ? ZOR_COMM_OK : ZOR_COMM_FAILURE;
}

int stopCommunication() {
    if (stopSocketIF() != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error - stopService unable to stop socket IF");
        return -1;
    }
    return 0;
}

// Exchanges must have ended before this call, since the lock they use is freed here;
// stopCommunication is what makes blocked ones return.
int closeCommunication() {
    if (services_lock != nullptr) freeRwl(services_lock);
    services_lock = nullptr;
    closeSocketIF();
    closeHttpCommunication();
    return 0;
}
