// Reads arbitrary bytes as a properties file; a list it accepts is written
// and reads back into the same number of entries.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/prop.h"

namespace {

std::string scratchPath(const char* what) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_prop_file." + std::to_string(::getpid()) + what;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string in = scratchPath(".in");
    static const std::string out = scratchPath(".out");
    {
        zor::UniqueFd fd(::open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd || zor::writeFull(fd.get(), data, size) != 0) return 0;
    }
    List* list = nullptr;
    if (createPropList(in.c_str(), &list) != PROP_OK) return 0;
    // Every accepted pair is written back as name=value: no name holds "=",
    // no text "#" or a line feed, and no value begins or ends with a quote,
    // so each line reads back as one entry.
    if (writeProps(out.c_str(), list, 1) != PROP_OK) std::abort();
    List* back = nullptr;
    const int rc = createPropList(out.c_str(), &back);
    if (rc != PROP_OK || entries(back) != entries(list)) std::abort();
    deletePropList(back);
    deletePropList(list);
    return 0;
}
