// A worker thread with four callbacks (init, run, stop, clean) and a status
// word through which other threads ask it to stop, or to wake up and run
// again; sleepZorThread is its interruptible sleep.
//
// Status: 0 running; 1 created, stopped or asked to stop; 2 asked to wake up
// and run again. Transitions:
//   createZorThread                          -> 1
//   1, startZorThread                        -> 0
//   0, setZorThreadStatus(2) by another      -> 2, the thread woken
//   0, setZorThreadStatus(1) by anyone       -> 1
//   any, setZorThreadStatus(0) by the thread -> 0
//   any, stopZorThread                       -> 1, the thread woken
//   1, cleanZorThread (cleanFn agrees)       -> freed
// A stopped thread may be started again once its previous run has ended.
//
// The status is read and changed under the OSThread's mutex, which is also
// the mutex of the sleep, so a request made just before the thread sleeps is
// never lost: the sleep returns at once.
//
// Results: 0 success, -1 failure, unless said.
#pragma once

struct OSThread;

typedef int (*ZorThreadInitFn)();
typedef int (*ZorThreadRunFn)();
typedef void (*ZorThreadStopFn)();
typedef int (*ZorThreadCleanFn)();

// Values of ZorThread::status.
enum : int {
    ZOR_THREAD_RUNNING = 0,
    ZOR_THREAD_STOPPED = 1,
    ZOR_THREAD_WAKE_UP = 2,
};

struct ZorThread {
    OSThread* os;              // the thread underneath
    ZorThreadInitFn initFn;    // called once at creation; non-zero = failure
    ZorThreadRunFn runFn;      // the thread's body (required); its result is not used
    ZorThreadStopFn stopFn;    // called by stopZorThread after the request, to interrupt blocking work
    ZorThreadCleanFn cleanFn;  // called by cleanZorThread; non-zero = do not clean now
    int status;                // guarded by the OSThread's mutex
};

// 0: threads get the platform's default stack size.
int setZorThreadStackSize();
// A new thread object in status 1, not started; initFn (when given) runs now
// in the calling thread. Null when runFn is null, memory runs out or initFn
// fails (nothing is left allocated).
ZorThread* createZorThread(ZorThreadInitFn initFn, ZorThreadRunFn runFn, ZorThreadStopFn stopFn,
                           ZorThreadCleanFn cleanFn);
// Starts a thread in status 1 (status 0): 0, or -1 when the status is not 1,
// the previous run of the thread has not ended, or the thread cannot be
// created.
int startZorThread(ZorThread* thread);
// Sets status 1 and wakes the thread, calls stopFn, then waits about three
// seconds for the thread to end: 0 it ended (or never ran), 1 it still runs
// after the wait (it is joined later; cleanZorThread and startZorThread
// refuse until it has ended), -1 error. The thread stopping itself sets its
// status, calls stopFn and gets 0 without waiting.
int stopZorThread(ZorThread* thread);
// For a thread in status 1 whose run has ended: calls cleanFn and, when it
// gives 0, frees the object. 0 freed; -1 when the status is not 1, the thread
// still runs or cleanFn refuses.
int cleanZorThread(ZorThread* thread);
// Called by the thread itself: 1 at once when a request is pending (status 1
// or 2); in status 0 waits at most seconds (negative: no limit) and gives 1
// when woken, 0 when the time passed. -1 for a null thread, another status,
// another caller or an error.
int sleepZorThread(ZorThread* thread, int seconds);
// 0 and the status in *status; -1 for a null thread or out pointer.
int getZorThreadStatus(ZorThread* thread, int* status);
// Accepted when the current status is 0 (any new status), or when the new
// status is 0 and the caller is the thread itself; an accepted change made
// by another thread wakes the thread. 0 set; -1 refused or null.
int setZorThreadStatus(ZorThread* thread, int status);
