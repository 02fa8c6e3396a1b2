// Feeds arbitrary bytes to the package archive reader as an archive file and
// reads every entry it accepts to its end.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "archive.h"
#include "fileio.h"

namespace {

std::string scratchPath() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_ube_archive." + std::to_string(::getpid()) + ".zip";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = scratchPath();
    {
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd || !writeAll(fd.get(), data, size)) return 0;
    }
    ZipFile zip(path);
    unsigned char buffer[777];
    for (const ZipEntry& entry : zip.entries) {
        std::unique_ptr<InputStream> in = zip.getEntryStream(&entry);
        if (!in) continue;
        uint64_t total = 0;
        for (long n; (n = in->read(buffer, sizeof buffer)) > 0;) {
            total += static_cast<uint64_t>(n);
            if (total > entry.uncompressedSize) std::abort();  // never more than the stated size
        }
        in->read();
    }
    ::unlink(path.c_str());
    return 0;
}
