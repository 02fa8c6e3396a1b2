// The toolkit's handler classes: what every handler shares (its formatter,
// bound by the formatterName property), the console and standard-error
// handlers and the file handler. The file layer under the file handler is
// in dmrfilehandler.h.
#pragma once

#include "dmr.h"

// ---- Every handler ----

// The handler's formatter with a reference for the caller; NULL when the
// object is not a handler or has none. Dmr forms take the API lock.
DmrObject* DmrHandlerGetFormatter(DmrObject* handler);
DmrObject* dmrIntlHandlerGetFormatter(DmrObject* handler);
// Replaces the formatter (NULL leaves the handler without one).
void DmrHandlerSetFormatter(DmrObject* handler, DmrObject* formatter);
// The formatter's header, trailer or line for an event (new UTF-8 text), NULL
// when the handler has no formatter or its class lacks the operation.
char* DmrHandlerGetFmtHeader(DmrObject* handler);
char* dmrIntlHandlerGetFmtHeader(DmrObject* handler);
char* DmrHandlerGetFmtTrailer(DmrObject* handler);
char* dmrIntlHandlerGetFmtTrailer(DmrObject* handler);
char* DmrHandlerDoFmt(DmrObject* handler, DmrEvent* event);
char* dmrIntlHandlerDoFmt(DmrObject* handler, DmrEvent* event);
// formatterName binds the formatter; other keys are the common ones.
void DmrBasicHandlerFCfgChange(DmrObject* handler, const char* key);
// The defaults of a handler class's missing operations: they do nothing.
void DmrBasicHandlerFProcess(DmrObject* handler, DmrEvent* event);
void DmrBasicHandlerFOpen(DmrObject* handler);
void DmrBasicHandlerFClose(DmrObject* handler);

// ---- dmr_consolehandler and dmr_stderrhandler ----

void* DmrConsoleHandlerFAllocVars();
void DmrConsoleHandlerFFreeVars(void* vars);
void DmrConsoleHandlerFProcess(DmrObject* handler, DmrEvent* event);  // standard output
void DmrStderrHandlerFProcess(DmrObject* handler, DmrEvent* event);   // standard error
// Header and trailer go to standard output for both classes.
void DmrConsoleHandlerFOpen(DmrObject* handler);
void DmrConsoleHandlerFClose(DmrObject* handler);

// ---- dmr_filehandler (also the variables and properties of
// dmr_multiproc_filehandler) ----

void* DmrFileHandlerFAllocVars();
void DmrFileHandlerFFreeVars(void* vars);
void DmrFileHandlerFCfgChange(DmrObject* handler, const char* key);
void DmrFileHandlerFProcess(DmrObject* handler, DmrEvent* event);
// DmrFileHandlerFOpen and DmrFileHandlerFClose, also called without the API
// lock by the agent's log set-up, are declared in dmr.h.
// filePermission and dirPermission ("%4o"); key 74 for a bad value.
void dmrFileHandlerCfgPerms(DmrObject* handler, const char* text);
void dmrFileHandlerCfgDirPerms(DmrObject* handler, const char* text);
// The formatter header and trailer as the file layer asks for them.
char* dmrFileHandlerHeader(void* handler);
char* dmrFileHandlerTrailer(void* handler);
