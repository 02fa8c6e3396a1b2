/*
 * Changes and reports the agent's command schedule, which lives in commandQueue.image with a
 * stored copy in the command cache. A typical change maps the command function to its table row,
 * takes the queue lock, edits a pending back-up if there is one and otherwise the live entry, then
 * writes the cache, releases the lock and wakes the commands thread, in that order. A command-line
 * push saves the live entry in cliCMDsBackUP before overwriting it, and restoreCMDstatus later
 * copies it back. While a back-up exists, the entry thus serves the command-line run and the
 * back-up holds the lasting schedule.
 */
#include "agent/main/cmds_queue.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "agent/cache/cache_file.h"
#include "agent/cache/prop_agent.h"
#include "agent/cache/prop_cmds.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/mutex_lock.h"
#include "agent/common/utility/unix/common/system_unix.h"
#include "agent/common/utility/zor_thread.h"
#include "agent/main/taskmgr.h"
#include "agent/main/unix/common/signals.h"

// Created by the first command-line push and deleted again with its last record, so a null pointer
// is the normal "nothing pending" state. Read and change it only with the queue lock held.
List* cliCMDsBackUP = nullptr;

namespace {

// connP is kept in the file as an integer of billionths.
constexpr long double kConnPScale = 1000000000.0L;
// The command-line run's wait for its task slot.
constexpr int kSerializedSlotWait = TASK_WAIT_COMMAND_LINE;
constexpr int kConnectionUpLockWait = 2;

// Fields 2-10 of a stored command, with the entry's member of each.
struct StoredField {
    int field;
    time_t QueueEntry::*member;
};
// This one table drives both saving and loading, so the two directions cannot pair a field with
// different members. Active is left out because it is no time_t; both loops handle it separately.
constexpr StoredField kTimeFields[] = {
    {CMDS_FIELD_START, &QueueEntry::Start},
    {CMDS_FIELD_END, &QueueEntry::End},
    {CMDS_FIELD_PERIOD, &QueueEntry::Period},
    {CMDS_FIELD_LAST_TRY, &QueueEntry::LastTry},
    {CMDS_FIELD_LAST_EXEC, &QueueEntry::LastExec},
    {CMDS_FIELD_CURRENT_PERIOD, &QueueEntry::CurrentPeriod},
    {CMDS_FIELD_HIST_LAST_TRY, &QueueEntry::HistLastTry},
    {CMDS_FIELD_HIST_LAST_EXEC, &QueueEntry::HistLastExec},
};

// Digits beyond the ninth decimal are cut off: one third is stored as 333333333 and comes back as
// 0.333333333.
ZorInt64 connPToStored(long double p) {
    // The tiny bias keeps 0.73 at 730000000 although its binary value lies
    // just below; it is far below one unit of the stored form.
    return static_cast<ZorInt64>(std::floor(p * kConnPScale + 1e-6L));
}

// The pointer returned leads to the list's own record, so callers edit a back-up in place without
// storing it again. It is good only while the queue lock is held and the record stays in the list.
CliBackUpRecord* findBackUp(ZorCommandFn fn) {
    if (cliCMDsBackUP == nullptr) return nullptr;
    for (void* e = getNext(cliCMDsBackUP, nullptr); e != nullptr; e = getNext(cliCMDsBackUP, e)) {
        auto* record = static_cast<CliBackUpRecord*>(e);
        if (record->fn == fn) return record;
    }
    return nullptr;
}

// The pointer must be cleared along with the list, because the other functions take any non-null
// value for a live list and pushCLICommand creates a new one only when it is null.
void dropBackUps() {
    deleteList(cliCMDsBackUP);
    cliCMDsBackUP = nullptr;
}

// LastTry and CurrentPeriod are cleared so that nothing from the previous schedule's tries carries
// over into the new one. HistLastTry and HistLastExec are left alone, which keeps the history that
// the "-cmds" summary reports.
void setSchedule(QueueEntry& e, const CommandRequest* request, time_t lastExec) {
    e.Active = 1;
    e.LastExec = lastExec;
    e.LastTry = 0;
    e.CurrentPeriod = 0;
    e.Start = request->Start;
    e.End = request->End;
    e.Period = request->Period;
}

// The command id doubles as the index into the entries. No lock is taken here, so the caller must
// hold the queue lock for as long as it uses the pointer.
QueueEntry* entryOf(ZorCommandFn fn) {
    const int id = getCommandID(fn);
    return id < 0 ? nullptr : &commandQueue.image.entries[id];
}

// The queue lock held for one operation, with its failure messages.
class QueueHold {
public:
    // A failed lock is only traced here, so every user has to test held() before it touches the
    // queue.
    explicit QueueHold(const char* operation) : lock_(commandQueue.lock), operation_(operation) {
        if (!lock_) ZOR_ERROR(ZOR_COMP_CORE, "%s - Error getting lock", operation_);
    }
    bool held() const { return lock_.held(); }
    // Releases the lock: false (traced) when that failed.
    bool release() {
        // Called explicitly so that a failed unlock can become the operation's return value. The
        // change has been made by then, so a -1 that comes from here does not mean that the
        // schedule is unchanged.
        if (lock_.unlock()) return true;
        ZOR_ERROR(ZOR_COMP_CORE, "%s - Error releasing lock", operation_);
        return false;
    }

private:
    zor::MutexLock lock_;
    // Only the pointer is kept, so the text must outlive the hold; the callers pass string
    // literals.
    const char* operation_;
};

}  // namespace

