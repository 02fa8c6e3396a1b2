/*
 * Builds paths under an optional prefix taken from the environment, which is read again on each
 * call. The buffer overload composes the whole string through the other overload first, so length
 * is checked on the final path.
 */
#include "agent/common/utility/root_path.h"

#include <cstdlib>
#include <cstring>

namespace zor {

std::string rootPrefix() {
    const char* root = std::getenv("QAM_ROOT");
    return root != nullptr ? std::string(root) : std::string();
}

std::string rootedPath(std::string_view fixedPath) {
    std::string path = rootPrefix();
    // "QAM_ROOT=/tmp/x/" and "/etc" give "/tmp/x/etc", not "/tmp/x//etc".
    if (!path.empty() && path.back() == '/' && !fixedPath.empty() && fixedPath.front() == '/') path.pop_back();
    path.append(fixedPath);
    return path;
}

bool rootedPath(char* buffer, size_t size, std::string_view fixedPath) {
    if (buffer == nullptr || size == 0) return false;
    const std::string path = rootedPath(fixedPath);
    // The terminating zero needs room too: 7 characters fit a buffer of 8, not one of 7.
    if (path.size() >= size) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace zor
