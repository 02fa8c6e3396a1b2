/*
 * Decides when each row of the command table is due, runs it, and turns its result into the times
 * that decide its next run. The commands thread loops over scheduleCommands, which fixes one pass
 * time, walks the rows through schedExec and sleeps for the shortest wait returned. The thread and
 * its callers share commandQueue.image under commandQueue.lock, which is given up while a command
 * function runs. zorAgentInitCommands has to come first, because it makes the lock and loads or
 * builds the image. zorAgentCleanCommands saves the image and deletes the lock at the end.
 */
#include "agent/main/commands.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "agent/cache/prop_agent.h"
#include "agent/common/trace/logger.h"
#include "agent/common/trace/status.h"
#include "agent/common/utility/connProb.h"
#include "agent/common/utility/mutex_lock.h"
#include "agent/common/utility/unix/common/system_unix.h"
#include "agent/common/utility/zor_thread.h"
#include "agent/common/utility/zor_time.h"
#include "agent/main/cmds_queue.h"
#include "agent/main/invfuncs.h"
#include "agent/main/plugin.h"
#include "agent/main/taskmgr.h"
#include "agent/main/unix/common/signals.h"
#include "agent/main/upload_data.h"

// clang-format off
DefCommand defCommands[ZOR_COMMANDS] = {
    {CMD_CHECK_CONNECTION, "Check Connection Status (ping preferred)", zorAgentCheckConnCommand, defSchedule,
     0, 3, 1, 1, 360, ZOR_NO_TASK_SLOT, 1},
    {CMD_PLUGIN, "Plug In", zorAgentGetNodeCommand, defSchedule,
     1, 3, 1, 60, 180, TASK_PLUGIN, 0},
    {CMD_CERTIFICATE_POLLING, "Certificate Polling", zorCertificatePollingCommand, defSchedule,
     0, 3, 1, -1, 3600, ZOR_NO_TASK_SLOT, 1},
    {CMD_DOWNLOAD_PARAMETERS, "Download Parameters", zorAgentDownloadParametersCommand, contSchedule,
     1, 2, 2, 60, 600, TASK_PARAMETERS, 0},
    {CMD_INVENTORY_SCAN, "Inventory Scan", zorScanInventoryCommand, invScanSchedule,
     0, 3, 0, -1, 0, TASK_SW_SCAN, 0},
    {CMD_SYSTEM_CONFIGURATION_UPDATE, "System Configuration Update", zorSystemConfigurationUpdateCommand, defSchedule,
     0, 2, 2, 1800, 1800, TASK_SYSCONF_HW_SCAN, 1},
    {CMD_INVENTORY_HW_SCAN, "Inventory HW Scan", zorSystemFullHWScanCommand, invScanSchedule,
     0, 3, 0, -1, 0, TASK_FULL_HW_SCAN, 0},
    {CMD_UPLOAD_DATA, "Upload Data", zorAgentUploadDataCommand, contSchedule,
     1, 3, 1, -1, 50400, TASK_UPLOAD, 0},
    {CMD_RESET_CACHE, "Reset Cache", zorAgentResetCacheCommand, defSchedule,
     0, 3, 0, -1, 0, TASK_RESET_CACHE, 0},
    {CMD_USE_SNAPSHOT, "Use Snapshot Mode", zorSystemUseSnapshotCommand, defSchedule,
     0, 3, 0, 0, 300, TASK_USE_SNAPSHOT, 0},
    {CMD_USE_REPORT, "Use Report Mode", zorSystemUseReportCommand, defSchedule,
     0, 3, 0, 0, 86400, TASK_USE_REPORT, 0},
    {CMD_SELF_UPDATE, "Check For New Agent (SelfUpdate)", zorAgentCheckForNewAgentCommand, defSchedule,
     1, 2, 0, -1, 21600, ZOR_NO_TASK_SLOT, 0},
};
// clang-format on

CommandQueue commandQueue;
int startup = 0;