// ---- cmds.properties ----

int getCmdsCacheIdForCommand(int row, int* id) {
    // Tested before the range check, and *id stays untouched. The save and load loops go on only
    // with a result of 1, so Reset Cache is never stored and a reload leaves its schedule fields
    // as they were.
    if (row == CMD_RESET_CACHE) return 4;
    if (row < 0 || row >= ZOR_COMMANDS) {
        ZOR_ERROR(ZOR_COMP_CORE, "%s: Unknown command id %d", "getCmdsCacheIdForCommand", row);
        return 0;
    }
    *id = CMDS_CACHE_FIRST_COMMAND + row;
    return 1;
}

int updateToCmdsCache(const CmdsCacheImage& image) {
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_STATUS, image.status);
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_ON, image.on);
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_CONN, image.conn.load());
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_CONN_P, connPToStored(image.connP));
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_UPDATE, image.update);
    setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_LAST_UPDATE, image.lastUpdate);
    for (int row = 0; row < ZOR_COMMANDS; ++row) {
        int section = 0;
        if (getCmdsCacheIdForCommand(row, &section) != 1) continue;
        const QueueEntry& e = image.entries[row];
        setCmdsCacheCommandIntValue(section, CMDS_FIELD_ACTIVE, e.Active);
        for (const StoredField& f : kTimeFields) setCmdsCacheCommandIntValue(section, f.field, e.*f.member);
    }
    // Written once after all rows have been set, so the file receives the whole schedule in one
    // go.
    writeAllToCmdsCache();
    return 0;
}

// A value that cannot be read leaves the image's member as it was, so whatever the caller put
// there beforehand serves as the default.
int updateFromCmdsCache(CmdsCacheImage* image) {
    readAllFromCmdsCache();
    ZorInt64 v = 0;
    int rc = 0;
    if (getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_STATUS, &v) == 0) {
        // A stored status of -1 marks a cache without a schedule. The remaining values are still
        // loaded, and only the result 6 tells the caller that a schedule has yet to be built.
        if (v == -1) {
            image->status = CMD_STATUS_NEW;
            rc = 6;
        } else {
            image->status = static_cast<int>(v);
        }
    }
    if (getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_ON, &v) == 0) image->on = static_cast<int>(v);
    if (getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_CONN, &v) == 0) image->conn = static_cast<int>(v);
    if (getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_CONN_P, &v) == 0)
        image->connP = static_cast<long double>(v) / kConnPScale;
    if (getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_UPDATE, &v) == 0) image->update = v;
    if (getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_LAST_UPDATE, &v) == 0) image->lastUpdate = v;
    for (int row = 0; row < ZOR_COMMANDS; ++row) {
        QueueEntry& e = image->entries[row];
        // The row number is not stored, so it is set here, ahead of the section test, and Reset
        // Cache gets its ID too.
        e.ID = row;
        int section = 0;
        if (getCmdsCacheIdForCommand(row, &section) != 1) continue;
        if (getCmdsCacheCommandIntValue(section, CMDS_FIELD_ACTIVE, &v) == 0) e.Active = static_cast<int>(v);
        for (const StoredField& f : kTimeFields)
            if (getCmdsCacheCommandIntValue(section, f.field, &v) == 0) e.*f.member = v;
    }
    return rc;
}

