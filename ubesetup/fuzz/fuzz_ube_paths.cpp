// Feeds arbitrary text to the path checks that decide where the installer
// may install and what a removal may delete: the normal forms are normal
// and stable, a path with ".." never passes as plain, and no spelling of the
// root or a system directory is accepted as an installation directory.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cmdline.h"
#include "fileio.h"
#include "removal.h"

namespace {

bool isNormal(const std::string& path) {
    if (path == "/") return true;
    if (path.empty() || path[0] != '/' || path.back() == '/' || path.find("//") != std::string::npos) return false;
    return (path + "/").find("/./") == std::string::npos && (path + "/").find("/../") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) return 0;
    const std::string normal = lexicallyNormal(text);
    if (text.empty() || text[0] != '/') {
        if (!normal.empty() || !normalizedAbsolute(text).empty() || isAcceptableInstallDir(text)) std::abort();
        return 0;
    }
    if (!isNormal(normal) || lexicallyNormal(normal) != normal) std::abort();
    const std::string plain = normalizedAbsolute(text);
    const bool climbs = ("/" + text + "/").find("/../") != std::string::npos;
    if (climbs ? !plain.empty() : plain != normal) std::abort();
    for (const char* system : {"/", "/bin", "/etc", "/lib", "/sbin", "/usr", "/var"}) {
        if (normal == system && isAcceptableInstallDir(text)) std::abort();
    }
    if (!isTemporaryName(temporaryName(text.substr(text.rfind('/') + 1)))) std::abort();
    return 0;
}
