/*
 * Runs one request and reply exchange with the server per call, and fetches files the server
 * points to. Each exchange copies the shared settings under a lock, opens a connection, sends
 * headers and a line-based body, then follows a redirection or reads the reply down to its result
 * line. Service-specific lines come from the writer and reader tables, indexed by service number.
 * The defaults have to be set before an exchange that passes no URL of its own. Connection, reply
 * file, line buffer and property list belong to one object per exchange, so an early return
 * releases them too.
 */
#include "agent/net/services.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "agent/cache/prop_agent.h"
#include "agent/common/os_utils/os_utils_unix.h"
#include "agent/common/trace/logger.h"
#include "agent/common/trace/status.h"
#include "agent/common/utility/atomic_file.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/prop.h"
#include "agent/common/utility/zor_abs_time.h"
#include "agent/common/utility/zor_file.h"
#include "agent/net/http/http_client.h"
#include "agent/net/net_text.h"
#include "agent/net/scp_protocol.h"
#include "agent/net/scp_util.h"
#include "agent/net/service_bodies.h"

using zornet::copyCut;

namespace {

// These four headers are shared by every exchange and are passed by address without a lock, so
// they must stay unchanged once exchanges can run.
HeaderData acceptCharset = {"Accept-Charset", "UTF-8"};
HeaderData contentType = {"Content-Type", "text/plain"};
HeaderData subjectType = {"SubjectType", "ZORAgent"};
HeaderData scpVersion = {"SCPVersion", "7.2.2"};

// The most of one reply that is kept in memory (the records of the readers).
constexpr int64_t kReplyKeptLimit = 32 * 1024 * 1024;
// Pieces in which a download is copied to its file.
constexpr int kDownloadPiece = 4048;
// Preset as the message of every exchange, so a caller that gets an early failure code still finds
// a text in its control data.
constexpr const char* kServiceFailed = "scp service failed";
// Ten characters long; zorWriteStreamToFile compares exactly that many, so a change here needs the
// count there changed as well.
constexpr const char* kResultLinePrefix = "<response:";

// ---- Module state ----

std::shared_mutex settingsLock;
// These settings are read and written under settingsLock. The three pointers own heap blocks
// released with std::free, and null means that no default is set.
Url* defaultUrl = nullptr;
Proxy* defaultProxy = nullptr;
HeaderData* subjectId = nullptr;
ZorInt64 agentId = 0;
char organizationName[256] = "";
char defaultDownloadPath[256] = "";

// What one exchange uses of the module state, copied when it starts.
struct Settings {
    // The two flags stand in for the null pointers of the module state. When one is false, the
    // struct next to it is just zeroed and must not be used as a target.
    bool hasUrl = false;
    Url url{};
    bool hasProxy = false;
    Proxy proxy{};
    HeaderData subjectId{};
    ZorInt64 agentId = 0;
    char organization[256] = "";
    char downloadPath[256] = "";
};

// Copies values rather than pointers, because changeDefaultSettings or closeServices may free the
// originals as soon as the shared lock is released. An exchange can then run for minutes without
// blocking a change, and it sees one consistent set of settings from start to end.
Settings currentSettings() {
    std::shared_lock lock(settingsLock);
    Settings s;
    if (defaultUrl != nullptr) {
        s.hasUrl = true;
        s.url = *defaultUrl;
    }
    if (defaultProxy != nullptr) {
        s.hasProxy = true;
        s.proxy = *defaultProxy;
    }
    // Without a configured subject the header is still sent, with an empty value.
    s.subjectId = subjectId != nullptr ? *subjectId : HeaderData{"SubjectID", ""};
    s.agentId = agentId;
    std::memcpy(s.organization, organizationName, sizeof s.organization);
    std::memcpy(s.downloadPath, defaultDownloadPath, sizeof s.downloadPath);
    return s;
}

// The copy is made with malloc to match the std::free calls on the settings. Null comes back both
// for a null argument and when memory runs out, so callers compare with the source pointer to tell
// the two apart.
template <class T>
T* copyOf(const T* value) {
    if (value == nullptr) return nullptr;
    auto* copy = static_cast<T*>(std::malloc(sizeof(T)));
    if (copy != nullptr) *copy = *value;
    return copy;
}

const char* protocolName(int protocol) { return protocol == HTTP_PROTOCOL_HTTPS ? protocolNames[1] : protocolNames[0]; }

void traceTarget(const char* prefix, const Url& url, const Proxy* proxy) {
    if (proxy != nullptr) {
        ZOR_TRACE_MID(ZOR_COMP_NETWORK, "%sserver protocol=%s,server=%s,serverPort=%d,serverUri=%s,proxy host=%s,proxy port=%d",
                      prefix, protocolName(url.protocol), url.host, static_cast<int>(url.port), url.path, proxy->host,
                      static_cast<int>(proxy->port));
    } else {
        ZOR_TRACE_MID(ZOR_COMP_NETWORK, "%sserver protocol=%s,server=%s,serverPort=%d,serverUri=%s", prefix,
                      protocolName(url.protocol), url.host, static_cast<int>(url.port), url.path);
    }
}

void traceResponse(const HttpUrlConnection* c) {
    ZOR_TRACE_MID(ZOR_COMP_NETWORK, "HTTP response: version=%s, code=%i, reason=%s", c->version, c->status, c->reason);
}

// Covers 200 to 206; a redirection has to be handled before this check, since its status would be
// refused here.
bool acceptedStatus(int status) { return status >= 200 && status <= 206; }

// A reply stream that fails once more than a bound has been read from it,
// for replies whose contents are kept in memory.
struct BoundedReply {
    Stream stream{};
    Stream* inner = nullptr;
    int64_t left = 0;

