/*
 * Runs an HTTP/1.0 exchange over a plain socket, a secure stream, or a secure stream inside a
 * proxy tunnel. newHttpUrlConnection builds the transport through newHttpHandleCon; the caller
 * then sets the method and headers and fills the body in memory through getOutputStream and
 * appendFileToStream. The request stays there until getInputStream sends it, reads the reply head
 * and returns a stream served by replyRead. HttpUrlConnection carries the state between these
 * steps, so POST must be set before the body is written, and freeHttpUrlConnection comes last
 * because the returned streams point into the connection.
 */
#include "agent/net/http/http_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/buf_stream.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/socket_if.h"
#include "agent/net/scp_util.h"
#include "agent/net/toolkit/secure_socket.h"

// A file whose bytes go into the body at offset (a position in the body's
// text) when the request is sent.
struct HttpBodyFile {
    // With the text "AB", then a 5-byte file, then the text "CD", offset is 2 and the body goes
    // out as AB, the five file bytes, CD. Files are recorded in call order while the text grows,
    // so offsets rise or stay equal, which sendHttpRequest relies on.
    int64_t offset;
    zor::UniqueFd fd;
    // Taken when the file is attached and counted in Content-Length, so putFile stops at this size
    // even if the file has grown since.
    int64_t size;
};
struct HttpBodyFiles {
    std::vector<HttpBodyFile> files;
    // Sum of the sizes in files, so that Content-Length can be written before a file is read.
    int64_t bytes = 0;
};

namespace {

// Shared by the connections of the process. It is read when a secure stream is created and again
// when it is disposed of, so replacing it while such a stream lives pairs one set's create with
// the other's dispose.
HttpSecureStreamOps secureOps = {newSecureSocketStream, closeSecureSocketStream};

// Pieces in which a file goes into a body that is not sent later.
constexpr int kFilePiece = 4048;
// The buffered stream of an exchange.
constexpr int kExchangeBuffer = 4096;
// Pieces in which an attached file goes to the connection.
constexpr int kFileSendPiece = 64 * 1024;

// The buffered stream seen as a Stream, for the text layer's line reader and
// writers.
Stream bufferedView(BufferedStream* buffered) {
    // The view only borrows the buffered stream. It has no open or close, so dropping a view
    // leaves the connection as it was.
    return Stream{buffered, nullptr, bufferedStreamRead, bufferedStreamWrite, nullptr, nullptr};
}

int bodyWrite(void* handle, const void* data, int length, int /*flag*/) {
    auto* connection = static_cast<HttpUrlConnection*>(handle);
    // The body exists only after setMethod with POST, so writing to the output stream before that
    // fails here.
    if (connection == nullptr || connection->body == nullptr) return ZOR_STREAM_ERROR;
    return appendString(connection->body, data, length) < 0 ? ZOR_STREAM_ERROR : length;
}

// The reply body, as far as its Content-Length reaches: a reply that ends
// before it is a read error, not a shorter reply.
int replyRead(void* handle, void* buffer, int length, int /*flag*/) {
    auto* connection = static_cast<HttpUrlConnection*>(handle);
    if (connection == nullptr || connection->in == nullptr) return ZOR_STREAM_ERROR;
    // The read is cut to what remains of the announced body. With a Content-Length of 10 and 8
    // bytes already read, a request for 4096 bytes asks for 2, and the next call reports the end
    // without touching the connection. A negative replyLength means no length was given, and then
    // the end of the connection ends the body.
    if (connection->replyLength >= 0) {
        const int64_t left = connection->replyLength - connection->replyRead;
        if (left <= 0) return ZOR_STREAM_END;
        length = static_cast<int>(std::min<int64_t>(length, left));
    }
    const int n = readBufferStr(connection->in, buffer, length);
    if (n > 0) {
        connection->replyRead += n;
        return n;
    }
    if (n == ZOR_STREAM_END && connection->replyLength >= 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "The reply ended after %s of its %s bytes", ZorTraceI64(connection->replyRead),
                  ZorTraceI64(connection->replyLength));
        return ZOR_STREAM_ERROR;
    }
    return n;
}

