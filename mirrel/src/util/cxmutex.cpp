// Mutex wrappers of the utility layer.
#include "cxmutex.h"

#include <pthread.h>

#include <cerrno>
#include <new>

// Wraps a pthread mutex in a heap object that callers hold by pointer, and turns pthread return
// codes into CxResult values. Create must succeed before lock and unlock can be used, and destroy
// frees the object, so no thread may still be using it then.
struct CxMutex {
    pthread_mutex_t native;
};

CxResult CxMutexCreate(CxMutex** mutex) {
    if (mutex == nullptr) return cxResultError(EINVAL);
    *mutex = nullptr;
    auto* made = new (std::nothrow) CxMutex;
    if (made == nullptr) return cxResultError(ENOMEM);
    const int rc = pthread_mutex_init(&made->native, nullptr);
    if (rc != 0) {
        // The native mutex was never initialised, so only the memory is given back; *mutex is
        // still NULL from above.
        delete made;
        return cxResultError(rc);
    }
    *mutex = made;
    return cxResultOk();
}

CxResult CxMutexLock(CxMutex* mutex) {
    if (mutex == nullptr) return cxResultError(EINVAL);
    const int rc = pthread_mutex_lock(&mutex->native);
    return rc != 0 ? cxResultError(rc) : cxResultOk();
}

CxResult CxMutexUnlock(CxMutex* mutex) {
    if (mutex == nullptr) return cxResultError(EINVAL);
    const int rc = pthread_mutex_unlock(&mutex->native);
    return rc != 0 ? cxResultError(rc) : cxResultOk();
}

CxResult CxMutexDestroy(CxMutex** mutex) {
    if (mutex == nullptr || *mutex == nullptr) return cxResultError(EINVAL);
    const int rc = pthread_mutex_destroy(&(*mutex)->native);
    delete *mutex;
    *mutex = nullptr;
    return rc != 0 ? cxResultError(rc) : cxResultOk();
}
