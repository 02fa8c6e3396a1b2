#include "agent/common/utility/zor_string.h"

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
    std::memmove(text, text + start, len - start);
    text[len - start] = '\0';
    return 0;
}
