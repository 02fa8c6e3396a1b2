#include "agent/common/scan/scan_util.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/root_path.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/common/utility/zor_string.h"

char UBEVersion[ZOR_UBE_VERSION_SIZE] = {};

namespace {

constexpr size_t kLineSize = 1024;
constexpr const char* kHomeKey = "UBE_HomeDirectory";
constexpr const char* kVersionKey = "UBE_Version";

// A copy of at most size - 1 bytes; false when text did not fit.
bool copyText(char* out, size_t size, const std::string& text) {
    const size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return n == text.size();
}

}  // namespace

int initUBEinfo() {
    const std::string path = zor::rootedPath(ZOR_UBE_INI);
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        ZOR_ERROR(ZOR_COMP_INVENTORY, "retrieve UBE property: failure opening file %s errno = %d", path.c_str(), errno);
        return 1;
    }
    bool home = false, version = false;
    char line[kLineSize];
    while ((!home || !version) && std::fgets(line, sizeof line, file) != nullptr) {
        const size_t length = std::strlen(line);
        // The rest of a line longer than the buffer is no line of its own.
        if (length == sizeof line - 1 && line[length - 1] != '\n') {
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') {
            }
        }
        if (std::strchr(line, '#') != nullptr) continue;
        char* equals = std::strchr(line, '=');
        if (equals == nullptr) continue;
        *equals = '\0';
        char* key = line;
        char* value = equals + 1;
        zor_trim(key);
        zor_trim(value);
        if (!home && std::strcmp(key, kHomeKey) == 0) {
            if (!copyText(UBEcfgDir, ZOR_DIR_SIZE, std::string(value) + "/bin")) {
                ZOR_ERROR(ZOR_COMP_INVENTORY, "retrieve UBE property: the UBE directory %s is too long",
                          static_cast<const char*>(value));
                UBEcfgDir[0] = '\0';
                continue;
            }
            home = true;
            ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "Found UBE directory: %s", static_cast<const char*>(UBEcfgDir));
        } else if (!version && std::strcmp(key, kVersionKey) == 0) {
            copyText(UBEVersion, sizeof UBEVersion, value);
            version = true;
            ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "Found UBE version: %s", static_cast<const char*>(UBEVersion));
        }
    }
    std::fclose(file);
    return home ? 0 : 1;
}

int resetUBEcache() {
    const std::string command = std::string("\"") + UBEcfgDir + "/ubefs\" -reset";
    ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "executing reset UBE cache: command = %s", command.c_str());
    int status = -1;
    if (zor_system(0, command.c_str(), UBEcfgDir, ZOR_SPLIT_ARGS | ZOR_WAIT_PID, &status) == 1 && status == 0) {
        ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "ubefs execution successfull - status =%d", status);
        return 0;
    }
    ZOR_ERROR(ZOR_COMP_INVENTORY, "ubefs execution failed - status =%d", status);
    return -1;
}