    // Each read is clipped to what is left of the bound: with 100 bytes left, a request for 4048
    // asks the inner stream for 100. Once left reaches 0, the next read fails instead of reporting
    // an end, so an overlong reply is not mistaken for a complete one.
    static int read(void* handle, void* buffer, int length, int flag) {
        auto* self = static_cast<BoundedReply*>(handle);
        if (self->left <= 0) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "The reply is longer than %s bytes", ZorTraceI64(kReplyKeptLimit));
            return ZOR_STREAM_ERROR;
        }
        const int n = self->inner->read(self->inner->handle, buffer,
                                        static_cast<int>(std::min<int64_t>(length, self->left)), flag);
        if (n > 0) self->left -= n;
        return n;
    }
    // The returned stream points back into this object, so the object must stay in place and
    // outlive the stream's use. Only read is supplied: closing and releasing the inner stream
    // stays with its owner.
    Stream* over(Stream* s) {
        inner = s;
        left = kReplyKeptLimit;
        stream = Stream{this, nullptr, &BoundedReply::read, nullptr, nullptr, nullptr};
        return &stream;
    }
};

// What one exchange holds; released whatever way the exchange ends.
struct Exchange {
    // The connection is given the addresses of target and of the headers, which is why they are
    // members beside it and not locals of a helper. The destructor body frees the connection while
    // these members still exist.
    Url target{};
    HeaderData host{"Host", ""};
    HeaderData service{"Service", ""};
    HeaderData fileVersion{"FileVersion", ""};
    HeaderData fileHash{"FileHash", ""};
    HeaderData subject{};
    HttpUrlConnection* connection = nullptr;
    Url* redirect = nullptr;
    Stream* replyFile = nullptr;
    StringBuffer* line = nullptr;
    List* commonProperties = nullptr;

    Exchange() = default;
    // Copying is ruled out because two copies would release the same raw pointers twice.
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    ~Exchange() {
        // A file stream is closed before it is disposed of, as close needs the handle. The two
        // function pointers are checked because a stream may leave them null.
        if (replyFile != nullptr) {
            if (replyFile->close != nullptr) replyFile->close(replyFile->handle);
            if (replyFile->dispose != nullptr) replyFile->dispose(replyFile);
        }
        freeStringBuffer(line);
        deletePropList(commonProperties);
        freeHttpUrlConnection(connection);
        std::free(redirect);
    }

    // Makes the connection to target with its Host header: 0 or a service code.
    int connect(const Proxy* proxy, int timeout, int method) {
        // code receives the reason when no connection can be made, and it is translated into a
        // service code. After a later failure the connection is already stored in the member, so
        // the destructor frees it.
        int code = HTTP_OK;
        connection = newHttpUrlConnection(&target, const_cast<Proxy*>(proxy), timeout, &code);
        if (connection == nullptr) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "Http url connection failure, http message=%s", getHttpMessage(code));
            return getScpCodeByHttpCode(code);
        }
        if (setMethod(connection, method) != 0 || getHostHeaderValueByUrl(&target, host.value, sizeof host.value) != 0)
            return SCP_INTERNAL_ERROR;
        setHostHeader(connection, &host);
        return SCP_OK;
    }
};

// 1 when the text is digits and dots only (a version the server delivered,
// which becomes part of a local file name).
bool isVersionText(const char* text) {
    // Accepts "2.10"; refuses "", ".." (no digit) and "1/../2" (a slash is outside the set).
    return text[0] != '\0' && std::strspn(text, "0123456789.") == std::strlen(text) &&
           std::strpbrk(text, "0123456789") != nullptr;
}

// A name that stays inside the directory it is put in.
bool isPlainName(const std::string& name) {
    // The cast to unsigned char matters: where char is signed, the bytes of a UTF-8 name are
    // negative and would otherwise count as control characters.
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The common properties of every request, in their order.
int buildCommonProperties(const Settings& s, List** list) {
    int valid = 0;
    const time_t now = getZorAbsTimeWithOffset(0, &valid);
    // The clock value is in seconds, and appending "000" turns it into milliseconds without
    // arithmetic: 1700000000 is sent as "1700000000000". An unavailable time of 0 is sent as plain
    // "0".
    const std::string timestamp = now == 0 ? "0" : std::to_string(static_cast<int64_t>(now)) + "000";
    char guid[64] = "";
    // A failed cache read does not stop the request; the property is then sent empty.
    if (getAgentCacheCharValue(147, guid, sizeof guid) != 0) guid[0] = '\0';
    const int status = getAgentStatus();
    char statusText[ZOR_AGENT_STATUS_TEXT_SIZE];
    getAgentStatusAsText(status, statusText);
    ZOR_TRACE_MID(ZOR_COMP_NETWORK, "Agent Status: %s", statusText);
    const std::string id = std::to_string(s.agentId);
    const std::string statusValue = std::to_string(status);
    const char* const pairs[5][2] = {{"timestamp", timestamp.c_str()},
                                     {"customer", s.organization},
                                     {"agentId", id.c_str()},
                                     {"serverGUID", guid},
                                     {"agentStatus", statusValue.c_str()}};
    // On failure the entries added so far stay in *list. The caller passes the Exchange member,
    // whose destructor deletes them.
    for (const auto& pair : pairs) {
        if (addPropToList(list, pair[0], pair[1]) != 0) return -1;
    }
    return 0;
}

// Takes a property out of the request list into out (size bytes): false when
// it was not there.
bool takeProperty(List* request, const char* name, char* out, size_t size) {
    // The value is copied before its entry is removed, because the pointer was handed out by the
    // list. A value longer than out is cut, not refused.
    const char* value = getPropValueNoTrace(request, name);
    if (value == nullptr) return false;
    copyCut(out, size, value);
    rmPropEntry(request, name);
    return true;
}

// Reads the result line into control: 0, or 4 when the line is not one.
int parseResult(const char* serviceText, int serviceId, StringBuffer* line, ServiceControlData* control) {
    // Parses into a local first, so a line that is no result line leaves the caller's control data
    // as it was.
    ServiceControlData parsed{};
    if (parseServiceControlData(line, &parsed) != 1) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "executeService() - service=%s (id=%d). Could not parse service control data!",
                  serviceText, serviceId);
        return SCP_DATA_FORMAT_ERROR;
    }
    *control = parsed;
    return SCP_OK;
}

