// The agent-server protocol's numbers: the services and their display names,
// and the three code spaces of the agent's side with the one table between
// each pair of them: the HTTP layer's codes (agent/net/http/http_client.h)
// become service codes (the result of one exchange), and a service code, or
// for a completed exchange the server's code of the result line, becomes the
// agent code that communication control hands to the agent core.
#pragma once

// ---- Services ----

enum ScpService : int {
    SCP_SERVICE_PING = 1,
    SCP_SERVICE_PLUGIN = 2,
    SCP_SERVICE_DOWNLOAD_CATALOG = 3,
    SCP_SERVICE_SEND_PARAMETERS = 4,
    SCP_SERVICE_UPLOAD_UNKNOWN_FILES = 7,
    SCP_SERVICE_DOWNLOAD_PARAMETERS = 8,
    SCP_SERVICE_DOWNLOAD_SYSTEM_INFO = 9,
    SCP_SERVICE_DOWNLOAD_DIVISION_INFO = 10,
    SCP_SERVICE_SELF_UPDATE = 12,
    SCP_SERVICE_OFFLINE_REQUEST = 18,
    SCP_SERVICE_UPLOAD_INVENTORY = 19,
    SCP_SERVICE_UPLOAD_HW_SCAN = 20,
    SCP_SERVICE_UPLOAD_REMOTE_INVENTORY = 22,
    SCP_SERVICE_DOWNLOAD_REMOTE_INVENTORY = 23,
    SCP_SERVICE_UPLOAD_NATIVE_INVENTORY = 24,
    SCP_SERVICE_UPLOAD_DATA = 25,
    SCP_SERVICE_DOWNLOAD_FILE = 26,
};
// Service numbers run from 0 to 26 (the size of the service tables).
inline constexpr int SCP_SERVICE_COUNT = 27;

// Display names by service number (log texts only); "" for numbers without one.
extern const char* const servicesNames[SCP_SERVICE_COUNT];
// servicesNames[serviceId], "" outside the table.
const char* serviceName(int serviceId);
// 1 when the agent sends the service: 1 to 26 but 9 and 10.
int isSupportedService(int serviceId);

// ---- Service codes: the result of one exchange ----

enum ScpCode : int {
    SCP_OK = 0,                      // the exchange completed; the result line is parsed
    SCP_CONNECT_ERROR = 1,           // no connection
    SCP_HTTP_ERROR = 2,              // a status outside 200-206, a failed redirection, a bad download name
    SCP_IO_ERROR = 3,                // the body cannot be built or sent, or the reply head read
    SCP_DATA_FORMAT_ERROR = 4,       // the reply does not follow the protocol
    SCP_PROTOCOL_NOT_SUPPORTED = 5,  // a required reply header is missing or unusable
    SCP_INTERNAL_ERROR = 6,          // local failure, unknown service number
    SCP_REDIRECTED_OK = 7,           // never produced
    SCP_PROCESSING_ERROR = 8,        // a parsed reply record could not be stored
    SCP_CATALOG_NOT_NEWER = 11,      // the catalogue is not newer than the cached one
};

// ---- Agent codes, for the callers in the agent core ----

enum AgentCode : int {
    AGENT_CODE_DONE = 0,
    AGENT_CODE_NO_CONNECTION = 1,
    AGENT_CODE_FAILURE = 2,
    AGENT_CODE_SUCCESS = 3,
    AGENT_CODE_TIME_SYNCHRONISED = 4,  // the clock was synchronised for the first time
    AGENT_CODE_UNKNOWN_AGENT = 5,
    AGENT_CODE_NEW_PLUGIN = 17,
    AGENT_CODE_UNKNOWN_DIVISION = 18,
    AGENT_CODE_UNKNOWN_NODE = 19,
    AGENT_CODE_INVALID_CATALOG = 20,
    AGENT_CODE_INVALID_CATALOG_TIMESTAMP = 21,
    AGENT_CODE_PLUGIN_DENIED = 22,
    AGENT_CODE_OBSOLETE_INVENTORY = 33,
    AGENT_CODE_INVENTORY_DIFF_FAILED = 34,
    AGENT_CODE_NO_NEW_AGENT = 49,
    AGENT_CODE_INVALID_AGENT = 50,
    AGENT_CODE_HW_RESCAN = 82,
    AGENT_CODE_WRONG_FILE_CONTENT = 83,
    AGENT_CODE_UNKNOWN_FILE = 84,
};

// ---- Server codes of the result line that the agent acts on ----

enum ScpServerCode : int {
    SCP_SERVER_OK = 0,
    SCP_SERVER_NEW_AGENT_PLUGIN = 1,
    SCP_SERVER_TIME_NOT_IN_SYNC = 6,
    SCP_SERVER_UNKNOWN_AGENT = -1,
    SCP_SERVER_UNSECURE_CHANNEL = -600,
};

// ---- The tables ----

// getScpCodeByHttpCode: an HTTP layer code as a service code (6 for a code
// outside the table).
int getScpCodeByHttpCode(int httpCode);

// A service code: its text, the agent code it becomes when the exchange did
// not complete, and the words that name it in the log lines of an exchange
// and of a file download (with the download's own result).
struct ScpCodeRow {
    int code;
    const char* message;       // getScpMessage
    int agentCode;             // for codes other than SCP_OK
    const char* exchangeKind;  // "ctrlCommService - Service %d-%s " + kind
    int error;                 // 1 when the exchange log line goes to the error trace
    const char* downloadKind;  // "zorGetFileFromServer - Download of ... -> " + kind
    int downloadResult;        // 0 done, 1 no connection, 2 failure
};
// The row of a service code; codes outside the table get the row of an
// unknown code ("Scp: Unknown error", "unknown error", failure).
const ScpCodeRow* scpCodeRow(int serviceCode);
// The text of a service code.
const char* getScpMessage(int serviceCode);

// A server code of a result line whose outcome is 0: its log text, the agent
// code, and whether the log line goes to the error trace.
struct ServerCodeRow {
    int serverCode;
    const char* text;
    int agentCode;
    int error;
};
// The row of a server code; codes outside the table get the row of an
// unknown one ("unknown error", failure, error trace).
const ServerCodeRow* serverCodeRow(int serverCode);
