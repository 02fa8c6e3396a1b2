// Fuzzes what the HTTP client reads of a reply: the status line and headers
// of getInputStream, the Location of a redirection, then the body as far as
// its Content-Length, line by line through the result-line parser.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/net/http/fuzz/fuzz_stream.h"
#include "agent/net/http/http_client.h"
#include "agent/net/scp_util.h"
#include "agent/net/service_bodies.h"

using fuzznet::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzznet::InputStream input(std::string(reinterpret_cast<const char*>(data), size));
    Url url{};
    url.protocol = HTTP_PROTOCOL_HTTP;
    std::strcpy(url.host, "server");
    url.port = 80;
    std::strcpy(url.path, "/qam");
    auto* handle = static_cast<HttpHandleCon*>(std::calloc(1, sizeof(HttpHandleCon)));
    auto* c = static_cast<HttpUrlConnection*>(std::calloc(1, sizeof(HttpUrlConnection)));
    check(handle != nullptr && c != nullptr);
    handle->url = &url;
    handle->timeout = 1;
    handle->stream = input.stream();
    c->handle = handle;
    c->replyLength = -1;
    c->method = HTTP_METHOD_GET;
    int code = -1;
    Stream* reply = getInputStream(c, &code);
    check(reply != nullptr ? code == HTTP_OK || code == HTTP_REDIRECTION : code != HTTP_OK && code != HTTP_REDIRECTION);
    check(c->responseHeaderCount >= 0 && c->responseHeaderCount <= HTTP_MAX_HEADERS);
    if (reply != nullptr) {
        if (Url* target = getRedirectionURL(c)) {
            check(target->host[0] != '\0' && std::strchr(target->host, '/') == nullptr);
            check(target->path[0] == '/' && target->port != 0);
            std::free(target);
        }
        StringBuffer* line = newBoundedStringBuffer(256, 64 * 1024);
        check(line != nullptr);
        while (readScpLine(reply, line) == 1) {
            ServiceControlData control{};
            if (parseServiceControlData(line, &control) == 1) check(std::strlen(control.message) < sizeof control.message);
        }
        check(c->replyLength < 0 || c->replyRead <= c->replyLength);
        freeStringBuffer(line);
    }
    // The stream is the input's, not a socket stream to free.
    c->handle->stream = nullptr;
    freeHttpUrlConnection(c);
    return 0;
}
