// The option functions that run in the daemon's main thread when a request
// arrives over the administration channel: most run one scheduled command's
// body on demand in its task slot and translate its result into the
// option's result; the others schedule the inventory scan, change the
// configuration, run the scanner's programs with the administrator's
// arguments or write the schedule to its file. Each takes count parameter
// slots of 512 bytes at parms (NULL, 0 without parameters).
#pragma once

#include <atomic>

#include "agent/main/commands.h"

// 1 while a synchronous hardware scan runs ("-hw", "-set dsd", the server's
// rescan request).
extern std::atomic<int> sync_hw_scan_pending;

// Serialized command runs.
int execPlugin(char* parms, int count);          // "-p"
int execSyncSwScan(char* parms, int count);      // "-sw"
int execSyncHwScan(char* parms, int count);      // "-hw"
int execFullHwScan(char* parms, int count);      // "-fullhw"
int getNewParameters(char* parms, int count);    // "-param"
int readParametersFile(char* parms, int count);  // "-read_parameters"
int prepareUpload(char* parms, int count);       // "-prepare_upload"
int execSelfUpdate(char* parms, int count);      // "-selfupdate"

// "-s" and the request-only row: resets the scanner cache and schedules the
// inventory scan 10 s ahead. 19, 18 or 7.
int scheduleInventory(char* parms, int count);
// Schedules fn to run once 10 s from now (its own schedule comes back after
// that run). 19, or 18.
int scheduleCLICommands(ZorCommandFn fn);
// The scanner's cache reset: 0, or 7.
int execResetUBEcache();
// "-set" key value: 0 or the failure code.
int setConfigValue(char* parms, int count);
// "-swscan" and "-scanfs" with 1 to 8 arguments: 0 or 47.
int execUbeSwScan(char* parms, int count);
int execUbeFsScan(char* parms, int count);
// "-dump_cmds": 0, or 1.
int dumpCmds(char* parms, int count);

// The argument of "-read_parameters": its first and second parameters (the
// parameter file and the local directory of scanner files).
struct ReadParametersArgs {
    char* file;
    char* directory;
};

// The command functions these options run that have no header of their
// own yet (the scan sequences: invfuncs.h).
int zorAgentReadParametersCommand(CommandRequest* request, void* argument);
int zorAgentPrepareUpload(CommandRequest* request, void* argument);
