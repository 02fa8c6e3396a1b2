#include "agent/common/trace/status.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "agent/cache/prop_agent.h"
#include "agent/common/trace/logger.h"

const int eErrAgentStatusInt[ZOR_AGENT_STATUS_FLAGS] = {
    ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED,
    ERR_CATALOG_CORRUPTED,
    ERR_LOCAL_SW_SCAN_FAILED,
    ERR_REMOTE_SW_SCAN_CONF_FILE_CORRUPTED,
    ERR_REMOTE_SW_SCAN_FAILED,
    ERR_USE_SETUP_FAILED,
    ERR_USE_SNAPSHOT_FAILED,
    ERR_USE_REPORT_FAILED,
    ERR_HW_SCAN_CONF_FILE_CORRUPTED,
    ERR_HW_SCAN_FAILED,
    ERR_FULL_HW_SCAN_CONF_FILE_CORRUPTED,
    ERR_FULL_HW_SCAN_FAILED,
    ERR_SCHEDULER_ERROR,
    ERR_SELF_UPDATE_FAILED,
    ERR_OTHER,
    ERR_OK,
};

const char* const eErrAgentStatusStr[ZOR_AGENT_STATUS_FLAGS] = {
    "ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED",
    "ERR_CATALOG_CORRUPTED",
    "ERR_LOCAL_SW_SCAN_FAILED",
    "ERR_REMOTE_SW_SCAN_CONF_FILE_CORRUPTED",
    "ERR_REMOTE_SW_SCAN_FAILED",
    "ERR_USE_SETUP_FAILED",
    "ERR_USE_SNAPSHOT_FAILED",
    "ERR_USE_REPORT_FAILED",
    "ERR_HW_SCAN_CONF_FILE_CORRUPTED",
    "ERR_HW_SCAN_FAILED",
    "ERR_FULL_HW_SCAN_CONF_FILE_CORRUPTED",
    "ERR_FULL_HW_SCAN_FAILED",
    "ERR_SCHEDULER_ERROR",
    "ERR_SELF_UPDATE_FAILED",
    "ERR_OTHER",
    "ERR_OK",
};

namespace {

// Readers take the word without a lock; a change (new word and its copy in
// the cache) is made whole under changeLock, so two changes at once are
// both kept and the cache ends with the last word.
std::atomic<int> status_{0};
std::mutex changeLock;

void store(int word) {
    // A failure of the cache is not reported: the word in memory counts.
    setAgentCacheIntValue(ZOR_AGENT_STATUS_PARAM, static_cast<int64_t>(static_cast<uint32_t>(word)));
}

}  // namespace

int initAgentStatus() {
    int64_t value = 0;
    if (getAgentCacheIntValue(ZOR_AGENT_STATUS_PARAM, &value) == 0)
        status_.store(static_cast<int>(static_cast<uint32_t>(value)));
    return status_.load();
}

int getAgentStatus() { return status_.load(); }

int setAgentErrors(int flags) {
    std::lock_guard<std::mutex> hold(changeLock);
    const int word = status_.load() | flags;
    status_.store(word);
    store(word);
    char all[ZOR_AGENT_STATUS_TEXT_SIZE];
    char last[ZOR_AGENT_STATUS_TEXT_SIZE];
    getAgentStatusAsText(word, all);
    getAgentStatusAsText(flags, last);
    ZOR_ERROR(ZOR_COMP_SYSTEM, "Agent status: %s, Last error: %s", static_cast<const char*>(all),
              static_cast<const char*>(last));
    return word;
}

int unsetAgentErrors(int flags) {
    std::lock_guard<std::mutex> hold(changeLock);
    const int word = status_.load() & ~flags;
    status_.store(word);
    store(word);
    return word;
}

void getAgentStatusAsText(int status, char* text) {
    if (text == nullptr) return;
    std::string out;
    if (status == ERR_OK) {
        out = eErrAgentStatusStr[ZOR_AGENT_STATUS_FLAGS - 1];
    } else {
        for (int i = 0; i < ZOR_AGENT_STATUS_FLAGS; ++i) {
            if ((eErrAgentStatusInt[i] & status) == 0) continue;
            if (!out.empty()) out += ", ";
            out += eErrAgentStatusStr[i];
        }
    }
    // Every name together is far below the room the callers give.
    const size_t n = std::min(out.size(), ZOR_AGENT_STATUS_TEXT_SIZE - 1);
    std::memcpy(text, out.data(), n);
    text[n] = '\0';
}
