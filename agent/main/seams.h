// Functions of the agent's later layers that the start-up, the daemon's
// threads and the option table call by name. Until a layer is built its
// functions here succeed doing nothing (seams.cpp); a layer that lands moves
// its declarations to its own header and deletes its lines in both files.
#pragma once

#include <cstddef>
#include <ctime>

// ---- Scanner and scan tasks ----

int getUBEIni(char* buf, size_t size);
int runUBEtask(int type, int force);
int zorScanInventoryCommandStop();

// ---- Service start with security ----

int startServiceCMD(int notify);

// ---- Option functions ----

// Run in the daemon.
int SSLReload(char* parms, int count);
// Run in the command-line process.
int importCertificate(char* parms, int count);
int innerImportCertificate(char* parms, int count);
