// The agent's own minimal HTTP/1.0 client: one connection per exchange
// (plain TCP, TLS, plain through an HTTP proxy, or TLS through a CONNECT
// tunnel of a proxy), a request line and headers, a POST body collected
// before anything is sent, the status line and headers of the reply, and a
// read-only stream over the rest. Also the multipart framing of request
// bodies and the parsing of a redirection's Location.
//
// There are no persistent connections, no chunked coding, no cookies and no
// authentication towards the proxy. What the reply sends is bounded: a head
// line, the number of header lines, and (with a Content-Length) the body,
// where an earlier end is a read error, so that a cut reply never passes for
// a whole one.
//
// Records are plain structures made by their new* function and freed by the
// owner (free for Url, Proxy and HeaderData). A connection is used by the one
// thread that made it; several connections may run at once.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "agent/common/utility/stream.h"

struct BufferedStream;
struct StringBuffer;

// ---- Codes, protocols, methods ----

// The HTTP layer's result codes.
enum HttpCode : int {
    HTTP_OK = 0,                     // status line and headers read, no redirection
    HTTP_PROTOCOL_NOT_SUPPORTED = 1, // never produced by this client
    HTTP_INTERNAL_ERROR = 2,         // memory, a text that does not fit
    HTTP_CONNECT_ERROR = 3,          // TCP connect, TLS handshake, tunnel refused
    HTTP_IO_ERROR = 4,               // sending or reading failed
    HTTP_DATA_FORMAT_ERROR = 5,      // the reply head cannot be parsed or is too large
    HTTP_REDIRECTION = 6,            // the status is 301 or 302
};
inline constexpr int HTTP_CODE_COUNT = 7;

enum HttpProtocol : int { HTTP_PROTOCOL_HTTP = 0, HTTP_PROTOCOL_HTTPS = 1 };
enum HttpMethod : int { HTTP_METHOD_GET = 0, HTTP_METHOD_POST = 1, HTTP_METHOD_CONNECT = 2 };

// Method names by method number; protocol names (log texts) by protocol.
extern const char* const httpMethods[3];
extern const char* const protocolNames[2];

// Headers of a request or a reply, at most.
inline constexpr int HTTP_MAX_HEADERS = 20;
// Time-out of an exchange made with a time-out of 0, in seconds.
inline constexpr int HTTP_DEFAULT_TIMEOUT = 180;
// The multipart boundary text: 27 hyphens and "7d732c1530bd4".
inline constexpr const char* HTTP_MULTIPART_BOUNDARY = "---------------------------7d732c1530bd4";
// Longest name and file name of a part header, together.
inline constexpr int HTTP_PART_NAMES_MAX = 96;

// ---- Records ----

struct Url {
    int protocol;     // HttpProtocol
    char host[512];   // a name, a dotted address or an IPv6 literal without brackets
    uint16_t port;
    char path[1024];  // the request target, normally beginning with "/"
};

struct Proxy {
    char host[512];
    uint16_t port;
};

struct HeaderData {
    char name[64];
    char value[128];
    int cut;  // 1 when a reply header's value was longer than value holds
};

// The connection of one exchange.
struct HttpHandleCon {
    Url* url;        // borrowed; the caller keeps it alive until the connection is freed
    Proxy* proxy;    // borrowed, may be null
    int16_t timeout; // seconds
    Stream* stream;  // a socket stream, or a secure stream over socket
    Stream* socket;  // under a secure stream: the socket stream it runs over; else null
};

struct HttpBodyFiles;  // files a POST body streams from when it is sent

// One exchange.
struct HttpUrlConnection {
    HttpHandleCon* handle;                  // owned
    BufferedStream* in;                     // owned; made when the request is sent
    int method;                             // HttpMethod
    HeaderData* requestHeaders[HTTP_MAX_HEADERS];  // borrowed
    int requestHeaderCount;
    StringBuffer* body;                     // owned; POST only
    char version[12];
    int status;
    char reason[128];
    HeaderData* responseHeaders[HTTP_MAX_HEADERS];  // owned
    int responseHeaderCount;
    HeaderData* hostHeader;                 // borrowed
    Stream* input;                          // owned record: the reply stream handed out
    Stream* output;                         // owned record: the body stream handed out
    HttpBodyFiles* bodyFiles;               // owned; files appended to the body
    int64_t replyLength;                    // the reply's Content-Length, -1 without one
    int64_t replyRead;                      // body bytes handed out so far
};

// Static headers of the client, never freed.
extern HeaderData userAgentHeader;     // "User-Agent: QAM Agent http/lib1.0"
extern HeaderData connectionHeader;    // "Connection: close"
extern HeaderData pragmaHeader;        // "Pragma: no-cache"
extern HeaderData cacheControlHeader;  // "Cache-Control: no-cache"
extern HeaderData contentTypeMultipart;  // "Content-Type: multipart/mixed; boundary=..."

// ---- Records' constructors ----

// host and path are cut to 511 and 1023 characters; null when memory runs out.
Url* newUrl(int protocol, const char* host, uint16_t port, const char* path);
Proxy* newProxy(const char* host, uint16_t port);
// name and value are cut to 63 and 127 characters.
HeaderData* newHeaderData(const char* name, const char* value);