// The host as an authority holds it: an IPv6 literal in brackets, so that
// the port that follows stays apart from the address (tunnel target and
// absolute request target alike).
std::string bracketedHost(const char* host) {
    // For port 443, "::1" becomes "[::1]:443" once the caller adds the port, while "server" stays
    // as it is.
    return isIpv6Literal(host) == 1 ? "[" + std::string(host) + "]" : std::string(host);
}

// Closes a socket stream that is still open and frees its record.
void releaseSocketStream(Stream* socket) {
    if (socket == nullptr) return;
    if (socket->close != nullptr) socket->close(socket->handle);
    closeSocketStream(socket);
}

// Wraps an open socket stream in a secure stream; on failure the socket is
// closed and freed.
Stream* secure(Stream* socket) {
    // Takes over the socket only on failure. On success the caller must keep the pointer as
    // handle->socket, because the secure stream and the socket beneath it are released separately.
    Stream* stream = secureOps.create != nullptr ? secureOps.create(socket) : nullptr;
    if (stream == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot create the secure socket stream");
        releaseSocketStream(socket);
    }
    return stream;
}

// Opens the tunnel through the proxy to url's host and port, and the secure
// stream over it.
bool openTunnel(HttpHandleCon* handle, int timeout, int* code) {
    // This text becomes the path of tunnelUrl, so getTunneledStream writes it as the request
    // target, for example "server:443". The check below counts the terminating NUL, so 1023
    // characters still pass and 1024 are refused.
    const std::string target = bracketedHost(handle->url->host) + ":" + std::to_string(handle->url->port);
    if (target.size() + 1 > 1024) {
        *code = HTTP_INTERNAL_ERROR;
        return false;
    }
    Url* tunnelUrl = newUrl(HTTP_PROTOCOL_HTTP, handle->proxy->host, handle->proxy->port, target.c_str());
    if (tunnelUrl == nullptr) {
        *code = HTTP_INTERNAL_ERROR;
        return false;
    }
    int c = HTTP_OK;
    // The tunnel URL is plain HTTP and no proxy is passed on, so newHttpHandleCon takes its plain
    // socket branch and does not come back into openTunnel.
    HttpUrlConnection* connect = newHttpUrlConnection(tunnelUrl, nullptr, timeout, &c);
    if (connect == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Http url connection failure, http message=%s", getHttpMessage(c));
        std::free(tunnelUrl);
        *code = c;
        return false;
    }
    char hostValue[128];
    HeaderData* hostHeader = nullptr;
    Stream* socket = nullptr;
    if (setMethod(connect, HTTP_METHOD_CONNECT) != 0 ||
        getHostHeaderValueByUrl(handle->url, hostValue, sizeof hostValue) != 0 ||
        (hostHeader = newHeaderData("Host", hostValue)) == nullptr) {
        c = HTTP_INTERNAL_ERROR;
    } else {
        setHostHeader(connect, hostHeader);
        socket = getTunneledStream(connect, &c);
        if (socket == nullptr) ZOR_ERROR(ZOR_COMP_NETWORK, "getTunneledStream failure, http message=%s", getHttpMessage(c));
    }
    // On success getTunneledStream has detached the socket from this connection, so it survives
    // the call; on failure the socket is still attached and is closed here. The URL and the Host
    // header are merely borrowed by the connection and need their own release.
    freeHttpUrlConnection(connect);
    std::free(tunnelUrl);
    std::free(hostHeader);
    if (socket == nullptr) {
        *code = c;
        return false;
    }
    handle->stream = secure(socket);
    if (handle->stream == nullptr) {
        *code = HTTP_INTERNAL_ERROR;
        return false;
    }
    // A non-null socket marks the two-layer case for freeHttpHandleCon, so it is set only once the
    // secure stream exists.
    handle->socket = socket;
    return true;
}