// Written out because the atomic conn removes the implicit copy assignment. A field added to the
// image must be copied here too, or initCmdCache's reset and the copy constructor would miss it.
CmdsCacheImage& CmdsCacheImage::operator=(const CmdsCacheImage& other) {
    if (this == &other) return *this;
    status = other.status;
    on = other.on;
    conn.store(other.conn.load());
    connP = other.connP;
    update = other.update;
    lastUpdate = other.lastUpdate;
    for (int i = 0; i < ZOR_QUEUE_SLOTS; ++i) entries[i] = other.entries[i];
    return *this;
}

// Both recordResult and schedExec go by this class. A code without a case here, negative ones
// included, falls to the default and ends the commands thread, so a new result code needs its own
// case.
CommandResultClass commandResultClass(int result) {
    switch (result) {
        case CMD_RESULT_DONE:
        case CMD_RESULT_DONE_AGAIN:
            return CMD_CLASS_DONE;
        case CMD_RESULT_DONE_ONCE:
            return CMD_CLASS_DONE_ONCE;
        case CMD_RESULT_RETRY:
        case CMD_RESULT_NO_CONNECTION:
        case CMD_RESULT_RETRY_6:
        case CMD_RESULT_RETRY_7:
        case CMD_RESULT_RETRY_9:
        case CMD_RESULT_SLOT_BUSY:
        case CMD_RESULT_RETRY_12:
            return CMD_CLASS_RETRY;
        default:
            return CMD_CLASS_STOP;
    }
}

namespace {

// Seconds the connection probability forgets over, and the shortest retry
// period a lost connection may shrink a period to.
constexpr int64_t kProbabilityHorizon = 86400;
// Also the retry delay that defSchedule gives a failed command without a period.
constexpr time_t kMinRetryPeriod = 360;
// The waits of the commands thread.
constexpr time_t kIdleWait = 10;
constexpr time_t kMinWait = 2;
constexpr int kCriticalPause = 10;

time_t systemNow() { return getNowWithOffset(0); }

// The commands thread's own sleep, so that a stop ends it at once; another
// thread (or no commands thread) sleeps plainly.
void systemPause(int seconds) {
    if (cmd_thread == nullptr || sleepZorThread(cmd_thread, seconds) < 0) ::sleep(static_cast<unsigned>(seconds));
}

SchedulerClock clock_{systemNow, systemPause};

// A mask of 3 admits both statuses, 2 only Normal; status New (0) matches no mask.
bool inStatus(const DefCommand& row, int status) { return (row.statusMask & status) != 0; }

// The agent's registration state (agent.properties 143), -1 when unreadable.
ZorInt64 agentState() {
    // The -1 equals neither 0 nor 1, so an unreadable state leaves the schedule's status as it is.
    ZorInt64 state = -1;
    if (getAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, &state) != 0) return -1;
    return state;
}

// Whether the registration state asks for another status than the schedule's.
bool stateDisagrees(int status) {
    // Must test the same two cases as the status switch at the start of scheduleCommands. A
    // disagreement reported here but not settled there would cut every pass short after one
    // command.
    const ZorInt64 state = agentState();
    return (state == 0 && status == CMD_STATUS_NORMAL) || (state == 1 && status == CMD_STATUS_PLUGIN);
}

time_t retryPeriod(const QueueEntry& e) { return e.CurrentPeriod != 0 ? e.CurrentPeriod : e.Period; }

// A period shrunk by the connection probability, as an int of the helper.
time_t scaledPeriod(time_t period, long double factor) {
    const int clamped = period > INT_MAX ? INT_MAX : static_cast<int>(period);
    return updatePeriod(clamped, factor);
}

// Moves every positive time of the entries by diff (the clock went back).
void shiftTimes(CmdsCacheImage& image, time_t diff) {
    // diff is negative here. If the clock falls from 1000 to 400, diff is -600 and a Start of 1060
    // becomes 460, still 60 seconds ahead. Zeros stay, since they mean none or never, and periods
    // are lengths that need no shift.
    for (int i = 0; i < ZOR_COMMANDS; ++i) {
        QueueEntry& e = image.entries[i];
        if (e.Start > 0) e.Start += diff;
        if (e.End > 0) e.End += diff;
        if (e.LastExec > 0) {
            e.LastExec += diff;
            e.HistLastExec = e.LastExec;
        }
        if (e.LastTry > 0) {
            e.LastTry += diff;
            e.HistLastTry = e.LastTry;
        }
    }
}

