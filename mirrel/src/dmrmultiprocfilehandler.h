// The multi-process file handler class (dmr_multiproc_filehandler): the file
// handler's variables, properties and file names, for log files that several
// processes append to. Each event's size test, rotation and write happen under
// a System V semaphore shared by every handler with the same key, in any
// process; rotation copies the active file to file 1 and empties it in place,
// so the other processes' open descriptors stay valid.
#pragma once

#include "dmr.h"

struct DmrFileHandlerVars;

void DmrMultiProcFileHandlerFProcess(DmrObject* handler, DmrEvent* event);
// DmrMultiProcFileHandlerFOpen and DmrMultiProcFileHandlerFClose, also
// called without the API lock by the agent's log set-up around a change of
// fileName, are declared in dmr.h.

// Opens the handler's semaphore; 1 on success (else reported, and tried
// again at the next open).
char dmrMultiProcFileHandlerInitSem(DmrFileHandlerVars* vars);
// Takes the handler's semaphore (opening it again when the set was
// removed); 1 on success, else reported and 0.
char dmrMultiProcFileHandlerLockSem(DmrFileHandlerVars* vars);
// Gives it back (a failure is reported).
void dmrMultiProcFileHandlerUnlockSem(DmrFileHandlerVars* vars);
// The rotation steps for the handler's file set (the semaphore held).
void dmrMultiProcFileHandlerDoRollover(DmrFileHandlerVars* vars);
void dmrMultiProcFileHandlerRollActiveLog(DmrFileHandlerVars* vars);
// The key a handler uses: its MPFileSemKey, or the default key in place of 0,
// which would give each process a private set of its own (and leave one
// behind in the system at every start).
int dmrMultiProcFileHandlerSemKey(int configured);