int dumpToCmdsCache() {
    QueueHold hold("dumpToCmdsCache");
    if (!hold.held()) return 1;
    updateToCmdsCache(commandQueue.image);
    return hold.release() ? 0 : 1;
}

int restoreFromCmdsCache() { return updateFromCmdsCache(&commandQueue.image); }

// ---- Back-ups ----

int checkAndUpdateCliBackUp(const CliBackUpRecord* record) {
    // The record is replaced as a whole, Active and LastExec included, so the later
    // restoreCMDstatus brings back the new schedule and not the one saved at the command-line
    // push.
    if (cliCMDsBackUP == nullptr) return 0;
    CliBackUpRecord* found = findBackUp(record->fn);
    if (found == nullptr) return 2;
    *found = *record;
    return 1;
}

int restoreCMDstatus(ZorCommandFn fn) {
    zor::MutexLock lock(commandQueue.lock);
    if (!lock) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "restoreCMDstatus - Error getting lock");
        return -1;
    }
    int rc = 0;
    if (cliCMDsBackUP != nullptr) {
        const int id = getCommandID(fn);
        if (id < 0) {
            ZOR_ERROR(ZOR_COMP_SERVICES, "restoreCMDstatus - bad command ID %d", id);
            rc = 3;
        } else {
            // Set before the search and kept whether or not a record turns up, so the result does
            // not tell the caller if anything was restored.
            rc = 2;
            if (CliBackUpRecord* b = findBackUp(fn); b != nullptr) {
                // LastTry and CurrentPeriod are not part of the back-up: they were cleared at the
                // push and stay as the run left them.
                QueueEntry& e = commandQueue.image.entries[id];
                e.Active = b->Active;
                e.Start = b->Start;
                e.End = b->End;
                e.Period = b->Period;
                e.LastExec = b->LastExec;
                ZOR_TRACE_MID(ZOR_COMP_SERVICES, "restoreCMDstatus - Command %d-%s schedule restored", id,
                              defCommands[id].name);
                // Padding may follow Active, typically four bytes where time_t has eight, and a
                // plain struct copy need not preserve it. A copy with different padding would not
                // match, and the record would stay in the list. After the removal b must not be
                // used any more.
                CliBackUpRecord copy;
                std::memcpy(&copy, b, sizeof copy);  // the list compares every byte
                listRemove(cliCMDsBackUP, &copy);
                if (entries(cliCMDsBackUP) == 0) dropBackUps();
            }
        }
    }
    if (!lock.unlock()) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "restoreCMDstatus - Error releasing lock");
        return 3;
    }
    return rc;
}

// ---- Queue operations ----

void wakeCommandsThread() {
    // Without a commands thread there is nobody to wake, and the changed entry simply stays in the
    // queue.
    if (cmd_thread != nullptr) setZorThreadStatus(cmd_thread, ZOR_THREAD_WAKE_UP);
}

int pushCommand_int(const CommandRequest* request, time_t lastExec) {
    QueueEntry* e = request != nullptr ? entryOf(request->fn) : nullptr;
    if (e == nullptr) {
        ZOR_ERROR(ZOR_COMP_CORE, "pushCommand - Not an agent command");
        return -1;
    }
    setSchedule(*e, request, lastExec);
    return 0;
}

// The command's id, or -1 with the error traced, as both pushes report it.
static int pushedCommandID(const CommandRequest* request) {
    // A null request is folded into the same -1 as an unknown function, so both pushes can use
    // request freely once the id has passed.
    const int id = request != nullptr ? getCommandID(request->fn) : -1;
    if (id < 0) ZOR_ERROR(ZOR_COMP_CORE, "pushCommand - bad command ID %d", id);
    return id;
}

