#include "agent/common/utility/system.h"

#include <cstring>
#include <string>
#include <vector>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/unix/common/system_unix_child.h"

int s1_contains_s2(char* list, const char* item, const char* delimiters) {
    if (list == nullptr || item == nullptr || delimiters == nullptr) return 0;
    char* save = nullptr;
    for (char* token = ::strtok_r(list, delimiters, &save); token != nullptr;
         token = ::strtok_r(nullptr, delimiters, &save))
        if (std::strcmp(token, item) == 0) return 1;
    return 0;
}

int env_var_prepend(const char* name, const char* dir) {
    if (name == nullptr || dir == nullptr) return 1;
    size_t length = 0;
    if (get_env_var_len(name, &length) != 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "Error: error retrieving lenght of env var %s", name);
        return 1;
    }
    std::vector<char> old(length + 1, '\0');
    if (get_env_var(name, old.data(), old.size()) != 0) return 1;
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "Old variable value: %s = %s", name, static_cast<const char*>(old.data()));
    std::string value = dir;
    if (old[0] != '\0') value.append(":").append(old.data());
    // The check cuts the old value up, so it comes after the new one is built.
    if (s1_contains_s2(old.data(), dir, ":") != 0) {
        ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "env variable %s already set", name);
        return 0;
    }
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "New variable value: %s = %s", name, value.c_str());
    return set_env_var(name, value.c_str());
}
