/*
 * Defines the storage for the directory paths shared across the agent; static zero-initialisation
 * makes each an empty string until something fills it.
 */
#include "agent/common/utility/directories.h"

char conf_file[ZOR_DIR_SIZE];
char baseDir[ZOR_DIR_SIZE];
char baseDataDir[ZOR_DIR_SIZE];
char confDir[ZOR_DIR_SIZE];
char povDir[ZOR_DIR_SIZE];
char nlsDir[ZOR_DIR_SIZE];
char tempDir[ZOR_DIR_SIZE];
char cacheDir[ZOR_DIR_SIZE];
char keyDir[ZOR_DIR_SIZE];
char scannerDir[ZOR_DIR_SIZE];
char scannerDefaultDir[ZOR_DIR_SIZE];
char uploadDir[ZOR_DIR_SIZE];
char brelokDir[ZOR_DIR_SIZE];
char UBEcfgDir[ZOR_DIR_SIZE];
