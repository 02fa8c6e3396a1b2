// Feeds arbitrary bytes to the registry-file reader and the version parser,
// and checks that what loads saves and loads again to the same record.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fileio.h"
#include "registry.h"
#include "transaction.h"

namespace {

// The process id keeps fuzzers running side by side off each other's files. An unset or empty
// TMPDIR falls back to /tmp.
std::string scratch(const char* what) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_ube_registry." + std::to_string(::getpid()) + what;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string in = scratch(".in"), out = scratch(".out");
    const std::string text(reinterpret_cast<const char*>(data), size);
    UbeVersion version{};
    // Parsing stops at the first NUL byte, while the file below receives all bytes. The formatted
    // version is discarded: this call only exercises the code.
    if (parseVersionString(text.c_str(), &version) == 0) getVersionString(version);
    {
        UniqueFd fd(::open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd || !writeAll(fd.get(), text.data(), text.size())) return 0;
    }
    UbeIni ini;
    // The round trip is checked only for records without a line feed in their text fields and with
    // a zero fifth version field; other input that loads is accepted without comparison.
    if (loadUbeIniFromFile(in, &ini) == 0 && ini.version.field[4] == 0 &&
        ini.buildDate.find('\n') == std::string::npos && ini.homeDir.find('\n') == std::string::npos &&
        ini.exploiters.find('\n') == std::string::npos && ini.configRootDir.find('\n') == std::string::npos) {
        Installer inst;
        UbeIni back;
        // A record that was loaded must be writable and readable again, so failure of either is
        // reported as a crash.
        if (saveUbeIniToFile(inst, out, ini) != 0 || loadUbeIniFromFile(out, &back) != 0) std::abort();
        if (back.version.compare(ini.version) != 0 || back.homeDir != ini.homeDir ||
            back.exploiters != ini.exploiters || back.buildDate != ini.buildDate ||
            back.configRootDir != ini.configRootDir) {
            std::abort();
        }
    }
    ::unlink(in.c_str());
    ::unlink(out.c_str());
    return 0;
}