// A failure is traced but does not fail the exchange, since the file itself is already complete.
void setReadable(const char* path) {
    if (chmod(path, 0644) != 0) ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot set the mode of %s (errno=%d)", path, errno);
}

// Creates the directory part of path when it is missing: false on failure.
bool makeParent(const std::string& path) {
    // A path without a slash lies in the current directory and one like "/name" lies in the root,
    // so neither needs a directory made.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    const std::string dir = path.substr(0, slash);
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) return true;
    if (zor_mkdir(dir.c_str()) == 0) return true;
    ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - Couldn't create directory %s for saving file %s (errno=%d)", dir.c_str(),
              path.c_str(), errno);
    return false;
}

// Writes bytes to the download; false (traced) when the write fails.
bool writeDownload(zor::AtomicFile& file, const char* path, const char* bytes, size_t length) {
    if (zor::writeFull(file.fd(), bytes, length) == 0) return true;
    ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - Saving %s, retval %d", path, errno);
    return false;
}

}  // namespace

// ---- Settings ----

int initServices(const Url* url, const Proxy* proxy, ZorInt64 id, const char* organization, const char* subjectIdValue,
                 const char* downloadPath) {
    // All copies are made before the lock is taken, so a memory failure returns -1 with the old
    // settings untouched and readers wait only for the pointer swap. A null url or proxy here
    // clears that default. Success is 1, unlike changeDefaultSettings, which returns 0.
    Url* newDefault = copyOf(url);
    Proxy* newProxy = copyOf(proxy);
    HeaderData* header = newHeaderData("SubjectID", subjectIdValue);
    if ((url != nullptr && newDefault == nullptr) || (proxy != nullptr && newProxy == nullptr) || header == nullptr) {
        std::free(newDefault);
        std::free(newProxy);
        std::free(header);
        ZOR_ERROR(ZOR_COMP_NETWORK, "initServices: memory allocation failure");
        return -1;
    }
    std::unique_lock lock(settingsLock);
    // Freeing under the exclusive lock is sound because currentSettings hands out copies and no
    // pointer to these blocks leaves the module state.
    std::free(defaultUrl);
    std::free(defaultProxy);
    std::free(subjectId);
    defaultUrl = newDefault;
    defaultProxy = newProxy;
    subjectId = header;
    agentId = id;
    copyCut(organizationName, organization);
    copyCut(defaultDownloadPath, downloadPath);
    return 1;
}

int changeDefaultSettings(const Url* url, const Proxy* proxy, const ZorInt64* id, const char* organization,
                          const char* subjectIdValue, const char* downloadPath) {
    // A null argument leaves its setting as it is, so passing a null proxy does not remove the
    // default proxy. As in initServices, allocation comes first and either all given settings are
    // applied or none.
    Url* newDefault = copyOf(url);
    Proxy* newProxy = copyOf(proxy);
    HeaderData* header = subjectIdValue != nullptr ? newHeaderData("SubjectID", subjectIdValue) : nullptr;
    if ((url != nullptr && newDefault == nullptr) || (proxy != nullptr && newProxy == nullptr) ||
        (subjectIdValue != nullptr && header == nullptr)) {
        std::free(newDefault);
        std::free(newProxy);
        std::free(header);
        return SCP_PROCESSING_ERROR;
    }
    std::unique_lock lock(settingsLock);
    if (newDefault != nullptr) {
        std::free(defaultUrl);
        defaultUrl = newDefault;
    }
    if (newProxy != nullptr) {
        std::free(defaultProxy);
        defaultProxy = newProxy;
    }
    if (header != nullptr) {
        std::free(subjectId);
        subjectId = header;
    }
    if (id != nullptr) agentId = *id;
    if (organization != nullptr) copyCut(organizationName, organization);
    if (downloadPath != nullptr) copyCut(defaultDownloadPath, downloadPath);
    return 0;
}

void closeServices() {
    std::unique_lock lock(settingsLock);
    std::free(subjectId);
    std::free(defaultUrl);
    std::free(defaultProxy);
    // Nulling the pointers makes a second call free nothing, and a later exchange without its own
    // URL ends with the "no server URL" error. Exchanges already running keep their copies.
    subjectId = nullptr;
    defaultUrl = nullptr;
    defaultProxy = nullptr;
}

// ---- Exchanges ----

