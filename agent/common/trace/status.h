// The agent status word: error flags that the agent raises when a scan, a
// scanner configuration, a usage step, the scheduler or a self-update fails
// and clears when the step succeeds again. It is kept in the agent cache
// (parameter 140), so it survives restarts, and goes to the server with
// every request.
#pragma once

#include <cstddef>

enum ErrAgentStatus : int {
    ERR_OK = 0,
    ERR_OTHER = 0x1,
    ERR_SELF_UPDATE_FAILED = 0x4,
    ERR_SCHEDULER_ERROR = 0x8,
    ERR_FULL_HW_SCAN_FAILED = 0x10,
    ERR_FULL_HW_SCAN_CONF_FILE_CORRUPTED = 0x20,
    ERR_HW_SCAN_FAILED = 0x40,
    ERR_HW_SCAN_CONF_FILE_CORRUPTED = 0x80,
    ERR_USE_REPORT_FAILED = 0x100,
    ERR_USE_SNAPSHOT_FAILED = 0x200,
    ERR_USE_SETUP_FAILED = 0x400,
    ERR_REMOTE_SW_SCAN_FAILED = 0x800,
    ERR_REMOTE_SW_SCAN_CONF_FILE_CORRUPTED = 0x1000,
    ERR_LOCAL_SW_SCAN_FAILED = 0x2000,
    ERR_CATALOG_CORRUPTED = 0x4000,
    ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED = 0x8000,
};

// The flags and their names, highest first: the order of the text form.
inline constexpr int ZOR_AGENT_STATUS_FLAGS = 16;
extern const int eErrAgentStatusInt[ZOR_AGENT_STATUS_FLAGS];
extern const char* const eErrAgentStatusStr[ZOR_AGENT_STATUS_FLAGS];

// The agent cache's parameter that keeps the word.
inline constexpr int ZOR_AGENT_STATUS_PARAM = 140;
// Room for the longest text form.
inline constexpr size_t ZOR_AGENT_STATUS_TEXT_SIZE = 1024;

// Loads the word from the agent cache (after the cache is loaded); returns it.
int initAgentStatus();
int getAgentStatus();
// Raises flags, stores the word in the cache and traces it; the new word.
int setAgentErrors(int flags);
// Clears flags and stores the word; the new word.
int unsetAgentErrors(int flags);
// "ERR_OK" for 0, else the names of the flags set, joined by ", ", into
// text (ZOR_AGENT_STATUS_TEXT_SIZE bytes).
void getAgentStatusAsText(int status, char* text);