// The bookkeeping of a result.
void recordResult(QueueEntry& e, const DefCommand& row, int result, time_t now) {
    // Attempts are stamped with the pass time image.update, not with now. invScanSchedule relies
    // on this to recognise a run made in the current pass.
    CmdsCacheImage& image = commandQueue.image;
    switch (commandResultClass(result)) {
        case CMD_CLASS_RETRY:
            e.LastTry = e.HistLastTry = image.update;
            if (row.needsConn == 1 && result == CMD_RESULT_NO_CONNECTION) {
                // Takes effect at once: later rows of the same pass that need the connection get
                // CMD_RESULT_NO_CONNECTION from runCommand without being called.
                image.conn = 0;
                const time_t p = retryPeriod(e);
                if (p != 0) {
                    // Starts from the previous retry period, so repeated failures build on each
                    // other. A result under 360 is dropped and the old CurrentPeriod stays: if 600
                    // were scaled to 300 on the first failure, CurrentPeriod would remain 0 and
                    // the retry would use Period.
                    const time_t a = scaledPeriod(p, image.connP);
                    if (a >= kMinRetryPeriod) e.CurrentPeriod = a;
                }
                if (e.Period != 0 && e.Period < e.CurrentPeriod) e.CurrentPeriod = e.Period;
                ZOR_TRACE_MIN(ZOR_COMP_SERVICES,
                              "schedExecCommand - Command %d-%s could not connect, retry scheduled, disconnect", row.id,
                              row.name);
            } else {
                ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "schedExecCommand - Command %d-%s execution failed, retry scheduled",
                              row.id, row.name);
            }
            break;
        case CMD_CLASS_DONE:
        case CMD_CLASS_DONE_ONCE:
            e.LastExec = e.HistLastExec = image.update;
            // Clearing LastTry makes defSchedule count from LastExec again, and clearing
            // CurrentPeriod brings back the regular period.
            e.LastTry = e.HistLastTry = e.CurrentPeriod = 0;
            // Leaves before the connection mark and the End test; the entry stays off until
            // something schedules it anew.
            if (result == CMD_RESULT_DONE_ONCE) {
                e.Active = 0;
                break;
            }
            // A finished network command proves the connection, so rows held back by conn may run
            // again, even later in this pass.
            if (row.needsConn == 1) {
                image.conn = 1;
                ZOR_TRACE_MAX(ZOR_COMP_SERVICES,
                              "Set connection status to 1=CONNECTED after successfully executing network command");
            }
            if (e.End != 0 && e.End < now) {
                e.Active = 0;
                ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "schedExecCommand - Command %d-%s dequeued", row.id, row.name);
            }
            break;
        case CMD_CLASS_STOP:
            e.Active = 0;
            ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "schedExecCommand - Command %d-%s %s queue stop", row.id, row.name,
                          result == CMD_RESULT_STOP_THREAD ? "requests a" : "unknown error ->");
            break;
    }
}

// The run of one due command: the queue lock is given up while the command
// runs. *relocked tells whether it was taken back. The command's result, or
// -1 (with *slotFailed) when its task slot could not be given back.
int runCommand(QueueEntry& e, const DefCommand& row, bool* relocked, bool* slotFailed) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    *relocked = true;
    *slotFailed = false;
    // The command gets copies, because the entry may change under other threads while the queue
    // lock is free.
    CommandRequest request{row.fn, e.Start, e.End, e.Period};
    // Returns with the queue lock still held and no slot taken; recordResult then counts it as a
    // failed attempt.
    if (row.needsConn == 1 && commandQueue.image.conn == 0) return CMD_RESULT_NO_CONNECTION;
    // Given up before the wait for the slot, which can last schedulerSlotWait seconds; other users
    // of the schedule would be blocked for that long and for the whole run.
    unlockMutex(commandQueue.lock);
    int result = CMD_RESULT_SLOT_BUSY;
    if (acquire_lock(row.taskSlot, row.tryOnly) != 0) {
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES,
                      "schedExecCommand - the lock on the task cannot be acquired...exiting from command execution ");
    } else {
        result = row.fn(&request, &e.continuation);
        if (release_lock(row.taskSlot) != 0) *slotFailed = true;
    }
    restoreCMDstatus(row.fn);
    // The result is returned even if this fails, so the caller must look at *relocked before it
    // touches the entry or the image.
    if (lockMutex(commandQueue.lock) != 0) *relocked = false;
    return result;
}

