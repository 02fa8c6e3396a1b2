#include "agent/main/unix/common/base_dir.h"

#include <cstring>
#include <string_view>

#include "agent/common/utility/directories.h"
#include "agent/common/utility/root_path.h"

namespace {

// Clears the buffer and puts the rooted fixed path in it; a path that does
// not fit is refused (the buffer stays empty) rather than cut.
int copyRooted(char* buf, int size, std::string_view fixedPath) {
    if (buf == nullptr || size <= 0) return -1;
    std::memset(buf, 0, static_cast<size_t>(size));
    return zor::rootedPath(buf, static_cast<size_t>(size), fixedPath) ? 0 : -1;
}

}  // namespace

int getConfDir(char* buf, int size) { return copyRooted(buf, size, "/etc"); }

int defaultTempDir(char* buf, int size) { return copyRooted(buf, size, "/tmp/varq"); }

int getBaseDir() { return copyRooted(baseDir, sizeof baseDir, "/"); }
