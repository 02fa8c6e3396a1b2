/*
 * Edits ':'-separated environment variables: the old value is read into a buffer sized for it, the
 * directory goes in front and the result is written back. env_var_prepend first searches the
 * entries and leaves the variable alone on a match; env_var_put_first skips that search and so may
 * repeat an entry. A failed read returns 1 before anything is written.
 */
#include "agent/common/utility/system.h"

#include <cstring>
#include <string>
#include <vector>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/unix/common/system_unix_child.h"

// strtok_r skips runs of delimiters, so "/a::/b" yields "/a" and "/b" and an empty item matches
// nothing. Whole tokens are compared: "/usr" is not found in "/usr/bin".
int s1_contains_s2(char* list, const char* item, const char* delimiters) {
    if (list == nullptr || item == nullptr || delimiters == nullptr) return 0;
    char* save = nullptr;
    for (char* token = ::strtok_r(list, delimiters, &save); token != nullptr;
         token = ::strtok_r(nullptr, delimiters, &save))
        if (std::strcmp(token, item) == 0) return 1;
    return 0;
}

namespace {

// The variable's current value (empty when unset) into old; false on failure.
bool currentValue(const char* name, std::vector<char>& old) {
    size_t length = 0;
    if (get_env_var_len(name, &length) != 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "Error: error retrieving lenght of env var %s", name);
        return false;
    }
    old.assign(length + 1, '\0');
    return get_env_var(name, old.data(), old.size()) == 0;
}

int setFirst(const char* name, const char* dir, const char* old) {
    std::string value = dir;
    // A trailing ':' would be an empty entry, which a PATH lookup takes as the current directory.
    if (old[0] != '\0') value.append(":").append(old);
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "New variable value: %s = %s", name, value.c_str());
    return set_env_var(name, value.c_str());
}

}  // namespace

int env_var_prepend(const char* name, const char* dir) {
    if (name == nullptr || dir == nullptr) return 1;
    std::vector<char> old;
    if (!currentValue(name, old)) return 1;
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "Old variable value: %s = %s", name, static_cast<const char*>(old.data()));
    // The check cuts its copy up, so the old value is kept apart.
    std::vector<char> tokens = old;
    if (s1_contains_s2(tokens.data(), dir, ":") != 0) {
        ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "env variable %s already set", name);
        return 0;
    }
    return setFirst(name, dir, old.data());
}

int env_var_put_first(const char* name, const char* dir) {
    if (name == nullptr || dir == nullptr) return 1;
    std::vector<char> old;
    if (!currentValue(name, old)) return 1;
    return setFirst(name, dir, old.data());
}
