// The deployment tool's installation work: the installation parameters
// (built-in defaults, then the response file), the migration of a previous
// agent's configuration file, the files the new agent reads at start (its
// configuration file, the logging properties link, the product signature
// file, the certificates), and the platform hooks and older deployment
// helpers of the tool's library.
//
// The tool is single-threaded; these globals are filled once, in the order
// of its main flow, and read by the later steps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/install/lib/configlib.h"

struct List;

// Text fields of the parameters and the file-name table hold 511 bytes.
inline constexpr size_t INST_TEXT_SIZE = 512;

// The values the new agent configuration will carry.
struct InstallParams {
    char defaultFilesDir[INST_TEXT_SIZE];  // temp_dir: where the installation left its default files
    char scanGroup[INST_TEXT_SIZE];        // scanGroup
    char server[INST_TEXT_SIZE];           // server
    int32_t port;                          // port
    int32_t securePort;                    // secure_port
    char uri[INST_TEXT_SIZE];              // uri
    char organization[INST_TEXT_SIZE];     // organization
    char useProxy[INST_TEXT_SIZE];         // useProxy ("y" / "n")
    char proxyName[INST_TEXT_SIZE];        // proxyName
    int32_t proxyPort;                     // proxyPort
    int32_t securityLevel;                 // security_level
    char fipsEnabled[INST_TEXT_SIZE];      // fips_enabled ("y" / "n")
    char installDir[INST_TEXT_SIZE];       // the command line's installation directory
    char dataDir[INST_TEXT_SIZE];          // the command line's data directory
    char agentTempDir[INST_TEXT_SIZE];     // agt_tmp_path
    int32_t clientAuthSecurePort;          // client_auth_secure_port
    char dsd[INST_TEXT_SIZE];              // dsd ("y" / "n")
    char ubeDestinationDir[INST_TEXT_SIZE];  // UBE_DestinationDirectory
    int32_t ubeSingleUserMode;             // UBESingleUserMode (0 / 1)
};
extern InstallParams inst_params;

// How readAndValidResponseParam reads a value.
enum ResponseValueKind : int {
    INST_KIND_TEXT = 0,          // replaces the default when present, not empty and valid
    INST_KIND_DECODED_TEXT = 1,  // as text, then percent-decoded (the old value back when that fails)
    INST_KIND_NUMBER = 2,        // a whole base-10 number
    INST_KIND_YES_NO = 3,        // "yes", "Y", "y" give "y"; "no", "N", "n" give "n"
    INST_KIND_FLAG = 4,          // "Y", "y", "true", "yes" give 1, any other valid value 0
    INST_KIND_PORT = 5,          // a number from 1 to 65535: the agent refuses a port of 0
};

// Where the response file is looked for when the command line names none.
inline constexpr const char* INST_RESPONSE_ENV = "NEP_RESPONSE_FILE_PATH";
inline constexpr const char* INST_RESPONSE_FILE = "/etc/response_file.txt";  // under QAM_ROOT

// The file-name table: sources (from the parameters) and targets.
inline constexpr int INST_FILE_ROWS = 11;
inline constexpr int INST_ROW_SERVER_CERT = 2;
inline constexpr int INST_ROW_LOG_PROPERTIES = 3;
inline constexpr int INST_ROW_CONF_TEMPLATE = 7;
inline constexpr int INST_ROW_PRIVATE_CERT = 9;
extern char inst_srcfiles[INST_FILE_ROWS][INST_TEXT_SIZE];
extern char inst_destfiles[INST_FILE_ROWS][INST_TEXT_SIZE];

// Directories of the table, each ending in '/' (vxldir does not).
extern char destdir[INST_TEXT_SIZE];     // the installation directory
extern char certdir[INST_TEXT_SIZE];     // data directory + "keydb/"
extern char privatedir[INST_TEXT_SIZE];  // certdir + "private/"
extern char confdir[INST_TEXT_SIZE];     // the configuration directory "/etc/" (under QAM_ROOT)
extern char uninstdir[INST_TEXT_SIZE];   // older deployment only
extern char vxldir[INST_TEXT_SIZE];      // older deployment only: base + "utilities"

// The values the migration prepares for the new configuration file.
inline constexpr const char* INST_AGENT_VERSION = "7.2.2.27";
extern char agentVersion[1024];
extern int64_t agentID;
extern char traceLevel[5];
extern int32_t traceSize;
extern int32_t traceFiles;
extern int32_t msglogSize;
extern int32_t msglogFiles;
extern char excludedDirs[4096];
extern char usrdt1[4096];
extern char usrdt2[4096];
extern char usrdt3[4096];
extern char assumeAutoFS[8];
// The load mode (1 to 9) that accepted the previous configuration file; 0
// for a fresh installation.
extern int devisedAgentVersion;
// The common log directory found at start-up, written as zelvan_common_dir.
extern char commonLogDir[INST_TEXT_SIZE];

// The component-filter rows of the logging properties: for each of the
// twelve component trace loggers its description, isInherited and level.
inline constexpr int MIRREL_FILTER_ROWS = 36;
extern MirrelFilterRow mirrelFilters[MIRREL_FILTER_ROWS];

// ---- installation parameters ----

// Every default of inst_params, the key directories and the source rows.
void setDefaultInstParams(const char* installDir, const char* dataDir);
// Defaults, then the response file (the given one, else the one the
// environment names, else the fixed one). 0 a response file was read, 1
// none was found, -1 failure.
int setParametersNew(const char* installDir, const char* dataDir, const char* responseFile);
// Renames the legacy keys of a property list (names compared without regard
// to case). 0, or -1 for no list or a name that cannot be stored.
int mapPropNames(List* list);
// Reads key of list into target (a 512-byte text, or an int32_t for the
// number kinds) by kind. 1 when the value was taken, 0 when the default stays.
int readAndValidResponseParam(List* list, void* target, const char* key, int kind);
const char* getUBEInstallPath();
int getUBESingleUserMode();

// ---- migration of the previous configuration ----

// 1 (fresh or migrated), -21 configuration access not initialised, -6 a
// previous file that no load mode accepts, -3 no new agent id.
int loadOldConfigurationFile();
// The component-filter values of the installed logging properties file
// replace the defaults of mirrelFilters.
void loadOldLogFilters();

// ---- files written ----

// confdir and the target rows 2, 7 and 9. 1.
int setFilesToCopy();
// The configuration file and the logging properties link: 1, -3 not
// written, -20 the platform's additional files not written.
int writeNewConfigurationFiles();
// The product signature file in the installation directory: 0, or 1.
int writeSignatureFile();
// Moves the certificates into the key directories: 0, or -4.
int copyAgentFilesNew();
// Writers of an older deployment (no caller in the tool's flow).
int writeConfigurationFiles();  // 1, -3, -20
int copyAgentIniFile();         // 0, -4
int copyAgentFiles();           // 0, -4
// The record writeMainConfFile is given, from the values above.
AgentConfRecord buildConfRecord();

// ---- platform hooks and the older deployment's directories ----

void initParameters();           // empties inst_params
int writeAdditionalConfFiles();  // 1: this platform has none
int setMoreParameters();         // 0
void setMoreAgentFilesTargets(); // nothing on this platform
int setDirectories(const char* base);  // 1
const char* getAgentFilesPath();       // destdir
void setAgentFilesTargets();