int executeService(const Url* url, const Proxy* proxy, int serviceId, void* request, List* attachments, void* reply,
                   ServiceControlData* control, int timeout) {
    const char* name = serviceName(serviceId);
    ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "executeService() - service=%s (ID=%d)", name, serviceId);
    ServiceControlData ignored{};
    // With a null control the results go to a local, so the code below can write to control
    // without checking it.
    if (control == nullptr) control = &ignored;
    // Nothing but a parsed result line says the server took the request.
    *control = ServiceControlData{};
    copyCut(control->message, kServiceFailed);
    // This check comes before the service number is used as an index into sendFunctions and
    // receiveFunctions.
    if (isSupportedService(serviceId) == 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ServiceID %d doesn't exist", serviceId);
        return SCP_INTERNAL_ERROR;
    }
    const bool download = serviceId == SCP_SERVICE_DOWNLOAD_FILE;
    auto* requestList = static_cast<List*>(request);
    auto* replyList = static_cast<List*>(reply);
    Exchange x;
    char destination[1024] = "";
    if (download) {
        // The request loses these three whatever the outcome: they travel as
        // headers or stay here.
        char version[256] = "";
        char hash[256] = "";
        // Taken out before the request list is written to the body, so the destination path, which
        // concerns this machine alone, is not sent to the server.
        const bool hasVersion = takeProperty(requestList, SCP_FILE_VERSION_PROPERTY, version, sizeof version);
        const bool hasHash = takeProperty(requestList, SCP_FILE_HASH_PROPERTY, hash, sizeof hash);
        if (!takeProperty(requestList, SCP_FILE_DEST_PATH_PROPERTY, destination, sizeof destination)) {
            copyCut(destination, scannerDir);
            ZOR_TRACE_MIN(ZOR_COMP_NETWORK,
                          "Cannot get FILE_DEST_PATH_PROPERTY for downloaded file. Using default one: %s", destination);
        }
        if (!hasVersion || !hasHash) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "Property %s does not exist in input properties list",
                      hasVersion ? SCP_FILE_HASH_PROPERTY : SCP_FILE_VERSION_PROPERTY);
            return SCP_INTERNAL_ERROR;
        }
        // The caller's list must exist: addPropToList can start a list when given a null one, but
        // here that list would hang on the local pointer and be lost to the caller.
        if (replyList == nullptr) return SCP_INTERNAL_ERROR;
        copyCut(x.fileVersion.value, version);
        copyCut(x.fileHash.value, hash);
    }

    // Taken once, so URL, proxy, subject and agent id belong together even if the settings change
    // during the exchange.
    const Settings s = currentSettings();
    if (url == nullptr && !s.hasUrl) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "executeService() - no server URL");
        return SCP_INTERNAL_ERROR;
    }
    x.target = url != nullptr ? *url : s.url;
    // The caller's proxy wins over the default. When neither exists, px is null and the connection
    // is made directly.
    const Proxy* px = proxy != nullptr ? proxy : (s.hasProxy ? &s.proxy : nullptr);
    const std::string prefix = "executeService() - service=" + std::string(name) + "(id=" + std::to_string(serviceId) + "),";
    traceTarget(prefix.c_str(), x.target, px);
    if (const int r = x.connect(px, timeout, HTTP_METHOD_POST); r != SCP_OK) return r;

    HttpUrlConnection* c = x.connection;
    copyCut(x.service.value, std::to_string(serviceId).c_str());
    x.subject = s.subjectId;
    if (setRequestHeader(c, &acceptCharset) != 0) return SCP_INTERNAL_ERROR;
    // A body with attachments is multipart and names text/plain on its first part, so the plain
    // Content-Type header is set just for bodies without attachments.
    if (attachments != nullptr) {
        setRequestMultipart(c);
    } else if (setRequestHeader(c, &contentType) != 0) {
        return SCP_INTERNAL_ERROR;
    }
    if (setRequestHeader(c, &subjectType) != 0 || setRequestHeader(c, &scpVersion) != 0 ||
        setRequestHeader(c, &x.service) != 0)
        return SCP_INTERNAL_ERROR;
    if (download && (setRequestHeader(c, &x.fileVersion) != 0 || setRequestHeader(c, &x.fileHash) != 0))
        return SCP_INTERNAL_ERROR;
    if (setRequestHeader(c, &x.subject) != 0) return SCP_INTERNAL_ERROR;
    Stream* body = getOutputStream(c);
    if (body == nullptr) return SCP_INTERNAL_ERROR;

    // The part header must precede the first property line, because the properties, the service's
    // own lines and the "<request:ok>" line together form the first part.
    if (attachments != nullptr && startFirstMultipartBody(body, "text/plain") != 1) return SCP_IO_ERROR;
    if (buildCommonProperties(s, &x.commonProperties) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Memory allocation failure for common properties");
        return SCP_INTERNAL_ERROR;
    }
    if (sendGenericData(body, x.commonProperties) != 0) return SCP_IO_ERROR;
    // A service without an entry sends nothing beyond the common properties. A writer's non-zero
    // code is returned unchanged.
    if (ScpSendFunction writer = sendFunctions[serviceId]; writer != nullptr) {
        if (const int r = writer(body, request); r != 0) return r;
    }
    if (writeLine(body, "<request:ok>") < 0) return SCP_IO_ERROR;
    if (attachments != nullptr) {
        // Both helpers return 1 for success, not 0, and both also end the multipart body, so
        // nothing may be written to it afterwards.
        const int r = serviceId == SCP_SERVICE_UPLOAD_REMOTE_INVENTORY ? processRemoteInventoryFile(body, attachments)
                                                                       : processMultipartContent(body, attachments);
        if (r != 1) return SCP_IO_ERROR;
    }

    // Asking for the input stream ends the sending side. A redirection shows as a stream together
    // with HTTP_REDIRECTION in httpCode; a null stream is turned into an error further down.
    int httpCode = HTTP_OK;
    Stream* input = getInputStream(c, &httpCode);
    const bool redirected = input != nullptr && httpCode == HTTP_REDIRECTION;
    if (download) {
        // Stricter than acceptedStatus: a 206, for example, is refused here, because a partial
        // body is not the requested file.
        if (httpCode != HTTP_OK && httpCode != HTTP_REDIRECTION) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "Http request end up with error %d and http message=%s", httpCode,
                      getHttpMessage(httpCode));
            return getScpCodeByHttpCode(httpCode);
        }
        HeaderData delivered{};
        HeaderData deliveredHash{};
        for (auto [header, out] : {std::pair{SCP_FILE_VERSION_PROPERTY, &delivered},
                                   std::pair{SCP_FILE_HASH_PROPERTY, &deliveredHash}}) {
            // Both headers are required even on a redirection, since the caller learns the
            // delivered version and hash from them and not from the fetched file.
            if (getResponseHeaderByName(c, header, out) != 0) {
                ZOR_ERROR(ZOR_COMP_NETWORK, "HTTP response does not contain %s header. Wrong response from server!",
                          header);
                return SCP_PROTOCOL_NOT_SUPPORTED;
            }
        }
        // The version becomes part of a local file name.
        if (delivered.cut != 0 || !isVersionText(delivered.value)) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "The FileVersion header of the reply is not a version: %s", delivered.value);
            return SCP_PROTOCOL_NOT_SUPPORTED;
        }
        // The properties are added before the contents arrive, so they may be in the reply list
        // although the exchange fails later; the return code decides whether they count.
        if (addPropToList(&replyList, SCP_FILE_VERSION_PROPERTY, delivered.value) != 0 ||
            addPropToList(&replyList, SCP_FILE_HASH_PROPERTY, deliveredHash.value) != 0)
            return SCP_INTERNAL_ERROR;
        const char* typeText = getPropValueNoTrace(requestList, SCP_FILE_TYPE_PROPERTY);
        if (typeText == nullptr) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot get FILE_TYPE_PROPERTY for downloaded file.");
            return SCP_HTTP_ERROR;
        }
        int type = 0;
        if (stringToInt(typeText, &type) != 1) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot convert string to int! Internal conversion error!");
            return SCP_HTTP_ERROR;
        }
        char base[ZOR_FILE_NAME_SIZE];
        if (getDownloadedFileName(type, base) != 0) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot get name for downloaded file type: %d", type);
            return SCP_HTTP_ERROR;
        }
        // For type 0 and version "2.10" this gives destination + "/qam_hw_config_2.10.xml". A
        // redirected download leaves out ".xml" and gets the extension of the redirection address
        // further down.
        std::string file = std::string(destination) + "/" + base + delivered.value;
        if (!redirected) file += ".xml";
        // A path that does not fit is refused, because a cut one would name a different file.
        if (!copyCut(destination, file.c_str())) return SCP_HTTP_ERROR;
        // For a redirected download the final name is not known yet; the caller finds it in
        // control->path instead.
        if (!redirected && addPropToList(&replyList, SCP_FILE_DEST_PATH_PROPERTY, destination) != 0)
            return SCP_INTERNAL_ERROR;
    }

    char replyPath[1024] = "";
    if (redirected) {
        traceResponse(c);
        x.redirect = getRedirectionURL(c);
        if (x.redirect == nullptr) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "executeService() - redirection without a usable Location");
            return SCP_HTTP_ERROR;
        }
        const Url& to = *x.redirect;
        ZOR_TRACE_MID(ZOR_COMP_NETWORK, "Url redirected: protocol=%d, host=%s, port=%d, uri=%s", to.protocol, to.host,
                      static_cast<int>(to.port), to.path);
        // The target may move from http to https but not back, so a reply requested over an
        // encrypted connection is not fetched in the clear.
        if (x.target.protocol == HTTP_PROTOCOL_HTTPS && to.protocol != HTTP_PROTOCOL_HTTPS) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "Redirection from https to %s://%s:%d refused", "http", to.host,
                      static_cast<int>(to.port));
            return SCP_HTTP_ERROR;
        }
        int r = SCP_OK;
        if (download) {
            // Room for a dot, three characters and the terminator, so ".gz" and ".xml" fit whole.
            char extension[5];
            if (getFileExtentionFromUrl(&to, extension, sizeof extension) != 0) {
                ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "Error getting file extension from url (%s), assuming .gz", to.path);
                copyCut(extension, ".gz");
            }
            if (!copyCut(replyPath, (std::string(destination) + extension).c_str())) return SCP_HTTP_ERROR;
            ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "Download file service, downloading file from %s to %s", to.path, replyPath);
            // The original proxy argument is passed, not px: when it is null, retrieveFile looks
            // up the default itself. The final 0 means replyPath is already a complete file name.
            r = retrieveFile(&to, proxy, replyPath, sizeof replyPath, timeout, 0);
        } else {
            // Here replyPath starts as the default download path and retrieveFile appends the
            // server's file name in place. No separator is inserted, so the configured path has to
            // end with a slash to be taken as a directory.
            copyCut(replyPath, s.downloadPath);
            r = retrieveFile(&to, proxy, replyPath, sizeof replyPath, timeout, 1);
        }
        if (r != SCP_OK) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "HTTP retrieve file failure. From host: %s, port=%i, uri=%s", to.host,
                      static_cast<int>(to.port), to.path);
            return SCP_HTTP_ERROR;
        }
        // A redirected file download has no result line to read, so its control data is filled in
        // here. For other services a parsed result line later replaces all of it, the path
        // included.
        control->ok = 1;
        control->code = 0;
        copyCut(control->message, "Service redirected");
        copyCut(control->path, replyPath);
        if (download) {
            setReadable(replyPath);
            ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "executeService() - service=%s (id=%d)", name, serviceId);
            return SCP_OK;
        }
        // From here the fetched file takes the place of the HTTP body, and the readers below work
        // the same on both. The stream is stored in x at once so that a failed open still disposes
        // of it.
        x.replyFile = newFileStream(replyPath, static_cast<int>(std::strlen(replyPath)), ZOR_FILE_STREAM_OPEN);
        if (x.replyFile == nullptr) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - file stream not created %s", replyPath);
            return SCP_INTERNAL_ERROR;
        }
        if (x.replyFile->open(x.replyFile->handle) != 0) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - file not opened");
            return SCP_INTERNAL_ERROR;
        }
        input = x.replyFile;
        if (serviceId == SCP_SERVICE_DOWNLOAD_CATALOG && reply != nullptr && request != nullptr) {
            auto* catalogue = static_cast<CatalogReply*>(reply);
            // The timestamp the caller holds is handed to the reader through the reply record. The
            // kind set here is tested again after the reader has run, to decide whether a result
            // line is still expected.
            catalogue->kind = 2;
            catalogue->timestamp = static_cast<CatalogRequest*>(request)->timestamp;
        }
    } else {
        if (input == nullptr) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "Get input stream failure, http message=%s", getHttpMessage(httpCode));
            return getScpCodeByHttpCode(httpCode);
        }
        traceResponse(c);
        if (!acceptedStatus(c->status)) return SCP_HTTP_ERROR;
    }

    // Starts at 1024 bytes and may grow to the limit, so one endless line cannot use up the
    // memory.
    x.line = newBoundedStringBuffer(1024, SCP_REPLY_LINE_LIMIT);
    if (x.line == nullptr) return SCP_INTERNAL_ERROR;
    StringBuffer* line = x.line;
    BoundedReply bounded;
    // Downloads are left unbounded because their contents go to a file in pieces; the other
    // readers build lists in memory.
    Stream* in = download ? input : bounded.over(input);
    const ScpReceiveFunction reader = receiveFunctions[serviceId];
    int r = SCP_OK;
    if (reader == nullptr) {
        if (readScpLine(in, line) != 1) r = SCP_DATA_FORMAT_ERROR;
    } else if (serviceId == SCP_SERVICE_DOWNLOAD_PARAMETERS || download) {
        // These readers read the lines themselves and leave the result line.
        r = reader(in, reply, line);
    } else {
        // The others are given the first line.
        if (readScpLine(in, line) != 1) {
            r = SCP_DATA_FORMAT_ERROR;
        } else if ((r = reader(in, reply, line)) == SCP_OK) {
            // A catalogue fetched through a redirection whose kind is still 2 ends without a
            // result line, so the success values set at the redirection stand. With another kind
            // the result line is read as usual.
            if (serviceId == SCP_SERVICE_DOWNLOAD_CATALOG && redirected &&
                static_cast<CatalogReply*>(reply)->kind == 2) {
                setReadable(replyPath);
                return SCP_OK;
            }
            // The cast is made for every service, but update is dereferenced only after the
            // service number has matched, thanks to the order of the && operands.
            const auto* update = static_cast<const SelfUpdateReply*>(reply);
            const bool consumed = serviceId == SCP_SERVICE_SELF_UPDATE && update->responseLine[0] != '\0' &&
                                  std::strcmp(getString(line), update->responseLine) == 0;
            // The self-update reader may already have read the result line, which shows when its
            // saved copy equals the line buffer. Reading on would then run into the end of the
            // reply and turn a good exchange into a format error.
            if (!consumed && readScpLine(in, line) != 1) r = SCP_DATA_FORMAT_ERROR;
        }
    }
    if (r == SCP_OK) r = parseResult(name, serviceId, line, control);
    if (r == SCP_OK) ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "executeService() - service=%s (id=%d)", name, serviceId);
    return r;
}