// Writes every byte through the buffered view; false on a failed write.
bool put(Stream* view, const void* data, int64_t length) {
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        // The stream functions take an int length, so a longer block goes out in parts:
        // 3,000,000,000 bytes become 2,147,483,647 and then 852,516,353. A length of zero writes
        // nothing and succeeds.
        const int n = static_cast<int>(std::min<int64_t>(length, INT_MAX));
        if (streamWriteAll(view, p, n, 0) != n) return false;
        p += n;
        length -= n;
    }
    return true;
}

bool put(Stream* view, const std::string& text) { return put(view, text.data(), static_cast<int64_t>(text.size())); }

// Sends size bytes of the file from its start, in large pieces straight to
// the connection once the buffered head has gone; a file that has become
// shorter fails the request rather than sending a body shorter than it said.
bool putFile(BufferedStream* buffered, const HttpBodyFile& file) {
    // The file bytes bypass the buffer, so text still held there must leave first or it would
    // arrive after the file. A flush result of zero counts as failure, which is why the flush is
    // skipped when nothing is stored.
    if (getStoredBytes(buffered) > 0 && flushBufferedStream(buffered) <= 0) return false;
    char piece[kFileSendPiece];
    int64_t left = file.size;
    // Reads move the descriptor's offset, so the send starts from byte 0 explicitly.
    if (lseek(file.fd.get(), 0, SEEK_SET) != 0) return false;
    while (left > 0) {
        // Asking for no more than left keeps a file that has grown from overrunning the announced
        // Content-Length.
        const ssize_t n = read(file.fd.get(), piece, static_cast<size_t>(std::min<int64_t>(left, sizeof piece)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "An attached file ended or failed %s bytes before its size (errno=%d)",
                      ZorTraceI64(left), errno);
            return false;
        }
        if (streamWriteAll(buffered->stream, piece, static_cast<int>(n), 0) != n) return false;
        left -= n;
    }
    return true;
}

// Reads a reply head line: 1, or the HTTP code of the failure.
int readHeadLine(Stream* stream, StringBuffer* line) {
    // fetchLine gives 1 for a line, 0 for one that passed the buffer's bound, and another value
    // for an ended or failed stream. The last two are kept apart as a format error and an I/O
    // error.
    const int r = fetchLine(stream, line);
    if (r == 1) return 1;
    if (r == 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "A reply head line is longer than %d bytes", SCP_HEAD_LINE_LIMIT);
        return HTTP_DATA_FORMAT_ERROR;
    }
    return HTTP_IO_ERROR;
}

// The status line and headers from stream into the connection: HTTP_OK,
// HTTP_REDIRECTION or the failure.
int readHead(HttpUrlConnection* connection, Stream* stream) {
    StringBuffer* line = newBoundedStringBuffer(256, SCP_HEAD_LINE_LIMIT);
    if (line == nullptr) return HTTP_INTERNAL_ERROR;
    int code = readHeadLine(stream, line);
    if (code == 1) {
        if (parseHttpResponseLine(connection, getString(line)) != 0) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "Http response message=%s", static_cast<const char*>(getString(line)));
            code = HTTP_DATA_FORMAT_ERROR;
        } else {
            // A redirection is not a failure: its headers are still read, since the Location is
            // among them.
            code = checkHttpRedirection(connection->status) != 0 ? HTTP_REDIRECTION : HTTP_OK;
        }
    }
    while (code == HTTP_OK || code == HTTP_REDIRECTION) {
        const int r = readHeadLine(stream, line);
        if (r != 1) {
            code = r;
            break;
        }
        // An empty line ends the head. Reading stops right behind it, so the next byte taken from
        // the stream is the first of the body, or of the handshake in a tunnel.
        if (getSize(line) == 0) break;
        // Tested before the header is allocated, so a head with exactly HTTP_MAX_HEADERS lines is
        // accepted and one more fails the reply instead of writing past the array.
        if (connection->responseHeaderCount == HTTP_MAX_HEADERS) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "The reply has more than %d header lines", HTTP_MAX_HEADERS);
            code = HTTP_DATA_FORMAT_ERROR;
            break;
        }
        auto* header = static_cast<HeaderData*>(std::calloc(1, sizeof(HeaderData)));
        if (header == nullptr) {
            code = HTTP_INTERNAL_ERROR;
            break;
        }
        parseHttpHeader(header, getString(line));
        // The connection owns the record from here on and frees it in freeHttpUrlConnection, also
        // when a later head line fails.
        connection->responseHeaders[connection->responseHeaderCount++] = header;
    }
    freeStringBuffer(line);
    return code;
}

