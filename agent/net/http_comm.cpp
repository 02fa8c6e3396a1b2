/*
 * Keeps the default server and the current security level, builds URLs from them and turns the
 * results of exchanges into agent codes. initHttpCommunication has to come first, because it fills
 * default_server and cur_sec, which the later calls read. A service or download takes its level
 * from cur_sec, not from the endpoint's own securityLevel field. Completed service exchanges are
 * judged by the server's code, failed ones by the exchange code. Only the clock update takes a
 * lock here; the two globals are plain variables and rely on the callers' locking.
 */
#include "agent/net/http_comm.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "agent/common/system_info/system_scan.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/zor_abs_time.h"
#include "agent/net/http/http_client.h"
#include "agent/net/net_text.h"
#include "agent/net/scp_protocol.h"
#include "agent/net/scp_util.h"
#include "agent/net/services.h"
#include "agent/net/toolkit/brelok_env.h"

using zornet::copyCut;

ServerEndpoint default_server = {};
// The level in use, which is 1 rather than the configured 2 after a fallback.
int cur_sec = COMM_LEVEL_HTTP;

namespace {

// Two replies that set the clock at once do it one after the other, and
// only the first of them finds the clock not yet synchronised.
std::mutex clockLock;

using UrlOwner = std::unique_ptr<Url, decltype(&std::free)>;

// The URL of the endpoint for a security level; null for an unknown level
// or when memory runs out.
UrlOwner urlForLevel(const ServerEndpoint& endpoint, int level) {
    // Each level has its own port: with port 80, sslPort 443 and sslAuthPort 8443, level 0 gives
    // http on 80, level 1 https on 443 and level 2 https on 8443.
    uint32_t port = 0;
    int protocol = HTTP_PROTOCOL_HTTPS;
    switch (level) {
        case COMM_LEVEL_HTTP:
            protocol = HTTP_PROTOCOL_HTTP;
            port = endpoint.port;
            break;
        case COMM_LEVEL_SERVER_AUTH:
            port = endpoint.sslPort;
            break;
        case COMM_LEVEL_CLIENT_AUTH:
            port = endpoint.sslAuthPort;
            break;
        default:
            return UrlOwner(nullptr, &std::free);
    }
    // The cast keeps the low 16 bits, so a port of 70000 would turn into 4464; the endpoint's
    // ports must stay below 65536.
    return UrlOwner(newUrl(protocol, endpoint.host, static_cast<uint16_t>(port), endpoint.uri), &std::free);
}

std::string utcText(time_t t) {
    struct tm parts {};
    char text[128] = "";
    // A time that gmtime_r cannot convert leaves the text empty, so the log line still gets a
    // valid string.
    if (gmtime_r(&t, &parts) != nullptr) strftime(text, sizeof text, "%c", &parts);
    return text;
}

// The level a configured level 2 can run at: 1 when the client certificate
// is missing or outside its validity (certificate polling is then due).
bool checkClientCertificate(ZorInt64 configuredId, CommInitResult* result, int* level) {
    int present = 0;
    ZorInt64 certificateId = 0;
    char organization[ZOR_CERT_ORG_SIZE] = "";
    time_t start = 0;
    time_t end = 0;
    getClientCertInfo(&present, &certificateId, organization, sizeof organization, &start, &end);
    // Falling back is a success for the caller, hence true with the level lowered; false is kept
    // for a clock that cannot be read. The agent id stays as configured, since there is no
    // certificate to take one from.
    if (present == 0) {
        ZOR_ERROR(ZOR_COMP_CORE,
                  "Cannot start with security level 2, the client cert is not present, schedule polling command");
        result->pollingNeeded = 1;
        *level = COMM_LEVEL_SERVER_AUTH;
        return true;
    }
    const time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) {
        ZOR_ERROR(ZOR_COMP_CORE, "Cannot get current time (very strange)");
        return false;
    }
    ZOR_TRACE_MID(ZOR_COMP_CORE, "Current date is=%s", utcText(now).c_str());
    ZOR_TRACE_MID(ZOR_COMP_CORE, "VARQ Client Certificate info: start date=%s, expiration date=%s ...",
                  utcText(start).c_str(), utcText(end).c_str());
    // Both ends of the range count as valid: with start 100 and end 200, the times 100 and 200
    // keep level 2, while 99 and 201 lower it to 1.
    if (now < start) {
        ZOR_ERROR(ZOR_COMP_CORE, "ERROR: the client certificate starts its validity in the future - schedule polling...");
        result->pollingNeeded = 1;
        *level = COMM_LEVEL_SERVER_AUTH;
    } else if (now > end) {
        ZOR_ERROR(ZOR_COMP_CORE, "ERROR: the client certificate is expired ! - schedule polling...");
        result->pollingNeeded = 1;
        *level = COMM_LEVEL_SERVER_AUTH;
    } else {
        ZOR_TRACE_MIN(ZOR_COMP_CORE, "The client certificate validity range is ok !");
    }
    // An expired or not yet valid certificate gets here too, so an agent configured with id 0
    // takes the certificate's id even when it falls back to level 1.
    if (configuredId == 0) result->agentId = certificateId;
    return true;
}

