// The option functions that run in the command-line process: the version,
// the first-failure capture, the cache reset and the clone preparation
// (both stop the daemon), and the schedule summary. Each takes count
// parameter slots of 512 bytes at parms.
#pragma once

int printVersion(char* parms, int count);       // "-v": 0
int captureCoreData(char* parms, int count);    // "-capture": 0, or 1
int execResetCache(char* parms, int count);     // "-resetcache": 0, or 1
int prepareAgentClone(char* parms, int count);  // "-clone": 0, or 1
int execCmds(char* parms, int count);           // "-cmds": 0, or 1

// The capture into the dated first-failure directory: 3, or 4.
int execFFDC();
// The catalogue message of a command's display name, or -1.
int command_id_to_pov_key(int commandId);
// Cuts path in place at its last "/" (keeping "/" alone for a top-level
// path; "" without a slash) and returns it.
char* getDirFromPath(char* path);