// schedExecCommand; *relocked false when the queue lock could not be taken
// back after a run.
int schedExec(QueueEntry* entry, time_t* wait, bool* relocked) {
    *relocked = true;
    QueueEntry& e = *entry;
    const DefCommand& row = defCommands[e.ID];
    CmdsCacheImage& image = commandQueue.image;
    const time_t now = schedulerNow();
    bool stop = false;

    // Only the self update is ended here before its schedule is asked. Clearing End keeps the old
    // limit from applying if the entry is activated again.
    if (e.ID == CMD_SELF_UPDATE && e.End != 0 && e.End < now) {
        e.Active = 0;
        e.End = 0;
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "schedExecCommand - Command %d-%s scheduling ended for reached end time",
                      row.id, row.name);
    } else {
        // c counts from the previous pass to the next run, diff from the previous pass to this
        // one. With passes at 1000 and 1060 and a run due at 1050, c is 50 and diff 60, so the run
        // fell between the two and is due.
        const time_t c = row.sched(&e, image.lastUpdate);
        const time_t diff = image.update - image.lastUpdate;
        bool run = false;
        if (c > 0) {
            // on is 0 only in the first pass after a stored schedule was loaded. With a period of
            // 600, a stop at 1000, a restart at 5000 and a run due at 1200, c is 200 and LastTry
            // becomes 4600, so defSchedule gives 5200, 200 seconds after the restart. Otherwise a
            // run up to one second ahead of the pass is made now: with diff 60, c = 61 runs and c
            // = 62 waits.
            if (c < diff && image.on == 0)
                e.LastTry = image.update - retryPeriod(e) + c;  // fell into the downtime: moved, not made up
            else
                run = c < diff + 2;
        } else if (e.LastExec == 0) {
            ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "schedExecCommand - Command %d-%s scheduling ended but never executed -> exec now",
                          row.id, row.name);
            run = true;
        } else if (c == 0) {
            // Due exactly at the previous pass: that moment is counted as an attempt, which moves
            // the next run one retry period on.
            e.LastTry = image.lastUpdate;
        } else {
            e.Active = 0;
            ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "schedExecCommand - Command %d-%s scheduling ended", row.id, row.name);
        }
        if (run) {
            bool slotFailed = false;
            const int result = runCommand(e, row, relocked, &slotFailed);
            // Without the lock neither the entry nor the image may be touched, so the result is
            // not recorded and *wait stays as the caller set it.
            if (!*relocked) {
                ZOR_ERROR(ZOR_COMP_SERVICES, "schedExecCommand - Error getting lock");
                return -1;
            }
            if (slotFailed) {
                ZOR_ERROR(ZOR_COMP_SERVICES, "schedExecCommand - Error releasing the task lock");
                return -1;
            }
            // The clock is read again because the command may have run for long, and End is
            // compared with the time it finished.
            recordResult(e, row, result, schedulerNow());
            stop = commandResultClass(result) == CMD_CLASS_STOP;
        }
    }

    // Asked again with the new stamps and from the pass time, so the waits of different entries
    // can be compared in scheduleCommands.
    time_t w = row.sched(&e, image.update);
    // A negative wait ends only an entry that has succeeded before. One that never ran stays
    // active, and the LastExec == 0 case above picks it up in the next pass.
    if ((w < 0 && e.LastExec != 0) || e.Active == 0) {
        if (e.Active != 0)
            ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "schedExecCommand - Command %d-%s scheduling ended", row.id, row.name);
        e.Active = 0;
        w = -1;
    }
    *wait = w;
    return stop ? CMD_RESULT_STOP_THREAD : 0;
}

}  // namespace

