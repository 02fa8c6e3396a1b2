// Fuzzes the readers of outside text in the installation path: response-file
// values (decodeContent), directories (resolvePath), the command-text
// splitter and the agent id template. Each result must keep its promises: a
// decoded value holds no control character, a resolved path is never longer
// and holds no parent step, a split never gives more than the argument limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/install/lib/agent_dirs.h"
#include "agent/install/lib/deployagent/common/utilities_install.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.substr(0, input.find('\0'));

    std::string value = text;
    const int decoded = decodeContent(value.data());
    if (decoded >= 0) {
        const std::string out = value.c_str();
        for (const char c : out) check(static_cast<unsigned char>(c) >= 32 && c != 127);
        check(out.size() <= text.size());
    }

    std::string path = text;
    if (resolvePath(path.data()) == 0) {
        const std::string out = path.c_str();
        check(out.size() <= text.size());
        const size_t step = out.find("/..");
        check(step == std::string::npos || (step + 3 < out.size() && out[step + 3] != '/'));
    } else {
        check(path == text);
    }

    std::vector<std::string> argv;
    check(zor_split_command(text, argv) ? argv.size() <= static_cast<size_t>(ZOR_MAX_ARGS) : argv.empty());

    char id[64];
    const int rc = decodeAgentID(text.c_str(), id, sizeof id, 2);
    check(rc == 0 || rc == 1);
    check(std::memchr(id, '\0', sizeof id) != nullptr);
    return 0;
}