// Indexed by security level, so the order must follow CommSecurityLevel and the level must be
// checked before the lookup.
const char* const kDefaultUrlTexts[3] = {
    "Default server uses HTTP",
    "Default server uses HTTPS (with server authentication)",
    "Default server uses HTTPS with client (and server) authentication",
};

// Logs how the server answered a completed exchange and gives the agent code.
int agentCodeOfResult(int serviceId, const ServiceControlData& control) {
    const char* name = serviceName(serviceId);
    // The exchange went through but the service reported failure, so the server code is not
    // consulted.
    if (control.ok == 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ctrlCommService - Service %d-%s remote error", serviceId, name);
        return AGENT_CODE_FAILURE;
    }
    const ServerCodeRow* row = serverCodeRow(control.code);
    // The row's text becomes part of the format itself, so it must hold no percent sign. Every
    // case has to keep the same four placeholders in the same order: service id, name, code,
    // message.
    std::string format;
    switch (control.code) {
        case SCP_SERVER_UNSECURE_CHANNEL:
            format = "ctrlCommService - Service %d-%s - " + std::string(row->text) + " (%d-%s)";
            break;
        case SCP_SERVER_UNKNOWN_AGENT:
            format = "ctrlCommService - Service %d-%s unknown agent (%d-%s) ... unplugged";
            break;
        default:
            format = "ctrlCommService - Service %d-%s " + std::string(row->text) + " (%d-%s)";
    }
    if (row->error != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, format.c_str(), serviceId, name, control.code, control.message);
    } else {
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK, format.c_str(), serviceId, name, control.code, control.message);
    }
    // An accepted request also confirms the clock, so the time is marked valid if it was not yet.
    if (control.code == SCP_SERVER_OK) {
        std::lock_guard lock(clockLock);
        if (isValidTime() == 0) setValidTimeStatus(1);
        return AGENT_CODE_SUCCESS;
    }
    if (control.code == SCP_SERVER_TIME_NOT_IN_SYNC) {
        std::lock_guard lock(clockLock);
        // Read before the adjustment, because the result depends on the state the request was made
        // in. The first correction of an unsynchronised clock returns
        // AGENT_CODE_TIME_SYNCHRONISED; a correction of a clock already held valid returns
        // AGENT_CODE_FAILURE, though the clock is adjusted all the same.
        const bool wasValid = isValidTime() != 0;
        // The server's time is in milliseconds: 1700000000999 becomes 1700000000 seconds, the
        // fraction being dropped.
        adjustZorAbsTime(static_cast<time_t>(control.serverTime / 1000));
        saveTimeOffset();
        return wasValid ? AGENT_CODE_FAILURE : AGENT_CODE_TIME_SYNCHRONISED;
    }
    return row->agentCode;
}

}  // namespace