// A null member is replaced on its own, so a caller may supply just the clock or just the pause.
// clock_ has no lock: set it while the commands thread is not running.
void setSchedulerClock(const SchedulerClock* clock) {
    clock_ = clock != nullptr ? *clock : SchedulerClock{systemNow, systemPause};
    if (clock_.now == nullptr) clock_.now = systemNow;
    if (clock_.pause == nullptr) clock_.pause = systemPause;
}

time_t schedulerNow() { return clock_.now(); }

int schedulerSlotWait = TASK_WAIT_SCHEDULER;

int acquire_lock(int slot, int tryOnly) {
    if (slot == ZOR_NO_TASK_SLOT) return 0;
    // A single attempt: anything but TASK_OK is a quiet 1, which runCommand turns into
    // CMD_RESULT_SLOT_BUSY and so into a retry.
    if (tryOnly != 0) return try_acquire_task_permissions(slot) == TASK_OK ? 0 : 1;
    // Commands run one at a time, so this wait holds up the rows after it as well.
    const int rc = acquire_task_permissions(slot, schedulerSlotWait);
    if (rc == TASK_OK) return 0;
    if (rc == TASK_TIMEOUT)
        ZOR_ERROR(ZOR_COMP_SERVICES, "Acquire lock exited due to timeout expiration");
    else
        ZOR_ERROR(ZOR_COMP_SERVICES, "Acquire lock failed");
    return 1;
}

// Call it only after acquire_lock returned 0 for the same slot, as runCommand does.
int release_lock(int slot) {
    if (slot == ZOR_NO_TASK_SLOT) return 0;
    return release_task_permissions(slot) == TASK_OK ? 0 : 1;
}

int getCommandID(ZorCommandFn fn) {
    if (fn == nullptr) return -1;
    for (const DefCommand& row : defCommands)
        if (row.fn == fn) return row.id;
    return -1;
}

// Changes only where the row may run. An inactive entry is not scheduled by it, and an unknown
// function is ignored.
void setCmdStatusMask(ZorCommandFn fn, int mask) {
    const int id = getCommandID(fn);
    if (id >= 0) defCommands[id].statusMask = mask;
}

// Call it with the queue lock held or before the commands thread starts. Rows whose initMask
// matches the status lose their history and start afresh, the others keep theirs. PlugIn sets up
// the connection check, plug-in, certificate polling and upload; Normal adds the parameter
// download and the system configuration update.
void initCmdCache(CmdsCacheImage* image) {
    if (image->status == CMD_STATUS_NEW) {
        *image = CmdsCacheImage{};
        image->connP = 1.0L;
        image->update = image->lastUpdate = schedulerNow();
        // Marks a new image as already running, so its first pass does not treat the early starts
        // as missed in a downtime.
        image->on = 1;
        image->conn = 1;
        image->status = CMD_STATUS_PLUGIN;
    }
    for (int i = 0; i < ZOR_COMMANDS; ++i) {
        const DefCommand& row = defCommands[i];
        QueueEntry& e = image->entries[i];
        if ((row.initMask & image->status) != 0) {
            e = QueueEntry{};
            e.Active = 1;
            // An offset of -1 puts the start just before the last update, 60 a minute after it.
            e.Start = image->lastUpdate + row.startOffset;
            e.Period = row.period;
        }
        // Set for untouched rows too, since schedExec finds the table row through ID.
        e.ID = i;
    }
}

// Takes the queue lock itself, so scheduleCommands calls it only after its own unlock.
int isThereCriticalSchedulerProblem() {
    zor::MutexLock lock(commandQueue.lock);
    const CmdsCacheImage& image = commandQueue.image;
    if (image.entries[CMD_CHECK_CONNECTION].Active == 0) return 1;
    if (image.status == CMD_STATUS_NORMAL)
        for (int row : {CMD_DOWNLOAD_PARAMETERS, CMD_SYSTEM_CONFIGURATION_UPDATE, CMD_UPLOAD_DATA})
            if (image.entries[row].Active == 0) return 1;
    return 0;
}