int retrieveFile(const Url* url, const Proxy* proxy, char* path, int size, int timeout, int appendName) {
    // Refers to the same buffer as path, so traces made after the name is appended show the
    // complete file name.
    const char* const target = path;
    const Settings s = currentSettings();
    // With appendName set, path is both input and output: it holds the directory text and must
    // have size bytes of room for the name. The URL may be null if a default one is set.
    if (path == nullptr || size <= 0 || (url == nullptr && !s.hasUrl)) return SCP_INTERNAL_ERROR;
    Exchange x;
    x.target = url != nullptr ? *url : s.url;
    const Proxy* px = proxy != nullptr ? proxy : (s.hasProxy ? &s.proxy : nullptr);
    traceTarget("retrieveFile() - ", x.target, px);
    if (const int r = x.connect(px, timeout, HTTP_METHOD_GET); r != SCP_OK) return r;
    HttpUrlConnection* c = x.connection;
    x.subject = s.subjectId;
    if (setRequestHeader(c, &acceptCharset) != 0 || setRequestHeader(c, &contentType) != 0 ||
        setRequestHeader(c, &subjectType) != 0 || setRequestHeader(c, &scpVersion) != 0 ||
        setRequestHeader(c, &x.subject) != 0)
        return SCP_INTERNAL_ERROR;
    int httpCode = HTTP_OK;
    Stream* input = getInputStream(c, &httpCode);
    if (input == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Get input stream failure, http message=%s", getHttpMessage(httpCode));
        return getScpCodeByHttpCode(httpCode);
    }
    traceResponse(c);
    if (!acceptedStatus(c->status)) return SCP_HTTP_ERROR;

    if (appendName != 0) {
        // The last segment becomes the name: "/files/cat.xml" gives "cat.xml", while "/files/"
        // gives an empty name that isPlainName refuses.
        const char* slash = std::strrchr(x.target.path, '/');
        const std::string segment = slash != nullptr ? slash + 1 : x.target.path;
        // The server's name for the file must not lead out of the directory.
        if (!isPlainName(segment)) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - %s is not a plain file name", segment.c_str());
            return SCP_HTTP_ERROR;
        }
        const size_t used = std::strlen(path);
        // The extra 1 is the terminator: a directory text of 10 characters and a name of 7 need 18
        // bytes.
        if (used + segment.size() + 1 > static_cast<size_t>(size)) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - the file name %s does not fit after %s", segment.c_str(), target);
            return SCP_HTTP_ERROR;
        }
        std::memcpy(path + used, segment.c_str(), segment.size() + 1);
    }
    if (path[0] == '\0') {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - dirPath for creating new file is empty!");
        return SCP_INTERNAL_ERROR;
    }
    // The directory is made only after the HTTP status and the name have been accepted, so a
    // refused request leaves no new directory behind.
    if (!makeParent(path)) return SCP_INTERNAL_ERROR;
    zor::AtomicFile download;
    // Opened with mode 0600; executeService widens it to 0644 through setReadable for the results
    // that others may read.
    if (download.open(path, zor::AtomicFileOptions{0600, true}) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - Couldn't open file %s for saving (errno=)", target);
        return SCP_INTERNAL_ERROR;
    }
    char piece[kDownloadPiece];
    int64_t total = 0;
    // Only ZOR_STREAM_END counts as a complete transfer. Any other result that is not positive
    // returns before commit, so a broken connection does not pass for a short file.
    for (;;) {
        const int n = input->read(input->handle, piece, sizeof piece, 0);
        if (n > 0) {
            if (!writeDownload(download, path, piece, static_cast<size_t>(n))) return SCP_INTERNAL_ERROR;
            total += n;
            continue;
        }
        if (n != ZOR_STREAM_END) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - Getting Http content, error %d", n);
            return SCP_HTTP_ERROR;
        }
        break;
    }
    if (const int e = download.commit(); e != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - Saving %s, retval %d", target, e);
        return SCP_INTERNAL_ERROR;
    }
    ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "OK - Get %s, %s bytes", target, ZorTraceI64(total));
    return SCP_OK;
}

