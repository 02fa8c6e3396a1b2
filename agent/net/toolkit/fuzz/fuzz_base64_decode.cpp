// Feeds arbitrary text to the Base64 decoder with a capacity taken from the
// first byte: it never writes past the capacity, and what it decodes encodes
// back to a text that decodes to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent/net/toolkit/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t capacity = data[0] * 4u;
    // Exactly as long as the text, so that a read past it shows.
    std::vector<char> text(data + 1, data + size);
    std::vector<unsigned char> bytes(capacity);
    size_t count = 0;
    if (decodeBase64(text.data(), text.size(), bytes.data(), capacity, &count) != ZOR_B64_OK) return 0;
    if (count + 1 > capacity || bytes[count] != 0) std::abort();
    std::vector<char> again(4 * (count / 3 + 1) + 1);
    size_t length = 0;
    if (encodeBase64(bytes.data(), count, again.size(), again.data(), &length) != ZOR_B64_OK) std::abort();
    std::vector<unsigned char> round(count + 1);
    size_t count2 = 0;
    if (count > 0 && (decodeBase64(again.data(), length, round.data(), round.size(), &count2) != ZOR_B64_OK ||
                      count2 != count || std::memcmp(round.data(), bytes.data(), count) != 0))
        std::abort();
    return 0;
}
