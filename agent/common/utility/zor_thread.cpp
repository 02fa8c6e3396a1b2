/*
 * Runs a worker on an OSThread and steers it through one status word guarded by that OSThread's
 * mutex. A request sets the word and wakes the thread; the body notices when sleepZorThread
 * returns 1 or when it reads the status, so stopping needs its cooperation. Cleaning frees the
 * object, so no other call may still be using it.
 */
#include "agent/common/utility/zor_thread.h"

#include <new>

#include "agent/common/utility/unix/linux/os_thread.h"

namespace {

void* runBody(void* p) {
    static_cast<ZorThread*>(p)->runFn();
    return nullptr;
}

// Holds the OSThread's mutex for a scope.
class Critical {
public:
    // held_ keeps the destructor from unlocking a mutex this scope failed to take.
    explicit Critical(OSThread* os) : os_(os), held_(enterCriticalZorThread(os) == 0) {}
    ~Critical() {
        if (held_) exitCriticalZorThread(os_);
    }
    Critical(const Critical&) = delete;
    Critical& operator=(const Critical&) = delete;
    bool held() const { return held_; }

private:
    OSThread* os_;
    bool held_;
};

}  // namespace

int setZorThreadStackSize() { return setOSThreadStackSize(); }

ZorThread* createZorThread(ZorThreadInitFn initFn, ZorThreadRunFn runFn, ZorThreadStopFn stopFn,
                           ZorThreadCleanFn cleanFn) {
    if (runFn == nullptr) return nullptr;
    auto* thread = new (std::nothrow) ZorThread{};
    if (thread == nullptr) return nullptr;
    thread->os = createOSThread();
    if (thread->os == nullptr) {
        delete thread;
        return nullptr;
    }
    thread->initFn = initFn;
    thread->runFn = runFn;
    thread->stopFn = stopFn;
    thread->cleanFn = cleanFn;
    {
        Critical lock(thread->os);
        thread->status = ZOR_THREAD_STOPPED;
    }
    // No other thread can see the object yet, so initFn runs without the lock.
    if (initFn != nullptr && initFn() != 0) {
        // cleanFn is not called on this path, so a failing initFn has to undo its own partial
        // work.
        cleanOSThread(thread->os);
        delete thread;
        return nullptr;
    }
    return thread;
}

int startZorThread(ZorThread* thread) {
    if (thread == nullptr) return -1;
    Critical lock(thread->os);
    if (!lock.held() || thread->status != ZOR_THREAD_STOPPED) return -1;
    // Set before the thread exists and with the lock held across the start, so the body cannot
    // mistake the old 1 for a stop request. A failed start puts 1 back.
    thread->status = ZOR_THREAD_RUNNING;
    if (startOSThread(thread->os, runBody, thread) != 0) {
        thread->status = ZOR_THREAD_STOPPED;
        return -1;
    }
    return 0;
}

// stopFn runs even for a thread that was never started or is already stopped, so it must tolerate
// repeated calls.
int stopZorThread(ZorThread* thread) {
    if (thread == nullptr) return -1;
    bool self = false;
    {
        Critical lock(thread->os);
        if (!lock.held()) return -1;
        thread->status = ZOR_THREAD_STOPPED;
        self = isItMe(thread->os) == 1;
        if (!self) wakeOSThread(thread->os);
    }
    // Outside the lock, once the request is visible to the worker.
    if (thread->stopFn != nullptr) thread->stopFn();
    if (self) return 0;
    return stopOSThread(thread->os);
}

int cleanZorThread(ZorThread* thread) {
    if (thread == nullptr) return -1;
    {
        Critical lock(thread->os);
        if (!lock.held() || thread->status != ZOR_THREAD_STOPPED) return -1;
        // A run that has not ended (a stop that timed out, or a thread that
        // stopped itself and is still finishing) keeps the object alive.
        if (isItMe(thread->os) != -1) return -1;
        // Called with the mutex held and after the other checks; a refusal leaves the object
        // intact for a later attempt.
        if (thread->cleanFn != nullptr && thread->cleanFn() != 0) return -1;
    }
    // The block above has ended by now, because its lock must be released before the OSThread that
    // owns the mutex goes away.
    if (cleanOSThread(thread->os) != 0) return -1;
    delete thread;
    return 0;
}

int sleepZorThread(ZorThread* thread, int seconds) {
    if (thread == nullptr) return -1;
    Critical lock(thread->os);
    if (!lock.held()) return -1;
    switch (thread->status) {
    case ZOR_THREAD_STOPPED:
    // Status 2 is not cleared here: until the body sets 0 with setZorThreadStatus, each further
    // sleep returns 1 at once.
    case ZOR_THREAD_WAKE_UP: return 1;
    case ZOR_THREAD_RUNNING: return sleepOSThread(thread->os, seconds);
    default: return -1;
    }
}

int getZorThreadStatus(ZorThread* thread, int* status) {
    if (thread == nullptr || status == nullptr) return -1;
    Critical lock(thread->os);
    if (!lock.held()) return -1;
    *status = thread->status;
    return 0;
}

int setZorThreadStatus(ZorThread* thread, int status) {
    if (thread == nullptr) return -1;
    Critical lock(thread->os);
    if (!lock.held()) return -1;
    const bool self = isItMe(thread->os) == 1;
    // From status 2, the worker may set 0 to acknowledge the wake-up, but another thread setting 1
    // is refused and has to use stopZorThread.
    if (thread->status != ZOR_THREAD_RUNNING && !(status == ZOR_THREAD_RUNNING && self)) return -1;
    thread->status = status;
    if (!self) wakeOSThread(thread->os);
    return 0;
}
