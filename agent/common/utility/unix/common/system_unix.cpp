#include "agent/common/utility/unix/common/system_unix.h"

#include <cerrno>
#include <new>

namespace zor {

int initMonotonicCond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc != 0) return rc;
    rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0) rc = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return rc;
}

timespec monotonicDeadline(int seconds) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The monotonic clock counts from boot, far below the limit of time_t.
    now.tv_sec += seconds;
    return now;
}

}  // namespace zor

namespace {

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZOR_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZOR_UNDER_TSAN 1
#endif

// A timed lock of a pthread mutex on the monotonic clock. ThreadSanitizer
// does not see pthread_mutex_clocklock, so under it the same wait runs on
// the real-time clock, which the sanitizer follows.
int timedLock(pthread_mutex_t* mutex, int seconds) {
#if defined(ZOR_UNDER_TSAN)
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += seconds;
    return pthread_mutex_timedlock(mutex, &deadline);
#else
    const timespec deadline = zor::monotonicDeadline(seconds);
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#endif
}

int lockResult(int rc) {
    if (rc == 0) return ZOR_LOCK_OK;
    return rc == ETIMEDOUT ? ZOR_LOCK_TIMEOUT : ZOR_LOCK_ERROR;
}

}  // namespace

// The lock calls below are the annotated primitives themselves: the
// analysis takes their attributes on trust.

Mutex* createMutex() {
    auto* mutex = new (std::nothrow) Mutex;
    if (mutex == nullptr) return nullptr;
    if (pthread_mutex_init(&mutex->mutex, nullptr) != 0) {
        delete mutex;
        return nullptr;
    }
    return mutex;
}

int deleteMutex(Mutex* mutex) {
    if (mutex == nullptr) return ZOR_LOCK_OK;
    if (pthread_mutex_destroy(&mutex->mutex) != 0) return ZOR_LOCK_ERROR;
    delete mutex;
    return ZOR_LOCK_OK;
}

int lockMutex(Mutex* mutex) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    if (mutex == nullptr) return ZOR_LOCK_ERROR;
    return pthread_mutex_lock(&mutex->mutex) == 0 ? ZOR_LOCK_OK : ZOR_LOCK_ERROR;
}

int lockMutexTimed(Mutex* mutex, int seconds) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    if (mutex == nullptr) return ZOR_LOCK_ERROR;
    return lockResult(timedLock(&mutex->mutex, seconds));
}

int unlockMutex(Mutex* mutex) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    if (mutex == nullptr) return ZOR_LOCK_ERROR;
    return pthread_mutex_unlock(&mutex->mutex) == 0 ? ZOR_LOCK_OK : ZOR_LOCK_ERROR;
}

TOMutex* createTOMutex() {
    auto* lock = new (std::nothrow) TOMutex;
    if (lock == nullptr) return nullptr;
    lock->locked = 0;
    if (pthread_mutex_init(&lock->mutex, nullptr) != 0) {
        delete lock;
        return nullptr;
    }
    if (zor::initMonotonicCond(&lock->cond) != 0) {
        pthread_mutex_destroy(&lock->mutex);
        delete lock;
        return nullptr;
    }
    return lock;
}

int deleteTOMutex(TOMutex* lock) {
    if (lock == nullptr) return ZOR_LOCK_OK;
    if (pthread_cond_destroy(&lock->cond) != 0 || pthread_mutex_destroy(&lock->mutex) != 0)
        return ZOR_LOCK_ERROR;
    delete lock;
    return ZOR_LOCK_OK;
}

int lockMutexTimeout(TOMutex* lock, int seconds) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    if (lock == nullptr) return ZOR_LOCK_ERROR;
    const timespec deadline = zor::monotonicDeadline(seconds);
    if (pthread_mutex_lock(&lock->mutex) != 0) return ZOR_LOCK_ERROR;
    int result = ZOR_LOCK_OK;
    while (lock->locked != 0) {
        // A wait that ends in an error ends the attempt, even when the lock
        // has just come free.
        const int rc = pthread_cond_timedwait(&lock->cond, &lock->mutex, &deadline);
        if (rc != 0) {
            result = rc == ETIMEDOUT ? ZOR_LOCK_TIMEOUT : ZOR_LOCK_ERROR;
            break;
        }
    }
    if (result == ZOR_LOCK_OK) lock->locked = 1;
    pthread_mutex_unlock(&lock->mutex);
    return result;
}

int unlockTOMutex(TOMutex* lock) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    if (lock == nullptr) return ZOR_LOCK_ERROR;
    if (pthread_mutex_lock(&lock->mutex) != 0) return ZOR_LOCK_ERROR;
    lock->locked = 0;
    const int signalled = pthread_cond_signal(&lock->cond);
    const int unlocked = pthread_mutex_unlock(&lock->mutex);
    return signalled == 0 && unlocked == 0 ? ZOR_LOCK_OK : ZOR_LOCK_ERROR;
}