// The reply's Content-Length, when it has one: false when it cannot be read.
bool readContentLength(HttpUrlConnection* connection) {
    HeaderData header{};
    connection->replyLength = -1;
    // A reply without this header is valid: replyLength stays -1 and replyRead reads until the
    // connection ends.
    if (getResponseHeaderByName(connection, "Content-Length", &header) != 0) return true;
    const char* v = header.value;
    const size_t n = std::strlen(v);
    // Requiring digits alone shuts out signs, blanks and lists of values. Eighteen digits give at
    // most 999,999,999,999,999,999, which fits in int64_t, so strtoll cannot overflow.
    if (header.cut != 0 || n == 0 || n > 18 || std::strspn(v, "0123456789") != n) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Invalid Content-Length in the reply: %s", v);
        return false;
    }
    connection->replyLength = std::strtoll(v, nullptr, 10);
    return true;
}

}  // namespace

void setHttpSecureStreamOps(const HttpSecureStreamOps* ops) {
    // The operations are copied, so the caller's structure need not outlive the call; null
    // restores the built-in pair.
    secureOps = ops != nullptr ? *ops : HttpSecureStreamOps{newSecureSocketStream, closeSecureSocketStream};
}

HttpHandleCon* newHttpHandleCon(Url* url, Proxy* proxy, int timeout, int* code) {
    int ignored = 0;
    if (code == nullptr) code = &ignored;
    *code = HTTP_INTERNAL_ERROR;
    if (url == nullptr) return nullptr;
    auto* handle = static_cast<HttpHandleCon*>(std::calloc(1, sizeof(HttpHandleCon)));
    if (handle == nullptr) return nullptr;
    // url and proxy are borrowed: freeHttpHandleCon leaves them alone, and the request is built
    // from them later, so they must outlive the handle's use.
    handle->url = url;
    handle->proxy = proxy;
    // The field holds 16 bits, so the value is clamped rather than wrapped: 40000 becomes 32767
    // and -5 becomes 0.
    handle->timeout = static_cast<int16_t>(std::clamp(timeout, 0, static_cast<int>(INT16_MAX)));
    const bool https = url->protocol == HTTP_PROTOCOL_HTTPS;
    if (proxy != nullptr && https) {
        if (!openTunnel(handle, handle->timeout, code)) {
            std::free(handle);
            return nullptr;
        }
        *code = HTTP_OK;
        return handle;
    }
    // With a proxy the socket leads to the proxy, and the server's name travels in the request
    // line instead. HTTPS through a proxy has already returned above.
    const char* host = proxy != nullptr ? proxy->host : url->host;
    Stream* socket = newSocketStream(host, std::strlen(host), proxy != nullptr ? proxy->port : url->port,
                                     handle->timeout);
    if (socket == nullptr) {
        std::free(handle);
        return nullptr;
    }
    if (!https) {
        // Connected when the buffered stream opens it.
        handle->stream = socket;
        *code = HTTP_OK;
        return handle;
    }
    // The secure stream is laid over a connected socket, so the socket is opened here rather than
    // by the buffered stream as in the plain case.
    if (socket->open(socket->handle) != 0) {
        closeSocketStream(socket);
        std::free(handle);
        *code = HTTP_CONNECT_ERROR;
        return nullptr;
    }
    handle->stream = secure(socket);
    if (handle->stream == nullptr) {
        std::free(handle);
        return nullptr;
    }
    handle->socket = socket;
    *code = HTTP_OK;
    return handle;
}

