// The agent's locks: Mutex, a heap-allocated plain mutex (not recursive: a
// thread must not take one it holds), and TOMutex, a lock that can be waited
// for with a time-out, built from a mutex, a condition and a flag.
//
// Results: 0 done, 1 error, 2 the time ran out. Timed waits run on the
// monotonic clock, so setting the system time neither stretches nor cuts them.
#pragma once

#include <pthread.h>
#include <time.h>

#include "agent/common/utility/thread_annotations.h"

struct ZOR_CAPABILITY("mutex") Mutex {
    pthread_mutex_t mutex;  // default attributes
};

struct ZOR_CAPABILITY("mutex") TOMutex {
    pthread_cond_t cond;    // signalled when the lock is given back
    pthread_mutex_t mutex;  // guards locked
    int locked;             // 1 while held
};

// Results of the lock calls.
enum : int {
    ZOR_LOCK_OK = 0,
    ZOR_LOCK_ERROR = 1,
    ZOR_LOCK_TIMEOUT = 2,
};

// A new unlocked mutex, or null.
Mutex* createMutex();
// Destroys and frees the mutex (which nobody holds): 0, or 1 when it cannot
// be destroyed (then it is not freed). Null gives 0.
int deleteMutex(Mutex* mutex);
// 0 when the mutex is held by the caller, 1 on error (null included).
int lockMutex(Mutex* mutex) ZOR_TRY_ACQUIRE(0, mutex);
// Waits at most seconds for the mutex: 0 taken, 2 the time ran out, 1 error.
int lockMutexTimed(Mutex* mutex, int seconds) ZOR_TRY_ACQUIRE(0, mutex);
// 0, or 1 on error.
int unlockMutex(Mutex* mutex) ZOR_RELEASE(mutex);

// A new unlocked lock, or null.
TOMutex* createTOMutex();
// Destroys and frees the lock: 0, or 1 when its parts cannot be destroyed.
// Null gives 0.
int deleteTOMutex(TOMutex* lock);
// Waits at most seconds for the lock: 0 taken, 2 the time ran out (the lock
// stays with its holder), 1 any other error. A thread that holds the lock
// and asks again waits and gets 2.
int lockMutexTimeout(TOMutex* lock, int seconds) ZOR_TRY_ACQUIRE(0, lock);
// Gives the lock back and wakes one waiter: 0, or 1 when signalling or
// unlocking failed.
int unlockTOMutex(TOMutex* lock) ZOR_RELEASE(lock);

namespace zor {

// A condition whose timed waits run on the monotonic clock: 0, or the error.
int initMonotonicCond(pthread_cond_t* cond);
// The monotonic time seconds from now, for those timed waits.
timespec monotonicDeadline(int seconds);

}  // namespace zor
