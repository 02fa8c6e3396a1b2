#include "agent/common/utility/unix/linux/os_thread.h"

#include <cerrno>
#include <new>

#include "agent/common/utility/unix/common/system_unix.h"

namespace {

// How long a stop waits for the thread to end.
constexpr int kStopWaitSeconds = 3;

// What a started thread runs: the caller's function, then the end mark.
struct Start {
    OSThread* thread;
    void* (*function)(void*);
    void* argument;
};

void* runThread(void* p) {
    const Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    OSThread* thread = start.thread;
    // The starter holds the mutex until the record's id is stored, so from
    // here on the thread reads a complete id.
    pthread_mutex_lock(&thread->mutex);
    pthread_mutex_unlock(&thread->mutex);
    start.function(start.argument);
    pthread_mutex_lock(&thread->mutex);
    thread->running = 0;
    pthread_cond_broadcast(&thread->endCond);
    pthread_mutex_unlock(&thread->mutex);
    // Nothing of the record is touched after this: whoever joins the thread
    // may free it.
    return nullptr;
}

bool isCaller(const OSThread* thread) { return thread->joinable != 0 && pthread_equal(thread->id, pthread_self()); }

// With the mutex held: joins a thread that has marked its end. A thread past
// its end mark only returns, so the join is short.
void reap(OSThread* thread) {
    if (thread->joinable == 0 || thread->running != 0 || isCaller(thread)) return;
    pthread_join(thread->id, nullptr);
    thread->joinable = 0;
    thread->id = pthread_t{};
}

}  // namespace

int setOSThreadStackSize() { return 0; }

OSThread* createOSThread() {
    auto* thread = new (std::nothrow) OSThread{};
    if (thread == nullptr) return nullptr;
    if (pthread_mutex_init(&thread->mutex, nullptr) != 0) {
        delete thread;
        return nullptr;
    }
    if (zor::initMonotonicCond(&thread->cond) != 0) {
        pthread_mutex_destroy(&thread->mutex);
        delete thread;
        return nullptr;
    }
    if (zor::initMonotonicCond(&thread->endCond) != 0) {
        pthread_cond_destroy(&thread->cond);
        pthread_mutex_destroy(&thread->mutex);
        delete thread;
        return nullptr;
    }
    return thread;
}

int startOSThread(OSThread* thread, void* (*function)(void*), void* argument) {
    if (thread == nullptr || function == nullptr) return -1;
    reap(thread);
    int result = -1;
    if (thread->joinable == 0) {
        if (auto* start = new (std::nothrow) Start{thread, function, argument}) {
            // running is set before the thread exists, so its end mark
            // cannot come first.
            thread->running = 1;
            if (pthread_create(&thread->id, nullptr, runThread, start) == 0) {
                thread->joinable = 1;
                result = 0;
            } else {
                thread->running = 0;
                thread->id = pthread_t{};
                delete start;
            }
        }
    }
    return result;
}

int stopOSThread(OSThread* thread) {
    if (thread == nullptr) return -1;
    if (pthread_mutex_lock(&thread->mutex) != 0) return -1;
    if (isCaller(thread)) {
        pthread_mutex_unlock(&thread->mutex);
        return ZOR_OS_THREAD_ENDED;
    }
    const timespec deadline = zor::monotonicDeadline(kStopWaitSeconds);
    int rc = 0;
    while (thread->running != 0 && rc == 0) rc = pthread_cond_timedwait(&thread->endCond, &thread->mutex, &deadline);
    int result = -1;
    if (thread->running == 0) {
        reap(thread);
        result = ZOR_OS_THREAD_ENDED;
    } else if (rc == ETIMEDOUT) {
        result = ZOR_OS_THREAD_RUNNING;
    }
    pthread_mutex_unlock(&thread->mutex);
    return result;
}

int cleanOSThread(OSThread* thread) {
    if (thread == nullptr) return -1;
    if (pthread_mutex_lock(&thread->mutex) != 0) return -1;
    reap(thread);
    const bool busy = thread->joinable != 0;
    pthread_mutex_unlock(&thread->mutex);
    if (busy) return -1;
    if (pthread_cond_destroy(&thread->endCond) != 0 || pthread_cond_destroy(&thread->cond) != 0 ||
        pthread_mutex_destroy(&thread->mutex) != 0)
        return -1;
    delete thread;
    return 0;
}

int wakeOSThread(OSThread* thread) {
    if (thread == nullptr || thread->running == 0) return -1;
    ++thread->wakeups;
    return pthread_cond_signal(&thread->cond) == 0 ? 0 : -1;
}

int isItMe(OSThread* thread) {
    if (thread == nullptr || thread->running == 0) return -1;
    return pthread_equal(thread->id, pthread_self()) ? 1 : 0;
}

int sleepOSThread(OSThread* thread, int seconds) {
    if (isItMe(thread) != 1) return -1;
    if (seconds == 0) return 0;
    const unsigned seen = thread->wakeups;
    const timespec deadline = zor::monotonicDeadline(seconds);
    // Returns without a wake-up (spurious ones) go back to waiting.
    while (thread->wakeups == seen) {
        const int rc = seconds < 0 ? pthread_cond_wait(&thread->cond, &thread->mutex)
                                   : pthread_cond_timedwait(&thread->cond, &thread->mutex, &deadline);
        if (rc == ETIMEDOUT) return thread->wakeups != seen ? 1 : 0;
        if (rc != 0) return -1;
    }
    return 1;
}

int enterCriticalZorThread(OSThread* thread) {
    if (thread == nullptr) return -1;
    return pthread_mutex_lock(&thread->mutex) == 0 ? 0 : -1;
}

int exitCriticalZorThread(OSThread* thread) {
    if (thread == nullptr) return -1;
    return pthread_mutex_unlock(&thread->mutex) == 0 ? 0 : -1;
}