// ---- Connection and exchange ----

// Makes the connection and its stream (connected for an https URL without a
// proxy, through the tunnel for one with a proxy). Null with *code 2 or 3 on
// failure, *code 0 on success.
HttpHandleCon* newHttpHandleCon(Url* url, Proxy* proxy, int timeout, int* code);
// Frees the connection's streams (the socket itself was closed by the
// buffered stream's close) and the record.
void freeHttpHandleCon(HttpHandleCon* handle);
// A new exchange (timeout 0: 180 s) with User-Agent, Connection, Pragma and
// Cache-Control preset; null with *code 2 when memory runs out, or the code of
// newHttpHandleCon.
HttpUrlConnection* newHttpUrlConnection(Url* url, Proxy* proxy, int timeout, int* code);
// Sets the method; POST makes the body buffer. 0, or -1.
int setMethod(HttpUrlConnection* connection, int method);
// Appends a header pointer; -1 when HTTP_MAX_HEADERS are set.
int setRequestHeader(HttpUrlConnection* connection, HeaderData* header);
// The Host header, always written first.
void setHostHeader(HttpUrlConnection* connection, HeaderData* header);
// Replaces the first request header (the User-Agent slot).
void setHttpUserAgentHeader(HttpUrlConnection* connection, HeaderData* header);
// Appends contentTypeMultipart.
void setRequestMultipart(HttpUrlConnection* connection);
// The body stream: its write appends to the body; null when memory runs out.
Stream* getOutputStream(HttpUrlConnection* connection);
// Sends the request and reads the reply head. The reply stream (read only;
// it belongs to the connection), or null with *code.
Stream* getInputStream(HttpUrlConnection* connection, int* code);
// Opens the connection's stream, sends CONNECT and reads the reply without
// reading ahead; on a status of 200 to 206 hands out the open socket stream
// (the connection no longer owns it), else null with *code 3 (4 when the
// request cannot be written, the reader's code when the reply cannot be read).
Stream* getTunneledStream(HttpUrlConnection* connection, int* code);
// Frees the body, closes the buffered stream, frees the stream records, the
// connection, the reply headers and the record; null is ignored.
void freeHttpUrlConnection(HttpUrlConnection* connection);

// Writes the request (request line, Host, headers, Content-Length for POST,
// empty line, body) through stream. 0, or -1 when a write or a body file
// read fails.
int sendHttpRequest(BufferedStream* stream, HttpUrlConnection* connection);
// Reads the status line and the headers from the connection's buffered
// stream: HTTP_OK, HTTP_REDIRECTION, HTTP_IO_ERROR, HTTP_DATA_FORMAT_ERROR.
int readHttpResponse(HttpUrlConnection* connection);

// A body stream of getOutputStream takes the file too: its bytes are read
// when the request is sent, so that the body needs no memory for them.
// Any other stream gets them copied now, in pieces of 4048 bytes. The file
// must be a regular file. 0, or -1 (it cannot be opened or read, a write
// failed).
int appendFileToStream(Stream* stream, const char* path);

// ---- Headers and codes ----

// The Host value of url: host (bracketed when an IPv6 literal), then ":" and
// the port unless it is the scheme's default. -1 when it does not fit size
// bytes, else 0.
int getHostHeaderValueByUrl(const Url* url, char* buffer, int size);
// name ": " value CR LF; -1 on a write failure, else 0.
int writeHttpHeader(Stream* stream, const HeaderData* header);
// Splits "VERSION STATUS REASON" into the connection; -1 or 0.
int parseHttpResponseLine(HttpUrlConnection* connection, const char* line);
// Name before the first ":", value after it without leading blanks; -1 when
// there is no ":" or nothing after it.
int parseHttpHeader(HeaderData* header, const char* line);
// Copies the first reply header of that name (any case); 3 when none, else 0.
int getResponseHeaderByName(const HttpUrlConnection* connection, const char* name, HeaderData* header);
// Appends that header's value to buffer; -1 when none or the append fails.
int findHeaderValueByKey(const char* name, const HttpUrlConnection* connection, StringBuffer* buffer);
// 1 for 301 and 302, else 0.
int checkHttpRedirection(int status);
// The text of an HTTP layer code.
const char* getHttpMessage(int code);
// A new Url from the Location reply header, or null.
Url* getRedirectionURL(const HttpUrlConnection* connection);
// The same from a Location value.
Url* parseRedirectionURL(const char* location);

// ---- Multipart framing (1, or -1 when a write fails or a text does not fit) ----

int startFirstMultipartBody(Stream* stream, const char* contentType);
int startNextMultipartBody(Stream* stream, const char* contentType, const char* name, const char* fileName);
int startNextScpBody(Stream* stream);
int endMultipartBody(Stream* stream);

// ---- The secure stream the client runs TLS with ----

// Makes the secure stream over a connected socket stream, and frees it
// (neither the socket stream nor the TLS connection). newSecureSocketStream
// and closeSecureSocketStream by default; tests may put in their own.
struct HttpSecureStreamOps {
    Stream* (*create)(Stream* socket);
    void (*dispose)(Stream* secure);
};
// Null puts the defaults back.
void setHttpSecureStreamOps(const HttpSecureStreamOps* ops);
