/*
 * Decides which agent tasks may run at the same time. Each slot has a counter of current holders,
 * and a slot may be taken only while the counters on its exclusion list are zero. The public
 * functions check the slot number and pass on to the _impl versions, which test and change the
 * counters under one lock. A release or a stop wakes all waiting threads, and each tests its own
 * condition again.
 */
#include "agent/main/taskmgr.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/unix/common/system_unix.h"

// Holders per slot, not flags: the same slot can be held more than once if its list does not name
// itself.
int master_tasks[ZOR_TASK_SLOTS] = {};
// Holds pointers into master_tasks, so a list set up once sees the current counters.
TaskDependency dep_matrix[ZOR_TASK_SLOTS] = {};
int stopping_agent = 0;

namespace {

// For each slot, the slots that must all be idle before it may be taken.
// The lists are not symmetric on purpose: a task waits only for its own list.
struct SlotList {
    int count;
    int slots[ZOR_TASK_SLOTS];
};
// The row number is the slot number, so the order of rows matters. Each count must equal the
// number of names beside it: unused entries are 0, so a count that is too high would add slot 0 to
// the list.
constexpr SlotList kExclusions[ZOR_TASK_SLOTS] = {
    {2, {TASK_SYSCONF_HW_SCAN, TASK_PLUGIN}},
    {4, {TASK_PLUGIN, TASK_UPLOAD, TASK_SYSCONF_HW_SCAN, TASK_RESET_CACHE}},
    {3, {TASK_UPLOAD, TASK_RESET_CACHE, TASK_SW_SCAN}},
    {5, {TASK_SW_SCAN, TASK_UPLOAD, TASK_RESET_CACHE, TASK_FULL_HW_SCAN, TASK_USE_REPORT}},
    {5, {TASK_SW_SCAN, TASK_UPLOAD, TASK_SYSCONF_HW_SCAN, TASK_RESET_CACHE, TASK_USE_REPORT}},
    {5, {TASK_PLUGIN, TASK_SW_SCAN, TASK_PARAMETERS, TASK_USE_SNAPSHOT, TASK_USE_REPORT}},
    {3, {TASK_UPLOAD, TASK_SYSCONF_HW_SCAN, TASK_FULL_HW_SCAN}},
    {4, {TASK_SYSCONF_HW_SCAN, TASK_SW_SCAN, TASK_FULL_HW_SCAN, TASK_USE_REPORT}},
    {3, {TASK_USE_SNAPSHOT, TASK_USE_REPORT, TASK_PARAMETERS}},
    {6, {TASK_USE_REPORT, TASK_USE_SNAPSHOT, TASK_PARAMETERS, TASK_RESET_CACHE, TASK_PREPARE_UPLOAD, TASK_UPLOAD}},
    {1, {TASK_SELF_UPDATE}},
};

// Guards master_tasks and stopping_agent; taskCond is broadcast on every
// release and at stop. Waits on it are timed on the monotonic clock.
Mutex* taskLock = nullptr;
pthread_cond_t taskCond;

bool validSlot(int slot) { return slot >= 0 && slot < ZOR_TASK_SLOTS; }

}  // namespace

// Needs taskLock held and a valid slot; an empty list permits the task at once.
int has_task_permissions(int slot) {
    const TaskDependency& list = dep_matrix[slot];
    for (int i = 0; i < list.count; ++i)
        if (*list.flags[i] != 0) return 0;
    return 1;
}

void set_task_permissions(int slot) { ++master_tasks[slot]; }

void reset_task_permissions(int slot) {
    // With two holders, one release takes the counter from 2 to 1 and the slot stays busy. The
    // test keeps an extra release from making it negative, which would read as busy.
    if (master_tasks[slot] > 0) --master_tasks[slot];
}

int is_running(int slot) { return master_tasks[slot] != 0 ? 1 : 0; }

void init_dependencies() {
    for (int slot = 0; slot < ZOR_TASK_SLOTS; ++slot) {
        TaskDependency& list = dep_matrix[slot];
        list.count = kExclusions[slot].count;
        for (int i = 0; i < list.count; ++i) list.flags[i] = &master_tasks[kExclusions[slot].slots[i]];
    }
}

void destroy_dependencies() { std::memset(dep_matrix, 0, sizeof dep_matrix); }

int init_mutex_impl() {
    taskLock = createMutex();
    if (taskLock == nullptr) return 1;
    if (zor::initMonotonicCond(&taskCond) != 0) {
        deleteMutex(taskLock);
        // A null taskLock marks the manager as not initialised, and the other functions test for
        // it.
        taskLock = nullptr;
        return 1;
    }
    return 0;
}