int initHttpCommunication(const HttpCommSettings* settings, CommInitResult* result) {
    if (settings == nullptr || result == nullptr) return AGENT_CODE_FAILURE;
    *result = CommInitResult{};
    result->agentId = aToZorInt64(settings->agentId);
    // Kept apart from result->agentId, which the certificate check may overwrite when this is 0.
    const ZorInt64 configuredId = result->agentId;
    char hostName[1024] = "";
    if (zor_get_hostname(hostName, sizeof hostName) != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "Error - Init communication unable to take the host name");
        return AGENT_CODE_FAILURE;
    }
    getBrelokInfo(&result->toolkitStatus, result->toolkitVersion, sizeof result->toolkitVersion,
                  &result->caCertStart, &result->caCertEnd);
    // Stays null without a proxy. The proxy and the URL are both freed when this function returns,
    // so the service layer must take what it needs from them during the call.
    std::unique_ptr<Proxy, decltype(&std::free)> proxy(nullptr, &std::free);
    if (settings->useProxy != 0) {
        char proxyHost[256];
        copyCut(proxyHost, settings->proxyHost);
        proxy.reset(newProxy(proxyHost, settings->proxyPort));
        if (proxy == nullptr) return AGENT_CODE_FAILURE;
    }
    default_server = ServerEndpoint{};
    copyCut(default_server.host, settings->host);
    copyCut(default_server.uri, settings->uri);
    default_server.port = settings->port;
    default_server.sslPort = settings->sslPort;
    default_server.sslAuthPort = settings->sslAuthPort;
    default_server.securityLevel = static_cast<char>(settings->securityLevel);
    int level = settings->securityLevel;
    // This check has to stand before the level is used as an index into kDefaultUrlTexts.
    if (level < COMM_LEVEL_HTTP || level > COMM_LEVEL_CLIENT_AUTH) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Bad server security level: %d", level);
        return AGENT_CODE_FAILURE;
    }
    if (level == COMM_LEVEL_CLIENT_AUTH && !checkClientCertificate(configuredId, result, &level))
        return AGENT_CODE_FAILURE;
    // From here on the level that came out of the certificate check counts, not the configured
    // one: a fallback from 2 to 1 makes the URL use sslPort.
    cur_sec = level;
    default_server.securityLevel = static_cast<char>(level);
    UrlOwner url = urlForLevel(default_server, level);
    if (url == nullptr) return AGENT_CODE_FAILURE;
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "%s", kDefaultUrlTexts[level]);
    char downloadDir[1024];
    copyCut(downloadDir, (std::string(tempDir) + "/").c_str());
    // initServices reports success as 1, unlike changeDefaultSettings, which reports it as 0.
    if (initServices(url.get(), proxy.get(), result->agentId, settings->organization, hostName, downloadDir) != 1)
        return AGENT_CODE_FAILURE;
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "OK - Init Communication");
    return 0;
}

// Reads only the level, force and agentId from the settings; host, path and ports come from
// default_server as set at initialisation.
int changeHttpCommSettings(const HttpCommSettings* settings) {
    if (settings == nullptr) return AGENT_CODE_FAILURE;
    const int level = settings->securityLevel;
    ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "changeHttpCommSettings from %d to %d", cur_sec, level);
    UrlOwner url(nullptr, &std::free);
    if (level != cur_sec || settings->force != 0) {
        if (level < COMM_LEVEL_HTTP || level > COMM_LEVEL_CLIENT_AUTH) {
            ZOR_ERROR(ZOR_COMP_SERVICES, "Unkwon security level %d", level);
            return AGENT_CODE_FAILURE;
        }
        // At the https levels force alone rebuilds nothing.
        if (level == COMM_LEVEL_HTTP || level != cur_sec) {
            // Going from level 1 to 2 builds a URL on sslAuthPort, and level 0 with force builds
            // the http one again; level 1 to 1 with force leaves url null.
            url = urlForLevel(default_server, level);
            if (url == nullptr) return AGENT_CODE_FAILURE;
            ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "%s", level == COMM_LEVEL_HTTP ? kDefaultUrlTexts[0] : "Default server uses HTTPS");
        }
        cur_sec = level;
    }
    ZorInt64 id = 0;
    const bool newId = settings->agentId[0] != '\0';
    if (newId) id = aToZorInt64(settings->agentId);
    // With neither a new URL nor a new id there is nothing to pass on, and the call succeeds
    // without touching the service layer.
    if ((url != nullptr || newId) &&
        changeDefaultSettings(url.get(), nullptr, newId ? &id : nullptr, nullptr, nullptr, nullptr) != 0)
        return AGENT_CODE_FAILURE;
    return 0;
}

