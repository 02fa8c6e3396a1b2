/*
 * Holds the protocol's fixed tables and the lookups that translate between its code spaces.
 * Service names and HTTP layer codes are found by position, so those arrays depend on the order of
 * their entries; service codes and server codes are found by searching for a matching row. Every
 * lookup has a fallback for a number it does not know, so callers get a usable text, code or row
 * and never a null pointer. The tables are constant, so no call has to come first.
 */
#include "agent/net/scp_protocol.h"

#include "agent/net/http/http_client.h"

// The position is the service number, so the empty strings must stay to keep later names in place.
// An entry left out at the end would become a null pointer, which serviceName would then return.
const char* const servicesNames[SCP_SERVICE_COUNT] = {
    "",                         // 0
    "Ping",                     // 1
    "Plugin",                   // 2
    "Download Catalog",         // 3
    "Send Parameters",          // 4
    "",                         // 5
    "",                         // 6
    "Upload Unknown Files",     // 7
    "Download Parameters",      // 8
    "Download System Info",     // 9
    "Download Division Info",   // 10
    "",                         // 11
    "SelfUpdate",               // 12
    "",                         // 13
    "",                         // 14
    "",                         // 15
    "",                         // 16
    "",                         // 17
    "",                         // 18
    "Upload Inventory",         // 19
    "Upload HW Scan",           // 20
    "",                         // 21
    "Upload Remote Inventory",  // 22
    "Download Remote Inventory",  // 23
    "Upload Native Inventory",  // 24
    "Upload Data",              // 25
    "Download File",            // 26
};

const char* serviceName(int serviceId) {
    return serviceId >= 0 && serviceId < SCP_SERVICE_COUNT ? servicesNames[serviceId] : "";
}

// Tests the number alone, not the name table: 5 gives 1 although its name is empty, while 9 gives
// 0 although it has one.
int isSupportedService(int serviceId) {
    return serviceId >= 1 && serviceId < SCP_SERVICE_COUNT && serviceId != SCP_SERVICE_DOWNLOAD_SYSTEM_INFO &&
                   serviceId != SCP_SERVICE_DOWNLOAD_DIVISION_INFO
               ? 1
               : 0;
}

