// Functions of the agent's later layers that the start-up, the daemon's
// threads and the option table call by name. Until a layer is built its
// functions here succeed doing nothing (seams.cpp); a layer that lands moves
// its declarations to its own header and deletes its lines in both files.
#pragma once

#include <cstddef>
#include <ctime>

// ---- Command scheduler ----

struct CommandRequest;
// A command function: the scheduler's request (NULL from a command-line run)
// and an argument; a command result code.
typedef int (*ZorCommandFn)(CommandRequest* request, void* argument);
// A command and a copy of its schedule event.
struct CommandRequest {
    ZorCommandFn fn;
    time_t Start;
    time_t End;
    time_t Period;
};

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

int getUBEIni(char* buf, size_t size);
int runUBEtask(int type, int force);
int zorScanInventoryCommandStop();

// ---- Run-time binding of the toolkit ----

// The toolkit's library directory: toolkit directory + "/lib" into out. 0,
// or -1 (nothing written) when it does not fit in size.
int getHVTLibDir(const char* toolkitDir, char* out, size_t size);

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
