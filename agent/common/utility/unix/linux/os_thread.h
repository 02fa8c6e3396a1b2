// The POSIX thread under a ZorThread, with its condition and mutex, a timed
// sleep that only the thread itself takes, a wake-up, and a stop that waits
// for the thread to end.
//
// Threads are joinable and are never cancelled: a thread marks its end under
// the record's mutex when its function returns, and whoever next stops,
// restarts or cleans the record joins it. A stop waits about three seconds
// for the end; a thread that has not ended by then is left running and is
// joined by a later stop, start or clean once it has ended. Waits run on the
// monotonic clock.
#pragma once

#include <pthread.h>

struct OSThread {
    pthread_t id;              // the thread while one runs or waits to be joined
    pthread_cond_t cond;       // the thread's sleep
    pthread_mutex_t mutex;     // guards the fields below and the ZorThread's status
    pthread_cond_t endCond;    // broadcast when the thread marks its end
    int running;               // 1 from start until the thread's function returned
    int joinable;              // 1 while a started thread has not been joined
    unsigned wakeups;          // counts wakeOSThread calls, so a sleep tells a wake from a spurious return
};

// Results of stopOSThread.
enum : int {
    ZOR_OS_THREAD_ENDED = 0,    // the thread has ended (and was joined)
    ZOR_OS_THREAD_RUNNING = 1,  // it was still running after the wait; joined later
};

// 0, nothing else: threads get the platform's default stack size.
int setOSThreadStackSize();
// A record with its conditions and mutex; null on failure.
OSThread* createOSThread();
// With the record's mutex held by the caller: starts a thread running
// function(argument). 0, or -1 when a thread of the record still runs or the
// thread cannot be created. An ended thread not yet joined is joined first.
int startOSThread(OSThread* thread, void* (*function)(void*), void* argument);
// Waits up to about three seconds for the thread to end (the caller does not
// hold the mutex): 0 it has ended and was joined (also when none was
// started), 1 it still runs, -1 error. Called by the thread itself it
// returns 0 at once: the end is joined later.
int stopOSThread(OSThread* thread);
// Frees the record (the caller does not hold its mutex): 0, or -1 while its
// thread still runs or when the conditions or mutex cannot be destroyed. An
// ended thread is joined first.
int cleanOSThread(OSThread* thread);
// With the record's mutex held by the caller: wakes the thread's sleep.
// 0, or -1 when no thread runs or on error.
int wakeOSThread(OSThread* thread);
// 1 when the calling thread is the record's running thread, 0 when not, -1
// when no thread runs. With the record's mutex held, or from the thread
// itself.
int isItMe(OSThread* thread);
// With the record's mutex held, by the thread itself only: waits until woken
// or until seconds have passed (0: returns 0 at once; negative: no limit).
// The mutex is released during the wait and held again on return. 1 woken,
// 0 the time passed, -1 error or not the thread itself.
int sleepOSThread(OSThread* thread, int seconds);
// Lock and unlock the record's mutex: 0, or -1 on error.
int enterCriticalZorThread(OSThread* thread);
int exitCriticalZorThread(OSThread* thread);
