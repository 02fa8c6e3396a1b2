// Copies into the fixed text fields of the server communication's records.
#pragma once

#include <cstddef>
#include <cstring>

namespace zornet {

// Copies text (null as "") into buffer (size bytes), cut to size - 1 bytes
// and terminated. True when the whole text fitted.
inline bool copyCut(char* buffer, size_t size, const char* text) {
    if (buffer == nullptr || size == 0) return false;
    const size_t length = text == nullptr ? 0 : std::strlen(text);
    const size_t n = length < size ? length : size - 1;
    if (n > 0) std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return n == length;
}

template <size_t N>
inline bool copyCut(char (&buffer)[N], const char* text) {
    return copyCut(buffer, N, text);
}

}  // namespace zornet