void freeHttpHandleCon(HttpHandleCon* handle) {
    if (handle == nullptr) return;
    // With a secure stream, socket and stream are two objects and each needs its own release.
    // Otherwise stream is the socket itself, or null after getTunneledStream has handed it over.
    if (handle->socket != nullptr) {
        releaseSocketStream(handle->socket);
        if (handle->stream != nullptr && secureOps.dispose != nullptr) secureOps.dispose(handle->stream);
    } else {
        releaseSocketStream(handle->stream);
    }
    std::free(handle);
}

HttpUrlConnection* newHttpUrlConnection(Url* url, Proxy* proxy, int timeout, int* code) {
    int ignored = 0;
    if (code == nullptr) code = &ignored;
    auto* connection = static_cast<HttpUrlConnection*>(std::calloc(1, sizeof(HttpUrlConnection)));
    if (connection == nullptr) {
        *code = HTTP_INTERNAL_ERROR;
        return nullptr;
    }
    // Zero selects the default timeout here; a negative value passes through and is clamped to 0
    // by newHttpHandleCon.
    connection->handle = newHttpHandleCon(url, proxy, timeout == 0 ? HTTP_DEFAULT_TIMEOUT : timeout, code);
    if (connection->handle == nullptr) {
        std::free(connection);
        return nullptr;
    }
    // These four headers are shared objects and are not freed with the connection. The user agent
    // must stay in slot 0, the slot that setHttpUserAgentHeader replaces.
    connection->requestHeaders[0] = &userAgentHeader;
    connection->requestHeaders[1] = &connectionHeader;
    connection->requestHeaders[2] = &pragmaHeader;
    connection->requestHeaders[3] = &cacheControlHeader;
    connection->requestHeaderCount = 4;
    connection->replyLength = -1;
    *code = HTTP_OK;
    return connection;
}

int setMethod(HttpUrlConnection* connection, int method) {
    if (connection == nullptr || method < HTTP_METHOD_GET || method > HTTP_METHOD_CONNECT) return -1;
    connection->method = method;
    // The body is created once, so setting POST again keeps the text already written.
    if (method == HTTP_METHOD_POST && connection->body == nullptr) {
        connection->body = newStringBuffer(4096);
        if (connection->body == nullptr) return -1;
    }
    return 0;
}

int setRequestHeader(HttpUrlConnection* connection, HeaderData* header) {
    // Only the pointer is stored, so the header must stay valid until the request has been sent.
    // The four default headers count towards the limit.
    if (connection == nullptr || header == nullptr || connection->requestHeaderCount >= HTTP_MAX_HEADERS) return -1;
    connection->requestHeaders[connection->requestHeaderCount++] = header;
    return 0;
}

void setHostHeader(HttpUrlConnection* connection, HeaderData* header) {
    // Kept outside the header list so that it is written ahead of the others and takes none of
    // their slots.
    if (connection != nullptr) connection->hostHeader = header;
}

void setHttpUserAgentHeader(HttpUrlConnection* connection, HeaderData* header) {
    if (connection != nullptr && header != nullptr) connection->requestHeaders[0] = header;
}

void setRequestMultipart(HttpUrlConnection* connection) { setRequestHeader(connection, &contentTypeMultipart); }

Stream* getOutputStream(HttpUrlConnection* connection) {
    if (connection == nullptr) return nullptr;
    // Created on first use and returned again afterwards. The connection owns it, so the caller
    // must not free it.
    if (connection->output == nullptr) {
        connection->output = static_cast<Stream*>(std::calloc(1, sizeof(Stream)));
        if (connection->output == nullptr) return nullptr;
        connection->output->handle = connection;
        connection->output->write = bodyWrite;
    }
    return connection->output;
}

