// Fuzzes the allocating conversions with one buffer reused across calls:
// the input is cut into texts of random lengths (each piece's first byte
// gives its length, scaled so that long texts follow short ones), and every
// text goes through pov_u2s, pov_s2u and pov_strconv with the same buffer.
// Each result must equal the conversion into a buffer of its own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pov_cs.h"
#include "pov_internal.h"
#include "pov_time.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

using Conversion = char* (*)(pov_cs_t* from, pov_cs_t* to, const char* text, char** buffer);

char* u2s(pov_cs_t*, pov_cs_t* to, const char* text, char** buffer) { return pov_u2s(to, text, buffer); }
char* s2u(pov_cs_t* from, pov_cs_t*, const char* text, char** buffer) { return pov_s2u(from, text, buffer); }
char* strconv(pov_cs_t* from, pov_cs_t* to, const char* text, char** buffer) {
    return pov_strconv(from, to, text, buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    static const Conversion kConversions[] = {u2s, s2u, strconv};
    pov_cs_t* const sets[] = {nullptr, utf8_cs, os_cs};
    char* buffer = nullptr;
    size_t at = 0;
    for (unsigned round = 0; at < size; ++round) {
        const unsigned char head = data[at++];
        // Lengths up to 127 bytes, or (top bit set) multiples of 64 up to
        // about 8 KiB, taken from the input and repeated to fill them.
        size_t length = head & 0x80 ? size_t(head & 0x7F) * 64 : head;
        std::string text;
        while (text.size() < length && at < size) {
            const char c = static_cast<char>(data[at]);
            text += c != '\0' ? c : ' ';
            if (text.size() % 7 == 0) ++at;
        }
        pov_cs_t* from = sets[round % 3];
        pov_cs_t* to = sets[(round / 3) % 3];
        const Conversion convert = kConversions[round % 3];
        char* fresh = convert(from, to, text.c_str(), nullptr);
        char* reused = convert(from, to, text.c_str(), &buffer);
        check(fresh != nullptr && reused != nullptr && reused == buffer);
        check(std::strcmp(fresh, reused) == 0);
        std::free(fresh);
    }
    std::free(buffer);
    return 0;
}