int pushCommand(const CommandRequest* request, time_t lastExec) {
    const int id = pushedCommandID(request);
    if (id < 0) return -1;
    QueueHold hold("pushCommand");
    if (!hold.held()) return -1;
    // Active is 1 here because this push schedules the command: if the record replaces a back-up,
    // the command must be active after the restore even if it was inactive before the command-line
    // run.
    const CliBackUpRecord record{request->fn, request->Start, request->End, request->Period, 1, lastExec};
    // With a run pending, only the back-up changes. Say the lasting period was 600 and this push
    // asks for 900: the entry keeps the run's values, the back-up takes 900, and restoreCMDstatus
    // then puts 900 into the entry. As the live entry is unchanged, the file is not written and
    // the thread not woken.
    if (checkAndUpdateCliBackUp(&record) == 1) {
        ZOR_TRACE_MID(ZOR_COMP_CORE, "pushCommand - Command %d-%s: the pending command-line back-up was changed", id,
                      defCommands[id].name);
        return hold.release() ? 0 : -1;
    }
    pushCommand_int(request, lastExec);
    ZOR_TRACE_MID(ZOR_COMP_CORE, "pushCommand - Command %d-%s scheduled", id, defCommands[id].name);
    // Written before the lock is released, so no other queue operation can alter the entries
    // halfway through the save. The wake-up follows the release, so the thread does not start its
    // pass against a lock still held here.
    updateToCmdsCache(commandQueue.image);
    if (!hold.release()) return -1;
    wakeCommandsThread();
    return 0;
}

int pushCLICommand(const CommandRequest* request, time_t lastExec) {
    const int id = pushedCommandID(request);
    if (id < 0) return -1;
    QueueHold hold("pushCommand");
    if (!hold.held()) return -1;
    // Only the first push saves the entry. A second one before the restore would find the first
    // run's values there and save them as if they were the lasting schedule.
    if (findBackUp(request->fn) == nullptr) {
        if (cliCMDsBackUP == nullptr) cliCMDsBackUP = createList(sizeof(CliBackUpRecord));
        const QueueEntry& e = commandQueue.image.entries[id];
        const CliBackUpRecord saved{request->fn, e.Start, e.End, e.Period, e.Active, e.LastExec};
        // The entry is overwritten only after the save has succeeded; otherwise the lasting
        // schedule would be lost with nothing to restore it from.
        if (cliCMDsBackUP == nullptr || append(cliCMDsBackUP, &saved) != ZOR_LIST_OK) {
            ZOR_ERROR(ZOR_COMP_CORE, "pushCommand - Error allocating list");
            // Only a list that is still empty is dropped, as it would break the rule that no
            // back-ups means null. A list holding other commands' records must survive this
            // failure.
            if (cliCMDsBackUP != nullptr && entries(cliCMDsBackUP) == 0) dropBackUps();
            hold.release();
            return -1;
        }
    }
    pushCommand_int(request, lastExec);
    ZOR_TRACE_MID(ZOR_COMP_CORE, "pushCommand - Command %d-%s scheduled for a command-line run", id,
                  defCommands[id].name);
    if (!hold.release()) return -1;
    wakeCommandsThread();
    return 0;
}

// Only Active is cleared. The times stay in the entry, and the request handed back is filled from
// them, so the caller can push the same schedule again later.
int dequeueCommand_int(ZorCommandFn fn, CommandRequest* request) {
    QueueEntry* e = entryOf(fn);
    if (e == nullptr) return -1;
    if (e->Active == 0) return 1;
    e->Active = 0;
    if (request != nullptr) *request = CommandRequest{fn, e->Start, e->End, e->Period};
    return 0;
}