int appendFileToStream(Stream* stream, const char* path) {
    if (stream == nullptr || path == nullptr) return -1;
    zor::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot open the file %s to send (errno=%d)", path, errno);
        return -1;
    }
    // The write function identifies a connection's own body stream. For that one the open
    // descriptor is recorded and the contents are read at send time, so a large file does not fill
    // memory; for another stream the file is copied at once.
    if (stream->write == bodyWrite) {
        auto* connection = static_cast<HttpUrlConnection*>(stream->handle);
        if (connection->body == nullptr) return -1;
        if (connection->bodyFiles == nullptr) {
            connection->bodyFiles = new (std::nothrow) HttpBodyFiles;
            if (connection->bodyFiles == nullptr) return -1;
        }
        try {
            connection->bodyFiles->files.push_back(HttpBodyFile{getSize(connection->body), std::move(fd), st.st_size});
        } catch (const std::bad_alloc&) {
            return -1;
        }
        // Added only after the entry is stored, so a failed attachment leaves the total matching
        // the list.
        connection->bodyFiles->bytes += st.st_size;
        return 0;
    }
    char piece[kFilePiece];
    for (;;) {
        const ssize_t n = read(fd.get(), piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 0;
        if (streamWriteAll(stream, piece, static_cast<int>(n), 0) != n) return -1;
    }
}

int sendHttpRequest(BufferedStream* stream, HttpUrlConnection* connection) {
    if (stream == nullptr || connection == nullptr || connection->handle == nullptr) return -1;
    Stream view = bufferedView(stream);
    const Url* url = connection->handle->url;
    std::string head = httpMethods[connection->method];
    head += " ";
    if (connection->handle->proxy != nullptr && url->protocol == HTTP_PROTOCOL_HTTP)
        head += "http://" + bracketedHost(url->host) + ":" + std::to_string(url->port);
    head += url->path;
    head += " HTTP/1.0\r\n";
    if (!put(&view, head)) return -1;
    if (connection->hostHeader != nullptr && writeHttpHeader(&view, connection->hostHeader) != 0) return -1;
    for (int i = 0; i < connection->requestHeaderCount; ++i) {
        if (writeHttpHeader(&view, connection->requestHeaders[i]) != 0) return -1;
    }
    const bool post = connection->method == HTTP_METHOD_POST && connection->body != nullptr;
    if (post) {
        const int64_t files = connection->bodyFiles != nullptr ? connection->bodyFiles->bytes : 0;
        // Text and files are counted together: four bytes of text and a 5-byte file announce 9.
        // This must equal what the loop below sends.
        if (!put(&view, "Content-Length: " + std::to_string(getSize(connection->body) + files) + "\r\n")) return -1;
    }
    if (!put(&view, "\r\n", 2)) return -1;
    if (post) {
        const char* text = getString(connection->body);
        int64_t at = 0;
        if (connection->bodyFiles != nullptr) {
            for (const HttpBodyFile& file : connection->bodyFiles->files) {
                // Sends the text between the previous file and this one, then the file. Two files
                // attached with no text between them share an offset, so the text part has length
                // 0 and writes nothing.
                if (!put(&view, text + at, file.offset - at) || !putFile(stream, file)) return -1;
                at = file.offset;
            }
        }
        // The text behind the last file, or the whole body when no file is attached.
        if (!put(&view, text + at, getSize(connection->body) - at)) return -1;
    }
    if (getStoredBytes(stream) > 0 && flushBufferedStream(stream) <= 0) return -1;
    return 0;
}

int readHttpResponse(HttpUrlConnection* connection) {
    if (connection == nullptr || connection->in == nullptr) return HTTP_INTERNAL_ERROR;
    Stream view = bufferedView(connection->in);
    const int code = readHead(connection, &view);
    if (code != HTTP_OK && code != HTTP_REDIRECTION) return code;
    // The length is settled before the body is read, because replyRead takes its limit from it.
    return readContentLength(connection) ? code : HTTP_DATA_FORMAT_ERROR;
}