// ---- Bodies and downloads ----

int processMultipartContent(Stream* stream, List* list) {
    // getNext with null gives the first element. An empty list sends no parts, yet the closing
    // boundary is still written, which the part already begun by the caller needs.
    for (void* e = getNext(list, nullptr); e != nullptr; e = getNext(list, e)) {
        const auto* entry = static_cast<const UploadFileEntry*>(e);
        // The two helpers signal success differently, 1 for the part header and 0 for the file,
        // hence the mixed comparisons.
        if (startNextMultipartBody(stream, entry->contentType, entry->contentName, entry->name) != 1 ||
            appendFileToStream(stream, entry->path) != 0)
            return -1;
    }
    return endMultipartBody(stream) == 1 ? 1 : -1;
}

int processRemoteInventoryFile(Stream* stream, List* list) {
    for (void* e = getNext(list, nullptr); e != nullptr; e = getNext(list, e)) {
        const auto* entry = static_cast<const RemoteInventoryUpload*>(e);
        // The text fields may fill their arrays without a terminator, so the length is limited by
        // the array size.
        auto text = [](const char* field, size_t size) { return std::string(field, strnlen(field, size)); };
        // Each entry sends two parts: a text part with name, value and three lines closed by its
        // own "<request:ok>", then a part with the file itself. The receiver pairs them by order,
        // so they must stay adjacent.
        if (startNextScpBody(stream) != 1 || writeLine(stream, text(entry->name, sizeof entry->name).c_str()) < 0 ||
            writeLine(stream, std::to_string(entry->value).c_str()) < 0 ||
            writeLine(stream, text(entry->line1, sizeof entry->line1).c_str()) < 0 ||
            writeLine(stream, text(entry->line2, sizeof entry->line2).c_str()) < 0 ||
            writeLine(stream, text(entry->line3, sizeof entry->line3).c_str()) < 0 ||
            writeLine(stream, "<request:ok>") < 0 ||
            startNextMultipartBody(stream, entry->contentType, entry->formName, entry->fileName) != 1 ||
            appendFileToStream(stream, entry->path) != 0)
            return -1;
    }
    return endMultipartBody(stream) == 1 ? 1 : -1;
}

