/*
 * Keeps the state of a lock in plain counters guarded by one pthread mutex, with one condition
 * variable for blocked readers and another for blocked writers. readLock and writeLock wait until
 * the counters let them in, record the hold and drop the mutex before the caller goes on.
 * releaseLock takes the hold back out and wakes whoever can now proceed. initRwl has to come first
 * and freeRwl last, as the calls between them go by the valid field.
 */
#include "agent/common/utility/unix/linux/rwl.h"

#include <new>

namespace {

enum : int { OK = 0, FAILED = 1 };

// Takes the lock's mutex when the lock is usable.
bool enter(Rwl* lock) {
    // valid is tested before the mutex is touched, so a zeroed Rwl is refused without using an
    // uninitialised mutex.
    return lock != nullptr && lock->valid == 1 && pthread_mutex_lock(&lock->mutex) == 0;
}

int leave(Rwl* lock) { return pthread_mutex_unlock(&lock->mutex) == 0 ? OK : FAILED; }

// With the mutex held: waits on cond, counted in *waiting, while busy()
// holds. False when a wait fails.
template <class Busy>
bool waitWhile(Rwl* lock, pthread_cond_t* cond, int* waiting, Busy busy) {
    // Tested again after each wake: a wait can end without a signal, and another thread may have
    // taken the mutex first.
    while (busy()) {
        ++*waiting;
        const int rc = pthread_cond_wait(cond, &lock->mutex);
        // Taken back after a failed wait too, so releaseLock does not count a thread that has
        // given up.
        --*waiting;
        if (rc != 0) return false;
    }
    return true;
}

}  // namespace

int initRwl(Rwl** lock) {
    if (lock == nullptr) return FAILED;
    auto* rwl = new (std::nothrow) Rwl{};
    if (rwl == nullptr) return FAILED;
    if (pthread_mutex_init(&rwl->mutex, nullptr) != 0) {
        delete rwl;
        return FAILED;
    }
    if (pthread_cond_init(&rwl->readersCond, nullptr) != 0) {
        pthread_mutex_destroy(&rwl->mutex);
        delete rwl;
        return FAILED;
    }
    if (pthread_cond_init(&rwl->writersCond, nullptr) != 0) {
        pthread_cond_destroy(&rwl->readersCond);
        pthread_mutex_destroy(&rwl->mutex);
        delete rwl;
        return FAILED;
    }
    rwl->valid = 1;
    *lock = rwl;
    return OK;
}

int freeRwl(Rwl* lock) {
    if (lock == nullptr || lock->valid != 1) return FAILED;
    lock->valid = 0;
    pthread_cond_destroy(&lock->writersCond);
    pthread_cond_destroy(&lock->readersCond);
    pthread_mutex_destroy(&lock->mutex);
    delete lock;
    return OK;
}

int readLock(Rwl* lock) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    if (!enter(lock)) return FAILED;
    // Readers wait for an active writer only, not for waiting ones.
    if (!waitWhile(lock, &lock->readersCond, &lock->waitingReaders, [lock] { return lock->writerActive != 0; })) {
        leave(lock);
        return FAILED;
    }
    ++lock->activeReaders;
    return leave(lock);
}

int writeLock(Rwl* lock) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    if (!enter(lock)) return FAILED;
    if (!waitWhile(lock, &lock->writersCond, &lock->waitingWriters,
                   [lock] { return lock->writerActive != 0 || lock->activeReaders > 0; })) {
        leave(lock);
        return FAILED;
    }
    lock->writerActive = 1;
    return leave(lock);
}

int releaseLock(Rwl* lock) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    if (!enter(lock)) return FAILED;
    int rc = 0;
    // The caller does not say which hold it has: a writer and readers are never in together, so
    // writerActive tells.
    if (lock->writerActive != 0) {
        lock->writerActive = 0;
        if (lock->waitingWriters > 0)
            rc = pthread_cond_signal(&lock->writersCond);
        else if (lock->waitingReaders > 0)
            rc = pthread_cond_broadcast(&lock->readersCond);
    } else if (lock->activeReaders > 0) {
        --lock->activeReaders;
        if (lock->activeReaders == 0 && lock->waitingWriters > 0) rc = pthread_cond_signal(&lock->writersCond);
    }
    const int left = leave(lock);
    return rc == 0 ? left : FAILED;
}
