// Fuzzes the parsing of a redirection's Location and the extension taken
// from the URL it gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/net/http/fuzz/fuzz_stream.h"
#include "agent/net/http/http_client.h"
#include "agent/net/services.h"

using fuzznet::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The copy adds the terminating NUL that raw fuzz input lacks. The parser receives a C string,
    // so a NUL inside the input ends the Location text early.
    const std::string text(reinterpret_cast<const char*>(data), size);
    Url* url = parseRedirectionURL(text.c_str());
    if (url == nullptr) return 0;
    check(url->protocol == HTTP_PROTOCOL_HTTP || url->protocol == HTTP_PROTOCOL_HTTPS);
    check(url->host[0] != '\0' && std::strchr(url->host, '/') == nullptr && url->port != 0);
    check(url->path[0] == '/' && std::strlen(url->path) < sizeof url->path);
    // Room for a dot, three characters and the NUL, hence the bound of 4 below.
    char extension[5];
    if (getFileExtentionFromUrl(url, extension, sizeof extension) == 0) {
        check(extension[0] == '.' && std::strchr(extension, '/') == nullptr && std::strlen(extension) <= 4);
    }
    std::free(url);
    return 0;
}