void destroy_mutex_impl() {
    if (taskLock == nullptr) return;
    pthread_cond_destroy(&taskCond);
    deleteMutex(taskLock);
    taskLock = nullptr;
}

void notify_waiting_threads() {
    // A broadcast, because waiters have different lists: waking a single thread might pick one
    // that is still blocked.
    if (taskLock != nullptr) pthread_cond_broadcast(&taskCond);
}

int init_taskmgr() {
    // No lock is needed here, as it does not exist until init_mutex_impl.
    init_dependencies();
    std::memset(master_tasks, 0, sizeof master_tasks);
    stopping_agent = 0;
    if (init_mutex_impl() != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "init_taskmgr: cannot create the task manager's lock");
        destroy_dependencies();
        return 1;
    }
    return 0;
}

int stop_taskmgr() {
    if (taskLock == nullptr || lockMutex(taskLock) != 0) return 0;
    // Only wakes the waiters. They leave for good if stopping_agent is already set; otherwise they
    // test their lists and may wait again.
    notify_waiting_threads();
    unlockMutex(taskLock);
    return 0;
}

int close_taskmgr() {
    destroy_dependencies();
    stop_taskmgr();
    destroy_mutex_impl();
    return 0;
}

void set_stopping_agent(int value) {
    if (taskLock == nullptr || lockMutex(taskLock) != 0) {
        // Without a lock there can be no waiter to wake, so the value is simply stored.
        stopping_agent = value;
        return;
    }
    // Changed under the lock, so a thread cannot test the old value and then miss the broadcast
    // before it begins to wait.
    stopping_agent = value;
    notify_waiting_threads();
    unlockMutex(taskLock);
}

int acquire_task_permission_impl(int slot, int seconds) {
    if (taskLock == nullptr || lockMutex(taskLock) != 0) return TASK_FAILED;
    // Fixed once, before the loop, so wake-ups do not lengthen the wait: with 30 seconds and a
    // wake-up after 12, 18 remain.
    const timespec deadline = zor::monotonicDeadline(seconds);
    int result = TASK_FAILED;
    for (;;) {
        // Tested before the lists, so a stopping agent grants no waiting request even when the
        // slot is free.
        if (stopping_agent != 0) {
            result = TASK_FAILED;
            break;
        }
        if (has_task_permissions(slot) != 0) {
            set_task_permissions(slot);
            result = TASK_OK;
            break;
        }
        // Gives up the lock while waiting and holds it again on return. A result of 0 proves
        // nothing about the slot, so the loop tests everything again.
        const int rc = pthread_cond_timedwait(&taskCond, &taskLock->mutex, &deadline);
        if (rc == ETIMEDOUT) {
            result = TASK_TIMEOUT;
            break;
        }
        if (rc != 0) {
            ZOR_ERROR(ZOR_COMP_CORE, "acquire_task_permissions: waiting for slot %d failed - errno = %d", slot, rc);
            result = TASK_FAILED;
            break;
        }
    }
    unlockMutex(taskLock);
    return result;
}

int try_acquire_task_permissions_impl(int slot) {
    if (taskLock == nullptr || lockMutex(taskLock) != 0) return TASK_FAILED;
    // Tells a busy slot apart from TASK_FAILED, which here means the lock could not be had.
    int result = TASK_NOT_PERMITTED;
    if (has_task_permissions(slot) != 0) {
        set_task_permissions(slot);
        result = TASK_OK;
    }
    unlockMutex(taskLock);
    return result;
}

int release_task_permissions_impl(int slot) {
    if (taskLock == nullptr || lockMutex(taskLock) != 0) return TASK_FAILED;
    reset_task_permissions(slot);
    // Sent on every release, even if other holders keep the slot busy; woken threads then go back
    // to waiting.
    notify_waiting_threads();
    unlockMutex(taskLock);
    return TASK_OK;
}

int acquire_task_permissions(int slot, int seconds) {
    // The slot is checked before it is used as an array index, and a bad one fails without
    // waiting.
    return validSlot(slot) ? acquire_task_permission_impl(slot, seconds) : TASK_FAILED;
}

int try_acquire_task_permissions(int slot) {
    return validSlot(slot) ? try_acquire_task_permissions_impl(slot) : TASK_FAILED;
}

int release_task_permissions(int slot) {
    return validSlot(slot) ? release_task_permissions_impl(slot) : TASK_FAILED;
}
