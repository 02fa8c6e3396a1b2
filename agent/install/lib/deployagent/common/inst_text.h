// Small text helpers of the deployment tool's fixed-size buffers.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace zor::inst {

// Copies at most size - 1 bytes of text into buffer and terminates it.
inline void copyText(char* buffer, size_t size, std::string_view text) {
    if (size == 0) return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// True when text holds a byte below 32 or DEL: such a value could start a
// new line of a file it is written to, or confuse a program it is passed to.
inline bool hasControlByte(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
    return false;
}

// base, a '/' when base does not end with one, then name.
inline std::string joinPath(std::string_view base, std::string_view name) {
    std::string path(base);
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

}  // namespace zor::inst
