// The task manager: admission control of the agent's heavy or conflicting
// tasks. Each kind of task has a slot; a slot may be taken only while every
// slot of its exclusion list is idle. Scheduled commands and command-line
// runs in the daemon take their slot first. Waits are bounded by the caller
// and run on the monotonic clock; once the agent is stopping, waiting
// acquisitions give up.
#pragma once

inline constexpr int ZOR_TASK_SLOTS = 11;

enum TaskSlot : int {
    TASK_PLUGIN = 0,
    TASK_SYSCONF_HW_SCAN = 1,  // system-configuration update, synchronous hardware scan
    TASK_SW_SCAN = 2,
    TASK_UPLOAD = 3,
    TASK_RESET_CACHE = 4,
    TASK_PARAMETERS = 5,
    TASK_FULL_HW_SCAN = 6,
    TASK_PREPARE_UPLOAD = 7,
    TASK_USE_SNAPSHOT = 8,
    TASK_USE_REPORT = 9,
    TASK_SELF_UPDATE = 10,
};

// Results.
inline constexpr int TASK_OK = 0;
inline constexpr int TASK_FAILED = 1;         // error, or the agent is stopping
inline constexpr int TASK_NOT_PERMITTED = 2;  // try-only: a conflicting task runs
inline constexpr int TASK_TIMEOUT = 4;

// The waits of the callers, in seconds.
inline constexpr int TASK_WAIT_SCHEDULER = 3600;
inline constexpr int TASK_WAIT_COMMAND_LINE = 300;

// One exclusion list: the flags that must all be 0.
struct TaskDependency {
    int count;
    int* flags[ZOR_TASK_SLOTS];
};

// The tasks running in each slot, 0 idle; under the task manager's mutex.
// Only a slot whose list does not hold itself (upload preparation) can
// count more than one, and it stays taken until its last holder releases.
extern int master_tasks[ZOR_TASK_SLOTS];
extern TaskDependency dep_matrix[ZOR_TASK_SLOTS];
// Set by the daemon's shut-down (set_stopping_agent); under the mutex.
extern int stopping_agent;

// Lists built, flags cleared, mutex and condition made: 0, or 1.
int init_taskmgr();
// Wakes every waiter, so that they see stopping_agent. 0.
int stop_taskmgr();
// Frees the lists, wakes any waiter, destroys the mutex and condition. 0.
int close_taskmgr();
// Sets stopping_agent under the mutex and wakes every waiter.
void set_stopping_agent(int value);

// Waits at most seconds for the slot: 0 taken, 4 time-out, 1 failure or stopping.
int acquire_task_permissions(int slot, int seconds);
// 0 taken, 2 not permitted now, 1 failure.
int try_acquire_task_permissions(int slot);
// Marks the slot idle and wakes the waiters: 0, or 1.
int release_task_permissions(int slot);

// Under the mutex.
int has_task_permissions(int slot);
void set_task_permissions(int slot);
void reset_task_permissions(int slot);
int is_running(int slot);
void init_dependencies();
void destroy_dependencies();
int init_mutex_impl();
void destroy_mutex_impl();
void notify_waiting_threads();
int acquire_task_permission_impl(int slot, int seconds);
int try_acquire_task_permissions_impl(int slot);
int release_task_permissions_impl(int slot);
