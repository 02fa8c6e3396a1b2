// Every fixed absolute path of the system ("/etc/...", "/opt/...", "/var/...")
// is reached through here: the value of QAM_ROOT (empty by default) comes in
// front of it, so a test or a sandboxed run never touches the real /etc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zor {

// The current root prefix (QAM_ROOT, "" when unset).
std::string rootPrefix();

// QAM_ROOT followed by the fixed absolute path.
std::string rootedPath(std::string_view fixedPath);

// The same into a fixed buffer, for the agent's char[] path globals: false,
// with the buffer left empty, when it does not fit (a path is never cut).
bool rootedPath(char* buffer, size_t size, std::string_view fixedPath);

}  // namespace zor