// A failed attempt outranks the last success as the base of the next run. With Period 600 and
// CurrentPeriod 400, a LastTry of 1000 gives 1400; without a failure, a LastExec of 1000 gives
// 1600. An entry with neither goes by Start.
time_t defSchedule(QueueEntry* entry, time_t t) {
    ScheduleEvent event{entry->Start, entry->End, entry->Period};
    if (entry->CurrentPeriod != 0) {
        if (entry->CurrentPeriod > entry->Period) entry->CurrentPeriod = entry->Period;
        event.period = entry->CurrentPeriod;
    }
    if (entry->LastTry != 0) {
        // A retry is not cut off by the End of the schedule.
        event.end = 0;
        event.start = entry->LastTry + (event.period != 0 ? event.period : kMinRetryPeriod);
    } else if (entry->LastExec != 0) {
        // A one-shot that succeeded has no next run; the -1 makes schedExec deactivate it.
        if (event.period == 0) {
            ZOR_TRACE_MAX(ZOR_COMP_SERVICES, "defSchedule - One shot command already executed -> dequeue");
            return -1;
        }
        event.start = entry->LastExec + event.period;
    }
    return giveSecondsToEventAtTime(&event, t);
}

time_t contSchedule(QueueEntry* entry, time_t t) { return defSchedule(entry, t); }

time_t invScanSchedule(QueueEntry* entry, time_t t) {
    struct Source {
        int type, value;
        const char *typeError, *valueError;
    };
    static constexpr Source kSw{AGENT_CACHE_SW_INVENTORY_TYPE, AGENT_CACHE_SW_INVENTORY_VALUE,
                                "invScanSchedule - get SW_INVENTORY_TYPE_ID error.",
                                "invScanSchedule - get SW_INVENTORY_VALUE_ID error."};
    static constexpr Source kHw{AGENT_CACHE_HW_INVENTORY_TYPE, AGENT_CACHE_HW_INVENTORY_VALUE,
                                "invScanSchedule - get HW_INVENTORY_TYPE_ID error.",
                                "invScanSchedule - get HW_INVENTORY_VALUE_ID error."};
    // Any row other than the hardware scan reads the software interval.
    const Source& source = entry->ID == CMD_INVENTORY_HW_SCAN ? kHw : kSw;
    ZorInt64 type = 0, value = 0;
    // The interval is read from the agent cache at every call, so a changed setting counts from
    // the next evaluation on.
    if (getAgentCacheIntValue(source.type, &type) != 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "%s", source.typeError);
        return -1;
    }
    if (getAgentCacheIntValue(source.value, &value) != 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "%s", source.valueError);
        return -1;
    }
    const ScheduleInterval interval{static_cast<int>(type), static_cast<int>(value)};
    ScheduleEvent event{entry->Start, entry->End, entry->Period};
    time_t w;
    // Asking from t itself could return the run just made. From t + 1 the count is one second
    // short and is corrected: at t = 1000 with the next date at 1500, 499 + 1 gives 500.
    if (t == entry->LastExec || t == entry->LastTry) {
        // A run just made is not due again.
        w = giveSecondsToDateEventAtTime(&event, &interval, t + 1);
        if (w >= 0) w += 1;
    } else {
        w = giveSecondsToDateEventAtTime(&event, &interval, t);
    }
    // Kept in the entry because retryPeriod needs a period when a run missed in a downtime is
    // moved.
    entry->Period = event.period;
    return w;
}

int schedExecCommand(QueueEntry* entry, time_t* wait) {
    bool relocked = true;
    return schedExec(entry, wait, &relocked);
}

