// The HTTP client's texts: records and their constructors, the Host value,
// header lines and the status line, the Location of a redirection, the code
// texts and the multipart framing.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/socket_if.h"
#include "agent/net/http/http_client.h"
#include "agent/net/net_text.h"
#include "agent/net/scp_util.h"

using zornet::copyCut;

// Indexed by HttpMethod and by HttpProtocol, so the order here must follow the enumerators.
const char* const httpMethods[3] = {"GET", "POST", "CONNECT"};
const char* const protocolNames[2] = {"Http", "Https"};

HeaderData userAgentHeader = {"User-Agent", "QAM Agent http/lib1.0"};
HeaderData connectionHeader = {"Connection", "close"};
HeaderData pragmaHeader = {"Pragma", "no-cache"};
HeaderData cacheControlHeader = {"Cache-Control", "no-cache"};
// The boundary is written out again here and must stay equal to HTTP_MULTIPART_BOUNDARY: the
// framing functions write that constant, and a receiver looks for the text announced in this
// header.
HeaderData contentTypeMultipart = {"Content-Type",
                                   "multipart/mixed; boundary=---------------------------7d732c1530bd4"};

namespace {

// Indexed by HttpCode. A new code needs its text at the same position and a larger
// HTTP_CODE_COUNT, the bound that getHttpMessage checks.
const char* const httpCodeTexts[HTTP_CODE_COUNT] = {
    "Http: OK",         "Http: Protocol not supported", "Http: Internal error", "Http: Connect error",
    "Http: I/O error",  "Http: Data format Error",      "Http: Redirection",
};

bool isDigits(const char* begin, const char* end) {
    if (begin == end) return false;
    for (const char* p = begin; p != end; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

// A TCP port written in decimal between begin and end: 1 to 65535.
bool parsePort(const char* begin, const char* end, uint16_t* port) {
    // Five digits are enough for 65535 and keep the conversion far from overflow. Leading zeros
    // count as digits: "00080" is port 80, "000080" is refused.
    if (!isDigits(begin, end) || end - begin > 5) return false;
    const long value = std::strtol(std::string(begin, end).c_str(), nullptr, 10);
    if (value < 1 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

// A short write counts as a failure, so 0 means that the whole text went out.
int writeText(Stream* stream, const char* text) {
    const int n = static_cast<int>(std::strlen(text));
    return streamWriteAll(stream, text, n, 0) == n ? 0 : -1;
}

// A part header line whose value is built from the caller's texts: refused
// when it does not fit a header's value.
int writeBuiltHeader(Stream* stream, const char* name, const std::string& value) {
    HeaderData header{};
    // Both copies are checked before the first write, so a text that is too long leaves no part of
    // the line in the stream.
    if (!copyCut(header.name, name) || !copyCut(header.value, value.c_str())) return -1;
    return writeHttpHeader(stream, &header);
}

// The leading CR LF ends the body of the part before, whose bytes need not end in a line break.
// The first delimiter of a body has nothing before it and is written by startFirstMultipartBody
// without it.
int writeDelimiter(Stream* stream) {
    return writeText(stream, "\r\n") == 0 && writeText(stream, HTTP_MULTIPART_BOUNDARY) == 0 &&
                   writeText(stream, "\r\n") == 0
               ? 0
               : -1;
}

}  // namespace

Url* newUrl(int protocol, const char* host, uint16_t port, const char* path) {
    auto* url = static_cast<Url*>(std::calloc(1, sizeof(Url)));
    if (url == nullptr) return nullptr;
    url->protocol = protocol;
    // A text that is too long is cut without any report, so a caller to whom that matters has to
    // check the length first.
    copyCut(url->host, host);
    url->port = port;
    copyCut(url->path, path);
    return url;
}

Proxy* newProxy(const char* host, uint16_t port) {
    auto* proxy = static_cast<Proxy*>(std::calloc(1, sizeof(Proxy)));
    if (proxy == nullptr) return nullptr;
    copyCut(proxy->host, host);
    proxy->port = port;
    return proxy;
}

// The cut flag stays 0 even when the value is cut here; parseHttpHeader is what sets it.
HeaderData* newHeaderData(const char* name, const char* value) {
    auto* header = static_cast<HeaderData*>(std::calloc(1, sizeof(HeaderData)));
    if (header == nullptr) return nullptr;
    copyCut(header->name, name);
    copyCut(header->value, value);
    return header;
}

int getHostHeaderValueByUrl(const Url* url, char* buffer, int size) {
    if (url == nullptr || buffer == nullptr || size <= 0) return -1;
    // Without brackets the colons of an IPv6 address could not be told from the one before the
    // port: "fe80::1" with port 8080 becomes "[fe80::1]:8080".
    std::string value = isIpv6Literal(url->host) == 1 ? "[" + std::string(url->host) + "]" : url->host;
    const uint16_t defaultPort = url->protocol == HTTP_PROTOCOL_HTTPS ? 443 : 80;
    if (url->port != defaultPort) value += ":" + std::to_string(url->port);
    // The terminator counts: "server.example" has 14 characters and needs a size of 15. On a
    // refusal the buffer is left untouched.
    if (value.size() + 1 > static_cast<size_t>(size)) return -1;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return 0;
}

// The line goes out in four writes, so after a -1 part of it may already be in the stream.
int writeHttpHeader(Stream* stream, const HeaderData* header) {
    if (header == nullptr) return -1;
    return writeText(stream, header->name) == 0 && writeText(stream, ": ") == 0 &&
                   writeText(stream, header->value) == 0 && writeText(stream, "\r\n") == 0
               ? 0
               : -1;
}

// "HTTP/1.1 206 Partial Content here" gives version "HTTP/1.1", status 206 and reason "Partial
// Content here". All checks come before the first store, so a refused line leaves the connection's
// fields as they were.
int parseHttpResponseLine(HttpUrlConnection* connection, const char* line) {
    if (connection == nullptr || line == nullptr) return -1;
    const char* firstBlank = std::strchr(line, ' ');
    if (firstBlank == nullptr || firstBlank == line) return -1;
    const char* statusText = firstBlank + 1;
    const char* secondBlank = std::strchr(statusText, ' ');
    // The reason is the whole rest of the line and may not be empty.
    if (secondBlank == nullptr || secondBlank[1] == '\0') return -1;
    // At most nine digits, so that atoi cannot overflow an int. With two blanks after the version,
    // secondBlank equals statusText and the empty range fails isDigits.
    if (!isDigits(statusText, secondBlank) || secondBlank - statusText > 9) return -1;
    copyCut(connection->version, sizeof connection->version, std::string(line, firstBlank).c_str());
    connection->status = std::atoi(std::string(statusText, secondBlank).c_str());
    copyCut(connection->reason, secondBlank + 1);
    return 0;
}

int parseHttpHeader(HeaderData* header, const char* line) {
    if (header == nullptr || line == nullptr) return -1;
    const char* colon = std::strchr(line, ':');
    if (colon == nullptr) return -1;
    // Stored before the value is looked at: "Empty:" returns -1 but leaves its name in the header.
    copyCut(header->name, sizeof header->name, std::string(line, colon).c_str());
    const char* value = colon + 1;
    while (*value == ' ' || *value == '\t') ++value;
    if (*value == '\0') return -1;
    header->cut = copyCut(header->value, value) ? 0 : 1;
    return 0;
}

int getResponseHeaderByName(const HttpUrlConnection* connection, const char* name, HeaderData* header) {
    if (connection == nullptr || name == nullptr) return 3;
    for (int i = 0; i < connection->responseHeaderCount; ++i) {
        const HeaderData* h = connection->responseHeaders[i];
        if (h != nullptr && strcasecmp(h->name, name) == 0) {
            // The whole record is copied, cut flag included, which getRedirectionURL depends on. A
            // null header merely asks whether the name is there, and of several headers with one
            // name the first wins.
            if (header != nullptr) *header = *h;
            return 0;
        }
    }
    return 3;
}

int findHeaderValueByKey(const char* name, const HttpUrlConnection* connection, StringBuffer* buffer) {
    HeaderData header{};
    if (getResponseHeaderByName(connection, name, &header) != 0) return -1;
    return appendStringNullTerminated(buffer, header.value) < 0 ? -1 : 0;
}

// Other 3xx statuses, such as 303 or 307, give 0.
int checkHttpRedirection(int status) { return status == 301 || status == 302 ? 1 : 0; }

const char* getHttpMessage(int code) {
    return code >= 0 && code < HTTP_CODE_COUNT ? httpCodeTexts[code] : "Http: Unknown error";
}

Url* getRedirectionURL(const HttpUrlConnection* connection) {
    HeaderData location{};
    if (getResponseHeaderByName(connection, "Location", &location) != 0) return nullptr;
    // A cut Location would send the agent somewhere the server never named.
    if (location.cut != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "The Location header is longer than %d characters: not followed",
                  static_cast<int>(sizeof location.value) - 1);
        return nullptr;
    }
    return parseRedirectionURL(location.value);
}

Url* parseRedirectionURL(const char* location) {
    if (location == nullptr) return nullptr;
    const char* colon = std::strchr(location, ':');
    if (colon == nullptr) return nullptr;
    const std::string scheme(location, colon);
    int protocol = 0;
    uint16_t port = 0;
    // Both tests compare the beginning of the scheme, and "https" begins with "http" as well, so
    // this one must come first or an https address would get port 80.
    if (scheme.rfind("https", 0) == 0) {
        protocol = HTTP_PROTOCOL_HTTPS;
        port = 443;
    } else if (scheme.rfind("http", 0) == 0) {
        protocol = HTTP_PROTOCOL_HTTP;
        port = 80;
    } else {
        return nullptr;
    }
    if (std::strncmp(colon + 1, "//", 2) != 0) return nullptr;
    const char* authority = colon + 3;
    // The host and port end at the first "/"; a ":" further on is the path's.
    const char* slash = std::strchr(authority, '/');
    if (slash == nullptr) return nullptr;
    std::string host;
    const char* portText = nullptr;
    if (*authority == '[') {
        const char* close = static_cast<const char*>(std::memchr(authority, ']', slash - authority));
        if (close == nullptr) return nullptr;
        host.assign(authority + 1, close);
        // After the bracket only the path or a ":" with a port may follow.
        if (close + 1 != slash) {
            if (close[1] != ':') return nullptr;
            portText = close + 2;
        }
    } else {
        const char* hostEnd = static_cast<const char*>(std::memchr(authority, ':', slash - authority));
        if (hostEnd != nullptr) portText = hostEnd + 1;
        host.assign(authority, hostEnd != nullptr ? hostEnd : slash);
    }
    if (host.empty()) return nullptr;
    // parsePort stores nothing when it fails, and with no port text the scheme's default set above
    // stands.
    if (portText != nullptr && !parsePort(portText, slash, &port)) return nullptr;
    return newUrl(protocol, host.c_str(), port, slash);
}

// ---- Multipart framing ----

int startFirstMultipartBody(Stream* stream, const char* contentType) {
    if (writeText(stream, HTTP_MULTIPART_BOUNDARY) != 0 || writeText(stream, "\r\n") != 0 ||
        writeBuiltHeader(stream, "Content-Type", contentType != nullptr ? contentType : "") != 0 ||
        writeText(stream, "\r\n") != 0)
        return -1;
    return 1;
}

int startNextMultipartBody(Stream* stream, const char* contentType, const char* name, const char* fileName) {
    const std::string partName = name != nullptr ? name : "";
    const std::string partFile = fileName != nullptr ? fileName : "";
    // Checked before the delimiter is written, so a refused part leaves the stream as it was. The
    // fixed text of the disposition has 31 characters, and 31 + 96 = 127 is just what a header's
    // value holds.
    if (partName.size() + partFile.size() > HTTP_PART_NAMES_MAX) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Multipart part names too long: %s, %s", partName.c_str(), partFile.c_str());
        return -1;
    }
    const std::string disposition = "form-data; name=\"" + partName + "\"; filename=\"" + partFile + "\"";
    if (writeDelimiter(stream) != 0 || writeBuiltHeader(stream, "Content-Disposition", disposition) != 0 ||
        writeBuiltHeader(stream, "Content-Type", contentType != nullptr ? contentType : "") != 0 ||
        writeText(stream, "\r\n") != 0)
        return -1;
    return 1;
}

// This part carries no Content-Disposition, so the receiver gets neither a name nor a file name
// for it.
int startNextScpBody(Stream* stream) {
    if (writeDelimiter(stream) != 0 || writeBuiltHeader(stream, "Content-Type", "text/plain") != 0 ||
        writeText(stream, "\r\n") != 0)
        return -1;
    return 1;
}

// The "--" after the boundary marks the end of the whole body; no part may be started after it.
int endMultipartBody(Stream* stream) {
    if (writeText(stream, "\r\n") != 0 || writeText(stream, HTTP_MULTIPART_BOUNDARY) != 0 ||
        writeText(stream, "--\r\n") != 0)
        return -1;
    return 1;
}
