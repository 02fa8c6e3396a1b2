/*
 * Edits and parses C strings in caller-owned memory, without allocating. joinText empties the
 * buffer and hands over to appendText, which measures the whole result before writing a byte. The
 * parts must not overlap the bytes being written, as they are copied with memcpy.
 */
#include "agent/common/utility/zor_string.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int zor_trim(char* text) {
    if (text == nullptr) return 0;
    size_t len = std::strlen(text);
    while (len > 0 && isAsciiSpace(text[len - 1])) --len;
    size_t start = 0;
    while (start < len && isAsciiSpace(text[start])) ++start;
    // The ranges may overlap, hence memmove. For "  ab ", len drops to 4 and start is 2, so two
    // bytes move and the terminator lands at index 2.
    std::memmove(text, text + start, len - start);
    text[len - start] = '\0';
    return 0;
}

bool zor_whole_long(const char* text, long* value) {
    if (text == nullptr) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // A trailing blank fails here though a leading one passes; *value then stays untouched.
    if (*end != '\0') return false;
    if (value != nullptr) *value = v;
    return true;
}

namespace zor {

bool appendText(char* buffer, size_t size, std::initializer_list<std::string_view> parts) {
    if (buffer == nullptr || size == 0) return false;
    const size_t start = ::strnlen(buffer, size);
    if (start == size) return false;  // no terminator: nothing safe to append to
    size_t total = start;
    for (const auto part : parts) total += part.size();
    // Equality is refused because the terminator needs a byte: with size 8 and "abc" held, 4 more
    // characters fit, 5 do not.
    if (total >= size) return false;
    char* out = buffer + start;
    for (const auto part : parts) {
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    }
    *out = '\0';
    return true;
}

bool joinText(char* buffer, size_t size, std::initializer_list<std::string_view> parts) {
    if (buffer == nullptr || size == 0) return false;
    buffer[0] = '\0';
    return appendText(buffer, size, parts);
}

}  // namespace zor