int closeHttpCommunication() {
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "closeCommunication brelok status = %d, ", getBrelokStatus());
    // default_server and cur_sec keep their values; only the service layer is closed.
    closeServices();
    ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "OK - Close Communication");
    return 0;
}

int ctrlHttpCommService(const ServerEndpoint* endpoint, int serviceId, void* request, List* attachments, void* reply,
                        int timeout) {
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "ctrlCommService - ");
    // Read once, so that the range check and the URL work with the same level.
    const int level = cur_sec;
    UrlOwner url(nullptr, &std::free);
    // Needed besides the check in urlForLevel, which is not called when endpoint is null.
    if (level < COMM_LEVEL_HTTP || level > COMM_LEVEL_CLIENT_AUTH) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Undefined communication status %d", level);
        return AGENT_CODE_FAILURE;
    }
    // An endpoint at an https level stays on https: without a CA certificate
    // the exchange fails rather than going out in plain text.
    if (endpoint != nullptr && (url = urlForLevel(*endpoint, level)) == nullptr) return AGENT_CODE_FAILURE;
    const char* name = serviceName(serviceId);
    ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "ctrlCommService - Executing %d-%s service ... ", serviceId, name);
    ServiceControlData control{};
    const int r = executeService(url.get(), nullptr, serviceId, request, attachments, reply, &control, timeout);
    // SCP_OK only says that the exchange completed; the server may still have refused the request,
    // which control tells. Any other code means control is not evaluated and the exchange table
    // decides.
    if (r == SCP_OK) return agentCodeOfResult(serviceId, control);
    const ScpCodeRow* row = scpCodeRow(r);
    const std::string format = "ctrlCommService - Service %d-%s " + std::string(row->exchangeKind) + " (%d)";
    if (row->error != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, format.c_str(), serviceId, name, r);
    } else {
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK, format.c_str(), serviceId, name, r);
    }
    return row->agentCode;
}

int zorGetFileFromServer(const ServerEndpoint* endpoint, char* path, int size, int appendName) {
    // Gives the log a string when path is null; path itself goes to retrieveFile unchanged. Since
    // target points into the same buffer, the later messages show whatever the buffer holds after
    // the download.
    const char* const target = path != nullptr ? path : "";
    // Unlike a service call, a download always builds its own URL, because the endpoint's uri
    // names the file to fetch.
    const ServerEndpoint& ep = endpoint != nullptr ? *endpoint : default_server;
    const int level = cur_sec;
    UrlOwner url = urlForLevel(ep, level);
    if (url == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Communication status %d undefined", level);
        return AGENT_CODE_FAILURE;
    }
    // Taken from the URL so that the log names the port chosen for the level, for example sslPort
    // at level 1.
    const int port = url->port;
    ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "zorGetFileFromServer - Dowloading from %s:%d/%s to %s", ep.host, port, ep.uri,
                  target);
    const int r = retrieveFile(url.get(), nullptr, path, size, HTTP_DEFAULT_TIMEOUT, appendName);
    if (r == SCP_OK) {
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "zorGetFileFromServer - Download of %s from %s:%d/%s -> ok", target, ep.host,
                      port, ep.uri);
        return 0;
    }
    const ScpCodeRow* row = scpCodeRow(r);
    const std::string format = "zorGetFileFromServer - Download of %s from %s:%d/%s -> " +
                               std::string(row->downloadKind) + " (%d)";
    ZOR_ERROR(ZOR_COMP_NETWORK, format.c_str(), target, ep.host, port, ep.uri, r);
    // Downloads have their own result column in the table, separate from the agentCode that
    // services return.
    return row->downloadResult;
}