int zorWriteStreamToFile(const char* path, Stream* stream, StringBuffer* buffer) {
    if (buffer == nullptr || path == nullptr) return SCP_INTERNAL_ERROR;
    zor::AtomicFile file;
    if (file.open(path, zor::AtomicFileOptions{0644, false}) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - Couldn't open file %s for saving (errno=)", path);
        return SCP_INTERNAL_ERROR;
    }
    // Lines are collected and written in blocks of about 64 KiB, which spares a write per line.
    std::string pending;
    int64_t total = 0;
    // True when the next piece begins a line. Without it, a piece from the middle of a long line
    // that happens to start with the result prefix would end the file early.
    bool lineStart = true;
    auto flush = [&]() {
        if (!writeDownload(file, path, pending.data(), pending.size())) return false;
        total += static_cast<int64_t>(pending.size());
        pending.clear();
        return true;
    };
    int r = 0;
    for (;;) {
        r = fetchLinePiece(stream, buffer);
        // The loop stops with the result line still in buffer and not in pending, so it is parsed
        // below and does not get into the file.
        if (r == 1 && lineStart && std::strncmp(getString(buffer), kResultLinePrefix, 10) == 0) break;
        if (r == 1 || r == SCP_LINE_PIECE) {
            // A line longer than the buffer arrives as several pieces: two ZOR_SCP-style partial
            // results and a final 1 give one joined line with a single '\n' at its end.
            pending.append(getString(buffer), static_cast<size_t>(getSize(buffer)));
            lineStart = r == 1;
            if (lineStart) pending += '\n';
            if (pending.size() >= 65536 && !flush()) return SCP_INTERNAL_ERROR;
            continue;
        }
        break;
    }
    if (r != 1 && r != ZOR_STREAM_END) {
        // Cut or unreadable: the reply is not the whole file.
        ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - the reply for %s could not be read to its end (%d)", path, r);
        resetBuffer(buffer);
        // The buffer has been emptied, so a caller cannot take the leftover piece for a result
        // line.
        return r == 0 ? SCP_INTERNAL_ERROR : SCP_DATA_FORMAT_ERROR;
    }
    // Only a body that ends with its result line is the whole file.
    ServiceControlData result{};
    // lineStart is false when the reply ended inside a line. On this path commit is not called,
    // although the return value is 0.
    if (!lineStart || parseServiceControlData(buffer, &result) != 1) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - the reply for %s does not end with a result line", path);
        return 0;
    }
    // The remaining lines are written only after the result line has been parsed, and commit
    // follows as the last step.
    if (!flush()) return SCP_INTERNAL_ERROR;
    if (const int e = file.commit(); e != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "ERROR - Saving %s, retval %d", path, e);
        return SCP_INTERNAL_ERROR;
    }
    ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "OK - Wrote %s bytes from stream to output file %s", ZorTraceI64(total), path);
    return 0;
}

