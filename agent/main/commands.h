// The command scheduler: the table of the daemon's twelve commands, the
// in-memory schedule (one entry per command), and the commands thread that,
// pass after pass, runs the commands that are due, one at a time in table
// order, records their outcome and sleeps until the next one is due or the
// schedule is changed. The schedule follows the agent's registration state:
// only the commands of the PlugIn status run before the server has accepted
// the agent, those of the Normal status afterwards. Every pass mirrors the
// schedule in cmds.properties (cmds_queue.h), so a restarted daemon goes on
// where it stopped.
//
// Times are time_t seconds since the epoch, periods seconds.
#pragma once

#include <atomic>
#include <ctime>

#include "agent/common/utility/thread_annotations.h"

struct Mutex;

inline constexpr int ZOR_COMMANDS = 12;
// Slots of the schedule image; those from ZOR_COMMANDS on are never used.
inline constexpr int ZOR_QUEUE_SLOTS = 17;
// The task slot of a command that takes none.
inline constexpr int ZOR_NO_TASK_SLOT = -123;

// Rows of the command table.
enum CommandRow : int {
    CMD_CHECK_CONNECTION = 0,
    CMD_PLUGIN = 1,
    CMD_CERTIFICATE_POLLING = 2,
    CMD_DOWNLOAD_PARAMETERS = 3,
    CMD_INVENTORY_SCAN = 4,
    CMD_SYSTEM_CONFIGURATION_UPDATE = 5,
    CMD_INVENTORY_HW_SCAN = 6,
    CMD_UPLOAD_DATA = 7,
    CMD_RESET_CACHE = 8,
    CMD_USE_SNAPSHOT = 9,
    CMD_USE_REPORT = 10,
    CMD_SELF_UPDATE = 11,
};

// Statuses of the schedule; a row runs only in the statuses of its mask
// (bit 1 PlugIn, bit 2 Normal).
enum CommandStatus : int {
    CMD_STATUS_NEW = 0,
    CMD_STATUS_PLUGIN = 1,
    CMD_STATUS_NORMAL = 2,
};

// Result codes of the command functions.
enum CommandResult : int {
    CMD_RESULT_RETRY = 0,            // not done
    CMD_RESULT_DONE = 1,
    CMD_RESULT_DONE_ONCE = 2,        // done, do not repeat
    CMD_RESULT_NO_CONNECTION = 3,    // not done, no connection
    CMD_RESULT_DONE_AGAIN = 4,       // done
    CMD_RESULT_STOP = 5,
    CMD_RESULT_RETRY_6 = 6,
    CMD_RESULT_RETRY_7 = 7,
    CMD_RESULT_STOP_8 = 8,
    CMD_RESULT_RETRY_9 = 9,
    CMD_RESULT_SLOT_BUSY = 10,       // the task slot could not be had
    CMD_RESULT_STOP_THREAD = 11,     // the command asks to end the commands thread
    CMD_RESULT_RETRY_12 = 12,
};

// What a result does to the command's entry.
enum CommandResultClass : int {
    CMD_CLASS_DONE,       // 1, 4: success recorded, the command stays scheduled
    CMD_CLASS_DONE_ONCE,  // 2: success recorded, the command descheduled
    CMD_CLASS_RETRY,      // 0, 3, 6, 7, 9, 10, 12: a failed attempt recorded
    CMD_CLASS_STOP,       // 5, 8, 11, negatives, above 12: descheduled, the thread ends
};
CommandResultClass commandResultClass(int result);

struct CommandRequest;
// A command function: the scheduler's request (NULL from a command-line run)
// and, from the scheduler, the address of the entry's continuation word (the
// option's parameter from a command-line run). Returns a CommandResult.
typedef int (*ZorCommandFn)(CommandRequest* request, void* argument);

// A command and a copy of its schedule event.
struct CommandRequest {
    ZorCommandFn fn;
    time_t Start;
    time_t End;
    time_t Period;
};

// The schedule of one command.
struct QueueEntry {
    int ID;                // the row
    int Active;            // 1 scheduled
    time_t Start;          // first run
    time_t End;            // last allowed time, 0 = none
    time_t Period;         // 0 = one-shot
    time_t LastTry;        // last failed attempt since the last success, 0 after one
    time_t LastExec;       // last successful run, 0 = never
    time_t CurrentPeriod;  // retry period after failures, 0 = none
    time_t HistLastTry;    // last failed attempt, for display; cleared by a success
    time_t HistLastExec;   // last successful run, for display
    int continuation;      // reserved, always 0
};

