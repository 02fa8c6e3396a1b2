// Functions of the agent's later layers that the start-up, the daemon's
// threads and the option table call by name. Until a layer is built its
// functions here succeed doing nothing (seams.cpp); a layer that lands moves
// its declarations to its own header and deletes its lines in both files.
#pragma once

#include <cstddef>
#include <ctime>

// ---- Command scheduler ----

// CommandRequest and ZorCommandFn.
#include "agent/main/commands.h"

// The commands thread's init, body and clean-up.
int zorAgentInitCommands();
int zorAgentCommandsFunction();
int zorAgentCleanCommands();

// ---- Schedule queue ----

int pushCommand(const CommandRequest* request, time_t lastExec);
int dequeueCommand(ZorCommandFn fn, CommandRequest* request);
void schedulePlugin(int delay);

// ---- Communication manager ----

int initCommunication(int* pollingNeeded);
int stopCommunication();
int closeCommunication();

// ---- Command bodies ----

int zorCertificatePollingCommand(CommandRequest* request, void* argument);
int deleteCacheUploadFiles();
void deleteLogAndFfdcFiles();

// ---- Scanner and scan tasks ----

int zorScanInventoryCommandStop();

// ---- Certificate import and security reload ----

// Imports the client certificate of a key database file: 0 imported, 9
// imported but the file stayed, other codes failures (-1 any other).
int impCert(const char* file, const char* password);
// Switches to security level 2 with the imported certificate: 0, or a failure code.
int reloadConfiguration();

// ---- Service start with security ----

int startServiceCMD(int notify);

// ---- Option functions ----

// Run in the daemon.
int execPlugin(char* parms, int count);
int scheduleInventory(char* parms, int count);
int SSLReload(char* parms, int count);
int execSyncSwScan(char* parms, int count);
int execSyncHwScan(char* parms, int count);
int getNewParameters(char* parms, int count);
int readParametersFile(char* parms, int count);
int prepareUpload(char* parms, int count);
int dumpCmds(char* parms, int count);
int setConfigValue(char* parms, int count);
int execUbeSwScan(char* parms, int count);
int execUbeFsScan(char* parms, int count);
int execFullHwScan(char* parms, int count);
int execSelfUpdate(char* parms, int count);
// Run in the command-line process.
int captureCoreData(char* parms, int count);
int printVersion(char* parms, int count);
int importCertificate(char* parms, int count);
int execResetCache(char* parms, int count);
int prepareAgentClone(char* parms, int count);
int execCmds(char* parms, int count);
int innerImportCertificate(char* parms, int count);
