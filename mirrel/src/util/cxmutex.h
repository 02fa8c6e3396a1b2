// Mutex wrappers of the utility layer and the toolkit's API lock.
//
// The API lock serialises every public (Dmr) call of the logging toolkit;
// internal (dmrIntl) functions expect it held. It is not recursive: code
// that runs while it is held (class operations, cfgChange functions, program
// callbacks) must not call a public function that takes it, or the thread
// blocks for good (checked builds stop the program with the reason).
#pragma once

#include "cxplatform.h"

// A heap-allocated default (non-recursive) mutex.
struct CxMutex;

// NULL argument: 'p'/EINVAL; no memory: 'p'/ENOMEM; an initialisation error
// gives its code, and *mutex is then NULL.
CxResult CxMutexCreate(CxMutex** mutex);
// NULL: 'p'/EINVAL; a platform error gives its code.
CxResult CxMutexLock(CxMutex* mutex);
CxResult CxMutexUnlock(CxMutex* mutex);
// Destroys and frees the mutex and sets *mutex to NULL. NULL argument or NULL
// mutex: 'p'/EINVAL, nothing freed; a destroy error gives its code (the
// memory is freed anyway).
CxResult CxMutexDestroy(CxMutex** mutex);

// ---- API lock ----
// The lock is static, so its first use cannot race and making it cannot fail;
// "exists" is what the toolkit sees: set by the first lock, cleared by
// dmrAPIMutexDestroy when the toolkit closes, set again by the next lock.

// 1 when the lock is held, 0 when it could not be taken (reported).
int dmrAPIMutexLock();
// Releases the lock; nothing when it does not exist. A failure is reported.
void dmrAPIMutexUnlock();
// For DmrCloseToolkit, after it released the lock: marks the lock as gone.
// 'p'/EBUSY, and the lock stays, when some thread holds it.
CxResult dmrAPIMutexDestroy();
// DMR_TK_API_MUTEX_EXISTS: 1 from the first lock until dmrAPIMutexDestroy.
char dmrAPIMutexExists();
// Where lock and unlock failures go: DmrReportPlatformErr unless replaced;
// NULL drops them.
void dmrAPIMutexSetReporter(void (*report)(CxResult));

// Holds the API lock for one scope; test it before acting.
class DmrAPILock {
public:
    DmrAPILock() : held_(dmrAPIMutexLock() == 1) {}
    ~DmrAPILock() {
        if (held_) dmrAPIMutexUnlock();
    }
    DmrAPILock(const DmrAPILock&) = delete;
    DmrAPILock& operator=(const DmrAPILock&) = delete;
    explicit operator bool() const { return held_; }

private:
    bool held_;
};

// Runs work under the API lock; neutral when the lock cannot be taken.
template <class R, class F>
R dmrWithAPILock(R neutral, F&& work) {
    const DmrAPILock lock;
    return lock ? work() : neutral;
}

template <class F>
void dmrWithAPILock(F&& work) {
    const DmrAPILock lock;
    if (lock) work();
}
