// The agent's directory globals, declared once for every program. Each is a
// 1024-byte text (at most 1023 characters and the terminator); a global that
// its filler has not set yet is empty. In qamconf povDir, nlsDir and
// UBEcfgDir stay empty.
#pragma once

#include <cstddef>

inline constexpr size_t ZOR_DIR_SIZE = 1024;

// Filled by the agent's start-up before zor_conf_init: the configuration
// directory ("/etc" under QAM_ROOT) + "/qamagent.ini"; built again on reload.
extern char conf_file[ZOR_DIR_SIZE];
// Filled by the start-up once the configuration is loaded:
extern char baseDir[ZOR_DIR_SIZE];      // key agent_base_dir
extern char baseDataDir[ZOR_DIR_SIZE];  // key agent_base_data_dir, else baseDir
extern char confDir[ZOR_DIR_SIZE];      // the configuration directory, "/etc" under QAM_ROOT
extern char povDir[ZOR_DIR_SIZE];       // agent_base_dir + "/codeset", before zorLocalizationInit
extern char nlsDir[ZOR_DIR_SIZE];       // agent_base_dir + "/nls/%L/%N.cat", before zorLocalizationInit
// Filled by the start-up's directory set-up (buildDirs), after logging is configured:
extern char tempDir[ZOR_DIR_SIZE];            // the temporary directory
extern char cacheDir[ZOR_DIR_SIZE];           // baseDataDir + "/cache"
extern char keyDir[ZOR_DIR_SIZE];             // baseDataDir + "/keydb/"
extern char scannerDir[ZOR_DIR_SIZE];         // baseDataDir + "/scanner"
extern char scannerDefaultDir[ZOR_DIR_SIZE];  // baseDataDir + "/scanner_default"
extern char uploadDir[ZOR_DIR_SIZE];          // baseDataDir + "/upload"
extern char brelokDir[ZOR_DIR_SIZE];          // baseDir + "/brelok", the SSL toolkit's directory
// Filled by the scanner registry reader at start-up: the scanner component's
// UBE_HomeDirectory + "/bin"; empty while no scanner is registered.
extern char UBEcfgDir[ZOR_DIR_SIZE];