int dequeueCommand(ZorCommandFn fn, CommandRequest* request) {
    const int id = getCommandID(fn);
    if (id < 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "dequeueCommand - No such command");
        return -1;
    }
    QueueHold hold("dequeueCommand");
    if (!hold.held()) return -1;
    // A pending command-line run still happens; it is the schedule it
    // restores afterwards that is descheduled.
    if (CliBackUpRecord* b = findBackUp(fn); b != nullptr) {
        // The saved schedule can be inactive because the command was not scheduled before the
        // command-line run, or because an earlier call descheduled it here.
        if (b->Active == 0) {
            ZOR_TRACE_MIN(ZOR_COMP_CORE, "dequeueCommand - Command %d-%s already descheduled", id, defCommands[id].name);
            hold.release();
            return -1;
        }
        b->Active = 0;
        if (request != nullptr) *request = CommandRequest{fn, b->Start, b->End, b->Period};
        ZOR_TRACE_MID(ZOR_COMP_CORE, "dequeueCommand - Command %d-%s descheduled after its command-line run", id,
                      defCommands[id].name);
        return hold.release() ? 0 : -1;
    }
    // The id has been checked above, so a nonzero result here means an inactive entry.
    if (dequeueCommand_int(fn, request) != 0) {
        ZOR_TRACE_MIN(ZOR_COMP_CORE, "dequeueCommand - Command %d-%s already descheduled", id, defCommands[id].name);
        hold.release();
        return -1;
    }
    ZOR_TRACE_MID(ZOR_COMP_CORE, "dequeueCommand - Command %d-%s descheduled", id, defCommands[id].name);
    updateToCmdsCache(commandQueue.image);
    if (!hold.release()) return -1;
    wakeCommandsThread();
    return 0;
}

int setCommandPeriod_int(ZorCommandFn fn, time_t period) {
    QueueEntry* e = entryOf(fn);
    if (e == nullptr) return -1;
    if (e->Active == 0) return 1;
    e->Period = period;
    return 0;
}

int setCommandPeriod(ZorCommandFn fn, time_t period) {
    const int id = getCommandID(fn);
    if (id < 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "setCommandPeriod - No such command");
        return -1;
    }
    QueueHold hold("setCommandPeriod");
    if (!hold.held()) return -1;
    // The saved period is changed whatever the record's Active says, whereas the live entry below
    // must be active. The running command-line request keeps its own period.
    if (CliBackUpRecord* b = findBackUp(fn); b != nullptr) {
        b->Period = period;
        return hold.release() ? 0 : -1;
    }
    if (setCommandPeriod_int(fn, period) != 0) {
        ZOR_TRACE_MIN(ZOR_COMP_CORE, "setCommandPeriod - Command %d-%s not scheduled", id, defCommands[id].name);
        hold.release();
        return -1;
    }
    updateToCmdsCache(commandQueue.image);
    if (!hold.release()) return -1;
    wakeCommandsThread();
    return 0;
}

int getCommandPeriod_int(ZorCommandFn fn, time_t* period) {
    QueueEntry* e = entryOf(fn);
    if (e == nullptr) return -1;
    if (e->Active == 0) return 1;
    if (period != nullptr) *period = e->Period;
    return 0;
}

// Reads the live entry and not the back-up, so during a pending command-line run the period is
// that of the run. Inactive and unknown both become -1, which lets scheduleResetCache use the call
// as a plain "is it scheduled" test.
int getCommandPeriod(ZorCommandFn fn, time_t* period) {
    QueueHold hold("getCommandPeriod");
    if (!hold.held()) return -1;
    const int rc = getCommandPeriod_int(fn, period);
    if (!hold.release()) return -1;
    return rc == 0 ? 0 : -1;
}

int getCommandEnd(ZorCommandFn fn, time_t* end) {
    QueueHold hold("getCommandEnd");
    if (!hold.held()) return -1;
    const QueueEntry* e = entryOf(fn);
    int rc = -1;
    if (e != nullptr) {
        // *end is written only for an active command; on 1 or -1 the caller's variable keeps its
        // old value.
        rc = e->Active != 0 ? 0 : 1;
        if (rc == 0 && end != nullptr) *end = e->End;
    }
    if (!hold.release()) return -1;
    return rc;
}

// Looks at the live entry alone, so a command pushed from the command line counts as scheduled
// even if its saved schedule is inactive.
int isCommandScheduled(ZorCommandFn fn) {
    QueueHold hold("isCommandScheduled");
    if (!hold.held()) return -1;
    const QueueEntry* e = entryOf(fn);
    const int rc = e == nullptr ? -1 : (e->Active != 0 ? 1 : 0);
    if (!hold.release()) return -1;
    return rc;
}

// ---- Runs outside the scheduler ----

