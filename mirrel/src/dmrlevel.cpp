// Level names and numbers.
#include <cctype>
#include <climits>
#include <cstdlib>

#include "dmrintl.h"
#include "kubstring.h"

namespace {

struct LevelName {
    const char* name;
    int level;
};

// Tried in this order, each over its own length, so "MIN..." and
// "DEBUG_MIN..." both give DEBUG_MIN.
constexpr LevelName LEVEL_NAMES[] = {
    {"FATAL", DMR_LEVEL_FATAL},        {"ERROR", DMR_LEVEL_ERROR},         {"WARN", DMR_LEVEL_WARN},
    {"INFO", DMR_LEVEL_INFO},          {"DEBUG_MIN", DMR_LEVEL_DEBUG_MIN}, {"MIN", DMR_LEVEL_DEBUG_MIN},
    {"DEBUG_MID", DMR_LEVEL_DEBUG_MID}, {"MID", DMR_LEVEL_DEBUG_MID},       {"DEBUG_MAX", DMR_LEVEL_DEBUG_MAX},
    {"MAX", DMR_LEVEL_DEBUG_MAX},      {"ALL", DMR_LEVEL_ALL},             {"OFF", DMR_LEVEL_OFF},
};

}  // namespace

int DmrGetLevelFromString(const char* text) {
    if (text == nullptr) return DMR_LEVEL_NONE;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (std::isdigit(static_cast<unsigned char>(*digits))) {
        // Out-of-range numbers saturate rather than wrap.
        const long long value = std::strtoll(p, nullptr, 10);
        if (value > INT_MAX) return INT_MAX;
        if (value < INT_MIN) return INT_MIN;
        return static_cast<int>(value);
    }
    for (const LevelName& entry : LEVEL_NAMES) {
        if (KubStringNICmp(text, entry.name, KubStringLen(entry.name)) == 0) return entry.level;
    }
    return DMR_LEVEL_NONE;
}
