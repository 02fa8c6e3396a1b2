// The files an installation writes: the agent configuration file from a
// record of values, and the component-filter section of the logging
// properties file.
#pragma once

#include <cstdint>
#include <string>

// The values of a new configuration file; text fields are zero-terminated.
struct AgentConfRecord {
    char agentVersion[1024];    // agent_version
    int64_t agentID;            // agentid
    char scanGroup[1024];       // scan_group
    char server[1024];          // server
    int port;                   // port
    int securePort;             // secure_port
    int clientAuthPort;         // client_auth_secure_port
    int securityLevel;          // security_level
    char fips[5];               // fips_enabled
    char uri[1024];             // path
    char organization[1024];    // organization
    char useProxy[5];           // use_proxy
    char proxyName[1024];       // proxy
    int proxyPort;              // proxy_port
    char commonDir[1024];       // zelvan_common_dir
    int traceSize;              // trace_size
    char traceLevel[8];         // trace_level
    int traceFiles;             // trace_files
    int msglogSize;             // msglog_size
    int msglogFiles;            // msglog_files
    char baseDir[1024];         // agent_base_dir
    char baseDataDir[1024];     // agent_base_data_dir
    char tempDir[1024];         // agent_temp_dir
    char excludeDirs[4096];     // scan_exclude_dirs
    char userdata1[4096];       // userdata1
    char userdata2[4096];       // userdata2
    char userdata3[4096];       // userdata3
    char assumeAutoFs[8];       // assume_auto_fs
    char dsdEnabled[8];         // dsd_enabled
};

// One row of the component-filter section (set 0: written commented out).
struct MirrelFilterRow {
    char key[1024];
    char value[1024];
    int set;
};

// Writes dir + "qamagent.ini" (dir ends in '/' and is created when missing)
// from record, replacing any old file whole. 1, or 0.
int writeMainConfFile(const char* dir, const AgentConfRecord& record);
// Appends the component-filter section of rows to dir + "qamlog.properties". 1, or 0.
int writeMirrelConfFile(const char* dir, const MirrelFilterRow* rows, int count);

namespace zor {

// The text writeMainConfFile writes.
std::string mainConfText(const AgentConfRecord& record);

}  // namespace zor