int executeSerializedCommand(int slot, ZorCommandFn fn, void* arg) {
    // Without the slot the command does not run at all. If only the release fails, the command has
    // run but its result is replaced by -1, and a command that returns -1 itself looks the same to
    // the caller.
    if (acquire_task_permissions(slot, kSerializedSlotWait) != TASK_OK) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "executeSerializedCommand - Error acquiring lock");
        return -1;
    }
    const int result = fn(nullptr, arg);
    if (release_task_permissions(slot) != TASK_OK) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "executeSerializedCommand - Error releasing lock");
        return -1;
    }
    return result;
}

void setConnectionUp() ZOR_NO_THREAD_SAFETY_ANALYSIS {
    // conn is atomic, so it can be read before the lock is taken, and calls made while the
    // connection is already up cost no waiting. If the timed lock fails, conn stays 0 and a later
    // call tries again.
    if (commandQueue.image.conn != 0) return;
    if (lockMutexTimed(commandQueue.lock, kConnectionUpLockWait) != ZOR_LOCK_OK) return;
    commandQueue.image.conn = 1;
    ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "Network connection is now UP");
    unlockMutex(commandQueue.lock);
}

// ---- Helpers that push one command ----

void schedulePlugin(int delay) {
    // Start and End are the same moment, while the other helpers pass 0 as End. With
    // schedulerNow() at 1000 and a delay of 60, both are 1060.
    const time_t at = schedulerNow() + delay;
    const CommandRequest request{defCommands[CMD_PLUGIN].fn, at, at, 180};
    if (pushCommand(&request, 0) != 0)
        ZOR_ERROR(ZOR_COMP_CORE, "schedulePlugin - Failed to schedule PlugIn command");
    else
        ZOR_TRACE_MIN(ZOR_COMP_CORE, "schedulePlugin - PlugIn command scheduled in %d seconds", delay);
}

void scheduleResetCache(int delay) {
    const ZorCommandFn fn = defCommands[CMD_RESET_CACHE].fn;
    time_t period = 0;
    // An active Reset Cache keeps its time: repeated calls do not push its start further away. The
    // period itself is not used.
    if (getCommandPeriod(fn, &period) == 0) {
        ZOR_TRACE_MIN(ZOR_COMP_CORE, "ResetCache already enqueued");
        return;
    }
    const CommandRequest request{fn, schedulerNow() + delay, 0, 600};
    if (pushCommand(&request, 0) != 0) ZOR_ERROR(ZOR_COMP_CORE, "Failed to schedule ResetCache command");
}

void scheduleDataUpload(int delay) {
    ZorInt64 period = 0;
    // Taken from the cache because getCommandPeriod gives no period for an inactive command, and
    // the upload may be inactive when this is called.
    if (getCmdsCacheCommandIntValue(CMDS_CACHE_UPLOAD_DATA, CMDS_FIELD_PERIOD, &period) != 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "scheduleDataUpload - Could not read the upload period");
        return;
    }
    const CommandRequest request{defCommands[CMD_UPLOAD_DATA].fn, schedulerNow() + delay, 0, period};
    if (pushCommand(&request, 0) != 0) ZOR_ERROR(ZOR_COMP_CORE, "scheduleDataUpload - Failed to schedule UploadData");
}

void scheduleInventoryScan(int delay) {
    // The delay serves as the period too: 3600 means a first start in an hour and a period of an
    // hour.
    const CommandRequest request{defCommands[CMD_INVENTORY_SCAN].fn, schedulerNow() + delay, 0, delay};
    if (pushCommand(&request, 0) != 0)
        ZOR_ERROR(ZOR_COMP_CORE, "scheduleInventoryScan - Failed to schedule InventoryScan");
}

// ---- "-cmds" ----

