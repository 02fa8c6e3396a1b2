// Threads of the utility layer.
#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "cxplatform.h"

// Wraps POSIX threads and hands pthread error codes back inside a CxResult. Threads are created
// joinable, so the creator must pass them to CxThreadJoin, which drops their return value.
int CxHasThreadSupport() { return 1; }

uint64_t CxThreadGetCurrentID() { return static_cast<uint64_t>(pthread_self()); }

CxResult CxThreadCreate(CxThread* thread, size_t stackSize, CxThreadStart start, void* arg) {
    if (thread == nullptr || start == nullptr) return cxResultError(EINVAL);
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return cxResultError(rc);
    rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    // Size 0 keeps the platform's default stack; a refused size is returned as the error and no
    // thread starts.
    if (rc == 0 && stackSize != 0) rc = pthread_attr_setstacksize(&attr, stackSize);
    if (rc == 0) rc = pthread_create(thread, &attr, start, arg);
    pthread_attr_destroy(&attr);
    return rc != 0 ? cxResultError(rc) : cxResultOk();
}

CxResult CxThreadJoin(CxThread thread) {
    const int rc = pthread_join(thread, nullptr);
    return rc != 0 ? cxResultError(rc) : cxResultOk();
}

void CxThreadYield() {}

void CxThreadSleep(unsigned ms) {
    // Widened so that a value near UINT_MAX cannot wrap to a short sleep.
    const uint64_t seconds = (static_cast<uint64_t>(ms) + 500) / 1000;
    // Rounded to whole seconds: 1499 ms gives 1, 1500 gives 2.
    struct timespec left {static_cast<time_t>(seconds), 0};
    // nanosleep stores the unslept rest in left, so a signal does not lengthen the wait.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
