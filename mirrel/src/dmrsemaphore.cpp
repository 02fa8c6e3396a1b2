// System V semaphore of the utility layer.
#include "dmrsemaphore.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

constexpr int kMode = 0600;
// A set found uninitialised is removed and made anew at most this often per open.
constexpr int kMaxRecoveries = 3;
constexpr int64_t kInitPollMs = 10;

std::atomic<int64_t> gTakeMs{10000};
std::atomic<int64_t> gStalledTakeMs{200};
std::atomic<int64_t> gInitMs{2000};
// The set whose last take timed out, -1 when none: its holder is stuck, so
// later takes wait only briefly until one gets through again.
std::atomic<int> gStalledSet{-1};

// The caller's union semun (glibc leaves it to the program).
union SemArg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleepMs(int64_t ms) {
    struct timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool readStatus(int id, struct semid_ds* ds) {
    SemArg arg{};
    arg.buf = ds;
    return semctl(id, 0, IPC_STAT, arg) == 0;
}

// Value 1, then one operation that leaves it at 1, so that the set's
// last-operation time tells other processes it is ready.
bool initialise(int id) {
    SemArg arg{};
    arg.val = 1;
    if (semctl(id, 0, SETVAL, arg) != 0) return false;
    struct sembuf touch[2] = {{0, -1, IPC_NOWAIT}, {0, 1, IPC_NOWAIT}};
    return semop(id, touch, 2) == 0;
}

// An existing set is only used when this user owns and created it and it has
// the shape of ours; a mode that lets others in is narrowed. EIDRM: the set
// went away meanwhile.
CxResult checkExisting(int id) {
    struct semid_ds ds{};
    if (!readStatus(id, &ds)) return cxResultError(errno == EINVAL ? EIDRM : errno);
    const uid_t me = geteuid();
    if (ds.sem_perm.uid != me || ds.sem_perm.cuid != me) return cxResultError(EACCES);
    if (ds.sem_nsems != 1) return cxResultError(EINVAL);
    if ((ds.sem_perm.mode & 0777) != kMode) {
        ds.sem_perm.mode = kMode;
        SemArg arg{};
        arg.buf = &ds;
        if (semctl(id, 0, IPC_SET, arg) != 0) return cxResultErrno();
    }
    return cxResultOk();
}

// 1 when the set was initialised within the wait, 0 when not, -1 on error.
int awaitInitialised(int id, int64_t limitMs) {
    const int64_t deadline = nowMs() + limitMs;
    for (;;) {
        struct semid_ds ds{};
        if (!readStatus(id, &ds)) return -1;
        if (ds.sem_otime != 0) return 1;
        if (nowMs() >= deadline) return 0;
        sleepMs(kInitPollMs);
    }
}

}  // namespace

CxSemWaits CxSemGetWaits() { return CxSemWaits{gTakeMs.load(), gStalledTakeMs.load(), gInitMs.load()}; }

void CxSemSetWaits(const CxSemWaits& waits) {
    gTakeMs = waits.takeMs;
    gStalledTakeMs = waits.stalledTakeMs;
    gInitMs = waits.initMs;
}

CxResult CxSemOpen(int* id, int key) {
    if (id == nullptr) return cxResultError(EINVAL);
    for (int attempt = 0; attempt <= kMaxRecoveries; ++attempt) {
        const int made = semget(key, 1, IPC_CREAT | IPC_EXCL | kMode);
        if (made >= 0) {
            if (!initialise(made)) {
                const CxResult r = cxResultErrno();
                // Never leave a half-made set for others to wait on.
                (void)semctl(made, 0, IPC_RMID);
                return r;
            }
            *id = made;
            return cxResultOk();
        }
        if (errno != EEXIST) return cxResultErrno();
        const int found = semget(key, 1, 0);
        if (found < 0) {
            if (errno == ENOENT) continue;  // removed meanwhile: create it
            return cxResultErrno();
        }
        const CxResult checked = checkExisting(found);
        if (!cxSucceeded(checked)) {
            if (checked.code == EIDRM) continue;
            return checked;
        }
        const int ready = awaitInitialised(found, gInitMs.load());
        if (ready == 1) {
            *id = found;
            return cxResultOk();
        }
        if (ready < 0) {
            if (errno == EINVAL || errno == EIDRM) continue;
            return cxResultErrno();
        }
        // Its creator died (or stopped) before setting it up. Removing by id
        // is safe against other processes doing the same: only one removal
        // of this set succeeds, and the exclusive create above decides who
        // makes the new one. A last look spares a creator that was only slow.
        if (awaitInitialised(found, 0) == 1) {
            *id = found;
            return cxResultOk();
        }
        (void)semctl(found, 0, IPC_RMID);
    }
    return cxResultError(ETIME);
}

CxResult CxSemLock(int* id) {
    if (id == nullptr) return cxResultError(EINVAL);
    const bool stalled = gStalledSet.load() == *id;
    const int64_t deadline = nowMs() + (stalled ? gStalledTakeMs.load() : gTakeMs.load());
    for (;;) {
        const int64_t left = deadline - nowMs();
        if (left <= 0) break;
        struct timespec limit{static_cast<time_t>(left / 1000), static_cast<long>((left % 1000) * 1000000)};
        struct sembuf take = {0, -1, SEM_UNDO};
        if (semtimedop(*id, &take, 1, &limit) == 0) {
            if (stalled) gStalledSet = -1;
            return cxResultOk();
        }
        if (errno == EAGAIN) break;
        if (errno == EINTR) continue;
        if (errno == ENOSPC) {  // the system's undo structures are exhausted for now
            sleepMs(left < 100 ? left : 100);
            continue;
        }
        return cxResultErrno();
    }
    gStalledSet = *id;
    return cxResultError(ETIME);
}

CxResult CxSemUnlock(int* id) {
    if (id == nullptr) return cxResultError(EINVAL);
    struct sembuf give = {0, 1, SEM_UNDO};
    return semop(*id, &give, 1) == 0 ? cxResultOk() : cxResultErrno();
}

CxResult CxSemClose(int* id) {
    if (id == nullptr) return cxResultError(EINVAL);
    *id = -1;
    return cxResultOk();
}