int scheduleCommands(time_t* wait) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    if (lockMutex(commandQueue.lock) != 0) {
        setAgentErrors(ERR_SCHEDULER_ERROR);
        ZOR_ERROR(ZOR_COMP_SERVICES, "scheduleCommands - Error getting lock");
        *wait = kIdleWait;
        return -1;
    }
    CmdsCacheImage& image = commandQueue.image;
    // Every entry of this pass is measured against this one time, however long the commands take.
    image.update = schedulerNow();
    time_t diff = image.update - image.lastUpdate;
    if (diff < 0) {
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "scheduleCommands - Clock has been turned back by at least %s sec",
                      ZorTraceI64(diff));
        // Makes the window of this pass empty, so the turned-back clock does not itself make runs
        // due.
        image.lastUpdate = image.update;
        shiftTimes(image, diff);
        diff = 0;
    }
    // Skipped in the first pass after a restart, as the downtime says nothing about the
    // connection.
    if (image.on == 1)
        image.connP = updateProbability(image.connP, kProbabilityHorizon, diff, static_cast<long double>(image.conn));

    // Done before the first entry, so no command runs under an outdated status.
    const ZorInt64 state = agentState();
    if (state == 0 && image.status == CMD_STATUS_NORMAL) {
        image.status = CMD_STATUS_PLUGIN;
        initCmdCache(&image);
    } else if (state == 1 && image.status == CMD_STATUS_PLUGIN) {
        image.status = CMD_STATUS_NORMAL;
        initCmdCache(&image);
    }

    time_t nextWait = -1;
    int result = 0;
    bool held = true;
    for (int i = 0; i < ZOR_COMMANDS; ++i) {
        const DefCommand& row = defCommands[i];
        QueueEntry& e = image.entries[i];
        if (!inStatus(row, image.status) || e.Active == 0) {
            ZOR_TRACE_MAX(ZOR_COMP_SERVICES, "scheduleCommands - Command %d-%s not active or not allowed", row.id,
                          row.name);
            continue;
        }
        time_t w = -1;
        const int rc = schedExec(&e, &w, &held);
        if (rc == CMD_RESULT_STOP_THREAD) {
            ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "scheduleCommands -  Command %d-%s -> asked to stop all commands thread",
                          row.id, row.name);
            result = 4;
            break;
        }
        if (rc == -1) {
            ZOR_ERROR(ZOR_COMP_SERVICES, "scheduleCommands - Command %d-%s scheduling error", row.id, row.name);
            result = -1;
            break;
        }
        // Negative waits mean no next run and do not count; the smallest of the others wins.
        if (w >= 0 && (nextWait < 0 || w < nextWait)) nextWait = w;
        if (stateDisagrees(image.status)) {
            nextWait = 0;  // the next pass switches the status before anything else runs
            break;
        }
    }

    bool released = false;
    // If the lock was lost, the image may be neither changed nor saved, and there is nothing to
    // unlock.
    if (held) {
        image.on = 1;
        // The next pass's window begins where this one ended.
        image.lastUpdate = image.update;
        updateToCmdsCache(image);
        if (unlockMutex(commandQueue.lock) != 0) {
            setAgentErrors(ERR_SCHEDULER_ERROR);
            ZOR_ERROR(ZOR_COMP_SERVICES, "scheduleCommands - Error releasing lock");
            *wait = nextWait < 0 ? kIdleWait : nextWait;
            return -1;
        }
        released = true;
    }
    if (released) {
        if (isThereCriticalSchedulerProblem() == 1) {
            ZOR_ERROR(ZOR_COMP_SERVICES,
                      "Error - found critical commands not being scheduled! Resetting agent command file.");
            clock_.pause(kCriticalPause);
            executeResetCmdsCommand();
        } else {
            ZOR_TRACE_MAX(ZOR_COMP_SERVICES, "All the mandatory commands are properly scheduled.");
        }
    }

    if (result == -1) {
        if (nextWait < 0) nextWait = kIdleWait;
        setAgentErrors(ERR_SCHEDULER_ERROR);
        *wait = nextWait;
        return -1;
    }
    if (nextWait < 0) {
        ZOR_TRACE_MAX(ZOR_COMP_SERVICES, "zorAgentCommandsFunction - Scheduled wait INFINITE changed to 10 seconds wait.");
        nextWait = kIdleWait;
    } else {
        // The waits count from the start of the pass, so the time spent on commands is taken off:
        // 60 seconds with 45 spent leaves 15, with 70 spent it is raised to 2.
        nextWait -= schedulerNow() - image.update;
        if (nextWait <= kMinWait) nextWait = kMinWait;
    }
    unsetAgentErrors(ERR_SCHEDULER_ERROR);
    *wait = nextWait;
    return result;
}