Stream* getInputStream(HttpUrlConnection* connection, int* code) {
    int ignored = 0;
    if (code == nullptr) code = &ignored;
    if (connection == nullptr || connection->handle == nullptr) {
        *code = HTTP_INTERNAL_ERROR;
        return nullptr;
    }
    if (connection->in == nullptr) {
        connection->in = initBufferStream(1, kExchangeBuffer, connection->handle->stream);
        if (connection->in == nullptr) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot open the connection to %s:%d", connection->handle->url->host,
                      static_cast<int>(connection->handle->url->port));
            *code = HTTP_CONNECT_ERROR;
            return nullptr;
        }
    }
    // The request is sent from the connection's present state, so headers and body must be
    // complete before this call.
    if (sendHttpRequest(connection->in, connection) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot send the request to %s:%d", connection->handle->url->host,
                  static_cast<int>(connection->handle->url->port));
        *code = HTTP_IO_ERROR;
        return nullptr;
    }
    // The same buffered stream carried the request and now brings the reply, so it is reset
    // between the last write and the first read.
    resetBufferedStream(connection->in);
    const int r = readHttpResponse(connection);
    if (r != HTTP_OK && r != HTTP_REDIRECTION) {
        *code = r;
        return nullptr;
    }
    if (connection->input == nullptr) {
        connection->input = static_cast<Stream*>(std::calloc(1, sizeof(Stream)));
        if (connection->input == nullptr) {
            *code = HTTP_INTERNAL_ERROR;
            return nullptr;
        }
    }
    // A redirection also returns a stream, with code telling it apart from HTTP_OK; following the
    // Location is left to the caller.
    connection->input->handle = connection;
    connection->input->read = replyRead;
    *code = r;
    return connection->input;
}

Stream* getTunneledStream(HttpUrlConnection* connection, int* code) {
    int ignored = 0;
    if (code == nullptr) code = &ignored;
    Stream* socket = connection != nullptr && connection->handle != nullptr ? connection->handle->stream : nullptr;
    // No buffered stream opens the socket on this path, so it is opened directly.
    if (socket == nullptr || socket->open == nullptr || socket->open(socket->handle) != 0) {
        *code = HTTP_CONNECT_ERROR;
        return nullptr;
    }
    const Url* url = connection->handle->url;
    std::string request = std::string(httpMethods[HTTP_METHOD_CONNECT]) + " " + url->path + " HTTP/1.0\r\n";
    auto addHeader = [&request](const HeaderData* h) {
        if (h != nullptr) request += std::string(h->name) + ": " + h->value + "\r\n";
    };
    addHeader(connection->hostHeader);
    for (int i = 0; i < connection->requestHeaderCount; ++i) addHeader(connection->requestHeaders[i]);
    request += "\r\n";
    if (streamWriteAll(socket, request.data(), static_cast<int>(request.size()), 0) !=
        static_cast<int>(request.size())) {
        *code = HTTP_IO_ERROR;
        return nullptr;
    }
    // Read straight from the socket, a byte at a time: what follows the head
    // is the TLS handshake, which must stay unread.
    const int r = readHead(connection, socket);
    if (r != HTTP_OK && r != HTTP_REDIRECTION) {
        *code = r;
        return nullptr;
    }
    // readHead also accepts redirections and error statuses, as long as the head is well formed,
    // so the status itself decides here: a 302 or 407 from the proxy is no tunnel.
    if (connection->status < 200 || connection->status > 206) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "The proxy refused the tunnel to %s: %d %s", url->path, connection->status,
                  connection->reason);
        *code = HTTP_CONNECT_ERROR;
        return nullptr;
    }
    // Ownership passes to the caller. Without this, freeing the CONNECT connection would close the
    // socket under the tunnel. The failure paths above leave it attached, so there it is closed
    // with the connection.
    connection->handle->stream = nullptr;
    *code = HTTP_OK;
    return socket;
}

void freeHttpUrlConnection(HttpUrlConnection* connection) {
    if (connection == nullptr) return;
    freeStringBuffer(connection->body);
    delete connection->bodyFiles;
    // The buffered stream works on the handle's stream, so it is closed while that still exists.
    closeBufferedStream(connection->in);
    std::free(connection->input);
    std::free(connection->output);
    freeHttpHandleCon(connection->handle);
    // Response headers were allocated by readHead and are freed here. Request headers, the Host
    // header, the URL and the proxy belong to others and are left alone.
    for (int i = 0; i < connection->responseHeaderCount; ++i) std::free(connection->responseHeaders[i]);
    std::free(connection);
}