int getActiveCmdsSchedulingInfo(CmdSchedulingInfo** array, int* count) {
    *array = nullptr;
    *count = 0;
    // The schedule functions may write the entries: they work on a copy.
    CmdsCacheImage image;
    {
        zor::MutexLock lock(commandQueue.lock);
        // The lock covers just this copy, so the schedule functions called below do not hold up
        // the queue, and what they write never reaches the live entries.
        image = commandQueue.image;
    }
    int active = 0;
    for (int i = 0; i < ZOR_COMMANDS; ++i)
        if (image.entries[i].Active != 0) ++active;
    if (active == 0) return 0;
    // The count of active entries is an upper limit, since rows without a next run are skipped
    // below. With five active entries and one such row, five records are allocated and *count
    // becomes 4.
    auto* records = new (std::nothrow) CmdSchedulingInfo[active];
    if (records == nullptr) return 1;
    const time_t now = schedulerNow();
    int n = 0;
    for (int i = 0; i < ZOR_COMMANDS; ++i) {
        QueueEntry& e = image.entries[i];
        if (e.Active == 0) continue;
        e.ID = i;
        // The result is a distance from now, and a negative one means no next run: with now at
        // 1000, a result of 250 gives a nextRun of 1250. The call must come before the record is
        // filled, because it may change the entry's fields.
        const time_t next = defCommands[i].sched(&e, now);
        if (next < 0) continue;
        // A nonzero CurrentPeriod takes precedence: with CurrentPeriod 120 and Period 600 the
        // summary shows 120.
        records[n++] = CmdSchedulingInfo{i,
                                         defCommands[i].name,
                                         ZOR_PERIOD_SECONDS,
                                         e.CurrentPeriod != 0 ? e.CurrentPeriod : e.Period,
                                         now + next,
                                         e.HistLastExec,
                                         e.HistLastTry};
    }
    // The array is freed here so that the caller gets NULL with a count of 0 and has nothing to
    // delete.
    if (n == 0) {
        delete[] records;
        return 0;
    }
    *array = records;
    *count = n;
    return 0;
}

void refineInventorySchedulingInfo(CmdSchedulingInfo* array, int count) {
    for (int i = 0; i < count; ++i) {
        CmdSchedulingInfo& r = array[i];
        if (r.id != CMD_INVENTORY_SCAN && r.id != CMD_INVENTORY_HW_SCAN) continue;
        const bool sw = r.id == CMD_INVENTORY_SCAN;
        ZorInt64 value = 0, type = 0;
        // Value and type are both read before the record is touched. If either is missing, the
        // record keeps its period in seconds with the matching kind, never a mix of the two forms.
        if (getAgentCacheIntValue(sw ? AGENT_CACHE_SW_INVENTORY_VALUE : AGENT_CACHE_HW_INVENTORY_VALUE, &value) != 0) {
            ZOR_ERROR(ZOR_COMP_SERVICES, "Could not read period value from cache.");
            continue;
        }
        if (getAgentCacheIntValue(sw ? AGENT_CACHE_SW_INVENTORY_TYPE : AGENT_CACHE_HW_INVENTORY_TYPE, &type) != 0) {
            ZOR_ERROR(ZOR_COMP_SERVICES, "Could not read period unit from cache.");
            continue;
        }
        r.periodKind = static_cast<int>(type);
        r.period = value;
    }
}

// ---- Schedule reset ----

int executeResetCmdsCommand() {
    // The lock is held for the whole rebuild, so operations that take it see either the old
    // schedule or the finished one, not a cleared state in between.
    QueueHold hold("executeResetCmdsCommand");
    if (!hold.held()) return 0;
    ZOR_TRACE_MIN(ZOR_COMP_CATALOG, "executeResetCmdsCommand - rebuilding the commands schedule");
    // A back-up taken from the old schedule would bring it back.
    dropBackUps();
    // Rebuilt also when the file is missing: every pass writes it, so a
    // missing file means that writing failed, and a reset that did nothing
    // then would leave the mandatory commands unscheduled for good.
    char path[1024];
    // A file that is already gone is no error, and any other failure to remove it is only traced:
    // the rebuild goes on either way.
    if (zor::cache::buildCachePath(path, sizeof path, "cmds.properties") && ::unlink(path) != 0 && errno != ENOENT)
        ZOR_ERROR(ZOR_COMP_START_STOP, "executeResetCmdsCommand - cannot remove %s (errno %d)",
                  static_cast<const char*>(path), errno);
    // The cache has to exist before zorAgentInitCommands sets up the commands. If either step
    // fails, the command-line back-ups are already gone and are not brought back.
    if (initCmdsCache() != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Creating cmds.properties cache");
        hold.release();
        return 0;
    }
    if (zorAgentInitCommands() != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - Init cmds.properties cache");
        hold.release();
        return 0;
    }
    return hold.release() ? 1 : 0;
}