int zorAgentInitCommands() {
    if (zorAgentInitPolling() != 1) return -1;
    if (commandQueue.lock == nullptr) {
        commandQueue.lock = createMutex();
        if (commandQueue.lock == nullptr) {
            ZOR_ERROR(ZOR_COMP_START_STOP, "zorAgentInitCommands - Error creating lock");
            return 1;
        }
    }
    CmdsCacheImage& image = commandQueue.image;
    // Result 6 is the only one that starts a new schedule, together with default inventory
    // settings and an unregistered state that fits PlugIn.
    if (updateFromCmdsCache(&image) == 6) {
        image.status = CMD_STATUS_NEW;
        initCmdCache(&image);
        static constexpr struct {
            int id;
            ZorInt64 value;
        } kInventoryDefaults[] = {
            {AGENT_CACHE_AGENT_STATE, 0},        {AGENT_CACHE_SW_INVENTORY_START, -1},
            {AGENT_CACHE_SW_INVENTORY_TYPE, 1},  {AGENT_CACHE_SW_INVENTORY_VALUE, 1},
            {AGENT_CACHE_HW_INVENTORY_START, -1}, {AGENT_CACHE_HW_INVENTORY_TYPE, 1},
            {AGENT_CACHE_HW_INVENTORY_VALUE, 1},
        };
        for (const auto& d : kInventoryDefaults) setAgentCacheIntValue(d.id, d.value);
        writeAllToAgentCache();
        updateToCmdsCache(image);
    } else {
        // Tells the first pass that a downtime lies behind it.
        image.on = 0;
    }
    // The schedule's status overrides the stored registration state here; left different, the
    // first pass would switch the status and reset entries.
    switch (image.status) {
        case CMD_STATUS_PLUGIN:
            setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0);
            break;
        case CMD_STATUS_NORMAL:
            startup = 1;
            // Called directly, outside the queue and without a request; startup must be set before
            // it.
            defCommands[CMD_CHECK_CONNECTION].fn(nullptr, nullptr);
            setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 1);
            break;
        default:
            ZOR_ERROR(ZOR_COMP_START_STOP, "zorAgentInitCommands - Invalid Commands Status");
            return -1;
    }
    updateToCmdsCache(image);
    return 0;
}

int zorAgentCommandsFunction() {
    std::srand(static_cast<unsigned>(schedulerNow()));
    for (;;) {
        time_t wait = kIdleWait;
        // Only 4 ends the thread. After -1 the loop goes on with the wait that scheduleCommands
        // chose.
        if (scheduleCommands(&wait) == 4) {
            ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "Schedule thread stop was requested -> commands thread will be stopped");
            return -1;
        }
        const int seconds = wait > INT_MAX ? INT_MAX : static_cast<int>(wait);
        const int slept = sleepZorThread(cmd_thread, seconds);
        if (slept == 0) continue;
        if (slept < 0) {
            ZOR_ERROR(ZOR_COMP_SERVICES, "zorAgentCommandsFunction - Sleep error");
            ::sleep(1);  // never spin on a failing sleep
            continue;
        }
        // Preset, so that a status that cannot be read counts as a plain wake-up and not as a
        // stop.
        int status = ZOR_THREAD_RUNNING;
        getZorThreadStatus(cmd_thread, &status);
        if (status == ZOR_THREAD_STOPPED) return -1;
        if (status == ZOR_THREAD_WAKE_UP)
            setZorThreadStatus(cmd_thread, ZOR_THREAD_RUNNING);
        else
            ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "zorAgentCommandsFunction - woken with thread status %d", status);
    }
}

int zorAgentCleanCommands() {
    if (inv_thread != nullptr) {
        stopZorThread(inv_thread);
        // The pointer is dropped only once the clean-up has succeeded.
        if (cleanZorThread(inv_thread) == 0) inv_thread = nullptr;
    }
    // Saved without the lock, so the commands thread must have ended before this call.
    updateToCmdsCache(commandQueue.image);
    // zorAgentInitCommands makes a new lock only when this pointer is null.
    if (deleteMutex(commandQueue.lock) == 0) commandQueue.lock = nullptr;
    return 0;
}
