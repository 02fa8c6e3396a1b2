// Finding an installed agent: values of its configuration file, its base
// directory, and small path helpers.
#pragma once

#include <cstddef>

// Copies the value of key from "qamagent.ini" in the configuration
// directory (at most size - 1 characters; buf cleared first).
// 0 found, 2 no configuration file, 1 any other failure or no such key.
int getAgentValueFromIni(char* buf, size_t size, const char* key);
// getAgentValueFromIni(buf, size, "agent_base_dir").
int getAgentInstallDir(char* buf, size_t size);
// The installation directory with its "dir/.." steps resolved when that
// works (else as written), cut to size - 1 characters. 0, 1 or 2 as above.
int readAgentBaseDir(char* buf, size_t size);
// Removes each "dir/.." step in place (paths of up to 127 characters).
// 0 done or nothing to resolve, 1 when the path starts with "." or would
// step above its start (the path is then unchanged).
int resolvePath(char* path);
// Every '\\' becomes '/', in place.
void correctWinPath(char* path);
// The configuration directory "/etc/" (under QAM_ROOT) into buf (1024 bytes); 1.
int retrieveCfgDir(char* buf);
// 1 when path exists, else 0.
int checkPath(const char* path);
// The text after the last '/' of path, or NULL when it has none.
const char* getFileName(const char* path);