int getFileExtentionFromUrl(const Url* url, char* buffer, int size) {
    if (url == nullptr || buffer == nullptr || size <= 0) return SCP_INTERNAL_ERROR;
    // Cleared first, so the buffer holds an empty string when no extension is found.
    std::memset(buffer, 0, static_cast<size_t>(size));
    const char* slash = std::strrchr(url->path, '/');
    if (slash == nullptr || std::strlen(slash + 1) == 1) return SCP_INTERNAL_ERROR;
    // The search begins after the last slash, so a dot in a directory name does not count:
    // "/v1.2/cat.tar.gz" gives ".gz" with its dot, and "/v1.2/cat" gives an error.
    const char* dot = std::strrchr(slash + 1, '.');
    if (dot == nullptr) return SCP_INTERNAL_ERROR;
    copyCut(buffer, static_cast<size_t>(size), dot);
    return 0;
}

// ---- File names ----

namespace {

// Each column serves one of the public name functions; a null marks a type that has no name for
// that use.
struct FileNameRow {
    const char* downloaded;  // getDownloadedFileName
    const char* output;      // getUbeOutputFileBaseName
    const char* content;     // getUploadFileServiceContentName
};
// The row position is the file type, 0 to 6, so rows must not be reordered and a new type goes at
// the end. Types 4 and 5 exist only as downloads, type 6 only for output and upload.
constexpr FileNameRow kFileNames[] = {
    {"qam_hw_config_", "qam_hw_", "HW Scan"},
    {"qam_fullhw_config_", "qam_fullhw_", "Full HW Scan"},
    {"qam_local_sw_config_", "qam_local_sw_", "SW Scan"},
    {"qam_remote_sw_config_", "qam_remote_sw_", "Remote SW Scan"},
    {"qam_use_config_", nullptr, nullptr},
    {"catalog_", nullptr, nullptr},
    {nullptr, "qam_use_", "Use Scan"},
};

// Common lookup for the three functions below, which differ in the column and the error text.
// buffer must have ZOR_FILE_NAME_SIZE bytes, since all of them are cleared even on failure, and
// unknownText must contain exactly one %d for the type.
int fileName(int type, char* buffer, const char* FileNameRow::*column, const char* unknownText) {
    if (buffer == nullptr) return SCP_INTERNAL_ERROR;
    std::memset(buffer, 0, ZOR_FILE_NAME_SIZE);
    // The range is tested before the table is indexed. A type outside it and a null cell both give
    // null, so they end in the same error.
    const char* text = type >= 0 && type < static_cast<int>(std::size(kFileNames)) ? kFileNames[type].*column : nullptr;
    if (text == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, unknownText, type);
        return SCP_INTERNAL_ERROR;
    }
    copyCut(buffer, ZOR_FILE_NAME_SIZE, text);
    return 0;
}

}  // namespace

// The name is a base without version or extension, which executeService appends: type 5 gives
// "catalog_", type 6 is an error.
int getDownloadedFileName(int type, char* buffer) {
    return fileName(type, buffer, &FileNameRow::downloaded, "Wrong downloaded file type: %d. Cannot create name!");
}

// Type 1 gives "qam_fullhw_" and type 6 gives "qam_use_"; types 4 and 5 have no output name and
// return SCP_INTERNAL_ERROR.
int getUbeOutputFileBaseName(int type, char* buffer) {
    return fileName(type, buffer, &FileNameRow::output, "Wrong UBE output file type: %d - cannot create name!");
}

// Gives a display text rather than a file name: type 2 yields "SW Scan", while types 4 and 5 are
// errors.
int getUploadFileServiceContentName(int type, char* buffer) {
    return fileName(type, buffer, &FileNameRow::content,
                    "Wrong upload file type %d - cannot create uploading file content name!");
}
