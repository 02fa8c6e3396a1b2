// Loads arbitrary bytes as qamagent.ini, sets one key and loads the file
// again: whatever the file held, the next load reads the value just set.
// The keys tried are those whose validation takes the value as it is.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "agent/common/configuration/zor_conf.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"

namespace {

constexpr unsigned kKeys[] = {2, 3, 4, 6, 10, 12, 19, 20, 21, 22, 23, 25, 26, 27};
constexpr const char* kValue = "/v4lue";

std::string scratchPath() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_conf_rewrite." + std::to_string(::getpid()) + ".ini";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = scratchPath();
    static const bool ready = zor_conf_init("/tmp/varq") == 1;
    if (!ready || size == 0) return 0;
    const unsigned key = kKeys[data[0] % std::size(kKeys)];
    {
        zor::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd || zor::writeFull(fd.get(), data + 1, size - 1) != 0) return 0;
    }
    deleteConfigurationVariables();
    loadConfFile(path.c_str(), 0, 3);
    if (setConfigurationValue(key, kValue) != 1) std::abort();
    deleteConfigurationVariables();
    loadConfFile(path.c_str(), 0, 3);
    char value[64];
    if (getConfigurationValue(key, value, sizeof value) != 1 || std::strcmp(value, kValue) != 0) std::abort();
    return 0;
}