// A schedule function: the seconds from t to the entry's next run; 0 due at
// t, negative no further run. It may write the entry's CurrentPeriod or
// Period.
typedef time_t (*ZorScheduleFn)(QueueEntry* entry, time_t t);

// A row of the command table.
struct DefCommand {
    int id;               // the row index
    const char* name;     // display and log name
    ZorCommandFn fn;
    ZorScheduleFn sched;
    int needsConn;        // 1: not called while the connection is marked down
    int statusMask;       // statuses in which it may run
    int initMask;         // statuses for which initCmdCache schedules it
    time_t startOffset;   // added to the last update time for the initial start
    time_t period;        // 0 = one-shot
    int taskSlot;         // task slot held while it runs, ZOR_NO_TASK_SLOT = none
    int tryOnly;          // 1: only try the slot
};

extern DefCommand defCommands[ZOR_COMMANDS];

// The schedule image.
struct CmdsCacheImage {
    int status = CMD_STATUS_NEW;  // CommandStatus
    int on = 0;                   // 1 once a pass ran in this daemon's life
    std::atomic<int> conn{0};     // 1 the connection is considered up; read without the queue lock
    long double connP = 0;        // connection probability, 0 to 1
    time_t update = 0;            // time of the current pass
    time_t lastUpdate = 0;        // time of the previous pass
    QueueEntry entries[ZOR_QUEUE_SLOTS] = {};

    CmdsCacheImage() = default;
    CmdsCacheImage(const CmdsCacheImage& other) { *this = other; }
    CmdsCacheImage& operator=(const CmdsCacheImage& other);
};

// The process's one schedule and its lock, which is released while a
// command runs.
struct CommandQueue {
    Mutex* lock = nullptr;
    CmdsCacheImage image;
};
extern CommandQueue commandQueue;

// Set when a Normal schedule was loaded at start: the next connection check
// pings whatever conn says.
extern int startup;

// The clock and the pauses of the scheduler, replaceable by tests; nullptr
// puts the system's back (getNowWithOffset(0); the commands thread's
// interruptible sleep).
struct SchedulerClock {
    time_t (*now)();
    void (*pause)(int seconds);
};
void setSchedulerClock(const SchedulerClock* clock);
time_t schedulerNow();
// The longest wait of a scheduled run for its task slot, in seconds (3600;
// tests shorten it).
extern int schedulerSlotWait;

// The commands thread: initialisation (in the creating thread) 0, 1 the
// queue lock could not be made, -1 otherwise; body, -1 when it ends;
// clean-up, 0.
int zorAgentInitCommands();
int zorAgentCommandsFunction();
int zorAgentCleanCommands();

// One pass: 0, 4 (end the commands thread) or -1; *wait the seconds to sleep.
int scheduleCommands(time_t* wait);
// Due test, run and bookkeeping of one entry, the queue lock held on entry
// and on return: 0, 11 (a command asked to stop the thread) or -1 (lock
// error); *wait the seconds from this pass to its next run, -1 for none.
int schedExecCommand(QueueEntry* entry, time_t* wait);
// Initial schedules for the image's status (a New image becomes PlugIn).
void initCmdCache(CmdsCacheImage* image);
// 1 when a mandatory command is not scheduled.
int isThereCriticalSchedulerProblem();
// The row of a command function, -1 for none.
int getCommandID(ZorCommandFn fn);
// The task slot of a run: 0 taken (or none needed), 1 not.
int acquire_lock(int slot, int tryOnly);
int release_lock(int slot);
// Replaces the status mask of fn's row.
void setCmdStatusMask(ZorCommandFn fn, int mask);

// Schedule functions.
time_t defSchedule(QueueEntry* entry, time_t t);
time_t contSchedule(QueueEntry* entry, time_t t);
time_t invScanSchedule(QueueEntry* entry, time_t t);

// The command functions of the table that have no header of their own yet
// (the others: plugin.h, invfuncs.h, upload_data.h).
int zorAgentDownloadParametersCommand(CommandRequest* request, void* argument);
int zorSystemConfigurationUpdateCommand(CommandRequest* request, void* argument);
int zorSystemFullHWScanCommand(CommandRequest* request, void* argument);
int zorAgentResetCacheCommand(CommandRequest* request, void* argument);
int zorSystemUseSnapshotCommand(CommandRequest* request, void* argument);
int zorSystemUseReportCommand(CommandRequest* request, void* argument);
int zorAgentCheckForNewAgentCommand(CommandRequest* request, void* argument);
