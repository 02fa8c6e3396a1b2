// Everything through which the scheduler's schedule leaves the commands
// thread: its mirror in cmds.properties, the queue operations with which the
// rest of the agent schedules, re-times, inspects and deschedules commands,
// the back-up of a command's schedule around a run asked for on the command
// line, the run of a command outside the scheduler in its task slot, the
// schedule reset, the summary of "-cmds" and helpers that push one command.
//
// The persistence functions take no lock: their callers hold the queue lock
// or run alone. Every queue operation takes the queue lock for its whole
// work; the _int variants are for callers that hold it already.
#pragma once

#include <ctime>

#include "agent/main/commands.h"

struct List;

// ---- cmds.properties ----

// Records 201-206 and fields 2-10 of every stored command into the cache,
// then the whole file; 0.
int updateToCmdsCache(const CmdsCacheImage& image);
// Reloads the file into the image: 6 when no schedule exists yet (the
// image's status is then New), else 0.
int updateFromCmdsCache(CmdsCacheImage* image);
// updateToCmdsCache of the process's image under the queue lock ("-dump_cmds"):
// 0, or 1.
int dumpToCmdsCache();
// updateFromCmdsCache into the process's image ("-cmds", which has no
// scheduler); its result.
int restoreFromCmdsCache();
// The cmds.properties section of a table row: 1 and *id; 4 for Reset Cache
// (not stored); 0 for a row outside the table.
int getCmdsCacheIdForCommand(int row, int* id);

// ---- Command-line back-ups ----

// The part of a command's entry that a command-line run overwrites.
struct CliBackUpRecord {
    ZorCommandFn fn;
    time_t Start;
    time_t End;
    time_t Period;
    int Active;
    time_t LastExec;
};
// One record per command at most; NULL while there is none.
extern List* cliCMDsBackUP;

// ---- Queue operations ----

// Schedules the request's command (a pending back-up is changed instead),
// writes the file and wakes the commands thread: 0, or -1.
int pushCommand(const CommandRequest* request, time_t lastExec);
// A command-line run: the entry is saved (once) and overwritten, the thread
// woken, the file not written. 0, or -1.
int pushCLICommand(const CommandRequest* request, time_t lastExec);
// Puts a pending back-up of fn back into its entry: 0 no back-up list, 2
// after a search, 3 unknown command or release failure, -1 lock failure.
int restoreCMDstatus(ZorCommandFn fn);
// With the queue lock held: 0 no back-up list, 1 fn's back-up replaced by
// record, 2 no back-up for fn.
int checkAndUpdateCliBackUp(const CliBackUpRecord* record);
// Deschedules an active command (a pending back-up instead: the
// command-line run still happens), optionally returning its request; writes
// the file, wakes the thread: 0, or -1 (inactive or unknown).
int dequeueCommand(ZorCommandFn fn, CommandRequest* request);
// Changes the period (of a pending back-up instead): 0, or -1.
int setCommandPeriod(ZorCommandFn fn, time_t period);
// 0 and the period of an active command, -1 otherwise.
int getCommandPeriod(ZorCommandFn fn, time_t* period);
// 0 and End of an active command, 1 inactive, -1 unknown.
int getCommandEnd(ZorCommandFn fn, time_t* end);
// 1 active, 0 inactive, -1 unknown or lock failure.
int isCommandScheduled(ZorCommandFn fn);

// With the queue lock held; none writes the file or wakes the thread.
int pushCommand_int(const CommandRequest* request, time_t lastExec);  // 0, -1
int dequeueCommand_int(ZorCommandFn fn, CommandRequest* request);     // 0, 1 inactive, -1
int setCommandPeriod_int(ZorCommandFn fn, time_t period);             // 0, 1 inactive, -1
int getCommandPeriod_int(ZorCommandFn fn, time_t* period);            // 0, 1 inactive, -1

// Sets the commands thread's status to 2, so it runs a pass at once.
void wakeCommandsThread();

// ---- Runs outside the scheduler ----

// Takes task slot slot (waiting at most 300 s), runs fn(NULL, arg), releases
// the slot: the command's result, or -1 when the slot could not be taken or
// released.
int executeSerializedCommand(int slot, ZorCommandFn fn, void* arg);
// Marks the connection up, waiting at most 2 s for the queue lock.
void setConnectionUp();

// ---- Helpers that push one command ----

void schedulePlugin(int delay);
void scheduleResetCache(int delay);
void scheduleDataUpload(int delay);
void scheduleInventoryScan(int delay);

// ---- "-cmds" ----

// Period kinds: the calendar interval types 0-3, or plain seconds.
inline constexpr int ZOR_PERIOD_SECONDS = 4;

struct CmdSchedulingInfo {
    int id;              // table row
    const char* name;    // the row's display name
    int periodKind;      // ZOR_PERIOD_SECONDS, or an interval type after refining
    time_t period;       // seconds, or the interval value after refining
    time_t nextRun;
    time_t lastSuccess;  // HistLastExec
    time_t lastFailure;  // HistLastTry
};
// One record per active entry with a next run, in row order (a new[] array
// for the caller to delete[]; NULL and 0 when none). 0, or 1 when memory
// runs out.
int getActiveCmdsSchedulingInfo(CmdSchedulingInfo** array, int* count);
// The inventory rows get the calendar interval of the agent cache.
void refineInventorySchedulingInfo(CmdSchedulingInfo* array, int count);

// ---- Schedule reset ----

// Rebuilds cmds.properties and the schedule from scratch under the existing
// locks (the pending back-ups are dropped): 1, or 0 on failure.
int executeResetCmdsCommand();