namespace {

// HTTP layer code -> service code, indexed by the HTTP code.
constexpr int kScpByHttp[HTTP_CODE_COUNT] = {
    SCP_OK,                      // HTTP_OK
    SCP_PROTOCOL_NOT_SUPPORTED,  // HTTP_PROTOCOL_NOT_SUPPORTED
    SCP_INTERNAL_ERROR,          // HTTP_INTERNAL_ERROR
    SCP_CONNECT_ERROR,           // HTTP_CONNECT_ERROR
    SCP_IO_ERROR,                // HTTP_IO_ERROR
    SCP_DATA_FORMAT_ERROR,       // HTTP_DATA_FORMAT_ERROR
    SCP_INTERNAL_ERROR,          // HTTP_REDIRECTION: handled before it is converted
};

// Short forms that keep each table row on one line: F stands for agent code 2 and NC for 1.
constexpr int F = AGENT_CODE_FAILURE;
constexpr int NC = AGENT_CODE_NO_CONNECTION;

// Rows are matched by code, so their order is free. Only the connect and I/O errors count as a
// missing connection (agent code 1, download result 1) and stay out of the error trace; the other
// failures give 2 in both columns. The rows with an empty message still count as known: 9 yields
// "", whereas 13 yields "Scp: Unknown error".
constexpr ScpCodeRow kScpCodes[] = {
    {SCP_OK, "Scp: Service OK", AGENT_CODE_SUCCESS, "", 0, "", 0},
    {SCP_CONNECT_ERROR, "Scp: Connect error", NC, "connection error", 0, "local connection error", 1},
    {SCP_HTTP_ERROR, "Scp: HTTP error", F, "http error", 1, "http error", 2},
    {SCP_IO_ERROR, "Scp: I/O error", NC, "I/O error", 0, "I/O error", 1},
    {SCP_DATA_FORMAT_ERROR, "Scp: Data format error", F, "data format error", 1, "data format error", 2},
    {SCP_PROTOCOL_NOT_SUPPORTED, "Scp: Protocol not supported", F, "protocol error", 1, "protocol error error", 2},
    {SCP_INTERNAL_ERROR, "Scp: Internal error", F, "local internal error", 1, "local internal error", 2},
    {SCP_REDIRECTED_OK, "Scp: Service redirected OK", F, "unknown error", 1, "unknown error", 2},
    {SCP_PROCESSING_ERROR, "Scp: Processing error", F, "unknown error", 1, "unknown error", 2},
    {9, "", F, "unknown error", 1, "unknown error", 2},
    {10, "", F, "unknown error", 1, "unknown error", 2},
    {SCP_CATALOG_NOT_NEWER, "", F, "unknown error", 1, "unknown error", 2},
    {12, "", F, "unknown error", 1, "unknown error", 2},
};
// The code here is always -1, so the number that was looked up cannot be read back from this row.
constexpr ScpCodeRow kUnknownScpCode = {-1, "Scp: Unknown error", F, "unknown error", 1, "unknown error", 2};

// The error flag is independent of the agent code: -499 is a failure without the error trace,
// while -8 counts as done and still goes to it.
constexpr ServerCodeRow kServerCodes[] = {
    {SCP_SERVER_OK, "ok", AGENT_CODE_SUCCESS, 0},
    {SCP_SERVER_NEW_AGENT_PLUGIN, "new agent plugin", AGENT_CODE_NEW_PLUGIN, 0},
    // The agent code of 6 depends on the clock: communication control decides.
    {SCP_SERVER_TIME_NOT_IN_SYNC, "time not in sync", F, 1},
    {510, "Server's HW_RESET request to perform hw rescan", AGENT_CODE_HW_RESCAN, 0},
    {SCP_SERVER_UNKNOWN_AGENT, "unknown agent", AGENT_CODE_UNKNOWN_AGENT, 1},
    {-2, "unknown division", AGENT_CODE_UNKNOWN_DIVISION, 1},
    {-3, "unknown node", AGENT_CODE_UNKNOWN_NODE, 1},
    {-4, "obsolete inventory", AGENT_CODE_OBSOLETE_INVENTORY, 0},
    {-5, "no new agent", AGENT_CODE_NO_NEW_AGENT, 0},
    {-6, "invalid agent", AGENT_CODE_INVALID_AGENT, 0},
    {-8, "packet already received", AGENT_CODE_DONE, 1},
    {-9, "invalid agent catalog", AGENT_CODE_INVALID_CATALOG, 1},
    {-10, "invalid agent catalog timestamp", AGENT_CODE_INVALID_CATALOG_TIMESTAMP, 1},
    {-11, "plug-in denied by \"force\"", AGENT_CODE_PLUGIN_DENIED, 1},
    {-499, "server busy", F, 0},
    {-501, "wrong serverID", AGENT_CODE_PLUGIN_DENIED, 1},
    {-503, "inventory diff update fail", AGENT_CODE_INVENTORY_DIFF_FAILED, 0},
    {-506, "bl server busy", F, 0},
    {SCP_SERVER_UNSECURE_CHANNEL, "The authentication failed because is coming from unsecure channel", F, 0},
    {-601, "The authentication failed because the SSL connection do not have private cert", F, 0},
    {-602, "The authentication failed because the certificate organization mismatch the agent org", F, 0},
    {-603, "The authentication failed because the certificate agent id mismatch the agent id", F, 0},
    {-604, "The authentication failed because the server organization mismatch the agent org", F, 0},
    {-800, "bl remote filesystem not known on the server", F, 0},
    {-802, "unknown file", AGENT_CODE_UNKNOWN_FILE, 0},
    {-804, "wrong file content", AGENT_CODE_WRONG_FILE_CONTENT, 0},
    {-999, "server internal error", F, 1},
};
// Its serverCode equals SCP_SERVER_OK, so an unknown code must be recognised by the text or agent
// code, not by that field.
constexpr ServerCodeRow kUnknownServerCode = {0, "unknown error", F, 1};

}  // namespace

// The range check keeps the index inside the array. A new HTTP code needs its entry at the
// matching position, because an entry missing at the end would be zero, which is SCP_OK, and
// report a failure as success.
int getScpCodeByHttpCode(int httpCode) {
    return httpCode >= 0 && httpCode < HTTP_CODE_COUNT ? kScpByHttp[httpCode] : SCP_INTERNAL_ERROR;
}

// The pointer refers to a static table, so it stays valid for the whole run and must not be freed.
const ScpCodeRow* scpCodeRow(int serviceCode) {
    for (const ScpCodeRow& row : kScpCodes) {
        if (row.code == serviceCode) return &row;
    }
    return &kUnknownScpCode;
}

const char* getScpMessage(int serviceCode) { return scpCodeRow(serviceCode)->message; }

// Code 0 matches the "ok" row before the fallback is reached; -7 has no row and gets the unknown
// one.
const ServerCodeRow* serverCodeRow(int serverCode) {
    for (const ServerCodeRow& row : kServerCodes) {
        if (row.serverCode == serverCode) return &row;
    }
    return &kUnknownServerCode;
}
